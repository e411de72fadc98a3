// What the machine is connected to besides its host: the folder its graphics kernel reads driver
// files from, and the outputs it feeds - the trace file, the recording, the snapshot writer and
// the messages it gives its user (a failed output, a recording's progress). Whoever starts the
// machine makes them (start/program_start.h on a computer, the page's start on the web); a machine
// given none finds no driver file and writes nothing beyond its host.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pc/host.h"

namespace pc {

// Driver files (pc/driver_file.h) as initgraph finds them.
class DriverFiles {
 public:
  virtual ~DriverFiles() = default;
  // The code for the driver `driver_name` read from `directory` ("" is the current one): 0 when
  // the file holds that driver, -3 when there is none, -4 when it holds something else.
  virtual std::int16_t load(const std::string& directory, std::string_view driver_name) const = 0;
};

// The file the trace (pc/trace.h) is written to.
class TraceFile {
 public:
  virtual ~TraceFile() = default;
  // Writes `lines` (whole lines) through to the file. False when they could not be written: the
  // file then ends after the last whole line written before, and failure() says why.
  virtual bool write(std::string_view lines) = 0;
  virtual const std::string& failure() const = 0;
};

// A recording in progress: the screen taken at points of the emulated timeline, written when
// finished.
class Recording {
 public:
  virtual ~Recording() = default;
  // The screen from `at` on; after the first frame only `changed` is read.
  virtual void frame(const ScreenView& screen, const Rect& changed,
                     std::chrono::nanoseconds at) = 0;
  // False when the file could not be written; failure() then says why.
  virtual bool finish(std::chrono::nanoseconds end) = 0;
  virtual const std::string& failure() const = 0;
};

// Writes the snapshot of the screen, taken when graphics close, to the file it was made for.
class SnapshotWriter {
 public:
  virtual ~SnapshotWriter() = default;
  // False with `failure` set when the file could not be written.
  virtual bool write(const ScreenView& screen, std::string* failure) = 0;
};

// What the machine tells its user beside the program's own console: a progress line, redrawn in
// place, and messages of one line each.
class Messages {
 public:
  virtual ~Messages() = default;
  virtual void progress(std::string_view line) = 0;
  // The progress line is done: what follows starts on a line of its own.
  virtual void end_progress() = 0;
  virtual void say(std::string_view message) = 0;
};

struct Connections {
  const DriverFiles* driver_files = nullptr;
  std::unique_ptr<TraceFile> trace;
  std::unique_ptr<Recording> recording;
  std::unique_ptr<SnapshotWriter> snapshot;
  Messages* messages = nullptr;
};

}  // namespace pc
