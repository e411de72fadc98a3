// The picture the display tests show: a blue background to its very edges, a red box and a
// yellow diagonal, so each display's picture can be told from the black around it.
#pragma once

#include "pc/screen.h"

namespace test_support {

void draw_test_picture(pc::Screen& screen);

}  // namespace test_support
