#include "launcher/manual.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/catalogue.h"
#include "launcher/commands.h"
#include "launcher/hack_options.h"
#include "pc/adapters.h"
#include "pc/quoted.h"
#include "pc/settings.h"

namespace launcher {
namespace {

struct ExitStatus {
  int status;
  std::string_view meaning;
};

constexpr std::array launcher_statuses{
    ExitStatus{0, "success; a program run ends with its own status, 0 after a key"},
    ExitStatus{status_failed, "a recording, a driver file or ~/.xscreensaver was not written"},
    ExitStatus{status_usage,
               "a bad argument or an unknown name (a program gives 2 for a bad setting)"},
    ExitStatus{status_not_started, "the program could not be started"},
};

// Roff text: a hyphen is a minus sign in option names, a backslash is escaped, and a line may
// not begin with a control character.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// What an option's value looks like: its choices, its validator's synopsis, or N for a number.
std::string value_text(const CLI::Option& option) {
  const std::string type = option.get_type_name();
  const std::size_t open = type.find('{');
  if (open != std::string::npos) {
    std::string choices = type.substr(open + 1, type.find('}') - open - 1);
    std::replace(choices.begin(), choices.end(), ',', '|');
    return choices;
  }
  const std::size_t colon = type.find(':');
  if (colon != std::string::npos) return type.substr(colon + 1);
  if (type.find("INT") != std::string::npos) return "N";
  return option.get_name().find("id") != std::string::npos ? "ID" : "VALUE";
}

// The choices of an option that has a fixed set of values, or none.
std::vector<std::string> choices(const CLI::Option& option) {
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

// What completion offers for an option's value: its choices, or the words a number may be
// instead of one in its range ("max" for 1..1000000000000|max).
std::vector<std::string> completed_values(const CLI::Option& option) {
  std::vector<std::string> words = choices(option);
  if (!words.empty()) return words;
  const std::string shape = value_text(option);
  const std::size_t bar = shape.find('|');
  if (bar == std::string::npos || shape.find("..") > bar) return words;  // no range and words
  std::istringstream rest(shape.substr(bar + 1));
  for (std::string word; std::getline(rest, word, '|');) words.push_back(word);
  return words;
}

bool documented(const CLI::Option& option) {
  const std::string name = option.get_name();
  return name != "--help" && name != "--version";
}

std::vector<CLI::App*> commands_of(CLI::App& app) {
  return app.get_subcommands([](CLI::App* sub) { return !sub->get_group().empty(); });
}

void print_options(CLI::App& command) {
  for (const CLI::Option* option : command.get_options()) {
    if (!option->nonpositional() || !documented(*option)) continue;
    std::printf(".TP\n.B %s", roff(option->get_name()).c_str());
    if (option->get_expected_min() > 0)
      std::printf(" \\fI%s\\fR", roff(value_text(*option)).c_str());
    std::printf("\n%s", roff(option->get_description()).c_str());
    if (!option->get_default_str().empty())
      std::printf(" (default %s)", roff(option->get_default_str()).c_str());
    std::printf(".\n");
  }
}

void print_command(CLI::App& command, const std::string& words) {
  const std::vector<CLI::App*> subcommands = commands_of(command);
  if (!subcommands.empty()) {
    for (CLI::App* sub : subcommands) print_command(*sub, words + " " + sub->get_name());
    if (!command.get_footer().empty()) std::printf(".PP\n%s\n", roff(command.get_footer()).c_str());
    return;
  }
  std::printf(".SS %s", roff(words).c_str());
  for (const CLI::Option* option : command.get_options())
    if (option->get_positional()) std::printf(" \\fI%s\\fR", roff(option->get_name()).c_str());
  const std::vector<CLI::Option*> options = command.get_options();
  const bool has_options = std::any_of(
      options.begin(), options.end(),
      [](const CLI::Option* option) { return option->nonpositional() && documented(*option); });
  std::printf("%s\n", has_options ? " [\\fIoptions\\fR]" : "");
  std::printf("%s.\n", roff(command.get_description()).c_str());
  for (const CLI::Option* option : command.get_options())
    if (option->get_positional())
      std::printf(".TP\n.I %s\n%s.\n", roff(option->get_name()).c_str(),
                  roff(option->get_description()).c_str());
  print_options(command);
  if (!command.get_footer().empty()) std::printf(".PP\n%s\n", roff(command.get_footer()).c_str());
}

void print_header(int section, std::string_view title) {
  std::printf(".\\\" Generated by sweeps generate: edit the definitions, not this page.\n");
  std::printf(".TH SWEEPS %d \"\" \"sweeps %s\" \"%s\"\n", section, SWEEPS_VERSION,
              std::string(title).c_str());
}

void print_settings() {
  for (const pc::Setting& setting : pc::setting_table()) {
    std::string meaning(setting.meaning);
    if (!setting.default_value.empty())
      meaning += " (default " + std::string(setting.default_value) +
                 (setting.terminal_default.empty()
                      ? std::string()
                      : ", " + std::string(setting.terminal_default) + " in a terminal") +
                 ")";
    std::printf(".TP\n.B %s\n\\fI%s\\fR: %s.\n", roff(setting.name).c_str(),
                roff(pc::value_synopsis(setting)).c_str(), roff(meaning).c_str());
  }
}

// The hack's switches as a synopsis: [--root] [--window-id ID] ...
std::string hack_synopsis(CLI::App& hack) {
  std::string text;
  for (const CLI::Option* option : hack.get_options()) {
    if (!option->nonpositional() || !documented(*option)) continue;
    text += "[\\fB" + roff(option->get_name()) + "\\fR";
    if (option->get_expected_min() > 0) text += " \\fI" + roff(value_text(*option)) + "\\fR";
    text += "]\n";
  }
  return text;
}

// The speed menu of the screensaver settings, the period machines from slow to fast.
std::string speed_menu_text() {
  std::string text;
  for (const pc::PeriodMachine& machine : pc::period_machines()) {
    text +=
        ".TP\n.B " + roff(std::to_string(machine.rounds_per_second)) + "\n" + roff(machine.label);
    if (&machine == &pc::usual_period_machine()) text += ", the usual speed and the default";
    text += ".\n";
  }
  return text;
}

int manual_page_1(CLI::App& app) {
  print_header(1, "User Commands");
  std::printf(
      ".SH NAME\nsweeps \\- %s\n",
      roff("list, run and record the sweeps line-art animations on an emulated 1990 PC").c_str());
  std::printf(
      ".SH SYNOPSIS\n.B sweeps\n\\fIcommand\\fR [\\fIoptions\\fR]\n.br\n.B sweeps\n\\-\\-help | "
      "\\-\\-version\n");
  std::printf(".SH DESCRIPTION\n%s\n", roff(app.get_description()).c_str());
  std::printf(
      ".PP\nThe programs take no options: the launcher describes the machine they run on "
      "through the settings in the environment (see \\fBENVIRONMENT\\fR). "
      "\\fB\\-\\-help\\fR works on every command.\n");
  std::printf(".SH COMMANDS\n");
  for (CLI::App* command : commands_of(app))
    print_command(*command, "sweeps " + command->get_name());
  std::printf(".SH PROGRAMS\n");
  for (const CatalogueEntry& entry : catalogue())
    std::printf(".TP\n.B %s\n%s.\n", roff(entry.name).c_str(), roff(entry.description).c_str());
  std::printf(".PP\nWhat each draws, the keys and the hack's switches are in \\fBsweeps\\fR(6).\n");
  std::printf(
      ".SH ENVIRONMENT\nThe emulated machine's settings, read once when a program starts; "
      "a bad value is a one\\-line error and exit status 2. Options of \\fBsweeps run\\fR "
      "set them; options not given leave them as they are.\n");
  print_settings();
  std::printf(".TP\n.B HOME\nwhere \\fBsweeps screensaver\\fR finds \\fI.xscreensaver\\fR.\n");
  std::printf(".SH EXIT STATUS\n");
  for (const ExitStatus& status : launcher_statuses)
    std::printf(".TP\n.B %d\n%s.\n", status.status, roff(status.meaning).c_str());
  std::printf(".TP\n.B 128+N\na program run was ended by signal N.\n");
  std::printf(
      ".SH FILES\n.TP\n.I ~/.xscreensaver\nxscreensaver's settings, whose \\fBprograms:\\fR "
      "list \\fBsweeps screensaver\\fR edits.\n.TP\n.I HERC.BGI\nthe Hercules driver "
      "file, read from the current directory.\n");
  std::printf(
      ".SH SEE ALSO\n\\fBsweeps\\fR(6), \\fBxscreensaver\\fR(1), "
      "\\fBxscreensaver\\-settings\\fR(1)\n");
  return 0;
}

int manual_page_6() {
  print_header(6, "Games");
  std::string names;
  for (const CatalogueEntry& entry : catalogue())
    names += (names.empty() ? "" : ", ") + std::string(entry.name);
  std::printf(".SH NAME\n%s \\- line\\-art animations of the DOS era on an emulated 1990 PC\n",
              roff(names).c_str());
  CLI::App hack{"hack"};
  HackOptions options;
  add_hack_options(hack, options);
  std::printf(
      ".SH SYNOPSIS\n.B sweeps run\n\\fINAME\\fR [\\fIoptions\\fR]\n.br\n"
      "\\fIlibexec\\fB/sweeps/hacks/\\fINAME\\fR\n%s",
      hack_synopsis(hack).c_str());
  std::printf(
      ".SH DESCRIPTION\nTwelve small line\\-art animations, each run exactly as it did on a "
      "1990 PC, on an emulated PC with its graphics kernel and drivers, video BIOS palette "
      "services, mouse driver, keyboard and C runtime. Each switches into a graphics mode, "
      "clears the screen and moves its figure between random positions until a key ends it.\n");
  for (const Family& family : families()) {
    std::printf(".SS The %s family\n%s.\n", roff(family.name).c_str(),
                roff(family.description).c_str());
    for (const CatalogueEntry& entry : catalogue())
      if (entry.kind == Kind::program && entry.family == family.name)
        std::printf(".TP\n.B %s\n%s\n", roff(entry.name).c_str(), roff(entry.paragraph).c_str());
  }
  for (const CatalogueEntry& entry : catalogue())
    if (entry.kind == Kind::tool)
      std::printf(".SS The %s's tool\n.TP\n.B %s\n%s\n", roff(entry.family).c_str(),
                  roff(entry.name).c_str(), roff(entry.paragraph).c_str());
  std::printf(
      ".SH KEYS\nThe keyboard is looked at only when a movement is complete: any ordinary "
      "key then ends the program, with status 0; a cursor or function key ends it one "
      "movement later. In a window, closing it ends the program at once, Alt+Enter "
      "toggles full screen and Ctrl+F5 writes a PNG screenshot to the current directory. "
      "The mode menu of \\fBvmode_tool\\fR reads choice letters, Q and Escape.\n");
  std::printf(
      ".SH SCREENSAVER\nEach program is an xscreensaver hack: \\fBsweeps screensaver "
      "install\\fR adds the twelve to \\fI~/.xscreensaver\\fR, after which "
      "\\fBxscreensaver\\-settings\\fR(1) lists them with their settings. The hacks are in "
      "\\fIlibexec\\fB/sweeps/hacks\\fR of the installation (\\fI/usr/libexec/sweeps/hacks\\fR "
      "for the package); a hack takes each switch with one dash or two "
      "(\\fB\\-root\\fR, \\fB\\-\\-root\\fR), and \\fB\\-\\-version\\fR:\n");
  print_options(hack);
  std::printf(
      ".PP\nA hack always draws on an X display: with no display and no window to draw in it "
      "fails in one line with exit status 1.\n");
  std::printf(
      ".PP\nThe settings offer the speed as machines of the time, in rounds of work a "
      "second:\n%s",
      speed_menu_text().c_str());
  std::printf(
      ".SH THE EMULATED MACHINE\nThe machine's settings are environment variables, read "
      "once when a program starts.\n");
  print_settings();
  std::printf(
      ".SH SEE ALSO\n\\fBsweeps\\fR(1), \\fBxscreensaver\\fR(1), "
      "\\fBxscreensaver\\-settings\\fR(1)\n");
  return 0;
}

std::string words(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& word : list) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Completion of a positional argument, by its name within its command.
std::string positional_completion(const std::string& command, const std::string& name) {
  if (name == "FILE") return "_filedir gif";
  if (command == "driver") {
    std::vector<std::string> drivers;
    for (const pc::DriverInfo& info : pc::driver_table())
      if (std::find(drivers.begin(), drivers.end(), info.file_name) == drivers.end())
        drivers.emplace_back(info.file_name);
    return "COMPREPLY=($(compgen -W \"" + words(drivers) + "\" -- \"$cur\"))";
  }
  std::vector<std::string> programs;
  for (const CatalogueEntry& entry : catalogue()) programs.emplace_back(entry.name);
  return "COMPREPLY=($(compgen -W \"" + words(programs) + "\" -- \"$cur\"))";
}

int bash_completion(CLI::App& app) {
  std::vector<std::string> names;
  for (CLI::App* command : commands_of(app)) names.push_back(command->get_name());
  std::printf(
      "# bash completion for sweeps. Generated by sweeps generate: edit the launcher's\n"
      "# definitions, not this file.\n");
  std::printf("_sweeps()\n{\n    local cur prev words cword\n    _init_completion || return\n\n");
  std::printf(
      "    if [[ $cword -eq 1 ]]; then\n        COMPREPLY=($(compgen -W \"%s --help --version\" -- "
      "\"$cur\"))\n        return\n    fi\n",
      words(names).c_str());
  std::printf("    local command=${words[1]} takes_value=\"\" positional=0 i\n");
  std::printf("    case $command in\n");
  for (CLI::App* command : commands_of(app)) {
    const std::string name = command->get_name();
    std::vector<std::string> options{"--help"}, valued;
    for (const CLI::Option* option : command->get_options())
      if (option->nonpositional() && documented(*option) && option->get_name() != "--help") {
        options.push_back(option->get_name());
        if (option->get_expected_min() > 0) valued.push_back(option->get_name());
      }
    std::printf("    %s)\n", name.c_str());
    std::printf("        case $prev in\n");
    for (const CLI::Option* option : command->get_options()) {
      if (!option->nonpositional() || !documented(*option) || option->get_expected_min() == 0)
        continue;
      const std::vector<std::string> values = completed_values(*option);
      std::printf(
          "        %s) %s; return ;;\n", option->get_name().c_str(),
          values.empty()
              ? "COMPREPLY=()"
              : ("COMPREPLY=($(compgen -W \"" + words(values) + "\" -- \"$cur\"))").c_str());
    }
    std::printf("        esac\n");
    std::printf(
        "        if [[ $cur == -* ]]; then\n            COMPREPLY=($(compgen -W \"%s\" -- "
        "\"$cur\"))\n            return\n        fi\n",
        words(options).c_str());
    std::printf("        takes_value=\" %s \"\n", words(valued).c_str());
    std::printf(
        "        for ((i = 2; i < cword; i++)); do\n"
        "            if [[ ${words[i]} == -* ]]; then\n"
        "                [[ $takes_value == *\" ${words[i]} \"* ]] && ((i++))\n"
        "            else\n                ((positional++))\n            fi\n        done\n");
    std::printf("        case $positional in\n");
    const std::vector<CLI::App*> subcommands = commands_of(*command);
    if (!subcommands.empty()) {
      std::vector<std::string> sub_names;
      for (CLI::App* sub : subcommands) sub_names.push_back(sub->get_name());
      std::printf("        0) COMPREPLY=($(compgen -W \"%s\" -- \"$cur\")) ;;\n",
                  words(sub_names).c_str());
    }
    int index = 0;
    for (const CLI::Option* option : command->get_options())
      if (option->get_positional())
        std::printf("        %d) %s ;;\n", index++,
                    positional_completion(name, option->get_name()).c_str());
    std::printf("        esac\n        ;;\n");
  }
  std::printf("    esac\n}\ncomplete -F _sweeps sweeps\n");
  return 0;
}

// Text for an XML attribute or element.
std::string xml(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

int description_file(const std::string& name) {
  const CatalogueEntry* entry = find_entry(name);
  if (entry == nullptr || entry->kind != Kind::program)
    return report_error(status_usage, "unknown program " + pc::quoted(name) + ": see sweeps list");
  std::printf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n");
  std::printf("<screensaver name=\"%s\" _label=\"%s\">\n\n", xml(entry->name).c_str(),
              xml(entry->label).c_str());
  std::printf("  <command arg=\"--root\"/>\n\n");
  // The speed as machines of the time; the usual one adds nothing to the command, so the
  // machine's own default applies.
  std::printf("  <select id=\"speed\">\n");
  for (const pc::PeriodMachine& machine : pc::period_machines()) {
    if (&machine == &pc::usual_period_machine())
      std::printf("    <option id=\"%s\" _label=\"%s (usual)\"/>\n", xml(machine.id).c_str(),
                  xml(machine.label).c_str());
    else
      std::printf("    <option id=\"%s\" _label=\"%s\" arg-set=\"--speed %lld\"/>\n",
                  xml(machine.id).c_str(), xml(machine.label).c_str(),
                  static_cast<long long>(machine.rounds_per_second));
  }
  std::printf("  </select>\n\n");
  std::printf("  <select id=\"adapter\">\n");
  for (const std::string& adapter : hack_adapters) {
    std::string upper = adapter;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The first adapter is the machine's own default, so its option adds nothing to the command.
    if (adapter == hack_adapters.front())
      std::printf("    <option id=\"%s\" _label=\"%s adapter\"/>\n", adapter.c_str(),
                  upper.c_str());
    else
      std::printf("    <option id=\"%s\" _label=\"%s adapter\" arg-set=\"--adapter %s\"/>\n",
                  adapter.c_str(), upper.c_str(), adapter.c_str());
  }
  std::printf("  </select>\n\n");
  // The frame rate as a slider over the setting's range, at its default for a window.
  const pc::Setting& rate = pc::setting_named("SWEEPS_FRAME_RATE");
  std::printf(
      "  <number id=\"framerate\" type=\"slider\" arg=\"--frame-rate %%\" _label=\"Frame rate\" "
      "_low-label=\"%lld a second\" _high-label=\"%lld a second\" low=\"%lld\" high=\"%lld\" "
      "default=\"%s\"/>\n\n",
      static_cast<long long>(rate.low), static_cast<long long>(rate.high),
      static_cast<long long>(rate.low), static_cast<long long>(rate.high),
      std::string(rate.default_value).c_str());
  std::printf("  <boolean id=\"showfps\" _label=\"Show frame rate\" arg-set=\"--fps\"/>\n\n");
  std::printf(
      "  <_description>\n%s\n\nA program of sweeps, run on an emulated 1990 PC.\n  "
      "</_description>\n",
      xml(entry->paragraph).c_str());
  std::printf("</screensaver>\n");
  return 0;
}

}  // namespace

void add_generate_command(CLI::App& app, std::function<int()>& command) {
  CLI::App* generate =
      app.add_subcommand("generate", "Print a document generated from the launcher");
  generate->group("");  // a build step, not a command for users
  static std::string what, name;
  generate->add_option("WHAT", what, "man1, man6, bash-completion or xml")
      ->required()
      ->check(CLI::IsMember({"man1", "man6", "bash-completion", "xml"}));
  generate->add_option("NAME", name, "The program whose description file to print");
  generate->callback([&app, &command] {
    command = [&app] {
      if (what == "man1") return manual_page_1(app);
      if (what == "man6") return manual_page_6();
      if (what == "bash-completion") return bash_completion(app);
      return description_file(name);
    };
  });
}

}  // namespace launcher
