// A stand-in for the Screen Saver settings' little monitor, for the Windows tests: a window
// titled "sweeps preview parent" holding a child window, the monitor, whose handle it passes to
// a screen saver as "/p HWND" (as the settings pass their monitor's). It keeps the windows for
// the seconds given, then destroys them as the settings do when the user picks another saver,
// and waits for the saver to end. With "top-level" it passes the titled window itself, which is
// no preview's window.
//
// Usage: preview_parent SAVER.scr SECONDS [top-level]
// Prints what it saw: "child WxH in WxH" for each child window the saver made (its size and the
// monitor's client area), then "ended N" (the saver's exit status). Exits 0 when the saver ended
// within ten seconds of the window's destruction; 1 when it did not (and ends it), 2 on a usage
// error.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && !(argc == 4 && std::wstring(argv[3]) == L"top-level")) return 2;
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n", as the test reads them
  const int seconds = _wtoi(argv[2]);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  window_class.lpszClassName = L"preview parent";
  RegisterClassW(&window_class);
  RECT frame{0, 0, 320, 240};
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
  HWND frame_window = CreateWindowW(L"preview parent", L"sweeps preview parent",
                                    WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, 40, 40,
                                    frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                    nullptr, window_class.hInstance, nullptr);
  if (frame_window == nullptr) return 2;
  HWND parent = frame_window;
  if (argc == 3) {
    parent = CreateWindowW(L"preview parent", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                           320, 240, frame_window, nullptr, window_class.hInstance, nullptr);
    if (parent == nullptr) return 2;
  }

  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\" /p " +
                         std::to_wstring(reinterpret_cast<std::uintptr_t>(parent));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return 2;

  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  while (GetTickCount64() < until) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  RECT client{};
  GetClientRect(parent, &client);
  for (HWND child = FindWindowExW(parent, nullptr, nullptr, nullptr); child != nullptr;
       child = FindWindowExW(parent, child, nullptr, nullptr)) {
    RECT area{};
    GetWindowRect(child, &area);
    std::printf("child %ldx%ld in %ldx%ld\n", area.right - area.left, area.bottom - area.top,
                client.right, client.bottom);
  }
  std::fflush(stdout);
  DestroyWindow(frame_window);  // and the monitor with it
  if (WaitForSingleObject(process.hProcess, 10'000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 9);
    std::printf("still running\n");
    return 1;
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  std::printf("ended %lu\n", status);
  return 0;
}
