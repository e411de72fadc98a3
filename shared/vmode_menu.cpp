// The video mode module's mode menu and palette rotation.
#include <cctype>
#include <cstring>

#include "shared/vmode.h"

namespace sweeps {
namespace {

constexpr int escape = 27;
constexpr std::int16_t first_entry = 1;
constexpr std::int16_t last_entry = 6;
constexpr std::int16_t shown_colours = 16;

// The menu's list: the suggested entry carries the marker, the others a margin of its width.
void print_entries(std::int16_t suggested) {
  for (std::int16_t i = first_entry; i <= last_entry; ++i) {
    printf("%s", i == suggested ? "\nTRY THIS ONE -->" : "\n                ");
    printf(" %c    %s", vm_hotkeys[i], vm_mode_names[i]);
  }
}

// The entry whose choice letter is c, or 0.
std::int16_t entry_for_key(int c) {
  for (std::int16_t i = first_entry; i <= last_entry; ++i)
    if (c == vm_hotkeys[i]) return i;
  return 0;
}

}  // namespace

std::int16_t vmode_menu() {
  printf("\nPlease choose a video mode, or press Q to quit.\n");
  print_entries(vmode_suggest());
  printf("\nYour choice: ");
  while (true) {
    // An extended key arrives as 0 and a scan code: each is a key of its own here.
    const int c = std::toupper(getch());
    if (c == 'Q' || c == escape) {
      printf("Quit\n\n");
      exit(0);
    }
    const std::int16_t entry = entry_for_key(c);
    if (entry == 0) continue;
    printf("%c", c);
    if (vmode_start(entry) == 1) return 1;
    printf("\nUnable to set graphics mode: %s\n", vm_mode_names[entry]);
    exit(0);
  }
}

void vmode_rotate(std::int16_t step) {
  std::uint8_t* region = vm_palette;
  std::size_t entry_size = 1;
  std::size_t entries = 16;
  if (vm_mode != 0) {
    if (vm_colors < 16) return;
    // Entry 0, the background, stays.
    region = vm_palette + 3;
    entry_size = 3;
    entries = static_cast<std::size_t>(vm_colors - 1);
  }
  // A step outside 1 .. entries would read and write beyond the region.
  if (step < 1 || static_cast<std::size_t>(step) > entries) return;
  const std::size_t saved = static_cast<std::size_t>(step) * entry_size;
  const std::size_t total = entries * entry_size;
  auto* temporary = static_cast<std::uint8_t*>(malloc(saved));
  // Without the temporary the region cannot be rotated: return at once, leaving the table and
  // the display as they are, so the caller goes on with the colours it has.
  if (temporary == nullptr) return;
  while (kbhit() == 0) {
    // Entry k takes what entry k + step held; the first step entries go to the end in order.
    std::memcpy(temporary, region, saved);
    std::memmove(region, region + saved, total - saved);
    std::memcpy(region + total - saved, temporary, saved);
    for (std::int16_t i = 0; i < shown_colours; ++i) vmode_show_colour(i);
  }
  free(temporary);
}

}  // namespace sweeps
