// The screen saver of a terminal multiplexer, as one marked block of its settings file: tmux's
// ~/.tmux.conf locks a session after a time without input and runs its lock command in the
// client's terminal; GNU screen's ~/.screenrc runs its blanker program after its idle time.
//
//   # sweeps screen saver: `sweeps screensaver remove --tmux` takes this block out
//   set -g lock-after-time 300
//   set -g lock-command "/usr/bin/sweeps run --random --key-ends at-once --display terminal"
//   # end of the sweeps screen saver
//
// The block is added at the end of the file, so its lines win over earlier ones of the same
// setting, and every other byte of the file is kept. A file whose last line has no line end
// gets one before the block, and the block's first line says so, so that removing the block
// gives back the file byte for byte. Installing again replaces the block where it is. Pure text
// in, text out: the file itself is read and replaced by the screensaver commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher {

enum class Multiplexer { tmux, screen };

// What the block asks for: the time without input before the saver starts, and the command it
// runs (the launcher's path and arguments, of characters no shell or multiplexer splits at
// except the spaces between words).
struct TerminalSaver {
  int idle_seconds = 300;
  std::string command;
};

// The result of an edit: the file's new text, or a one-line reason why it is not edited.
struct TerminalSaverEdit {
  std::string text;
  std::string refusal;  // empty when `text` is the file to write
};

// The settings file's name in the home folder: ".tmux.conf" or ".screenrc".
std::string_view settings_file_name(Multiplexer multiplexer);
// The multiplexer's name as the command line and messages say it: "tmux" or "screen".
std::string_view multiplexer_name(Multiplexer multiplexer);

// The file with the sweeps block in it (added at its end, or the old block replaced in place).
TerminalSaverEdit with_terminal_saver(Multiplexer multiplexer, std::string_view text,
                                      const TerminalSaver& saver);
// The file without the sweeps block; a file with none is given back as it is.
TerminalSaverEdit without_terminal_saver(Multiplexer multiplexer, std::string_view text);

}  // namespace launcher
