#include "services/headless_host.h"

#include <cstdio>
#include <thread>

namespace services {
namespace {

bool no_keyboard() {
  return false;
}

pc::KeyState no_keys(std::vector<std::uint8_t>&) {
  return pc::KeyState::silent;
}

void sleep_to(pc::TimePoint deadline) {
  std::this_thread::sleep_until(deadline);
}

void write_to_standard_output(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

const TextConsole& output_only_console() {
  static constexpr TextConsole console{no_keyboard, no_keys, sleep_to, write_to_standard_output};
  return console;
}

std::chrono::nanoseconds HeadlessHost::open(const pc::ScreenView&, std::string_view) {
  open_ = true;
  return std::chrono::milliseconds(20);
}

void HeadlessHost::present(const pc::Update&) {}

pc::TimePoint HeadlessHost::now() {
  return clocking_ == Clocking::real_time ? pc::Clock::now() : virtual_now_;
}

void HeadlessHost::sleep_until(pc::TimePoint deadline) {
  if (clocking_ == Clocking::real_time) {
    // No key is read while graphics are open, so a key must not cut the sleep short.
    if (open_)
      std::this_thread::sleep_until(deadline);
    else
      console_.wait_for_key(deadline);
    return;
  }
  // The text mode's keys come from a real terminal, in real time.
  if (!open_ && console_.keyboard_available())
    console_.wait_for_key(pc::Clock::now() + (deadline - virtual_now_));
  if (deadline > virtual_now_) virtual_now_ = deadline;
}

pc::KeyState HeadlessHost::poll_keys(std::vector<std::uint8_t>& keys) {
  if (open_) return pc::KeyState::silent;
  return console_.poll_keys(keys);
}

void HeadlessHost::write_text(std::string_view text) {
  console_.write_text(text);
}

void HeadlessHost::close() {
  open_ = false;
}

}  // namespace services
