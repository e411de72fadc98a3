// The services of the emulated PC, as the programs call them: the graphics kernel, the video BIOS
// and mouse interrupts, the keyboard, and the C runtime's clock, random generator, console and
// exit. Every call goes to the running machine (pc/machine.h) and is written to its trace.
//
// The system's own code uses these through shared/graphics.h, which brings the names into its
// namespace so that they are called exactly as on the original PC: setcolor(c), line(...), rand().
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// ---- Graphics kernel ----------------------------------------------------------------------

// A driver linked into the program; registering it spares initgraph the driver file.
struct LinkedDriver {
  const char* name;
};
extern const LinkedDriver EGAVGA;
extern const LinkedDriver CGA;

constexpr std::int16_t DETECT = 0;
constexpr std::int16_t COPY_PUT = 0;
constexpr std::int16_t XOR_PUT = 1;

std::int16_t registerbgidriver(const LinkedDriver& driver);
void detectgraph(std::int16_t* driver, std::int16_t* mode);
void initgraph(std::int16_t* driver, std::int16_t* mode, const char* path);
std::int16_t graphresult();
const char* grapherrormsg(std::int16_t code);
void closegraph();
std::int16_t getmaxx();
std::int16_t getmaxy();
std::int16_t getmaxcolor();
void setviewport(std::int16_t left, std::int16_t top, std::int16_t right, std::int16_t bottom,
                 std::int16_t clip);
void clearviewport();
void setwritemode(std::int16_t mode);
void setcolor(std::int16_t colour);
void setfillstyle(std::int16_t pattern, std::int16_t colour);
void line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);

// ---- Interrupts ---------------------------------------------------------------------------

// A register block: the word registers a software interrupt takes and returns, with their halves.
struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;

  std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
  std::uint8_t al() const { return static_cast<std::uint8_t>(ax); }
  std::uint8_t bh() const { return static_cast<std::uint8_t>(bx >> 8); }
  std::uint8_t bl() const { return static_cast<std::uint8_t>(bx); }
  std::uint8_t ch() const { return static_cast<std::uint8_t>(cx >> 8); }
  std::uint8_t cl() const { return static_cast<std::uint8_t>(cx); }
  std::uint8_t dh() const { return static_cast<std::uint8_t>(dx >> 8); }
  std::uint8_t dl() const { return static_cast<std::uint8_t>(dx); }
  void set_ah(std::uint8_t v) { ax = high(ax, v); }
  void set_al(std::uint8_t v) { ax = low(ax, v); }
  void set_bh(std::uint8_t v) { bx = high(bx, v); }
  void set_bl(std::uint8_t v) { bx = low(bx, v); }
  void set_ch(std::uint8_t v) { cx = high(cx, v); }
  void set_cl(std::uint8_t v) { cx = low(cx, v); }
  void set_dh(std::uint8_t v) { dx = high(dx, v); }
  void set_dl(std::uint8_t v) { dx = low(dx, v); }

 private:
  static std::uint16_t high(std::uint16_t word, std::uint8_t v) {
    return static_cast<std::uint16_t>((word & 0x00FF) | (v << 8));
  }
  static std::uint16_t low(std::uint16_t word, std::uint8_t v) {
    return static_cast<std::uint16_t>((word & 0xFF00) | v);
  }
};

// Raises software interrupt `number` (10h video BIOS, 33h mouse) with `in`; the results land in
// `out`, which may be the same block.
void int86(std::int16_t number, const Registers* in, Registers* out);

// ---- Keyboard -----------------------------------------------------------------------------

std::int16_t kbhit();
std::int16_t getch();

// ---- C runtime ----------------------------------------------------------------------------

std::int32_t time(std::int32_t* timer);
void srand(std::uint16_t seed);
std::int16_t rand();
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void* malloc(std::size_t size);
void free(void* block);
[[noreturn]] void exit(std::int16_t status);

// ---- Processor ----------------------------------------------------------------------------

// Reports `rounds` rounds of processor work that the program has just done; the machine holds the
// program to the emulated processor's speed here.
void work(std::int32_t rounds);

}  // namespace pc
