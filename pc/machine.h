// The emulated PC: one device model that holds the display adapter's memory and colour hardware,
// the graphics kernel's state, the keyboard buffer, the runtime's clock and random generator, the
// processor's work account and the trace. The service functions of pc/services.h act on the
// running machine; a backend (pc/platform.h) shows its screen and brings in keys.
//
// A program runs on a machine like this:
//
//   pc::Machine machine(pc::settings_from_environment(), backend, "glide_edge");
//   int status = machine.run(glide_edge);   // exit(), a closed window or a return end it
//
// Only one machine runs at a time; tests make one per case with a headless backend.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "pc/adapters.h"
#include "pc/platform.h"
#include "pc/recorder.h"
#include "pc/screen.h"
#include "pc/settings.h"
#include "pc/trace.h"
#include "pc/video.h"

namespace pc {

// Thrown through the program to end it: by exit(), or when the user closes the display.
struct ProgramExit {
  int status;
};

// What the graphics kernel keeps between calls.
struct GraphicsState {
  bool open = false;
  const ModeInfo* mode = nullptr;  // the mode in force while open
  std::array<bool, 3> linked{};    // registered drivers, by DriverCode
  std::int16_t result = 0;         // what graphresult() reports next
  std::string last_driver_file;    // for the texts of codes -3 and -4
  Rect viewport;                   // in screen coordinates
  bool clip = true;                // clip lines to the viewport, not the screen
  WriteOp write_op = WriteOp::copy;
  std::uint8_t colour = 0;  // as kept by the driver
  std::int16_t fill_pattern = 1, fill_colour = 0;
  std::array<char, 80> message{};  // grapherrormsg's one static buffer
};

// The emulated processor's account of work: it sets the machine's timeline.
struct Processor {
  std::int64_t rounds = 0;      // rounds reported since the machine started
  std::int64_t lag_rounds = 0;  // rounds forgiven because the host fell behind
  TimePoint started{};
};

class Machine {
 public:
  // Opens the trace and makes sure the snapshot and recording can be written; throws
  // SettingsError naming the path when one cannot.
  Machine(Settings settings, std::unique_ptr<Backend> backend, std::string program_name);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  static Machine& current();

  // Runs a program's main routine to its end and returns its exit status.
  int run(void (*main_routine)());

  // ---- used by the service functions ----
  const Settings& settings() const { return settings_; }
  Trace& trace() { return trace_; }
  const Trace& trace() const { return trace_; }
  Screen& screen() { return screen_; }
  ColourHardware& colours() { return colours_; }
  GraphicsState& graphics() { return graphics_; }
  const AdapterInfo& adapter() const { return adapter_info(settings_.adapter); }
  std::uint32_t& random_state() { return random_state_; }

  void open_graphics(const ModeInfo& mode);
  void close_graphics();

  // Keyboard: counts a keyboard call and lets its scripted keys arrive.
  void begin_keyboard_call();
  bool key_waiting();
  // Waits for a key; std::nullopt when none can ever come.
  std::optional<std::uint8_t> next_key();

  // Processor work (pace and BIOS calls): advances the timeline and holds the program to speed.
  void spend(std::int64_t rounds);
  // The emulated timeline: how long the emulated processor has been running.
  std::chrono::nanoseconds emulated_time() const;

  // Test hooks.
  void fail_allocations(bool fail) { fail_allocations_ = fail; }
  bool allocations_fail() const { return fail_allocations_; }

 private:
  void pump();
  void present(bool force);
  void write_snapshot();
  // Ends the recording; false when no file was written.
  bool finish_recording();
  void show_recording_progress();

  Settings settings_;
  std::unique_ptr<Backend> backend_;
  std::string program_name_;
  Trace trace_;
  Screen screen_;
  ColourHardware colours_;
  GraphicsState graphics_;
  Processor processor_;
  std::uint32_t random_state_ = 1;

  std::deque<std::uint8_t> keys_;
  std::int64_t keyboard_calls_ = 0;
  std::size_t next_script_ = 0;

  ShownColours last_shown_{};
  std::vector<Rect> changed_parts_;  // the last frame's changed rectangles, kept to reuse
  bool shown_once_ = false;
  std::chrono::nanoseconds last_present_{};
  bool fail_allocations_ = false;
  std::unique_ptr<GifRecorder> recorder_;
  bool snapshot_failed_ = false;
  TimePoint last_progress_{};
  Machine* previous_ = nullptr;
};

// Builds the backend that the display setting asks for. Throws SettingsError when a window was
// asked for and none can be opened. Without a setting it is a window, else the terminal when
// standard output is one, else headless; a named display that cannot be opened is noted on
// standard error under `program_name`.
std::unique_ptr<Backend> make_backend(const Settings& settings, const std::string& program_name);

// A program's whole life: settings from the environment, a backend, the run. Returns the exit
// status; a bad setting (also a trace, snapshot or recording path that cannot be written) is
// reported on standard error with status 2 before anything is drawn. SIGINT, SIGTERM and SIGHUP
// put the terminal back and end the program by that signal.
int run_program(const char* argv0, void (*main_routine)());

}  // namespace pc
