#include "terminal/form.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "linux/text_keyboard.h"

namespace terminal {
namespace {

// The image protocols in order of preference, each known by a sequence the terminal has.
struct PixelProtocol {
  ChafaTermSeq sequence;
  ChafaPixelMode mode;
};
constexpr std::array pixel_protocols{
    PixelProtocol{CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1, CHAFA_PIXEL_MODE_KITTY},
    PixelProtocol{CHAFA_TERM_SEQ_BEGIN_SIXELS, CHAFA_PIXEL_MODE_SIXELS},
    PixelProtocol{CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE, CHAFA_PIXEL_MODE_ITERM2},
};

}  // namespace

ChafaPixelMode choose_pixel_mode(const ChafaTermInfo* info, const TerminalSettings& settings) {
  // A multiplexer passes no images through, whatever terminal it runs in.
  if (settings.inside_multiplexer()) return CHAFA_PIXEL_MODE_SYMBOLS;
  for (const PixelProtocol& protocol : pixel_protocols)
    if (chafa_term_info_have_seq(info, protocol.sequence)) return protocol.mode;
  return CHAFA_PIXEL_MODE_SYMBOLS;
}

ChafaCanvasMode choose_canvas_mode(const ChafaTermInfo* info, const TerminalSettings& settings) {
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT))
    return CHAFA_CANVAS_MODE_TRUECOLOR;
  // tmux takes 24-bit colours and translates them for the terminal it runs in.
  if (settings.colour_term == "truecolor" || settings.colour_term == "24bit" ||
      settings.inside_tmux)
    return CHAFA_CANVAS_MODE_TRUECOLOR;
  if (!chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
    return chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_16)
               ? CHAFA_CANVAS_MODE_INDEXED_16
               : CHAFA_CANVAS_MODE_FGBG;
  // GNU screen is known to stop at 256 colours.
  if (settings.term.starts_with("screen")) return CHAFA_CANVAS_MODE_INDEXED_256;
  // The terminal is one detection knows nothing particular about: nearly every terminal in use
  // shows 24-bit colour.
  return CHAFA_CANVAS_MODE_TRUECOLOR;
}

namespace {

// The 24-bit colour sequences, for terminals chosen to get them whose description lacks them.
struct ColourSequence {
  ChafaTermSeq sequence;
  const char* text;  // chafa's form: %1... are the arguments
};
constexpr std::array direct_colour_sequences{
    ColourSequence{CHAFA_TERM_SEQ_SET_COLOR_FG_DIRECT, "\x1b[38;2;%1;%2;%3m"},
    ColourSequence{CHAFA_TERM_SEQ_SET_COLOR_BG_DIRECT, "\x1b[48;2;%1;%2;%3m"},
    ColourSequence{CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT, "\x1b[38;2;%1;%2;%3;48;2;%4;%5;%6m"},
};

}  // namespace

void add_direct_colours(ChafaTermInfo* info) {
  for (const ColourSequence& colour : direct_colour_sequences)
    if (!chafa_term_info_have_seq(info, colour.sequence))
      chafa_term_info_set_seq(info, colour.sequence, colour.text, nullptr);
}

namespace {

// How long the terminal has to answer the device-attributes query: terminals answer at once,
// and a remote one has a round trip to make.
constexpr std::chrono::milliseconds answer_wait{250};
// The device attribute that says a terminal draws sixels (xterm -ti vt340, mlterm, foot ...).
constexpr int sixel_attribute = 4;

// Terminals whose TERM says they draw no images, so they are not asked: the Linux console (which
// would print a query it does not know as text) and the multiplexers, also where their own
// variables did not come along (over SSH).
constexpr std::array<std::string_view, 3> terms_without_images{"linux", "screen", "tmux"};

bool named_without_images(std::string_view name) {
  for (std::string_view without : terms_without_images)
    if (name == without || name.starts_with(std::string(without) + "-") ||
        name.starts_with(std::string(without) + "."))
      return true;
  return false;
}

// The sequences of each image protocol, taken from chafa's description of a terminal known to
// have it, for a terminal whose own description lacks them.
struct ProtocolSequences {
  ChafaPixelMode mode;
  const char* term;  // a terminal chafa's database gives the sequences for
  std::array<ChafaTermSeq, 4> sequences;
  std::size_t count;
};
constexpr std::array protocol_sequences{
    ProtocolSequences{CHAFA_PIXEL_MODE_SIXELS,
                      "mlterm",
                      {CHAFA_TERM_SEQ_BEGIN_SIXELS, CHAFA_TERM_SEQ_END_SIXELS},
                      2},
    ProtocolSequences{
        CHAFA_PIXEL_MODE_KITTY,
        "xterm-kitty",
        {CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1, CHAFA_TERM_SEQ_END_KITTY_IMAGE,
         CHAFA_TERM_SEQ_BEGIN_KITTY_IMAGE_CHUNK, CHAFA_TERM_SEQ_END_KITTY_IMAGE_CHUNK},
        4},
};

}  // namespace

bool may_ask_for_images(const TerminalSettings& settings) {
  return !settings.inside_multiplexer() && !named_without_images(settings.term);
}

std::optional<ChafaPixelMode> answered_pixel_mode() {
  const auto answers = linux_platform::text_keyboard::ask_graphics(answer_wait);
  if (!answers) return std::nullopt;
  if (answers->kitty_images) return CHAFA_PIXEL_MODE_KITTY;
  if (std::find(answers->attributes.begin(), answers->attributes.end(), sixel_attribute) !=
      answers->attributes.end())
    return CHAFA_PIXEL_MODE_SIXELS;
  return std::nullopt;
}

void add_protocol_sequences(ChafaTermInfo* info, ChafaPixelMode mode) {
  for (const ProtocolSequences& protocol : protocol_sequences) {
    if (protocol.mode != mode) continue;
    std::string term = std::string("TERM=") + protocol.term;
    gchar* environment[] = {term.data(), nullptr};
    ChafaTermInfo* known = chafa_term_db_detect(chafa_term_db_get_default(), environment);
    for (std::size_t i = 0; i < protocol.count; ++i) {
      const ChafaTermSeq sequence = protocol.sequences[i];
      if (!chafa_term_info_have_seq(info, sequence) && chafa_term_info_have_seq(known, sequence))
        chafa_term_info_set_seq(info, sequence, chafa_term_info_get_seq(known, sequence), nullptr);
    }
    chafa_term_info_unref(known);
  }
}

ChafaTermInfo* detect_terminal(const TerminalSettings& settings) {
  std::vector<gchar*> environment;
  environment.reserve(settings.environment.size() + 1);
  for (const std::string& entry : settings.environment)
    environment.push_back(const_cast<gchar*>(entry.c_str()));
  environment.push_back(nullptr);
  return chafa_term_db_detect(chafa_term_db_get_default(), environment.data());
}

ChafaCanvas* new_canvas(int columns, int rows, const TerminalSize& size, ChafaPixelMode pixels,
                        ChafaCanvasMode colours) {
  ChafaCanvasConfig* config = chafa_canvas_config_new();
  chafa_canvas_config_set_geometry(config, columns, rows);
  chafa_canvas_config_set_cell_geometry(config, size.cell_width, size.cell_height);
  chafa_canvas_config_set_pixel_mode(config, pixels);
  chafa_canvas_config_set_canvas_mode(config, colours);
  // Contrast stretching looks at the whole image; off, a run of cells is drawn exactly as it
  // would be inside the full picture.
  chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
  // Line art on a black ground is matched about as well with a short search for each cell's
  // symbol, at a fraction of the cost of the default one.
  chafa_canvas_config_set_work_factor(config, 0.1f);
  if (pixels == CHAFA_PIXEL_MODE_SYMBOLS) {
    ChafaSymbolMap* symbols = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(
        symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_BORDER |
                                              CHAFA_SYMBOL_TAG_SPACE));
    // A wide symbol would take two cells and shift the rest of its row.
    chafa_symbol_map_remove_by_tags(symbols, CHAFA_SYMBOL_TAG_WIDE);
    chafa_canvas_config_set_symbol_map(config, symbols);
    chafa_symbol_map_unref(symbols);
  }
  ChafaCanvas* canvas = chafa_canvas_new(config);
  chafa_canvas_config_unref(config);
  return canvas;
}

}  // namespace terminal
