// The terminal as the display writes to it: the sequences that take and give back the screen,
// the terminal on standard output opened anew in non-blocking mode, frames written whole or cut
// short, and the restore action that puts the terminal back however the program ends.
#pragma once

#include <string_view>

namespace terminal {

inline constexpr std::string_view enter_display_sequence = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
inline constexpr std::string_view cursor_home = "\x1b[H";
inline constexpr std::string_view clear_screen = "\x1b[0m\x1b[2J";
inline constexpr std::string_view reset_colours = "\x1b[0m";
// Ends whatever sequence a frame cut short by a signal left open (ESC \ is the string
// terminator; inside a control sequence the ESC starts afresh).
inline constexpr std::string_view end_open_sequence = "\x1b\\";
// Kitty keeps every image it was sent; the display removes its pictures before drawing anew.
inline constexpr std::string_view kitty_delete_images = "\x1b_Ga=d,d=A\x1b\\";

// Opens the terminal on standard output anew for the display's own use, in non-blocking mode
// (the mode of standard output itself, shared with the shell, is left alone): a frame never
// blocks in write(2), so a terminal whose output is stopped holds off nothing but the frame.
// Standard output itself stays in use where the terminal cannot be opened anew.
void open_terminal_output();

// Marks the alternate screen in use, so that the restore action puts the terminal back.
void note_display_shown();
// Puts the terminal back (colours reset, cursor shown, alternate screen left, the terminal's
// mode restored) when the display is shown; async-signal-safe, and quick even when the terminal
// takes nothing.
void leave_display();

// Writes `text` before the restore deadline (endings::write_before_deadline).
void write_before_deadline(std::string_view text);

enum class FrameWritten { whole, cut, terminal_gone };

// Writes a frame. It is cut short when the terminal takes nothing for a while (output
// stopped) or the display was left meanwhile (a stop); a signal ends the run in the middle of
// it as anywhere else.
FrameWritten write_frame(std::string_view out);

}  // namespace terminal
