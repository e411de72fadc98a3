// libsweeps_gif.so: the recorder (outputs/recorder.cpp) behind the module factory.
#include "native/modules.h"
#include "outputs/recorder.h"

namespace {

class GifRecording : public pc::Recording {
 public:
  explicit GifRecording(std::string path) : recorder_(std::move(path)) {}
  void frame(const pc::ScreenView& screen, const pc::Rect& changed,
             std::chrono::nanoseconds at) override {
    recorder_.frame(screen, changed, at);
  }
  bool finish(std::chrono::nanoseconds end) override { return recorder_.finish(end); }
  const std::string& failure() const override { return recorder_.failure(); }

 private:
  pc::GifRecorder recorder_;
};

std::unique_ptr<pc::Recording> start_recording(std::string path) {
  return std::make_unique<GifRecording>(std::move(path));
}

constexpr pc::GifModule gif_module{start_recording};

}  // namespace

extern "C" __attribute__((visibility("default"))) const pc::GifModule* sweeps_gif_module(
    unsigned version) {
  return version == pc::module_interface_version ? &gif_module : nullptr;
}
