#include "tests/support/host_duties.h"

#include <sstream>

#include "pc/machine.h"
#include "ramp/ramp.h"
#include "tools/tools.h"
#include "xor/xor.h"

namespace sweeps_test {

using namespace std::chrono_literals;

std::string joined(const Findings& findings) {
  std::string text;
  for (const std::string& finding : findings) text += finding + "\n";
  return text;
}

namespace {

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

}  // namespace

void check_program_runs(pc::Host& host, const HostKind& kind, User&, Findings& findings) {
  for (const ProgramRun& program : program_runs) {
    Findings found;
    OrderCheckingHost checking(host, found);
    pc::Settings settings;
    settings.display = pc::Display::headless;
    settings.unlimited_speed = true;
    settings.fixed_clock = 1000;
    settings.keys = pc::parse_scripted_keys(program.keys);
    int status = -1;
    {
      pc::Machine machine(settings, checking, program.name, kind.connections(settings));
      status = machine.run(program.routine);
    }
    if (status != 0) found.push_back("ended with status " + std::to_string(status));
    if (checking.opens == 0 || checking.presents == 0) found.push_back("nothing was presented");
    if (checking.open_now()) found.push_back("graphics left open at the end");
    for (const std::string& finding : found) findings.push_back(program.name + (": " + finding));
  }
}

namespace {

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
  // Written into one stream: "{" + text + " }" makes GCC 12 at -O3 warn falsely of an
  // overlapping copy (-Wrestrict) inside the string's insert.
  std::ostringstream out;
  out << "{";
  for (const std::uint8_t key : keys) out << " " << int{key};
  out << " }";
  return out.str();
}

bool ended(pc::KeyState state) {
  return state == pc::KeyState::closed || state == pc::KeyState::lost;
}

}  // namespace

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

namespace {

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

}  // namespace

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

}  // namespace sweeps_test
