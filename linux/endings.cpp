#include "services/endings.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace services::endings {
namespace {

// Every signal whose default action ends the process, but the file-size limit's, which is
// ignored so that a write past the limit fails and is reported.
constexpr std::array ending_signals{
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

struct Registered {
  std::atomic<RestoreAction> action{nullptr};
  std::atomic<bool> on_stop{false};
};
// Set from the main thread only, read by handlers: each slot is written before the count grows.
std::array<Registered, 8> g_actions;
std::atomic<std::size_t> g_action_count{0};

// What each ending signal did before, so a handler of a library (the address sanitizer's crash
// report) still runs after the restore actions.
std::array<struct sigaction, ending_signals.size()> g_previous{};
bool g_installed = false;

termios g_saved_mode{};
volatile std::sig_atomic_t g_mode_saved = 0;
volatile std::sig_atomic_t g_mode_changed = 0;

volatile std::sig_atomic_t g_continued = 0;
volatile std::sig_atomic_t g_resized = 0;
bool g_stop_handled = false;

// A crash by stack overflow leaves no stack for the handler; it runs on this one.
std::array<char, 64 * 1024> g_signal_stack;

void run_actions(bool stopping) {
  const std::size_t count = g_action_count.load();
  for (std::size_t i = 0; i < count; ++i) {
    if (stopping && !g_actions[i].on_stop.load()) continue;
    if (RestoreAction action = g_actions[i].action.load()) action();
  }
  restore_terminal_mode();
}

bool is_own_handler(const struct sigaction& action);

void end_by_signal(int number) {
  run_actions(false);
  struct sigaction next {};
  next.sa_handler = SIG_DFL;
  sigemptyset(&next.sa_mask);
  for (std::size_t i = 0; i < ending_signals.size(); ++i)
    if (ending_signals[i] == number && !is_own_handler(g_previous[i]) &&
        g_previous[i].sa_handler != SIG_IGN)
      next = g_previous[i];
  sigaction(number, &next, nullptr);
  // Blocked while this handler runs, the signal is handled again as soon as it returns (a fault
  // recurs at once), now by the default action or the library's handler.
  raise(number);
}

bool is_own_handler(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == end_by_signal;
}

void stop_for_the_shell(int) {
  const int saved_errno = errno;
  run_actions(true);
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  // Blocked while this handler runs, the signal stops the process as soon as it returns.
  raise(SIGTSTP);
  errno = saved_errno;
}

void install_stop_handler() {
  struct sigaction stop {};
  stop.sa_handler = stop_for_the_shell;
  stop.sa_flags = SA_RESTART;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
}

void note_continued(int) {
  if (g_stop_handled) install_stop_handler();
  g_continued = 1;
  g_resized = 1;
}

void note_resize(int) {
  g_resized = 1;
}

void handle(int number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
}

}  // namespace

void install() {
  if (g_installed) return;
  g_installed = true;
  stack_t alternate{};
  alternate.ss_sp = g_signal_stack.data();
  alternate.ss_size = g_signal_stack.size();
  sigaltstack(&alternate, nullptr);
  // A file-size limit fails the write (EFBIG), which the output reports, instead of killing.
  ::signal(SIGXFSZ, SIG_IGN);
  for (std::size_t i = 0; i < ending_signals.size(); ++i) {
    sigaction(ending_signals[i], nullptr, &g_previous[i]);
    // A signal ignored when the program started (nohup, a background job) stays ignored.
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = end_by_signal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(ending_signals[i], &action, nullptr);
  }
  struct sigaction stop {};
  sigaction(SIGTSTP, nullptr, &stop);
  // Without job control (Ctrl-Z ignored by the parent) there is nothing to give back.
  g_stop_handled = stop.sa_handler != SIG_IGN;
  if (g_stop_handled) install_stop_handler();
  handle(SIGCONT, note_continued, SA_RESTART);
  handle(SIGWINCH, note_resize, SA_RESTART);
  std::atexit([] { run_actions(false); });
}

void add_restore_action(RestoreAction action, When when) {
  install();
  const std::size_t count = g_action_count.load();
  for (std::size_t i = 0; i < count; ++i)
    if (g_actions[i].action.load() == action) return;
  if (count == g_actions.size()) std::abort();  // a fixed few devices register; more is a fault
  g_actions[count].on_stop.store(when == When::ending_or_stopping);
  g_actions[count].action.store(action);
  g_action_count.store(count + 1);
}

bool save_terminal_mode() {
  if (g_mode_saved != 0) return true;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_saved_mode) != 0) return false;
  g_mode_saved = 1;
  install();
  return true;
}

void terminal_mode_changed() {
  g_mode_changed = 1;
}

bool terminal_mode_is_changed() {
  return g_mode_changed != 0;
}

void restore_terminal_mode() {
  if (g_mode_changed == 0 || g_mode_saved == 0) return;
  g_mode_changed = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_mode);
}

bool write_before_deadline(int fd, const char* text, std::size_t length) {
  const int saved_errno = errno;
  const auto milliseconds_now = [] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  };
  const long long deadline = milliseconds_now() + restore_write_milliseconds;
  const int flags = fcntl(fd, F_GETFL);
  const bool blocking = flags < 0 || (flags & O_NONBLOCK) == 0;
  while (length > 0) {
    const long long left = deadline - milliseconds_now();
    if (left <= 0) break;
    pollfd out{fd, POLLOUT, 0};
    const int ready = poll(&out, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    const ssize_t written = ::write(fd, text, blocking ? 1 : length);
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) break;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
  errno = saved_errno;
  return length == 0;
}

bool take_continued() {
  if (g_continued == 0) return false;
  g_continued = 0;
  return true;
}

bool take_resized() {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

void note_resized() {
  g_resized = 1;
}

void end_as_hang_up() {
  run_actions(false);
  handle(SIGHUP, SIG_DFL, 0);
  sigset_t hang_up;
  sigemptyset(&hang_up);
  sigaddset(&hang_up, SIGHUP);
  sigprocmask(SIG_UNBLOCK, &hang_up, nullptr);
  raise(SIGHUP);
  std::_Exit(128 + SIGHUP);  // not reached: SIGHUP's default action ends the process
}

}  // namespace services::endings
