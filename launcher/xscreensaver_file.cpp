// The programs lists of ~/.xscreensaver: see xscreensaver_file.h.
//
// The file is read once into logical lines; the characters of a logical line are kept as a
// joined string together with the file offset of each, so an entry found in the joined text is
// edited at its bytes in the file. Edits are collected as (offset, length, replacement) in file
// order and applied in one more pass.
#include "launcher/xscreensaver_file.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <optional>
#include <set>

#include "launcher/catalogue.h"

namespace launcher {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The length of a line continuation at `at` (a backslash, then LF or CR LF), or 0.
std::size_t continuation_at(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] != '\\') return 0;
  if (at + 1 < text.size() && text[at + 1] == '\n') return 2;
  if (at + 2 < text.size() && text[at + 1] == '\r' && text[at + 2] == '\n') return 3;
  return 0;
}

// A logical line: physical lines joined at their continuations.
struct LogicalLine {
  std::size_t begin = 0;             // file offset of its first character
  std::size_t content_end = 0;       // file offset of its final line end (or of the file's end)
  std::size_t end = 0;               // past its final line end
  std::string joined;                // its characters without the continuations
  std::vector<std::size_t> offsets;  // file offset of each joined character
};

// The next logical line starting at `at` (< text.size()).
LogicalLine read_logical_line(std::string_view text, std::size_t at) {
  LogicalLine line;
  line.begin = at;
  std::size_t i = at;
  while (i < text.size()) {
    if (text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      line.content_end = i;
      line.end = i + (text[i] == '\n' ? 1 : 2);
      return line;
    }
    if (const std::size_t skip = continuation_at(text, i)) {
      i += skip;
      continue;
    }
    line.joined.push_back(text[i]);
    line.offsets.push_back(i);
    ++i;
  }
  line.content_end = line.end = text.size();
  return line;
}

// One entry of a list: its bytes in the file [begin, end), the end of its marker (== end of its
// text when it has none) and what it runs.
struct EntrySpan {
  std::size_t begin = 0;
  std::size_t marker_end = 0;
  std::size_t end = 0;
  std::size_t command_begin = 0;  // file offsets of the command word
  std::size_t command_end = 0;
  bool command_contiguous = false;  // no continuation inside the command word
  bool blank = true;
  ProgramsEntry entry;
};

struct ProgramsList {
  std::size_t line_begin = 0;  // the logical line holding the resource
  std::size_t line_end = 0;    // past its line end
  std::size_t colon_end = 0;   // past "programs:"
  std::size_t header_end = 0;  // past "programs:" and the blanks and continuations after it
  std::string line_ending;     // the line end that follows the header's physical line ("" if none)
  std::vector<EntrySpan> entries;
};

// The words of an entry: [-] [visual:] ["label"] command ...
void parse_entry(ProgramsEntry& entry, std::size_t& command_begin, std::size_t& command_end) {
  const std::string& t = entry.text;
  std::size_t i = 0;
  while (i < t.size() && is_space(t[i])) ++i;
  if (i < t.size() && t[i] == '-') {
    entry.disabled = true;
    ++i;
    while (i < t.size() && is_space(t[i])) ++i;
  }
  std::size_t word = i;
  while (word < t.size() && (std::isalnum(static_cast<unsigned char>(t[word])) != 0 ||
                             t[word] == '_' || t[word] == '-'))
    ++word;
  if (word > i && word < t.size() && t[word] == ':') {
    i = word + 1;
    while (i < t.size() && is_space(t[i])) ++i;
  }
  if (i < t.size() && t[i] == '"') {
    const std::size_t close = t.find('"', i + 1);
    i = close == std::string::npos ? t.size() : close + 1;
    while (i < t.size() && is_space(t[i])) ++i;
  }
  command_begin = i;
  while (i < t.size() && !is_space(t[i])) ++i;
  command_end = i;
  entry.command = t.substr(command_begin, command_end - command_begin);
  entry.sweeps = is_sweeps_hack(entry.command);
}

// Past the blanks and continuations from `at`, as long as what they lead to is on a later
// physical line: the bytes that end the header's or an entry's physical line.
std::size_t past_line_tail(std::string_view text, std::size_t at, std::size_t limit) {
  std::size_t cut = at;
  for (;;) {
    std::size_t i = cut;
    while (i < limit && is_blank(text[i])) ++i;
    const std::size_t skip = i < limit ? continuation_at(text, i) : 0;
    if (skip == 0) return cut;
    cut = i + skip;
  }
}

// The list held by `line`, whose key is `programs`; `value` is the joined index after the colon.
ProgramsList read_list(std::string_view text, const LogicalLine& line, std::size_t value) {
  ProgramsList list;
  list.line_begin = line.begin;
  list.line_end = line.end;
  const std::size_t colon_end = line.offsets[value - 1] + 1;
  list.colon_end = colon_end;
  list.header_end = past_line_tail(text, colon_end, line.content_end);
  // The header's own line end, used for the lines this editor adds.
  const std::size_t physical_end = text.find('\n', line.begin);
  if (physical_end != std::string_view::npos)
    list.line_ending = physical_end > 0 && text[physical_end - 1] == '\r' ? "\r\n" : "\n";

  const auto offset_of = [&](std::size_t joined_index) {
    return joined_index < line.offsets.size() ? line.offsets[joined_index] : line.content_end;
  };
  std::size_t cut = list.header_end;
  std::size_t start = value;
  // Joined characters before the header's cut belong to the header, not the first entry.
  while (start < line.joined.size() && line.offsets[start] < cut) ++start;
  while (start < line.joined.size()) {
    std::size_t marker = start;
    while (marker + 1 < line.joined.size() &&
           !(line.joined[marker] == '\\' && line.joined[marker + 1] == 'n'))
      ++marker;
    const bool has_marker = marker + 1 < line.joined.size();
    EntrySpan span;
    span.begin = cut;
    span.entry.text = line.joined.substr(start, (has_marker ? marker : line.joined.size()) - start);
    span.blank = std::all_of(span.entry.text.begin(), span.entry.text.end(), is_space);
    std::size_t command_begin = 0;
    std::size_t command_end = 0;
    parse_entry(span.entry, command_begin, command_end);
    if (command_end > command_begin) {
      span.command_begin = offset_of(start + command_begin);
      span.command_end = offset_of(start + command_end - 1) + 1;
      span.command_contiguous =
          span.command_end - span.command_begin == command_end - command_begin;
    }
    if (has_marker) {
      span.marker_end = line.offsets[marker + 1] + 1;
      span.end = past_line_tail(text, span.marker_end, line.content_end);
      start = marker + 2;
      while (start < line.joined.size() && line.offsets[start] < span.end) ++start;
    } else {
      // The text after the last marker: an entry without one, or the list's blank tail.
      span.marker_end = span.end = line.content_end;
      start = line.joined.size();
    }
    cut = span.end;
    list.entries.push_back(std::move(span));
  }
  return list;
}

// Every programs list of the file; nullopt when the file holds a NUL byte, which xscreensaver
// reads as the end of a line and this editor could not keep as it is.
std::optional<std::vector<ProgramsList>> read_lists(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<ProgramsList> lists;
  std::size_t at = 0;
  while (at < text.size()) {
    const LogicalLine line = read_logical_line(text, at);
    at = line.end;
    std::size_t i = 0;
    while (i < line.joined.size() && is_space(line.joined[i])) ++i;
    if (i >= line.joined.size() || line.joined[i] == '#' || line.joined[i] == '!') continue;
    const std::size_t colon = line.joined.find(':', i);
    if (colon == std::string::npos) continue;
    std::size_t key_end = colon;
    while (key_end > i && is_space(line.joined[key_end - 1])) --key_end;
    if (std::string_view(line.joined).substr(i, key_end - i) != "programs") continue;
    lists.push_back(read_list(text, line, colon + 1));
  }
  return lists;
}

// The header of a list this editor starts in a file that had none.
constexpr std::string_view added_header = "programs:\t\t\\";
// What this editor puts after the colon of a header that did not continue ("programs: qix
// -root", "programs:"), so that its entries can stand on lines of their own before what stood
// there. Its exact form (a blank, a tab, a backslash) is how removing the entries knows it for
// its own and takes it out again, giving the header's line back as it was.
constexpr std::string_view added_continuation = " \t\\";

struct Replacement {
  std::size_t begin;
  std::size_t end;
  std::string text;
};

std::string apply(std::string_view text, std::vector<Replacement> replacements) {
  // Insertions (empty ranges) go before a removal that starts where they do. The ranges never
  // overlap otherwise: each is an entry, a command word inside a kept entry or the tail of one.
  std::stable_sort(replacements.begin(), replacements.end(),
                   [](const Replacement& a, const Replacement& b) {
                     return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
                   });
  std::string result;
  result.reserve(text.size() + 4096);
  std::size_t at = 0;
  for (const Replacement& r : replacements) {
    if (r.begin > at) result.append(text.substr(at, r.begin - at));
    result.append(r.text);
    at = std::max(at, r.end);
  }
  result.append(text.substr(at));
  return result;
}

std::string program_of(const std::string& command) {
  return command.substr(command.rfind('/') + 1);
}

// Takes the entries `removed` says out of `list`. The list's last entry ends differently from
// the others (no continuation after its marker): when it goes, the entry that is last now ends
// as it did.
void remove_entries(std::string_view text, const ProgramsList& list,
                    const std::vector<bool>& removed, std::vector<Replacement>& out) {
  std::size_t last_kept = list.entries.size();
  std::size_t last_entry = list.entries.size();
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    if (!list.entries[i].blank) last_entry = i;
    if (!list.entries[i].blank && !removed[i]) last_kept = i;
  }
  for (std::size_t i = 0; i < list.entries.size(); ++i)
    if (removed[i]) out.push_back({list.entries[i].begin, list.entries[i].end, {}});
  if (last_entry < list.entries.size() && removed[last_entry] && last_kept < list.entries.size() &&
      last_kept < last_entry) {
    const EntrySpan& kept = list.entries[last_kept];
    const EntrySpan& gone = list.entries[last_entry];
    out.push_back({kept.marker_end, kept.end,
                   std::string(text.substr(gone.marker_end, gone.end - gone.marker_end))});
  }
}

std::string entry_line(const CatalogueEntry& entry, std::string_view hacks_folder) {
  std::string line = "  \"";
  line += entry.label;
  line += "\"  ";
  line += hacks_folder;
  line += '/';
  line += entry.name;
  line += " --root  \\n";
  return line;
}

}  // namespace

bool is_sweeps_hack(std::string_view command) {
  const std::size_t slash = command.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view folder = command.substr(0, slash);
  if (folder != "hacks" && !folder.ends_with("/hacks")) return false;
  const CatalogueEntry* entry = find_entry(command.substr(slash + 1));
  return entry != nullptr && entry->kind == Kind::program;
}

std::vector<std::vector<ProgramsEntry>> programs_lists(std::string_view text) {
  std::vector<std::vector<ProgramsEntry>> result;
  const auto lists = read_lists(text);
  if (!lists) return result;
  for (const ProgramsList& list : *lists) {
    std::vector<ProgramsEntry>& entries = result.emplace_back();
    for (const EntrySpan& span : list.entries)
      if (!span.blank) entries.push_back(span.entry);
  }
  return result;
}

ProgramsEdit with_sweeps_entries(std::string_view text, std::string_view hacks_folder) {
  const auto lists = read_lists(text);
  if (!lists) return {{}, "it holds a NUL byte, so it is not a text file xscreensaver reads"};
  std::vector<Replacement> replacements;
  std::set<std::string> listed;
  for (std::size_t l = 0; l < lists->size(); ++l) {
    const ProgramsList& list = (*lists)[l];
    const bool last = l + 1 == lists->size();
    std::vector<bool> removed(list.entries.size(), false);
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
      const EntrySpan& span = list.entries[i];
      if (!span.entry.sweeps) continue;
      const std::string program = program_of(span.entry.command);
      // Entries of an earlier list are never read; a program listed twice runs twice as often.
      if (!last || listed.contains(program) || !span.command_contiguous) {
        removed[i] = true;
        continue;
      }
      listed.insert(program);
      std::string command(hacks_folder);
      command += '/';
      command += program;
      if (span.entry.command != command)
        replacements.push_back({span.command_begin, span.command_end, command});
    }
    remove_entries(text, list, removed, replacements);
  }

  std::string added;
  std::string line_ending = lists->empty() ? std::string() : lists->back().line_ending;
  if (line_ending.empty())
    line_ending = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<std::string> missing;
  for (const CatalogueEntry& entry : catalogue())
    if (entry.kind == Kind::program && !listed.contains(std::string(entry.name)))
      missing.push_back(entry_line(entry, hacks_folder));

  if (lists->empty()) {
    // No list of the user's own yet: xscreensaver merges its own hacks into this one.
    if (!text.empty() && text.back() != '\n') added += line_ending;
    // A last line that continues would take the new header in: an empty line ends it.
    const std::string end =
        std::string(text.substr(text.size() - std::min<std::size_t>(text.size(), 3))) + added;
    if (end.ends_with("\\\n") || end.ends_with("\\\r\n")) added += line_ending;
    added += added_header;
    added += line_ending;
    for (std::size_t i = 0; i < missing.size(); ++i) {
      added += missing[i];
      if (i + 1 < missing.size()) added += '\\';
      added += line_ending;
    }
    replacements.push_back({text.size(), text.size(), added});
  } else if (!missing.empty()) {
    const ProgramsList& list = lists->back();
    // A header that does not continue ("programs: qix --root", "programs:") gets a continuation,
    // and what stood after it moves to the line after the added entries.
    const bool continued = list.header_end > list.line_begin && (text[list.header_end - 1] == '\n');
    if (!continued) {
      added += added_continuation;
      added += line_ending;
    }
    for (const std::string& line : missing) {
      added += line;
      added += '\\';
      added += line_ending;
    }
    replacements.push_back({list.header_end, list.header_end, added});
  }
  return {apply(text, std::move(replacements)), {}};
}

ProgramsEdit without_sweeps_entries(std::string_view text) {
  const auto lists = read_lists(text);
  if (!lists) return {{}, "it holds a NUL byte, so it is not a text file xscreensaver reads"};
  std::vector<Replacement> replacements;
  for (const ProgramsList& list : *lists) {
    std::vector<bool> removed(list.entries.size(), false);
    bool others = false;
    bool any = false;
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
      removed[i] = list.entries[i].entry.sweeps;
      any = any || removed[i];
      others = others || (!removed[i] && !list.entries[i].blank);
    }
    if (!any) continue;
    const std::string_view header = text.substr(list.line_begin, list.header_end - list.line_begin);
    const bool started_here =
        header.starts_with(added_header) && header.size() - added_header.size() <= 2 &&
        header.substr(added_header.size()).find_first_not_of("\r\n") == std::string_view::npos;
    if (!others && started_here) {
      replacements.push_back({list.line_begin, list.line_end, {}});
      continue;
    }
    remove_entries(text, list, removed, replacements);
    const std::string_view after_colon =
        text.substr(list.colon_end, list.header_end - list.colon_end);
    if (after_colon.size() == added_continuation.size() + list.line_ending.size() &&
        after_colon.starts_with(added_continuation) && after_colon.ends_with(list.line_ending))
      replacements.push_back({list.colon_end, list.header_end, {}});
  }
  return {apply(text, std::move(replacements)), {}};
}

}  // namespace launcher
