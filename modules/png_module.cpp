// libsweeps_png.so: the snapshot writer (outputs/png_image.cpp) behind the module factory.
#include "modules/modules.h"
#include "outputs/png_image.h"

namespace {

bool write_indexed_png(const std::string& path, int width, int height,
                       const std::uint8_t* colour_numbers, const pc::ShownColours& colours,
                       std::string* failure) {
  // Without the pc:: the name would also find this wrapper itself.
  return pc::write_indexed_png(path, width, height, colour_numbers, colours, failure);
}

constexpr modules::PngModule png_module{write_indexed_png};

}  // namespace

// Exported unmangled, because load() looks it up with dlsym by exactly this name.
extern "C" __attribute__((visibility("default"))) const modules::PngModule* sweeps_png_module(
    unsigned version) {
  // On null, load() throws ModuleError before it reads a table whose layout may differ.
  return version == modules::module_interface_version ? &png_module : nullptr;
}
