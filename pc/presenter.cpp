#include "pc/presenter.h"

#include <algorithm>
#include <cstdio>

#include "pc/quoted.h"

namespace pc {

// The references are kept, not copied, so their objects must outlive the presenter. `recording`,
// `snapshot` and `messages` may each be null.
Presenter::Presenter(Host& host, Screen& screen, const ColourHardware& colours,
                     const Settings& settings, std::string program_name,
                     std::unique_ptr<Recording> recording, std::unique_ptr<SnapshotWriter> snapshot,
                     Messages* messages)
    : host_(host),
      screen_(screen),
      colours_(colours),
      settings_(settings),
      program_name_(std::move(program_name)),
      snapshot_writer_(std::move(snapshot)),
      recorder_(std::move(recording)),
      messages_(messages) {}

void Presenter::open(std::chrono::nanoseconds program_time) {
  shown_ = colours_.shown_colours();
  const ScreenView view{screen_.width(), screen_.height(), screen_.pixels().data(), &shown_};
  refresh_interval_ = std::max(host_.open(view, program_name_), std::chrono::nanoseconds(1));
  open_ = true;
  shown_once_ = false;
  grid_origin_ = program_time;
  next_slot_ = 0;
  next_due_ = program_time;
  next_sample_ = program_time;
  present(true, program_time);
  advance(program_time);
}

void Presenter::close() {
  if (!open_) return;
  // Forced, so the refresh test is skipped; passing last_present_ leaves the frame time where it
  // was.
  present(true, last_present_);
  if (snapshot_writer_) write_snapshot();
  host_.close();
  open_ = false;
}

void Presenter::present(bool force, std::chrono::nanoseconds timeline) {
  if (!open_) return;
  // Most calls come between two frames: they return before working out the colours.
  if (!force && shown_once_ && timeline < next_due_) return;
  pass_slots(timeline);
  const ShownColours shown = colours_.shown_colours();
  const bool recoloured = !shown_once_ || shown != shown_;
  if (screen_.changed().empty() && !recoloured) return;
  shown_ = shown;
  shown_once_ = true;
  last_present_ = timeline;
  recorder_changed_ = unite(recorder_changed_, screen_.take_changed(&changed_parts_));
  if (recoloured) changed_parts_.clear();
  host_.present(Update{recoloured, changed_parts_});
}

void Presenter::pass_slots(std::chrono::nanoseconds timeline) {
  if (timeline < next_due_) return;
  // The slot at or just before `timeline` is the one being shown; the next is the first after.
  next_slot_ = (timeline - grid_origin_) / refresh_interval_ + 1;
  next_due_ = grid_origin_ + next_slot_ * refresh_interval_;
}

// Opened at 0 and then called with 50 ms, this samples at 20 and 40 ms and leaves next_sample_ at
// 60 ms.
void Presenter::advance(std::chrono::nanoseconds program_time) {
  if (!open_ || !recorder_) return;
  show_recording_progress(program_time);
  // The screen as it stands at each grid point passed (the work in between is one step's).
  while (next_sample_ <= program_time) {
    const ShownColours shown = colours_.shown_colours();
    // What changed since the last sample: what the host was given meanwhile, and what it has
    // still to be given.
    const Rect changed = unite(recorder_changed_, screen_.changed());
    const ScreenView view{screen_.width(), screen_.height(), screen_.pixels().data(), &shown};
    // A screen already in the monitor's shape goes to the recorder directly, without the reshaped
    // copy.
    if (settings_.record_shape == RecordShape::native ||
        monitor_shape(view.width, view.height) == PictureSize{view.width, view.height}) {
      recorder_->frame(view, changed, next_sample_);
    } else {
      const Rect shaped_changed = shaped_.update(view, changed);
      recorder_->frame(shaped_.view(), shaped_changed, next_sample_);
    }
    // Marks still held by the screen are not cleared, so the next sample may get them again: its
    // area can be too wide but not too small.
    recorder_changed_ = Rect{};
    next_sample_ += recording_step;
  }
}

bool Presenter::finish_recording(std::chrono::nanoseconds program_time) {
  if (!recorder_) return true;
  const bool written = recorder_->finish(program_time);
  // progress_shown_ is set only where messages_ was found non-null, so no test is needed.
  if (progress_shown_) messages_->end_progress();
  progress_shown_ = false;
  if (!written && messages_ != nullptr)
    messages_->say(program_name_ + ": no recording was written to " +
                   quoted(settings_.record_path) + ": " + escaped(recorder_->failure()));
  // Released only after failure() has been read; a second call then returns true.
  recorder_.reset();
  return written;
}

// A progress bar, redrawn a few times a second of host time.
void Presenter::show_recording_progress(std::chrono::nanoseconds program_time) {
  if (messages_ == nullptr) return;
  const TimePoint now = Clock::now();
  if (now - last_progress_ < std::chrono::milliseconds(100)) return;
  last_progress_ = now;
  progress_shown_ = true;
  const double done = std::chrono::duration<double>(program_time).count();
  const double total = settings_.record_seconds;
  const int width = 30;
  // 15 s of 60 s gives 7.5, cut to 7 marks; the cap keeps the padding count from going negative
  // when time runs past the total.
  const int filled = static_cast<int>(std::min(1.0, done / total) * width);
  char figures[48];
  std::snprintf(figures, sizeof figures, "] %.1f/%.0f s", done, total);
  messages_->progress("recording " + program_name_ + " [" +
                      std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(width - filled), ' ') + figures);
}

void Presenter::write_snapshot() {
  // Set before the attempt, so a failed write is not reported again by finish_snapshot() as no
  // picture shown.
  snapshot_taken_ = true;
  const ShownColours shown = colours_.shown_colours();
  std::string failure;
  if (snapshot_writer_->write(
          ScreenView{screen_.width(), screen_.height(), screen_.pixels().data(), &shown}, &failure))
    return;
  if (messages_ != nullptr)
    messages_->say(program_name_ + ": cannot write the snapshot " +
                   quoted(settings_.snapshot_path) + ": " + escaped(failure));
  snapshot_failed_ = true;
}

bool Presenter::finish_snapshot() {
  if (snapshot_writer_ == nullptr) return true;
  // As a recording without a picture is reported: an old file at the path is not this run's.
  if (!snapshot_taken_ && messages_ != nullptr)
    messages_->say(program_name_ + ": no snapshot was written to " +
                   quoted(settings_.snapshot_path) + ": no picture was shown");
  return snapshot_taken_ && !snapshot_failed_;
}

}  // namespace pc
