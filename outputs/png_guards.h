// What every use of libpng here shares: the largest side a picture may have, and the error and
// warning hooks. An error jumps back to the caller's armed target (png_jmpbuf) and prints
// nothing; the caller reports the failure in its own terms.
#pragma once

#include <png.h>

namespace outputs::png_guards {

inline constexpr int max_side =
    1 << 15;  // far above any screen; keeps buffers of hostile files sane

inline void fail_quietly(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
inline void ignore_warning(png_structp, png_const_charp) {}

inline bool valid_size(int width, int height) {
  return width > 0 && height > 0 && width <= max_side && height <= max_side;
}

}  // namespace outputs::png_guards
