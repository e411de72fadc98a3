// The ramp-palette family: lines drawn in XOR mode with colour numbers that climb every third
// step through a random brightness ramp, 45 steps to a movement. The trail programs keep the last
// 45 lines and replace them one for one; the wipe programs draw each movement twice, so the
// second pass wipes the fan the first one built.
#pragma once

namespace sweeps {

void ramptrail_edge();
void ramptrail_free();
void rampwipe_edge();
void rampwipe_free();

}  // namespace sweeps
