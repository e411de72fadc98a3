// The host duties (tests/support/host_duties.h) checked against the page's host (web/host_web.cpp)
// in the browser: this file and the checks are built into the page's module a second time
// (web/CMakeLists.txt, the module "host_conformance"), which the browser tests load on a page
// with the real monitor (page/monitor.js), so every call the host makes reaches the page's own
// canvas, text screen, keys and sleeps.
//
// The user is the page itself: pressing Up dispatches the browser's keydown event for the Up
// arrow on the monitor after the delay, as a visitor's key arrives. The page has no close request
// and no display that can be destroyed under it.
//
//   web_conformance()            runs every check, each with a fresh host; returns the number of
//                                findings (run through the monitor, as a program is)
//   web_conformance_findings()   "finding: ..." for each duty broken, then "checked N"
#include <emscripten.h>

#include <cstdio>
#include <string>

#include "services/driver_files.h"
#include "tests/support/host_duties.h"
#include "web/host_web.h"

// clang-format off
EM_JS(void, press_up_later, (double delay_ms), {
  setTimeout(() => document.getElementById("monitor").dispatchEvent(
    new KeyboardEvent("keydown", { key: "ArrowUp", code: "ArrowUp", bubbles: true, cancelable: true })),
    delay_ms);
});
// clang-format on

namespace {

class PageUser : public sweeps_test::User {
 public:
  void press_up(const std::string&, std::chrono::milliseconds delay) override {
    press_up_later(static_cast<double>(delay.count()));
  }
  void ask_to_close(const std::string&, std::chrono::milliseconds) override {}
  void destroy(const std::string&, std::chrono::milliseconds) override {}
};

pc::Connections page_connections(const pc::Settings&) {
  pc::Connections connections;
  connections.driver_files = &services::folder_driver_files();
  return connections;
}

// Keys reach the page in graphics and in text mode alike (a menu in text mode reads them).
const sweeps_test::HostKind page_kind{"web", pc::KeyState::open, true, true, false,
                                      false, page_connections};

using Check = void (*)(pc::Host&, const sweeps_test::HostKind&, sweeps_test::User&,
                       sweeps_test::Findings&);
const Check checks[] = {sweeps_test::check_program_runs, sweeps_test::check_text_and_graphics,
                        sweeps_test::check_clock, sweeps_test::check_key_in_graphics,
                        sweeps_test::check_key_in_text_mode};

std::string report;

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int web_conformance() {
  sweeps_test::Findings findings;
  for (const Check check : checks) {
    web::WebHost host;
    PageUser user;
    check(host, page_kind, user, findings);
  }
  report.clear();
  for (const std::string& finding : findings) report += "finding: " + finding + "\n";
  report += "checked " + std::to_string(std::size(checks)) + "\n";
  return static_cast<int>(findings.size());
}

EMSCRIPTEN_KEEPALIVE const char* web_conformance_findings() {
  return report.c_str();
}

}  // extern "C"
