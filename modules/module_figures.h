// The figures by which a display module is known: its size and a 64-bit checksum (XXH3) of its
// bytes. The build records them for every module it makes, as built and as an install that
// strips binaries writes it, in every program that loads modules (a source generated after the
// modules are linked); a program loads a module only when its file has the figures of one of
// them, so a module cut short, damaged or from another build is never mapped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace modules {

struct FileFigures {
  std::uint64_t size = 0;
  std::uint64_t checksum = 0;
  bool operator==(const FileFigures&) const = default;
};

struct ModuleFigures {
  const char* file;  // the module's file name, libsweeps_<name>.so
  FileFigures figures;
};

// The figures of what `descriptor` reads from its current offset to its end, read with read()
// (never mapped: a file cut short meanwhile is a short count, not a fault). nullopt, with errno
// set, when reading fails.
std::optional<FileFigures> read_figures(int descriptor);

// What the build recorded of its modules: handed over before main by the generated source that
// every program loading modules compiles in. Empty in an executable without it, which then
// loads no module at all.
std::span<const ModuleFigures> recorded_module_figures();
// Called by that generated source, during static initialisation; answers true.
bool set_recorded_module_figures(std::span<const ModuleFigures> figures);

}  // namespace modules
