/*
 * Builds text documents in memory from definitions the launcher already holds: two roff manual
 * pages, a bash completion script, xscreensaver description files and a tab-separated adapter
 * list. The inputs are CLI11's objects for commands and options, the catalogue of programs and the
 * table of settings, and the builders append to one growing string. For the manual pages, text
 * from the definitions is escaped first and then set into markup, which must not be escaped again.
 * The hidden generate command stores a function that later picks a builder, prints its string on
 * standard output and returns the exit status.
 */
#include "launcher/manual.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/catalogue.h"
#include "launcher/commands.h"
#include "launcher/hack_options.h"
#include "launcher/setting_options.h"
#include "pc/adapters.h"
#include "pc/quoted.h"
#include "pc/settings.h"

namespace launcher {
namespace {

// Appends to `out` as printf would print.
__attribute__((format(printf, 2, 3))) void put(std::string& out, const char* format, ...) {
  // The format is literal markup, so a percent sign meant for the document is written twice. Text
  // from the definitions goes in through %s, where its own percent signs are not read as
  // conversions.
  std::va_list arguments;
  va_start(arguments, format);
  // The measuring call uses up `arguments`, so the printing call needs a copy taken before it.
  std::va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  // The length leaves out the terminating NUL, for which vsnprintf needs room. With 5 characters
  // in `out` and a text of 2, the string grows to 8, the text and its NUL are written from index
  // 5, and the last resize trims it to 7. An empty text or a negative (failed) length leaves `out`
  // unchanged.
  if (length > 0) {
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(out.data() + start, static_cast<std::size_t>(length) + 1, format, again);
    out.resize(start + static_cast<std::size_t>(length));
  }
  va_end(again);
}

struct ExitStatus {
  int status;
  std::string_view meaning;
};

// Printed in this order under EXIT STATUS by manual_page_1, which adds the full stop, so a meaning
// is written without one.
constexpr std::array launcher_statuses{
    ExitStatus{0, "success; a program run ends with its own status, 0 after a key"},
    ExitStatus{status_failed,
               "a recording, a driver file or a screen saver's settings file was not written"},
    ExitStatus{status_usage,
               "a bad argument or an unknown name (a program gives 2 for a bad setting)"},
    ExitStatus{status_not_started, "the program could not be started"},
};

// A character a document writes another way, and how.
struct Escape {
  char c;
  std::string_view as;
};

// Looks at each input character once and never rescans what it wrote, so the order of the table
// does not matter and an inserted "&amp;" is not escaped a second time. Characters not in the
// table pass through unchanged.
std::string escaped_with(std::string_view text, std::span<const Escape> escapes) {
  std::string out;
  for (char c : text) {
    const auto found = std::find_if(escapes.begin(), escapes.end(),
                                    [c](const Escape& escape) { return escape.c == c; });
    if (found == escapes.end())
      out += c;
    else
      out += found->as;
  }
  return out;
}

// Meant for plain text alone: run over finished markup, this would turn the backslash of \fB into
// a printed one.
constexpr Escape roff_escapes[] = {{'\\', "\\e"}, {'-', "\\-"}};
// The double quote is included because the description file puts such text inside quoted
// attributes as well as between tags.
constexpr Escape xml_escapes[] = {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}};

// Roff text: a hyphen is a minus sign in option names, a backslash is escaped, and a line may
// not begin with a control character.
std::string roff(std::string_view text) {
  std::string out = escaped_with(text, roff_escapes);
  // The text ".tmux.conf" becomes "\&.tmux.conf". The \& has no width, so it does no harm when the
  // piece lands in the middle of a line, and callers need not know where it will land.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// What an option's value looks like: its choices, its validator's synopsis, or N for a number.
std::string value_text(const CLI::Option& option) {
  // The tests run from the most to the least specific. Braces come before the colon because a type
  // name with choices can hold both, and INT comes last so that a number with a validator shows
  // its range and not just N.
  const std::string type = option.get_type_name();
  const std::size_t open = type.find('{');
  if (open != std::string::npos) {
    // For "TEXT:{vga,cga}" the braces are at 5 and 13, so 7 characters are taken from index 6,
    // "vga,cga", and the result is "vga|cga".
    std::string choices = type.substr(open + 1, type.find('}') - open - 1);
    std::replace(choices.begin(), choices.end(), ',', '|');
    return choices;
  }
  const std::size_t colon = type.find(':');
  if (colon != std::string::npos) return type.substr(colon + 1);
  if (type.find("INT") != std::string::npos) return "N";
  return option.get_name().find("id") != std::string::npos ? "ID" : "VALUE";
}

// What completion offers for an option's value: its choices, or the words a number may be
// instead of one in its range ("max" for 1..1000000000000|max).
std::vector<std::string> completed_values(const CLI::Option& option) {
  std::vector<std::string> words = option_choices(option);
  if (!words.empty()) return words;
  const std::string shape = value_text(option);
  const std::size_t bar = shape.find('|');
  // With no "..", find gives npos, which is greater than any bar position, so a shape without a
  // leading range yields no words here. In "1..1000000000000|max" the dots are at 1 and the bar at
  // 16, so the split goes on with "max"; further words after more bars would be taken too.
  if (bar == std::string::npos || shape.find("..") > bar) return words;  // no range and words
  std::istringstream rest(shape.substr(bar + 1));
  for (std::string word; std::getline(rest, word, '|');) words.push_back(word);
  return words;
}

// CLI11 gives every command a --help of its own. Leaving it out here keeps it from being repeated
// under each command; the manual states it once and bash_completion adds it by hand.
bool documented(const CLI::Option& option) {
  const std::string name = option.get_name();
  return name != "--help" && name != "--version";
}

// An empty group is CLI11's way to hide a subcommand, and add_generate_command uses it, so the
// build's command stays out of the manual and the completion. The filter matters: without one,
// get_subcommands gives just the subcommands that were parsed.
std::vector<CLI::App*> commands_of(CLI::App& app) {
  return app.get_subcommands([](CLI::App* sub) { return !sub->get_group().empty(); });
}

// Shared by the commands of sweeps(1) and the hack's switches in sweeps(6). Positional arguments
// are skipped, as print_command lists them itself.
void print_options(std::string& out, CLI::App& command) {
  for (const CLI::Option* option : command.get_options()) {
    if (!option->nonpositional() || !documented(*option)) continue;
    put(out, ".TP\n.B %s", roff(option->get_name()).c_str());
    // A flag expects no value, so its minimum is 0 and just its name is shown.
    if (option->get_expected_min() > 0) put(out, " \\fI%s\\fR", roff(value_text(*option)).c_str());
    put(out, "\n%s", roff(option->get_description()).c_str());
    // The default and the full stop follow the description on the same line, so a description is
    // written without a closing full stop.
    if (!option->get_default_str().empty())
      put(out, " (default %s)", roff(option->get_default_str()).c_str());
    put(out, ".\n");
  }
}

// `words` is the command as typed so far. A command with subcommands gets no heading of its own:
// the recursion prints its leaves, such as "sweeps screensaver install", and then the footer they
// share.
void print_command(std::string& out, CLI::App& command, const std::string& words) {
  const std::vector<CLI::App*> subcommands = commands_of(command);
  if (!subcommands.empty()) {
    for (CLI::App* sub : subcommands) print_command(out, *sub, words + " " + sub->get_name());
    if (!command.get_footer().empty()) put(out, ".PP\n%s\n", roff(command.get_footer()).c_str());
    return;
  }
  // The heading is one roff line put together from several calls. Nothing may write a newline
  // until the options mark below ends it, or the rest would fall out of the heading.
  put(out, ".SS %s", roff(words).c_str());
  for (const CLI::Option* option : command.get_options())
    if (option->get_positional()) put(out, " \\fI%s\\fR", roff(option->get_name()).c_str());
  const std::vector<CLI::Option*> options = command.get_options();
  const bool has_options = std::any_of(
      options.begin(), options.end(),
      [](const CLI::Option* option) { return option->nonpositional() && documented(*option); });
  put(out, "%s\n", has_options ? " [\\fIoptions\\fR]" : "");
  put(out, "%s.\n", roff(command.get_description()).c_str());
  for (const CLI::Option* option : command.get_options())
    if (option->get_positional())
      put(out, ".TP\n.I %s\n%s.\n", roff(option->get_name()).c_str(),
          roff(option->get_description()).c_str());
  print_options(out, command);
  if (!command.get_footer().empty()) put(out, ".PP\n%s\n", roff(command.get_footer()).c_str());
}

// Has to be the first thing on a page, since .TH must come before any section. The title is copied
// to a std::string because %s needs a terminating NUL, which a string_view does not promise.
void print_header(std::string& out, int section, std::string_view title) {
  put(out, ".\\\" Generated by sweeps generate: edit the definitions, not this page.\n");
  put(out, ".TH SWEEPS %d \"\" \"sweeps %s\" \"%s\"\n", section, SWEEPS_VERSION,
      std::string(title).c_str());
}

void print_settings(std::string& out, std::span<const pc::Setting> table) {
  for (const pc::Setting& setting : table) {
    std::string meaning(setting.meaning);
    // A default of 60 with a terminal default of 30 reads "(default 60, 30 in a terminal)". The
    // terminal default appears only beside an ordinary one. The whole sentence is escaped once,
    // after it has been put together.
    if (!setting.default_value.empty())
      meaning += " (default " + std::string(setting.default_value) +
                 (setting.terminal_default.empty()
                      ? std::string()
                      : ", " + std::string(setting.terminal_default) + " in a terminal") +
                 ")";
    put(out, ".TP\n.B %s\n\\fI%s\\fR: %s.\n", roff(setting.name).c_str(),
        roff(pc::value_synopsis(setting)).c_str(), roff(meaning).c_str());
  }
}

// The hack's switches as a synopsis: [--root] [--window-id ID] ...
std::string hack_synopsis(CLI::App& hack) {
  // The result is finished roff and goes into the page as it is. Each switch ends with a newline,
  // which roff fills like a space, so long synopses wrap between switches.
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
    // The usual machine is recognised by its address, not its values. The loop must therefore go
    // over references, as a copy would never match, and usual_period_machine must refer to an
    // element of the same table.
    if (&machine == &pc::usual_period_machine()) text += ", the usual speed and the default";
    text += ".\n";
  }
  return text;
}

// The driver files, and the folders a program reads them from, in the order it looks.
void print_driver_files(std::string& out) {
  const std::vector<std::string_view> files = pc::driver_file_names();
  // .TP opens an entry with the first file as its tag, and .TQ adds the others as further tags, so
  // the paragraph below describes them all together.
  for (std::size_t i = 0; i < files.size(); ++i)
    put(out, "%s\n.I %s.BGI\n", i == 0 ? ".TP" : ".TQ", roff(files[i]).c_str());
  // The folders and their order are plain text here, not read from the code that searches them, so
  // a change to the search needs a change to this paragraph.
  put(out,
      "the graphics driver files (written by \\fBsweeps driver\\fR): the Hercules adapter "
      "needs \\fIHERC.BGI\\fR, and the ramp programs, which link only the EGAVGA driver, need "
      "\\fICGA.BGI\\fR on a CGA adapter. A program reads a driver file from the first of these "
      "folders that holds it: the current directory, then the program's own folder "
      "(\\fIlibexec\\fB/sweeps\\fR of the installation, \\fI/usr/libexec/sweeps\\fR for the "
      "package, where the package installs all three). As on DOS the case of the name does not "
      "matter (\\fIherc.bgi\\fR is \\fIHERC.BGI\\fR).\n");
}

// Joins with single spaces, the form compgen -W and the script's takes_value expect; a word that
// itself held a space would be offered as two.
std::string words(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& word : list) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Completion of a positional argument, by its name within its command.
std::string positional_completion(const std::string& command, const std::string& name) {
  // Tested before the command, so an argument named FILE completes to GIF files in whichever
  // command it appears. The other results are bash statements without an ending, because
  // bash_completion adds the ";;".
  if (name == "FILE") return "_filedir gif";
  if (command == "driver") {
    std::vector<std::string> drivers;
    for (const std::string_view file_name : pc::driver_file_names())
      drivers.emplace_back(file_name);
    return "COMPREPLY=($(compgen -W \"" + words(drivers) + "\" -- \"$cur\"))";
  }
  std::vector<std::string> programs;
  // Tools are offered along with programs, as the entry's kind is not looked at.
  for (const CatalogueEntry& entry : catalogue()) programs.emplace_back(entry.name);
  return "COMPREPLY=($(compgen -W \"" + words(programs) + "\" -- \"$cur\"))";
}

// Text for an XML attribute or element.
std::string xml(std::string_view text) {
  return escaped_with(text, xml_escapes);
}

}  // namespace

// Sections follow the customary order of a manual page. The commands come from walking `app`, so
// what is registered there without being hidden appears without a change here.
std::string manual_page_1(CLI::App& app, std::span<const pc::Setting> table) {
  std::string out;
  print_header(out, 1, "User Commands");
  put(out, ".SH NAME\nsweeps \\- %s\n",
      roff("list, run and record the sweeps line-art animations on an emulated 1990 PC").c_str());
  put(out,
      ".SH SYNOPSIS\n.B sweeps\n\\fIcommand\\fR [\\fIoptions\\fR]\n.br\n.B sweeps\n\\-\\-help | "
      "\\-\\-version\n");
  put(out, ".SH DESCRIPTION\n%s\n", roff(app.get_description()).c_str());
  put(out,
      ".PP\nThe programs take no options: the launcher describes the machine they run on "
      "through the settings in the environment (see \\fBENVIRONMENT\\fR). "
      "\\fB\\-\\-help\\fR works on every command.\n");
  put(out, ".SH COMMANDS\n");
  for (CLI::App* command : commands_of(app))
    print_command(out, *command, "sweeps " + command->get_name());
  put(out, ".SH PROGRAMS\n");
  // Catalogue descriptions are phrases without a full stop, which is added here, whereas the
  // paragraphs used in sweeps(6) are printed as they stand.
  for (const CatalogueEntry& entry : catalogue())
    put(out, ".TP\n.B %s\n%s.\n", roff(entry.name).c_str(), roff(entry.description).c_str());
  put(out, ".PP\nWhat each draws, the keys and the hack's switches are in \\fBsweeps\\fR(6).\n");
  put(out,
      ".SH ENVIRONMENT\nThe emulated machine's settings, read once when a program starts; "
      "a bad value is a one\\-line error and exit status 2. Options of \\fBsweeps run\\fR "
      "set them; options not given leave them as they are.\n");
  print_settings(out, table);
  put(out,
      ".TP\n.B HOME\nwhere \\fBsweeps screensaver\\fR finds \\fI.xscreensaver\\fR, "
      "\\fI.tmux.conf\\fR and \\fI.screenrc\\fR.\n");
  put(out, ".SH EXIT STATUS\n");
  for (const ExitStatus& status : launcher_statuses)
    put(out, ".TP\n.B %d\n%s.\n", status.status, roff(status.meaning).c_str());
  // Kept out of the table because it is a range and not one value. A shell reports a process ended
  // by a signal as 128 plus its number, so SIGTERM, 15, shows as 143.
  put(out, ".TP\n.B 128+N\na program run was ended by signal N.\n");
  put(out,
      ".SH FILES\n.TP\n.I ~/.xscreensaver\nxscreensaver's settings, whose \\fBprograms:\\fR "
      "list \\fBsweeps screensaver install\\fR and \\fBremove\\fR edit.\n");
  put(out,
      ".TP\n.I ~/.tmux.conf\n.TQ\n.I ~/.screenrc\nthe settings of tmux and GNU screen, where "
      "\\fBsweeps screensaver install \\-\\-tmux\\fR or \\fB\\-\\-screen\\fR adds the screen "
      "saver's marked block and \\fBremove\\fR takes it out.\n");
  print_driver_files(out);
  put(out,
      ".SH SEE ALSO\n\\fBsweeps\\fR(6), \\fBxscreensaver\\fR(1), "
      "\\fBxscreensaver\\-settings\\fR(1)\n");
  return out;
}

std::string manual_page_6(std::span<const pc::Setting> table) {
  std::string out;
  print_header(out, 6, "Games");
  std::string names;
  for (const CatalogueEntry& entry : catalogue())
    names += (names.empty() ? "" : ", ") + std::string(entry.name);
  put(out, ".SH NAME\n%s \\- line\\-art animations of the DOS era on an emulated 1990 PC\n",
      roff(names).c_str());
  // A command line made just to be read: nothing is parsed with it, and `options` only gives the
  // definitions somewhere to store values. The synopsis and the list of switches below both come
  // from it, so they agree.
  CLI::App hack{"hack"};
  HackOptions options;
  add_hack_options(hack, options, table);
  put(out,
      ".SH SYNOPSIS\n.B sweeps run\n\\fINAME\\fR [\\fIoptions\\fR]\n.br\n"
      "\\fIlibexec\\fB/sweeps/hacks/\\fINAME\\fR\n%s",
      hack_synopsis(hack).c_str());
  // The number twelve is plain text here and under SCREENSAVER. It is not counted from the
  // catalogue, so adding or removing a program means changing these sentences too.
  put(out,
      ".SH DESCRIPTION\nTwelve small line\\-art animations, each run exactly as it did on a "
      "1990 PC, on an emulated PC with its graphics kernel and drivers, video BIOS palette "
      "services, mouse driver, keyboard and C runtime. Each switches into a graphics mode, "
      "clears the screen and moves its figure between random positions until a key ends it.\n");
  // Programs are matched to a family by name. One whose family is not among families() would be
  // listed under NAME but get no entry here.
  for (const Family& family : families()) {
    put(out, ".SS The %s family\n%s.\n", roff(family.name).c_str(),
        roff(family.description).c_str());
    for (const CatalogueEntry& entry : catalogue())
      if (entry.kind == Kind::program && entry.family == family.name)
        put(out, ".TP\n.B %s\n%s\n", roff(entry.name).c_str(), roff(entry.paragraph).c_str());
  }
  // Tools come after all the families, each under a heading of its own that names the family it
  // belongs to.
  for (const CatalogueEntry& entry : catalogue())
    if (entry.kind == Kind::tool)
      put(out, ".SS The %s's tool\n.TP\n.B %s\n%s\n", roff(entry.family).c_str(),
          roff(entry.name).c_str(), roff(entry.paragraph).c_str());
  put(out,
      ".SH KEYS\nThe keyboard is looked at only when a movement is complete: any ordinary "
      "key then ends the program, with status 0; a cursor or function key ends it one "
      "movement later. In a window, closing it ends the program at once, Alt+Enter "
      "toggles full screen and Ctrl+F5 writes a PNG screenshot to the current directory. "
      "With \\fBSWEEPS_KEY_ENDS\\fR=at\\-once (\\fBsweeps run \\-\\-key\\-ends at\\-once\\fR, "
      "as a terminal's screen saver runs) any key ends the program at once. "
      "The mode menu of \\fBvmode_tool\\fR reads choice letters, Q and Escape.\n");
  put(out,
      ".SH SCREENSAVER\nEach program is an xscreensaver hack: \\fBsweeps screensaver "
      "install\\fR adds the twelve to \\fI~/.xscreensaver\\fR, after which "
      "\\fBxscreensaver\\-settings\\fR(1) lists them with their settings. The hacks are in "
      "\\fIlibexec\\fB/sweeps/hacks\\fR of the installation (\\fI/usr/libexec/sweeps/hacks\\fR "
      "for the package); a hack takes each switch with one dash or two "
      "(\\fB\\-root\\fR, \\fB\\-\\-root\\fR), and \\fB\\-\\-version\\fR:\n");
  // Continues the sentence above, which ends in a colon, so the two must stay together.
  print_options(out, hack);
  put(out,
      ".PP\nA hack always draws on an X display: with no display and no window to draw in it "
      "fails in one line with exit status 1. When the window it draws in is a preview pane that "
      "its owner destroys (as \\fBxscreensaver\\-settings\\fR(1) does when it shows another "
      "preview), the hack ends silently with status 0; any other window destroyed under it is "
      "reported in one line, status 1.\n");
  put(out,
      ".PP\nIn a terminal, \\fBsweeps screensaver install \\-\\-tmux\\fR or "
      "\\fB\\-\\-screen\\fR makes the twelve the screen saver of tmux(1) or screen(1): after "
      "\\fB\\-\\-idle\\fR seconds without input they run \\fB%s\\fR, a program chosen at "
      "random that any key ends at once (with \\fB\\-\\-cycle\\fR N, another one every N "
      "seconds).\n",
      roff("sweeps " + terminal_saver_arguments(std::nullopt)).c_str());
  // speed_menu_text has already escaped its labels, so its markup goes in untouched.
  put(out,
      ".PP\nThe settings offer the speed as machines of the time, in rounds of work a "
      "second:\n%s",
      speed_menu_text().c_str());
  put(out,
      ".SH THE EMULATED MACHINE\nThe machine's settings are environment variables, read "
      "once when a program starts.\n");
  print_settings(out, table);
  put(out,
      ".SH SEE ALSO\n\\fBsweeps\\fR(1), \\fBxscreensaver\\fR(1), "
      "\\fBxscreensaver\\-settings\\fR(1)\n");
  return out;
}

// The script has one case branch for each visible command, and each branch tries three things in
// order: a value for the option just before the cursor, an option name when the current word
// starts with a dash, and otherwise the positional argument at that place. The first two return
// early, so the order decides what is offered.
std::string bash_completion(CLI::App& app) {
  std::string out;
  std::vector<std::string> names;
  for (CLI::App* command : commands_of(app)) names.push_back(command->get_name());
  put(out,
      "# bash completion for sweeps. Generated by sweeps generate: edit the launcher's\n"
      "# definitions, not this file.\n");
  put(out, "_sweeps()\n{\n    local cur prev words cword\n    _init_completion || return\n\n");
  put(out,
      "    if [[ $cword -eq 1 ]]; then\n        COMPREPLY=($(compgen -W \"%s --help --version\" -- "
      "\"$cur\"))\n        return\n    fi\n",
      words(names).c_str());
  put(out, "    local command=${words[1]} takes_value=\"\" positional=0 i\n");
  put(out, "    case $command in\n");
  for (CLI::App* command : commands_of(app)) {
    const std::string name = command->get_name();
    // --help is put in by hand because documented() filters it out. `valued` collects the options
    // that take up the word after them.
    std::vector<std::string> options{"--help"}, valued;
    for (const CLI::Option* option : command->get_options())
      if (option->nonpositional() && documented(*option) && option->get_name() != "--help") {
        options.push_back(option->get_name());
        if (option->get_expected_min() > 0) valued.push_back(option->get_name());
      }
    put(out, "    %s)\n", name.c_str());
    put(out, "        case $prev in\n");
    for (const CLI::Option* option : command->get_options()) {
      if (!option->nonpositional() || !documented(*option) || option->get_expected_min() == 0)
        continue;
      // An option whose values cannot be listed still gets a branch, with an empty reply. Without
      // it the script would go on and offer positional arguments where a value belongs.
      const std::vector<std::string> values = completed_values(*option);
      // The string built for the second case is a temporary, but it lives until the whole call
      // ends, so the pointer from c_str() is still good while put formats it.
      put(out, "        %s) %s; return ;;\n", option->get_name().c_str(),
          values.empty()
              ? "COMPREPLY=()"
              : ("COMPREPLY=($(compgen -W \"" + words(values) + "\" -- \"$cur\"))").c_str());
    }
    put(out, "        esac\n");
    put(out,
        "        if [[ $cur == -* ]]; then\n            COMPREPLY=($(compgen -W \"%s\" -- "
        "\"$cur\"))\n            return\n        fi\n",
        words(options).c_str());
    // The spaces at both ends let the script look for " --name " as a whole word, so one option's
    // name cannot match inside a longer one.
    put(out, "        takes_value=\" %s \"\n", words(valued).c_str());
    // Counts the positional arguments between the command and the cursor, skipping the value of an
    // option that takes one. In "sweeps run --speed 5 " with the cursor on word 4, word 2 is in
    // takes_value, so i jumps over the 5 and positional stays 0: the first argument is completed.
    put(out,
        "        for ((i = 2; i < cword; i++)); do\n"
        "            if [[ ${words[i]} == -* ]]; then\n"
        "                [[ $takes_value == *\" ${words[i]} \"* ]] && ((i++))\n"
        "            else\n                ((positional++))\n            fi\n        done\n");
    put(out, "        case $positional in\n");
    const std::vector<CLI::App*> subcommands = commands_of(*command);
    // Subcommands take place 0. Bash runs the first branch that matches, so they would win over a
    // positional argument of the same command.
    if (!subcommands.empty()) {
      std::vector<std::string> sub_names;
      for (CLI::App* sub : subcommands) sub_names.push_back(sub->get_name());
      put(out, "        0) COMPREPLY=($(compgen -W \"%s\" -- \"$cur\")) ;;\n",
          words(sub_names).c_str());
    }
    // Steps for positional arguments alone, in the order they were defined, which is the order the
    // script counts them in.
    int index = 0;
    for (const CLI::Option* option : command->get_options())
      if (option->get_positional())
        put(out, "        %d) %s ;;\n", index++,
            positional_completion(name, option->get_name()).c_str());
    put(out, "        esac\n        ;;\n");
  }
  put(out, "    esac\n}\ncomplete -F _sweeps sweeps\n");
  return out;
}

std::string adapter_menu() {
  std::string out;
  // Written raw, with no escaping, so a name or label must hold no tab or newline if the lines are
  // to be split again.
  for (const pc::AdapterInfo* adapter : hack_adapters())
    out.append(adapter->name).append("\t").append(adapter->label).append("\n");
  return out;
}

std::optional<std::string> description_file(std::string_view name,
                                            std::span<const pc::Setting> table) {
  const CatalogueEntry* entry = find_entry(name);
  // A tool is turned away just like an unknown name, so the caller gives the same message for
  // both.
  if (entry == nullptr || entry->kind != Kind::program) return std::nullopt;
  std::string out;
  put(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n");
  put(out, "<screensaver name=\"%s\" _label=\"%s\">\n\n", xml(entry->name).c_str(),
      xml(entry->label).c_str());
  put(out, "  <command arg=\"--root\"/>\n\n");
  // The speed as machines of the time; the usual one adds nothing to the command, so the
  // machine's own default applies.
  put(out, "  <select id=\"speed\">\n");
  // Labels and ids are escaped because they stand in attributes. The speed is cast to long long to
  // fit %lld whatever integer type the field has.
  for (const pc::PeriodMachine& machine : pc::period_machines()) {
    if (&machine == &pc::usual_period_machine())
      put(out, "    <option id=\"%s\" _label=\"%s (usual)\"/>\n", xml(machine.id).c_str(),
          xml(machine.label).c_str());
    else
      put(out, "    <option id=\"%s\" _label=\"%s\" arg-set=\"--speed %lld\"/>\n",
          xml(machine.id).c_str(), xml(machine.label).c_str(),
          static_cast<long long>(machine.rounds_per_second));
  }
  put(out, "  </select>\n\n");
  put(out, "  <select id=\"adapter\">\n");
  for (const pc::AdapterInfo* adapter : hack_adapters()) {
    // The first adapter is the machine's own default, so its option adds nothing to the command.
    const std::string id(adapter->name), label = xml(adapter->label);
    // Compares pointers from two calls of hack_adapters, which relies on each call giving the same
    // adapter objects. The adapter's name is used unescaped both as the id and as the value of
    // --adapter, so it must hold no character special to XML.
    if (adapter == hack_adapters().front())
      put(out, "    <option id=\"%s\" _label=\"%s adapter\"/>\n", id.c_str(), label.c_str());
    else
      put(out, "    <option id=\"%s\" _label=\"%s adapter\" arg-set=\"--adapter %s\"/>\n",
          id.c_str(), label.c_str(), id.c_str());
  }
  put(out, "  </select>\n\n");
  // The frame rate as a slider over the setting's range, at its default for a window.
  const pc::Setting& rate = pc::setting_named(table, "SWEEPS_FRAME_RATE");
  // The doubled percent sign prints as one, which xscreensaver replaces with the slider's value.
  // Both limits are passed twice, first for the labels and then for the range, so the four
  // arguments must keep this order.
  put(out,
      "  <number id=\"framerate\" type=\"slider\" arg=\"--frame-rate %%\" _label=\"Frame rate\" "
      "_low-label=\"%lld a second\" _high-label=\"%lld a second\" low=\"%lld\" high=\"%lld\" "
      "default=\"%s\"/>\n\n",
      static_cast<long long>(rate.low), static_cast<long long>(rate.high),
      static_cast<long long>(rate.low), static_cast<long long>(rate.high),
      std::string(rate.default_value).c_str());
  put(out, "  <boolean id=\"showfps\" _label=\"Show frame rate\" arg-set=\"--fps\"/>\n\n");
  put(out,
      "  <_description>\n%s\n\nA program of sweeps, run on an emulated 1990 PC.\n  "
      "</_description>\n",
      xml(entry->paragraph).c_str());
  put(out, "</screensaver>\n");
  return out;
}

namespace {

// What the setting `name` accepts, as its refusal says it, on one line: what the web page's help of
// a setting is written from when the site is built.
int accepted_line(const std::string& name, std::span<const pc::Setting> table) {
  // Prints straight away and returns its own status, unlike the builders, which return a string. A
  // name left out arrives empty and is looked up like any other.
  for (const pc::Setting& setting : table)
    if (setting.name == name) {
      std::printf("%s\n", pc::accepted_values(setting).c_str());
      return 0;
    }
  return report_error(status_usage, "unknown setting " + pc::quoted(name));
}

}  // namespace

void add_generate_command(CLI::App& app, std::function<int()>& command) {
  CLI::App* generate =
      app.add_subcommand("generate", "Print a document generated from the launcher");
  generate->group("");  // a build step, not a command for users
  // Static because CLI11 keeps references to them: they are filled during parsing and read by the
  // stored function, both after this function has returned.
  static std::string what, name;
  // Names without dashes make these two positional. IsMember limits WHAT to the words the chain
  // below tests, so its last branch can only be xml.
  generate->add_option("WHAT", what, "man1, man6, bash-completion, xml, adapters or accepted")
      ->required()
      ->check(CLI::IsMember({"man1", "man6", "bash-completion", "xml", "adapters", "accepted"}));
  // Not required, since just xml and accepted use it.
  generate->add_option("NAME", name,
                       "The program whose description file to print, or the setting whose "
                       "accepted values");
  // Parsing only stores the work in `command`, and the caller runs it afterwards. Both `app` and
  // `command` are captured by reference and must outlive the parse; `app` must also last until the
  // stored function has run.
  generate->callback([&app, &command] {
    command = [&app] {
      const std::span<const pc::Setting> table = pc::setting_table();
      std::optional<std::string> document;
      if (what == "man1")
        document = manual_page_1(app, table);
      else if (what == "man6")
        document = manual_page_6(table);
      else if (what == "bash-completion")
        document = bash_completion(app);
      else if (what == "adapters")
        document = adapter_menu();
      else if (what == "accepted")
        return accepted_line(name, table);
      else
        document = description_file(name, table);
      // description_file is the one builder that can give nothing, which is why the message speaks
      // of a program.
      if (!document)
        return report_error(status_usage,
                            "unknown program " + pc::quoted(name) + ": see sweeps list");
      // fputs adds no newline, so each document brings its own last one.
      std::fputs(document->c_str(), stdout);
      return 0;
    };
  });
}

}  // namespace launcher
