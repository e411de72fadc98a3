// The host duties (tests/support/host_duties.h) checked against the Windows host, for the
// Windows tests: each duty with a fresh host showing a window of its own. The user is a thread
// of this program that posts to the window of the title what Windows sends it for the Up key
// and for a close request.
//
// Usage: host_conformance
// Prints "finding: ..." for each duty broken, then "checked N" (the duties checked); exits 0
// when nothing was found, 1 otherwise.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/host_duties.h"
#include "windows/host_windows.h"
#include "windows/windows_platform.h"

namespace {

class WindowsUser : public sweeps_test::User {
 public:
  void press_up(const std::string& title, std::chrono::milliseconds delay) override {
    post(title, delay, WM_KEYDOWN, VK_UP);
  }
  void ask_to_close(const std::string& title, std::chrono::milliseconds delay) override {
    post(title, delay, WM_CLOSE, 0);
  }
  void destroy(const std::string&, std::chrono::milliseconds) override {}
  void wait() override {
    if (acting_.joinable()) acting_.join();
  }
  ~WindowsUser() override { wait(); }

 private:
  void post(const std::string& title, std::chrono::milliseconds delay, UINT message,
            WPARAM wparam) {
    wait();
    acting_ = std::thread([=] {
      std::this_thread::sleep_for(delay);
      const std::wstring wide(title.begin(), title.end());  // the titles are ASCII
      if (HWND window = FindWindowW(nullptr, wide.c_str()))
        PostMessageW(window, message, wparam, 0);
    });
  }
  std::thread acting_;
};

using Check = void (*)(pc::Host&, const sweeps_test::HostKind&, sweeps_test::User&,
                       sweeps_test::Findings&);

// A window of its own takes keys and close requests in graphics; keys of the text mode come
// from a console, which a test's run has not.
const sweeps_test::HostKind windows_kind{
    "windows", pc::KeyState::open, true, false, true, false, windows_platform::machine_connections};

const Check checks[] = {sweeps_test::check_program_runs, sweeps_test::check_text_and_graphics,
                        sweeps_test::check_clock, sweeps_test::check_key_in_graphics,
                        sweeps_test::check_close_request};

}  // namespace

int wmain() {
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n", as the test reads them
  sweeps_test::Findings findings;
  for (const Check check : checks) {
    windows_host::WindowsHost host(windows_host::HostSettings{});
    WindowsUser user;
    check(host, windows_kind, user, findings);
  }
  for (const std::string& finding : findings) std::printf("finding: %s\n", finding.c_str());
  std::printf("checked %zu\n", std::size(checks));
  return findings.empty() ? 0 : 1;
}
