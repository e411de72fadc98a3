// libsweeps_window.so: the window host (native/host_window.cpp) behind the module factory.
#include "modules/modules.h"
#include "native/hosts.h"
#include "outputs/png_image.h"

namespace {

constexpr modules::WindowModule window_module{pc::window_available, pc::make_window_host};

}  // namespace

namespace pc {

// The window's screenshots are written by the snapshot module, so libpng is loaded only when
// the first one is taken, not with every window.
bool write_indexed_png(const std::string& path, int width, int height,
                       const std::uint8_t* colour_numbers, const ShownColours& colours,
                       std::string* failure) {
  try {
    return modules::png().write_indexed_png(path, width, height, colour_numbers, colours, failure);
  } catch (const modules::ModuleError& error) {
    if (failure != nullptr) *failure = error.what();
    return false;
  }
}

}  // namespace pc

extern "C" __attribute__((visibility("default"))) const modules::WindowModule* sweeps_window_module(
    unsigned version) {
  return version == modules::module_interface_version ? &window_module : nullptr;
}
