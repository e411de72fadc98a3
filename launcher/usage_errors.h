// The refusal of a command line in the launcher's words, for the launcher and for the hack: one
// line naming what was typed (its control characters escaped) and what is accepted, and the
// help page to read, in place of CLI11's own phrasing ("A subcommand is required", "--adapter:
// 1 required TEXT missing", "The following argument was not expected: -bogus").
//
//   unknown command "frob": use install or remove (see sweeps screensaver --help)
//   --adapter needs a value: use vga, ega, cga, hercules or none (see sweeps run --help)
//   unknown option "-bogus": use --root, --window, ... (see glide_edge --help)
#pragma once

#include <string>

namespace CLI {
class App;
class Error;
}  // namespace CLI

namespace launcher {

// The refusal's text, without the program's name before it, for `error` raised by parsing the
// command line of `app` (the subcommands chosen so far are taken from it).
std::string usage_refusal(const CLI::App& app, const CLI::Error& error);

// Makes usage_refusal, after "NAME: ", the failure message CLI11 prints for `app`.
void speak_like_the_launcher(CLI::App& app);

}  // namespace launcher
