/*
 * Expands the macro lists into two constant arrays; the functions return views of them or pointers
 * into them, valid for the whole run.
 */
#include "launcher/catalogue.h"

#include <array>

#include "catalogue/catalogue_table.h"

namespace launcher {
namespace {

#define SWEEPS_FAMILY_ENTRY(name, description) Family{name, description},
constexpr std::array family_table{SWEEPS_FAMILIES(SWEEPS_FAMILY_ENTRY)};

// `summary` fills the field `description`, and `description` fills `paragraph`.
#define SWEEPS_PROGRAM_ENTRY(name, family, label, summary, description) \
  CatalogueEntry{#name, family, Kind::program, summary, label, description},
#define SWEEPS_TOOL_ENTRY(name, family, label, summary, description) \
  CatalogueEntry{#name, family, Kind::tool, summary, label, description},
constexpr std::array entry_table{SWEEPS_PROGRAMS(SWEEPS_PROGRAM_ENTRY)
                                     SWEEPS_TOOLS(SWEEPS_TOOL_ENTRY)};

}  // namespace

std::span<const CatalogueEntry> catalogue() {
  return entry_table;
}
std::span<const Family> families() {
  return family_table;
}

const CatalogueEntry* find_entry(std::string_view name) {
  for (const CatalogueEntry& entry : entry_table)
    if (entry.name == name) return &entry;
  return nullptr;
}

const CatalogueEntry& program_by_draw(std::uint_fast32_t draw, const CatalogueEntry* previous) {
  std::array<const CatalogueEntry*, entry_table.size()> programs{};
  std::size_t count = 0;
  // `previous` is excluded by address, so it must point into this table; a copy of an entry would
  // exclude nothing.
  for (const CatalogueEntry& entry : entry_table)
    if (entry.kind == Kind::program && &entry != previous) programs[count++] = &entry;
  // With 12 programs, draw 25 gives 25 % 12 = 1, the second; with one excluded, 25 % 11 = 3, the
  // fourth left.
  return *programs[draw % count];
}

}  // namespace launcher
