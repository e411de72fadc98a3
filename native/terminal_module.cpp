// libsweeps_terminal.so: the terminal host (native/host_terminal.cpp) behind the module factory.
#include "native/hosts.h"
#include "native/modules.h"

namespace {

constexpr pc::TerminalModule terminal_module{pc::make_terminal_host};

}  // namespace

extern "C" __attribute__((visibility("default"))) const pc::TerminalModule* sweeps_terminal_module(
    unsigned version) {
  return version == pc::module_interface_version ? &terminal_module : nullptr;
}
