#include "windows/saver.h"

#include <windows.h>
// commctrl.h and shellapi.h after windows.h, which they need.
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <memory>

#include "pc/settings.h"
#include "start/program_start.h"
#include "windows/file_system_windows.h"
#include "windows/host_windows.h"
#include "windows/saver_choices.h"
#include "windows/saver_resources.h"
#include "windows/windows_platform.h"

namespace windows_saver {
namespace {

// ---- the command line -----------------------------------------------------------------------

std::optional<std::uintptr_t> window_number(std::wstring_view text) {
  // Twenty digits are enough for the largest 64-bit number. Empty text, as from "/p:", is refused
  // here, since the loop would make it 0.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uintptr_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    const std::uintptr_t digit = static_cast<std::uintptr_t>(c - L'0');
    // Tested before the multiplication, because unsigned arithmetic would wrap without a sign of
    // it. With a 32-bit maximum of 4294967295, 429496729 may take the digit 5 but not 6, for which
    // the limit falls to 429496728.
    if (value > (UINTPTR_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A failed split gives an empty list, the same as a start without arguments, which
// parse_saver_arguments answers with the dialog. Argument 0 is the program itself and is left out.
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

// A text value of the program's registry key, whatever its length, or nullopt when it has none
// (or none as text).
std::optional<std::string> registry_value(std::string_view name, const wchar_t* value) {
  const std::wstring key = key_path(name);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS)
      return std::nullopt;
    std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LONG status = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_REG_SZ, nullptr,
                                     buffer.data(), &size);
    if (status == ERROR_MORE_DATA) continue;  // it grew meanwhile
    if (status != ERROR_SUCCESS) return std::nullopt;
    buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
    return pc::file_system::utf8_text(buffer);
  }
  return std::nullopt;
}

bool write_registry_value(std::string_view name, const wchar_t* value, const std::string& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key_path(name).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring wide = pc::file_system::wide_text(text);
  const LONG status =
      RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                     static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// The machine's settings of a screen saver: each SWEEPS_ variable of the environment, else the
// program's registry value of that row when it is one a run can draw with; a stored value that
// is not is set aside in `set_aside`, and the setting's default runs in its place.
// Without `environment`, the registry's values alone.
pc::Settings saver_settings(std::string_view name, std::string_view family,
                            std::vector<SetAside>& set_aside, bool environment = true) {
  const std::vector<std::optional<std::string>> taken = taken_values(
      family, [&](const SettingRow& row) { return registry_value(name, row.registry_value); },
      set_aside);
  const auto rows = setting_rows();
  return pc::read_settings([&](const char* variable) -> const char* {
    if (const char* value = environment ? std::getenv(variable) : nullptr) return value;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].setting == variable && taken[i]) return taken[i]->c_str();
    return nullptr;
  });
}

pc::Settings saver_settings(std::string_view name, std::string_view family) {
  // A run has nobody to tell: what was set aside is repaired in the dialog.
  std::vector<SetAside> set_aside;
  return saver_settings(name, family, set_aside);
}

// ---- the run ----------------------------------------------------------------------------------

void report(std::string_view name, const std::string& message) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(), message.c_str());
  std::fflush(stderr);
}

// The one program start, on Windows' platform record.
int run_machine(std::string_view name, void (*main_routine)(),
                std::function<pc::Settings()> read_settings, windows_host::HostSettings host) {
  return start::start_program(windows_platform::platform(std::move(read_settings), std::move(host)),
                              std::string(name), main_routine);
}

int guarded(std::string_view name, const std::function<int()>& body) {
  // Every file in binary mode, standard output and error too: the trace's and the console's
  // lines end in "\n" alone, as on Linux.
  _fmode = _O_BINARY;
  // _fmode affects files opened from now on; the standard streams are open already and need a call
  // each.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Handlers are tried in order, so the one for SettingsError stands before the general one. A
  // refused setting ends with 2, like bad arguments, and other exceptions derived from
  // std::exception with 1.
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
  std::string_view label;
  std::vector<std::vector<Choice>> choices;  // each row's
  std::vector<std::size_t> chosen;           // each row's starting choice
  std::wstring note;
};

// Places in dialog units, the dialog's own measure, which grows with its font and the screen's
// scale. Each row: its name on the left, its list on the right.
constexpr int kMargin = 7;
constexpr int kDialogWidth = 260;
constexpr int kRowHeight = 20;
constexpr int kLabelWidth = 96;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;

RECT dialog_units(HWND dialog, int left, int top, int width, int height) {
  RECT rect{left, top, left + width, top + height};
  MapDialogRect(dialog, &rect);
  return rect;
}

HWND add_control(HWND dialog, HWND after, const wchar_t* kind, const wchar_t* text, DWORD style,
                 int id, const RECT& place) {
  HWND control = CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | style, place.left,
                                 place.top, place.right - place.left, place.bottom - place.top,
                                 dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleW(nullptr), nullptr);
  SendMessageW(control, WM_SETFONT, SendMessageW(dialog, WM_GETFONT, 0, 0), FALSE);
  // The tab order and the access keys follow the order the controls are placed in.
  SetWindowPos(control, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return control;
}

void move_to(HWND control, const RECT& place) {
  SetWindowPos(control, nullptr, place.left, place.top, place.right - place.left,
               place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The height in pixels that `text` takes, wrapped at `width` pixels in the dialog's font: the
// note's box is made that tall, so no word of it is ever cut off, at any scale.
int wrapped_height(HWND dialog, const std::wstring& text, int width) {
  HDC dc = GetDC(dialog);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
  RECT area{0, 0, width, 0};
  DrawTextW(dc, text.c_str(), -1, &area, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  return area.bottom;
}

void lay_out_dialog(HWND dialog, const DialogState& state) {
  const auto rows = setting_rows();
  HWND after = HWND_TOP;
  int top = kMargin;
  for (std::size_t i = 0; i < rows.size(); ++i, top += kRowHeight) {
    after = add_control(dialog, after, L"STATIC", rows[i].label, SS_LEFT, -1,
                        dialog_units(dialog, kMargin, top + 2, kLabelWidth, 10));
    const int list_left = kMargin + kLabelWidth + 4;
    after =
        add_control(dialog, after, WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL,
                    kFirstSettingChoice + static_cast<int>(i),
                    dialog_units(dialog, list_left, top, kDialogWidth - kMargin - list_left, 120));
    for (const Choice& choice : state.choices[i])
      SendMessageW(after, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice.label.c_str()));
    SendMessageW(after, CB_SETCURSEL, state.chosen[i], 0);
  }
  RECT note = dialog_units(dialog, kMargin, top + 4, kDialogWidth - 2 * kMargin, 0);
  note.bottom = note.top + wrapped_height(dialog, state.note, note.right - note.left);
  HWND note_control = GetDlgItem(dialog, kSettingsNote);
  SetWindowTextW(note_control, state.note.c_str());
  move_to(note_control, note);
  SetWindowPos(note_control, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The buttons below the note, on the right; the dialog ends below them.
  RECT unit = dialog_units(dialog, 0, 0, kMargin, kButtonHeight);
  const int buttons_top = note.bottom + unit.right;
  RECT cancel =
      dialog_units(dialog, kDialogWidth - kMargin - kButtonWidth, 0, kButtonWidth, kButtonHeight);
  RECT ok = dialog_units(dialog, kDialogWidth - kMargin - 2 * kButtonWidth - 4, 0, kButtonWidth,
                         kButtonHeight);
  for (RECT* button : {&ok, &cancel}) {
    button->top += buttons_top;
    button->bottom += buttons_top;
  }
  move_to(GetDlgItem(dialog, IDOK), ok);
  move_to(GetDlgItem(dialog, IDCANCEL), cancel);
  SetWindowPos(GetDlgItem(dialog, IDOK), note_control, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(GetDlgItem(dialog, IDCANCEL), GetDlgItem(dialog, IDOK), 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The client area to hold it all; the frame around it as the window has it.
  RECT window{}, client{};
  GetWindowRect(dialog, &window);
  GetClientRect(dialog, &client);
  const int width = dialog_units(dialog, 0, 0, kDialogWidth, 0).right;
  const int height = cancel.bottom + unit.right;
  SetWindowPos(dialog, nullptr, 0, 0, width + (window.right - window.left) - client.right,
               height + (window.bottom - window.top) - client.bottom,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Centred again on its owner, or the screen, at its new size.
  HWND owner = GetWindow(dialog, GW_OWNER);
  RECT around{};
  if (owner == nullptr || !GetWindowRect(owner, &around))
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
  GetWindowRect(dialog, &window);
  SetWindowPos(dialog, nullptr,
               around.left + ((around.right - around.left) - (window.right - window.left)) / 2,
               around.top + ((around.bottom - around.top) - (window.bottom - window.top)) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool save_choices(HWND dialog, const DialogState& state) {
  const auto rows = setting_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto picked =
        SendDlgItemMessageW(dialog, kFirstSettingChoice + static_cast<int>(i), CB_GETCURSEL, 0, 0);
    if (picked < 0 || static_cast<std::size_t>(picked) >= state.choices[i].size()) return false;
    if (!write_registry_value(state.name, rows[i].registry_value,
                              state.choices[i][static_cast<std::size_t>(picked)].value))
      return false;
  }
  return true;
}

INT_PTR CALLBACK dialog_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      state = reinterpret_cast<DialogState*>(lparam);
      SetWindowTextW(dialog, (pc::file_system::wide_text(state->label) + L" settings").c_str());
      lay_out_dialog(dialog, *state);
      SetFocus(GetDlgItem(dialog, kFirstSettingChoice));
      return FALSE;  // the focus is set
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDOK:
          EndDialog(dialog, save_choices(dialog, *state) ? IDOK : IDABORT);
          return TRUE;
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

// A stored value as the note quotes it: a long one cut, so the note stays a few lines.
std::wstring quoted_value(const std::string& stored) {
  constexpr std::size_t kLongest = 24;
  std::wstring text = pc::file_system::wide_text(stored);
  if (text.size() > kLongest) text = text.substr(0, kLongest) + L"...";
  return L"\u201C" + text + L"\u201D";
}

std::wstring dialog_note(const std::vector<SetAside>& set_aside, const std::string& refusal) {
  std::wstring note = L"Each screen saver keeps its own settings, for you alone.";
  for (const SetAside& aside : set_aside)
    note += L"\n\nThe saved " + aside.row + L", " + quoted_value(aside.stored) +
            L", is not one this screen saver can use: the usual choice is shown in its place, "
            L"and OK saves it.";
  if (!refusal.empty())
    note += L"\n\nA setting of the environment is refused, so these are the saved ones: " +
            pc::file_system::wide_text(refusal);
  return note;
}

void tell(std::string_view label, const std::wstring& text) {
  MessageBoxW(nullptr, text.c_str(), (pc::file_system::wide_text(label) + L" settings").c_str(),
              MB_OK | MB_ICONWARNING);
}

int configure(std::string_view name, std::string_view label, std::string_view family, HWND owner) {
  // The dialog starts at what a run would use now; a setting of the environment that is
  // refused is told in it and leaves the saved ones, so the dialog always opens.
  std::vector<SetAside> set_aside;
  std::string refusal;
  pc::Settings settings;
  try {
    settings = saver_settings(name, family, set_aside);
  } catch (const pc::SettingsError& error) {
    refusal = error.what();
    set_aside.clear();
    settings = saver_settings(name, family, set_aside, false);
  }
  const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&classes);
  DialogState state{name, label, {}, {}, dialog_note(set_aside, refusal)};
  for (const SettingRow& row : setting_rows()) {
    state.choices.push_back(row.choices(family));
    state.chosen.push_back(row.chosen(state.choices.back(), settings));
  }
  const INT_PTR answer =
      DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kSettingsDialog), owner,
                      dialog_procedure, reinterpret_cast<LPARAM>(&state));
  if (answer == IDABORT) {
    tell(label, L"The settings could not be saved in the registry.");
    return 1;
  }
  if (answer == -1) {
    tell(label, L"The settings dialog could not be opened.");
    return 1;
  }
  return 0;
}

}  // namespace

std::optional<Command> parse_saver_arguments(const std::vector<std::wstring>& arguments) {
  if (arguments.empty()) return Command{Action::configure, 0};
  const std::wstring& first = arguments[0];
  if (first.size() < 2 || (first[0] != L'/' && first[0] != L'-')) return std::nullopt;
  const wchar_t letter = static_cast<wchar_t>(std::towlower(first[1]));
  // The window may follow the switch after a colon, or as the next argument.
  std::optional<std::wstring> window_text;
  // Only a colon may follow the letter: "/p:1234" equals "/p" and "1234", while "/print" is
  // refused. After the colon form a second argument is refused too.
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
      // A preview needs a parent, so a missing number and 0 are both refused; for /c either one
      // means that no owner is named.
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
    windows_host::HostSettings host_settings;
    host_settings.class_name = std::wstring(label.begin(), label.end());
    switch (command->action) {
      case Action::configure: {
        // The owner Windows names, or when it names none the window in front (as /c alone
        // asks).
        HWND owner =
            command->window != 0 ? reinterpret_cast<HWND>(command->window) : GetForegroundWindow();
        if (owner != nullptr && !IsWindow(owner)) owner = nullptr;
        return configure(name, label, family, owner);
      }
      case Action::preview:
        host_settings.place = windows_host::Place::preview;
        host_settings.preview_parent = reinterpret_cast<HWND>(command->window);
        if (!IsWindow(host_settings.preview_parent)) {
          report(name, "the preview's window does not exist");
          return 2;
        }
        // The Screen Saver settings' little monitor is a child window of their dialog; a
        // window of another kind (the desktop, a top-level window) would be drawn over whole
        // and never end the preview.
        if ((GetWindowLongPtrW(host_settings.preview_parent, GWL_STYLE) & WS_CHILD) == 0) {
          report(name, "the preview's window is not a child window");
          return 2;
        }
        return run_machine(
            name, main_routine, [&] { return saver_settings(name, family); }, host_settings);
      case Action::run_full_screen: {
        // One run of a saver at a time: Windows may start it again while it runs.
        const std::wstring mutex_name = L"Local\\sweeps screen saver " + host_settings.class_name;
        HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name.c_str());
        if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
          CloseHandle(mutex);
          return 0;
        }
        host_settings.place = windows_host::Place::full_screen;
        const int status = run_machine(
            name, main_routine, [&] { return saver_settings(name, family); }, host_settings);
        if (mutex != nullptr) CloseHandle(mutex);
        return status;
      }
      case Action::run_in_window:
        // A program started by hand (the launcher's run and record): its settings are the
        // environment's alone, as on Linux, never a screen saver's saved ones.
        host_settings.place = windows_host::Place::window;
        return run_machine(name, main_routine, pc::settings_from_environment, host_settings);
    }
    return 2;
  });
}

int run_in_window(std::string_view name, void (*main_routine)()) {
  return guarded(name, [&] {
    windows_host::HostSettings host_settings;
    host_settings.place = windows_host::Place::window;
    return run_machine(name, main_routine, pc::settings_from_environment, host_settings);
  });
}

}  // namespace windows_saver
