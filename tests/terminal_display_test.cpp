// The terminal display: the screen drawn in a terminal with libchafa, keys from the terminal,
// and the terminal put back however the program ends.
//
// Real programs run in a private tmux, a terminal emulator whose cells can be read back: the
// drawing appears, fitted at 4:3 and centred, follows a resize, and after a key, Ctrl-C or a
// signal the pane is in its normal state again. The backend itself also runs in a forked process
// on a pseudo-terminal, where its output and the terminal's mode can be read directly: the form
// it picks for each kind of terminal, crashes, keys, drawing only what changed, the frame rate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalogue/catalogue_table.h"
#include "erase/erase.h"
#include "linux/linux_platform.h"
#include "native/hosts.h"
#include "pc/line.h"
#include "pc/machine.h"
#include "pc/screen.h"
#include "pc/settings.h"
#include "ramp/ramp.h"
#include "shared/graphics.h"
#include "shared/sweep.h"
#include "tests/support/files.h"
#include "tests/support/headless_run.h"
#include "tests/support/pc_colours.h"
#include "tests/support/pty_child.h"
#include "tests/support/test_picture.h"
#include "tests/support/tmux.h"
#include "xor/xor.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pc::Rgb;
using pc::Screen;
using pc::ShownColours;
using test_support::draw_test_picture;
using test_support::PtyChild;
using test_support::read_text_file;
using test_support::TemporaryDirectory;
using test_support::TerminalCells;
using test_support::TmuxSession;
using test_support::wait_until;

using sweeps_test::pc_colours;

constexpr std::string_view alternate_screen_on = "\x1b[?1049h";
constexpr std::string_view alternate_screen_off = "\x1b[?1049l";
constexpr std::string_view cursor_hidden = "\x1b[?25l";
constexpr std::string_view cursor_shown = "\x1b[?25h";
constexpr std::string_view colours_reset = "\x1b[0m";
constexpr std::string_view ask_device_attributes = "\x1b[c";
// The red box of the test picture in 24-bit colour, as foreground or background.
constexpr std::string_view box_in_true_colour = "8;2;170;0;0";

// True when `stty -a` output shows the mode flag on (as "echo", not "-echo").
bool mode_flag_on(const std::string& stty, const std::string& flag) {
  std::istringstream words(stty);
  std::string word;
  bool on = false;
  while (words >> word) {
    if (word == flag) on = true;
    if (word == "-" + flag) return false;
  }
  return on;
}

// ---- picture geometry in a terminal's cells -----------------------------------------------

struct CellBox {
  int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left
  int columns() const { return right - left + 1; }
  int rows() const { return bottom - top + 1; }
};

// The cells that show a colour other than black: the test picture, blue to its edges (the
// border around it is black).
CellBox picture_cells(const TerminalCells& cells) {
  CellBox box{1 << 20, 1 << 20, -1, -1};
  for (int y = 0; y < static_cast<int>(cells.size()); ++y)
    for (int x = 0; x < static_cast<int>(cells[y].size()); ++x)
      if (const auto shown = cells[y][x].shown(); shown && *shown != Rgb{0, 0, 0}) {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x);
        box.bottom = std::max(box.bottom, y);
      }
  return box;
}

// What a cell looks like: its symbol and the colours that show (a blank shows only its
// background); two cells that look alike may still differ in colours that do not show.
struct Look {
  std::string text;
  std::optional<Rgb> front, back;
  bool operator==(const Look&) const = default;
};

Look look_of(const test_support::TerminalCell& cell) {
  Look look{cell.text, cell.foreground, cell.background};
  if (cell.inverse) std::swap(look.front, look.back);
  if (look.text == " ") look.front.reset();
  if (look.text == "\u2588") look.back.reset();  // the full block
  return look;
}

bool shows_drawing(const TerminalCells& cells) {
  for (const auto& row : cells)
    for (const auto& cell : row) {
      const auto shown = cell.shown();
      if (shown && *shown != Rgb{0, 0, 0}) return true;
    }
  return false;
}

// The picture is the largest 4:3 rectangle that fits (cells twice as tall as wide, as tmux
// reports them), centred; otherwise says what is wrong.
std::string misfit(const CellBox& box, int columns, int rows) {
  std::ostringstream problem;
  if (box.right < box.left) return "no picture";
  const bool fills_width = box.columns() == columns;
  const bool fills_height = box.rows() == rows;
  // 4:3 with cells of 1:2 is 8 columns for 3 rows; within one row or column.
  if (std::abs(3 * box.columns() - 8 * box.rows()) > 8)
    problem << "shape " << box.columns() << "x" << box.rows() << " is not 4:3; ";
  if (!fills_width && !fills_height) problem << "fills neither width nor height; ";
  if (std::abs(box.left - (columns - 1 - box.right)) > 1)
    problem << "not centred across (" << box.left << ".." << box.right << "); ";
  if (std::abs(box.top - (rows - 1 - box.bottom)) > 1)
    problem << "not centred down (" << box.top << ".." << box.bottom << "); ";
  return problem.str();
}

// Every cell outside `box` is a blank painted black, whatever the terminal's own background;
// otherwise says where one is not.
std::string border_problem(const TerminalCells& cells, const CellBox& box) {
  std::ostringstream problem;
  int wrong = 0;
  for (int y = 0; y < static_cast<int>(cells.size()); ++y)
    for (int x = 0; x < static_cast<int>(cells[y].size()); ++x) {
      if (x >= box.left && x <= box.right && y >= box.top && y <= box.bottom) continue;
      const auto& cell = cells[y][x];
      if (cell.text == " " && cell.shown() == Rgb{0, 0, 0}) continue;
      if (++wrong <= 3)
        problem << "border cell " << x << "," << y << " is \"" << cell.text << "\" on "
                << (cell.shown() ? "a colour" : "the terminal's background") << "; ";
    }
  if (wrong > 3) problem << wrong << " border cells are not black; ";
  return problem.str();
}

// ---- real programs in tmux ----------------------------------------------------------------

// A program run in a tmux pane by a shell script that records, once it has ended, its exit
// status and the terminal's mode, then prints a line and stays, so the pane can be inspected.
class ProgramInTmux {
 public:
  ProgramInTmux(const std::string& program, int columns, int rows) {
    std::ofstream script(directory_ / "run.sh");
    // The script itself survives the Ctrl-C that ends the program; the program's pid is that of
    // the inner shell, which becomes the program.
    script << "trap : INT\n"
           << "sh -c 'echo $$ > pid; exec env SWEEPS_DISPLAY=terminal SWEEPS_CLOCK=1 \"$0\"' '"
           << program << "'\n"
           << "echo \"status $?\" > after.tmp\n"
           << "stty -a >> after.tmp\n"
           << "mv after.tmp after\n"
           << "echo ended\n"
           << "exec sleep 600\n";
    script.close();
    tmux_.emplace("sh ./run.sh", columns, rows, directory_.path().string());
  }

  TmuxSession& tmux() { return *tmux_; }
  TerminalCells cells() const { return test_support::parse_capture(tmux_->capture()); }

  pid_t pid() const {
    return static_cast<pid_t>(std::atoi(read_text_file(directory_ / "pid").c_str()));
  }

  // What the script recorded after the program ended, once it has.
  std::optional<std::string> after() const {
    if (!fs::exists(directory_ / "after")) return std::nullopt;
    return read_text_file(directory_ / "after");
  }

 private:
  TemporaryDirectory directory_;
  std::optional<TmuxSession> tmux_;  // ends before its directory goes
};

std::string program_path(const char* name) {
  return std::string(SWEEPS_BIN_DIR) + "/" + name;
}

class ProgramInTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(fs::exists(program_path("glide_free"))) << "build glide_free first";
  }
};

struct Ending {
  const char* name;
  std::function<void(ProgramInTmux&)> end;
  int status;  // as the shell reports it: 128 + the signal for a program a signal ended
};

void PrintTo(const Ending& ending, std::ostream* out) {
  *out << ending.name;
}

class ProgramEnding : public ProgramInTerminal, public ::testing::WithParamInterface<Ending> {};

TEST_P(ProgramEnding, LeavesTheTerminalAsItWas) {
  ProgramInTmux run(program_path("glide_free"), 100, 40);
  // A program that ends at once shows nothing, and is not waited for.
  wait_until([&] { return shows_drawing(run.cells()) || run.after(); }, 10s);
  ASSERT_TRUE(shows_drawing(run.cells())) << "the drawing never appeared:\n"
                                          << run.tmux().capture();
  // The state that must be undone is really there while the program runs.
  EXPECT_EQ(run.tmux().query("#{alternate_on}"), "1");
  EXPECT_EQ(run.tmux().query("#{cursor_flag}"), "0");

  GetParam().end(run);
  ASSERT_TRUE(wait_until([&] { return run.after().has_value(); }, 10s))
      << "the program did not end:\n"
      << run.tmux().capture();
  const std::string after = *run.after();
  EXPECT_EQ(after.substr(0, after.find('\n')), "status " + std::to_string(GetParam().status));
  EXPECT_TRUE(mode_flag_on(after, "icanon")) << after;
  EXPECT_TRUE(mode_flag_on(after, "echo")) << after;
  ASSERT_TRUE(wait_until([&] { return run.tmux().query("#{alternate_on}") == "0"; }, 2s));
  EXPECT_EQ(run.tmux().query("#{cursor_flag}"), "1");
  // What the shell prints next comes out in the terminal's own colours.
  const TerminalCells cells = run.cells();
  bool found = false;
  for (const auto& row : cells) {
    std::string text;
    for (const auto& cell : row) text += cell.text;
    if (text.rfind("ended", 0) != 0) continue;
    found = true;
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_FALSE(row[i].has_colour()) << "colour left on at \"ended\"";
      EXPECT_FALSE(row[i].inverse);
    }
  }
  EXPECT_TRUE(found) << run.tmux().capture();
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ProgramEnding,
    ::testing::Values(
        Ending{"Key", [](ProgramInTmux& run) { run.tmux().send_keys("x"); }, 0},
        Ending{"CtrlC", [](ProgramInTmux& run) { run.tmux().send_keys("C-c"); }, 128 + SIGINT},
        Ending{"Sigterm", [](ProgramInTmux& run) { kill(run.pid(), SIGTERM); }, 128 + SIGTERM},
        Ending{"Sighup", [](ProgramInTmux& run) { kill(run.pid(), SIGHUP); }, 128 + SIGHUP}),
    [](const auto& test) { return std::string(test.param.name); });

// Ctrl-Z at a shell with job control: the terminal is put back before the program stops, so
// the shell's prompt works; `fg` brings the picture back whole, and the program then ends as
// usual. (A program without a job-control shell above it is never stopped: nobody could
// continue it.)
TEST_F(ProgramInTerminal, CtrlZGivesTheTerminalBackUntilFg) {
  const TemporaryDirectory directory;
  {
    TmuxSession shell("exec bash --norc --noprofile -i", 100, 40, directory.path().string());
    shell.send_keys("SWEEPS_DISPLAY=terminal SWEEPS_CLOCK=1 " + program_path("glide_free"));
    shell.send_keys("Enter");
    const auto cells = [&] { return test_support::parse_capture(shell.capture()); };
    ASSERT_TRUE(wait_until([&] { return shows_drawing(cells()); }, 10s)) << shell.capture();

    shell.send_keys("C-z");
    ASSERT_TRUE(wait_until([&] { return shell.query("#{alternate_on}") == "0"; }, 5s))
        << "the terminal was not given back:\n"
        << shell.capture();
    EXPECT_TRUE(
        wait_until([&] { return shell.capture().find("Stopped") != std::string::npos; }, 5s))
        << shell.capture();
    EXPECT_EQ(shell.query("#{cursor_flag}"), "1");

    shell.send_keys("fg; echo status $? > after; stty -a >> after");
    shell.send_keys("Enter");
    ASSERT_TRUE(wait_until([&] { return shell.query("#{alternate_on}") == "1"; }, 5s))
        << "the picture did not come back:\n"
        << shell.capture();
    EXPECT_TRUE(wait_until([&] { return shows_drawing(cells()); }, 5s)) << shell.capture();

    shell.send_keys("x");
    ASSERT_TRUE(wait_until([&] { return fs::exists(directory / "after"); }, 10s))
        << shell.capture();
    ASSERT_TRUE(wait_until(
        [&] { return read_text_file(directory / "after").find("echo") != std::string::npos; }, 5s));
    const std::string after = read_text_file(directory / "after");
    EXPECT_EQ(after.substr(0, after.find('\n')), "status 0");
    EXPECT_TRUE(mode_flag_on(after, "icanon")) << after;
    EXPECT_TRUE(mode_flag_on(after, "echo")) << after;
    EXPECT_EQ(shell.query("#{alternate_on}"), "0");
  }
}

// The test picture, shown by a program of its own in the pane, is fitted to each size, and the
// strips beside it (or above and below) are painted black like a monitor's border, not left in
// the terminal's own background (white in a light theme).
TEST_F(ProgramInTerminal, PictureIsFittedCentredAndRefittedOnResize) {
  ASSERT_TRUE(fs::exists(program_path("terminal_picture"))) << "build terminal_picture first";
  struct Size {
    int columns, rows;
  };
  // Limited by the width, then a smaller terminal limited by the width, then one limited by
  // its height (the picture must also leave no cells of the earlier, larger one behind).
  const Size sizes[] = {{100, 40}, {60, 30}, {120, 20}};
  ProgramInTmux run(program_path("terminal_picture"), sizes[0].columns, sizes[0].rows);
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    if (&size != &sizes[0]) run.tmux().resize(size.columns, size.rows);
    std::string problem;
    const bool fitted = wait_until(
        [&] {
          const TerminalCells cells = run.cells();
          const CellBox box = picture_cells(cells);
          problem = misfit(box, size.columns, size.rows);
          if (problem.empty()) problem = border_problem(cells, box);
          return problem.empty() || run.after();
        },
        10s);
    ASSERT_TRUE(fitted && problem.empty()) << problem << "\n" << run.tmux().capture();
  }
}

// ---- the backend on a pseudo-terminal -----------------------------------------------------

bool canonical_with_echo(const termios& mode) {
  return (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0;
}

// The environment a terminal gives, and nothing else that detection looks at.
void use_terminal_environment(const char* term, bool inside_tmux) {
  for (const char* name : {"TERM", "TMUX", "STY", "COLORTERM", "TERM_PROGRAM", "VTE_VERSION",
                           "KITTY_WINDOW_ID", "WT_SESSION", "KONSOLE_VERSION", "LC_TERMINAL"})
    unsetenv(name);
  if (term != nullptr) setenv("TERM", term, 1);
  if (inside_tmux) setenv("TMUX", "/tmp/tmux-0/default,1,0", 1);
}

// The colours the host's view shows; each present copies the test's colours here first.
ShownColours g_shown{};

pc::ScreenView view_of(const Screen& screen) {
  return {screen.width(), screen.height(), screen.pixels().data(), &g_shown};
}

void present(pc::Host& backend, Screen& screen, const ShownColours& colours, bool colours_changed) {
  g_shown = colours;
  std::vector<pc::Rect> parts;
  screen.take_changed(&parts);
  if (colours_changed) parts.clear();
  backend.present(pc::Update{colours_changed, parts});
}

// Shows the test picture and leaves the backend open; the caller decides how the child ends.
std::unique_ptr<pc::Host> show_test_picture(Screen& screen) {
  auto backend = pc::make_terminal_host();
  backend->open(view_of(screen), "test");
  draw_test_picture(screen);
  present(*backend, screen, pc_colours, true);
  return backend;
}

// Everything written after the last frame's picture.
std::string after_last(const std::string& output, std::string_view marker) {
  const std::size_t at = output.rfind(marker);
  return at == std::string::npos ? std::string() : output.substr(at);
}

// ---- the form of the picture for each terminal ----

struct TerminalKind {
  const char* name;
  const char* term;  // nullptr: TERM is not set
  bool inside_tmux;
  std::vector<std::string_view> expected;  // in the output
  std::vector<std::string_view> absent;
  // What the terminal answers when asked for its device attributes; nullptr: it answers
  // nothing (as a terminal too old to know the question).
  const char* answer = nullptr;
};

void PrintTo(const TerminalKind& kind, std::ostream* out) {
  *out << kind.name;
}

class PictureForm : public ::testing::TestWithParam<TerminalKind> {};

TEST_P(PictureForm, SuitsTheTerminal) {
  const TerminalKind kind = GetParam();
  PtyChild child(100, 40, [&](int) {
    use_terminal_environment(kind.term, kind.inside_tmux);
    Screen screen(640, 480);
    auto backend = show_test_picture(screen);
    backend->close();
    return 0;
  });
  if (kind.answer != nullptr) {
    ASSERT_TRUE(child.wait_for_output(
        [](const std::string& out) { return out.find(ask_device_attributes) != std::string::npos; },
        10s));
    child.type(kind.answer);
  }
  const auto status = child.wait_end(10s);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  const std::string& out = child.output();
  for (std::string_view text : kind.expected)
    EXPECT_NE(out.find(text), std::string::npos) << "missing " << testing::PrintToString(text);
  for (std::string_view text : kind.absent)
    EXPECT_EQ(out.find(text), std::string::npos) << "unexpected " << testing::PrintToString(text);
  EXPECT_NE(out.find(alternate_screen_on), std::string::npos);
  EXPECT_NE(out.find(cursor_hidden), std::string::npos);
  // The picture came before the terminal was put back.
  const std::string tail = after_last(out, alternate_screen_off);
  EXPECT_GT(out.size() - tail.size(), 2000u) << "no picture was drawn";
}

const std::vector<std::string_view> true_colour{"38;2;", box_in_true_colour};
// Kitty images begin with an action (a=T); the terminal's graphics query is no image.
const std::vector<std::string_view> no_images{"\x1b_Ga=", "\x1bP"};
// Where the environment says what the terminal is, it is not asked.
const std::vector<std::string_view> no_images_no_question{"\x1b_G", "\x1bP", ask_device_attributes};
const std::vector<std::string_view> sixels{"\x1bP", "q\"", "\x1b\\"};
// Device attributes as xterm -ti vt340 answers (4: sixels), and as xterm answers by default.
constexpr const char* vt340_answer = "\x1b[?63;1;2;4;6;9;15;22c";
constexpr const char* xterm_answer = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";
constexpr const char* kitty_answer = "\x1b_Gi=31;OK\x1b\\\x1b[?62;c";

INSTANTIATE_TEST_SUITE_P(
    Terminals, PictureForm,
    ::testing::Values(
        TerminalKind{"Xterm", "xterm-256color", false, true_colour, no_images, xterm_answer},
        // xterm -ti vt340: the same environment, but the terminal says it draws sixels.
        TerminalKind{"XtermVt340", "xterm-256color", false, sixels, {"\x1b_Ga="}, vt340_answer},
        // A terminal the environment does not name that answers kitty's graphics query.
        TerminalKind{
            "KittyByItsAnswer", "xterm-256color", false, {"\x1b_Ga=T"}, {"\x1bP"}, kitty_answer},
        // Detection knows nothing: symbols in 24-bit colour.
        TerminalKind{"NoTerm", nullptr, false, true_colour, no_images},
        TerminalKind{"UnknownTerm", "unheard-of-terminal", false, true_colour, no_images},
        TerminalKind{"Tmux", "tmux-256color", true, true_colour, no_images_no_question},
        TerminalKind{"GnuScreen",
                     "screen",
                     false,
                     {"8;5;"},
                     {"8;2;", "\x1b_G", "\x1bP", ask_device_attributes}},
        // 16 colours: the red box is SGR 41.
        TerminalKind{"LinuxConsole",
                     "linux",
                     false,
                     {"41m"},
                     {"8;2;", "8;5;", "\x1b_G", ask_device_attributes}},
        TerminalKind{
            "Kitty", "xterm-kitty", false, {"\x1b_Ga=T"}, {"\x1bP", ask_device_attributes}},
        TerminalKind{"Sixel", "mlterm", false, sixels, {"\x1b_G", ask_device_attributes}},
        // No images through a multiplexer, whatever terminal it says it is.
        TerminalKind{"KittyInsideTmux", "xterm-kitty", true, true_colour, no_images_no_question}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- every way of ending puts the terminal back ----

enum class ChildEnds { by_close, by_exit, by_segfault, by_abort, when_told };

struct BackendEnding {
  const char* name;
  ChildEnds child;
  std::function<void(PtyChild&)> tell;  // what the test does to end a child that waits
  int signal;                           // the signal that ends the child, or 0
  int exit_status;                      // when no signal does
};

void PrintTo(const BackendEnding& ending, std::ostream* out) {
  *out << ending.name;
}

class BackendEndingTest : public ::testing::TestWithParam<BackendEnding> {};

TEST_P(BackendEndingTest, PutsTheTerminalBack) {
  const BackendEnding ending = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer takes SIGSEGV for itself and ends the process with its own report.
  if (ending.child == ChildEnds::by_segfault)
    GTEST_SKIP() << "a segfault ends in the address sanitizer's report in this build";
#endif
  PtyChild child(100, 40, [&](int) {
    use_terminal_environment("xterm-256color", false);
    Screen screen(640, 480);
    auto backend = show_test_picture(screen);
    switch (ending.child) {
      case ChildEnds::by_close:
        backend->close();
        return 0;
      case ChildEnds::by_exit:
        std::exit(3);
      case ChildEnds::by_segfault: {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        return 0;
      }
      case ChildEnds::by_abort:
        std::abort();
      case ChildEnds::when_told:
        break;
    }
    std::vector<std::uint8_t> keys;
    while (true) {
      backend->sleep_until(backend->now() + 1s);
      backend->poll_keys(keys);
    }
  });
  if (ending.child == ChildEnds::when_told) {
    ASSERT_TRUE(child.wait_for_output(
        [](const std::string& out) { return out.find(box_in_true_colour) != std::string::npos; },
        10s));
    EXPECT_FALSE(canonical_with_echo(child.mode())) << "the terminal never left line mode";
    ending.tell(child);
  }
  const auto status = child.wait_end(10s);
  ASSERT_TRUE(status.has_value()) << "the child did not end";
  if (ending.signal != 0) {
    ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
    EXPECT_EQ(WTERMSIG(*status), ending.signal);
  } else {
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), ending.exit_status);
  }
  EXPECT_TRUE(canonical_with_echo(child.mode()));
  const std::string tail = after_last(child.output(), box_in_true_colour);
  EXPECT_NE(tail.find(colours_reset), std::string::npos);
  EXPECT_NE(tail.find(cursor_shown), std::string::npos);
  EXPECT_NE(tail.find(alternate_screen_off), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, BackendEndingTest,
    ::testing::Values(BackendEnding{"Close", ChildEnds::by_close, nullptr, 0, 0},
                      BackendEnding{"ExitWithGraphicsOpen", ChildEnds::by_exit, nullptr, 0, 3},
                      BackendEnding{"Segfault", ChildEnds::by_segfault, nullptr, SIGSEGV, 0},
                      BackendEnding{"Abort", ChildEnds::by_abort, nullptr, SIGABRT, 0},
                      BackendEnding{"CtrlCTyped", ChildEnds::when_told,
                                    [](PtyChild& child) { child.type("\x03"); }, SIGINT, 0},
                      BackendEnding{"Sigterm", ChildEnds::when_told,
                                    [](PtyChild& child) { child.signal(SIGTERM); }, SIGTERM, 0},
                      BackendEnding{"Sighup", ChildEnds::when_told,
                                    [](PtyChild& child) { child.signal(SIGHUP); }, SIGHUP, 0},
                      BackendEnding{"Sigquit", ChildEnds::when_told,
                                    [](PtyChild& child) { child.signal(SIGQUIT); }, SIGQUIT, 0},
                      BackendEnding{"Sigusr1", ChildEnds::when_told,
                                    [](PtyChild& child) { child.signal(SIGUSR1); }, SIGUSR1, 0},
                      BackendEnding{"Sigpipe", ChildEnds::when_told,
                                    [](PtyChild& child) { child.signal(SIGPIPE); }, SIGPIPE, 0},
                      BackendEnding{"Sigalrm", ChildEnds::when_told,
                                    [](PtyChild& child) { child.signal(SIGALRM); }, SIGALRM, 0}),
    [](const auto& test) { return std::string(test.param.name); });

// A terminal that takes nothing - its output stopped by Ctrl-S, or a pseudo-terminal whose
// other side reads nothing - holds off neither a frame's signal ending nor the restore: the
// signal ends the child by that signal within a fraction of a second, with the terminal's mode
// put back. The child draws the whole picture again and again, so a frame is waiting to be
// written when the signal comes.
struct StalledTerminal {
  const char* name;
  bool stop_with_ctrl_s;  // otherwise the test just stops reading
  int signal;
};

void PrintTo(const StalledTerminal& stall, std::ostream* out) {
  *out << stall.name;
}

class TerminalTakingNothing : public ::testing::TestWithParam<StalledTerminal> {};

TEST_P(TerminalTakingNothing, DoesNotHoldOffTheEnding) {
  const StalledTerminal stall = GetParam();
  PtyChild child(100, 40, [](int) -> int {
    use_terminal_environment("xterm-256color", false);
    Screen screen(640, 480);
    auto backend = show_test_picture(screen);
    std::vector<std::uint8_t> keys;
    for (int frame = 0;; ++frame) {
      // Every colour changed each frame: the whole picture goes out every time.
      ShownColours colours = pc_colours;
      colours[1] = {static_cast<std::uint8_t>(frame), 0, 0};
      present(*backend, screen, colours, true);
      backend->poll_keys(keys);
    }
  });
  ASSERT_TRUE(child.wait_for_output(
      [](const std::string& out) { return out.find(box_in_true_colour) != std::string::npos; },
      10s));
  if (stall.stop_with_ctrl_s) child.type("\x13");
  // Long enough for the terminal's buffers to fill and a frame to wait.
  std::this_thread::sleep_for(1500ms);
  child.signal(stall.signal);
  const auto started = std::chrono::steady_clock::now();
  const auto status = child.wait_end(5s, stall.stop_with_ctrl_s);
  ASSERT_TRUE(status.has_value()) << "the signal did not end the child";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == stall.signal) << *status;
  EXPECT_TRUE(canonical_with_echo(child.mode()));
}

INSTANTIATE_TEST_SUITE_P(Stalls, TerminalTakingNothing,
                         ::testing::Values(StalledTerminal{"CtrlSThenSigterm", true, SIGTERM},
                                           StalledTerminal{"CtrlSThenSigint", true, SIGINT},
                                           StalledTerminal{"UnreadThenSigterm", false, SIGTERM},
                                           StalledTerminal{"UnreadThenSighup", false, SIGHUP}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- a terminal that cannot show the display ----

struct DumbTerminalRun {
  const char* name;
  std::vector<std::string> command;  // run on a pseudo-terminal with TERM=dumb, no display
  const char* display_setting;       // SWEEPS_DISPLAY, if set
  std::string_view said;             // the one line it says
  std::optional<int> status;         // nullopt: it runs on (headless) and is ended by the test
};

void PrintTo(const DumbTerminalRun& run, std::ostream* out) {
  *out << run.name;
}

class DumbTerminal : public ::testing::TestWithParam<DumbTerminalRun> {};

// TERM=dumb promises neither cursor movement nor colours: the terminal display is not chosen
// for it, and asked for by name it is refused in one line saying why; either way nothing of the
// display (the alternate screen, colours) is sent.
TEST_P(DumbTerminal, GetsNoTerminalDisplay) {
  const DumbTerminalRun run = GetParam();
  PtyChild child(100, 40, [&](int) -> int {
    use_terminal_environment("dumb", false);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SWEEPS_DISPLAY"}) unsetenv(name);
    if (run.display_setting != nullptr) setenv("SWEEPS_DISPLAY", run.display_setting, 1);
    std::vector<char*> argv;
    std::vector<std::string> words = run.command;
    words[0] = program_path(words[0].c_str());
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    return 127;
  });
  ASSERT_TRUE(child.wait_for_output(
      [&](const std::string& out) { return out.find(run.said) != std::string::npos; }, 10s))
      << child.output();
  if (!run.status) child.signal(SIGTERM);
  const auto status = child.wait_end(10s);
  ASSERT_TRUE(status.has_value());
  if (run.status) {
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == *run.status) << *status;
    EXPECT_EQ(std::count(child.output().begin(), child.output().end(), '\n'), 1) << child.output();
  }
  EXPECT_EQ(child.output().find(alternate_screen_on), std::string::npos);
  EXPECT_EQ(child.output().find("\x1b["), std::string::npos) << "escape sequences were sent";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DumbTerminal,
    ::testing::Values(DumbTerminalRun{"ChosenAutomatically",
                                      {"glide_free"},
                                      nullptr,
                                      "the terminal cannot be used (TERM=\"dumb\" names a terminal",
                                      std::nullopt},
                      DumbTerminalRun{
                          "AskedForBySetting",
                          {"glide_free"},
                          "terminal",
                          "SWEEPS_DISPLAY=\"terminal\" cannot be used here: TERM=\"dumb\"",
                          2},
                      DumbTerminalRun{"AskedForByTheLauncher",
                                      {"sweeps", "run", "glide_free", "--display", "terminal"},
                                      nullptr,
                                      "--display terminal cannot be used here: TERM=\"dumb\"",
                                      2}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- the cache of cells' looks ----

struct CachedProgram {
  const char* name;
  void (*routine)();
};

#define SWEEPS_CACHED_PROGRAM(name, ...) CachedProgram{#name, sweeps::name},
const CachedProgram cached_programs[] = {SWEEPS_PROGRAMS(SWEEPS_CACHED_PROGRAM)};
#undef SWEEPS_CACHED_PROGRAM

void PrintTo(const CachedProgram& program, std::ostream* out) {
  *out << program.name;
}

class CellCache : public ::testing::TestWithParam<CachedProgram> {};

// Every program, run at full speed on the terminal display for thousands of frames: each run of
// cells drawn with looks from the cache prints exactly what libchafa prints for it drawn afresh,
// and the cache serves many of them (a check that finds nothing in the cache proves nothing).
TEST_P(CellCache, PrintsExactlyWhatChafaPrintsAfresh) {
  constexpr int movements = 300;
  const CachedProgram program = GetParam();
  PtyChild child(100, 40, [&](int report) {
    use_terminal_environment("xterm-256color", false);
    pc::check_terminal_cell_cache(true);
    const auto host = pc::make_terminal_host();
    pc::Machine machine(sweeps_test::headless_settings(std::to_string(movements) + ":32"), *host,
                        program.name);
    const int status = machine.run(program.routine);
    const pc::TerminalCacheCounts counts = pc::terminal_cache_counts();
    std::string text = std::to_string(status);
    for (long long count : {counts.runs_from_cache, counts.cells_from_cache, counts.runs_checked,
                            counts.mismatches}) {
      text += ' ';
      text += std::to_string(count);
    }
    [[maybe_unused]] auto n = write(report, text.data(), text.size());
    return 0;
  });
  const auto status = child.wait_end(240s);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  std::istringstream report(child.report());
  long long program_status = -1, runs_from_cache = 0, cells_from_cache = 0, runs_checked = 0,
            mismatches = -1;
  report >> program_status >> runs_from_cache >> cells_from_cache >> runs_checked >> mismatches;
  const std::string& out = child.output();
  long long frames = 0;
  for (std::size_t at = out.find("\x1b[H"); at != std::string::npos;
       at = out.find("\x1b[H", at + 1))
    ++frames;
  std::cout << program.name << ": " << frames << " frames, " << runs_checked << " runs, "
            << runs_from_cache << " of them with " << cells_from_cache << " cells from the cache\n";
  EXPECT_EQ(program_status, 0);
  EXPECT_GE(frames, 1000);
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(4 * runs_from_cache, runs_checked) << "the cache served few runs";
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, CellCache, ::testing::ValuesIn(cached_programs),
                         [](const auto& test) { return std::string(test.param.name); });

// A program started with SIGHUP ignored (nohup) whose terminal goes away finds every read and
// write failing with EIO: it ends as a hang-up ends it, instead of running on into the void.
TEST(TerminalBackend, TerminalGoneEndsTheRunLikeAHangUpWhenSighupIsIgnored) {
  PtyChild child(100, 40, [](int) {
    use_terminal_environment("xterm-256color", false);
    signal(SIGHUP, SIG_IGN);
    pc::Settings settings;
    settings.fixed_clock = 1;
    const auto host = pc::make_terminal_host();
    pc::Machine machine(settings, *host, "glide_free",
                        linux_platform::machine_connections(settings));
    return machine.run(sweeps::glide_free);
  });
  ASSERT_TRUE(child.wait_for_output(
      [](const std::string& out) { return out.find("\x1b[H") != std::string::npos; }, 10s));
  child.hang_up();
  const auto status = child.wait_end(10s);
  ASSERT_TRUE(status.has_value()) << "the program ran on after its terminal was gone";
  ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
  EXPECT_EQ(WTERMSIG(*status), SIGHUP);
}

// ---- keys, idling, drawing what changed, the frame rate ----

// ---- sizes the terminal reports ----

// A memory figure of this process from /proc/self/status ("VmHWM", "VmRSS"), in KiB.
long memory_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

struct ReportedSizes {
  const char* name;
  const char* term;
  std::vector<winsize> sizes;  // set one after the other, each shown whole
  std::string_view drawn;      // in the output: the picture was drawn
};

void PrintTo(const ReportedSizes& sizes, std::ostream* out) {
  *out << sizes.name;
}

class ReportedSize : public ::testing::TestWithParam<ReportedSizes> {};

// Whatever size the terminal reports, in cells or pixels, huge or tiny, the picture is drawn
// and the display's memory stays about what the screen's own pixels need: far from what a
// picture of the reported size would take (gigabytes, or an abort for an impossible size).
TEST_P(ReportedSize, IsDrawnAtTheCostOfTheScreensPixels) {
  const ReportedSizes reported = GetParam();
  PtyChild child(100, 40, [&](int report) {
    use_terminal_environment(reported.term, false);
    Screen screen(640, 480);
    const long before = memory_kib("VmRSS");
    auto backend = pc::make_terminal_host();
    backend->open(view_of(screen), "test");
    draw_test_picture(screen);
    std::vector<std::uint8_t> keys;
    for (const winsize& size : reported.sizes) {
      ioctl(STDOUT_FILENO, TIOCSWINSZ, &size);
      present(*backend, screen, pc_colours, true);
      backend->poll_keys(keys);
    }
    const std::string grown = std::to_string(memory_kib("VmHWM") - before);
    [[maybe_unused]] auto n = write(report, grown.data(), grown.size());
    backend->close();
    return 0;
  });
  const auto status = child.wait_end(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_NE(child.output().find(reported.drawn), std::string::npos) << "no picture was drawn";
  const long grown_kib = std::atol(child.report().c_str());
  EXPECT_LT(grown_kib, 64 * 1024) << "the display took " << grown_kib / 1024 << " MiB";
}

winsize cells(int columns, int rows, int x_pixels = 0, int y_pixels = 0) {
  return {static_cast<unsigned short>(rows), static_cast<unsigned short>(columns),
          static_cast<unsigned short>(x_pixels), static_cast<unsigned short>(y_pixels)};
}

// Each case's mark is sent only when the picture is drawn: the border's black and the colour
// resets of entering the display are sent whatever is drawn.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ReportedSize,
    ::testing::Values(
        ReportedSizes{"LargestCells", "xterm-256color", {cells(65535, 65535)}, box_in_true_colour},
        ReportedSizes{"ManyCellsThenFew",
                      "xterm-256color",
                      {cells(3000, 3000), cells(2000, 2000), cells(80, 24)},
                      box_in_true_colour},
        ReportedSizes{"OneCell", "xterm-256color", {cells(1, 1)}, "\x1b[38;2;"},
        ReportedSizes{"OneColumn", "xterm-256color", {cells(1, 1000)}, "\x1b[38;2;"},
        ReportedSizes{"SixelLargestPixels", "mlterm", {cells(100, 40, 65535, 65535)}, "\x1bP"},
        ReportedSizes{
            "SixelLargestCellsAndPixels", "mlterm", {cells(65535, 65535, 65535, 65535)}, "\x1bP"},
        ReportedSizes{"SixelFewerPixelsThanCells", "mlterm", {cells(100, 40, 50, 20)}, "\x1bP"},
        ReportedSizes{"SixelLargeCells", "mlterm", {cells(300, 100, 300 * 40, 100 * 80)}, "\x1bP"},
        ReportedSizes{"KittyLargestCells", "xterm-kitty", {cells(65535, 65535)}, "\x1b_Ga=T"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(TerminalBackend, ThrowsWhenStandardOutputIsNotATerminal) {
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  std::fflush(stdout);
  dup2(null, STDOUT_FILENO);
  bool threw = false;
  try {
    pc::make_terminal_host();
  } catch (const std::runtime_error&) {
    threw = true;
  }
  dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(null);
  EXPECT_TRUE(threw);
}

TEST(TerminalBackend, KeysWakeTheWaitAndArriveAsPcCodes) {
  PtyChild child(100, 40, [](int report) {
    use_terminal_environment("xterm-256color", false);
    Screen screen(640, 480);
    auto backend = show_test_picture(screen);
    const auto start = backend->now();
    backend->sleep_until(start + 30s);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(backend->now() - start);
    std::vector<std::uint8_t> keys;
    while (keys.size() < 3 && backend->now() - start < 10s) {
      backend->poll_keys(keys);
      backend->sleep_until(backend->now() + 100ms);
    }
    std::string text = std::to_string(waited.count());
    // Appended, not " " + std::to_string(...), which makes GCC 12 at -O3 warn falsely (-Wrestrict).
    for (std::uint8_t key : keys) {
      text += ' ';
      text += std::to_string(key);
    }
    [[maybe_unused]] auto n = write(report, text.data(), text.size());
    backend->close();
    return 0;
  });
  ASSERT_TRUE(child.wait_for_output(
      [](const std::string& out) { return out.find(box_in_true_colour) != std::string::npos; },
      10s));
  // Once the picture is out, nothing is written while nothing changes.
  child.settle();
  const std::size_t drawn = child.output().size();
  child.wait_for_output([](const std::string&) { return false; }, 300ms);
  EXPECT_EQ(child.output().size(), drawn);
  child.type("\x1b[Aq");  // cursor up, then q
  ASSERT_TRUE(child.wait_end(10s).has_value());
  std::istringstream report(child.report());
  long long waited_ms = -1;
  report >> waited_ms;
  std::vector<int> keys;
  for (int key; report >> key;) keys.push_back(key);
  EXPECT_LT(waited_ms, 10000) << "the wait did not end when the key came";
  EXPECT_EQ(keys, (std::vector<int>{0, 0x48, 'q'}));
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t value = alphabet.find(c);
    if (value == std::string_view::npos) continue;  // padding
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return bytes;
}

// A kitty graphics command of `output`: its keys and its data, the chunks joined, base64 decoded
// and inflated (o=z).
struct KittyCommand {
  std::map<std::string, std::string> keys;
  std::vector<std::uint8_t> data;
  std::size_t sent_bytes = 0;  // the command's bytes in the output, every chunk counted
  std::string key(const std::string& name) const {
    const auto found = keys.find(name);
    return found == keys.end() ? std::string() : found->second;
  }
  long number(const std::string& name) const {
    const std::string value = key(name);
    return value.empty() ? -1 : std::stol(value);
  }
};

std::vector<KittyCommand> kitty_commands(const std::string& output) {
  std::vector<KittyCommand> commands;
  KittyCommand open;
  std::string packed;
  constexpr std::string_view start = "\x1b_G";
  for (std::size_t at = output.find(start); at != std::string::npos;
       at = output.find(start, at + 1)) {
    const std::size_t end = output.find("\x1b\\", at);
    if (end == std::string::npos) break;
    const std::string_view body = std::string_view(output).substr(at + 3, end - at - 3);
    const std::size_t semicolon = body.find(';');
    const std::string_view control = body.substr(0, semicolon);
    open.sent_bytes += end + 2 - at;
    bool more = false;
    for (std::size_t from = 0; from < control.size();) {
      const std::size_t comma = std::min(control.find(',', from), control.size());
      const std::string_view pair = control.substr(from, comma - from);
      const std::size_t equals = pair.find('=');
      const std::string name(pair.substr(0, equals));
      const std::string value(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
      if (name == "m")
        more = value == "1";
      else
        open.keys[name] = value;
      from = comma + 1;
    }
    if (semicolon != std::string_view::npos) {
      const auto bytes = base64_decode(body.substr(semicolon + 1));
      packed.append(bytes.begin(), bytes.end());
    }
    if (more) continue;
    if (open.key("o") == "z" && !packed.empty()) {
      uLongf size = 64u << 20;
      open.data.resize(size);
      EXPECT_EQ(uncompress(open.data.data(), &size, reinterpret_cast<const Bytef*>(packed.data()),
                           packed.size()),
                Z_OK);
      open.data.resize(size);
    } else {
      open.data.assign(packed.begin(), packed.end());
    }
    commands.push_back(std::move(open));
    open = {};
    packed.clear();
  }
  return commands;
}

// The RGB pictures kitty shows after each image (a=T, sent whole) and each edit of its frame
// (a=f, written over it at x, y) in `commands`.
std::vector<std::vector<std::uint8_t>> kitty_pictures(const std::vector<KittyCommand>& commands) {
  std::vector<std::vector<std::uint8_t>> pictures;
  std::vector<std::uint8_t> picture;
  long width = 0;
  for (const KittyCommand& command : commands) {
    const std::string action = command.key("a");
    if (action != "T" && action != "f") continue;
    EXPECT_EQ(command.key("f"), "24");
    const long w = command.number("s"), h = command.number("v");
    const long x = action == "T" ? 0 : command.number("x");
    const long y = action == "T" ? 0 : command.number("y");
    if (action == "T") {
      width = w;
      picture.assign(static_cast<std::size_t>(w * h * 3), 0);
    }
    const auto bytes = static_cast<std::size_t>(w * h * 3);
    EXPECT_EQ(command.data.size(), bytes);
    if (command.data.size() != bytes || picture.empty()) break;
    for (long row = 0; row < h; ++row)
      std::memcpy(picture.data() + ((y + row) * width + x) * 3, command.data.data() + row * w * 3,
                  static_cast<std::size_t>(w * 3));
    pictures.push_back(picture);
  }
  return pictures;
}

// Images are sent less often than symbols when they cost much; a frame that comes too soon
// after one is still shown, a moment later.
TEST(TerminalBackend, ImageThatComesTooSoonIsShownLater) {
  PtyChild child(100, 40, [](int) -> int {
    use_terminal_environment("xterm-kitty", false);
    Screen screen(640, 480);
    auto backend = show_test_picture(screen);
    screen.fill(screen.bounds(), 2);
    present(*backend, screen, pc_colours, false);
    std::vector<std::uint8_t> keys;
    for (const auto start = backend->now(); backend->now() - start < 1s;) {
      backend->sleep_until(backend->now() + 10ms);
      backend->poll_keys(keys);
    }
    _exit(0);
  });
  ASSERT_TRUE(child.wait_end(10s).has_value());
  const auto pictures = kitty_pictures(kitty_commands(child.output()));
  ASSERT_EQ(pictures.size(), 2u);
  const std::vector<std::uint8_t>& last = pictures.back();
  ASSERT_FALSE(last.empty());
  int other = 0;
  for (std::size_t i = 0; i + 2 < last.size(); i += 3)
    if (last[i] != 0 || last[i + 1] != 170 || last[i + 2] != 0) ++other;
  EXPECT_EQ(other, 0) << "the last image is not the green screen";
}

// After the whole picture, kitty is sent only the rectangle that changed, compressed: a small
// square costs a few hundred bytes, and the picture it leaves is the screen.
TEST(TerminalBackend, KittyIsSentOnlyTheChangedRectangleCompressed) {
  PtyChild child(100, 40, [](int) -> int {
    use_terminal_environment("xterm-kitty", false);
    Screen screen(640, 480);
    auto backend = show_test_picture(screen);
    std::vector<std::uint8_t> keys;
    const auto rest = [&] {
      for (const auto start = backend->now(); backend->now() - start < 300ms;) {
        backend->sleep_until(backend->now() + 10ms);
        backend->poll_keys(keys);
      }
    };
    rest();
    screen.fill(pc::Rect{100, 50, 119, 59}, 4);
    present(*backend, screen, pc_colours, false);
    rest();
    _exit(0);
  });
  ASSERT_TRUE(child.wait_end(10s).has_value());
  const auto commands = kitty_commands(child.output());
  ASSERT_GE(commands.size(), 2u);
  const KittyCommand& edit = commands.back();
  EXPECT_EQ(edit.key("a"), "f");
  EXPECT_EQ(edit.key("o"), "z");
  EXPECT_EQ(
      std::vector<long>({edit.number("x"), edit.number("y"), edit.number("s"), edit.number("v")}),
      std::vector<long>({100, 50, 20, 10}));
  EXPECT_LT(edit.sent_bytes, 1000u) << "twenty by ten pixels, compressed";
  const auto pictures = kitty_pictures(commands);
  ASSERT_FALSE(pictures.empty());
  const std::vector<std::uint8_t>& last = pictures.back();
  const auto at = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)) * 3;
    return Rgb{last[i], last[i + 1], last[i + 2]};
  };
  EXPECT_EQ(at(100, 50), pc_colours[4]);
  EXPECT_EQ(at(119, 59), pc_colours[4]);
  EXPECT_NE(at(120, 59), pc_colours[4]);
  EXPECT_NE(at(100, 60), pc_colours[4]);
}

// What a pane of columns x rows shows once `output` has been played in it and has settled, on
// the alternate screen (the output leaves it on). A folder, and so a tmux server, of each
// output's own in `directory`: a server started on the socket of one just killed may find the
// old one still going away.
std::string shown_in_tmux(const fs::path& directory, const std::string& name,
                          const std::string& output, int columns, int rows) {
  const fs::path folder = directory / (name + ".session");
  fs::create_directory(folder);
  std::ofstream(folder / name, std::ios::binary) << output;
  // Without echo: tmux's answer to the output's device-attributes question is not shown.
  TmuxSession tmux("stty -echo; cat " + name + "; exec sleep 600", columns, rows, folder.string());
  std::string capture;
  wait_until(
      [&] {
        const std::string now = tmux.capture();
        const bool settled = now == capture && !now.empty();
        capture = now;
        return settled && tmux.query("#{alternate_on}") == "1";
      },
      10s);
  return capture;
}

// A picture changed step by step shows the same cells as the final picture drawn at once and
// printed by libchafa itself: each write draws again exactly the cells that changed, and the
// cells written from their looks (the cursor moved and the colours set only where needed) show
// what libchafa's printing of them shows, in each form of colour, and on a terminal of more
// cells than the screen has pixels across (cells of fewer scaled pixels than 8 x 8, screen
// pixels under two scaled pixels, rows of the screen under two scaled rows). Both outputs are
// played in tmux.
struct ChangedDrawing {
  const char* name;
  const char* term;
  int columns = 100;
  int rows = 40;
};

void PrintTo(const ChangedDrawing& drawing, std::ostream* out) {
  *out << drawing.name;
}

class DrawingWhatChanged : public ::testing::TestWithParam<ChangedDrawing> {};

TEST_P(DrawingWhatChanged, EndsLikeChafaPrintingItAll) {
  if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  const ChangedDrawing drawing = GetParam();
  const int pane_columns = drawing.columns, pane_rows = drawing.rows;
  ShownColours ramp = pc_colours;
  const auto draw_steps = [&](Screen& screen, pc::Host* backend) {
    draw_test_picture(screen);
    if (backend) present(*backend, screen, pc_colours, true);
    const ShownColours* colours = &pc_colours;
    for (int step = 0; step < 40; ++step) {
      const int x = 15 * step, y = 11 * step;
      pc::draw_line(screen, x, 0, 639 - x, 479, screen.bounds(),
                    static_cast<std::uint8_t>(step % 16), pc::WriteOp::exclusive_or);
      if (step % 3 == 0) screen.fill({x, y, x + 20, y + 5}, 0);
      bool colours_changed = false;
      if (step == 25) {
        // A palette change recolours every pixel.
        ramp[4] = {40, 200, 90};
        colours = &ramp;
        colours_changed = true;
      }
      if (backend) present(*backend, screen, *colours, colours_changed);
    }
    return colours;
  };
  PtyChild stepwise(pane_columns, pane_rows, [&](int) -> int {
    use_terminal_environment(drawing.term, false);
    auto backend = pc::make_terminal_host();
    Screen screen(640, 480);
    backend->open(view_of(screen), "test");
    draw_steps(screen, backend.get());
    _exit(0);  // the picture stays on the alternate screen
  });
  PtyChild at_once(pane_columns, pane_rows, [&](int) -> int {
    use_terminal_environment(drawing.term, false);
    pc::print_terminal_runs_with_chafa(true);
    auto backend = pc::make_terminal_host();
    Screen screen(640, 480);
    backend->open(view_of(screen), "test");
    const ShownColours* colours = draw_steps(screen, nullptr);
    screen.mark_all_changed();
    present(*backend, screen, *colours, true);
    _exit(0);
  });
  ASSERT_TRUE(stepwise.wait_end(20s).has_value());
  ASSERT_TRUE(at_once.wait_end(20s).has_value());

  const TemporaryDirectory directory;
  const auto shown_by = [&](const std::string& name, const std::string& output) {
    return shown_in_tmux(directory.path(), name, output, pane_columns, pane_rows);
  };
  const TerminalCells stepwise_cells =
      test_support::parse_capture(shown_by("stepwise", stepwise.output()));
  const TerminalCells at_once_cells =
      test_support::parse_capture(shown_by("at_once", at_once.output()));
  ASSERT_TRUE(shows_drawing(at_once_cells));
  ASSERT_EQ(stepwise_cells.size(), at_once_cells.size());
  int differences = 0;
  for (std::size_t y = 0; y < at_once_cells.size(); ++y) {
    ASSERT_EQ(stepwise_cells[y].size(), at_once_cells[y].size()) << "row " << y;
    for (std::size_t x = 0; x < at_once_cells[y].size(); ++x)
      if (!(look_of(stepwise_cells[y][x]) == look_of(at_once_cells[y][x])) && ++differences <= 5)
        ADD_FAILURE() << "cell " << x << "," << y << " shows \"" << stepwise_cells[y][x].text
                      << "\" instead of \"" << at_once_cells[y][x].text << "\"";
  }
  EXPECT_EQ(differences, 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, DrawingWhatChanged,
                         ::testing::Values(ChangedDrawing{"TrueColour", "xterm-256color"},
                                           ChangedDrawing{"Colours256", "screen"},
                                           ChangedDrawing{"Colours16", "linux"},
                                           ChangedDrawing{"ManyCells", "xterm-256color", 240, 90}),
                         [](const auto& test) { return std::string(test.param.name); });

// The border is black in every form of the picture: 24-bit, 256 and 16 colours, and beside
// images, where it takes in the row left free below them. The output is played in tmux; an
// image shows nothing there (tmux passes none on), so its place is the fitted area, from the
// size cells default to (twice as tall as wide).
struct BorderCase {
  const char* name;
  const char* term;
  bool image;
};

void PrintTo(const BorderCase& border, std::ostream* out) {
  *out << border.name;
}

class BlackBorder : public ::testing::TestWithParam<BorderCase> {};

TEST_P(BlackBorder, SurroundsThePicture) {
  if (!TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  constexpr int pane_columns = 100, pane_rows = 40;
  const BorderCase border = GetParam();
  PtyChild child(pane_columns, pane_rows, [&](int) -> int {
    use_terminal_environment(border.term, false);
    Screen screen(640, 480);
    auto backend = show_test_picture(screen);
    _exit(0);  // the picture stays on the alternate screen
  });
  ASSERT_TRUE(child.wait_end(10s).has_value());
  const TemporaryDirectory directory;
  const TerminalCells cells = test_support::parse_capture(
      shown_in_tmux(directory.path(), border.name, child.output(), pane_columns, pane_rows));
  ASSERT_EQ(static_cast<int>(cells.size()), pane_rows);
  // 100 columns of 4:3 are 37.5 rows, which round to 38: those at the top, as the row left free
  // below an image leaves 39, and two border rows below; symbols, centred in all 40, leave one
  // above and one below.
  const CellBox box = border.image ? CellBox{0, 0, pane_columns - 1, 37} : picture_cells(cells);
  if (!border.image) {
    EXPECT_EQ(misfit(box, pane_columns, pane_rows), "");
  }
  EXPECT_EQ(border_problem(cells, box), "");
}

INSTANTIATE_TEST_SUITE_P(Forms, BlackBorder,
                         ::testing::Values(BorderCase{"TrueColour", "xterm-256color", false},
                                           BorderCase{"Colours256", "screen", false},
                                           BorderCase{"Colours16", "linux", false},
                                           BorderCase{"Kitty", "xterm-kitty", true},
                                           BorderCase{"Sixel", "mlterm", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// The gliding line changes the screen a hundred times a second; the terminal is sent the frames
// of the machine's frame rate as a terminal has it: its row's default, or the rate asked for. The
// program runs on the machine in the child, as it does when started with the terminal display.
class TerminalFrameRate : public testing::TestWithParam<std::optional<int>> {};

TEST_P(TerminalFrameRate, ProgramFramesComeAtTheRate) {
  pc::Settings asked;
  asked.frame_rate = GetParam();
  const int rate = pc::frame_rate(asked, pc::Display::terminal);
  PtyChild child(100, 40, [&](int) {
    use_terminal_environment("xterm-256color", false);
    if (GetParam()) setenv("SWEEPS_FRAME_RATE", std::to_string(*GetParam()).c_str(), 1);
    pc::Settings settings;
    settings.fixed_clock = 1;
    const auto host = pc::make_terminal_host();
    pc::Machine machine(settings, *host, "glide_free",
                        linux_platform::machine_connections(settings));
    return machine.run(sweeps::glide_free);
  });
  const auto frames = [&] {
    const std::string& out = child.output();
    int count = 0;
    for (std::size_t at = out.find("\x1b[H"); at != std::string::npos;
         at = out.find("\x1b[H", at + 1))
      ++count;
    return count;
  };
  ASSERT_TRUE(child.wait_for_output([&](const std::string&) { return frames() >= 2; }, 10s));
  const int before = frames();
  const auto start = std::chrono::steady_clock::now();
  child.wait_for_output([](const std::string&) { return false; }, 3s);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int sent = frames() - before;
  EXPECT_LE(sent, static_cast<int>(rate * seconds) + 2);
  // A loaded machine may drop some, never most.
  EXPECT_GE(sent, static_cast<int>(rate * seconds / 2)) << "the line stopped moving";
  child.type("x");
  const auto status = child.wait_end(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(canonical_with_echo(child.mode()));
}

INSTANTIATE_TEST_SUITE_P(Rates, TerminalFrameRate, testing::Values(std::nullopt, 10),
                         [](const auto& test) {
                           return test.param ? "Asked" + std::to_string(*test.param)
                                             : std::string("Default");
                         });

}  // namespace
