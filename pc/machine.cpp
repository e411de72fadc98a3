#include "pc/machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "pc/output_file.h"
#include "pc/png_image.h"
#include "pc/terminal.h"

namespace pc {
namespace {

Machine* running = nullptr;

// Set while a recording's progress bar holds the terminal's last line, so a signal ending the
// program first moves past it.
volatile std::sig_atomic_t progress_bar_shown = 0;

// How far the host may fall behind the emulated processor before the lost time is forgiven
// instead of caught up in a burst.
constexpr std::chrono::milliseconds catch_up_limit{100};

std::string base_name(const char* path) {
  std::string name = path ? path : "sweeps";
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

void check_output_path(const char* variable, const std::string& path, const char* accepted) {
  if (path.empty()) return;
  if (const auto reason = output_unwritable_reason(path))
    throw SettingsError(std::string(variable) + "=\"" + path + "\" cannot be written (" + *reason +
                        "): use " + accepted);
}

// ---- ending signals -------------------------------------------------------------------------
//
// SIGINT, SIGTERM and SIGHUP end a program on every display the same way: what the program
// changed outside itself is put back (the terminal's mode, an unfinished recording), then the
// signal is raised again with its default action, so the parent sees which signal ended the
// program (a shell reports 128 + its number), as the terminal display's own handlers do. The
// trace needs nothing: each call is written through as it is made. xscreensaver's SIGTERM is
// the exception, handled by the window backend as the usual end of a screensaver (status 0).

constexpr std::array kEndingSignals{SIGINT, SIGTERM, SIGHUP};

void end_by_signal(int signal_number) {
  // Async-signal-safe only: tcsetattr, unlink, write, sigaction, raise.
  TerminalKeyboard::restore();
  GifRecorder::remove_unfinished_file();
  if (progress_bar_shown) (void)!::write(STDERR_FILENO, "\n", 1);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  // Blocked while this handler runs, the signal ends the program as soon as it returns.
  raise(signal_number);
}

// Installed before any backend starts: SDL then leaves SIGINT and SIGTERM alone instead of
// turning them into a closed window.
void install_ending_signal_handlers() {
  // A file-size limit fails the write (EFBIG), which the output reports, instead of killing.
  std::signal(SIGXFSZ, SIG_IGN);
  for (int number : kEndingSignals) {
    struct sigaction previous {};
    sigaction(number, nullptr, &previous);
    // A signal ignored when the program started (nohup, a background job) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = end_by_signal;
    sigemptyset(&action.sa_mask);
    for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    sigaction(number, &action, nullptr);
  }
}

// How the display named by the environment is described in messages.
std::string named_display() {
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0')
    return std::string("display \"") + display + "\"";
  if (const char* display = std::getenv("WAYLAND_DISPLAY"); display != nullptr && *display != '\0')
    return std::string("Wayland display \"") + display + "\"";
  return {};
}

}  // namespace

Machine::Machine(Settings settings, std::unique_ptr<Backend> backend, std::string program_name)
    : settings_(std::move(settings)),
      backend_(std::move(backend)),
      program_name_(std::move(program_name)),
      previous_(running) {
  if (!settings_.trace_path.empty() && !trace_.open_file(settings_.trace_path)) {
    const std::string reason = std::strerror(errno);
    throw SettingsError("SWEEPS_TRACE=\"" + settings_.trace_path + "\" cannot be written (" +
                        reason + "): use the path of a file to write the trace to");
  }
  check_output_path("SWEEPS_SNAPSHOT", settings_.snapshot_path,
                    "the path of a PNG file in a directory that can be written");
  check_output_path("SWEEPS_RECORD", settings_.record_path,
                    "the path of a GIF file in a directory that can be written");
  processor_.started = backend_->now();
  if (!settings_.record_path.empty())
    recorder_ = std::make_unique<GifRecorder>(settings_.record_path);
  running = this;
}

Machine::~Machine() {
  if (graphics_.open) close_graphics();
  running = previous_;
}

Machine& Machine::current() {
  if (running == nullptr) throw std::logic_error("no emulated PC is running");
  return *running;
}

int Machine::run(void (*main_routine)()) {
  int status = 0;
  try {
    main_routine();
  } catch (const ProgramExit& end) {
    status = end.status;
  }
  // The recording ends with the program's last frame; closing graphics adds none.
  if (recorder_ && !finish_recording() && status == 0) status = 1;
  if (graphics_.open) close_graphics();
  if (snapshot_failed_ && status == 0) status = 1;
  if (!trace_.failure().empty()) {
    std::fprintf(stderr, "%s: cannot write the trace %s: %s\n", program_name_.c_str(),
                 settings_.trace_path.c_str(), trace_.failure().c_str());
    if (status == 0) status = 1;
  }
  std::fflush(stdout);
  return status;
}

bool Machine::finish_recording() {
  const bool written = recorder_->finish(emulated_time());
  if (progress_bar_shown) std::fputc('\n', stderr);
  progress_bar_shown = 0;
  if (!written)
    std::fprintf(stderr, "%s: no recording was written to %s: %s\n", program_name_.c_str(),
                 settings_.record_path.c_str(), recorder_->failure().c_str());
  recorder_.reset();
  return written;
}

// A progress bar on a terminal, redrawn a few times a second of host time.
void Machine::show_recording_progress() {
  if (!isatty(STDERR_FILENO)) return;
  const TimePoint now = Clock::now();
  if (now - last_progress_ < std::chrono::milliseconds(100)) return;
  last_progress_ = now;
  progress_bar_shown = 1;
  const double done = std::chrono::duration<double>(emulated_time()).count();
  const double total = settings_.record_seconds;
  const int width = 30;
  const int filled = static_cast<int>(std::min(1.0, done / total) * width);
  std::fprintf(stderr, "\rrecording %s [%s%s] %.1f/%.0f s", program_name_.c_str(),
               std::string(static_cast<std::size_t>(filled), '#').c_str(),
               std::string(static_cast<std::size_t>(width - filled), ' ').c_str(), done, total);
}

// ---- graphics ---------------------------------------------------------------------------

void Machine::open_graphics(const ModeInfo& mode) {
  if (graphics_.open) close_graphics();
  screen_.resize(mode.width, mode.height);
  colours_.power_on(mode);
  graphics_.open = true;
  graphics_.mode = &mode;
  graphics_.viewport = screen_.bounds();
  graphics_.clip = true;
  graphics_.write_op = WriteOp::copy;
  graphics_.colour = static_cast<std::uint8_t>(mode.colours - 1);
  graphics_.fill_pattern = 1;
  graphics_.fill_colour = static_cast<std::int16_t>(mode.colours - 1);
  backend_->open(mode.width, mode.height, program_name_);
  shown_once_ = false;
  present(true);
}

void Machine::close_graphics() {
  if (!graphics_.open) return;
  present(true);
  if (!settings_.snapshot_path.empty()) write_snapshot();
  backend_->close();
  graphics_.open = false;
  graphics_.mode = nullptr;
}

void Machine::write_snapshot() {
  const ShownColours shown = colours_.shown_colours();
  std::string failure;
  if (write_indexed_png(settings_.snapshot_path, screen_.width(), screen_.height(),
                        screen_.pixels().data(), shown, &failure))
    return;
  std::fprintf(stderr, "%s: cannot write the snapshot %s: %s\n", program_name_.c_str(),
               settings_.snapshot_path.c_str(), failure.c_str());
  snapshot_failed_ = true;
}

// Shows the screen when it changed and a display refresh has passed on the emulated timeline,
// or at once when forced.
void Machine::present(bool force) {
  if (!graphics_.open) return;
  // Most calls come between two refreshes: they return before working out the colours.
  const auto now = emulated_time();
  if (!force && shown_once_ && now - last_present_ < backend_->frame_interval()) return;
  const ShownColours shown = colours_.shown_colours();
  const bool colours_changed = !shown_once_ || shown != last_shown_;
  if (screen_.changed().empty() && !colours_changed) return;
  last_shown_ = shown;
  shown_once_ = true;
  last_present_ = now;
  const Rect changed = screen_.take_changed(&changed_parts_);
  if (colours_changed) changed_parts_.assign(1, screen_.bounds());
  const Frame frame{screen_, last_shown_, colours_changed ? screen_.bounds() : changed,
                    colours_changed, changed_parts_};
  backend_->present(frame);
  if (recorder_) recorder_->frame(frame, now);
}

void Machine::pump() {
  std::vector<std::uint8_t> arrived;
  const bool open = backend_->poll(arrived);
  keys_.insert(keys_.end(), arrived.begin(), arrived.end());
  if (!open) {
    // The user closed the display: the program ends at once, as if it had called exit(0).
    trace_.raw("exit 0");
    throw ProgramExit{0};
  }
}

// ---- keyboard ---------------------------------------------------------------------------

void Machine::begin_keyboard_call() {
  ++keyboard_calls_;
  while (next_script_ < settings_.keys.size() &&
         settings_.keys[next_script_].call <= keyboard_calls_) {
    const ScriptedKeys& script = settings_.keys[next_script_++];
    if (script.call == keyboard_calls_)
      keys_.insert(keys_.end(), script.codes.begin(), script.codes.end());
  }
}

bool Machine::key_waiting() {
  if (keys_.empty()) {
    if (graphics_.open) {
      pump();
      present(false);
    } else {
      TerminalKeyboard::poll(keys_);
    }
  }
  return !keys_.empty();
}

std::optional<std::uint8_t> Machine::next_key() {
  if (keys_.empty()) {
    if (graphics_.open) {
      pump();
      present(true);
      // Only a display that delivers keys can still bring one; sleep until it does.
      while (keys_.empty() && backend_->delivers_keys()) {
        backend_->wait_until(backend_->now() + std::chrono::seconds(1));  // ends early on a key
        pump();
      }
    } else {
      std::fflush(stdout);
      TerminalKeyboard::read(keys_);
    }
  }
  if (keys_.empty()) return std::nullopt;
  const std::uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

// ---- processor --------------------------------------------------------------------------

std::chrono::nanoseconds Machine::emulated_time() const {
  const std::int64_t rounds = processor_.rounds + processor_.lag_rounds;
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(static_cast<long double>(rounds) * 1e9L /
                                static_cast<long double>(settings_.rounds_per_second)));
}

void Machine::spend(std::int64_t rounds) {
  processor_.rounds += rounds;
  // A trace that can no longer be written ends the run; run() says why.
  if (!trace_.failure().empty()) throw ProgramExit{1};
  if (!graphics_.open) return;
  if (recorder_) {
    show_recording_progress();
    // The recording is complete: the program ends as if its window were closed.
    if (emulated_time() >= std::chrono::duration<double>(settings_.record_seconds)) {
      trace_.raw("exit 0");
      throw ProgramExit{0};
    }
  }
  pump();
  present(false);
  if (settings_.unlimited_speed) return;
  while (true) {
    const TimePoint due = processor_.started + emulated_time();
    const TimePoint now = backend_->now();
    if (now >= due) {
      // A host that fell far behind (a stalled display, a suspended process) skips the lost
      // time rather than racing to catch up.
      if (now - due > catch_up_limit)
        processor_.lag_rounds +=
            static_cast<std::int64_t>(std::chrono::duration<long double>(now - due).count() *
                                      static_cast<long double>(settings_.rounds_per_second));
      return;
    }
    // Frames follow the emulated clock: running ahead of the host by less than a frame shows
    // each at most a frame early, and lets the host sleep about once a frame, not once a step.
    if (due - now < backend_->frame_interval()) return;
    backend_->wait_until(due);
    pump();
    present(false);
  }
}

// ---- starting a program -----------------------------------------------------------------

std::unique_ptr<Backend> make_backend(const Settings& settings, const std::string& program_name) {
  switch (settings.display) {
    case Display::headless:
      return std::make_unique<HeadlessBackend>();
    case Display::terminal:
      if (!isatty(STDOUT_FILENO))
        throw SettingsError(
            "SWEEPS_DISPLAY=\"terminal\" cannot be used here: standard output is not a terminal "
            "(use window or headless)");
      return make_terminal_backend();
    case Display::window:
      // Asked for by name, a window is never quietly replaced by another display.
      if (!window_available())
        throw SettingsError(
            "SWEEPS_DISPLAY=\"window\" cannot be used here: " +
            (named_display().empty()
                 ? std::string("neither DISPLAY nor WAYLAND_DISPLAY names a display")
                 : "no window can be opened on " + named_display()) +
            " (use terminal or headless)");
      return make_window_backend();
    case Display::automatic:
      break;
  }
  if (window_available()) return make_window_backend();
  // A display that is named but cannot be opened gets a note; none named is the usual case of
  // a terminal (over SSH, say) and needs none.
  const std::string display = named_display();
  if (isatty(STDOUT_FILENO)) {
    if (!display.empty())
      std::fprintf(stderr, "%s: no window can be opened on %s, using the terminal\n",
                   program_name.c_str(), display.c_str());
    return make_terminal_backend();
  }
  if (!display.empty())
    std::fprintf(stderr, "%s: no window can be opened on %s, running headless\n",
                 program_name.c_str(), display.c_str());
  else
    std::fprintf(stderr, "%s: no display or terminal found, running headless\n",
                 program_name.c_str());
  return std::make_unique<HeadlessBackend>();
}

int run_program(const char* argv0, void (*main_routine)()) {
  const std::string name = base_name(argv0);
  try {
    install_ending_signal_handlers();
    const Settings settings = settings_from_environment();
    Machine machine(settings, make_backend(settings, name), name);
    return machine.run(main_routine);
  } catch (const SettingsError& error) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.what());
    return 1;
  }
}

}  // namespace pc
