// Command-line options made from rows of the machine's table of settings: an option accepts
// exactly what its setting accepts, refuses the rest with the machine's own words, and shows its
// values the way the table states them, so the launcher, the hack, the manual and the completion
// follow the table.
#pragma once

#include <CLI/CLI.hpp>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/commands.h"
#include "pc/quoted.h"
#include "pc/settings.h"

namespace launcher {

// The validator of `setting`'s values. Its name is what the help, the manual and the completion
// read: "{a,b,c}" for a choice, the table's synopsis otherwise ("1..3600", "1..N|max", "file").
inline CLI::Validator setting_validator(const pc::Setting& setting) {
  std::string shape;
  switch (setting.kind) {
    case pc::SettingKind::choice:
      shape = "{";
      for (std::size_t i = 0; i < setting.choices.size(); ++i)
        shape += (i == 0 ? "" : ",") + std::string(setting.choices[i]);
      shape += "}";
      break;
    case pc::SettingKind::number:
    case pc::SettingKind::text:
      shape = pc::value_synopsis(setting);
      break;
  }
  return CLI::Validator(
      [&setting](std::string& text) -> std::string {
        return pc::value_problem(setting, text).value_or("");
      },
      shape);
}

// The words of an option that takes one of a fixed set (its type name holds "{a,b,c}", as
// setting_validator names a choice), or none.
inline std::vector<std::string> option_choices(const CLI::Option& option) {
  const std::string type = option.get_type_name();
  const std::size_t open = type.find('{');
  std::vector<std::string> words;
  if (open == std::string::npos) return words;
  std::string word;
  for (char c : type.substr(open + 1)) {
    if (c == ',' || c == '}') {
      words.push_back(word);
      word.clear();
      if (c == '}') break;
    } else {
      word += c;
    }
  }
  return words;
}

// A whole number from `low` to `high` counting `unit`, refused in the machine's words:
// "\"0\" is not accepted: use a whole number of seconds from 1 to 86400".
inline CLI::Validator whole_number_validator(int low, int high, const std::string& unit) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        std::size_t used = 0;
        long value = 0;
        try {
          value = std::stol(text, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        if (used != 0 && used == text.size() && text[0] != '+' && text[0] != ' ' && value >= low &&
            value <= high)
          return {};
        return pc::quoted(text) + " is not accepted: use a whole number of " + unit + " from " +
               std::to_string(low) + " to " + std::to_string(high);
      },
      std::to_string(low) + ".." + std::to_string(high));
}

// An option whose value is checked by `setting`'s own parser; its help line is the setting's
// summary unless `description` says otherwise.
template <typename Target>
CLI::Option* add_setting_option(CLI::App& app, const std::string& name, Target& target,
                                const pc::Setting& setting, const std::string& description = "") {
  return app
      .add_option(name, target, description.empty() ? std::string(setting.summary) : description)
      ->check(setting_validator(setting));
}

// A command's option that sets one machine setting: its name, the setting's variable, the value's
// type as the help shows it, and its own help line where the setting's summary does not fit.
struct SettingOptionRow {
  std::string_view option;
  std::string_view variable;
  std::string_view description = {};
  std::string_view type = "TEXT";
};

// Adds each row's option to `command`, checked by the row of `table` that it names; a value given
// is kept in `given` under the setting's variable.
inline void add_setting_options(CLI::App& command, std::span<const SettingOptionRow> rows,
                                std::span<const pc::Setting> table, GivenSettings& given) {
  for (const SettingOptionRow& row : rows) {
    const pc::Setting& setting = pc::setting_named(table, row.variable);
    command
        .add_option_function<std::string>(
            std::string(row.option),
            [&given, variable = std::string(setting.name)](const std::string& value) {
              given[variable] = value;
            },
            std::string(row.description.empty() ? setting.summary : row.description))
        ->check(setting_validator(setting))
        ->type_name(std::string(row.type));
  }
}

}  // namespace launcher
