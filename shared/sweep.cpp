#include "shared/sweep.h"

namespace sweeps {

void seed_from_clock() {
  srand(static_cast<std::uint16_t>(time(nullptr) & 0xFFFF));
}

Point free_point(std::int16_t w, std::int16_t h) {
  const auto x = static_cast<std::int16_t>(rand() % w - 1);
  const auto y = static_cast<std::int16_t>(rand() % h - 1);
  return {x, y};
}

Point edge_point(std::int16_t w, std::int16_t h) {
  const std::int16_t side = static_cast<std::int16_t>(rand() % 4);
  switch (side) {
    case 0:
      return {static_cast<std::int16_t>(rand() % w - 1), 0};
    case 1:
      return {static_cast<std::int16_t>(w - 1), static_cast<std::int16_t>(rand() % h - 1)};
    case 2:
      return {static_cast<std::int16_t>(rand() % w - 1), static_cast<std::int16_t>(h - 1)};
    default:
      return {0, static_cast<std::int16_t>(rand() % h - 1)};
  }
}

std::int16_t step_coord(std::int16_t s, std::int16_t e, std::int16_t i, std::int16_t n) {
  const std::int32_t d = e - s;
  const std::int32_t p = d * i;  // formed exactly, wider than a coordinate
  const std::int32_t q = p / n;  // truncates toward zero, so both directions advance alike
  return static_cast<std::int16_t>(s + q);
}

void pace() {
  // Held in memory and volatile, so an optimising build does every round.
  volatile std::int32_t counter = 0;
  volatile std::int32_t sum = 0;
  while (counter < 5000) {
    sum = sum + counter;
    counter = counter + 1;
  }
  pc::work(counter);
}

bool key_stop() {
  if (kbhit() == 0) return false;
  return getch() != 0;
}

std::int16_t random_colour() {
  const std::int16_t r = rand();  // drawn before the colour count is read
  std::int16_t c = static_cast<std::int16_t>(r % getmaxcolor());
  if (c == 0) c = 1;
  return c;
}

void autodetect_start(std::int16_t write_mode) {
  registerbgidriver(EGAVGA);
  registerbgidriver(CGA);
  std::int16_t driver = DETECT;
  std::int16_t mode = 0;
  initgraph(&driver, &mode, "");
  // Without graphics the screen limits read 0 and the pickers would divide by them: end here,
  // as the video mode module does, with the kernel's reason on the console.
  const std::int16_t result = graphresult();
  if (result != 0) {
    printf("%s\n", grapherrormsg(result));
    exit(0);
  }
  const auto right = static_cast<std::int16_t>(getmaxx() - 1);
  const auto bottom = static_cast<std::int16_t>(getmaxy() - 1);
  setviewport(0, 0, right, bottom, 0);
  clearviewport();
  if (write_mode == XOR_PUT) setwritemode(XOR_PUT);
}

void autodetect_shutdown() {
  closegraph();
  exit(0);
}

}  // namespace sweeps
