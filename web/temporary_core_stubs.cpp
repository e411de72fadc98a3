// TEMPORARY, until the core builds without its display libraries: what pc/machine.cpp still
// names from the native-only units (the window and terminal backends, the terminal keyboard,
// PNG snapshots and GIF recordings), for the web build only. None of it can be asked for from
// the page's address: the address reaches no file setting and no other display. The text-mode
// keyboard takes the page's keys through the web host. Delete this file once the machine talks
// to pc::Host and the core is split.
#include <chrono>
#include <deque>
#include <stdexcept>
#include <vector>

#include "pc/platform.h"
#include "pc/png_image.h"
#include "pc/recorder.h"
#include "pc/terminal.h"
#include "web/host_web.h"

namespace pc {

bool write_indexed_png(const std::string&, int, int, const std::uint8_t*, const ShownColours&) {
  return false;
}

struct GifRecorder::State {};
GifRecorder::GifRecorder(std::string) {}
GifRecorder::~GifRecorder() = default;
void GifRecorder::frame(const Frame&, std::chrono::nanoseconds) {}
bool GifRecorder::finish(std::chrono::nanoseconds) {
  return false;
}
void GifRecorder::remove_unfinished_file() {}

std::unique_ptr<Backend> make_terminal_backend() {
  throw std::runtime_error("no terminal in a web page");
}
std::unique_ptr<Backend> make_window_backend() {
  throw std::runtime_error("no window in a web page");
}
bool window_available() {
  return false;
}

bool TerminalKeyboard::available() {
  return true;
}

void TerminalKeyboard::poll(std::deque<std::uint8_t>& keys) {
  std::vector<std::uint8_t> arrived;
  web::page_host().poll_keys(arrived);
  keys.insert(keys.end(), arrived.begin(), arrived.end());
}

bool TerminalKeyboard::read(std::deque<std::uint8_t>& keys) {
  const std::size_t before = keys.size();
  while (keys.size() == before) {
    poll(keys);
    if (keys.size() == before)
      web::page_host().sleep_until(web::page_host().now() + std::chrono::seconds(1));
  }
  return true;
}

void TerminalKeyboard::restore() {}

}  // namespace pc
