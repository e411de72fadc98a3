// Shows the test picture with the terminal host until a key is typed, following resizes as a
// program does; for the tests that watch the picture in tmux.
#include <chrono>
#include <cstdint>
#include <vector>

#include "pc/screen.h"
#include "pc/settings.h"
#include "terminal/host.h"
#include "tests/support/pc_colours.h"
#include "tests/support/test_picture.h"

int main() {
  using namespace std::chrono_literals;
  pc::Screen screen(640, 480);
  const pc::ShownColours colours = sweeps_test::pc_colours;
  const auto host = terminal::make_host(terminal::read_terminal_settings(pc::settings_for_host()));
  host->open({screen.width(), screen.height(), screen.pixels().data(), &colours}, "test picture");
  test_support::draw_test_picture(screen);
  host->present(pc::Update{true, {}});
  std::vector<std::uint8_t> keys;
  while (keys.empty()) {
    host->sleep_until(host->now() + 1s);
    host->poll_keys(keys);
  }
  host->close();
  return 0;
}
