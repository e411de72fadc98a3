// The headless host: nothing is shown, and no key comes while graphics are open.
#include <thread>

#include "native/hosts.h"
#include "native/text_keyboard.h"

namespace pc {

std::chrono::nanoseconds HeadlessHost::open(const ScreenView&, std::string_view) {
  open_ = true;
  return std::chrono::milliseconds(20);
}

void HeadlessHost::present(const Update&) {}

TimePoint HeadlessHost::now() {
  return clocking_ == Clocking::real_time ? Clock::now() : virtual_now_;
}

void HeadlessHost::sleep_until(TimePoint deadline) {
  if (clocking_ == Clocking::real_time) {
    // No key is read while graphics are open, so a key must not cut the sleep short.
    if (open_)
      std::this_thread::sleep_until(deadline);
    else
      text_keyboard::wait_for_key(deadline);
    return;
  }
  // The text mode's keys come from a real terminal, in real time.
  if (!open_ && text_keyboard::keyboard_available())
    text_keyboard::wait_for_key(Clock::now() + (deadline - virtual_now_));
  if (deadline > virtual_now_) virtual_now_ = deadline;
}

KeyState HeadlessHost::poll_keys(std::vector<std::uint8_t>& keys) {
  if (open_) return KeyState::silent;
  return text_keyboard::poll_keys(keys);
}

void HeadlessHost::write_text(std::string_view text) {
  text_keyboard::write_text(text);
}

void HeadlessHost::close() {
  open_ = false;
}

}  // namespace pc
