// libsweeps_gif.so: the recorder (outputs/recorder.cpp) behind the module factory.
#include "modules/modules.h"
#include "outputs/recorder.h"

namespace {

std::unique_ptr<pc::Recording> start_recording(std::string path) {
  return std::make_unique<pc::GifRecorder>(std::move(path));
}

// Static storage keeps the pointer given out below valid while the library stays loaded.
constexpr modules::GifModule gif_module{start_recording};

}  // namespace

extern "C" __attribute__((visibility("default"))) const modules::GifModule* sweeps_gif_module(
    unsigned version) {
  // A caller with another version gets null, not a table it might misread.
  return version == modules::module_interface_version ? &gif_module : nullptr;
}
