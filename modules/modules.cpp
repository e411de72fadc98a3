// Loading the display modules: opened and checked in the executable's own directory, mapped by
// dlopen from the checked descriptor, the factory looked up by name and asked for this interface
// version. A loaded module stays loaded
// for the life of the process (objects it made may live until exit, and the sanitizers need its
// code to report on them).
#include "modules/modules.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux/linux_platform.h"
#include "modules/module_check.h"
#include "pc/quoted.h"

namespace modules {
namespace {

// Loads `file` and calls its factory `factory_name`; the table it answers, or ModuleError.
template <typename Table>
const Table& load(const char* file, const char* factory_name) {
  const std::string path = executable_directory() + file;
  // Checked before it is mapped: its constructors run as soon as dlopen maps it. It is mapped
  // through the descriptor that was checked, so what the loader reads is that very file, whatever
  // has been put under its name since.
  const CheckedModule checked = open_checked_module(path, recorded_module_figures());
  if (checked.descriptor < 0)
    throw ModuleError(std::string(file) + " cannot be loaded: " + checked.fault + " (" +
                      pc::quoted(path) + ")");
  const std::string descriptor_path = "/proc/self/fd/" + std::to_string(checked.descriptor);
  struct stat opened {};
  struct stat named {};
  if (::fstat(checked.descriptor, &opened) != 0 || ::stat(descriptor_path.c_str(), &named) != 0 ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    ::close(checked.descriptor);
    throw ModuleError(std::string(file) +
                      " cannot be loaded: /proc is not mounted, so it cannot be mapped from the "
                      "file that was checked (" +
                      pc::quoted(path) + ")");
  }
  // The descriptor stays open for the life of the process, as the module stays mapped: the
  // loader knows a library by its name, so another module must never be given the same
  // /proc/self/fd/N as this one.
  void* handle = ::dlopen(descriptor_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    ::close(checked.descriptor);
    const char* why = ::dlerror();
    throw ModuleError(std::string(file) + " cannot be loaded: " + pc::escaped(why ? why : path));
  }
  using Factory = const Table* (*)(unsigned);
  const auto factory = reinterpret_cast<Factory>(::dlsym(handle, factory_name));
  if (factory == nullptr)
    throw ModuleError(std::string(file) + " is not a sweeps module: it has no " + factory_name +
                      " (" + pc::quoted(path) + ")");
  const Table* table = factory(module_interface_version);
  if (table == nullptr)
    throw ModuleError(std::string(file) + " was built for another version of sweeps (" +
                      pc::quoted(path) + ")");
  return *table;
}

// The table of one module, loaded the first time it is asked for.
template <typename Table>
const Table& loaded(const Table*& slot, const char* file, const char* factory_name) {
  if (slot == nullptr) slot = &load<Table>(file, factory_name);
  return *slot;
}

const WindowModule* g_window = nullptr;
const TerminalModule* g_terminal = nullptr;
const GifModule* g_gif = nullptr;
const PngModule* g_png = nullptr;

}  // namespace

std::string executable_directory() {
  std::string directory = linux_platform::own_folder();
  if (directory.empty())
    throw ModuleError("the program's own directory cannot be found (/proc/self/exe)");
  return directory;
}

const WindowModule& window() {
  return loaded(g_window, "libsweeps_window.so", "sweeps_window_module");
}
const TerminalModule& terminal() {
  return loaded(g_terminal, "libsweeps_terminal.so", "sweeps_terminal_module");
}
const GifModule& gif() {
  return loaded(g_gif, "libsweeps_gif.so", "sweeps_gif_module");
}
const PngModule& png() {
  return loaded(g_png, "libsweeps_png.so", "sweeps_png_module");
}

}  // namespace modules
