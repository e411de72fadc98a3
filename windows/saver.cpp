#include "windows/saver.h"

#include <windows.h>
// shellapi.h after windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <functional>
#include <memory>

#include "pc/machine.h"
#include "pc/settings.h"
#include "windows/connections_windows.h"
#include "windows/host_windows.h"
#include "windows/outputs_windows.h"
#include "windows/saver_choices.h"
#include "windows/saver_resources.h"

namespace windows_saver {
namespace {

// ---- the command line -----------------------------------------------------------------------

std::optional<std::uintptr_t> window_number(std::wstring_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uintptr_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    const std::uintptr_t digit = static_cast<std::uintptr_t>(c - L'0');
    if (value > (UINTPTR_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::wstring> command_line_arguments() {
  std::vector<std::wstring> arguments;
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (list == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.emplace_back(list[i]);
  LocalFree(list);
  return arguments;
}

// ---- settings from the environment and the registry ----------------------------------------

std::wstring key_path(std::string_view name) {
  std::wstring path = L"Software\\sweeps\\";
  for (char c : name) path += static_cast<wchar_t>(c);
  return path;
}

// A value of the program's registry key, or nullopt when it has none (or not as text).
std::optional<std::string> registry_value(std::string_view name, const wchar_t* value) {
  wchar_t buffer[64];
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, key_path(name).c_str(), value, RRF_RT_REG_SZ, nullptr, buffer,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::string text;
  for (const wchar_t* c = buffer; *c != L'\0'; ++c) {
    if (*c > 126) return std::nullopt;  // none of the accepted values is anything but ASCII
    text += static_cast<char>(*c);
  }
  return text;
}

bool write_registry_value(std::string_view name, const wchar_t* value, const std::string& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key_path(name).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  std::wstring wide(text.begin(), text.end());
  const LONG status =
      RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                     static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

constexpr const wchar_t* kSpeedValue = L"Speed";
constexpr const wchar_t* kAdapterValue = L"Adapter";

// The machine's settings: each SWEEPS_ variable of the environment, else for speed and adapter
// the program's registry value, each checked by the machine's own reader.
pc::Settings saver_settings(std::string_view name) {
  const std::optional<std::string> speed = registry_value(name, kSpeedValue);
  const std::optional<std::string> adapter = registry_value(name, kAdapterValue);
  return pc::read_settings([&](const char* variable) -> const char* {
    if (const char* value = std::getenv(variable)) return value;
    const std::string_view wanted(variable);
    if (wanted == "SWEEPS_SPEED" && speed) return speed->c_str();
    if (wanted == "SWEEPS_ADAPTER" && adapter) return adapter->c_str();
    return nullptr;
  });
}

bool headless_asked() {
  const char* display = std::getenv("SWEEPS_DISPLAY");
  return display != nullptr && std::string_view(display) == "headless";
}

// ---- the run ----------------------------------------------------------------------------------

// No window at all: the clock is virtual (sleeping advances it at no cost), no key comes, and
// console text goes to standard output. What tests compare the build's outputs with.
class VirtualClockHost final : public pc::Host {
 public:
  std::chrono::nanoseconds open(const pc::ScreenView&, std::string_view) override {
    return std::chrono::milliseconds(20);
  }
  void present(const pc::Update&) override {}
  pc::TimePoint now() override { return now_; }
  void sleep_until(pc::TimePoint deadline) override { now_ = std::max(now_, deadline); }
  pc::KeyState poll_keys(std::vector<std::uint8_t>&) override { return pc::KeyState::silent; }
  void write_text(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  void close() override {}

 private:
  pc::TimePoint now_{};
};

void report(std::string_view name, const std::string& message) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(), message.c_str());
  std::fflush(stderr);
}

int run_machine(std::string_view name, void (*main_routine)(), const pc::Settings& settings,
                windows_host::HostOptions options) {
  // A misspelt setting would otherwise be a run that silently ignores what was asked.
  for (const std::string& warning : pc::unknown_setting_warnings(_environ)) report(name, warning);
  windows_outputs::check_output_paths(settings);
  options.frame_period = pc::frame_period(settings, pc::Display::window);
  std::unique_ptr<pc::Host> host;
  if (headless_asked())
    host = std::make_unique<VirtualClockHost>();
  else
    host = std::make_unique<windows_host::WindowsHost>(std::move(options));
  pc::Machine machine(settings, *host, std::string(name),
                      windows_outputs::machine_connections(settings));
  return machine.run(main_routine);
}

int guarded(std::string_view name, const std::function<int()>& body) {
  // Every file in binary mode, standard output and error too: the trace's and the console's
  // lines end in "\n" alone, as on Linux.
  _fmode = _O_BINARY;
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  try {
    return body();
  } catch (const pc::SettingsError& error) {
    report(name, error.what());
    return 2;
  } catch (const std::exception& error) {
    report(name, error.what());
    return 1;
  }
}

// ---- the settings dialog ----------------------------------------------------------------------

struct DialogState {
  std::string_view name;
  std::vector<AdapterChoice> adapters;
  std::size_t speed = 0;
  std::size_t adapter = 0;
};

INT_PTR CALLBACK dialog_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      state = reinterpret_cast<DialogState*>(lparam);
      HWND speed = GetDlgItem(dialog, kSpeedChoice);
      for (const SpeedChoice& choice : speed_choices())
        SendMessageW(speed, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice.label.c_str()));
      SendMessageW(speed, CB_SETCURSEL, state->speed, 0);
      HWND adapter = GetDlgItem(dialog, kAdapterChoice);
      for (const AdapterChoice& choice : state->adapters)
        SendMessageW(adapter, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice.label.c_str()));
      SendMessageW(adapter, CB_SETCURSEL, state->adapter, 0);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDOK: {
          const auto speed = SendDlgItemMessageW(dialog, kSpeedChoice, CB_GETCURSEL, 0, 0);
          const auto adapter = SendDlgItemMessageW(dialog, kAdapterChoice, CB_GETCURSEL, 0, 0);
          const bool written =
              speed >= 0 && adapter >= 0 &&
              write_registry_value(state->name, kSpeedValue,
                                   speed_choices()[static_cast<std::size_t>(speed)].value) &&
              write_registry_value(state->name, kAdapterValue,
                                   state->adapters[static_cast<std::size_t>(adapter)].value);
          EndDialog(dialog, written ? IDOK : IDABORT);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

int configure(std::string_view name, std::string_view family, HWND owner) {
  // The dialog starts at what a run would use now.
  const pc::Settings settings = saver_settings(name);
  DialogState state{name, adapter_choices(family), speed_choice_of(settings), 0};
  state.adapter = adapter_choice_of(state.adapters, settings.adapter);
  const INT_PTR answer =
      DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kSettingsDialog), owner,
                      dialog_procedure, reinterpret_cast<LPARAM>(&state));
  if (answer == IDABORT) {
    report(name, "the settings could not be saved in the registry");
    return 1;
  }
  return answer == -1 ? 1 : 0;
}

}  // namespace

std::optional<Command> parse_saver_arguments(const std::vector<std::wstring>& arguments) {
  if (arguments.empty()) return Command{Action::configure, 0};
  const std::wstring& first = arguments[0];
  if (first.size() < 2 || (first[0] != L'/' && first[0] != L'-')) return std::nullopt;
  const wchar_t letter = static_cast<wchar_t>(std::towlower(first[1]));
  // The window may follow the switch after a colon, or as the next argument.
  std::optional<std::wstring> window_text;
  if (first.size() > 2) {
    if (first[2] != L':') return std::nullopt;
    window_text = first.substr(3);
    if (arguments.size() > 1) return std::nullopt;
  } else if (arguments.size() == 2) {
    window_text = arguments[1];
  } else if (arguments.size() > 2) {
    return std::nullopt;
  }
  std::optional<std::uintptr_t> window;
  if (window_text) {
    window = window_number(*window_text);
    if (!window) return std::nullopt;
  }
  switch (letter) {
    case L's':
      if (window_text) return std::nullopt;
      return Command{Action::run_full_screen, 0};
    case L'p':
      if (!window || *window == 0) return std::nullopt;
      return Command{Action::preview, *window};
    case L'c':
      return Command{Action::configure, window.value_or(0)};
    case L'w':
      // Not a switch Windows passes: a run in a window of its own, as a plain program.
      if (window_text) return std::nullopt;
      return Command{Action::run_in_window, 0};
    default:
      return std::nullopt;
  }
}

int run_saver(std::string_view name, std::string_view label, std::string_view family,
              void (*main_routine)()) {
  return guarded(name, [&] {
    const std::optional<Command> command = parse_saver_arguments(command_line_arguments());
    if (!command) {
      report(name,
             "use /s to run the screen saver, /p HWND for a preview in that window, /c for its "
             "settings, or /w to run it in a window");
      return 2;
    }
    windows_host::HostOptions options;
    options.class_name = std::wstring(label.begin(), label.end());
    switch (command->action) {
      case Action::configure: {
        // The owner Windows names, or when it names none the window in front (as /c alone
        // asks).
        HWND owner =
            command->window != 0 ? reinterpret_cast<HWND>(command->window) : GetForegroundWindow();
        if (owner != nullptr && !IsWindow(owner)) owner = nullptr;
        return configure(name, family, owner);
      }
      case Action::preview:
        options.place = windows_host::Place::preview;
        options.preview_parent = reinterpret_cast<HWND>(command->window);
        if (!IsWindow(options.preview_parent)) {
          report(name, "the preview's window does not exist");
          return 2;
        }
        return run_machine(name, main_routine, saver_settings(name), options);
      case Action::run_full_screen: {
        // One run of a saver at a time: Windows may start it again while it runs.
        const std::wstring mutex_name = L"Local\\sweeps screen saver " + options.class_name;
        HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name.c_str());
        if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
          CloseHandle(mutex);
          return 0;
        }
        options.place = windows_host::Place::full_screen;
        const int status = run_machine(name, main_routine, saver_settings(name), options);
        if (mutex != nullptr) CloseHandle(mutex);
        return status;
      }
      case Action::run_in_window:
        options.place = windows_host::Place::window;
        return run_machine(name, main_routine, saver_settings(name), options);
    }
    return 2;
  });
}

int run_in_window(std::string_view name, void (*main_routine)()) {
  return guarded(name, [&] {
    windows_host::HostOptions options;
    options.place = windows_host::Place::window;
    return run_machine(name, main_routine, pc::settings_from_environment(), options);
  });
}

}  // namespace windows_saver
