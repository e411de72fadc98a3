// The graphics kernel: driver registration and detection, mode start and shutdown, screen
// limits, viewport, write mode, colour and lines, with the kernel's error codes and texts.
#include <array>
#include <cstdio>
#include <string>

#include "pc/driver_file.h"
#include "pc/line.h"
#include "pc/machine.h"
#include "pc/services.h"

namespace pc {

const LinkedDriver EGAVGA{"EGAVGA"};
const LinkedDriver CGA{"CGA"};

namespace {

constexpr std::int16_t grOk = 0;
constexpr std::int16_t grNoInitGraph = -1;
constexpr std::int16_t grNotDetected = -2;
constexpr std::int16_t grInvalidDriver = -4;
constexpr std::int16_t grError = -11;
constexpr std::int16_t grInvalidMode = -10;

// The kernel's error texts; a file name follows the texts that end in "(".
struct ErrorText {
  std::int16_t code;
  const char* text;
  const char* file_extension;  // the kind of file named in the text, or nullptr
};
constexpr std::array error_texts{
    ErrorText{0, "No error", nullptr},
    ErrorText{-1, "(BGI) graphics not installed", nullptr},
    ErrorText{-2, "Graphics hardware not detected", nullptr},
    ErrorText{-3, "Device driver file not found (", ".BGI"},
    ErrorText{-4, "Invalid device driver file (", ".BGI"},
    ErrorText{-5, "Not enough memory to load driver", nullptr},
    ErrorText{-6, "Out of memory in scan fill", nullptr},
    ErrorText{-7, "Out of memory in flood fill", nullptr},
    ErrorText{-8, "Font file not found (", ".CHR"},
    ErrorText{-9, "Not enough memory to load font", nullptr},
    ErrorText{-10, "Invalid graphics mode for selected driver", nullptr},
    ErrorText{-11, "Graphics error", nullptr},
    ErrorText{-12, "Graphics I/O error", nullptr},
    ErrorText{-13, "Invalid font file (", ".CHR"},
    ErrorText{-14, "Invalid font number", nullptr},
    ErrorText{-16, "Invalid Printer Initialize", nullptr},
    ErrorText{-17, "Printer Module Not Linked", nullptr},
    ErrorText{-18, "Invalid File Version Number", nullptr},
};

Machine& machine() {
  return Machine::current();
}

std::size_t code_index(DriverCode code) {
  return static_cast<std::size_t>(code);
}

// Records a failure for graphresult().
void fail(std::int16_t code) {
  machine().graphics().result = code;
}

bool graphics_open() {
  if (machine().graphics().open) return true;
  fail(grNoInitGraph);
  return false;
}

// Starts `driver` in `mode`: loads the driver code, checks the mode, opens the screen.
std::int16_t start(std::int16_t driver, std::int16_t mode, const char* path) {
  Machine& m = machine();
  const DriverInfo* info = driver_info(driver);
  if (driver < 0 || info == nullptr) return grNotDetected;
  GraphicsState& g = m.graphics();
  if (!g.linked[code_index(info->code)]) {
    g.last_driver_file = driver_file_name(info->file_name);
    const std::int16_t loaded = m.load_driver_file(path ? path : "", info->file_name);
    if (loaded != grOk) return loaded;
  }
  const ModeInfo* found = mode_info(m.settings().adapter, driver, mode);
  if (found == nullptr) {
    // A driver whose hardware is absent cannot start any mode of it.
    for (const ModeInfo& row : mode_table())
      if (row.driver == driver && row.adapter == m.settings().adapter) return grInvalidMode;
    return grNotDetected;
  }
  m.open_graphics(*found);
  return grOk;
}

}  // namespace

std::int16_t registerbgidriver(const LinkedDriver& driver) {
  Machine& m = machine();
  std::int16_t result = grInvalidDriver;
  const std::string_view name = driver.name ? driver.name : "";
  for (const DriverInfo& info : driver_table()) {
    if (info.file_name == name) {
      m.graphics().linked[code_index(info.code)] = true;
      result = static_cast<std::int16_t>(code_index(info.code));
    }
  }
  if (result < 0) fail(result);
  m.trace().raw("registerbgidriver " + std::string(name) + " = " + std::to_string(result));
  return result;
}

void detectgraph(std::int16_t* driver, std::int16_t* mode) {
  Machine& m = machine();
  const AdapterInfo& adapter = m.adapter();
  *driver = adapter.detected_driver;
  *mode = adapter.detected_mode;
  if (adapter.detected_driver < 0) fail(grNotDetected);
  m.trace().call("detectgraph", {}, {*driver, *mode});
}

void initgraph(std::int16_t* driver, std::int16_t* mode, const char* path) {
  Machine& m = machine();
  const std::string arguments = "initgraph " + std::to_string(*driver) + " " +
                                std::to_string(*mode) + " " + Trace::quoted(path ? path : "");
  if (*driver == DETECT) {
    const AdapterInfo& adapter = m.adapter();
    *driver = adapter.detected_driver;
    if (adapter.detected_driver >= 0) *mode = adapter.detected_mode;
  }
  const std::int16_t result = start(*driver, *mode, path);
  // A start that fails leaves graphics closed, even when a mode was open before it.
  if (result != grOk) m.close_graphics();
  m.graphics().result = result;
  m.trace().raw(arguments + " = " + std::to_string(*driver) + " " + std::to_string(*mode));
}

std::int16_t graphresult() {
  GraphicsState& g = machine().graphics();
  const std::int16_t result = g.result;
  g.result = grOk;
  machine().trace().call("graphresult", {}, {result});
  return result;
}

const char* grapherrormsg(std::int16_t code) {
  GraphicsState& g = machine().graphics();
  std::string text;
  for (const ErrorText& entry : error_texts) {
    if (entry.code != code) continue;
    text = entry.text;
    if (entry.file_extension != nullptr) {
      // The driver's file name, as the failed start tried to read it.
      std::string file = g.last_driver_file;
      if (std::string_view(entry.file_extension) == ".CHR") file.clear();
      text += file + ")";
    }
  }
  if (text.empty())
    text = "Graphics error (" + std::to_string(static_cast<std::uint16_t>(code)) + ")";
  std::snprintf(g.message.data(), g.message.size(), "%s", text.c_str());
  machine().trace().raw("grapherrormsg " + std::to_string(code) + " = " +
                        Trace::quoted(g.message.data()));
  return g.message.data();
}

void closegraph() {
  machine().trace().call("closegraph", {});
  machine().close_graphics();
}

std::int16_t getmaxx() {
  const GraphicsState& g = machine().graphics();
  const auto value = static_cast<std::int16_t>(g.open ? g.mode->width - 1 : 0);
  machine().trace().call("getmaxx", {}, {value});
  return value;
}

std::int16_t getmaxy() {
  const GraphicsState& g = machine().graphics();
  const auto value = static_cast<std::int16_t>(g.open ? g.mode->height - 1 : 0);
  machine().trace().call("getmaxy", {}, {value});
  return value;
}

std::int16_t getmaxcolor() {
  const GraphicsState& g = machine().graphics();
  const auto value = static_cast<std::int16_t>(g.open ? g.mode->colours - 1 : 0);
  machine().trace().call("getmaxcolor", {}, {value});
  return value;
}

void setviewport(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom,
                 std::int16_t clip) {
  Machine& m = machine();
  m.trace().call("setviewport", {left, top, right, bottom, clip});
  if (!graphics_open()) return;
  const Rect area{left, top, right, bottom};
  const Rect screen = m.screen().bounds();
  // A viewport that is empty or reaches beyond the screen is refused, as the kernel always did.
  if (area.empty() || intersect(area, screen) != area) {
    fail(grError);
    return;
  }
  m.graphics().viewport = area;
  m.graphics().clip = clip != 0;
}

void clearviewport() {
  Machine& m = machine();
  m.trace().call("clearviewport", {});
  if (!graphics_open()) return;
  m.screen().fill(m.graphics().viewport, 0);
}

void setwritemode(std::int16_t mode) {
  Machine& m = machine();
  m.trace().call("setwritemode", {mode});
  if (mode == COPY_PUT) m.graphics().write_op = WriteOp::copy;
  if (mode == XOR_PUT) m.graphics().write_op = WriteOp::exclusive_or;
}

void setcolor(std::int16_t colour) {
  Machine& m = machine();
  m.trace().call("setcolor", {colour});
  GraphicsState& g = m.graphics();
  // The driver keeps only the colour bits its mode has: four in 16-colour modes, so 16 is 0.
  const int colour_bits = g.open ? g.mode->colours - 1 : 0x0F;
  g.colour = static_cast<std::uint8_t>(colour & colour_bits);
}

// No call of this kernel fills, so the fill style is traced and kept nowhere.
void setfillstyle(std::int16_t pattern, std::int16_t colour) {
  machine().trace().call("setfillstyle", {pattern, colour});
}

void line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
  Machine& m = machine();
  m.trace().call("line", {x1, y1, x2, y2});
  if (!graphics_open()) return;
  const GraphicsState& g = m.graphics();
  const Rect clip = g.clip ? g.viewport : m.screen().bounds();
  const int dx = g.viewport.left, dy = g.viewport.top;
  draw_line(m.screen(), x1 + dx, y1 + dy, x2 + dx, y2 + dy, clip, g.colour, g.write_op);
}

}  // namespace pc
