// libsweeps_png.so: the snapshot writer (outputs/png_image.cpp) behind the module factory.
#include "native/modules.h"
#include "outputs/png_image.h"

namespace {

bool write_indexed_png(const std::string& path, int width, int height,
                       const std::uint8_t* colour_numbers, const pc::ShownColours& colours,
                       std::string* failure) {
  return outputs::write_indexed_png(path, width, height, colour_numbers, colours, failure);
}

// Static storage: the pointer handed out below stays valid as long as the library is loaded.
constexpr pc::PngModule png_module{write_indexed_png};

}  // namespace

// C linkage keeps the symbol's name unmangled, so it can be looked up by name.
extern "C" __attribute__((visibility("default"))) const pc::PngModule* sweeps_png_module(
    unsigned version) {
  // Another interface version gets null, not a table it might misread.
  return version == pc::module_interface_version ? &png_module : nullptr;
}
