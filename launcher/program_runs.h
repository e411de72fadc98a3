// The few things the launcher's commands need done differently on each system to start a program
// and watch it end: where the program is, the environment it inherits, running it as a child,
// and what tells whether its output file was written. The commands over them (commands.cpp) are
// stated once. Implemented by program_runs_linux.cpp (Linux) and by
// windows/program_runs_windows.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "launcher/catalogue.h"
#include "outputs/file_system.h"

namespace launcher {

// The program's executable, or an empty path when the programs' folder is not known.
std::filesystem::path program_path(const CatalogueEntry& entry);

// Puts a setting in the environment the programs started from now on inherit, or takes it out.
void set_variable(const char* name, const std::string& value);
void unset_variable(const char* name);

// Why the program at `path` cannot be started, where the system tells it before trying (a file
// that is missing or not executable on Linux); nullopt when it may be tried.
std::optional<std::string> start_refusal(const std::filesystem::path& path);

struct ProgramEnd {
  std::optional<std::string> start_failure;  // why no program could be started
  std::optional<int> exit_status;            // the status it exited with, if it exited
  std::string description;                   // how it ended: "exited with status 3", ...
  int passed_on_signal = 0;           // an ending signal the launcher passed on to it (Linux), or 0
  std::string passed_on_signal_name;  // that signal's name: "SIGTERM"
  bool timed_out = false;             // its time was up, and it was asked to end (Linux)
};
// Runs the program `entry` at `path` as a child and waits for its end. On Linux an ending signal
// sent to the launcher meanwhile is passed on to it, and the launcher waits for it to end.
ProgramEnd run_program(const CatalogueEntry& entry, const std::filesystem::path& path);

// The same, but once `limit` has passed with the program still running it is asked to end
// (SIGTERM, as any ending signal) and waited for; `timed_out` then says so (Linux only).
ProgramEnd run_program_for(const CatalogueEntry& entry, const std::filesystem::path& path,
                           std::chrono::milliseconds limit);

// Says `message` (when there is one) on a line of its own and ends the launcher by `signal_number`,
// as the program it passed that signal on to was ended.
[[noreturn]] void end_by(int signal_number, const std::string& message);

// Enough of a file's identity to tell whether it was replaced or rewritten since it was last
// looked at: on Linux its file number (device and inode) and change time (a file renamed into
// place has a new inode and change time), on Windows its last write time alone.
struct FileStamp {
  pc::file_system::FileNumber number;
  std::int64_t changed = 0;  // in the system's own unit of time
  bool operator==(const FileStamp&) const = default;
};
struct FileState {
  bool exists = false;
  // A regular file's stamp (on Windows any file's), or nullopt for a device or FIFO, which is
  // written in place and leaves no trace of a write.
  std::optional<FileStamp> stamp;
};
FileState file_state(const std::string& path);

}  // namespace launcher
