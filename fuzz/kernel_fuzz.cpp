// Fuzzes the graphics kernel and the video BIOS with arbitrary calls: driver and mode numbers,
// driver paths, viewports (inverted, negative, beyond the screen), write modes, colours, line end
// points over the whole 16-bit range, clearing, closing and drawing after the close, and software
// interrupts with arbitrary registers. The line routine is also called directly, with end points
// far beyond the 16-bit range and any clip rectangle, on a small screen of its own.
//
// Input: byte 0 chooses the adapter; then each call is one byte choosing the service, followed by
// the bytes of its arguments (little-endian; missing bytes read as 0).
//
// After every call the machine must hold together: the screen keeps its size unless a mode
// started, an open mode's screen has the mode's size, viewport and changed rectangle lie inside
// the screen, the colour fits the mode and the DAC keeps 6-bit levels. A drawing call must write
// exactly the pixels of the plain Bresenham walk that lie inside its clip rectangle (checked
// against a reference walk), and the changed rectangle must cover every pixel that changed.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "linux/linux_platform.h"
#include "native/hosts.h"
#include "pc/driver_file.h"
#include "pc/line.h"
#include "pc/machine.h"
#include "pc/services.h"
#include "services/driver_files.h"

namespace {

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "kernel_fuzz: %s\n", what);
  std::abort();
}

// ---- the input ------------------------------------------------------------------------------

struct Cursor {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;

  bool done() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::uint16_t word() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }
  std::int16_t int16() { return static_cast<std::int16_t>(word()); }
  std::int32_t int32() {
    const std::uint32_t low = word();
    return static_cast<std::int32_t>(low | (std::uint32_t{word()} << 16));
  }
};
Cursor input;

// ---- driver paths ---------------------------------------------------------------------------

std::string scratch_directory(const char* purpose) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/sweeps-kernel-fuzz-" + purpose + "-XXXXXX";
  require(::mkdtemp(pattern.data()) != nullptr, "cannot make a scratch directory");
  return pattern;
}

// A directory holding valid driver files for every driver, and one holding broken ones; both
// made once per process under TMPDIR. A crash leaves them behind, which is why scripts/fuzz
// points TMPDIR at a directory of its own.
struct DriverDirectories {
  std::string valid = scratch_directory("valid");
  std::string broken = scratch_directory("broken");

  DriverDirectories() {
    for (const char* name : driver_names) {
      require(services::write_driver_file(valid, name).empty(), "cannot write a driver file");
      std::FILE* file = std::fopen((broken + "/" + pc::driver_file_name(name)).c_str(), "wb");
      require(
          file != nullptr && std::fputs("SWEEPS-BGI\x1A\x02", file) >= 0 && std::fclose(file) == 0,
          "cannot write a broken driver file");
    }
  }
  ~DriverDirectories() {
    for (const std::string& directory : {valid, broken}) {
      for (const char* name : driver_names)
        ::unlink((directory + "/" + pc::driver_file_name(name)).c_str());
      ::rmdir(directory.c_str());
    }
  }
  static constexpr std::array driver_names{"EGAVGA", "CGA", "HERC"};
};

const char* driver_path(std::uint8_t choice) {
  static const DriverDirectories directories;
  const std::array<const char*, 5> paths{nullptr, "", directories.valid.c_str(),
                                         directories.broken.c_str(), "/nonexistent-sweeps-path"};
  return paths[choice % paths.size()];
}

// ---- the reference walk ---------------------------------------------------------------------
// The checking code is left out of coverage: its loops would only slow the fuzzer down and hold
// no paths worth finding.

struct Pixel {
  int x, y;
  bool operator==(const Pixel&) const = default;
  auto operator<=>(const Pixel&) const = default;
};

// The plain Bresenham walk from (x1, y1) to (x2, y2), both ends included, kept where it lies
// inside `area`; in 64 bits, so any int end points can be walked (in time to their length).
[[clang::no_sanitize("coverage")]] std::vector<Pixel> plain_walk(std::int64_t x1, std::int64_t y1,
                                                                 std::int64_t x2, std::int64_t y2,
                                                                 const pc::Rect& area) {
  std::vector<Pixel> kept;
  const std::int64_t dx = std::llabs(x2 - x1), dy = -std::llabs(y2 - y1);
  const std::int64_t sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  std::int64_t err = dx + dy, x = x1, y = y1;
  while (true) {
    if (x >= area.left && x <= area.right && y >= area.top && y <= area.bottom)
      kept.push_back({static_cast<int>(x), static_cast<int>(y)});
    if (x == x2 && y == y2) return kept;
    const std::int64_t e2 = 2 * err;
    if (e2 >= dy) err += dy, x += sx;
    if (e2 <= dx) err += dx, y += sy;
  }
}

__extension__ typedef __int128 Wide;

// The same pixels for a walk of any length, in time to the width of `area`: after k steps along
// the major axis the plain walk has made floor((2 k minor + major) / (2 major)) minor steps, the
// nearest whole number to k minor / major with halves rounded up.
[[clang::no_sanitize("coverage")]] std::vector<Pixel> walk_through(std::int64_t x1, std::int64_t y1,
                                                                   std::int64_t x2, std::int64_t y2,
                                                                   const pc::Rect& area) {
  std::vector<Pixel> kept;
  if (area.empty()) return kept;
  const std::int64_t dx = std::llabs(x2 - x1), dy = std::llabs(y2 - y1);
  const bool x_major = dx >= dy;
  const std::int64_t major = x_major ? dx : dy, minor = x_major ? dy : dx;
  const std::int64_t major_start = x_major ? x1 : y1, minor_start = x_major ? y1 : x1;
  const std::int64_t major_sign = (x_major ? x1 < x2 : y1 < y2) ? 1 : -1;
  const std::int64_t minor_sign = (x_major ? y1 < y2 : x1 < x2) ? 1 : -1;
  const std::int64_t low = x_major ? area.left : area.top,
                     high = x_major ? area.right : area.bottom;
  for (std::int64_t at = low; at <= high; ++at) {
    const std::int64_t k = (at - major_start) * major_sign;
    if (k < 0 || k > major) continue;
    const Wide m = major == 0 ? 0 : (2 * Wide{k} * minor + major) / (2 * Wide{major});
    const auto across = static_cast<std::int64_t>(minor_start + minor_sign * m);
    const std::int64_t x = x_major ? at : across, y = x_major ? across : at;
    if (x >= area.left && x <= area.right && y >= area.top && y <= area.bottom)
      kept.push_back({static_cast<int>(x), static_cast<int>(y)});
  }
  return kept;
}

constexpr std::int64_t longest_plain_walk = std::int64_t{1} << 17;

std::int64_t walk_length(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
  return std::max(std::llabs(x2 - x1), std::llabs(y2 - y1));
}

// Pixels that differ between `before` and the screen now, and the rectangle that holds them.
struct Difference {
  std::size_t count = 0;
  pc::Rect span;
};

[[clang::no_sanitize("coverage")]] Difference difference(const std::vector<std::uint8_t>& before,
                                                         const pc::Screen& screen) {
  Difference found;
  const auto width = static_cast<std::size_t>(screen.width());
  for (int y = 0; y < screen.height(); ++y) {
    const std::uint8_t* was = before.data() + static_cast<std::size_t>(y) * width;
    const std::uint8_t* now = screen.row(y);
    if (std::memcmp(was, now, width) == 0) continue;
    for (int x = 0; x < screen.width(); ++x) {
      if (was[x] == now[x]) continue;
      ++found.count;
      found.span = pc::unite(found.span, {x, y, x, y});
    }
  }
  return found;
}

// Whatever changed since `before` must be `changing` pixels, all inside the changed rectangle.
[[clang::no_sanitize("coverage")]] void require_only_changes(
    const std::vector<std::uint8_t>& before, const pc::Screen& screen, std::size_t changing) {
  const Difference changed = difference(before, screen);
  require(changed.count == changing, "a pixel off the walk or outside the clip changed");
  require(changed.count == 0 || pc::intersect(changed.span, screen.changed()) == changed.span,
          "the changed rectangle misses a changed pixel");
}

// The screen after a drawing call must be `before` with exactly `written` changed as `op` writes
// `colour`, and the changed rectangle must cover whatever changed.
[[clang::no_sanitize("coverage")]] void require_exact_writes(
    const std::vector<std::uint8_t>& before, const pc::Screen& screen,
    const std::vector<Pixel>& written, std::uint8_t colour, pc::WriteOp op) {
  const std::uint8_t* now = screen.pixels().data();
  const auto width = static_cast<std::size_t>(screen.width());
  std::size_t changing = 0;
  for (const Pixel& p : written) {
    const std::size_t at = static_cast<std::size_t>(p.y) * width + static_cast<std::size_t>(p.x);
    const auto want =
        op == pc::WriteOp::copy ? colour : static_cast<std::uint8_t>(before[at] ^ colour);
    require(now[at] == want, "a pixel of the walk has the wrong value");
    changing += want != before[at];
  }
  require_only_changes(before, screen, changing);
}

// The screen after clearing `area` must be `before` with `area` at colour 0.
[[clang::no_sanitize("coverage")]] void require_cleared(const std::vector<std::uint8_t>& before,
                                                        const pc::Screen& screen,
                                                        const pc::Rect& area) {
  const std::uint8_t* now = screen.pixels().data();
  const auto width = static_cast<std::size_t>(screen.width());
  std::size_t changing = 0;
  for (int y = area.top; y <= area.bottom; ++y) {
    for (int x = area.left; x <= area.right; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
      require(now[at] == 0, "a pixel of the viewport is not cleared");
      changing += before[at] != 0;
    }
  }
  require_only_changes(before, screen, changing);
}

// ---- the machine's invariants ---------------------------------------------------------------

bool inside(const pc::Rect& area, const pc::Rect& bounds) {
  return pc::intersect(area, bounds) == area;
}

void require_consistent_machine(pc::Machine& m) {
  const pc::Screen& screen = m.screen();
  const pc::GraphicsState& g = m.graphics();
  require(screen.pixels().size() ==
              static_cast<std::size_t>(screen.width()) * static_cast<std::size_t>(screen.height()),
          "the screen's memory does not match its size");
  require(screen.changed().empty() || inside(screen.changed(), screen.bounds()),
          "the changed rectangle reaches outside the screen");
  if (g.open) {
    require(
        g.mode != nullptr && screen.width() == g.mode->width && screen.height() == g.mode->height,
        "the open mode's screen has another size");
    require(!g.viewport.empty() && inside(g.viewport, screen.bounds()),
            "the viewport is empty or reaches outside the screen");
    require(g.colour < g.mode->colours, "the drawing colour does not fit the mode");
  }
  for (const pc::DacColour& c : m.colours().dac)
    require(c.red < 64 && c.green < 64 && c.blue < 64, "a DAC level beyond 6 bits");
}

// ---- the calls ------------------------------------------------------------------------------

pc::Machine& machine() {
  return pc::Machine::current();
}

std::vector<std::uint8_t> pixels_before;

void call_detectgraph() {
  std::int16_t driver = input.int16(), mode = input.int16();
  pc::detectgraph(&driver, &mode);
  require(driver == machine().adapter().detected_driver, "detectgraph reported another driver");
}

void call_initgraph() {
  std::int16_t driver = input.int16(), mode = input.int16();
  // Mostly a driver this machine has, so that modes and paths get tried.
  if (input.byte() & 1) driver = static_cast<std::int16_t>(driver & 0x0F);
  pc::initgraph(&driver, &mode, driver_path(input.byte()));
  // A start opens graphics; a failed one leaves them closed, even when a mode was open before.
  const pc::GraphicsState& g = machine().graphics();
  require(g.open == (g.result == 0), "initgraph's result and state disagree");
}

void call_registerbgidriver() {
  static std::string name;
  static pc::LinkedDriver named{nullptr};
  const std::uint8_t choice = input.byte();
  switch (choice % 4) {
    case 0:
      pc::registerbgidriver(pc::EGAVGA);
      break;
    case 1:
      pc::registerbgidriver(pc::CGA);
      break;
    case 2:
      pc::registerbgidriver(pc::LinkedDriver{nullptr});
      break;
    default:
      name.clear();
      for (std::uint8_t length = input.byte() % 12; length > 0; --length)
        name += static_cast<char>(input.byte() | 1);  // no NUL inside the name
      named.name = name.c_str();
      pc::registerbgidriver(named);
      break;
  }
}

void call_setviewport() {
  const std::int16_t left = input.int16(), top = input.int16(), right = input.int16(),
                     bottom = input.int16(), clip = input.int16();
  pc::setviewport(left, top, right, bottom, clip);
}

void call_clearviewport() {
  pc::Machine& m = machine();
  pixels_before = m.screen().pixels();
  // Closed graphics clear nothing.
  const pc::Rect area = m.graphics().open ? m.graphics().viewport : pc::Rect{};
  pc::clearviewport();
  require_cleared(pixels_before, m.screen(), area);
}

void call_setwritemode() {
  pc::setwritemode(input.int16());
}

void call_setcolor() {
  pc::setcolor(input.int16());
}

void call_setfillstyle() {
  const std::int16_t pattern = input.int16(), colour = input.int16();
  pc::setfillstyle(pattern, colour);
}

void call_line() {
  const std::int16_t x1 = input.int16(), y1 = input.int16(), x2 = input.int16(), y2 = input.int16();
  pc::Machine& m = machine();
  const pc::GraphicsState& g = m.graphics();
  pixels_before = m.screen().pixels();
  std::vector<Pixel> walk;
  // A line is drawn relative to the viewport and clipped to it, or to the screen without clip.
  if (g.open) {
    const int dx = g.viewport.left, dy = g.viewport.top;
    walk =
        plain_walk(x1 + dx, y1 + dy, x2 + dx, y2 + dy, g.clip ? g.viewport : m.screen().bounds());
  }
  pc::line(x1, y1, x2, y2);
  require_exact_writes(pixels_before, m.screen(), walk, g.colour, g.write_op);
}

void call_closegraph() {
  pc::closegraph();
  require(!machine().graphics().open, "graphics still open after closegraph");
}

void call_limits() {
  pc::Machine& m = machine();
  const std::int16_t maxx = pc::getmaxx(), maxy = pc::getmaxy(), maxcolor = pc::getmaxcolor();
  if (m.graphics().open)
    require(maxx == m.screen().width() - 1 && maxy == m.screen().height() - 1 &&
                maxcolor == m.graphics().mode->colours - 1,
            "the screen limits differ from the open mode");
  const char* message = pc::grapherrormsg(input.int16());
  require(message == m.graphics().message.data() &&
              std::memchr(message, '\0', m.graphics().message.size()) != nullptr,
          "grapherrormsg's text is not in its buffer");
  pc::graphresult();
  require(m.graphics().result == 0, "graphresult did not reset the result");
}

void call_int86() {
  const std::uint8_t choice = input.byte();
  const std::array<std::int16_t, 3> numbers{0x10, 0x33, input.int16()};
  const std::int16_t number = numbers[choice % numbers.size()];
  pc::Registers in;
  in.ax = input.word();
  in.bx = input.word();
  in.cx = input.word();
  in.dx = input.word();
  // Mostly the palette services, whose registers are worth trying.
  if (choice & 0x80)
    in.ax = std::array<std::uint16_t, 4>{0x1000, 0x1007, 0x1010, 0x1015}[in.ax & 3];
  pc::Registers out = in;
  if (choice & 0x40)
    pc::int86(number, &out, &out);
  else
    pc::int86(number, &in, &out);
  // Only the two read services give anything back, and only in their result registers.
  const bool reads_palette = number == 0x10 && in.ax == 0x1007;
  const bool reads_dac = number == 0x10 && in.ax == 0x1015;
  require(out.ax == in.ax && out.dl() == in.dl(), "an interrupt changed AX or DL");
  require(reads_palette || out.bh() == in.bh(), "an interrupt changed BH");
  require(out.bl() == in.bl(), "an interrupt changed BL");
  require(reads_dac || (out.cx == in.cx && out.dh() == in.dh()), "an interrupt changed CX or DH");
}

void call_work() {
  pc::work(input.int32());
}

// End points given to the line routine itself lie anywhere in int's range, up to 2^32 apart;
// the kernel's own lines (16-bit coordinates plus the viewport's corner) never come near.
int line_routine_coordinate() {
  return input.int32();
}

// 2 * through - end, the end mirrored through a point, kept in int's range.
int mirrored(int through, int end) {
  return static_cast<int>(
      std::clamp<std::int64_t>(2 * std::int64_t{through} - end, INT_MIN, INT_MAX));
}

// The line routine itself, with far-off end points and any int clip rectangle, on a fresh small
// screen: the walk's pixels inside the clip and the screen, and no others, take the colour. Walks
// short enough to take step by step also check the closed form that long ones are checked with.
void call_draw_line() {
  static pc::Screen screen;
  const int width = input.byte() % 81;
  screen.resize(width, input.byte() % 81);
  screen.take_changed();
  const pc::Rect clip{input.int32(), input.int32(), input.int32(), input.int32()};
  const int x1 = line_routine_coordinate(), y1 = line_routine_coordinate();
  int x2 = line_routine_coordinate(), y2 = line_routine_coordinate();
  // Far-off ends picked at random seldom make a line that crosses the small screen: the second
  // end may instead mirror the first through a point near the screen.
  if (input.byte() & 1) {
    const int through_x = input.byte() % 96 - 8, through_y = input.byte() % 96 - 8;
    x2 = mirrored(through_x, x1);
    y2 = mirrored(through_y, y1);
  }
  const auto colour = static_cast<std::uint8_t>(input.byte() | 1);
  const pc::WriteOp op = input.byte() & 1 ? pc::WriteOp::exclusive_or : pc::WriteOp::copy;
  pixels_before = screen.pixels();
  pc::draw_line(screen, x1, y1, x2, y2, clip, colour, op);
  const pc::Rect area = pc::intersect(clip, screen.bounds());
  std::vector<Pixel> walk = walk_through(x1, y1, x2, y2, area);
  if (walk_length(x1, y1, x2, y2) <= longest_plain_walk) {
    std::vector<Pixel> plain = plain_walk(x1, y1, x2, y2, area);
    std::sort(plain.begin(), plain.end());
    std::sort(walk.begin(), walk.end());
    require(plain == walk, "the closed form of the walk differs from the plain walk");
  }
  require_exact_writes(pixels_before, screen, walk, colour, op);
}

struct Call {
  void (*make)();
  bool may_resize_screen;  // only a mode start changes the screen's size
};
constexpr std::array calls{
    Call{call_detectgraph, false},
    Call{call_initgraph, true},
    Call{call_registerbgidriver, false},
    Call{call_setviewport, false},
    Call{call_clearviewport, false},
    Call{call_setwritemode, false},
    Call{call_setcolor, false},
    Call{call_setfillstyle, false},
    Call{call_line, false},
    Call{call_closegraph, false},
    Call{call_limits, false},
    Call{call_int86, false},
    Call{call_work, false},
    Call{call_draw_line, false},
};

void fuzzed_program() {
  pc::Machine& m = machine();
  while (!input.done()) {
    const Call& call = calls[input.byte() % calls.size()];
    const int width = m.screen().width(), height = m.screen().height();
    call.make();
    require(
        call.may_resize_screen || (m.screen().width() == width && m.screen().height() == height),
        "the screen changed size outside a mode start");
    require_consistent_machine(m);
  }
}

constexpr std::array adapters{pc::Adapter::vga, pc::Adapter::ega, pc::Adapter::cga,
                              pc::Adapter::hercules, pc::Adapter::none};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input = Cursor{data, size, 0};
  pc::Settings settings;
  settings.adapter = adapters[input.byte() % adapters.size()];
  settings.display = pc::Display::headless;
  settings.unlimited_speed = true;
  settings.fixed_clock = 1000;
  linux_platform::HeadlessHost host;
  pc::Machine m(settings, host, "kernel_fuzz", linux_platform::machine_connections(settings));
  require(m.run(fuzzed_program) == 0, "the fuzzed program did not end normally");
  return 0;
}
