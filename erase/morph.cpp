// The morphing outlines: a closed outline whose vertices all move at once between random
// positions in 50 steps. At every step the previous outline is erased in colour 0 and the new one
// drawn in the movement's colour; after the last step it is erased altogether. trimorph moves a
// triangle, quadmorph a quadrilateral; they differ only in their vertex count and edge list.
#include <span>

#include "erase/erase.h"
#include "shared/sweep.h"

namespace sweeps {
namespace {

constexpr std::int16_t steps = 50;
constexpr std::int16_t vertex_room = 60;  // room in each vertex array; vertices 1 .. k are used

// One edge of an outline: a line from vertex `from` to vertex `to`, always drawn and erased in
// that direction so that the erase covers exactly the pixels that the draw set.
struct Edge {
  std::int16_t from;
  std::int16_t to;
};

constexpr Edge triangle_edges[] = {{1, 2}, {1, 3}, {2, 3}};
constexpr Edge quadrilateral_edges[] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}};

void draw_outline(const Point* vertices, std::span<const Edge> edges, std::int16_t colour) {
  setcolor(colour);
  for (const Edge& e : edges)
    line(vertices[e.from].x, vertices[e.from].y, vertices[e.to].x, vertices[e.to].y);
}

void morph(std::int16_t k, std::span<const Edge> edges) {
  Point start[vertex_room], target[vertex_room], previous[vertex_room];
  Point current[vertex_room] = {};
  bool drawn = false;  // an outline has been drawn in this run
  seed_from_clock();
  autodetect_start(COPY_PUT);
  const std::int16_t w = getmaxx();
  const std::int16_t h = getmaxy();
  for (std::int16_t j = 1; j <= k; ++j) start[j] = free_point(w, h);
  while (true) {
    for (std::int16_t j = 1; j <= k; ++j) target[j] = free_point(w, h);
    const std::int16_t c = random_colour();
    for (std::int16_t i = 1; i <= steps; ++i) {
      for (std::int16_t j = 1; j <= k; ++j) previous[j] = current[j];
      for (std::int16_t j = 1; j <= k; ++j)
        current[j] = {step_coord(start[j].x, target[j].x, i, steps),
                      step_coord(start[j].y, target[j].y, i, steps)};
      // The whole previous outline goes before any new edge, so shared pixels stay drawn.
      if (drawn) draw_outline(previous, edges, 0);
      draw_outline(current, edges, c);
      drawn = true;
      pace();
    }
    draw_outline(current, edges, 0);
    for (std::int16_t j = 1; j <= k; ++j) start[j] = target[j];
    if (key_stop()) autodetect_shutdown();
  }
}

}  // namespace

void trimorph() {
  morph(3, triangle_edges);
}
void quadmorph() {
  morph(4, quadrilateral_edges);
}

}  // namespace sweeps
