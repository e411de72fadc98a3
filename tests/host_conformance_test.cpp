// What every host owes the machine (pc/host.h), checked once against each host the tests can
// make in process: headless (virtual and real clock), the terminal (on a pseudo-terminal of a
// forked child) and the X window (on the tests' own Xvfb).
//
// Two kinds of check run against each host of the table:
// - the real machine runs short programs through OrderCheckingHost, a host that forwards every
//   call to the host under test and notes each call made out of order or against the contract
//   (present before open, a first picture or new colours not shown whole, a part off the screen,
//   keys replaced instead of appended, graphics left open);
// - direct checks of each duty: text mode before open and after close, one refresh from open,
//   a clock that sleeps until the deadline (in text mode too, where the machine's clock starts
//   and a menu waits for a key), a wait that ends early on a key, a close request or a display
//   destroyed under the host, keys appended PC-style and the key state each host reports.
// The checks (tests/support/host_duties.h) note what they find as lines of text, so the same
// check runs in this process or in the terminal's child, which sends its findings back through
// a pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "linux/linux_platform.h"
#include "native/hosts.h"
#include "tests/support/host_duties.h"
#include "tests/support/pty_child.h"
#include "tests/support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using sweeps_test::Findings;
using sweeps_test::HostKind;
using sweeps_test::User;

// ---- the hosts --------------------------------------------------------------------------------

// Where a check runs: in this process against a host made here, or in a child on a terminal.
class HostUnderTest {
 public:
  virtual ~HostUnderTest() = default;
  // Runs `check` against a fresh host and returns what it found.
  virtual Findings run(const std::function<Findings(pc::Host&, User&)>& check) = 0;
};

// A user who can do nothing: a host nobody watches.
class NoUser : public User {
 public:
  void press_up(const std::string&, std::chrono::milliseconds) override {}
  void ask_to_close(const std::string&, std::chrono::milliseconds) override {}
  void destroy(const std::string&, std::chrono::milliseconds) override {}
};

class HeadlessUnderTest : public HostUnderTest {
 public:
  explicit HeadlessUnderTest(linux_platform::HeadlessHost::Clocking clocking)
      : clocking_(clocking) {}
  Findings run(const std::function<Findings(pc::Host&, User&)>& check) override {
    linux_platform::HeadlessHost host(clocking_);
    NoUser user;
    return check(host, user);
  }

 private:
  linux_platform::HeadlessHost::Clocking clocking_;
};

// The window's user: xdotool types, a client of the test's own asks to close.
class WindowUser : public User {
 public:
  void press_up(const std::string& title, std::chrono::milliseconds delay) override {
    act(title, delay, [](unsigned long id) {
      test_support::run_command(
          {"xdotool", "key", "--window", test_support::window_id_text(id), "Up"});
    });
  }
  void ask_to_close(const std::string& title, std::chrono::milliseconds delay) override {
    act(title, delay, [](unsigned long id) {
      test_support::XClient client;
      client.request_close(id);
    });
  }
  void destroy(const std::string& title, std::chrono::milliseconds delay) override {
    act(title, delay, [](unsigned long id) {
      test_support::XClient client;
      client.destroy_window(id);
    });
  }
  void wait() override {
    if (acting_.joinable()) acting_.join();
  }
  ~WindowUser() override { wait(); }

 private:
  void act(const std::string& title, std::chrono::milliseconds delay,
           std::function<void(unsigned long)> action) {
    wait();
    acting_ = std::thread([title, delay, action] {
      std::this_thread::sleep_for(delay);
      std::optional<unsigned long> id;
      for (int attempt = 0; attempt < 100 && !id; ++attempt) {
        id = test_support::find_window(title);
        if (!id) std::this_thread::sleep_for(20ms);
      }
      if (id) action(*id);
    });
  }
  std::thread acting_;
};

class WindowUnderTest : public HostUnderTest {
 public:
  Findings run(const std::function<Findings(pc::Host&, User&)>& check) override {
    std::unique_ptr<pc::Host> host = pc::make_window_host();
    WindowUser user;
    return check(*host, user);
  }
};

// The terminal's user, in the child: asks the test over the report pipe to type Up.
class TerminalUser : public User {
 public:
  explicit TerminalUser(int report) : report_(report) {}
  void press_up(const std::string&, std::chrono::milliseconds delay) override {
    const std::string request = "up " + std::to_string(delay.count()) + "\n";
    [[maybe_unused]] const auto n = ::write(report_, request.data(), request.size());
  }
  void ask_to_close(const std::string&, std::chrono::milliseconds) override {}
  void destroy(const std::string&, std::chrono::milliseconds) override {}

 private:
  int report_;
};

// The terminal host in a child on a pseudo-terminal of 100x40; the child reports each finding
// as a line "finding: ...", and asks for keys with "up <milliseconds>".
class TerminalUnderTest : public HostUnderTest {
 public:
  Findings run(const std::function<Findings(pc::Host&, User&)>& check) override {
    test_support::PtyChild child(100, 40, [&](int report) {
      for (const char* name : {"TMUX", "STY", "COLORTERM", "TERM_PROGRAM", "VTE_VERSION",
                               "KITTY_WINDOW_ID", "WT_SESSION", "KONSOLE_VERSION", "LC_TERMINAL"})
        unsetenv(name);
      setenv("TERM", "xterm-256color", 1);
      Findings findings;
      {
        std::unique_ptr<pc::Host> host = pc::make_terminal_host();
        TerminalUser user(report);
        findings = check(*host, user);
      }
      std::string text;
      for (const std::string& finding : findings) text += "finding: " + finding + "\n";
      [[maybe_unused]] const auto n = ::write(report, text.data(), text.size());
      return 0;
    });
    Findings findings;
    std::string pending;
    std::size_t answered = 0;  // device attribute questions answered so far
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      const std::string text = child.take_report(20ms);
      // A terminal answers when asked what it is.
      for (std::size_t at = child.output().find("\x1b[c", answered); at != std::string::npos;
           at = child.output().find("\x1b[c", at + 1)) {
        child.type("\x1b[?62;22c");
        answered = at + 1;
      }
      pending += text;
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line.rfind("up ", 0) == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(line.substr(3))));
          child.type("\x1b[A");
        } else if (line.rfind("finding: ", 0) == 0) {
          findings.push_back(line.substr(9));
        }
      }
      if (const std::optional<int> status = child.wait_end(0ms)) {
        pending += child.report();
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
          const std::string line = pending.substr(0, end);
          pending.erase(0, end + 1);
          if (line.rfind("finding: ", 0) == 0) findings.push_back(line.substr(9));
        }
        if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
          findings.push_back("the child ended with status " + std::to_string(*status));
        return findings;
      }
      if (std::chrono::steady_clock::now() > give_up) {
        findings.push_back("the child did not end");
        return findings;
      }
    }
  }
};

struct HostCase {
  HostKind kind;
  std::function<std::unique_ptr<HostUnderTest>()> make;
};

const HostCase host_cases[] = {
    {{"headless_virtual", pc::KeyState::silent, false, false, false, false,
      linux_platform::machine_connections},
     [] {
       return std::make_unique<HeadlessUnderTest>(
           linux_platform::HeadlessHost::Clocking::virtual_time);
     }},
    {{"headless_real", pc::KeyState::silent, false, false, false, false,
      linux_platform::machine_connections},
     [] {
       return std::make_unique<HeadlessUnderTest>(
           linux_platform::HeadlessHost::Clocking::real_time);
     }},
    {{"terminal", pc::KeyState::open, true, true, false, false,
      linux_platform::machine_connections},
     [] { return std::make_unique<TerminalUnderTest>(); }},
    {{"window", pc::KeyState::open, true, false, true, true, linux_platform::machine_connections},
     [] { return std::make_unique<WindowUnderTest>(); }},
};

// Each duty, and what a host must be able to do for it to apply (nullptr: every host).
struct Duty {
  const char* name;
  void (*check)(pc::Host&, const HostKind&, User&, Findings&);
  bool HostKind::*applies = nullptr;
};

const Duty duties[] = {
    {"MachineRunsInTheOrderOfTheContract", sweeps_test::check_program_runs},
    {"TextModeAroundGraphicsAndOneRefreshFromEachOpen", sweeps_test::check_text_and_graphics},
    {"ClockRunsForwardAndSleepsUntilTheDeadline", sweeps_test::check_clock},
    {"KeyInGraphicsEndsAWaitAndArrivesPcStyle", sweeps_test::check_key_in_graphics,
     &HostKind::types_keys},
    {"KeyInTextModeEndsAWaitAndArrivesPcStyle", sweeps_test::check_key_in_text_mode,
     &HostKind::types_keys_in_text},
    {"CloseRequestEndsAWaitAndClosesTheDisplay", sweeps_test::check_close_request,
     &HostKind::asks_to_close},
    {"DestroyedDisplayEndsAWaitAndIsLost", sweeps_test::check_display_lost, &HostKind::can_be_lost},
};

struct Case {
  const HostCase* host;
  const Duty* duty;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.duty->name << " on " << c.host->kind.name;
}

// Every duty against every host it applies to.
std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Duty& duty : duties)
    for (const HostCase& host : host_cases)
      if (duty.applies == nullptr || host.kind.*duty.applies) all.push_back({&host, &duty});
  return all;
}

class HostConformance : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    if (!test_support::Xvfb::installed()) return;
    try {
      xvfb_ = std::make_unique<test_support::Xvfb>();
    } catch (const std::exception& e) {
      xvfb_failure_ = e.what();
    }
  }
  static void TearDownTestSuite() { xvfb_.reset(); }

  static inline std::unique_ptr<test_support::Xvfb> xvfb_;
  static inline std::string xvfb_failure_ = "Xvfb did not start";
};

TEST_P(HostConformance, DoesItsDuty) {
  const HostCase& host_case = *GetParam().host;
  if (std::string_view(host_case.kind.name) == "window") {
    if (!test_support::Xvfb::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); the window needs it";
    ASSERT_NE(xvfb_, nullptr) << xvfb_failure_;
    unsetenv("XSCREENSAVER_WINDOW");
  }
  const HostKind kind = host_case.kind;
  const auto check = GetParam().duty->check;
  const Findings findings = host_case.make()->run([&](pc::Host& host, User& user) {
    Findings found;
    check(host, kind, user, found);
    return found;
  });
  EXPECT_TRUE(findings.empty()) << sweeps_test::joined(findings);
}

INSTANTIATE_TEST_SUITE_P(Duties, HostConformance, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                           return std::string(param_info.param.duty->name) + "_" +
                                  param_info.param.host->kind.name;
                         });

}  // namespace
