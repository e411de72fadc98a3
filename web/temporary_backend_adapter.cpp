// TEMPORARY: see temporary_backend_adapter.h.
#include "web/temporary_backend_adapter.h"

namespace web {

// Passes a machine's frames on to a host. open() just notes size and title; the first present()
// opens the host, and poll() keeps the key state for delivers_keys().
void TemporaryHostBackend::open(int width, int height, const std::string& title) {
  width_ = width;
  height_ = height;
  title_ = title;
  opened_ = false;
}

void TemporaryHostBackend::present(const pc::Frame& frame) {
  // The Backend is told the screen only with the first frame after open().
  if (!opened_) {
    // The view points into this first frame and isn't sent again, so later frames have to share
    // its pixels and colours.
    const pc::ScreenView view{width_, height_, frame.screen.pixels().data(), &frame.colours};
    interval_ = host_.open(view, title_);
    opened_ = true;
  }
  const pc::Rect changed[] = {frame.changed};
  pc::Update update;
  update.whole = frame.colours_changed;
  if (!update.whole)
    update.parts = frame.parts.empty() ? std::span<const pc::Rect>(changed) : frame.parts;
  host_.present(update);
}

bool TemporaryHostBackend::poll(std::vector<std::uint8_t>& keys) {
  state_ = host_.poll_keys(keys);
  return state_ != pc::KeyState::closed;
}

void TemporaryHostBackend::close() {
  if (opened_) host_.close();
  opened_ = false;
}

}  // namespace web
