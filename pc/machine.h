// The emulated PC: one device model of plain devices - the display adapter's memory (the screen)
// and colour hardware, the graphics kernel's state, the keyboard, the processor's timeline, the
// runtime's random generator and memory, and the trace - plus the presenter that shows the
// screen through a host (pc/host.h). Its driver files and outputs beyond the host are given to it
// (pc/connections.h). The service functions of pc/services.h act on the running machine.
//
// A program runs on a machine like this, with the settings read once at its start and any host
// of pc/host.h (tests use the headless one):
//
//   pc::Machine machine(settings, host, "glide_edge", std::move(connections));
//   int status = machine.run(glide_edge);  // exit(), a closed window or a return ends it
//
// Only one machine runs at a time; tests make one per case with a headless host.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/adapters.h"
#include "pc/connections.h"
#include "pc/host.h"
#include "pc/presenter.h"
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
  std::uint8_t colour = 0;         // as kept by the driver
  std::array<char, 80> message{};  // grapherrormsg's one static buffer
};

// The keyboard: the codes waiting in its buffer, the keys a script types, and the count of
// keyboard calls the script's keys are timed by.
class Keyboard {
 public:
  explicit Keyboard(std::vector<ScriptedKeys> script) : script_(std::move(script)) {}
  // A keyboard call begins: the scripted keys due at this call arrive.
  void begin_call();
  void arrive(const std::vector<std::uint8_t>& codes) {
    waiting_.insert(waiting_.end(), codes.begin(), codes.end());
  }
  bool empty() const { return waiting_.empty(); }
  std::uint8_t take() {
    const std::uint8_t code = waiting_.front();
    waiting_.pop_front();
    return code;
  }

 private:
  std::vector<ScriptedKeys> script_;
  std::deque<std::uint8_t> waiting_;
  std::int64_t calls_ = 0;
  std::size_t next_script_ = 0;
};

// The emulated processor's timeline. The program's time counts the work the program reported;
// the position on the timeline adds the time forgiven when the host fell behind, so pacing skips
// it while recordings and the recording's length follow the program alone.
struct Timeline {
  std::int64_t rounds = 0;      // rounds reported since the machine started
  std::int64_t lag_rounds = 0;  // rounds forgiven because the host fell behind
  std::int64_t rounds_per_second = 1;
  TimePoint started{};

  std::chrono::nanoseconds program_time() const { return duration_of(rounds); }
  std::chrono::nanoseconds position() const { return duration_of(rounds + lag_rounds); }
  std::chrono::nanoseconds duration_of(std::int64_t count) const;
};

class Machine {
 public:
  // The trace goes to connections.trace (and is kept in memory only when a test asks); the
  // recording, the snapshot and the messages are the presenter's.
  Machine(Settings settings, Host& host, std::string program_name, Connections connections = {});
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
  Host& host() { return host_; }
  const AdapterInfo& adapter() const { return adapter_info(settings_.adapter); }
  std::uint32_t& random_state() { return random_state_; }
  // The code for a driver file, as initgraph reports it (pc/connections.h): -3 when the machine
  // was given no driver files.
  std::int16_t load_driver_file(const std::string& directory, std::string_view driver_name) const {
    return driver_files_ != nullptr ? driver_files_->load(directory, driver_name) : -3;
  }

  void open_graphics(const ModeInfo& mode);
  void close_graphics();

  // Keyboard: counts a keyboard call and lets its scripted keys arrive.
  void begin_keyboard_call() { keyboard_.begin_call(); }
  bool key_waiting();
  // Waits for a key; std::nullopt when none can ever come.
  std::optional<std::uint8_t> next_key();

  // Processor work (pace and BIOS calls): advances the timeline and holds the program to speed.
  void spend(std::int64_t rounds);
  // How long the emulated processor has been running the program.
  std::chrono::nanoseconds emulated_time() const { return timeline_.program_time(); }

  // The runtime's memory: malloc() takes its blocks here.
  using Allocator = void* (*)(std::size_t);
  void use_allocator(Allocator allocator) { allocate_ = allocator; }
  void* allocate(std::size_t size) { return allocate_(size); }

 private:
  // Takes the keys that arrived; ends the program when the user closed the display.
  KeyState pump();

  Settings settings_;
  Host& host_;
  std::string program_name_;
  const DriverFiles* driver_files_;
  Messages* messages_;
  Trace trace_;
  Screen screen_;
  ColourHardware colours_;
  GraphicsState graphics_;
  Keyboard keyboard_;
  Timeline timeline_;
  Presenter presenter_;
  std::chrono::nanoseconds next_frame_{};  // on the timeline: when keys and frame are next due
  std::uint32_t random_state_ = 1;
  Allocator allocate_ = std::malloc;
  Machine* previous_ = nullptr;
};

}  // namespace pc
