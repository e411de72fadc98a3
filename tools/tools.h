// Tools beside the twelve programs, built on the system's shared code.
#pragma once

namespace sweeps {

// The video mode module's own tool: the mode menu in the terminal, then a ramp shown in bands of
// vertical lines, its colours rotated on the display until a key is pressed.
void vmode_tool();

}  // namespace sweeps
