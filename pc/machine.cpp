#include "pc/machine.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "pc/quoted.h"

namespace pc {
namespace {

Machine* running = nullptr;

// How far the host may fall behind the emulated processor before the lost time is forgiven
// instead of caught up in a burst.
constexpr std::chrono::milliseconds catch_up_limit{100};

// The status of a run whose display was lost.
constexpr int display_lost_status = 1;

// How long one wait for a key sleeps at most before looking again.
constexpr std::chrono::seconds key_wait{1};

}  // namespace

void Keyboard::begin_call() {
  ++calls_;
  while (next_script_ < script_.size() && script_[next_script_].call <= calls_) {
    const ScriptedKeys& script = script_[next_script_++];
    if (script.call == calls_)
      waiting_.insert(waiting_.end(), script.codes.begin(), script.codes.end());
  }
}

std::chrono::nanoseconds Timeline::duration_of(std::int64_t count) const {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(
      static_cast<long double>(count) * 1e9L / static_cast<long double>(rounds_per_second)));
}

Machine::Machine(Settings settings, Host& host, std::string program_name, Connections connections)
    : settings_(std::move(settings)),
      host_(host),
      program_name_(std::move(program_name)),
      driver_files_(connections.driver_files),
      messages_(connections.messages),
      keyboard_(settings_.keys),
      presenter_(host_, screen_, colours_, settings_, program_name_,
                 std::move(connections.recording), std::move(connections.snapshot),
                 connections.messages),
      previous_(running) {
  if (connections.trace) trace_.write_to(std::move(connections.trace));
  timeline_.rounds_per_second = settings_.rounds_per_second;
  timeline_.started = host_.now();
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
  // The recording ends with its last sample; closing graphics adds none.
  if (presenter_.recording() && !presenter_.finish_recording(emulated_time()) && status == 0)
    status = 1;
  if (graphics_.open) close_graphics();
  if (!presenter_.finish_snapshot() && status == 0) status = 1;
  if (!trace_.failure().empty()) {
    if (messages_ != nullptr)
      messages_->say(program_name_ + ": cannot write the trace " + quoted(settings_.trace_path) +
                     ": " + trace_.failure());
    if (status == 0) status = 1;
  }
  return status;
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
  presenter_.open(emulated_time());
}

void Machine::close_graphics() {
  if (!graphics_.open) return;
  presenter_.close();
  graphics_.open = false;
  graphics_.mode = nullptr;
}

KeyState Machine::pump() {
  std::vector<std::uint8_t> arrived;
  const KeyState state = host_.poll_keys(arrived);
  keyboard_.arrive(arrived);
  // The user closed the display, or pressed a key where a key ends the program at once (as a
  // screen saver gives the screen back): it ends now, as if it had called exit(0).
  if (state == KeyState::closed || (settings_.key_ends == KeyEnds::at_once && !arrived.empty())) {
    trace_.raw("exit 0");
    throw ProgramExit{0};
  }
  if (state == KeyState::lost) {
    // Nothing can be shown any more: the run failed, and its recording is not kept.
    trace_.raw("exit " + std::to_string(display_lost_status));
    presenter_.abandon_recording();
    throw ProgramExit{display_lost_status};
  }
  return state;
}

// ---- keyboard ---------------------------------------------------------------------------

bool Machine::key_waiting() {
  if (keyboard_.empty()) {
    pump();
    presenter_.present(false, timeline_.position());
  }
  return !keyboard_.empty();
}

std::optional<std::uint8_t> Machine::next_key() {
  if (keyboard_.empty()) {
    presenter_.present(true, timeline_.position());
    // Only a host that can still bring a key is waited on; it wakes early when one comes.
    while (pump() == KeyState::open && keyboard_.empty()) host_.sleep_until(host_.now() + key_wait);
  }
  if (keyboard_.empty()) return std::nullopt;
  return keyboard_.take();
}

// ---- processor --------------------------------------------------------------------------

void Machine::spend(std::int64_t rounds) {
  timeline_.rounds += rounds;
  // A trace that can no longer be written ends the run; run() says why.
  if (!trace_.failure().empty()) throw ProgramExit{1};
  if (!graphics_.open) return;
  if (presenter_.recording()) {
    // The recording is complete: the program ends as if its window were closed.
    if (emulated_time() >= std::chrono::duration<double>(settings_.record_seconds)) {
      trace_.raw("exit 0");
      throw ProgramExit{0};
    }
    presenter_.advance(emulated_time());
  }
  if (!settings_.unlimited_speed) {
    while (true) {
      const TimePoint due = timeline_.started + timeline_.position();
      const TimePoint now = host_.now();
      if (now >= due) {
        // A host that fell far behind (a stalled display, a suspended process) skips the lost
        // time rather than racing to catch up.
        if (now - due > catch_up_limit)
          timeline_.lag_rounds +=
              static_cast<std::int64_t>(std::chrono::duration<long double>(now - due).count() *
                                        static_cast<long double>(settings_.rounds_per_second));
        break;
      }
      // Ahead of the host, the machine runs on without sleeping until its screen reaches the next
      // frame's slot, and waits there for that slot's time: frames reach the host one slot apart,
      // each at most a frame early, and the host wakes once a frame, not once a step. (Waiting
      // only when a whole frame ahead instead would show two frames at once after each wait.)
      if (timeline_.position() < next_frame_) break;
      // The frame is shown before the sleep, keys are taken after it: one wakeup a frame.
      presenter_.present(false, timeline_.position());
      host_.sleep_until(due);
      pump();
      next_frame_ = presenter_.next_frame_due();
    }
  }
  // Between frames the host is left alone: keys are looked at once a frame (and at every
  // keyboard call), which is as often as anything shown can change.
  if (timeline_.position() < next_frame_) return;
  pump();
  presenter_.present(false, timeline_.position());
  // The next frame's slot on the presenter's grid; while graphics are closed the grid stands
  // still, and keys are then looked at on the next step.
  next_frame_ =
      std::max(presenter_.next_frame_due(), timeline_.position() + std::chrono::nanoseconds(1));
}

}  // namespace pc
