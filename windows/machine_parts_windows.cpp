// The machine's outputs as the Windows build links them: the snapshot writer and the recorder
// are part of every executable (one static file each, no DLL beside it), so the presenter's
// modules are tables of the linked code; and the restore actions the machine registers (the end
// of a recording's progress line, the removal of an unfinished recording) run when the process
// exits, there being no ending signals to run them from.
#include <cstdlib>
#include <mutex>
#include <vector>

#include "native/endings.h"
#include "native/modules.h"
#include "outputs/png_image.h"

namespace pc {
namespace {

constexpr PngModule kPngModule{[](const std::string& path, int width, int height,
                                  const std::uint8_t* colour_numbers, const ShownColours& colours,
                                  std::string* failure) {
  return write_indexed_png(path, width, height, colour_numbers, colours, failure);
}};

std::vector<endings::RestoreAction>& restore_actions() {
  static std::vector<endings::RestoreAction> actions;
  return actions;
}

void run_restore_actions() {
  for (endings::RestoreAction action : restore_actions()) action();
}

}  // namespace

namespace modules {

const PngModule& png() {
  return kPngModule;
}

const GifModule& gif() {
  throw ModuleError("recordings are not made by the Windows build: record with the Linux build");
}

}  // namespace modules

namespace endings {

void add_restore_action(RestoreAction action, When) {
  static std::once_flag hooked;
  std::call_once(hooked, [] { std::atexit(run_restore_actions); });
  for (RestoreAction known : restore_actions())
    if (known == action) return;
  restore_actions().push_back(action);
}

}  // namespace endings
}  // namespace pc
