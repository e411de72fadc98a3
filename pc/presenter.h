// The presenter: everything between the machine's screen and what leaves it. It times frames on
// the emulated timeline, builds each update for the host from what changed, writes the snapshot
// when graphics close, and feeds the recording and its progress line. The recording, the
// snapshot writer and the messages are given to it (pc/connections.h).
//
// Frames fall on a grid of the host's frame period on the emulated timeline, counted from the
// moment graphics opened: frame k is due at k periods, and is shown at the first present at or
// after that point (the machine presents at whole steps), so the grid's rate is the rate shown,
// whatever the step. A slot in which nothing changed sends nothing and is not made up later.
//
// The recorder samples the screen on a fixed grid of 50 frames a second of the program's own
// time, counted from the moment graphics opened, whatever host shows the screen and however
// often that host refreshes: the same program and seed give the same recording everywhere.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pc/connections.h"
#include "pc/host.h"
#include "pc/monitor_shape.h"
#include "pc/screen.h"
#include "pc/settings.h"
#include "pc/video.h"

namespace pc {

class Presenter {
 public:
  static constexpr std::chrono::milliseconds recording_step{20};  // 50 frames a second

  // Records into `recording` and writes the snapshot through `snapshot` when given them; tells
  // `messages`, when given, of a recording's progress and of an output that failed.
  Presenter(Host& host, Screen& screen, const ColourHardware& colours, const Settings& settings,
            std::string program_name, std::unique_ptr<Recording> recording,
            std::unique_ptr<SnapshotWriter> snapshot, Messages* messages);

  // Graphics started at `program_time`: the host shows the screen from now on.
  void open(std::chrono::nanoseconds program_time);
  // Graphics closing: the last frame, the snapshot, the host back to text mode.
  void close();

  // Shows the screen when it changed and a refresh has passed since the last frame on
  // `timeline`, or at once when forced.
  void present(bool force, std::chrono::nanoseconds timeline);
  // The program's time moved on: the recorder takes the screen at every grid point passed.
  void advance(std::chrono::nanoseconds program_time);

  std::chrono::nanoseconds refresh_interval() const { return refresh_interval_; }
  // The point of the timeline at which the next frame is due.
  std::chrono::nanoseconds next_frame_due() const { return next_due_; }
  bool recording() const { return recorder_ != nullptr; }
  // Ends the recording at `program_time`; false when no file was written (and said so).
  bool finish_recording(std::chrono::nanoseconds program_time);
  // At the run's end: false when a snapshot was asked for and none was written, because writing
  // failed or because graphics never showed a picture (each said in one line).
  bool finish_snapshot();
  // Ends the recording without writing it (its temporary file is removed).
  void abandon_recording() { recorder_.reset(); }

 private:
  // Moves the grid past `timeline`: the slots up to it are taken, shown or not.
  void pass_slots(std::chrono::nanoseconds timeline);
  void show_recording_progress(std::chrono::nanoseconds program_time);
  void write_snapshot();

  Host& host_;
  Screen& screen_;
  const ColourHardware& colours_;
  const Settings& settings_;
  std::string program_name_;

  ShownColours shown_{};  // what the host's view shows; updated before each present
  bool open_ = false;
  bool shown_once_ = false;
  std::chrono::nanoseconds refresh_interval_{std::chrono::milliseconds(20)};
  std::chrono::nanoseconds last_present_{};
  std::chrono::nanoseconds grid_origin_{};  // where frame 0 of the grid lies on the timeline
  std::int64_t next_slot_ = 0;              // the grid's next frame
  std::chrono::nanoseconds next_due_{};     // where it lies
  std::vector<Rect> changed_parts_;         // the last frame's changed rectangles, kept to reuse

  std::unique_ptr<SnapshotWriter> snapshot_writer_;
  std::unique_ptr<Recording> recorder_;
  Messages* messages_ = nullptr;
  bool progress_shown_ = false;
  MonitorShapedCopy shaped_;  // what the recorder takes, unless it takes the mode's own size
  Rect recorder_changed_;     // taken from the screen for the host since the recorder's last sample
  std::chrono::nanoseconds next_sample_{};
  TimePoint last_progress_{};
  bool snapshot_failed_ = false;
  bool snapshot_taken_ = false;  // written, or tried and said to have failed
};

}  // namespace pc
