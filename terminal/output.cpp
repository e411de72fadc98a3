#include "terminal/output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

#include "services/endings.h"

namespace terminal {
namespace {

namespace endings = services::endings;

// The restore sequence ends an open sequence first, then puts the terminal back.
constexpr std::string_view leave_display_sequence = "\x1b\\\x1b[0m\x1b[?25h\x1b[?1049l";

// How long a frame waits for a terminal that takes none of it before it is given up.
constexpr int frame_stall_milliseconds = 1000;

// The state the restore action sees.
volatile std::sig_atomic_t g_display_shown = 0;  // the alternate screen is in use
int g_terminal = STDOUT_FILENO;

}  // namespace

void open_terminal_output() {
  if (g_terminal != STDOUT_FILENO) return;
  const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && isatty(fd))
    g_terminal = fd;
  else if (fd >= 0)
    ::close(fd);
}

void note_display_shown() {
  g_display_shown = 1;
}

void leave_display() {
  if (g_display_shown == 0) return;
  g_display_shown = 0;
  endings::write_before_deadline(g_terminal, leave_display_sequence.data(),
                                 leave_display_sequence.size());
  endings::restore_terminal_mode();
}

void write_before_deadline(std::string_view text) {
  endings::write_before_deadline(g_terminal, text.data(), text.size());
}

FrameWritten write_frame(std::string_view out) {
  while (!out.empty()) {
    if (g_display_shown == 0) return FrameWritten::cut;
    const ssize_t written = ::write(g_terminal, out.data(), out.size());
    if (written > 0) {
      out.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN)
      return errno == EIO ? FrameWritten::terminal_gone : FrameWritten::cut;
    pollfd room{g_terminal, POLLOUT, 0};
    const int ready = ::poll(&room, 1, frame_stall_milliseconds);
    if (ready == 0) return FrameWritten::cut;
    if (ready > 0 && (room.revents & (POLLERR | POLLHUP)) != 0) return FrameWritten::terminal_gone;
  }
  return FrameWritten::whole;
}

}  // namespace terminal
