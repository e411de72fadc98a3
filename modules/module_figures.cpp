// Taking a file's figures: see module_figures.h. The checksum is xxHash's XXH3, compiled in
// from its header, so the programs need no library for it.
#include "modules/module_figures.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace modules {
namespace {

// A function's static, so it is there whenever the generated source's initialiser runs.
std::span<const ModuleFigures>& recorded() {
  static std::span<const ModuleFigures> figures;
  return figures;
}

}  // namespace

std::span<const ModuleFigures> recorded_module_figures() {
  return recorded();
}

bool set_recorded_module_figures(std::span<const ModuleFigures> figures) {
  recorded() = figures;
  return true;
}

std::optional<FileFigures> read_figures(int descriptor) {
  const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(),
                                                                       &XXH3_freeState);
  if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) {
    errno = ENOMEM;
    return std::nullopt;
  }
  std::vector<char> buffer(1 << 16);
  FileFigures figures;
  while (true) {
    const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    XXH3_64bits_update(state.get(), buffer.data(), static_cast<std::size_t>(count));
    figures.size += static_cast<std::uint64_t>(count);
  }
  figures.checksum = XXH3_64bits_digest(state.get());
  return figures;
}

}  // namespace modules
