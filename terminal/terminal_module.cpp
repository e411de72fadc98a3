// libsweeps_terminal.so: the terminal host (terminal/host.cpp) behind the module factory.
#include "modules/modules.h"
#include "terminal/host.h"

namespace {

constexpr modules::TerminalModule terminal_module{terminal::make_host};

}  // namespace

extern "C" __attribute__((visibility("default"))) const modules::TerminalModule*
sweeps_terminal_module(unsigned version) {
  return version == modules::module_interface_version ? &terminal_module : nullptr;
}
