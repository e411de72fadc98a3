// Editing a settings file in a user's home (~/.xscreensaver, a terminal multiplexer's settings)
// as that user would edit it, and so that no other writer's change is lost. The edit itself, what
// the file's text becomes, is the caller's; everything that makes writing it safe is here:
//
//   - Whose rights: the file is read and written with the rights of the owner of HOME. Run by
//     root for another user (after `su` without `-`, or `sudo -E`), the process takes that user's
//     uid, gid and groups for the edit, so it writes nothing that user could not, and creates
//     what it writes as that user.
//   - Links: a link at the file's name is followed, but only to a file the owner of HOME owns; a
//     link leading to anyone else's file is refused, so root never edits a file a user linked to.
//   - Kinds: a directory, FIFO, device or socket, a file that cannot be read or is read-only, or
//     one larger than largest_edited_file is refused and left as it was.
//   - One edit at a time: every edit takes the same advisory lock (flock) on the folder that
//     holds the file's name, so two runs never interleave.
//   - Nothing lost: the new text is written beside the file, synced, and renamed over it only
//     when the file is still the one that was read (device, inode, size, modification time and
//     content); otherwise the file is read again and the edit redone. A change that lands on the
//     old file just as it is replaced is found there afterwards and the edit redone on it too.
//     A file that keeps changing is left alone with one line saying so.
//   - Durable: the folder is synced after the rename (see outputs/output_file.h), so after a
//     power loss the file is the old one or the complete new one.
//   - Signals: ending signals wait while the temporary exists, so it is gone whatever ends the
//     command; a write past the file-size limit is reported instead of ending the process.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace launcher {

// The largest file edited, 64 MiB: settings files are a few kilobytes, and the longest
// programs lists users keep are a few megabytes, so a larger one is not a settings file this
// editor should read whole. An edit holds the file's text and its new text, and little beyond
// them, so the memory it needs is about twice the file's size.
inline constexpr std::size_t largest_edited_file = 64 * 1024 * 1024;

// What the caller's edit makes of the file's text (the empty text when it does not exist): the
// new text, or a one-line reason why the file is not to be changed.
struct TextChange {
  std::string text;
  std::string refusal;  // empty when `text` is the file to write
};
using TextTransformation = std::function<TextChange(std::string_view text)>;

enum class EditOutcome {
  changed,    // the new text is in place
  unchanged,  // the edit gave the file's own text, so nothing was written (or created)
  refused,    // nothing was changed; `reason` tells why
};

struct UserFileEdit {
  EditOutcome outcome = EditOutcome::refused;
  std::string reason;         // for a refusal: a clause such as "it is a directory"
  bool write_failed = false;  // the refusal is a failed write ("cannot write ...: ...")
};

// Applies `change` to the file at `path`, with the rights of the owner of `home`.
UserFileEdit edit_user_file(const std::string& path, const std::string& home,
                            const TextTransformation& change);

}  // namespace launcher
