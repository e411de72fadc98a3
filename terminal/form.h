// The picture's form: what the terminal is (libchafa's description of it, from the names the
// run was given), the image protocol or symbols it is drawn in, the colours its cells take, and
// the canvases libchafa draws them in.
//
// The picture takes the best form the terminal offers: kitty, sixel or iTerm2 images where the
// terminal has them, otherwise Unicode block symbols in 24-bit colour (fewer colours only on a
// terminal known to lack them). Where the names say nothing of images, the terminal is asked.
#pragma once

#include <chafa.h>

#include <optional>

#include "terminal/fitting.h"
#include "terminal/settings.h"

namespace terminal {

// libchafa's description of the terminal `settings` name; the caller unrefs it.
ChafaTermInfo* detect_terminal(const TerminalSettings& settings);

// The image protocol (or symbols) the terminal's description and names give.
ChafaPixelMode choose_pixel_mode(const ChafaTermInfo* info, const TerminalSettings& settings);
// The colours of the cells.
ChafaCanvasMode choose_canvas_mode(const ChafaTermInfo* info, const TerminalSettings& settings);

// Adds the 24-bit colour sequences to a description that lacks them, for a terminal chosen to
// get them.
void add_direct_colours(ChafaTermInfo* info);

// Whether the terminal itself may be asked for the images it draws: not through a multiplexer,
// nor where TERM names a terminal without images.
bool may_ask_for_images(const TerminalSettings& settings);
// The image protocol the terminal says it has, asked on the keyboard's terminal; nullopt when it
// says none or does not answer in time.
std::optional<ChafaPixelMode> answered_pixel_mode();
// Adds the sequences of image protocol `mode` to a description that lacks them.
void add_protocol_sequences(ChafaTermInfo* info, ChafaPixelMode mode);

// A canvas of `columns` x `rows` cells of `size`'s cell pixels, in the given form.
ChafaCanvas* new_canvas(int columns, int rows, const TerminalSize& size, ChafaPixelMode pixels,
                        ChafaCanvasMode colours);

}  // namespace terminal
