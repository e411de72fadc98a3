// The machine's outputs as the Windows build links them: the snapshot writer and the recorder
// are part of every executable (one static file each, no DLL beside it), so the presenter's
// modules are tables of the linked code; and the restore actions the machine registers (the end
// of a recording's progress line, the removal of an unfinished recording) run when the process
// exits, there being no ending signals to run them from.
#include <array>
#include <cstdlib>

#include "native/endings.h"
#include "native/modules.h"
#include "outputs/png_image.h"
#include "outputs/recorder.h"

namespace pc {
namespace {

constexpr PngModule kPngModule{[](const std::string& path, int width, int height,
                                  const std::uint8_t* colour_numbers, const ShownColours& colours,
                                  std::string* failure) {
  return write_indexed_png(path, width, height, colour_numbers, colours, failure);
}};

class GifRecording final : public Recording {
 public:
  explicit GifRecording(std::string path) : recorder_(std::move(path)) {}
  void frame(const ScreenView& screen, const Rect& changed, std::chrono::nanoseconds at) override {
    recorder_.frame(screen, changed, at);
  }
  bool finish(std::chrono::nanoseconds end) override { return recorder_.finish(end); }
  const std::string& failure() const override { return recorder_.failure(); }

 private:
  GifRecorder recorder_;
};

constexpr GifModule kGifModule{[](std::string path) -> std::unique_ptr<Recording> {
  return std::make_unique<GifRecording>(std::move(path));
}};

// A plain array, which no destructor empties before the exit hook runs.
constexpr std::size_t kMostRestoreActions = 8;
std::array<endings::RestoreAction, kMostRestoreActions> restore_actions{};
std::size_t restore_action_count = 0;

void run_restore_actions() {
  for (std::size_t i = 0; i < restore_action_count; ++i) restore_actions[i]();
}

}  // namespace

namespace modules {

const PngModule& png() {
  return kPngModule;
}

const GifModule& gif() {
  return kGifModule;
}

}  // namespace modules

namespace endings {

void add_restore_action(RestoreAction action, When) {
  if (restore_action_count == 0) std::atexit(run_restore_actions);
  for (std::size_t i = 0; i < restore_action_count; ++i)
    if (restore_actions[i] == action) return;
  if (restore_action_count < kMostRestoreActions) restore_actions[restore_action_count++] = action;
}

}  // namespace endings
}  // namespace pc
