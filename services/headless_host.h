// The headless host: nothing is shown and no key comes in graphics, an implementation of
// pc/host.h that every platform shares. Its text mode goes through the platform's text console.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pc/host.h"

namespace services {

// A platform's text console, which the headless host uses while graphics are closed: keys from
// a terminal, where the platform has one, and the text written out.
struct TextConsole {
  bool (*keyboard_available)();  // a terminal can give keys
  pc::KeyState (*poll_keys)(std::vector<std::uint8_t>& keys);
  void (*wait_for_key)(pc::TimePoint deadline);  // until `deadline` or a key
  void (*write_text)(std::string_view text);
};

// A console with no keys that writes its text to standard output: where no terminal gives keys.
const TextConsole& output_only_console();

// Its clock is virtual when headless was asked for (sleeping advances it at no cost, so a run
// takes as long as its work), or the host's real one when a run fell back to headless for want
// of a display (sleeping then holds the emulated speed at next to no cost). In text mode it reads
// the console's keys, if any.
class HeadlessHost : public pc::Host {
 public:
  enum class Clocking { virtual_time, real_time };
  explicit HeadlessHost(const TextConsole& console, Clocking clocking = Clocking::virtual_time)
      : console_(console), clocking_(clocking) {}

  std::chrono::nanoseconds open(const pc::ScreenView& screen, std::string_view title) override;
  void present(const pc::Update& update) override;
  pc::TimePoint now() override;
  void sleep_until(pc::TimePoint deadline) override;
  pc::KeyState poll_keys(std::vector<std::uint8_t>& keys) override;
  void write_text(std::string_view text) override;
  void close() override;

 private:
  const TextConsole& console_;
  Clocking clocking_;
  bool open_ = false;
  pc::TimePoint virtual_now_{};
};

}  // namespace services
