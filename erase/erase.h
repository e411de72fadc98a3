// The background-erase family: each figure is drawn in copy mode and erased by drawing it again
// in colour 0 before the next one is drawn.
#pragma once

namespace sweeps {

void glide_edge();
void glide_free();
void trimorph();
void quadmorph();

}  // namespace sweeps
