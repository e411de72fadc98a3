// What a window of another program says, for the Windows tests: waits up to ten seconds for a
// top-level window titled TITLE, then prints the text of each of its child windows in order, one
// line each, as UTF-8 (line breaks inside a text as "|").
//
// Usage: dialog_text TITLE
// Exits 0 when the window was found, 1 when it was not.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "windows/file_system_windows.h"

namespace {

BOOL CALLBACK print_child(HWND child, LPARAM) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(child)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(child, text.data(), static_cast<int>(text.size()))));
  for (wchar_t& c : text)
    if (c == L'\n') c = L'|';
  std::erase(text, L'\r');
  std::printf("%s\n", outputs::file_system::utf8_text(text).c_str());
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n", as the test reads them
  HWND window = nullptr;
  for (int tries = 0; tries < 100 && window == nullptr; ++tries) {
    window = FindWindowW(nullptr, argv[1]);
    if (window == nullptr) Sleep(100);
  }
  if (window == nullptr) return 1;
  EnumChildWindows(window, print_child, 0);
  return 0;
}
