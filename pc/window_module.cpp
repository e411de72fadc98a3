// libsweeps_window.so: the window host (pc/host_window.cpp) behind the module factory.
#include "pc/hosts.h"
#include "pc/modules.h"

namespace {

constexpr pc::WindowModule kWindowModule{pc::window_available, pc::make_window_host};

}  // namespace

extern "C" __attribute__((visibility("default"))) const pc::WindowModule* sweeps_window_module(
    unsigned version) {
  return version == pc::kModuleInterfaceVersion ? &kWindowModule : nullptr;
}
