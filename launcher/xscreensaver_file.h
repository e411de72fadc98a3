// The `programs:` resource of ~/.xscreensaver, read as xscreensaver 6 reads the file and edited
// entry by entry, every other byte kept.
//
// xscreensaver reads the file line by line; a line whose last character before its line end is
// a backslash continues on the next one, and the joined line is one resource, "name: value".
// xscreensaver 6.06 joins only at a backslash before LF (it calls the continued lines of a file
// with CR LF line ends "unparsable"); here a backslash before CR LF continues too, so such a
// file is edited in its own terms and keeps its line ends. A joined line that starts with '#' or
// '!' is a comment. In the value of `programs`, the two characters backslash and 'n' end an entry.
// An entry is
//
//   [-] [visual:] ["label"] command [arguments]
//
// where a leading '-' disables it, a visual ("GL:", "mono:", "PseudoColor:") says what the hack
// draws on and the quoted label is the name the settings dialog shows. When the file holds
// several `programs:` resources xscreensaver uses the last one (a later resource replaces an
// earlier one of the same name; seen with xscreensaver 6.06, which ran the first entry of the
// second list with `selected: 0`), so the sweeps entries are put in the last list, and taken out
// of every list.
//
// A sweeps entry is one that sweeps wrote: hacks/NAME for one of the twelve programs, either in
// one of the folders sweeps puts its hacks in (`our_folders`: this build's, the installed
// package's) or carrying the label install gives it ("Sweeps Glide Edge"). Every other entry, an
// unknown program, the user's own glide_edge elsewhere or their own tree's
// /opt/x/hacks/xorwipe_edge without that label, is another program's and is kept byte for byte,
// as are the resources around the list and its layout.
//
// `selected:` (the entry xscreensaver runs in its "Only one screen saver" mode) is a position in
// the list xscreensaver reads: every edit moves it by the entries added or taken out before it,
// so that it names the same program after the edit.
//
// Everything here is a single pass over the text (no backtracking matcher), so the time is
// linear in the file's size whatever its lines hold.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// The result of an edit: the file's new text, or a one-line reason why it is not edited.
struct ProgramsEdit {
  std::string text;
  std::string refusal;  // empty when `text` is the file to write
};

// The file with one entry for each of the twelve programs, running hacks_folder/NAME, in its last
// `programs:` list (a list is started when there is none). An entry of a program that already
// runs that hack is kept as it is; the first entry of a program that runs another tree's hack
// gets the new command path and keeps everything else (its "-", label and options); further
// entries of the same program, and sweeps entries in earlier lists, are taken out. Missing
// programs are added at the top of the list.
ProgramsEdit with_sweeps_entries(std::string_view text, std::string_view hacks_folder,
                                 std::vector<std::string> our_folders = {});

// The file without any sweeps entry in any list. A list that held only sweeps entries and was
// started by with_sweeps_entries goes too.
ProgramsEdit without_sweeps_entries(std::string_view text,
                                    const std::vector<std::string>& our_folders = {});

// One entry of a list as xscreensaver reads it: the text between markers with the line
// continuations taken out, and what it runs.
struct ProgramsEntry {
  std::string text;     // the entry's characters, continuations removed, not trimmed
  std::string label;    // between the quotes, when it has a label
  std::string command;  // the first word after the '-', the visual and the label
  bool disabled = false;
  bool sweeps = false;  // runs one of the twelve programs' hacks
};

// Every `programs:` list of the file, in file order, each as its entries (blank ones left out).
std::vector<std::vector<ProgramsEntry>> programs_lists(
    std::string_view text, const std::vector<std::string>& our_folders = {});

// True when `entry` is a sweeps entry (see above).
bool is_sweeps_entry(const ProgramsEntry& entry, const std::vector<std::string>& our_folders);

}  // namespace launcher
