// A child process on a pseudo-terminal of its own, for tests of what a program does on a
// terminal:
//
//   PtyChild child(100, 40, [&](int report) { ...; return 0; });   // forked; returns its status
//   child.wait_for_output(...); child.type("q"); child.wait_end(10s);
//
// The body runs in the child with standard input, output and error on the new terminal and a
// pipe (`report`) it may write to; the test reads what it writes, types to it, signals it and
// reads the terminal's mode.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace test_support {

// A child process whose terminal (standard input, output and error) is a new pseudo-terminal;
// the test reads what it writes, types to it, signals it and reads the terminal's mode. The
// child also gets a pipe to report on.
class PtyChild {
 public:
  PtyChild(int columns, int rows, const std::function<int(int report)>& body) {
    int report[2];
    if (pipe(report) != 0) throw std::runtime_error("no pipe");
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    std::fflush(stdout);  // what the test printed is not the child's to write
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
      ::close(report[0]);
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      int status = 70;
      try {
        status = body(report[1]);
      } catch (...) {
      }
      _exit(status);
    }
    ::close(report[1]);
    report_ = report[0];
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  ~PtyChild() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
    ::close(report_);
  }

  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  const std::string& output() const { return output_; }

  bool wait_for_output(const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(output_)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      read_output(20);
    }
    return true;
  }

  // Reads until nothing more has come for a moment.
  void settle() {
    for (int quiet = 0; quiet < 10;) quiet = read_output(20) ? 0 : quiet + 1;
  }

  void type(std::string_view keys) {
    [[maybe_unused]] auto n = write(master_, keys.data(), keys.size());
  }
  void signal(int number) { kill(pid_, number); }
  // The terminal goes away, as when its window is closed: the child's side of it hangs up.
  void hang_up() {
    ::close(master_);
    master_ = -1;
    ::close(slave_);
    slave_ = -1;
  }

  // The child's waitpid status once it ended (all its output read); nullopt after `timeout`.
  // Without `reading`, nothing the child writes meanwhile is read.
  std::optional<int> wait_end(std::chrono::milliseconds timeout, bool reading = true) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      if (reading)
        read_output(10);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (master_ >= 0 && read_output(0)) {
    }
    return status_;
  }

  termios mode() const {
    termios mode{};
    tcgetattr(slave_, &mode);
    return mode;
  }

  // What the child reported since the last call, reading its output meanwhile; waits up to
  // `timeout` for something to come. Empty when nothing came.
  std::string take_report(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    while (text.empty() && std::chrono::steady_clock::now() < deadline) {
      read_output(0);
      pollfd fd{report_, POLLIN, 0};
      if (::poll(&fd, 1, 10) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(report_, buffer, sizeof buffer);
      if (n <= 0) break;  // the child closed its end
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  // Everything the child reports until it closes its end.
  std::string report() {
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(report_, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  // Reads what is there, waiting up to `milliseconds` for something; false when nothing came.
  bool read_output(int milliseconds) {
    pollfd fd{master_, POLLIN, 0};
    if (::poll(&fd, 1, milliseconds) <= 0) return false;
    char buffer[65536];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  int report_ = -1;
  std::string output_;
  std::optional<int> status_;
};

}  // namespace test_support
