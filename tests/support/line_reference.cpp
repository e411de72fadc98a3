/*
 * Models what a line program should draw and cuts its trace into pieces to compare. The pickers
 * take from a shared Draws, so a model stays in step with a program only while it calls them in
 * the program's order. The trace functions recognise calls by how each line begins.
 */
#include "tests/support/line_reference.h"

#include <algorithm>
#include <array>

namespace sweeps_test {

std::string line_call(const Line& line) {
  return "line " + std::to_string(line.x1) + " " + std::to_string(line.y1) + " " +
         std::to_string(line.x2) + " " + std::to_string(line.y2);
}

Spot free_point_from(Draws& draws, int x_limit, int y_limit) {
  const int x = draws() % x_limit - 1;  // x is drawn before y
  return {x, draws() % y_limit - 1};
}

Spot edge_point_from(Draws& draws, int x_limit, int y_limit) {
  // One r serves all four candidates, so two draws are used whichever side is picked. With limits
  // 639 and 479, side 2 and r 700 give (60, 478).
  const int side = draws() % 4, r = draws();
  const std::array<Spot, 4> by_side = {Spot{r % x_limit - 1, 0}, Spot{x_limit - 1, r % y_limit - 1},
                                       Spot{r % x_limit - 1, y_limit - 1},
                                       Spot{0, r % y_limit - 1}};
  return by_side[static_cast<std::size_t>(side)];
}

Spot point_from(Draws& draws, bool edge, int x_limit, int y_limit) {
  return edge ? edge_point_from(draws, x_limit, y_limit) : free_point_from(draws, x_limit, y_limit);
}

// With maxcolor 1 the remainder is 0 whatever the draw, so the colour is 1.
int colour_from(Draws& draws, int maxcolor) {
  return std::max(1, draws() % maxcolor);
}

// The offset is truncated, not the coordinate: from 10 to 3, step 1 of 2 is 10 + -7 / 2 = 7.
int step_between(int start, int end, int i, int steps) {
  return start + (end - start) * i / steps;
}

std::vector<std::string> drawing_calls(const std::vector<std::string>& trace) {
  std::vector<std::string> drawing;
  for (const std::string& call : trace)
    if (call.rfind("setcolor", 0) == 0 || call.rfind("line ", 0) == 0 || call == "work 5000")
      drawing.push_back(call);
  return drawing;
}

std::vector<std::vector<std::string>> movements_of(const std::vector<std::string>& trace) {
  std::vector<std::vector<std::string>> movements(1);
  for (const std::string& call : trace) {
    movements.back().push_back(call);
    if (call.rfind("kbhit", 0) == 0) movements.emplace_back();
  }
  // A trace with no key test loses its only element here and gives no movements.
  movements.pop_back();
  return movements;
}

DrawsAroundDrawing draws_around_drawing(const std::vector<std::string>& calls) {
  DrawsAroundDrawing draws{0, 0};
  bool drawing = false;
  for (const std::string& call : calls) {
    // Stays true once set; with no drawing call, every draw counts as before.
    drawing = drawing || call.rfind("setcolor", 0) == 0 || call.rfind("line", 0) == 0;
    if (call.rfind("rand", 0) == 0) ++(drawing ? draws.after : draws.before);
  }
  return draws;
}

std::string key_after(std::size_t movement) {
  return std::to_string(movement) + ":32";
}

}  // namespace sweeps_test
