// The X display helpers for window tests (see xvfb.h).
#include "tests/support/xvfb.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/support/png_read.h"

// Xlib's types only; its functions are looked up at run time.
#include <X11/Xlib.h>

namespace test_support {
namespace {

using namespace std::chrono_literals;

// Returns a copy, so the value survives later changes to the environment, and nullopt keeps an
// unset variable apart from an empty one.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void restore_environment(const char* name, const std::optional<std::string>& value) {
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

bool accepts_connections(int display_number) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%d", display_number);
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Reads one line from `fd`, giving up after `timeout`.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  for (;;) {
    // Worked out again for each byte, so the timeout bounds the whole line and not each wait. A
    // poll that fails or times out comes back here, where a spent deadline ends the loop.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) return std::nullopt;  // the server exited before naming its display
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

// ---- Xvfb -----------------------------------------------------------------------------------

bool Xvfb::installed() {
  const std::optional<std::string> path = environment("PATH");
  if (!path) return false;
  std::size_t start = 0;
  while (start <= path->size()) {
    std::size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    const std::string candidate = path->substr(start, end - start) + "/Xvfb";
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Starts the server, learns the display number it picked, waits until that display takes
// connections, and only then points this process's environment at it. The two waits have 10
// seconds each, and a failed one throws with the environment unchanged.
Xvfb::Xvfb(int width, int height, Reset reset, const std::vector<std::string>& arguments) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe for Xvfb failed");
  const std::string fd_text = std::to_string(fds[1]);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork for Xvfb failed");
  if (pid_ == 0) {
    // The server must not outlive a test that crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Both pipe ends were made close-on-exec; this clears it for the write end alone, so the
    // descriptor number in fd_text is still open in the server.
    fcntl(fds[1], F_SETFD, 0);  // -displayfd writes the display number here
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<const char*> argv{"Xvfb", "-displayfd",   fd_text.c_str(), "-screen",
                                  "0",    screen.c_str(), "-nolisten",     "tcp"};
    if (reset == Reset::never) argv.push_back("-noreset");
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    execvp("Xvfb", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  // The parent's copy of the write end must go, or the read below would see no end of file when
  // the server dies early and would wait out its 10 seconds.
  close(fds[1]);
  const std::optional<std::string> number = read_line(fds[0], 10s);
  close(fds[0]);
  const int display_number = number && !number->empty() ? std::atoi(number->c_str()) : -1;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (display_number >= 0 && !accepts_connections(display_number) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  if (display_number < 0 || !accepts_connections(display_number)) {
    // The destructor does not run when a constructor throws, so the child is killed and reaped
    // here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  // Appended, not ":" + std::to_string(...), which makes GCC 12 at -O3 warn falsely (-Wrestrict).
  display_ = ':';
  display_ += std::to_string(display_number);
  // Saved before the changes below for the destructor to restore. WAYLAND_DISPLAY is removed so
  // that a program that prefers Wayland uses this X server instead.
  saved_display_ = environment("DISPLAY");
  saved_wayland_display_ = environment("WAYLAND_DISPLAY");
  setenv("DISPLAY", display_.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
}

Xvfb::~Xvfb() {
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // waitpid with WNOHANG gives 0 while the server runs and reaps it once it has ended. After 5
  // seconds SIGKILL takes over, and the blocking wait then leaves no zombie.
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  restore_environment("DISPLAY", saved_display_);
  restore_environment("WAYLAND_DISPLAY", saved_wayland_display_);
}

// ---- programs -------------------------------------------------------------------------------

CommandResult run_command(const std::vector<std::string>& argv) {
  // Runs argv[0], found through PATH and without a shell, and collects its two output streams
  // until both close. With an empty argv, or when a pipe or the fork fails, the result comes back
  // as constructed here.
  CommandResult result;
  if (argv.empty()) return result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // The copies made by dup2 stay open across exec, while the originals are close-on-exec, so the
    // program holds the pipes only as its descriptors 1 and 2.
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // While the parent held a write end, the reads below could not reach end of file.
  close(out[1]);
  close(err[1]);
  // Both pipes are drained together, so a chatty program cannot block on a full one.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  int open_pipes = pid < 0 ? 0 : 2;
  while (open_pipes > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished pipe no longer wakes the loop while the
        // other is still open. The number stays in out or err for the close below.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  if (pid < 0) return result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal gives -1, which no exit status can equal, as those are 0 to 255.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string window_id_text(unsigned long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

std::optional<unsigned long> find_window(const std::string& title) {
  // xdotool takes the name as a regular expression, so special characters are escaped and the ends
  // anchored: a.b becomes ^a\.b$ and does not match axb or a.bc.
  std::string pattern = "^";
  for (char c : title) {
    if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) pattern += '\\';
    pattern += c;
  }
  pattern += "$";
  const CommandResult found = run_command({"xdotool", "search", "--name", pattern});
  if (found.status != 0 || found.output.empty()) return std::nullopt;
  return std::strtoul(found.output.c_str(), nullptr, 10);
}

std::optional<RgbPixels> screenshot(unsigned long id) {
  char path[] = "/tmp/sweeps-screenshot-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  close(fd);
  // An id of 0 takes the root window, that is the whole screen. The png24: prefix sets the format,
  // since the temporary name has no extension to tell it.
  const CommandResult taken =
      run_command({"import", "-silent", "-window", id == 0 ? "root" : window_id_text(id),
                   std::string("png24:") + path});
  std::optional<test_support::PngImage> image;
  if (taken.status == 0) image = test_support::read_png(path);
  unlink(path);
  if (!image) return std::nullopt;
  return RgbPixels{image->width, image->height, std::move(image->rgb)};
}

// ---- XClient --------------------------------------------------------------------------------

struct XClient::Xlib {
  void* library = nullptr;
  Display* display = nullptr;
  decltype(&XOpenDisplay) open_display = nullptr;
  decltype(&XCloseDisplay) close_display = nullptr;
  decltype(&XDefaultRootWindow) default_root_window = nullptr;
  decltype(&XCreateSimpleWindow) create_simple_window = nullptr;
  decltype(&XSelectInput) select_input = nullptr;
  decltype(&XMapWindow) map_window = nullptr;
  decltype(&XCheckWindowEvent) check_window_event = nullptr;
  decltype(&XInternAtom) intern_atom = nullptr;
  decltype(&XSendEvent) send_event = nullptr;
  decltype(&XSync) sync = nullptr;
  decltype(&XDestroyWindow) destroy_window = nullptr;

  template <typename F>
  void look_up(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(library, name));
    if (function == nullptr) throw std::runtime_error(std::string("Xlib lacks ") + name);
  }
};

XClient::XClient() : xlib_(std::make_unique<Xlib>()) {
  Xlib& x = *xlib_;
  x.library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x.library == nullptr) throw std::runtime_error("libX11.so.6 cannot be loaded");
  x.look_up(x.open_display, "XOpenDisplay");
  x.look_up(x.close_display, "XCloseDisplay");
  x.look_up(x.default_root_window, "XDefaultRootWindow");
  x.look_up(x.create_simple_window, "XCreateSimpleWindow");
  x.look_up(x.select_input, "XSelectInput");
  x.look_up(x.map_window, "XMapWindow");
  x.look_up(x.check_window_event, "XCheckWindowEvent");
  x.look_up(x.intern_atom, "XInternAtom");
  x.look_up(x.send_event, "XSendEvent");
  x.look_up(x.sync, "XSync");
  x.look_up(x.destroy_window, "XDestroyWindow");
  // A null name makes Xlib read DISPLAY, so the client reaches the Xvfb that is alive when it is
  // made.
  x.display = x.open_display(nullptr);
  if (x.display == nullptr) {
    dlclose(x.library);
    throw std::runtime_error("cannot connect to the X display");
  }
}

XClient::~XClient() {
  // The display goes first, because closing it runs code from the library that is then unloaded.
  xlib_->close_display(xlib_->display);
  dlclose(xlib_->library);
}

unsigned long XClient::create_window(int width, int height, unsigned long background,
                                     unsigned long parent) {
  Xlib& x = *xlib_;
  const Window window = x.create_simple_window(
      x.display, parent != 0 ? parent : x.default_root_window(x.display), 0, 0,
      static_cast<unsigned>(width), static_cast<unsigned>(height), 0, background, background);
  // Selected before mapping, or the MapNotify awaited below could be sent before anyone asked for
  // it.
  x.select_input(x.display, window, StructureNotifyMask);
  x.map_window(x.display, window);
  x.sync(x.display, False);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  XEvent event;
  bool mapped = false;
  while (!mapped && std::chrono::steady_clock::now() < deadline) {
    // Other structure events are taken off the queue and skipped; the pause comes only when none
    // is waiting.
    if (x.check_window_event(x.display, window, StructureNotifyMask, &event))
      mapped = event.type == MapNotify;
    else
      std::this_thread::sleep_for(5ms);
  }
  // Nothing reads this window's events from here on, so they are turned off rather than left to
  // pile up in the queue.
  x.select_input(x.display, window, NoEventMask);
  x.sync(x.display, False);
  if (!mapped) throw std::runtime_error("test window was not mapped");
  return window;
}

// Sends the message a window manager sends when the user closes a window. The program that owns
// the window decides what to do, so the window may still exist on return.
void XClient::request_close(unsigned long window) {
  Xlib& x = *xlib_;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = x.intern_atom(x.display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(x.intern_atom(x.display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  x.send_event(x.display, window, False, NoEventMask, &event);
  x.sync(x.display, False);
}

void XClient::destroy_window(unsigned long window) {
  Xlib& x = *xlib_;
  x.destroy_window(x.display, window);
  x.sync(x.display, False);
}

// DISPLAY is read at the time of the call, so a live Xvfb gives its own display here.
window::WindowSettings window_settings_here() {
  return window::window_settings(pc::settings_from_environment(), std::getenv("DISPLAY"));
}

}  // namespace test_support
