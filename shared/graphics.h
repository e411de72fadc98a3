// The graphics layer as the programs see it: the graphics kernel with its linked drivers, the
// video BIOS and mouse interrupts, the keyboard, and the runtime's clock, random numbers, console,
// memory and exit, all provided by the PC the programs run on. The names are brought into the
// system's namespace so that its code calls them as it always has.
#pragma once

#include "pc/services.h"

namespace sweeps {

using pc::CGA;
using pc::COPY_PUT;
using pc::DETECT;
using pc::EGAVGA;
using pc::XOR_PUT;

using pc::clearviewport;
using pc::closegraph;
using pc::detectgraph;
using pc::getmaxcolor;
using pc::getmaxx;
using pc::getmaxy;
using pc::grapherrormsg;
using pc::graphresult;
using pc::initgraph;
using pc::line;
using pc::registerbgidriver;
using pc::setcolor;
using pc::setfillstyle;
using pc::setviewport;
using pc::setwritemode;

using pc::int86;
using pc::Registers;

using pc::getch;
using pc::kbhit;

using pc::exit;
using pc::free;
using pc::malloc;
using pc::printf;
using pc::rand;
using pc::srand;
using pc::time;

}  // namespace sweeps
