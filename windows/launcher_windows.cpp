// The launcher's commands on Windows (launcher/commands.h), for sweeps.exe: the same commands and
// options as on Linux, parsed by the same launcher/main.cpp. Windows starts no program in place
// of another, so `run` and `record` start the program as a child and wait for it, with the
// machine's settings in the environment it inherits. The programs are the screen savers
// (NAME.scr, run in a window of their own with /w) beside the launcher or, installed, in the
// system folder, and the tool (NAME.exe) beside the launcher. The xscreensaver commands have no
// place here: Windows' Screen Saver settings list the screen savers themselves.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "launcher/commands.h"
#include "launcher/screensaver.h"
#include "native/driver_files.h"
#include "outputs/output_file.h"
#include "pc/adapters.h"
#include "pc/driver_file.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

void set_variable(const char* name, const std::string& value) {
  SetEnvironmentVariableA(name, value.c_str());
  _putenv_s(name, value.c_str());
}

void apply_machine_options(const MachineOptions& options) {
  if (options.adapter) set_variable("SWEEPS_ADAPTER", *options.adapter);
  if (options.speed) set_variable("SWEEPS_SPEED", *options.speed);
  if (options.display) set_variable("SWEEPS_DISPLAY", *options.display);
  if (options.seed) set_variable("SWEEPS_CLOCK", std::to_string(*options.seed));
}

fs::path own_folder() {
  wchar_t path[MAX_PATH * 4];
  const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  if (size == 0 || size >= MAX_PATH * 4) return {};
  return fs::path(path).parent_path();
}

fs::path system_folder() {
  wchar_t path[MAX_PATH];
  const UINT size = GetSystemDirectoryW(path, MAX_PATH);
  return size == 0 || size >= MAX_PATH ? fs::path() : fs::path(path);
}

fs::path program_path(const CatalogueEntry& entry) {
  const std::string name(entry.name);
  if (entry.kind == Kind::tool) return own_folder() / (name + ".exe");
  const fs::path beside = own_folder() / (name + ".scr");
  if (fs::exists(beside)) return beside;
  return system_folder() / (name + ".scr");
}

// Runs the program and waits for it: its exit status, or nullopt with `failure` set when it
// could not be started.
std::optional<DWORD> run_and_wait(const CatalogueEntry& entry, std::string& failure) {
  const fs::path path = program_path(entry);
  std::wstring command = L"\"" + path.wstring() + L"\"";
  if (entry.kind == Kind::program) command += L" /w";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::fflush(stdout);
  if (!CreateProcessW(path.wstring().c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    failure = "cannot start " + std::string(entry.name) + ": " + path.string() + ": error " +
              std::to_string(GetLastError());
    return std::nullopt;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  return status;
}

// When the file was last written, or nullopt when there is none.
std::optional<ULONGLONG> last_written(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
         data.ftLastWriteTime.dwLowDateTime;
}

}  // namespace

int report_error(int status, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "sweeps: %s\n", message.c_str());
  return status;
}

fs::path programs_directory() {
  return own_folder();
}

int list_catalogue() {
  std::size_t width = 0;
  for (const CatalogueEntry& entry : catalogue()) width = std::max(width, entry.name.size());
  const auto print_entry = [&](const CatalogueEntry& entry) {
    std::printf("  %-*.*s  %.*s%s\n", static_cast<int>(width), static_cast<int>(entry.name.size()),
                entry.name.data(), static_cast<int>(entry.description.size()),
                entry.description.data(), fs::exists(program_path(entry)) ? "" : " (not built)");
  };
  for (const Family& family : families()) {
    std::printf("%.*s family: %.*s\n", static_cast<int>(family.name.size()), family.name.data(),
                static_cast<int>(family.description.size()), family.description.data());
    for (const CatalogueEntry& entry : catalogue())
      if (entry.kind == Kind::program && entry.family == family.name) print_entry(entry);
    std::printf("\n");
  }
  for (const CatalogueEntry& entry : catalogue()) {
    if (entry.kind != Kind::tool) continue;
    std::printf("Tool of the %.*s\n", static_cast<int>(entry.family.size()), entry.family.data());
    print_entry(entry);
  }
  return 0;
}

int run_in_place(const CatalogueEntry& entry, const MachineOptions& options) {
  if (options.display == "terminal")
    return report_error(status_usage,
                        "--display terminal is not offered on Windows (use --display window or "
                        "--display headless; see sweeps run --help)");
  apply_machine_options(options);
  std::string failure;
  const std::optional<DWORD> status = run_and_wait(entry, failure);
  if (!status) return report_error(status_not_started, failure);
  return static_cast<int>(*status);
}

int record(const CatalogueEntry& entry, const RecordOptions& options) {
  if (const auto reason = pc::output_unwritable_reason(options.file))
    return report_error(status_failed, "cannot write " + options.file + ": " + *reason);
  MachineOptions machine;
  machine.adapter = options.adapter;
  machine.speed = "max";
  machine.display = "headless";
  machine.seed = options.seed;
  apply_machine_options(machine);
  set_variable("SWEEPS_RECORD", options.file);
  set_variable("SWEEPS_RECORD_SECONDS", std::to_string(options.seconds));
  // A scripted key would end the recording early: the recording runs the program untouched.
  SetEnvironmentVariableA("SWEEPS_KEYS", nullptr);
  _putenv_s("SWEEPS_KEYS", "");
  const std::optional<ULONGLONG> before = last_written(options.file);
  std::string failure;
  const std::optional<DWORD> status = run_and_wait(entry, failure);
  if (!status) return report_error(status_failed, failure);
  const std::optional<ULONGLONG> after = last_written(options.file);
  if (*status == 0 && after && after != before) return 0;
  // The program says itself why it failed.
  if (*status != 0) return status_failed;
  return report_error(status_failed, "no recording written to " + options.file);
}

int write_driver(const std::string& name) {
  // File names of drivers are upper case, as on DOS; "herc" means HERC.
  std::string driver = name;
  std::transform(driver.begin(), driver.end(), driver.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const auto drivers = pc::driver_table();
  const bool known = std::any_of(drivers.begin(), drivers.end(), [&](const pc::DriverInfo& info) {
    return info.file_name == driver;
  });
  if (!known)
    return report_error(status_usage, "unknown driver \"" + name + "\": use EGAVGA, CGA or HERC");
  const std::string failure = pc::write_driver_file(".", driver);
  if (!failure.empty()) return report_error(status_failed, failure);
  std::printf("wrote %s\n", pc::driver_file_name(driver).c_str());
  return 0;
}

void add_screensaver_commands(CLI::App&, std::function<int()>&) {}

}  // namespace launcher
