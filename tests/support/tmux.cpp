/*
 * Drives a private tmux server through its command line and turns a captured pane back into cells.
 * Once the constructor has started the server, each request goes through one helper that names the
 * session's socket and runs tmux as a separate process. parse_capture walks a dump once, carrying
 * the current attributes from cell to cell, and apply_sgr changes them at each colour sequence.
 */
#include "tests/support/tmux.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/support/xvfb.h"

namespace test_support {
namespace {

// The 16 colours of SGR 30-37 / 90-97 as xterm shows them.
constexpr pc::Rgb basic_colours[16] = {
    {0, 0, 0},     {205, 0, 0},     {0, 205, 0},     {205, 205, 0},   {0, 0, 238}, {205, 0, 205},
    {0, 205, 205}, {229, 229, 229}, {127, 127, 127}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {92, 92, 255}, {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

pc::Rgb indexed_colour(int index) {
  if (index < 16) return basic_colours[index];
  if (index < 232) {
    // Indexes 16 to 231 form a 6 x 6 x 6 cube with red as the highest digit. Index 208 gives n =
    // 192 and the digits 5, 2, 0, so the colour is {255, 135, 0}.
    const int n = index - 16;
    const auto level = [](int v) { return static_cast<std::uint8_t>(v == 0 ? 0 : 55 + 40 * v); };
    return {level(n / 36), level(n / 6 % 6), level(n % 6)};
  }
  // The last 24 indexes are greys in steps of 10, from 8 at index 232 to 238 at 255.
  const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
  return {grey, grey, grey};
}

struct Attributes {
  std::optional<pc::Rgb> foreground, background;
  bool inverse = false;
};

// Applies the parameters of one SGR sequence ("38;2;1;2;3", "0", "" ...).
void apply_sgr(const std::string& text, Attributes& attributes) {
  std::vector<int> p;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(';', start);
    // At the last parameter end is npos and the length is huge; substr then cuts it to the rest of
    // the text.
    const std::string part = text.substr(start, end - start);
    // An empty parameter counts as 0, so the bare sequence "" becomes {0} and resets everything.
    p.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (std::size_t i = 0; i < p.size(); ++i) {
    const int v = p[i];
    if (v == 0) {
      attributes = {};
    } else if (v == 7) {
      attributes.inverse = true;
    } else if (v == 27) {
      attributes.inverse = false;
    } else if (v >= 30 && v <= 37) {
      attributes.foreground = basic_colours[v - 30];
    } else if (v >= 90 && v <= 97) {
      attributes.foreground = basic_colours[v - 90 + 8];
    } else if (v >= 40 && v <= 47) {
      attributes.background = basic_colours[v - 40];
    } else if (v >= 100 && v <= 107) {
      attributes.background = basic_colours[v - 100 + 8];
    } else if (v == 39) {
      attributes.foreground.reset();
    } else if (v == 49) {
      attributes.background.reset();
    } else if ((v == 38 || v == 48) && i + 1 < p.size()) {
      // Stays empty when the parameters are cut short or of an unknown kind, which puts the cell
      // back to the default colour.
      std::optional<pc::Rgb> colour;
      if (p[i + 1] == 2 && i + 4 < p.size()) {
        colour = pc::Rgb{static_cast<std::uint8_t>(p[i + 2]), static_cast<std::uint8_t>(p[i + 3]),
                         static_cast<std::uint8_t>(p[i + 4])};
        i += 4;
      } else if (p[i + 1] == 5 && i + 2 < p.size()) {
        colour = indexed_colour(p[i + 2]);
        // The parameters used up are skipped, or the 7 of "38;5;7" would be read again as inverse.
        i += 2;
      }
      (v == 38 ? attributes.foreground : attributes.background) = colour;
    }
  }
}

// The lead byte alone tells the length: E2h, which starts a box-drawing character, gives 3. A
// stray continuation byte counts as a character of its own.
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

bool TmuxSession::installed() {
  return run_command({"tmux", "-V"}).status == 0;
}

TmuxSession::TmuxSession(const std::string& shell_command, int columns, int rows,
                         const std::string& directory)
    : socket_((std::filesystem::path(directory) / "tmux.socket").string()) {
  // TMUX is removed so that a test run from inside tmux does not look like a nested session.
  // new-session starts the server when none listens on the socket.
  const CommandResult started =
      run_command({"env", "-u", "TMUX", "tmux", "-S", socket_, "-f", "/dev/null", "new-session",
                   "-d", "-s", "test", "-x", std::to_string(columns), "-y", std::to_string(rows),
                   "-c", directory, shell_command});
  if (started.status != 0)
    throw std::runtime_error("tmux did not start a session: " + started.errors);
}

TmuxSession::~TmuxSession() {
  tmux({"kill-server"});
}

std::string TmuxSession::tmux(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"tmux", "-S", socket_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_command(argv).output;
}

std::string TmuxSession::capture() const {
  return tmux({"capture-pane", "-p", "-e", "-N", "-t", "test"});
}

std::string TmuxSession::query(const std::string& format) const {
  // tmux ends its answer with a newline, which is stripped so that callers can compare the bare
  // value.
  std::string value = tmux({"display-message", "-p", "-t", "test", format});
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

void TmuxSession::send_keys(const std::string& keys) const {
  tmux({"send-keys", "-t", "test", keys});
}

void TmuxSession::resize(int columns, int rows) const {
  tmux({"resize-window", "-t", "test", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

TerminalCells parse_capture(const std::string& dump) {
  // Starts with one row because a newline opens the next one. The newline at the end of a dump
  // therefore leaves an empty row, removed below; empty rows between others stay, so row numbers
  // hold.
  TerminalCells cells(1);
  // Kept across newlines, since a colour stays in force until another sequence changes it.
  Attributes attributes;
  for (std::size_t i = 0; i < dump.size();) {
    const char c = dump[i];
    if (c == '\n') {
      cells.emplace_back();
      ++i;
    } else if (c == '\x1b' && i + 1 < dump.size() && dump[i + 1] == '[') {
      // The first of these letters ends the sequence. Only "m" affects cells; the others are
      // stepped over, and a sequence cut off by the end of the dump stops the parse with the cells
      // read so far.
      const std::size_t end = dump.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
      if (end == std::string::npos) break;
      if (dump[end] == 'm') apply_sgr(dump.substr(i + 2, end - i - 2), attributes);
      i = end + 1;
    } else {
      const std::size_t length = utf8_length(static_cast<unsigned char>(c));
      cells.back().push_back({dump.substr(i, length), attributes.foreground, attributes.background,
                              attributes.inverse});
      i += length;
    }
  }
  while (!cells.empty() && cells.back().empty()) cells.pop_back();
  return cells;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Tested before the clock, so the condition gets one more try after the final sleep.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace test_support
