// The emulated PC as one portable device model: the files of pc/ include only the standard
// library and each other and name no display, image or signal library; whatever the machine
// reads or writes beyond its host reaches it through its connections (pc/connections.h), so a
// failed output is told to the messages it was given and a driver file comes from the driver
// files it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "erase/erase.h"
#include "linux/linux_platform.h"
#include "pc/connections.h"
#include "pc/machine.h"
#include "pc/services.h"
#include "tests/support/files.h"
#include "tests/support/headless_run.h"

namespace {

namespace fs = std::filesystem;

// Checks the emulated machine in two ways, by searching its source text and by running it against
// fakes. The first two tests share machine_files(), which reads the folder's sources, and match
// regular expressions against them: the first on the raw text, the second on what code_of()
// leaves. The other two put fakes into a pc::Connections, move it into a pc::Machine and then
// compare what the fakes were given and what came back. The fakes for outputs write into a Given
// that the test owns, so it must outlive the machine. A header missing from the set below, such as
// <unistd.h> or <stdint.h>, fails the include test.
const std::set<std::string> standard_headers{"algorithm",
                                             "any",
                                             "array",
                                             "atomic",
                                             "barrier",
                                             "bit",
                                             "bitset",
                                             "cassert",
                                             "cctype",
                                             "cerrno",
                                             "cfenv",
                                             "cfloat",
                                             "charconv",
                                             "chrono",
                                             "cinttypes",
                                             "climits",
                                             "clocale",
                                             "cmath",
                                             "codecvt",
                                             "compare",
                                             "complex",
                                             "concepts",
                                             "condition_variable",
                                             "coroutine",
                                             "csetjmp",
                                             "csignal",
                                             "cstdarg",
                                             "cstddef",
                                             "cstdint",
                                             "cstdio",
                                             "cstdlib",
                                             "cstring",
                                             "ctime",
                                             "cuchar",
                                             "cwchar",
                                             "cwctype",
                                             "deque",
                                             "exception",
                                             "execution",
                                             "filesystem",
                                             "format",
                                             "forward_list",
                                             "fstream",
                                             "functional",
                                             "future",
                                             "initializer_list",
                                             "iomanip",
                                             "ios",
                                             "iosfwd",
                                             "iostream",
                                             "istream",
                                             "iterator",
                                             "latch",
                                             "limits",
                                             "list",
                                             "locale",
                                             "map",
                                             "memory",
                                             "memory_resource",
                                             "mutex",
                                             "new",
                                             "numbers",
                                             "numeric",
                                             "optional",
                                             "ostream",
                                             "queue",
                                             "random",
                                             "ranges",
                                             "ratio",
                                             "regex",
                                             "scoped_allocator",
                                             "semaphore",
                                             "set",
                                             "shared_mutex",
                                             "source_location",
                                             "span",
                                             "sstream",
                                             "stack",
                                             "stdexcept",
                                             "stop_token",
                                             "streambuf",
                                             "string",
                                             "string_view",
                                             "syncstream",
                                             "system_error",
                                             "thread",
                                             "tuple",
                                             "type_traits",
                                             "typeindex",
                                             "typeinfo",
                                             "unordered_map",
                                             "unordered_set",
                                             "utility",
                                             "valarray",
                                             "variant",
                                             "vector",
                                             "version"};

struct SourceFile {
  std::string name;  // "pc/machine.cpp"
  std::string text;
};

// Reads the .cpp and .h files directly inside pc/. The iterator does not descend into subfolders,
// which agrees with the include test's refusal of names with a second slash. The files come in no
// fixed order, and a missing folder throws, which fails the calling test.
std::vector<SourceFile> machine_files() {
  std::vector<SourceFile> files;
  for (const auto& entry : fs::directory_iterator(fs::path(SWEEPS_SOURCE_DIR) / "pc")) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".cpp" || extension == ".h")
      files.push_back(
          {"pc/" + entry.path().filename().string(), test_support::read_text_file(entry.path())});
  }
  return files;
}

// The text without its comments and string literals, which may speak of anything.
std::string code_of(const std::string& text) {
  // At each position the leftmost match wins, so a // inside a string goes with the string and a
  // quote inside a comment goes with the comment. [\s\S] lets a block comment run over several
  // lines, which a plain dot would not.
  static const std::regex comment_or_string(R"(//[^\n]*|/\*[\s\S]*?\*/|"(\\.|[^"\\\n])*")");
  // A space rather than nothing takes the place of each match, so the words on either side of a
  // removed comment cannot join into a new name.
  return std::regex_replace(text, comment_or_string, " ");
}

TEST(MachineFolder, IncludesOnlyTheStandardLibraryAndItsOwnFiles) {
  const std::vector<SourceFile> files = machine_files();
  // With no files the loop below would pass without checking anything, so a wrong folder has to
  // stop the test here.
  ASSERT_GT(files.size(), 10u) << "the machine's files are not where the test looks";
  // Group 1 is the opening delimiter and group 2 the name. The anchor at the start of the line
  // keeps an include commented out with // from matching.
  const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  for (const SourceFile& file : files) {
    // Works on the raw text, as code_of() would blank the name in #include "pc/machine.h" along
    // with every other string.
    std::istringstream lines(file.text);
    for (std::string line; std::getline(lines, line);) {
      std::smatch found;
      if (!std::regex_search(line, found, include)) continue;
      const std::string name = found[2];
      if (found[1] == "<") {
        EXPECT_TRUE(standard_headers.count(name)) << file.name << " includes <" << name << ">";
      } else {
        // The search for a slash starts at 3, just past "pc/": "pc/machine.h" has none left and
        // passes, while "pc/sub/x.h" is refused. A bare "machine.h" fails on the prefix.
        EXPECT_TRUE(name.starts_with("pc/") && name.find('/', 3) == std::string::npos &&
                    fs::exists(fs::path(SWEEPS_SOURCE_DIR) / name))
            << file.name << " includes \"" << name << "\"";
      }
    }
  }
}

TEST(MachineFolder, NamesNoDisplayImageOrSignalLibraryAndWritesNoStandardError) {
  // The two literals join into one pattern. The \b at each end makes it match whole identifiers:
  // signal is reported but signals is not, while SDL\w* takes any name that begins with SDL. A
  // variable or member with one of these names is reported as well.
  const std::regex outside(
      R"(\b(SDL\w*|chafa\w*|png_\w+|Gif\w*|[DE]Gif\w*|dlopen|dlsym|signal|sigaction|raise|)"
      R"(sig_atomic_t|SIG[A-Z_]+|stderr|cerr|clog|STDERR_FILENO|isatty|fprintf|fputc)\b)");
  for (const SourceFile& file : machine_files()) {
    // Kept in a named variable because the regex iterators point into the string for the whole
    // loop.
    const std::string code = code_of(file.text);
    for (std::sregex_iterator it(code.begin(), code.end(), outside), end; it != end; ++it)
      ADD_FAILURE() << file.name << " names " << it->str();
  }
}

// What a machine told its user, in order.
class KeptMessages : public pc::Messages {
 public:
  // The prefix sets progress lines apart from say() messages, so that one list can show both the
  // kind and the order of the calls.
  void progress(std::string_view line) override { told.push_back("progress " + std::string(line)); }
  void end_progress() override { told.push_back("end of progress"); }
  void say(std::string_view message) override { told.push_back(std::string(message)); }
  std::vector<std::string> told;
};

// What the fakes below were given; kept outside them, as the machine drops an output once it
// failed.
struct Given {
  int frames = 0;
  // Stays 0 if the snapshot writer is never called.
  int snapshot_width = 0;
  std::string trace;
};

// Accepts each frame and fails only at finish(), so the reason in failure_ matters once the
// recording has ended.
class FailingRecording : public pc::Recording {
 public:
  explicit FailingRecording(Given& given) : given_(given) {}
  void frame(const pc::ScreenView&, const pc::Rect&, std::chrono::nanoseconds) override {
    ++given_.frames;
  }
  bool finish(std::chrono::nanoseconds) override { return false; }
  const std::string& failure() const override { return failure_; }

 private:
  Given& given_;
  std::string failure_ = "the disk is full";
};

class FailingSnapshot : public pc::SnapshotWriter {
 public:
  explicit FailingSnapshot(Given& given) : given_(given) {}
  bool write(const pc::ScreenView& screen, std::string* failure) override {
    // Noted before failing, so the test can tell that the writer was handed the real screen
    // although nothing was written.
    given_.snapshot_width = screen.width;
    *failure = "no room";
    return false;
  }

 private:
  Given& given_;
};

// Takes `lines_allowed` lines, then fails.
class ShortTraceFile : public pc::TraceFile {
 public:
  ShortTraceFile(Given& given, int lines_allowed) : given_(given), lines_allowed_(lines_allowed) {}
  bool write(std::string_view lines) override {
    // Each call counts as one line, whatever it holds. With 2000 allowed, calls 1 to 2000 see 2000
    // down to 1 and succeed; call 2001 sees 0 and fails, as do later ones, since the count goes on
    // below zero. Refused text is not added to the trace.
    if (lines_allowed_-- <= 0) return false;
    given_.trace += lines;
    return true;
  }
  const std::string& failure() const override { return failure_; }

 private:
  Given& given_;
  int lines_allowed_;
  std::string failure_ = "the trace's disk is full";
};

TEST(MachineConnections, EachFailedOutputIsToldToItsMessagesOnceAndFailsTheRun) {
  pc::Settings settings = sweeps_test::headless_settings("50:32");
  settings.record_path = "out.gif";
  settings.snapshot_path = "shot.png";
  settings.trace_path = "trace.txt";
  // Declared before the machine, like the messages and the host, so that they are destroyed after
  // it; the fakes and the connections hold only references or pointers to them.
  Given given;
  KeptMessages messages;
  pc::Connections connections;
  connections.recording = std::make_unique<FailingRecording>(given);
  connections.snapshot = std::make_unique<FailingSnapshot>(given);
  connections.trace = std::make_unique<ShortTraceFile>(given, 2000);
  connections.messages = &messages;
  linux_platform::HeadlessHost host;
  // The connections own the three outputs through unique pointers, so they can only be moved in,
  // and the test cannot reach the fakes afterwards except through `given`.
  pc::Machine machine(settings, host, "glide_edge", std::move(connections));

  // The result must be 1 because outputs failed; the checks below show that the outputs were still
  // used.
  EXPECT_EQ(machine.run(sweeps::glide_edge), 1);
  EXPECT_GT(given.frames, 0);
  EXPECT_EQ(given.snapshot_width, 640) << "the snapshot writer was given the screen";
  EXPECT_EQ(std::count(given.trace.begin(), given.trace.end(), '\n'), 2000);
  // Fatal on a mismatch because the lines below index the list up to 4. Five means the progress
  // line, its end and one message for each failed output, with the trace's last.
  ASSERT_EQ(messages.told.size(), 5u);
  // Only the start is compared, leaving the rest of the progress line free to change.
  EXPECT_TRUE(messages.told[0].starts_with("progress recording glide_edge [")) << messages.told[0];
  EXPECT_EQ(messages.told[1], "end of progress");
  EXPECT_EQ(messages.told[2],
            "glide_edge: no recording was written to \"out.gif\": the disk is full");
  EXPECT_EQ(messages.told[3], "glide_edge: cannot write the snapshot \"shot.png\": no room");
  EXPECT_EQ(messages.told[4],
            "glide_edge: cannot write the trace \"trace.txt\": the trace's disk is full");
}

// Answers every driver file with `code` and notes what was asked.
class AnsweringDriverFiles : public pc::DriverFiles {
 public:
  explicit AnsweringDriverFiles(std::int16_t code) : code_(code) {}
  std::int16_t load(const std::string& directory, std::string_view driver_name) const override {
    asked.push_back(directory + "|" + std::string(driver_name));
    return code_;
  }
  // Mutable because load() is const yet has to record each request, as directory, bar and driver
  // name.
  mutable std::vector<std::string> asked;

 private:
  std::int16_t code_;
};

TEST(MachineConnections, ADriverFileComesFromTheDriverFilesGivenElseItIsMissing) {
  struct Case {
    const char* what;
    std::optional<std::int16_t> answer;  // none: the machine has no driver files
    std::int16_t result;
  };
  // An answer of 0 or -4 must come back unchanged from graphresult(), while a machine with no
  // driver files must report -3 by itself.
  const Case cases[] = {
      {"found", 0, 0}, {"invalid", -4, -4}, {"no driver files", std::nullopt, -3}};
  for (const Case& c : cases) {
    // Built in the third case too, where value_or(0) merely supplies a code: the object is never
    // connected, so its 0 cannot hide the expected -3.
    AnsweringDriverFiles files(c.answer.value_or(0));
    pc::Connections connections;
    if (c.answer) connections.driver_files = &files;
    linux_platform::HeadlessHost host;
    pc::Machine machine(sweeps_test::headless_settings("", pc::Adapter::hercules), host, "test",
                        std::move(connections));
    // DETECT leaves the choice of driver to initgraph(), so the name HERC expected below follows
    // from the hercules adapter in the settings.
    std::int16_t driver = pc::DETECT, mode = 0;
    pc::initgraph(&driver, &mode, "drivers");
    EXPECT_EQ(pc::graphresult(), c.result) << c.what;
    if (c.answer) {
      // Comparing the whole list also shows that the driver was asked for exactly once.
      EXPECT_EQ(files.asked, std::vector<std::string>{"drivers|HERC"}) << c.what;
    }
    // The width is checked only where graphics started; 719 is the last column of a screen 720
    // pixels wide.
    if (c.result == 0) {
      EXPECT_EQ(pc::getmaxx(), 719) << c.what;
    }
    pc::closegraph();
  }
}

}  // namespace
