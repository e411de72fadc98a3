// The terminal host (host.cpp): the screen drawn in the terminal on standard output, keys from
// the terminal, made from the settings program start read for it (settings.h).
#pragma once

#include <memory>

#include "pc/host.h"
#include "terminal/settings.h"

namespace terminal {

struct SymbolChecks;

// Throws std::runtime_error when standard output is not a terminal.
std::unique_ptr<pc::Host> make_host(const TerminalSettings& settings);
// The same, with the symbols' checks (symbols.h) that the tests turn on; `checks`, when not
// null, outlives the host.
std::unique_ptr<pc::Host> make_checked_host(const TerminalSettings& settings, SymbolChecks* checks);

}  // namespace terminal
