// The few file operations that the output files (output_file.h) and the check for outputs on
// one file (distinct_outputs.h) need done differently on each system: what a path leads to, how a
// new file is created and moved onto an old one, and what tells two files apart. The rules over
// them - what is written in place, what is replaced, what is refused and with which message, and
// the order of the steps - are stated once, in those two units.
//
// Implemented by file_system_posix.cpp (Linux, and the web page's file system) and by
// windows/file_system_windows.cpp. Paths are UTF-8, as the machine's settings hold them; every
// error is an errno value, so that a reason reads the same on every system (std::strerror).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "outputs/output_file.h"

namespace outputs::file_system {

// The characters that end a folder's name in a path.
extern const char* const folder_separators;

// What a path leads to.
enum class PathKind {
  free,      // nothing has the name yet: a new file gets it
  folder,    // refused as an output
  device,    // a character device: written in place, and any number of writers may share it
  in_place,  // written in place too: a FIFO, a socket, a regular file reached through an open
             // descriptor's name (Linux's /dev/stdout redirected to a file)
  regular,   // a regular file: replaced by a complete new one
};

struct Location {
  PathKind kind = PathKind::free;
  // The name the output writes: for a regular file or a free name the full name with its links
  // followed, so that the file they lead to gets the content; otherwise the path itself.
  std::string file;
  int error = 0;  // why the path cannot be looked at, or cannot lead to a file; 0 when it can
  // A refusal of the name itself that no errno value says (a name the system keeps for a
  // device); "" when there is none.
  std::string refusal = {};
};
Location locate(const std::string& path);

// Why the process may not write `target`, as far as the system tells without creating or opening
// anything (opening a FIFO could block); 0 when nothing is known against it.
int write_refusal(const OutputTarget& target);

// A number no other running process has, for names of its own.
unsigned long process_id();

// A new file for writing, made only when nothing has the name (never replacing one): its
// descriptor, or -1 with errno set.
int create_exclusive(const std::string& path);
// An existing device, FIFO or descriptor's file opened for writing as it is; a regular file is
// emptied. Its descriptor, or -1 with errno set.
int open_in_place(const std::string& path);
// 0, or the errno of a close that reported a failed write.
int close_file(int descriptor);
// Moves `from` onto `onto`, replacing what was there in one step: 0 or an errno value.
int replace_file(const std::string& from, const std::string& onto);
void remove_file(const std::string& path);
// Gives the new file open as `descriptor` what the system lets a file carry over from the
// regular file `file` it is to replace (on Linux its owner and permission bits).
void take_on_attributes(const std::string& file, int descriptor);

// Runs `work` with the process's ending signals held until it returns, where the system has them.
void with_endings_held(const std::function<void()>& work);

// What tells an existing file apart from every other file of the machine, however it is named
// (hard links share it): its device and inode, or its volume and file index.
struct FileNumber {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileNumber&) const = default;
};
std::optional<FileNumber> number_of(const std::string& file);
// The full name a file not made yet will have, as the system compares names (its folder's links
// resolved on Linux; without regard to case on Windows), or nullopt when its folder has none.
std::optional<std::string> full_new_name(const std::string& file);

}  // namespace outputs::file_system
