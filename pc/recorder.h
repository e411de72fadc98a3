// Recordings: the colours the display shows, taken on the emulated timeline and written as an
// animated GIF.
//
//   GifRecorder recorder("out.gif");
//   recorder.frame(frame, emulated_time);   // at every present, frames at most 50 a second
//   bool written = recorder.finish(end_time);
//
// The file is written under a temporary name beside FILE and renamed when complete, so an
// interrupted or failed recording never leaves a broken FILE. A recorder destroyed without
// finish() removes its temporary file, and a signal handler ending the program removes it with
// remove_unfinished_file().
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "pc/platform.h"

namespace pc {

class GifRecorder {
 public:
  explicit GifRecorder(std::string path);
  ~GifRecorder();
  GifRecorder(const GifRecorder&) = delete;
  GifRecorder& operator=(const GifRecorder&) = delete;

  // Takes the frame shown from `at` on the emulated timeline. After the first, which is read
  // whole, only `frame.changed` is read from the screen, so it must hold every pixel that
  // differs from the frame given before. Frames are compressed on worker threads, written in
  // order.
  void frame(const Frame& frame, std::chrono::nanoseconds at);
  // Writes the file, the last frame lasting until `end`. False when it could not be written.
  bool finish(std::chrono::nanoseconds end);

  // Removes the temporary file of the recording in progress, if any. Async-signal-safe.
  static void remove_unfinished_file();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pc
