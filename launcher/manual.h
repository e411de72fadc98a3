// The launcher's own documents, generated from the definitions they describe so that they do not
// drift from them: the manual pages sweeps(1) (from the command line's definitions) and
// sweeps(6) (from the catalogue and the hack's switches), the bash completion, and the
// screensaver description file of each program. The build runs the hidden command
//
//   sweeps generate man1|man6|bash-completion|xml NAME
//
// which prints the document on standard output.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace launcher {

// Registers the hidden `generate` command; `app` must hold every other command by then.
void add_generate_command(CLI::App& app, std::function<int()>& command);

}  // namespace launcher
