// libsweeps_gif.so: the recorder (outputs/recorder.cpp) behind the module factory.
#include "native/modules.h"
#include "outputs/recorder.h"

namespace {

std::unique_ptr<pc::Recording> start_recording(std::string path) {
  // The path is this function's own copy, so it can be given up here.
  return std::make_unique<outputs::GifRecorder>(std::move(path));
}

constexpr pc::GifModule gif_module{start_recording};

}  // namespace

extern "C" __attribute__((visibility("default"))) const pc::GifModule* sweeps_gif_module(
    unsigned version) {
  // Only an equal version gets the table; older and newer callers alike get null.
  return version == pc::module_interface_version ? &gif_module : nullptr;
}
