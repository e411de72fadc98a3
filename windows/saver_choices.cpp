/*
 * Makes the lists for the dialog's two boxes and turns settings back into positions in them. Both
 * sides use the index, so the order of a list is part of its meaning.
 */
#include "windows/saver_choices.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace windows_saver {

std::span<const SpeedChoice> speed_choices() {
  static const std::vector<SpeedChoice> choices = [] {
    std::vector<SpeedChoice> made;
    for (const pc::PeriodMachine& machine : pc::period_machines()) {
      std::wstring label(machine.label.begin(), machine.label.end());
      // Compares addresses, not contents, so the loop variable must stay a reference; a copy would
      // never be the usual machine.
      if (&machine == &pc::usual_period_machine()) label += L" (usual)";
      made.push_back({label, std::to_string(machine.rounds_per_second), machine.rounds_per_second});
    }
    return made;
  }();
  return choices;
}

std::vector<AdapterChoice> adapter_choices(std::string_view family) {
  static const AdapterChoice choices[] = {
      {L"VGA (16 colours, 640x480)", "vga", pc::Adapter::vga, false},
      {L"EGA (16 colours, 640x350)", "ega", pc::Adapter::ega, false},
      {L"CGA (4 colours, 320x200)", "cga", pc::Adapter::cga, true},
  };
  std::vector<AdapterChoice> offered;
  for (const AdapterChoice& choice : choices)
    if (!(family == "ramp-palette" && choice.needs_ramp_driver_file)) offered.push_back(choice);
  return offered;
}

std::size_t speed_choice_of(const pc::Settings& settings) {
  const auto choices = speed_choices();
  if (settings.unlimited_speed) return choices.size() - 1;  // the fastest there is
  std::size_t best = 0;
  // The strict comparison keeps the earlier choice on a tie: with 100 and 200 offered and 150
  // asked, both are 50 away and 100 stays.
  for (std::size_t i = 1; i < choices.size(); ++i)
    if (std::llabs(choices[i].rounds_per_second - settings.rounds_per_second) <
        std::llabs(choices[best].rounds_per_second - settings.rounds_per_second))
      best = i;
  return best;
}

std::size_t adapter_choice_of(std::span<const AdapterChoice> choices, pc::Adapter adapter) {
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].adapter == adapter) return i;
  // Reached when the adapter is not offered, as for cga with the ramp-palette list; the first
  // entry, VGA, is then chosen.
  return 0;
}

}  // namespace windows_saver
