#include "launcher/catalogue.h"

#include <array>

namespace launcher {
namespace {

constexpr std::array family_table{
    Family{"ramp-palette", "XOR lines whose colours climb through a random brightness ramp"},
    Family{"XOR", "XOR lines in one random colour per movement"},
    Family{"background-erase", "one figure in copy mode, erased by drawing it again in black"},
};

constexpr std::array entry_table{
    CatalogueEntry{"ramptrail_edge", "ramp-palette", Kind::program,
                   "a line between edge points trails its last 45 positions in a palette ramp"},
    CatalogueEntry{"ramptrail_free", "ramp-palette", Kind::program,
                   "the 45-line ramp trail, with end points anywhere on the screen"},
    CatalogueEntry{"rampwipe_edge", "ramp-palette", Kind::program,
                   "a 45-line fan between edge points brightens through a fresh ramp, then wipes"},
    CatalogueEntry{"rampwipe_free", "ramp-palette", Kind::program,
                   "the ramp fan drawn and wiped, with end points anywhere on the screen"},
    CatalogueEntry{"xortrail_edge", "XOR", Kind::program,
                   "a line between edge points trails its last 50 positions in a random colour"},
    CatalogueEntry{"xortrail_free", "XOR", Kind::program,
                   "the 50-line random-colour trail, with end points anywhere on the screen"},
    CatalogueEntry{"xorwipe_edge", "XOR", Kind::program,
                   "a 50-line fan between edge points in a random colour, drawn then wiped"},
    CatalogueEntry{"xorwipe_free", "XOR", Kind::program,
                   "the random-colour fan drawn and wiped, with end points anywhere"},
    CatalogueEntry{"glide_edge", "background-erase", Kind::program,
                   "one line glides between random points on the screen's edges"},
    CatalogueEntry{"glide_free", "background-erase", Kind::program,
                   "one line glides between random points anywhere on the screen"},
    CatalogueEntry{"trimorph", "background-erase", Kind::program,
                   "a triangle slides and reshapes from one random outline to the next"},
    CatalogueEntry{"quadmorph", "background-erase", Kind::program,
                   "a quadrilateral slides and reshapes from one random outline to the next"},
    CatalogueEntry{"vmode_tool", "video mode module", Kind::tool,
                   "the mode menu, then ramp-coloured lines with the palette rotating"},
};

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

}  // namespace launcher
