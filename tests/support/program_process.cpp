// Programs started as processes of their own for tests (see program_process.h).
#include "tests/support/program_process.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace test_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test's environment with the changes applied, as execve takes it.
std::vector<std::string> environment_with(const EnvironmentChanges& changes) {
  // Keyed by name, so a change replaces the inherited value instead of adding a second entry for
  // the same variable.
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::size_t equals = text.find('=');
    // Only the first equals sign splits the entry: "A=b=c" gives the name A and the value "b=c".
    // An entry without one is dropped.
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value)
      variables[name] = *value;
    else
      variables.erase(name);
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

}  // namespace

bool one_line(const std::string& text) {
  // The first newline must also be the last character: "a\n" passes (1 == 1), "a\nb\n" does not (1
  // != 3). Without the empty test, size() - 1 would wrap round to npos and an empty text would
  // pass.
  return !text.empty() && text.find('\n') == text.size() - 1;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition comes before the clock, so it is tested at least once even with a limit of zero.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string describe(const std::optional<ProgramEnd>& end) {
  if (!end) return "still running";
  if (end->signal) return "ended by signal " + std::to_string(*end->signal);
  return "exited with status " + std::to_string(end->exit_status.value_or(-1));
}

ProgramProcess::ProgramProcess(const ProgramStart& start, const fs::path& directory)
    : errors_path_(directory / "stderr"), output_path_(directory / "stdout") {
  // Everything the child needs is made before fork: after it only system calls are safe.
  const std::string path = (fs::path(SWEEPS_BIN_DIR) / start.program).string();
  // envp and argv only point into these strings, so the strings must stay alive and unchanged
  // until execve in the child.
  const std::vector<std::string> environment = environment_with(start.environment);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(start.program.c_str()), nullptr};
  const std::string errors = errors_path_.string();
  const std::string output = output_path_.string();
  const std::string working_directory = start.directory.string();

  int slave = -1;
  if (start.on_terminal) {
    winsize size{40, 100, 0, 0};
    if (openpty(&terminal_, &slave, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("no pseudo-terminal");
    // Read before fork, so it holds the mode the program found and not one it set itself.
    termios mode{};
    if (tcgetattr(terminal_, &mode) == 0) initial_terminal_mode_ = mode;
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Blocked and ignored signals are inherited through exec, so both are reset here; otherwise
    // the program would start with whatever the test runner had set.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) std::signal(number, SIG_DFL);
    const int error_fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(error_fd, 2);
    if (start.on_terminal) {
      // Only a session leader without a controlling terminal can take one, so setsid must come
      // before TIOCSCTTY.
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
    } else {
      dup2(::open("/dev/null", O_RDONLY), 0);
      dup2(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    }
    // A failed chdir shows up as exit status 126 and a failed execve as 127, since the child has
    // no other way to report them.
    if (!working_directory.empty() && chdir(working_directory.c_str()) != 0) _exit(126);
    // Closed only after the redirections above, which would otherwise open the descriptors again.
    for (int descriptor : start.closed_descriptors) ::close(descriptor);
    // This must follow the loop that put SIGXFSZ back to its default. An ignored signal stays
    // ignored through exec, so a write past the limit returns an error instead of ending the
    // program.
    if (start.file_size_limit) {
      const rlimit limit{*start.file_size_limit, *start.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      std::signal(SIGXFSZ, SIG_IGN);
    }
    // Kept through exec: a root process then lacks the override in its permitted set too.
    if (start.without_override_of_modes) prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // Stays -1 where the call fails; wait() then falls back to short sleeps.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  // The parent gives up its copy of the program's side. While it held one, the reader's read would
  // never fail and the thread would not end.
  if (start.on_terminal) {
    ::close(slave);
    // The terminal is drained all the time, so the program never blocks on a full one.
    terminal_reader_ = std::jthread([this] {
      char buffer[4096];
      for (;;) {
        // The blocking read is done outside the lock, so output() can be called while the program
        // is silent.
        const ssize_t n = ::read(terminal_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // EIO once the program and its terminal are gone
        std::lock_guard lock(terminal_output_mutex_);
        terminal_output_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
}

ProgramProcess::~ProgramProcess() {
  // An end already collected by wait() means the pid is free for reuse, so it must not be
  // signalled again.
  if (!end_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  // The order matters: the reader returns only once the program is gone, so the kill comes first,
  // and the terminal is closed last because the thread still reads from it.
  if (terminal_reader_.joinable()) terminal_reader_.join();
  if (terminal_ >= 0) ::close(terminal_);
}

void ProgramProcess::signal(int number) const {
  kill(pid_, number);
}

std::optional<ProgramEnd> ProgramProcess::wait(std::chrono::milliseconds limit) {
  // A process can be reaped only once, so the first result is kept and returned to later calls.
  if (end_) return end_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    rusage usage{};
    // Tried before the time is checked, so a limit of zero still notices a program that has ended.
    // wait4 is used because it also delivers the resource usage with the peak memory.
    const pid_t waited = wait4(pid_, &status, WNOHANG, &usage);
    if (waited == pid_) {
      ProgramEnd end;
      end.at = std::chrono::steady_clock::now();
      if (WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
      end.peak_memory_kib = usage.ru_maxrss;
      end_ = end;
      return end_;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left < 0ms) return std::nullopt;
    // The time left is cut down to whole milliseconds, so 0.4 ms counts as 0; the added 1 keeps
    // poll from spinning through that last fraction.
    if (pidfd_ >= 0) {
      // Readable the moment the process ends.
      pollfd watch{pidfd_, POLLIN, 0};
      ::poll(&watch, 1, static_cast<int>(left.count()) + 1);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
}

std::string ProgramProcess::errors() const {
  return read_text_file(errors_path_);
}

std::string ProgramProcess::output() const {
  // Without a terminal the output is in the file. With one it is in the string that the reader
  // thread appends to, hence the lock and the returned copy.
  if (terminal_ < 0) return read_text_file(output_path_);
  std::lock_guard lock(terminal_output_mutex_);
  return terminal_output_;
}

std::optional<termios> ProgramProcess::terminal_mode() const {
  termios mode{};
  if (terminal_ < 0 || tcgetattr(terminal_, &mode) != 0) return std::nullopt;
  return mode;
}

}  // namespace test_support
