/*
 * Turns the machine's settings into lists of choices and checks stored text against them. One
 * table, `kRows`, pairs a function that builds a row's list with one that picks an entry from it,
 * and callers reach both through `setting_rows`. The picker returns an index into the list it was
 * handed, so the two calls belong together with the same list. `taken_values` rebuilds the lists
 * to decide which stored texts a run may use.
 */
#include "windows/saver_choices.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "shared/linked_drivers.h"

namespace windows_saver {
namespace {

std::vector<Choice> speed_choices(std::string_view) {
  std::vector<Choice> made;
  for (const pc::PeriodMachine& machine : pc::period_machines()) {
    std::wstring label(machine.label.begin(), machine.label.end());
    // The usual machine is recognised by its address, so the loop has to bind a reference: a copy
    // of the element would never match.
    if (&machine == &pc::usual_period_machine()) label += L" (usual)";
    made.push_back({label, std::to_string(machine.rounds_per_second)});
  }
  return made;
}

std::size_t speed_chosen(std::span<const Choice> choices, const pc::Settings& settings) {
  // The last entry stands for unlimited speed, so the list must not be empty and its order
  // matters.
  if (settings.unlimited_speed) return choices.size() - 1;  // the fastest there is
  const auto distance = [&](const Choice& choice) {
    return std::llabs(std::atoll(choice.value.c_str()) - settings.rounds_per_second);
  };
  std::size_t best = 0;
  // The strict comparison keeps the earlier entry on a tie: with choices 100 and 200 and a setting
  // of 150, both are 50 away and index 0 stays.
  for (std::size_t i = 1; i < choices.size(); ++i)
    if (distance(choices[i]) < distance(choices[best])) best = i;
  return best;
}

// The adapters whose pictures the programs of `family` draw with the drivers they link in: a
// screen saver's working folder never holds a driver file, and with no adapter nothing is drawn.
std::vector<Choice> adapter_choices(std::string_view family) {
  std::vector<Choice> offered;
  for (const pc::AdapterInfo& adapter : pc::adapter_table) {
    const pc::ModeInfo* mode = pc::detected_mode_info(adapter);
    // The null test also guards the label below, which reads the mode's colours and size.
    if (!pc::has_display(adapter) || mode == nullptr ||
        !sweeps::draws_without_driver_file(family, adapter))
      continue;
    const std::string label = std::string(adapter.label) + " (" + std::to_string(mode->colours) +
                              " colours, " + std::to_string(mode->width) + "x" +
                              std::to_string(mode->height) + ")";
    offered.push_back({std::wstring(label.begin(), label.end()), std::string(adapter.name)});
  }
  return offered;
}

// Names have no nearness, so only an exact match counts. An adapter left out of the list falls
// back to index 0, which is also the result for an empty list.
std::size_t adapter_chosen(std::span<const Choice> choices, const pc::Settings& settings) {
  const std::string_view wanted = pc::adapter_info(settings.adapter).name;
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].value == wanted) return i;
  return 0;
}

std::vector<Choice> frame_rate_row_choices(std::string_view) {
  return frame_rate_choices(pc::setting_named("SWEEPS_FRAME_RATE"));
}

std::size_t frame_rate_chosen(std::span<const Choice> choices, const pc::Settings& settings) {
  const int wanted = pc::frame_rate(settings, pc::Display::window);
  // The list rises, so a tie goes to the lower rate: 25 wanted between 20 and 30 gives 20.
  std::size_t best = 0;
  for (std::size_t i = 1; i < choices.size(); ++i)
    if (std::abs(std::atoi(choices[i].value.c_str()) - wanted) <
        std::abs(std::atoi(choices[best].value.c_str()) - wanted))
      best = i;
  return best;
}

// The order here is also the order of the values `taken_values` returns. Speed and frame rate take
// numbers between the listed ones; an adapter must be in its list.
constexpr SettingRow kRows[] = {
    {L"&Speed:", L"Speed", L"Speed", "SWEEPS_SPEED", true, speed_choices, speed_chosen},
    {L"&Graphics card:", L"Graphics card", L"Adapter", "SWEEPS_ADAPTER", false, adapter_choices,
     adapter_chosen},
    {L"&Frame rate:", L"Frame rate", L"FrameRate", "SWEEPS_FRAME_RATE", true,
     frame_rate_row_choices, frame_rate_chosen},
};

}  // namespace

std::vector<Choice> frame_rate_choices(const pc::Setting& setting) {
  const auto every_step = static_cast<int>(setting.high);
  std::vector<Choice> made;
  // Counting the divisor down makes the rates rise, and divisors that leave a remainder are
  // skipped. A top rate of 70 tries 7 to 1 and keeps 7, 5, 2 and 1, giving 10, 14, 35 and 70. A
  // top rate below 10 gives an empty list.
  for (int steps = every_step / 10; steps >= 1; --steps) {
    if (every_step % steps != 0) continue;
    const std::string rate = std::to_string(every_step / steps);
    std::wstring label(rate.begin(), rate.end());
    label += L" frames a second";
    if (rate == setting.default_value) label += L" (usual)";
    made.push_back({label, rate});
  }
  return made;
}

std::span<const SettingRow> setting_rows() {
  return kRows;
}

std::vector<std::optional<std::string>> taken_values(
    std::string_view family,
    const std::function<std::optional<std::string>(const SettingRow&)>& stored,
    std::vector<SetAside>& set_aside) {
  std::vector<std::optional<std::string>> taken;
  for (const SettingRow& row : kRows) {
    std::optional<std::string> value = stored(row);
    if (value) {
      bool listed = false;
      for (const Choice& choice : row.choices(family)) listed = listed || choice.value == *value;
      // The setting's own check is asked only for an unlisted value in a row that allows one.
      const bool accepted =
          listed || (row.other_accepted_values &&
                     !pc::value_problem(pc::setting_named(row.setting), *value).has_value());
      if (!accepted) {
        set_aside.push_back({row.name, *value});
        value.reset();
      }
    }
    // An empty entry is pushed too, so that index n of the result stays row n of the table.
    taken.push_back(std::move(value));
  }
  return taken;
}

}  // namespace windows_saver
