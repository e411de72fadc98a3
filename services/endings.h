// How a program ends, in one place: the signal handlers, the terminal's original mode and the
// exit hook.
//
// Every signal whose default action ends the process (INT, TERM, HUP, QUIT, USR1, USR2, ALRM,
// PIPE, the crashes and the rest) runs the registered restore actions and then ends the process
// by that same signal, so the parent still sees which signal it was (a shell reports 128 + its
// number). A signal ignored when the program started (nohup, a background job) stays ignored.
// Ctrl-Z (TSTP) runs the actions that give the terminal back before the process stops; CONT and
// WINCH are noted for the terminal display to take. Restore actions run at exit too.
//
// Restore actions are async-signal-safe and idempotent: they look at their own state and do
// nothing when their device is already back as it was. What they write goes through
// write_before_deadline, so a terminal that takes nothing (output stopped by Ctrl-S, a
// pseudo-terminal nobody reads) delays an ending by a fraction of a second, never for good.
#pragma once

#include <cstddef>

namespace services::endings {

using RestoreAction = void (*)();

enum class When {
  ending,             // only when the process ends (an unfinished recording is removed)
  ending_or_stopping  // also before a stop (the terminal is given back to the shell)
};

// Installs the handlers and the exit hook; later calls do nothing.
void install();

// Registers `action` (installing first when needed); registering it again does nothing.
void add_restore_action(RestoreAction action, When when);

// The terminal on standard input: its mode is saved the first time this is called, before
// anything changes it. False when standard input is not a terminal.
bool save_terminal_mode();
// Says that the terminal's mode now differs from the saved one (raw keys).
void terminal_mode_changed();
bool terminal_mode_is_changed();
// Puts the saved mode back, when it was changed. Async-signal-safe.
void restore_terminal_mode();

// The longest a restore write waits for a terminal to take its text.
inline constexpr int restore_write_milliseconds = 250;

// Writes `text` to descriptor `fd`, waiting for room at most restore_write_milliseconds in all;
// async-signal-safe. A descriptor in blocking mode is given one byte each time poll(2) says
// there is room, so no write can block on it. False when not all of `text` was written.
bool write_before_deadline(int fd, const char* text, std::size_t length);

// True once after SIGCONT brought the process back from a stop.
bool take_continued();
// True once after SIGWINCH said the terminal changed size (also after a continue).
bool take_resized();
void note_resized();

// The terminal is gone (its reads or writes fail with EIO): ends the run as a hang-up does,
// also when SIGHUP was ignored, which only keeps a program alive while its terminal lives.
[[noreturn]] void end_as_hang_up();

}  // namespace services::endings
