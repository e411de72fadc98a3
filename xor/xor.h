// The XOR family: lines drawn in XOR mode in one random colour per movement, so that drawing a
// line again in the same colour removes it. The trails keep the last 50 lines and remove each one
// a movement after it was drawn; the wipes draw a fan of 50 lines and then draw it again.
// The _edge programs pick their end points on the screen's edges, the _free programs anywhere.
#pragma once

namespace sweeps {

void xortrail_edge();
void xortrail_free();
void xorwipe_edge();
void xorwipe_free();

}  // namespace sweeps
