// Recordings: the colours the display shows, taken on the emulated timeline and written as an
// animated GIF.
//
//   GifRecorder recorder("out.gif");
//   recorder.frame(screen, changed, at);   // the screen as shown from `at`, after each step
//   bool written = recorder.finish(end);
//
// The file is written through an OutputFile: a regular FILE (or a link's target) gets a
// temporary beside it, renamed onto it when complete, so an interrupted or failed recording
// never leaves a broken FILE; a device or FIFO is written in place. A recorder destroyed without
// finish() removes its temporary file, and a signal handler ending the program removes it with
// remove_unfinished_file().
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "pc/connections.h"
#include "pc/host.h"

namespace outputs {

class GifRecorder final : public pc::Recording {
 public:
  explicit GifRecorder(std::string path);
  ~GifRecorder() override;
  GifRecorder(const GifRecorder&) = delete;
  GifRecorder& operator=(const GifRecorder&) = delete;

  // Takes the screen as shown from `at` on the emulated timeline. After the first, which is read
  // whole, only `changed` is read from the screen, so it must hold every pixel that differs from
  // the screen given before. Frames are compressed on worker threads, written in order.
  void frame(const pc::ScreenView& screen, const pc::Rect& changed,
             std::chrono::nanoseconds at) override;
  // Writes the file, the last frame lasting until `end`. False when it could not be written.
  bool finish(std::chrono::nanoseconds end) override;
  // Why the file could not be written (the system's reason, "No space left on device"), once
  // finish() returned false.
  const std::string& failure() const override;

  // Removes the temporary file of the recording in progress, if any. Async-signal-safe.
  static void remove_unfinished_file();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace outputs
