// A terminal for tests: a private tmux server, and a reader for what its panes show.
//
//   TmuxSession    starts a detached session of a fixed size on a server of its own (its own
//                  socket, no configuration file) whose one pane runs a shell command; sends it
//                  keys, resizes it, captures it, and kills the server at the end.
//   parse_capture  the cells of a `capture-pane -e` dump: the text and colours of each cell.
//   wait_until     polls a condition until it holds or a timeout passes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pc/host.h"

namespace test_support {

class TmuxSession {
 public:
  // True when a tmux executable is on PATH.
  static bool installed();

  // Runs `shell_command` with sh in a pane of columns x rows, started in `directory`. Throws
  // std::runtime_error when the server does not start.
  TmuxSession(const std::string& shell_command, int columns, int rows,
              const std::string& directory);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // What the pane shows, with colours as escape sequences and every cell of each row.
  std::string capture() const;
  // A tmux format expanded for the pane, e.g. "#{alternate_on}".
  std::string query(const std::string& format) const;
  // Keys by tmux's names ("x", "C-c", "Escape").
  void send_keys(const std::string& keys) const;
  void resize(int columns, int rows) const;

 private:
  std::string tmux(const std::vector<std::string>& arguments) const;

  std::string socket_;
};

// One cell of a terminal: its text and the colours it was given; nullopt is the terminal's
// default colour.
struct TerminalCell {
  std::string text = " ";
  std::optional<pc::Rgb> foreground, background;
  bool inverse = false;

  bool has_colour() const { return foreground || background; }
  // The colour the cell shows most of: the background of a blank, else the foreground.
  std::optional<pc::Rgb> shown() const {
    const auto& [front, back] =
        inverse ? std::pair{background, foreground} : std::pair{foreground, background};
    return text == " " ? back : front;
  }
};

using TerminalCells = std::vector<std::vector<TerminalCell>>;

// The rows of cells of a `capture-pane -p -e` dump (colours in 24-bit, 256-colour and 16-colour
// forms; 256 and 16 are taken as xterm shows them).
TerminalCells parse_capture(const std::string& dump);

// Polls `condition` every few milliseconds; true as soon as it holds, false after `timeout`.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace test_support
