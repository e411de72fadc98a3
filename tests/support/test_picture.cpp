/*
 * Paints the background, then the box, then the corner-to-corner diagonal; the order matters
 * because later drawing covers earlier.
 */
#include "tests/support/test_picture.h"

#include "pc/line.h"

namespace test_support {

void draw_test_picture(pc::Screen& screen) {
  screen.fill(screen.bounds(), 1);
  screen.fill({80, 80, 400, 300}, 4);
  pc::draw_line(screen, 0, 0, screen.width() - 1, screen.height() - 1, screen.bounds(), 14,
                pc::WriteOp::copy);
}

}  // namespace test_support
