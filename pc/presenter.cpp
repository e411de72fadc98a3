#include "pc/presenter.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "native/endings.h"

namespace pc {
namespace {

// Set while a recording's progress bar holds the terminal's last line, so an ending signal
// first moves past it.
volatile std::sig_atomic_t progress_bar_shown = 0;

void end_progress_line() {
  // Async-signal-safe: a single write.
  if (progress_bar_shown) (void)!::write(STDERR_FILENO, "\n", 1);
  progress_bar_shown = 0;
}

}  // namespace

Presenter::Presenter(Host& host, Screen& screen, const ColourHardware& colours,
                     const Settings& settings, std::string program_name)
    : host_(host),
      screen_(screen),
      colours_(colours),
      settings_(settings),
      program_name_(std::move(program_name)) {
  if (!settings_.record_path.empty())
    recorder_ = modules::gif().start_recording(settings_.record_path);
  if (!settings_.snapshot_path.empty()) snapshot_writer_ = &modules::png();
}

void Presenter::open(std::chrono::nanoseconds program_time) {
  shown_ = colours_.shown_colours();
  const ScreenView view{screen_.width(), screen_.height(), screen_.pixels().data(), &shown_};
  refresh_interval_ = host_.open(view, program_name_);
  open_ = true;
  shown_once_ = false;
  next_sample_ = program_time;
  present(true, program_time);
  advance(program_time);
}

void Presenter::close() {
  if (!open_) return;
  present(true, last_present_);
  if (snapshot_writer_ != nullptr) write_snapshot();
  host_.close();
  open_ = false;
}

void Presenter::present(bool force, std::chrono::nanoseconds timeline) {
  if (!open_) return;
  // Most calls come between two refreshes: they return before working out the colours.
  if (!force && shown_once_ && timeline - last_present_ < refresh_interval_) return;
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
    if (settings_.record_shape == RecordShape::native ||
        monitor_shape(view.width, view.height) == PictureSize{view.width, view.height}) {
      recorder_->frame(view, changed, next_sample_);
    } else {
      const Rect shaped_changed = shaped_.update(view, changed);
      recorder_->frame(shaped_.view(), shaped_changed, next_sample_);
    }
    recorder_changed_ = Rect{};
    next_sample_ += kRecordingStep;
  }
}

bool Presenter::finish_recording(std::chrono::nanoseconds program_time) {
  if (!recorder_) return true;
  const bool written = recorder_->finish(program_time);
  if (progress_bar_shown) std::fputc('\n', stderr);
  progress_bar_shown = 0;
  if (!written)
    std::fprintf(stderr, "%s: no recording was written to %s: %s\n", program_name_.c_str(),
                 settings_.record_path.c_str(), recorder_->failure().c_str());
  recorder_.reset();
  return written;
}

// A progress bar on a terminal, redrawn a few times a second of host time.
void Presenter::show_recording_progress(std::chrono::nanoseconds program_time) {
  if (!isatty(STDERR_FILENO)) return;
  const TimePoint now = Clock::now();
  if (now - last_progress_ < std::chrono::milliseconds(100)) return;
  last_progress_ = now;
  if (!progress_bar_shown) {
    progress_bar_shown = 1;
    endings::add_restore_action(end_progress_line, endings::When::ending);
  }
  const double done = std::chrono::duration<double>(program_time).count();
  const double total = settings_.record_seconds;
  const int width = 30;
  const int filled = static_cast<int>(std::min(1.0, done / total) * width);
  std::fprintf(stderr, "\rrecording %s [%s%s] %.1f/%.0f s", program_name_.c_str(),
               std::string(static_cast<std::size_t>(filled), '#').c_str(),
               std::string(static_cast<std::size_t>(width - filled), ' ').c_str(), done, total);
}

void Presenter::write_snapshot() {
  const ShownColours shown = colours_.shown_colours();
  std::string failure;
  if (snapshot_writer_->write_indexed_png(settings_.snapshot_path, screen_.width(),
                                          screen_.height(), screen_.pixels().data(), shown,
                                          &failure))
    return;
  std::fprintf(stderr, "%s: cannot write the snapshot %s: %s\n", program_name_.c_str(),
               settings_.snapshot_path.c_str(), failure.c_str());
  snapshot_failed_ = true;
}

}  // namespace pc
