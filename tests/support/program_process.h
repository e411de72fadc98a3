// A real program of the build, started as its own process the way a user starts it, for tests of
// how it ends: its environment, working directory, terminal and limits are set exactly, and its
// end is seen the moment it happens.
//
//   ProgramProcess run(ProgramStart("glide_edge", {{"SWEEPS_SPEED", "max"}}), directory);
//   std::optional<ProgramEnd> end = run.wait(10s);   // end->exit_status, end->signal, end->at
//   run.errors();                                     // what it wrote to standard error
//
// Standard output and standard error go to files in the given directory, or standard input and
// output to a new pseudo-terminal whose output the test reads back. The end is watched through
// a pidfd, so ProgramEnd::at is the time the process ended, not the time a poll noticed it.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/files.h"

namespace test_support {

// Variables set (a value) or removed (nullopt) from the test's own environment.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ProgramStart {
  ProgramStart(std::string name, EnvironmentChanges changes)
      : program(std::move(name)), environment(std::move(changes)) {}

  std::string program;  // a program of SWEEPS_BIN_DIR, or the full path of one elsewhere
  EnvironmentChanges environment;
  std::filesystem::path directory;  // the working directory; empty for the test's own
  bool on_terminal = false;         // standard input and output a new pseudo-terminal
  // A file-size limit (RLIMIT_FSIZE, bytes) with SIGXFSZ ignored, so writes past it fail.
  std::optional<rlim_t> file_size_limit;
  // The process runs without the capability that lets root write where modes forbid it, so a
  // read-only directory is read-only to it even when the tests run as root.
  bool without_override_of_modes = false;
  // Standard descriptors (0, 1, 2) closed when the program starts, as by `program >&-`.
  std::vector<int> closed_descriptors;
};

struct ProgramEnd {
  std::optional<int> exit_status;  // when it exited
  std::optional<int> signal;       // when a signal ended it
  std::chrono::steady_clock::time_point at;
  long peak_memory_kib = 0;  // its peak resident memory
};

std::string describe(const std::optional<ProgramEnd>& end);

class ProgramProcess {
 public:
  // Starts the program; `directory` receives standard output and error ("stdout", "stderr").
  ProgramProcess(const ProgramStart& start, const std::filesystem::path& directory);
  ~ProgramProcess();  // kills the program when it is still running
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number) const;

  // The end, once the program ends within `limit`.
  std::optional<ProgramEnd> wait(std::chrono::milliseconds limit);

  std::string errors() const;  // standard error so far
  std::string output() const;  // standard output so far (the terminal's, when on one)
  // The terminal's mode now, and as it was before the program started (on_terminal only).
  std::optional<termios> terminal_mode() const;
  std::optional<termios> initial_terminal_mode() const { return initial_terminal_mode_; }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int terminal_ = -1;  // the pseudo-terminal's controlling side
  std::optional<termios> initial_terminal_mode_;
  std::filesystem::path errors_path_, output_path_;
  std::optional<ProgramEnd> end_;
  mutable std::mutex terminal_output_mutex_;
  std::string terminal_output_;
  std::jthread terminal_reader_;
};

// True when `text` is exactly one line ending in a newline.
bool one_line(const std::string& text);

// Polls `condition` every few milliseconds until it holds or `limit` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace test_support
