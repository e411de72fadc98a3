// The launcher's own documents, generated from the definitions they describe so that they do not
// drift from them: the manual pages sweeps(1) (from the command line's definitions) and
// sweeps(6) (from the catalogue and the hack's switches), the bash completion, and the
// screensaver description file of each program. The build runs the hidden command
//
//   sweeps generate man1|man6|bash-completion|xml NAME|adapters|accepted SETTING
//
// which prints the document on standard output.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pc/settings.h"

namespace CLI {
class App;
}

namespace launcher {

// The documents, each made from the table of settings it is given (the machine's own when the
// build prints them): sweeps(1) of the command line `app`, sweeps(6), the completion of `app`, and
// the screensaver description of program `name` (nullopt for a name that is not a program).
std::string manual_page_1(CLI::App& app, std::span<const pc::Setting> table);
std::string manual_page_6(std::span<const pc::Setting> table);
std::string bash_completion(CLI::App& app);
std::optional<std::string> description_file(std::string_view name,
                                            std::span<const pc::Setting> table);
// The adapters a menu offers, the machine's default first, one "name\tlabel" a line: what the web
// page's menu is written from when the site is built.
std::string adapter_menu();

// Registers the hidden `generate` command; `app` must hold every other command by then.
void add_generate_command(CLI::App& app, std::function<int()>& command);

}  // namespace launcher
