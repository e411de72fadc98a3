// TEMPORARY, until the machine talks to pc::Host itself: shows a pc::Host through the machine's
// present Backend interface (pc/platform.h), so the web host runs end to end today. Delete this
// file and temporary_backend_adapter.cpp once the machine takes a Host.
#pragma once

#include <chrono>
#include <string>

#include "pc/host.h"
#include "pc/platform.h"

namespace web {

class TemporaryHostBackend final : public pc::Backend {
 public:
  explicit TemporaryHostBackend(pc::Host& host) : host_(host) {}
  void open(int width, int height, const std::string& title) override;
  void present(const pc::Frame& frame) override;
  std::chrono::nanoseconds frame_interval() const override { return interval_; }
  pc::TimePoint now() override { return host_.now(); }
  void wait_until(pc::TimePoint t) override { host_.sleep_until(t); }
  bool poll(std::vector<std::uint8_t>& keys) override;
  void close() override;
  bool delivers_keys() const override { return state_ == pc::KeyState::open; }

 private:
  pc::Host& host_;
  int width_ = 0, height_ = 0;
  std::string title_;
  bool opened_ = false;  // the host has been given the screen
  std::chrono::nanoseconds interval_{std::chrono::milliseconds(16)};
  pc::KeyState state_ = pc::KeyState::open;
};

}  // namespace web
