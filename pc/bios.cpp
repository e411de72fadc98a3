// Software interrupts: the video BIOS palette services (10h) and the mouse driver (33h).
//
//   10h AX=1000h  set palette register BL (0..15) to BH
//   10h AX=1007h  read palette register BL into BH                       (VGA only)
//   10h AX=1010h  set DAC register BX to red DH, green CH, blue CL (0..63) (VGA only)
//   10h AX=1015h  read DAC register BX into DH, CH, CL                    (VGA only)
//   33h AX=0002h  hide the mouse pointer
//
// A service the adapter lacks does nothing and hands the block back as it came.
#include <cstdio>
#include <string>

#include "pc/machine.h"
#include "pc/services.h"

namespace pc {
namespace {

// Processor work that one BIOS call costs on the emulated timeline.
constexpr std::int64_t bios_call_rounds = 100;

void video_bios(Machine& m, Registers& r) {
  ColourHardware& colours = m.colours();
  const AdapterInfo& adapter = m.adapter();
  switch (r.ax) {
    case 0x1000:
      if (adapter.palette_registers && r.bl() < 16) colours.palette_registers[r.bl()] = r.bh();
      break;
    case 0x1007:
      if (adapter.vga_palette_services && r.bl() < 16) r.set_bh(colours.palette_registers[r.bl()]);
      break;
    case 0x1010:
      if (adapter.vga_palette_services && r.bx < 256)
        colours.dac[r.bx] = {static_cast<std::uint8_t>(r.dh() & 0x3F),
                             static_cast<std::uint8_t>(r.ch() & 0x3F),
                             static_cast<std::uint8_t>(r.cl() & 0x3F)};
      break;
    case 0x1015:
      if (adapter.vga_palette_services && r.bx < 256) {
        const DacColour& c = colours.dac[r.bx];
        r.set_dh(c.red);
        r.set_ch(c.green);
        r.set_cl(c.blue);
      }
      break;
    default:
      break;
  }
}

}  // namespace

void int86(std::int16_t number, const Registers* in, Registers* out) {
  Machine& m = Machine::current();
  Registers r = *in;
  // The mouse driver's hide-pointer service has no result; without a driver the call is a
  // no-op as well, so only the video BIOS changes anything here.
  if (number == 0x10) video_bios(m, r);
  char name[8];
  std::snprintf(name, sizeof name, "int%02x", static_cast<unsigned>(number) & 0xFF);
  m.trace().raw(std::string(name) + " " + Trace::hex_words({in->ax, in->bx, in->cx, in->dx}) +
                " = " + Trace::hex_words({r.ax, r.bx, r.cx, r.dx}));
  *out = r;
  m.spend(bios_call_rounds);
}

}  // namespace pc
