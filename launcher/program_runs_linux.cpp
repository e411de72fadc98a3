// Starting a program and watching its end on Linux (see program_runs.h): the program is forked
// and executed, and while it runs under the launcher every signal that would end the launcher is
// passed on to the program instead, and the launcher waits for it: the program puts back what it
// changed and removes its unfinished files, and only then does the launcher end, by the same
// signal, so whoever started it sees that signal's status.
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "launcher/commands.h"
#include "launcher/program_runs.h"
#include "outputs/output_file.h"
#include "pc/quoted.h"
#include "services/endings.h"

namespace launcher {
namespace {

std::string describe_end(int wait_status) {
  if (WIFEXITED(wait_status))
    return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status))
    return std::string("was ended by signal ") + std::to_string(WTERMSIG(wait_status)) + " (" +
           ::strsignal(WTERMSIG(wait_status)) + ")";
  return "ended";
}

std::string signal_name(int signal_number) {
  const char* abbreviation = ::sigabbrev_np(signal_number);
  return abbreviation ? std::string("SIG") + abbreviation
                      : "signal " + std::to_string(signal_number);
}

constexpr std::array passed_on_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t g_child = 0;
volatile std::sig_atomic_t g_passed_on = 0;

void pass_on(int signal_number) {
  g_passed_on = signal_number;
  if (g_child > 0) ::kill(static_cast<pid_t>(g_child), signal_number);
}

// How long a program passed an ending signal has to end (its own endings take a fraction of a
// second, however its terminal fares) before it is killed.
constexpr int child_ending_milliseconds = 3000;

long long milliseconds_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Waits for `child`; once an ending signal was passed on to it, or it was asked to end when its
// time was up, only so long.
void wait_for(pid_t child, int& wait_status, bool asked_to_end) {
  long long deadline = -1;
  for (;;) {
    const bool ending = asked_to_end || g_passed_on != 0;
    const pid_t ended = ::waitpid(child, &wait_status, ending ? WNOHANG : 0);
    if (ended == child || (ended < 0 && errno != EINTR)) return;
    if (!ending) continue;
    if (deadline < 0) deadline = milliseconds_now() + child_ending_milliseconds;
    if (milliseconds_now() >= deadline) {
      ::kill(child, SIGKILL);
      while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    const timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

// Sleeps until `child` ends or `limit_milliseconds` pass; true when its time ran out first. The
// child's pidfd wakes the wait the moment it ends; a passed-on signal ends the wait too.
bool time_ran_out(pid_t child, long long limit_milliseconds) {
  const long long deadline = milliseconds_now() + limit_milliseconds;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  bool ran_out = false;
  while (g_passed_on == 0) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child)
      break;
    const long long left = deadline - milliseconds_now();
    if (left <= 0) {
      ran_out = true;
      break;
    }
    if (pidfd >= 0) {
      pollfd ending{pidfd, POLLIN, 0};
      ::poll(&ending, 1, static_cast<int>(std::min(left, 60'000LL)));
    } else {
      // No pidfd (an old kernel): looked at a few times a second.
      const timespec pause{0, 50'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return ran_out;
}

struct ChildEnd {
  int wait_status = 0;
  bool timed_out = false;
  int start_error = 0;       // errno when no program could be started
  int passed_on_signal = 0;  // the signal passed on to the program, if any
  pid_t process = 0;         // the program's process
};

// Runs the program at `path` and waits for it, passing ending signals on; once
// `limit_milliseconds` (when not negative) have passed it is asked to end with SIGTERM.
ChildEnd run_child(const std::string& path, long long limit_milliseconds) {
  sigset_t ending, previous_mask;
  ::sigemptyset(&ending);
  for (int number : passed_on_signals) ::sigaddset(&ending, number);
  // Blocked until the child's pid is known, so no signal is lost between fork and its record.
  ::sigprocmask(SIG_BLOCK, &ending, &previous_mask);
  std::array<struct sigaction, passed_on_signals.size()> previous{};
  for (std::size_t i = 0; i < passed_on_signals.size(); ++i) {
    ::sigaction(passed_on_signals[i], nullptr, &previous[i]);
    // A signal ignored when the launcher started (nohup, a background job) stays ignored, by
    // the program too.
    if (previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = pass_on;
    action.sa_mask = ending;
    ::sigaction(passed_on_signals[i], &action, nullptr);
  }
  ChildEnd end;
  const pid_t child = ::fork();
  if (child == 0) {
    for (std::size_t i = 0; i < passed_on_signals.size(); ++i)
      ::sigaction(passed_on_signals[i], &previous[i], nullptr);
    ::sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    std::vector<char> argv0(path.begin(), path.end());
    argv0.push_back('\0');
    char* const argv[] = {argv0.data(), nullptr};
    ::execv(path.c_str(), argv);
    std::fprintf(stderr, "sweeps: cannot start %s: %s\n", pc::quoted(path).c_str(),
                 std::strerror(errno));
    ::_exit(status_not_started);
  }
  if (child < 0) {
    end.start_error = errno;
  } else {
    end.process = child;
    g_child = child;
    // A signal that came while the child was being made is passed on now.
    if (g_passed_on != 0) ::kill(child, g_passed_on);
  }
  ::sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  if (child > 0) {
    if (limit_milliseconds >= 0 && time_ran_out(child, limit_milliseconds)) {
      end.timed_out = true;
      ::kill(child, SIGTERM);
    }
    wait_for(child, end.wait_status, end.timed_out);
  }
  ::sigprocmask(SIG_BLOCK, &ending, nullptr);
  g_child = 0;
  end.passed_on_signal = g_passed_on;
  for (std::size_t i = 0; i < passed_on_signals.size(); ++i)
    ::sigaction(passed_on_signals[i], &previous[i], nullptr);
  ::sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  return end;
}

}  // namespace

// Empty when the launcher cannot find its own directory: a bare name would be looked up in the
// current directory, so nothing is started then.
std::filesystem::path program_path(const CatalogueEntry& entry) {
  const std::filesystem::path directory = programs_directory();
  return directory.empty() ? directory : directory / std::string(entry.name);
}

void set_variable(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

void unset_variable(const char* name) {
  ::unsetenv(name);
}

std::optional<std::string> start_refusal(const std::filesystem::path& path) {
  if (::access(path.c_str(), X_OK) != 0) return std::strerror(errno);
  return std::nullopt;
}

namespace {

ProgramEnd program_end(const ChildEnd& child) {
  ProgramEnd end;
  if (child.start_error != 0) {
    // fork's EAGAIN ("Resource temporarily unavailable") is a limit on processes.
    end.start_failure = child.start_error == EAGAIN
                            ? std::string(
                                  "no process could be made for it: the system allows this user no "
                                  "more (a limit such as ulimit -u?)")
                            : std::string(std::strerror(child.start_error));
    return end;
  }
  if (WIFEXITED(child.wait_status)) end.exit_status = WEXITSTATUS(child.wait_status);
  // A program that was killed could not remove the unfinished files it was writing: the
  // launcher, which knows its process and its files, removes them.
  if (WIFSIGNALED(child.wait_status) && WTERMSIG(child.wait_status) == SIGKILL)
    for (const char* output : {"SWEEPS_RECORD", "SWEEPS_TRACE", "SWEEPS_SNAPSHOT"})
      if (const char* file = std::getenv(output); file != nullptr && *file != '\0')
        pc::remove_left_temporaries(file, static_cast<unsigned long>(child.process));
  end.description = describe_end(child.wait_status);
  end.passed_on_signal = child.passed_on_signal;
  if (child.passed_on_signal != 0) end.passed_on_signal_name = signal_name(child.passed_on_signal);
  end.timed_out = child.timed_out;
  return end;
}

}  // namespace

ProgramEnd run_program(const CatalogueEntry&, const std::filesystem::path& path) {
  return program_end(run_child(path.string(), -1));
}

ProgramEnd run_program_for(const CatalogueEntry&, const std::filesystem::path& path,
                           std::chrono::milliseconds limit) {
  return program_end(run_child(path.string(), limit.count()));
}

// The line is written within a deadline: a terminal whose output is stopped must not hold off
// the ending.
[[noreturn]] void end_by(int signal_number, const std::string& message) {
  if (!message.empty()) {
    const std::string line = "sweeps: " + message + "\n";
    services::endings::write_before_deadline(STDERR_FILENO, line.data(), line.size());
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);  // a signal whose default is to go on (none of those passed on)
}

FileState file_state(const std::string& path) {
  FileState state;
  state.exists = ::access(path.c_str(), F_OK) == 0;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    state.stamp = FileStamp{
        {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
        static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
  return state;
}

}  // namespace launcher
