// libsweeps_terminal.so: the terminal host (terminal/host.cpp) behind the module factory.
#include "native/modules.h"
#include "terminal/host.h"

namespace {

constexpr pc::TerminalModule terminal_module{terminal::make_host};

}  // namespace

extern "C" __attribute__((visibility("default"))) const pc::TerminalModule* sweeps_terminal_module(
    unsigned version) {
  return version == pc::module_interface_version ? &terminal_module : nullptr;
}
