#include "launcher/terminal_saver_file.h"

#include <vector>

namespace launcher {
namespace {

struct Markers {
  std::string begin;        // the block's first line
  std::string begin_after;  // the same, when the block added the line end of the line above
  std::string end = "# end of the sweeps screen saver";
};

Markers markers(Multiplexer multiplexer) {
  const std::string remove =
      "`sweeps screensaver remove --" + std::string(multiplexer_name(multiplexer)) + "`";
  return Markers{"# sweeps screen saver: " + remove + " takes this block out",
                 "# sweeps screen saver, after the line end it gave the line above: " + remove +
                     " takes this block out and that line end"};
}

// The block's lines between its markers.
std::string settings_lines(Multiplexer multiplexer, const TerminalSaver& saver) {
  const std::string idle = std::to_string(saver.idle_seconds);
  switch (multiplexer) {
    case Multiplexer::tmux:
      return "set -g lock-after-time " + idle + "\nset -g lock-command \"" + saver.command + "\"\n";
    case Multiplexer::screen:
      return "idle " + idle + " blanker\nblankerprg " + saver.command + "\n";
  }
  return {};
}

// A line of the file: where it starts, where its text ends (before CR LF or LF) and where the
// next line starts.
struct Line {
  std::size_t start = 0, text_end = 0, next = 0;
};

std::vector<Line> lines_of(std::string_view text) {
  std::vector<Line> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    std::size_t text_end = newline == std::string_view::npos ? text.size() : newline;
    if (text_end > start && text[text_end - 1] == '\r') --text_end;
    lines.push_back({start, text_end, next});
    start = next;
  }
  return lines;
}

// A sweeps block found in the file: from the start of its first line to the end of its last,
// and whether its first line says it added the line end before it.
struct Block {
  std::size_t start = 0, end = 0;
  bool added_line_end = false;
};

struct Blocks {
  std::vector<Block> found;
  std::string refusal;
};

Blocks blocks_of(const Markers& marks, std::string_view text) {
  Blocks blocks;
  const std::vector<Line> lines = lines_of(text);
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t open = none;  // the index of an open block's first line
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = text.substr(lines[i].start, lines[i].text_end - lines[i].start);
    const bool begins = line == marks.begin || line == marks.begin_after;
    if (begins && open != none) {
      blocks.refusal = "the sweeps screen saver block of line " + std::to_string(open + 1) +
                       " has no end line before line " + std::to_string(i + 1);
      return blocks;
    }
    if (begins) open = i;
    if (line == marks.end && open != none) {
      const std::string_view first =
          text.substr(lines[open].start, lines[open].text_end - lines[open].start);
      blocks.found.push_back({lines[open].start, lines[i].next, first == marks.begin_after});
      open = none;
    }
  }
  if (open != none)
    blocks.refusal = "the sweeps screen saver block of line " + std::to_string(open + 1) +
                     " has no end line (" + marks.end + ")";
  return blocks;
}

// The text with the blocks taken out; a block that added the line end above it takes that
// line end with it when nothing follows the block (else the two lines would be joined).
std::string without_blocks(std::string_view text, const std::vector<Block>& blocks) {
  std::string out;
  std::size_t kept = 0;
  for (const Block& block : blocks) {
    std::size_t start = block.start;
    if (block.added_line_end && block.end == text.size() && start > kept && text[start - 1] == '\n')
      --start;
    out.append(text.substr(kept, start - kept));
    kept = block.end;
  }
  out.append(text.substr(kept));
  return out;
}

}  // namespace

std::string_view settings_file_name(Multiplexer multiplexer) {
  return multiplexer == Multiplexer::tmux ? ".tmux.conf" : ".screenrc";
}

std::string_view multiplexer_name(Multiplexer multiplexer) {
  return multiplexer == Multiplexer::tmux ? "tmux" : "screen";
}

TerminalSaverEdit with_terminal_saver(Multiplexer multiplexer, std::string_view text,
                                      const TerminalSaver& saver) {
  const Markers marks = markers(multiplexer);
  const Blocks blocks = blocks_of(marks, text);
  if (!blocks.refusal.empty()) return {{}, blocks.refusal};
  const std::string lines = settings_lines(multiplexer, saver);
  if (!blocks.found.empty()) {
    // The first block is rewritten where it stands, any further one taken out.
    const Block& first = blocks.found.front();
    const std::string block =
        (first.added_line_end ? marks.begin_after : marks.begin) + "\n" + lines + marks.end + "\n";
    std::vector<Block> further;
    for (std::size_t i = 1; i < blocks.found.size(); ++i)
      further.push_back({blocks.found[i].start - first.end, blocks.found[i].end - first.end,
                         blocks.found[i].added_line_end});
    std::string out(text.substr(0, first.start));
    out += block;
    out += without_blocks(text.substr(first.end), further);
    return {out, {}};
  }
  const bool needs_line_end = !text.empty() && text.back() != '\n';
  std::string out(text);
  if (needs_line_end) out += "\n";
  out += (needs_line_end ? marks.begin_after : marks.begin) + "\n" + lines + marks.end + "\n";
  return {out, {}};
}

TerminalSaverEdit without_terminal_saver(Multiplexer multiplexer, std::string_view text) {
  const Blocks blocks = blocks_of(markers(multiplexer), text);
  if (!blocks.refusal.empty()) return {{}, blocks.refusal};
  return {without_blocks(text, blocks.found), {}};
}

}  // namespace launcher
