// libsweeps_terminal.so: the terminal host (native/host_terminal.cpp) behind the module factory.
#include "modules/modules.h"
#include "native/hosts.h"

namespace {

constexpr modules::TerminalModule terminal_module{pc::make_terminal_host};

}  // namespace

extern "C" __attribute__((visibility("default"))) const modules::TerminalModule*
sweeps_terminal_module(unsigned version) {
  return version == modules::module_interface_version ? &terminal_module : nullptr;
}
