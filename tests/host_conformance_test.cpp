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
// A check notes what it finds as lines of text, so the same check runs in this process or in
// the terminal's child, which sends its findings back through a pipe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "native/hosts.h"
#include "native/program_start.h"
#include "pc/machine.h"
#include "ramp/ramp.h"
#include "tests/support/headless_run.h"
#include "tests/support/pty_child.h"
#include "tests/support/xvfb.h"
#include "tools/tools.h"
#include "xor/xor.h"

namespace {

using namespace std::chrono_literals;

using Findings = std::vector<std::string>;

std::string joined(const Findings& findings) {
  std::string text;
  for (const std::string& finding : findings) text += finding + "\n";
  return text;
}

// ---- the order of calls, as the machine makes them ------------------------------------------

// Forwards every call to the host under test and notes each one that breaks the contract.
class OrderCheckingHost : public pc::Host {
 public:
  OrderCheckingHost(pc::Host& host, Findings& findings) : host_(host), findings_(findings) {}

  std::chrono::nanoseconds open(const pc::ScreenView& screen, std::string_view title) override {
    if (open_) note("open while graphics are open");
    if (screen.width <= 0 || screen.height <= 0 || !screen.pixels || !screen.colours)
      note("open with an empty screen view");
    const std::chrono::nanoseconds refresh = host_.open(screen, title);
    if (refresh <= 0ns) note("open returned no time between presents");
    open_ = true;
    ++opens;
    view_ = screen;
    shown_once_ = false;
    return refresh;
  }

  void present(const pc::Update& update) override {
    if (!open_) {
      note("present outside graphics");
      return;
    }
    if (!shown_once_ && !update.whole) note("the first present after open is not whole");
    if (shown_once_ && *view_.colours != last_colours_ && !update.whole)
      note("new colours presented without whole");
    if (update.whole && !update.parts.empty()) note("a whole update with parts");
    const pc::Rect screen{0, 0, view_.width - 1, view_.height - 1};
    for (const pc::Rect& part : update.parts)
      if (part.empty() || pc::intersect(part, screen) != part) note("a part off the screen");
    // Reading every pixel sent shows a view that went stale (under the sanitizer build).
    const std::vector<pc::Rect> parts =
        update.whole ? std::vector<pc::Rect>{screen}
                     : std::vector<pc::Rect>(update.parts.begin(), update.parts.end());
    for (const pc::Rect& part : parts)
      for (int y = part.top; y <= part.bottom; ++y)
        for (int x = part.left; x <= part.right; ++x)
          if (view_.pixels[y * view_.width + x] > 15) note("a colour number beyond 15");
    last_colours_ = *view_.colours;
    shown_once_ = true;
    ++presents;
    host_.present(update);
  }

  // The clock and sleeps are used in text mode too: the machine's timeline starts before
  // graphics, and a key wait in text mode (a menu) sleeps until a key comes.
  pc::TimePoint now() override { return host_.now(); }
  void sleep_until(pc::TimePoint deadline) override { host_.sleep_until(deadline); }

  pc::KeyState poll_keys(std::vector<std::uint8_t>& keys) override {
    const std::vector<std::uint8_t> before = keys;
    const pc::KeyState state = host_.poll_keys(keys);
    if (keys.size() < before.size() || !std::equal(before.begin(), before.end(), keys.begin()))
      note("poll_keys changed the keys it was given instead of appending");
    return state;
  }

  void write_text(std::string_view text) override { host_.write_text(text); }

  void close() override {
    if (!open_) note("close outside graphics");
    open_ = false;
    host_.close();
  }

  bool open_now() const { return open_; }
  int opens = 0;
  long presents = 0;

 private:
  void note(const std::string& what) {
    // Each kind of fault once: a run repeats the same fault at every frame.
    if (std::find(findings_.begin(), findings_.end(), what) == findings_.end())
      findings_.push_back(what);
  }

  pc::Host& host_;
  Findings& findings_;
  bool open_ = false;
  bool shown_once_ = false;
  pc::ScreenView view_;
  pc::ShownColours last_colours_{};
};

// A short run of each kind of picture: lines on a still palette, a turning palette, and the
// video mode tool, which changes modes (a new screen each time) and colours.
struct ProgramRun {
  const char* name;
  void (*routine)();
  const char* keys;  // the scripted keys that end the run
};

const ProgramRun program_runs[] = {{"xortrail_edge", sweeps::xortrail_edge, "40:32"},
                                   {"ramptrail_edge", sweeps::ramptrail_edge, "40:32"},
                                   {"vmode_tool", sweeps::vmode_tool, "1:86 200:97"}};

class User;
struct HostKind;

void check_program_runs(pc::Host& host, const HostKind&, User&, Findings& findings) {
  for (const ProgramRun& program : program_runs) {
    Findings found;
    OrderCheckingHost checking(host, found);
    const pc::Settings settings = sweeps_test::headless_settings(program.keys);
    int status = -1;
    {
      pc::Machine machine(settings, checking, program.name, pc::machine_connections(settings));
      status = machine.run(program.routine);
    }
    if (status != 0) found.push_back("ended with status " + std::to_string(status));
    if (checking.opens == 0 || checking.presents == 0) found.push_back("nothing was presented");
    if (checking.open_now()) found.push_back("graphics left open at the end");
    for (const std::string& finding : found) findings.push_back(program.name + (": " + finding));
  }
}

// ---- each duty on its own ---------------------------------------------------------------------

// The user's side of a host: what the test does from outside it.
class User {
 public:
  virtual ~User() = default;
  // Presses the Up arrow key in the display titled `title`, about `delay` from now.
  virtual void press_up(const std::string& title, std::chrono::milliseconds delay) = 0;
  // Asks the display titled `title` to close (as a window manager does), `delay` from now.
  virtual void ask_to_close(const std::string& title, std::chrono::milliseconds delay) = 0;
  // Destroys the display titled `title` under the host (another program destroys the window).
  virtual void destroy(const std::string& title, std::chrono::milliseconds delay) = 0;
  virtual void wait() {}  // until what it was asked to do is done
};

struct HostKind {
  const char* name;
  pc::KeyState in_graphics;  // what poll_keys reports while nothing has happened
  bool types_keys;           // a user can type to it in graphics
  bool types_keys_in_text;   // and in text mode
  bool asks_to_close;        // a user can ask it to close
  bool can_be_lost;          // its display can be destroyed under it
};

// 16 colours, the screen and its view for the direct checks.
struct TestScreen {
  TestScreen(int width, int height)
      : pixels(static_cast<std::size_t>(width * height)),
        view{width, height, pixels.data(), &colours} {
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 16);
    for (std::uint8_t i = 0; i < 16; ++i)
      colours[i] = {static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 16),
                    static_cast<std::uint8_t>(i * 8)};
  }
  std::vector<std::uint8_t> pixels;
  pc::ShownColours colours{};
  pc::ScreenView view;
};

std::string keys_text(const std::vector<std::uint8_t>& keys) {
  std::ostringstream out;
  for (const std::uint8_t key : keys) out << " " << int{key};
  return "{" + out.str() + " }";
}

bool ended(pc::KeyState state) {
  return state == pc::KeyState::closed || state == pc::KeyState::lost;
}

// Text mode before open and after close, one refresh from each open, presents of every kind,
// and graphics opened a second time.
void check_text_and_graphics(pc::Host& host, const HostKind& kind, User&, Findings& findings) {
  host.write_text("text before graphics\n");
  std::vector<std::uint8_t> keys{7};
  if (ended(host.poll_keys(keys))) findings.push_back("text mode: the display ended at once");
  if (keys.empty() || keys[0] != 7) findings.push_back("text mode: poll_keys did not append");
  for (int round = 1; round <= 2; ++round) {
    const std::string when = "open " + std::to_string(round) + ": ";
    TestScreen screen(round == 1 ? 640 : 320, round == 1 ? 480 : 200);
    const std::chrono::nanoseconds refresh =
        host.open(screen.view, "sweeps-conformance-" + std::string(kind.name));
    if (refresh <= 0ns || refresh > 1s)
      findings.push_back(when + "refresh of " + std::to_string(refresh.count()) + " ns");
    host.present(pc::Update{true, {}});
    screen.pixels[0] = 15;
    const pc::Rect parts[] = {{0, 0, 0, 0}, {10, 20, 30, 40}};
    host.present(pc::Update{false, parts});
    screen.colours[1] = {1, 2, 3};
    host.present(pc::Update{true, {}});
    keys = {7};
    const pc::KeyState state = host.poll_keys(keys);
    if (state != kind.in_graphics)
      findings.push_back(when + "key state " + std::to_string(static_cast<int>(state)));
    if (keys != std::vector<std::uint8_t>{7})
      findings.push_back(when + "keys " + keys_text(keys) + " where nobody typed, not { 7 }");
    host.close();
    host.write_text("text after graphics\n");
    keys = {7};
    if (ended(host.poll_keys(keys))) findings.push_back(when + "text mode after close ended");
    if (keys.empty() || keys[0] != 7) findings.push_back(when + "text mode: no append");
  }
}

// The clock runs forward and a sleep lasts until its deadline, a past one not at all: in text
// mode, in graphics and in text mode again.
void check_clock(pc::Host& host, const HostKind& kind, User&, Findings& findings) {
  TestScreen screen(640, 480);
  for (const char* mode : {"text mode before graphics", "graphics", "text mode after graphics"}) {
    const std::string when = std::string(mode) + ": ";
    if (mode == std::string_view("graphics")) {
      host.open(screen.view, "sweeps-conformance-" + std::string(kind.name));
      host.present(pc::Update{true, {}});
    }
    const pc::TimePoint first = host.now();
    const pc::TimePoint second = host.now();
    if (second < first) findings.push_back(when + "the clock ran backwards");
    const pc::TimePoint deadline = second + 50ms;
    host.sleep_until(deadline);
    if (host.now() < deadline) findings.push_back(when + "a sleep ended before its deadline");
    const auto started = std::chrono::steady_clock::now();
    host.sleep_until(host.now() - 1s);
    if (std::chrono::steady_clock::now() - started > 500ms)
      findings.push_back(when + "a sleep until a past time did not return at once");
    if (mode == std::string_view("graphics")) host.close();
  }
}

// What the user does while the host waits, and what the host must then report: a key ends a
// long wait early and arrives PC-style (Up: 0 then its scan code 72) after the keys already
// there; a close request ends it early too and the display is then closed.
struct WaitEnding {
  const char* what;
  bool graphics;  // in graphics, or in text mode (a menu waiting for its key)
  void (User::*act)(const std::string& title, std::chrono::milliseconds delay);
  std::vector<std::uint8_t> keys;  // poll_keys appends to { 7 }
  pc::KeyState state;
};

const WaitEnding key_in_graphics{
    "a key in graphics", true, &User::press_up, {7, 0, 72}, pc::KeyState::open};
const WaitEnding key_in_text_mode{
    "a key in text mode", false, &User::press_up, {7, 0, 72}, pc::KeyState::open};
const WaitEnding close_request{
    "a close request", true, &User::ask_to_close, {7}, pc::KeyState::closed};
const WaitEnding display_destroyed{
    "a destroyed display", true, &User::destroy, {7}, pc::KeyState::lost};

void check_wait_ends(pc::Host& host, const HostKind& kind, User& user, const WaitEnding& ending,
                     Findings& findings) {
  const std::string title = "sweeps-conformance-" + std::string(kind.name);
  TestScreen screen(640, 480);
  if (ending.graphics) {
    host.open(screen.view, title);
    host.present(pc::Update{true, {}});
  }
  (user.*ending.act)(title, 300ms);
  std::vector<std::uint8_t> keys{7};
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  bool first_wait = true;
  pc::KeyState state = pc::KeyState::open;
  while (state == pc::KeyState::open && keys.size() < 3 &&
         std::chrono::steady_clock::now() < give_up) {
    const pc::TimePoint deadline = host.now() + 8s;
    host.sleep_until(deadline);
    if (first_wait && host.now() >= deadline)
      findings.push_back(std::string(ending.what) + " did not end the wait");
    first_wait = false;
    state = host.poll_keys(keys);
  }
  user.wait();
  if (keys != ending.keys)
    findings.push_back(std::string(ending.what) + ": keys " + keys_text(keys) + ", not " +
                       keys_text(ending.keys));
  if (state != ending.state)
    findings.push_back(std::string(ending.what) + ": key state " +
                       std::to_string(static_cast<int>(state)));
  if (ending.graphics) host.close();
  host.write_text("text after the wait\n");
}

void check_key_in_graphics(pc::Host& host, const HostKind& kind, User& user, Findings& findings) {
  check_wait_ends(host, kind, user, key_in_graphics, findings);
}
void check_key_in_text_mode(pc::Host& host, const HostKind& kind, User& user, Findings& findings) {
  check_wait_ends(host, kind, user, key_in_text_mode, findings);
}
void check_close_request(pc::Host& host, const HostKind& kind, User& user, Findings& findings) {
  check_wait_ends(host, kind, user, close_request, findings);
}
void check_display_lost(pc::Host& host, const HostKind& kind, User& user, Findings& findings) {
  check_wait_ends(host, kind, user, display_destroyed, findings);
}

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
  explicit HeadlessUnderTest(pc::HeadlessHost::Clocking clocking) : clocking_(clocking) {}
  Findings run(const std::function<Findings(pc::Host&, User&)>& check) override {
    pc::HeadlessHost host(clocking_);
    NoUser user;
    return check(host, user);
  }

 private:
  pc::HeadlessHost::Clocking clocking_;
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

void PrintTo(const HostCase& host_case, std::ostream* out) {
  *out << host_case.kind.name;
}

const HostCase host_cases[] = {
    {{"headless_virtual", pc::KeyState::silent, false, false, false, false},
     [] { return std::make_unique<HeadlessUnderTest>(pc::HeadlessHost::Clocking::virtual_time); }},
    {{"headless_real", pc::KeyState::silent, false, false, false, false},
     [] { return std::make_unique<HeadlessUnderTest>(pc::HeadlessHost::Clocking::real_time); }},
    {{"terminal", pc::KeyState::open, true, true, false, false},
     [] { return std::make_unique<TerminalUnderTest>(); }},
    {{"window", pc::KeyState::open, true, false, true, true},
     [] { return std::make_unique<WindowUnderTest>(); }},
};

class HostConformance : public ::testing::TestWithParam<HostCase> {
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

  void SetUp() override {
    if (std::string_view(GetParam().kind.name) == "window") {
      if (!test_support::Xvfb::installed())
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); the window needs it";
      ASSERT_NE(xvfb_, nullptr) << xvfb_failure_;
      unsetenv("XSCREENSAVER_WINDOW");
    }
    host_ = GetParam().make();
  }

  const HostKind& kind() const { return GetParam().kind; }

  // Runs `check` against a fresh host of this case; the test fails with what it found.
  void expect_conforms(void (*check)(pc::Host&, const HostKind&, User&, Findings&)) {
    const HostKind host_kind = kind();
    const Findings findings = host_->run([&](pc::Host& host, User& user) {
      Findings found;
      check(host, host_kind, user, found);
      return found;
    });
    EXPECT_TRUE(findings.empty()) << joined(findings);
  }

  static inline std::unique_ptr<test_support::Xvfb> xvfb_;
  static inline std::string xvfb_failure_ = "Xvfb did not start";
  std::unique_ptr<HostUnderTest> host_;
};

TEST_P(HostConformance, TheMachineRunsProgramsInTheOrderOfTheContract) {
  expect_conforms(check_program_runs);
}

TEST_P(HostConformance, TextModeAroundGraphicsAndOneRefreshFromEachOpen) {
  expect_conforms(check_text_and_graphics);
}

TEST_P(HostConformance, TheClockRunsForwardAndASleepLastsUntilItsDeadline) {
  expect_conforms(check_clock);
}

// The hosts a user can reach: those that take keys (in graphics, in text mode) and those that
// can be asked to close.
class HostTakingKeys : public HostConformance {};
class HostTakingKeysInTextMode : public HostConformance {};
class HostAskedToClose : public HostConformance {};
class HostWhoseDisplayIsLost : public HostConformance {};

TEST_P(HostTakingKeys, AKeyEndsAWaitAndArrivesPcStyle) {
  expect_conforms(check_key_in_graphics);
}

TEST_P(HostTakingKeysInTextMode, AKeyEndsAWaitAndArrivesPcStyle) {
  expect_conforms(check_key_in_text_mode);
}

TEST_P(HostAskedToClose, ACloseRequestEndsAWaitAndClosesTheDisplay) {
  expect_conforms(check_close_request);
}

TEST_P(HostWhoseDisplayIsLost, ADestroyedDisplayEndsAWaitAndIsLost) {
  expect_conforms(check_display_lost);
}

std::vector<HostCase> hosts_where(bool HostKind::*can) {
  std::vector<HostCase> found;
  for (const HostCase& host_case : host_cases)
    if (host_case.kind.*can) found.push_back(host_case);
  return found;
}

std::string host_name(const ::testing::TestParamInfo<HostCase>& param_info) {
  return param_info.param.kind.name;
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostConformance, ::testing::ValuesIn(host_cases), host_name);
INSTANTIATE_TEST_SUITE_P(Hosts, HostTakingKeys,
                         ::testing::ValuesIn(hosts_where(&HostKind::types_keys)), host_name);
INSTANTIATE_TEST_SUITE_P(Hosts, HostTakingKeysInTextMode,
                         ::testing::ValuesIn(hosts_where(&HostKind::types_keys_in_text)),
                         host_name);
INSTANTIATE_TEST_SUITE_P(Hosts, HostAskedToClose,
                         ::testing::ValuesIn(hosts_where(&HostKind::asks_to_close)), host_name);
INSTANTIATE_TEST_SUITE_P(Hosts, HostWhoseDisplayIsLost,
                         ::testing::ValuesIn(hosts_where(&HostKind::can_be_lost)), host_name);

}  // namespace
