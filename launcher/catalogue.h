// The launcher's catalogue: the twelve programs by family, and the video mode module's tool, as
// one plain table generated from catalogue/catalogue.txt. It is also the allowlist of what the
// launcher may start: a name that is not here is never turned into a path.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace launcher {

enum class Kind { program, tool };

struct CatalogueEntry {
  std::string_view name;
  std::string_view family;  // the program family, or the module a tool belongs to
  Kind kind;
  std::string_view description;  // one line, as `sweeps list` shows it
  std::string_view label;        // the name xscreensaver's settings show
  std::string_view paragraph;    // what it draws, for the manual and the screensaver settings
};

// The families in the order they are listed.
struct Family {
  std::string_view name;
  std::string_view description;
};

std::span<const CatalogueEntry> catalogue();
std::span<const Family> families();

// The entry called exactly `name`, or nullptr.
const CatalogueEntry* find_entry(std::string_view name);

// One of the twelve programs (never a tool) chosen by `draw`, a random number: any of them when
// `previous` is nullptr, else any but `previous`, so a cycle always moves on to another one.
const CatalogueEntry& program_by_draw(std::uint_fast32_t draw, const CatalogueEntry* previous);

}  // namespace launcher
