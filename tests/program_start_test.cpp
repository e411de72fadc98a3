// The one program start as every platform runs it, on a platform record of the test's own whose
// parts note each call: the exit status and the one line of each way a run fails, the checks
// that come before anything is made, and what the record's trace and environment parts give.
#include "start/program_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/settings.h"
#include "services/headless_host.h"
#include "tests/support/files.h"

namespace {

using test_support::TemporaryDirectory;

void draws_nothing() {}

// What the record's parts saw: the order of the calls and the lines reported.
struct Seen {
  std::vector<std::string> calls;
  std::vector<std::string> lines;
};
// For the parts that are plain function pointers.
Seen* g_seen = nullptr;

// Laid out as a process environment is, with a null pointer to end it. The first name is a
// misspelt setting; the second lacks the SWEEPS_ prefix and must draw no warning.
const char* g_environment[] = {"SWEEPS_SPEDD=1", "HOME=/nowhere", nullptr};

// Builds a platform whose parts work except for recording, which throws. A test replaces single
// parts afterwards to make them fail.
start::Platform noting_platform(const pc::Settings& settings) {
  start::Platform platform;
  platform.install_endings = [] { g_seen->calls.push_back("endings"); };
  // The settings are copied into the lambda here, so a change the caller makes to its own object
  // later is not seen by the run.
  platform.read_settings = [settings] {
    g_seen->calls.push_back("settings");
    return settings;
  };
  platform.remove_leftovers = [](const pc::Settings&) { g_seen->calls.push_back("leftovers"); };
  platform.check_trace_path = [](const std::string&) { g_seen->calls.push_back("trace check"); };
  platform.make_host = [](const pc::Settings&, const std::string&) -> start::HostHandle {
    g_seen->calls.push_back("host");
    return std::make_shared<services::HeadlessHost>(services::output_only_console());
  };
  // The body only throws, so the return type has to be written out; it would otherwise be deduced
  // as void.
  platform.start_recording = [](const std::string&) -> std::unique_ptr<pc::Recording> {
    g_seen->calls.push_back("recording");
    throw std::runtime_error("libsweeps_gif.so cannot be loaded: it is not there");
  };
  // Joined as "program: line", the form the expected texts take. Reports are kept apart from the
  // calls, so their place among the calls is not recorded.
  platform.report = [](const std::string& program, const std::string& line) {
    g_seen->lines.push_back(program + ": " + line);
  };
  return platform;
}

class ProgramStart : public ::testing::Test {
 protected:
  // The parts write through g_seen, so they may run only while a fixture exists; the destructor
  // sets it back to null.
  ProgramStart() { g_seen = &seen; }
  ~ProgramStart() override { g_seen = nullptr; }
  Seen seen;
  TemporaryDirectory scratch;
};

struct FailureCase {
  const char* label;
  // What the run asks for (its settings), and what of the platform fails.
  std::function<void(pc::Settings&, const std::filesystem::path& folder)> ask;
  std::function<void(start::Platform&)> break_platform;
  // In the cases below, a SettingsError ends in 2 and other exceptions end in 1.
  int status;
  // Only a beginning, because some lines go on with text that varies, such as a path in the
  // scratch folder.
  std::string line_start;  // the one line reported begins so
  // The exact calls in order. A part notes itself before it throws, so the failing part comes
  // last, and anything made after it would show as an extra entry.
  std::vector<std::string> calls;
};

// These two fill the slots of cases that need no change, so the loop can call both without a test;
// calling an empty std::function would throw.
void asks_nothing_more(pc::Settings&, const std::filesystem::path&) {}
void breaks_nothing(start::Platform&) {}

TEST_F(ProgramStart, EachFailureEndsWithItsStatusAndOneLineBeforeWhatItWouldHaveMade) {
  const std::vector<FailureCase> cases{
      {"a bad setting",
       asks_nothing_more,
       [](start::Platform& platform) {
         // The replacement must note the call itself, as the part it replaces no longer runs.
         platform.read_settings = []() -> pc::Settings {
           g_seen->calls.push_back("settings");
           throw pc::SettingsError("SWEEPS_SPEED=\"x\" is not accepted");
         };
       },
       2,
       "prog: SWEEPS_SPEED=\"x\" is not accepted",
       {"endings", "settings"}},
      {"a snapshot that cannot be written: no host is made, nothing is drawn",
       [](pc::Settings& settings, const std::filesystem::path& folder) {
         // The folder is never created, so the path cannot be written. The failure comes from the
         // start's own check, with no part of the platform broken.
         settings.snapshot_path = (folder / "no folder" / "shot.png").string();
       },
       breaks_nothing,
       2,
       "prog: SWEEPS_SNAPSHOT=",
       {"endings", "settings", "leftovers"}},
      {"a trace the platform refuses before anything is drawn",
       [](pc::Settings& settings, const std::filesystem::path& folder) {
         // The folder does exist here, so it is the platform's refusal, not the path, that ends
         // the run.
         settings.trace_path = (folder / "trace").string();
       },
       [](start::Platform& platform) {
         platform.check_trace_path = [](const std::string&) {
           g_seen->calls.push_back("trace check");
           throw pc::SettingsError("SWEEPS_TRACE cannot be written");
         };
       },
       2,
       "prog: SWEEPS_TRACE cannot be written",
       {"endings", "settings", "leftovers", "trace check"}},
      {"a display that cannot be had",
       asks_nothing_more,
       [](start::Platform& platform) {
         platform.make_host = [](const pc::Settings&, const std::string&) -> start::HostHandle {
           g_seen->calls.push_back("host");
           throw pc::SettingsError("SWEEPS_DISPLAY=\"window\" cannot be used here");
         };
       },
       2,
       "prog: SWEEPS_DISPLAY=\"window\" cannot be used here",
       {"endings", "settings", "leftovers", "host"}},
      {"a module that cannot be loaded",
       [](pc::Settings& settings, const std::filesystem::path& folder) {
         // Nothing needs breaking: asking for a recording is enough, since the noting platform's
         // start_recording throws. It is reached only after the host is made.
         settings.record_path = (folder / "movie.gif").string();
       },
       breaks_nothing,
       1,
       "prog: libsweeps_gif.so cannot be loaded: it is not there",
       {"endings", "settings", "leftovers", "host", "recording"}},
      {"too little memory, in words the user can act on",
       asks_nothing_more,
       [](start::Platform& platform) {
         platform.make_host = [](const pc::Settings&, const std::string&) -> start::HostHandle {
           g_seen->calls.push_back("host");
           throw std::bad_alloc();
         };
       },
       1,
       "prog: out of memory: the system gave the program less memory than the run needs",
       {"endings", "settings", "leftovers", "host"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Assigned in place, so g_seen still points at it, and the calls and lines of the case before
    // are dropped.
    seen = {};
    pc::Settings settings;
    settings.display = pc::Display::headless;
    // The order matters: ask must come before noting_platform, which copies the settings, and
    // break_platform after it, or its replacement would be overwritten.
    c.ask(settings, scratch.path());
    start::Platform platform = noting_platform(settings);
    c.break_platform(platform);
    EXPECT_EQ(start::start_program(platform, "prog", draws_nothing), c.status);
    EXPECT_EQ(seen.calls, c.calls);
    // Guards the index below. On failure it leaves the whole test, so the remaining cases do not
    // run.
    ASSERT_EQ(seen.lines.size(), 1u);
    EXPECT_EQ(seen.lines[0].substr(0, c.line_start.size()), c.line_start) << seen.lines[0];
  }
}

TEST_F(ProgramStart, ARunWarnsOfUnknownSettingsAndWritesTheTraceUnderThePlatformsName) {
  pc::Settings settings;
  settings.display = pc::Display::headless;
  settings.trace_path = (scratch / "asked").string();
  start::Platform platform = noting_platform(settings);
  // The cast only fits the char** type of a real environment; the strings are literals and must
  // not be written to.
  platform.environment = [] { return const_cast<char**>(g_environment); };
  // The system's own name for the path, as Windows gives one for a path of any length.
  platform.trace_file_name = [](const std::string& path) { return path + ".system"; };
  EXPECT_EQ(start::start_program(platform, "prog", draws_nothing), 0);
  // The trace check appears because a trace path is set; no recording appears because none was
  // asked for.
  EXPECT_EQ(seen.calls,
            (std::vector<std::string>{"endings", "settings", "leftovers", "trace check", "host"}));
  ASSERT_EQ(seen.lines.size(), 1u);
  EXPECT_NE(seen.lines[0].find("SWEEPS_SPEDD"), std::string::npos) << seen.lines[0];
  // The two checks belong together: the trace went to the translated name, and nothing was made
  // under the one asked for.
  EXPECT_FALSE(std::filesystem::exists(scratch / "asked"));
  EXPECT_TRUE(std::filesystem::is_regular_file(scratch / "asked.system"));
}

TEST_F(ProgramStart, ATraceThatCannotBeOpenedIsABadSettingNamingItsPath) {
  pc::Settings settings;
  settings.trace_path = (scratch / "no folder" / "trace").string();
  const start::Platform platform = noting_platform(settings);
  try {
    // Called directly, not through start_program, so that the exception itself reaches the test.
    start::machine_connections(platform, settings);
    ADD_FAILURE() << "the trace was opened";
  } catch (const pc::SettingsError& error) {
    const std::string text = error.what();
    // rfind with position 0 tries only the start of the text, so a result of 0 means the message
    // begins this way. The reason inside the brackets is left unchecked.
    EXPECT_EQ(text.rfind("SWEEPS_TRACE=\"" + settings.trace_path + "\" cannot be written (", 0), 0u)
        << text;
    EXPECT_NE(text.find("): use the path of a file to write the trace to"), std::string::npos)
        << text;
  }
}

TEST(ProgramName, IsTheLastPartOfThePathEscaped) {
  EXPECT_EQ(start::program_name("/usr/libexec/sweeps/glide_edge"), "glide_edge");
  EXPECT_EQ(start::program_name("glide_edge"), "glide_edge");
  // With no name given, a fixed one stands in, so a message still has something to begin with.
  EXPECT_EQ(start::program_name(nullptr), "sweeps");
  // A name that would end the message's line, or drive the terminal, is escaped.
  EXPECT_EQ(start::program_name("./odd\nname\x1b"), "odd\\nname\\x1b");
}

}  // namespace
