// The programs lists of ~/.xscreensaver: see xscreensaver_file.h.
//
// The file is read once, logical line by logical line, in its own text: a line's joined
// characters are walked with its continuations skipped, so an entry found in them is edited at
// its bytes in the file. Only what an edit can touch is kept (the sweeps entries, the last other
// entry of each list, `selected:`), so the memory beyond the file and its new text is that of
// the sweeps entries. Edits are collected as (offset, length, replacement) in file order and
// applied in one more pass that builds the new text once.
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

// A logical line: physical lines joined at their continuations. Its joined characters are not
// copied out: they are walked in the file's own text, continuations skipped (next_joined).
struct LogicalLine {
  std::size_t begin = 0;        // file offset of its first character
  std::size_t content_end = 0;  // file offset of its final line end (or of the file's end)
  std::size_t end = 0;          // past its final line end
};

// The file offset of the first joined character at or after `at`, skipping continuations;
// `limit` when there is none before it.
std::size_t next_joined(std::string_view text, std::size_t at, std::size_t limit) {
  while (at < limit) {
    const std::size_t skip = continuation_at(text, at);
    if (skip == 0) return at;
    at += skip;
  }
  return limit;
}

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
  std::size_t position = 0;         // among the list's entries that are not blank, from 0
  bool command_contiguous = false;  // no continuation inside the command word
  ProgramsEntry entry;              // its text is not kept (see ProgramsList)
};

// A list as the edits need it. Only sweeps entries can be taken out or rewritten, so only they
// are kept, with the last of the other entries (a removed last entry hands its ending to the one
// before it): the memory is that of the sweeps entries, not of the whole list, which a user's
// file may make tens of megabytes long.
struct ProgramsList {
  std::size_t line_begin = 0;   // the logical line holding the resource
  std::size_t line_end = 0;     // past its line end
  std::size_t colon_end = 0;    // past "programs:"
  std::size_t header_end = 0;   // past "programs:" and the blanks and continuations after it
  std::string line_ending;      // the line end that follows the header's physical line ("" if none)
  std::vector<EntrySpan> ours;  // the sweeps entries, in list order
  std::optional<EntrySpan> last_other;  // the last entry that is not blank and not ours
  std::size_t entry_count = 0;          // entries that are not blank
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
    if (close != std::string::npos) entry.label = t.substr(i + 1, close - i - 1);
    i = close == std::string::npos ? t.size() : close + 1;
    while (i < t.size() && is_space(t[i])) ++i;
  }
  command_begin = i;
  while (i < t.size() && !is_space(t[i])) ++i;
  command_end = i;
  entry.command = t.substr(command_begin, command_end - command_begin);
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

// The list held by `line`, whose key is `programs`; `colon_end` is the file offset past its
// colon. Each entry's joined text is gathered in one buffer used again for the next, so the
// memory is that of the longest entry. Every entry that is not blank is also given to `all`
// when there is one.
ProgramsList read_list(std::string_view text, const LogicalLine& line, std::size_t colon_end,
                       const std::vector<std::string>& our_folders,
                       std::vector<ProgramsEntry>* all) {
  ProgramsList list;
  list.line_begin = line.begin;
  list.line_end = line.end;
  list.colon_end = colon_end;
  list.header_end = past_line_tail(text, colon_end, line.content_end);
  // The header's own line end, used for the lines this editor adds.
  const std::size_t physical_end = text.find('\n', line.begin);
  if (physical_end != std::string_view::npos)
    list.line_ending = physical_end > 0 && text[physical_end - 1] == '\r' ? "\r\n" : "\n";

  std::vector<std::size_t> offsets;  // the file offset of each character of the entry's text
  std::size_t cut = list.header_end;
  std::size_t at = next_joined(text, cut, line.content_end);
  while (at < line.content_end) {
    EntrySpan span;
    span.begin = cut;
    span.entry.text.clear();
    offsets.clear();
    // The entry's characters up to its marker (backslash, 'n', joined) or the line's end.
    std::optional<std::size_t> marker_n;  // the file offset of the marker's 'n'
    while (at < line.content_end) {
      if (text[at] == '\\') {
        const std::size_t after = next_joined(text, at + 1, line.content_end);
        if (after < line.content_end && text[after] == 'n') {
          marker_n = after;
          break;
        }
      }
      span.entry.text.push_back(text[at]);
      offsets.push_back(at);
      at = next_joined(text, at + 1, line.content_end);
    }
    const bool blank = std::all_of(span.entry.text.begin(), span.entry.text.end(), is_space);
    std::size_t command_begin = 0;
    std::size_t command_end = 0;
    parse_entry(span.entry, command_begin, command_end);
    span.entry.sweeps = is_sweeps_entry(span.entry, our_folders);
    if (command_end > command_begin) {
      span.command_begin = offsets[command_begin];
      span.command_end = offsets[command_end - 1] + 1;
      span.command_contiguous =
          span.command_end - span.command_begin == command_end - command_begin;
    }
    if (marker_n) {
      span.marker_end = *marker_n + 1;
      span.end = past_line_tail(text, span.marker_end, line.content_end);
      at = next_joined(text, span.end, line.content_end);
    } else {
      // The text after the last marker: an entry without one, or the list's blank tail.
      span.marker_end = span.end = line.content_end;
      at = line.content_end;
    }
    cut = span.end;
    if (blank) continue;
    span.position = list.entry_count++;
    if (all != nullptr) all->push_back(span.entry);
    span.entry.text = std::string();
    if (span.entry.sweeps)
      list.ours.push_back(std::move(span));
    else
      list.last_other = std::move(span);
  }
  return list;
}

// The number of `selected:` (the entry xscreensaver runs in its "Only one screen saver" mode, a
// position in the programs list it reads): its value and its digits' place in the file. A value
// that is not a plain number, or is split by a continuation, is never edited.
struct SelectedResource {
  bool editable = false;
  long long value = -1;
  std::size_t begin = 0;  // file offsets of the number, sign included
  std::size_t end = 0;
};

// The value of `selected:` on `line`, from `value` (the file offset past its colon).
SelectedResource read_selected(std::string_view text, const LogicalLine& line, std::size_t value) {
  SelectedResource selected;
  const std::size_t limit = line.content_end;
  std::size_t i = next_joined(text, value, limit);
  while (i < limit && is_space(text[i])) i = next_joined(text, i + 1, limit);
  const std::size_t first = i;
  std::string number;
  if (i < limit && text[i] == '-') {
    number.push_back('-');
    i = next_joined(text, i + 1, limit);
  }
  std::size_t digits = 0;
  std::size_t last = first;
  while (i < limit && digits < 12 && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
    number.push_back(text[i]);
    last = i;
    ++digits;
    i = next_joined(text, i + 1, limit);
  }
  std::size_t rest = i;
  while (rest < limit && is_space(text[rest])) rest = next_joined(text, rest + 1, limit);
  if (digits == 0 || rest != limit) return selected;
  if (last - first + 1 != number.size()) return selected;
  selected.editable = true;
  selected.value = std::stoll(number);
  selected.begin = first;
  selected.end = last + 1;
  return selected;
}

// Every programs list of the file; nullopt when the file holds a NUL byte, which xscreensaver
// reads as the end of a line and this editor could not keep as it is. `all`, when given, gets
// each list's entries that are not blank.
std::optional<std::vector<ProgramsList>> read_lists(
    std::string_view text, const std::vector<std::string>& our_folders,
    SelectedResource* selected = nullptr, std::vector<std::vector<ProgramsEntry>>* all = nullptr) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<ProgramsList> lists;
  std::size_t at = 0;
  std::string key;
  while (at < text.size()) {
    const LogicalLine line = read_logical_line(text, at);
    at = line.end;
    const std::size_t limit = line.content_end;
    std::size_t i = next_joined(text, line.begin, limit);
    while (i < limit && is_space(text[i])) i = next_joined(text, i + 1, limit);
    if (i >= limit || text[i] == '#' || text[i] == '!') continue;
    // The key: the joined characters before the first colon, trailing white space taken off.
    key.clear();
    while (i < limit && text[i] != ':') {
      key.push_back(text[i]);
      i = next_joined(text, i + 1, limit);
    }
    if (i >= limit) continue;
    while (!key.empty() && is_space(key.back())) key.pop_back();
    if (key == "selected" && selected != nullptr) *selected = read_selected(text, line, i + 1);
    if (key != "programs") continue;
    std::vector<ProgramsEntry>* entries = all != nullptr ? &all->emplace_back() : nullptr;
    lists.push_back(read_list(text, line, i + 1, our_folders, entries));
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

// Takes the sweeps entries `removed` says (one flag for each of `list.ours`) out of `list`. The
// list's last entry ends differently from the others (no continuation after its marker): when it
// goes, the entry that is last now ends as it did.
void remove_entries(std::string_view text, const ProgramsList& list,
                    const std::vector<bool>& removed, std::vector<Replacement>& out) {
  const EntrySpan* last_kept = list.last_other ? &*list.last_other : nullptr;
  for (std::size_t i = 0; i < list.ours.size(); ++i) {
    if (removed[i]) {
      out.push_back({list.ours[i].begin, list.ours[i].end, {}});
    } else if (last_kept == nullptr || list.ours[i].position > last_kept->position) {
      last_kept = &list.ours[i];
    }
  }
  if (list.ours.empty() || !removed.back() || last_kept == nullptr) return;
  const EntrySpan& gone = list.ours.back();
  if (gone.position + 1 != list.entry_count) return;  // the last entry is another program's
  out.push_back({last_kept->marker_end, last_kept->end,
                 std::string(text.substr(gone.marker_end, gone.end - gone.marker_end))});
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

// How many of the sweeps entries `removed` says stand before the entry at `position` (counted as
// xscreensaver counts them: the list's entries that are not blank, from 0).
long long removed_before(const ProgramsList& list, const std::vector<bool>& removed,
                         long long position) {
  long long count = 0;
  for (std::size_t i = 0; i < list.ours.size(); ++i)
    if (removed[i] && static_cast<long long>(list.ours[i].position) < position) ++count;
  return count;
}

// Moves `selected:` by `by` entries, so that it names the program it named before the edit.
void move_selected(const SelectedResource& selected, long long by, std::vector<Replacement>& out) {
  if (!selected.editable || selected.value < 0 || by == 0) return;
  out.push_back({selected.begin, selected.end, std::to_string(std::max(0LL, selected.value + by))});
}

}  // namespace

bool is_sweeps_entry(const ProgramsEntry& entry, const std::vector<std::string>& our_folders) {
  const std::string_view command = entry.command;
  const std::size_t slash = command.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view folder = command.substr(0, slash);
  if (folder != "hacks" && !folder.ends_with("/hacks")) return false;
  const CatalogueEntry* program = find_entry(command.substr(slash + 1));
  if (program == nullptr || program->kind != Kind::program) return false;
  // Installed by sweeps: in a folder sweeps put its hacks in, or with the label it gives them.
  return entry.label == program->label ||
         std::find(our_folders.begin(), our_folders.end(), folder) != our_folders.end();
}

std::vector<std::vector<ProgramsEntry>> programs_lists(
    std::string_view text, const std::vector<std::string>& our_folders) {
  std::vector<std::vector<ProgramsEntry>> result;
  if (!read_lists(text, our_folders, nullptr, &result)) result.clear();
  return result;
}

ProgramsEdit with_sweeps_entries(std::string_view text, std::string_view hacks_folder,
                                 std::vector<std::string> our_folders) {
  our_folders.emplace_back(hacks_folder);
  SelectedResource selected;
  const auto lists = read_lists(text, our_folders, &selected);
  if (!lists) return {{}, "it holds a NUL byte, so it is not a text file xscreensaver reads"};
  std::vector<Replacement> replacements;
  std::set<std::string> listed;
  long long removed_before_selected = 0;
  for (std::size_t l = 0; l < lists->size(); ++l) {
    const ProgramsList& list = (*lists)[l];
    const bool last = l + 1 == lists->size();
    std::vector<bool> removed(list.ours.size(), false);
    for (std::size_t i = 0; i < list.ours.size(); ++i) {
      const EntrySpan& span = list.ours[i];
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
    if (last) removed_before_selected = removed_before(list, removed, selected.value);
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
  // The added entries stand before every other: the selected one moves down by as many.
  move_selected(selected, static_cast<long long>(missing.size()) - removed_before_selected,
                replacements);
  return {apply(text, std::move(replacements)), {}};
}

ProgramsEdit without_sweeps_entries(std::string_view text,
                                    const std::vector<std::string>& our_folders) {
  SelectedResource selected;
  const auto lists = read_lists(text, our_folders, &selected);
  if (!lists) return {{}, "it holds a NUL byte, so it is not a text file xscreensaver reads"};
  std::vector<Replacement> replacements;
  for (std::size_t l = 0; l < lists->size(); ++l) {
    const ProgramsList& list = (*lists)[l];
    // Every sweeps entry goes.
    const std::vector<bool> removed(list.ours.size(), true);
    const bool others = list.entry_count > list.ours.size();
    if (list.ours.empty()) continue;
    if (l + 1 == lists->size())
      move_selected(selected, -removed_before(list, removed, selected.value), replacements);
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
