// Output files: the trace, snapshots, recordings, screenshots and driver files all reach their
// paths through here, so that writing one never destroys what the path points at.
//
//   OutputFile out;
//   if (!out.open(path)) report(out.failure());   // "No such file or directory", ...
//   write(out.descriptor(), ...);
//   if (!out.commit()) report(out.failure());     // or out.discard() to give up
//
// A regular file, or a name nothing has yet, is written under a temporary name in that file's
// own folder and renamed onto it only when complete: a reader never sees half a file, and a
// failed write leaves what was there; the new file keeps the replaced one's permission bits
// and, where the process may give them, its owner and group. A symbolic link is followed to the
// file it names, so the link stays and its target gets the new content. A character device, a FIFO
// or a socket is written in place: nothing is ever renamed over it or removed; so is a regular file
// reached as an open descriptor (/dev/stdout redirected to a file), emptied first. A directory is
// refused. The only file ever removed is the temporary this unit created.
//
// On Windows the same rules hold with Windows' own files: the temporary is moved onto the file
// (MoveFileEx, replacing it), a read-only file is refused, the device names (NUL, CON, COM1...,
// \\.\ paths) are written in place, and every file is opened in binary mode, so that what a
// writer puts in is what the file holds, byte for byte. Paths are UTF-8 on every system.
#pragma once

#include <optional>
#include <string>

namespace outputs {

enum class OutputKind {
  replaced,  // a regular file or a free name: written beside it and renamed onto it
  in_place,  // a device, FIFO, socket or a descriptor's file: opened and written as it is
};

struct OutputTarget {
  std::string file;  // the file written: the path with its symbolic links followed
  OutputKind kind = OutputKind::replaced;
};

// Where `path` leads, or the reason (a system error text) nothing can be written there.
struct ResolvedOutput {
  std::optional<OutputTarget> target;
  std::string failure;
};
ResolvedOutput resolve_output(const std::string& path);

// Why nothing can be written at `path`, or nullopt when it can. Checked at start, with the
// permissions the process itself has, so a bad path fails before anything is drawn.
std::optional<std::string> output_unwritable_reason(const std::string& path);

// A new file for a picture taken on request: `stem` + extension, or stem-2, stem-3 ... up to
// stem-999 when that is taken, created empty (with O_EXCL, so no file is ever replaced) in the
// current directory. `name` is empty and `failure` tells why when none could be made.
struct ReservedName {
  std::string name;
  std::string failure;
};
ReservedName reserve_free_name(const std::string& stem, const std::string& extension);

// Removes the temporaries that the process `process_id` made beside the file `path` leads to
// (the names OutputFile gives them, with that process's id in them): for a program that was
// killed before it could remove its own. Only regular files of those names are removed.
void remove_left_temporaries(const std::string& path, unsigned long process_id);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // discards an output not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool open(const std::string& path);
  int descriptor() const { return descriptor_; }
  // Hands the descriptor to a writer that closes it itself (a GIF or PNG library).
  int release_descriptor();
  // The temporary name being written, or "" when the target is written in place.
  const std::string& temporary() const { return temporary_; }

  // Closes the file (unless released) and puts it in place. False with failure() set when the
  // content could not be written whole; a temporary is then removed.
  bool commit();
  // Gives up: removes the temporary, if any, and leaves the target as it was.
  void discard();
  // Records why writing failed (an errno value), for a writer that saw the failure first.
  void fail(int error);

  const std::string& failure() const { return failure_; }

 private:
  OutputTarget target_;
  std::string temporary_;
  std::string failure_;
  int descriptor_ = -1;
  bool released_ = false;
};

}  // namespace outputs
