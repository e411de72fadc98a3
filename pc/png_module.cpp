// libsweeps_png.so: the snapshot writer (pc/png_image.cpp) behind the module factory.
#include "pc/modules.h"
#include "pc/png_image.h"

namespace {

constexpr pc::PngModule kPngModule{pc::write_indexed_png};

}  // namespace

extern "C" __attribute__((visibility("default"))) const pc::PngModule* sweeps_png_module(
    unsigned version) {
  return version == pc::kModuleInterfaceVersion ? &kPngModule : nullptr;
}
