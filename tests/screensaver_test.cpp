// `sweeps screensaver install` and `remove` on ~/.xscreensaver.
//
// The editor is shown a table of files, each with the file it must give after install and after
// remove; the entries are also read back with Xlib's resource manager (the format xscreensaver
// keeps its settings in) for an independent view of what xscreensaver reads. The command is run
// as a user runs it on hostile files (a directory, FIFO, socket, device, links that cannot be
// followed, files it cannot read or may not change) and on failing writes (the file-size limit,
// a full disk, SIGTERM while it writes). Every run points HOME at a scratch folder.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue_table.h"
#include "launcher/xscreensaver_file.h"
#include "tests/support/files.h"
#include "tests/support/sanitizer.h"

// Last: Xlib defines macros (None, Bool) that would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xresource.h>

namespace {

namespace fs = std::filesystem;
using test_support::entries_of;
using test_support::read_text_file;
using test_support::TemporaryDirectory;
using test_support::write_file;

// The hacks folder handed to the editor in the table tests. The command tests look for
// SWEEPS_BIN_DIR "/hacks" instead, the folder beside the command they run.
const std::string hacks = "/usr/libexec/sweeps/hacks";

// SWEEPS_PROGRAMS calls the macro it is given once for each program; this one turns the name into
// a string, and its trailing comma separates the vector's elements.
#define SWEEPS_NAME(name, ...) #name,
const std::vector<std::string> program_names{SWEEPS_PROGRAMS(SWEEPS_NAME)};
#undef SWEEPS_NAME
// Expanded from the same table, so program_labels[i] and program_names[i] belong to one program;
// added_entries relies on the two vectors keeping the same order.
#define SWEEPS_LABEL(name, family, label, ...) label,
const std::vector<std::string> program_labels{SWEEPS_PROGRAMS(SWEEPS_LABEL)};
#undef SWEEPS_LABEL

// The entries of the `programs` resource as Xlib's resource manager reads the file (the last
// list, lines joined at a backslash before LF), each trimmed; nullopt when there is none.
std::optional<std::vector<std::string>> xrm_entries(const std::string& text) {
  // The text goes through a file so that XrmGetFileDatabase parses it by the rules for resource
  // files.
  const TemporaryDirectory scratch;
  write_file(scratch / "resources", text);
  XrmInitialize();
  XrmDatabase database = XrmGetFileDatabase((scratch / "resources").c_str());
  if (database == nullptr) return std::nullopt;
  char* type = nullptr;
  XrmValue value{};
  std::optional<std::vector<std::string>> entries;
  if (XrmGetResource(database, "programs", "Programs", &type, &value) && value.addr != nullptr) {
    // An empty list is set before any entry is read, so a resource that is present but blank gives
    // an empty vector, and only a missing one gives nullopt.
    entries.emplace();
    // Copied, because the value's memory belongs to the database destroyed below.
    const std::string all(value.addr);
    std::size_t start = 0;
    // With "a\nb" (size 3) the pieces start at 0 and 2; the last one has no LF, so end becomes 3
    // and start 4, which ends the loop. A value that ends in LF gives one more, empty piece,
    // dropped below.
    while (start <= all.size()) {
      std::size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      std::string entry = all.substr(start, end - start);
      // For a piece of blanks alone, find_first_not_of gives npos and this erases everything;
      // find_last_not_of then gives npos too, and npos + 1 is 0, so the next erase is harmless on
      // the empty string.
      entry.erase(0, entry.find_first_not_of(" \t"));
      entry.erase(entry.find_last_not_of(" \t") + 1);
      if (!entry.empty()) entries->push_back(entry);
      start = end + 1;
    }
  }
  XrmDestroyDatabase(database);
  return entries;
}

// An entry sweeps wrote: a sweeps hack with the label install gives, or in the package's folder.
bool mentions_a_sweeps_hack(const std::string& entry) {
  return std::any_of(program_names.begin(), program_names.end(), [&](const std::string& name) {
    const bool runs = entry.find("/hacks/" + name + " ") != std::string::npos ||
                      entry.ends_with("/hacks/" + name);
    return runs && (entry.find("\"Sweeps ") != std::string::npos ||
                    entry.find(hacks + "/" + name) != std::string::npos);
  });
}

// The twelve entries install adds, in `folder`, each line ended by `line_end`; the last one's
// continuation left out when `last_continues` is false.
std::string added_entries(const std::string& folder, const std::string& line_end = "\n",
                          bool last_continues = true) {
  std::string text;
  for (std::size_t i = 0; i < program_names.size(); ++i) {
    // The "\\n" here is two characters in the file, a backslash and an n, which the resource
    // manager turns into the line feed between entries. The single backslash added next stands
    // before the real line end and only continues the value onto the next line.
    text += "  \"" + program_labels[i] + "\"  " + folder + "/" + program_names[i] + " --root  \\n";
    if (i + 1 < program_names.size() || last_continues) text += "\\";
    text += line_end;
  }
  return text;
}

// The same, without the programs `skipped` (already listed).
std::string added_entries_but(const std::vector<std::string>& skipped) {
  // Every line ends in a continuation, the last one too, so the callers must put at least one more
  // entry after this text.
  std::string text;
  for (std::size_t i = 0; i < program_names.size(); ++i)
    if (std::find(skipped.begin(), skipped.end(), program_names[i]) == skipped.end())
      text +=
          "  \"" + program_labels[i] + "\"  " + hacks + "/" + program_names[i] + " --root  \\n\\\n";
  return text;
}

// ---- the editor, on a table of files --------------------------------------------------------

struct EditCase {
  // Names the row in failure messages.
  std::string label;
  std::string before;
  std::string after_install;
  // What remove makes of after_install, not of `before`. The two can differ: a one-line list stays
  // split after "programs:", and a line end added to the file's last line stays.
  std::string after_remove;
};

std::vector<EditCase> edit_cases() {
  const std::string long_word(30000, 'x');
  const std::string one_line_list = "programs: qix --root\nlock: False\n";
  const std::string two_lists = "programs: \\\n  maze --root \\n\\\n  \"Sweeps Trimorph\"  " +
                                hacks +
                                "/trimorph --root \\n\n"
                                "timeout: 0:10:00\n"
                                "programs: \\\n  deco --root \\n\\\n  qix --root \\n\n";
  const std::string disabled = "programs: \\\n-  \"Sweeps Glide Edge\"  " + hacks +
                               "/glide_edge --root --speed 9 \\n\\\n" +
                               "-\t\tqix --root \\n\\\n  GL: superquadrics --root \\n\n";
  const std::string same_line = "programs: \\\n  \"Sweeps Trimorph\"  " + hacks +
                                "/trimorph --root \\n  qix -root \\n\\\n  maze -root \\n  \"" +
                                "Sweeps Quadmorph\" " + hacks + "/quadmorph --root \\n\n";
  return {
      {"no file yet", "", "programs:\t\t\\\n" + added_entries(hacks, "\n", false), ""},
      {"a file without a list, and no line end at its end", "timeout: 0:10:00",
       "timeout: 0:10:00\nprograms:\t\t\\\n" + added_entries(hacks, "\n", false),
       "timeout: 0:10:00\n"},
      {"two lists: xscreensaver reads the last", two_lists,
       "programs: \\\n  maze --root \\n\n"
       "timeout: 0:10:00\n"
       "programs: \\\n" +
           added_entries(hacks) + "  deco --root \\n\\\n  qix --root \\n\n",
       "programs: \\\n  maze --root \\n\n"
       "timeout: 0:10:00\n"
       "programs: \\\n  deco --root \\n\\\n  qix --root \\n\n"},
      {"CRLF line ends", "timeout: 0:10:00\r\nprograms: \\\r\n  maze --root \\n\\\r\n  qix \\n\r\n",
       "timeout: 0:10:00\r\nprograms: \\\r\n" + added_entries(hacks, "\r\n") +
           "  maze --root \\n\\\r\n  qix \\n\r\n",
       "timeout: 0:10:00\r\nprograms: \\\r\n  maze --root \\n\\\r\n  qix \\n\r\n"},
      {"disabled entries, a sweeps one kept with its options", disabled,
       "programs: \\\n" + added_entries_but({"glide_edge"}) + disabled.substr(12),
       "programs: \\\n-\t\tqix --root \\n\\\n  GL: superquadrics --root \\n\n"},
      {"other hacks on the lines of sweeps entries", same_line,
       "programs: \\\n" + added_entries_but({"trimorph", "quadmorph"}) + same_line.substr(12),
       "programs: \\\n  qix -root \\n\\\n  maze -root \\n\n"},
      {"two install locations and a twin",
       std::string("programs: \\\n-  \"Sweeps Glide Edge\"  ") +
           "/opt/sweeps/libexec/sweeps/hacks/glide_edge " + "--root --speed 9 \\n\\\n" +
           "  \"Sweeps Glide Edge\" /work/sweeps/build/bin/hacks/glide_edge " +
           "--root \\n\\\n  maze --root \\n\n",
       "programs: \\\n" + added_entries_but({"glide_edge"}) + "-  \"Sweeps Glide Edge\"  " + hacks +
           "/glide_edge --root --speed 9 \\n\\\n  maze --root \\n\n",
       "programs: \\\n  maze --root \\n\n"},
      // Without the label install gives and outside the folders sweeps installs to, an entry of
      // hacks/xorwipe_edge is the user's own tree's, never rewritten or removed.
      {"the user's own tree of the same hacks",
       "programs: \\\n  /opt/x/hacks/xorwipe_edge -root \\n\n",
       "programs: \\\n" + added_entries(hacks) + "  /opt/x/hacks/xorwipe_edge -root \\n\n",
       "programs: \\\n  /opt/x/hacks/xorwipe_edge -root \\n\n"},
      // The continuation put after the colon is taken out with the entries: the header's line
      // comes back as it was.
      {"a one-line list", one_line_list,
       "programs: \t\\\n" + added_entries(hacks) + " qix --root\nlock: False\n", one_line_list},
      {"a one-line list with CRLF line ends", "programs: qix --root\r\nlock: False\r\n",
       "programs: \t\\\r\n" + added_entries(hacks, "\r\n") + " qix --root\r\nlock: False\r\n",
       "programs: qix --root\r\nlock: False\r\n"},
      {"an empty one-line list", "programs:\nlock: False\n",
       "programs: \t\\\n" + added_entries(hacks) + "\nlock: False\n", "programs:\nlock: False\n"},
      {"the user's own program of the same name elsewhere",
       "programs: \\\n  /usr/games/glide_edge --root \\n\n",
       "programs: \\\n" + added_entries(hacks) + "  /usr/games/glide_edge --root \\n\n",
       "programs: \\\n  /usr/games/glide_edge --root \\n\n"},
      {"30,000 characters on a comment line and in an entry",
       "# " + long_word + "\nprograms: \\\n  qix --root --" + long_word + " \\n\n",
       "# " + long_word + "\nprograms: \\\n" + added_entries(hacks) + "  qix --root --" +
           long_word + " \\n\n",
       "# " + long_word + "\nprograms: \\\n  qix --root --" + long_word + " \\n\n"},
  };
}

TEST(ScreensaverFile, InstallAndRemoveGiveTheFilesOfTheTable) {
  for (const EditCase& c : edit_cases()) {
    SCOPED_TRACE(c.label);
    const launcher::ProgramsEdit installed = launcher::with_sweeps_entries(c.before, hacks);
    // An empty refusal means the edit was accepted. Checked first, since the text is compared
    // next.
    ASSERT_EQ(installed.refusal, "");
    EXPECT_EQ(installed.text, c.after_install);
    // A second install must find all its entries present and change no byte.
    EXPECT_EQ(launcher::with_sweeps_entries(installed.text, hacks).text, installed.text)
        << "install twice";

    // What xscreensaver reads: the twelve once each, in this folder, and the others as before.
    if (installed.text.find('\r') == std::string::npos) {
      // The CRLF row is left out because the resource manager joins lines only where the backslash
      // stands directly before LF. After an install there must be a list, so value() throws, and
      // fails the test, if none is found.
      const auto entries = xrm_entries(installed.text).value();
      std::vector<std::string> listed;
      std::vector<std::string> others;
      for (const std::string& entry : entries)
        (mentions_a_sweeps_hack(entry) ? listed : others).push_back(entry);
      // A twin left in place would make this thirteen, and a program taken for listed when it is
      // not would make it eleven.
      EXPECT_EQ(listed.size(), program_names.size()) << installed.text;
      for (const std::string& entry : listed)
        EXPECT_NE(entry.find(hacks + "/"), std::string::npos) << entry;
      // A file that had no list before gives nullopt, taken here as no other entries.
      std::vector<std::string> others_before;
      for (const std::string& entry : xrm_entries(c.before).value_or(std::vector<std::string>{}))
        if (!mentions_a_sweeps_hack(entry)) others_before.push_back(entry);
      // Compares order as well as content: install may not reshuffle the user's own hacks.
      EXPECT_EQ(others, others_before);
    }

    // Starts from the installed text, so each row is a full round of install and remove.
    const launcher::ProgramsEdit removed = launcher::without_sweeps_entries(installed.text);
    ASSERT_EQ(removed.refusal, "");
    EXPECT_EQ(removed.text, c.after_remove);
    EXPECT_EQ(launcher::without_sweeps_entries(removed.text).text, removed.text) << "remove twice";
  }
}

// An absolute path from the build, so the tests find the file whatever directory they run in.
const fs::path fixture =
    fs::path(SWEEPS_SOURCE_DIR) / "tests" / "fixtures" / "xscreensaver-settings-6.06.xscreensaver";

TEST(ScreensaverFile, TheFileXscreensaverSettingsSavedKeepsEveryOtherEntryByteForByte) {
  const std::string saved = read_text_file(fixture);
  // Stops here if the fixture could not be read; the comparisons of an empty text with itself
  // would prove little.
  ASSERT_FALSE(saved.empty());
  const std::string saved_hacks = "/usr/local/libexec/sweeps/hacks";
  // Its twelve wrapped entries stand on lines 43 to 76, the first of the list.
  std::vector<std::string> lines;
  // Splits the text into lines that keep their LF, so joining them gives back the same bytes. It
  // relies on the fixture ending in LF, so that each find succeeds.
  for (std::size_t at = 0; at < saved.size();) {
    const std::size_t end = saved.find('\n', at) + 1;
    lines.push_back(saved.substr(at, end - at));
    at = end;
  }
  std::string without;
  // i counts from 0 and line numbers from 1, so the lines left out are i = 42 to 75: 34 lines for
  // twelve entries, as some are wrapped over several.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (i + 1 < 43 || i + 1 > 76) without += lines[i];

  EXPECT_EQ(launcher::with_sweeps_entries(saved, saved_hacks).text, saved) << "listed already";
  EXPECT_EQ(launcher::without_sweeps_entries(saved).text, without);

  // Installed from another tree, each entry gets that tree's path where it stands.
  const std::string moved = launcher::with_sweeps_entries(saved, hacks).text;
  std::string expected = saved;
  // The search goes on from the replaced position. It still ends, because the new path does not
  // contain the old one.
  for (std::size_t at = 0; (at = expected.find(saved_hacks, at)) != std::string::npos;)
    expected.replace(at, saved_hacks.size(), hacks);
  EXPECT_EQ(moved, expected);
  // Removal gives the same file whichever folder the entries pointed to.
  EXPECT_EQ(launcher::without_sweeps_entries(moved).text, without);

  const auto entries = xrm_entries(saved).value();
  const auto entries_without = xrm_entries(without).value();
  // The resource manager must see exactly twelve entries fewer, which also confirms that the cut
  // lines held whole entries and left the list readable.
  EXPECT_EQ(entries.size(), entries_without.size() + program_names.size());
  for (const std::string& entry : entries_without) EXPECT_FALSE(mentions_a_sweeps_hack(entry));
}

// The program `selected:` names, as xscreensaver reads the file: its position in the list.
std::string selected_program(const std::string& text) {
  const std::size_t at = text.find("\nselected:");
  if (at == std::string::npos) return "no selected:";
  const long long position = std::stoll(text.substr(at + 10));
  const std::vector<std::string> entries = xrm_entries(text).value_or(std::vector<std::string>{});
  if (position < 0 || position >= static_cast<long long>(entries.size())) return "out of the list";
  return entries[static_cast<std::size_t>(position)];
}

// With "Only one screen saver" xscreensaver-settings saves `mode: one` and the chosen entry's
// position as `selected:`; install and remove keep it naming the same program, whether it stands
// after the twelve, among them, or after a twin that install takes out.
TEST(ScreensaverFile, SelectedNamesTheSameProgramBeforeInstallAfterInstallAndAfterRemove) {
  std::string saved = read_text_file(fixture);
  saved.replace(saved.find("mode:\t\trandom"), 13, "mode:\t\tone");
  const std::string without = launcher::without_sweeps_entries(saved).text;
  const auto choosing = [](std::string text, int position) {
    const std::size_t at = text.find("selected:\t");
    text.replace(at, text.find('\n', at) - at, "selected:\t" + std::to_string(position));
    return text;
  };
  // A twin of glide_edge ahead of the list: install takes it out.
  const std::string with_twin = [&] {
    std::string text = choosing(without, 2);
    const std::size_t list = text.find('\n', text.find("programs:")) + 1;
    text.insert(list, "  \"Sweeps Glide Edge\"  /old/tree/hacks/glide_edge --root \\n\\\n");
    return text;
  }();
  struct SelectedCase {
    std::string label;
    std::string before;
  };
  const std::vector<SelectedCase> cases{
      {"xscreensaver's third hack, before install", choosing(without, 2)},
      {"xscreensaver's third hack, after a twin install takes out", with_twin},
      {"an xscreensaver hack after the twelve", choosing(saved, 14)},
      {"one of the twelve", choosing(saved, 3)},
  };
  for (const SelectedCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string chosen = selected_program(c.before);
    const std::string installed = launcher::with_sweeps_entries(c.before, hacks).text;
    const std::string removed = launcher::without_sweeps_entries(installed).text;
    if (chosen.find("/hacks/") == std::string::npos) {
      EXPECT_EQ(selected_program(installed), chosen);
      EXPECT_EQ(selected_program(removed), chosen);
    } else {
      // One of the twelve: the same program after install, in the folder installed.
      const std::string program = chosen.substr(chosen.find("/hacks/") + 7);
      EXPECT_NE(selected_program(installed).find(hacks + "/" + program), std::string::npos)
          << selected_program(installed);
    }
    EXPECT_NE(installed.find("mode:\t\tone"), std::string::npos);
  }
}

TEST(ScreensaverFile, AFileWithANulByteIsRefusedInOneLine) {
  // The length is given because a string built from the literal alone would stop at the NUL. 12
  // characters of first line, 16 of the qix line and the NUL make 29.
  const std::string text("programs: \\\n  qix --root \\n\n\0", 29);
  for (const launcher::ProgramsEdit& edit :
       {launcher::with_sweeps_entries(text, hacks), launcher::without_sweeps_entries(text)}) {
    EXPECT_NE(edit.refusal, "");
    EXPECT_EQ(edit.refusal.find('\n'), std::string::npos);
  }
}

// ---- the command, run as a user runs it ------------------------------------------------------

struct CommandRun {
  // Stays -1 for a run whose shell did not exit normally, which no test expects as a status.
  int status = -1;
  // Standard output and standard error together, in the order written.
  std::string output;
};

// Changes user and group and drops the supplementary groups, as any one of them left from root
// could still open the files. It works only when the tests run as root.
const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";

// The built `sweeps`, or for a run as another user a copy of it in a scratch folder that user can
// reach: the build may live where only its owner can search (a clone under /root, or in a
// folder of mode 0700).
fs::path sweeps_for(const std::string& prefix, const TemporaryDirectory& scratch) {
  const fs::path built = SWEEPS_BIN_DIR "/sweeps";
  if (prefix.find(as_nobody) == std::string::npos) return built;
  const fs::path copy = scratch / "sweeps";
  fs::copy_file(built, copy);
  ::chmod(copy.c_str(), 0755);
  return copy;
}

// `sweeps screensaver VERB` with HOME=home; `prefix` is put before it in the shell command
// (ulimit, setpriv), and `timeout` ends a run that hangs.
CommandRun sweeps_screensaver(const std::string& verb, const fs::path& home,
                              const std::string& prefix = "") {
  const TemporaryDirectory scratch;
  ::chmod(scratch.path().c_str(), 0777);
  const std::string command = "ulimit -c 0; " + prefix + " timeout 20 env HOME='" + home.string() +
                              "' " + sweeps_for(prefix, scratch).string() + " screensaver " + verb +
                              " >" + (scratch / "out").string() + " 2>&1 </dev/null";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text_file(scratch / "out")};
}

// Counts line feeds, so a message without a final LF counts as 0 lines and fails the tests that
// want exactly one.
std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ScreensaverCommand, InstallTwiceAndRemoveKeepTheFilesModeAndLeaveNothingElse) {
  const TemporaryDirectory home;
  const fs::path file = home / ".xscreensaver";
  const std::string saved = read_text_file(fixture);
  write_file(file, saved);
  ::chmod(file.c_str(), 0640);
  // The command runs as the tester, so a new file put in place of the old would get the tester's
  // owner and group unless they are set back. Giving a file away needs root; without it the test
  // stops here.
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);

  const CommandRun install = sweeps_screensaver("install", home.path());
  ASSERT_EQ(install.status, 0) << install.output;
  const std::string installed = read_text_file(file);
  // The three spaces and the backslash are the fixture's own wrapped form of this entry: only the
  // folder was replaced, not the layout around it.
  EXPECT_NE(installed.find(SWEEPS_BIN_DIR "/hacks/glide_edge   \\"), std::string::npos);
  EXPECT_EQ(installed.find("/usr/local/libexec/sweeps/hacks"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions with the set-id and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "the file's mode is kept";
  EXPECT_EQ(info.st_uid, 65534u) << "and its owner";
  EXPECT_EQ(info.st_gid, 65534u);

  const CommandRun again = sweeps_screensaver("install", home.path());
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("already"), std::string::npos) << again.output;
  // The second install reports that there is nothing to do and must leave every byte as it was.
  EXPECT_EQ(read_text_file(file), installed);

  const CommandRun remove = sweeps_screensaver("remove", home.path());
  EXPECT_EQ(remove.status, 0) << remove.output;
  // Removing after an install from another folder gives the same text as removing from the saved
  // file directly.
  EXPECT_EQ(read_text_file(file), launcher::without_sweeps_entries(saved).text);
  // No temporary or backup file may stay beside the settings.
  EXPECT_EQ(entries_of(home.path()), std::vector<std::string>{".xscreensaver"});
}

TEST(ScreensaverCommand, ALinkedFileIsEditedWhereItLivesAndNoHomeIsAnError) {
  const TemporaryDirectory home;
  fs::create_directory(home / "dotfiles");
  write_file(home / "dotfiles" / "xscreensaver", "programs: \\\n  maze --root \\n\n");
  // The target is relative, so it is resolved from the folder of the link, not from the directory
  // the command runs in.
  fs::create_symlink("dotfiles/xscreensaver", home / ".xscreensaver");
  ASSERT_EQ(sweeps_screensaver("install", home.path()).status, 0);
  // A new file renamed over ~/.xscreensaver would replace the link and leave the file in dotfiles
  // stale.
  EXPECT_TRUE(fs::is_symlink(home / ".xscreensaver"));
  EXPECT_NE(read_text_file(home / "dotfiles" / "xscreensaver")
                .find(SWEEPS_BIN_DIR "/hacks/glide_edge --root"),
            std::string::npos);
  // A temporary made beside the real file must be gone as well.
  EXPECT_EQ(entries_of(home / "dotfiles"), std::vector<std::string>{"xscreensaver"});

  // HOME is set but empty here, which must be treated as no home, not as the current directory or
  // the root.
  const CommandRun no_home = sweeps_screensaver("install", "");
  EXPECT_EQ(no_home.status, 1);
  EXPECT_NE(no_home.output.find("HOME"), std::string::npos) << no_home.output;
}

// What stands at ~/.xscreensaver, made in the scratch home, and the words the refusal holds.
struct HostileCase {
  std::string label;
  std::function<void(const fs::path& home)> make;
  // Searched for within the output, so the message may hold more around it, such as the path.
  std::string reason;
  std::string prefix = "";  // how the command is run (as nobody, for what root may always do)
};

std::vector<HostileCase> hostile_cases() {
  const auto file = [](const fs::path& home) { return home / ".xscreensaver"; };
  return {
      {"a directory", [&](const fs::path& h) { fs::create_directory(file(h)); },
       "it is a directory"},
      {"a FIFO", [&](const fs::path& h) { ASSERT_EQ(::mkfifo(file(h).c_str(), 0644), 0); },
       "it is a FIFO"},
      {"a character device",
       [&](const fs::path& h) {
         // Making a device node needs root's rights. An ASSERT that fails in one of these
         // functions returns from that function alone, not from the test.
         ASSERT_EQ(::mknod(file(h).c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
       },
       "it is a device"},
      {"a socket",
       [&](const fs::path& h) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = file(h).string();
         // Strictly less, so that the zeroed address keeps a NUL after the path. sun_path is
         // short, and a long scratch folder would not fit.
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::copy(path.begin(), path.end(), address.sun_path);
         // bind creates the socket's file, and it stays after the descriptor is closed, so the
         // command finds a socket with nobody listening.
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       "it is a socket"},
      {"a link loop",
       [&](const fs::path& h) {
         // The two links point at each other, so following either never reaches a file.
         fs::create_symlink("loop", file(h));
         fs::create_symlink(".xscreensaver", h / "loop");
       },
       "Too many levels of symbolic links"},
      {"a link to nothing", [&](const fs::path& h) { fs::create_symlink("gone", file(h)); },
       "No such file or directory"},
      {"a link into a folder it may not search",
       [&](const fs::path& h) {
         // With mode 0700 only the owner may look inside, so nobody can see the link but cannot
         // reach the file behind it.
         fs::create_directory(h / "closed");
         write_file(h / "closed" / "xscreensaver", "programs: \\\n  maze --root \\n\n");
         ::chmod((h / "closed").c_str(), 0700);
         fs::create_symlink("closed/xscreensaver", file(h));
       },
       "Permission denied", as_nobody},
      {"a file it cannot read",
       [&](const fs::path& h) {
         // Root can read a file whatever its mode, so this case shows its refusal only when run as
         // nobody.
         write_file(file(h), "programs: \\\n  maze --root \\n\n");
         ::chmod(file(h).c_str(), 0600);
       },
       "Permission denied", as_nobody},
      {"a read-only file",
       [&](const fs::path& h) {
         // Run without a prefix: root could write this file despite its mode, so the refusal has
         // to come from looking at the mode. The file lists a sweeps entry so that remove, too,
         // has something to change.
         write_file(file(h), "programs: \\\n  \"Sweeps Trimorph\"  " SWEEPS_BIN_DIR
                             "/hacks/trimorph --root \\n\n");
         ::chmod(file(h).c_str(), 0444);
       },
       "it is read-only"},
      {"a file with a NUL byte",
       [&](const fs::path& h) {
         // The NUL is added as a std::string of one character, since a literal joined with + would
         // end at it. It stands after the list, so the whole file has to be checked, not just the
         // entries.
         write_file(file(h), "programs: \\\n  \"Sweeps Trimorph\"  " SWEEPS_BIN_DIR
                             "/hacks/trimorph --root \\n\n" +
                                 std::string(1, '\0') + "\n");
       },
       "NUL byte"},
  };
}

// A description of what stands at `path`, to see that nothing changed.
std::string state_of(const fs::path& path) {
  // lstat describes a link itself, so links that loop or lead nowhere can be described too.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "nothing";
  // The inode number shows a file that was replaced by another with the same content and mode.
  std::string state = std::to_string(info.st_mode) + " " + std::to_string(info.st_ino);
  // Only regular files are read: opening a FIFO for reading would wait for a writer.
  if (S_ISREG(info.st_mode)) state += " " + read_text_file(path);
  if (S_ISLNK(info.st_mode)) state += " -> " + fs::read_symlink(path).string();
  return state;
}

TEST(ScreensaverCommand, WhatCannotBeEditedSafelyIsRefusedInOneLineAndLeftAsItWas) {
  for (const HostileCase& c : hostile_cases()) {
    SCOPED_TRACE(c.label);
    const TemporaryDirectory home;
    ::chmod(home.path().c_str(), 0777);
    // The home was opened to every user first, so a command run as nobody is stopped by what
    // stands there and not by the home folder's own mode.
    c.make(home.path());
    const std::vector<std::string> before_entries = entries_of(home.path());
    const std::string before = state_of(home / ".xscreensaver");
    // Both verbs run on the same home and are compared with the state before either, so a change
    // made by install would show again under remove.
    for (const char* verb : {"install", "remove"}) {
      const CommandRun run = sweeps_screensaver(verb, home.path(), c.prefix);
      EXPECT_EQ(run.status, 1) << verb << ": " << run.output;
      EXPECT_EQ(line_count(run.output), 1u) << verb << ": " << run.output;
      EXPECT_NE(run.output.find(c.reason), std::string::npos) << verb << ": " << run.output;
      EXPECT_EQ(state_of(home / ".xscreensaver"), before) << verb;
      EXPECT_EQ(entries_of(home.path()), before_entries) << verb;
    }
  }
}

TEST(ScreensaverCommand, AWriteThatFailsIsReportedAndChangesNothing) {
  struct WriteCase {
    std::string label;
    std::string prefix;
    std::string reason;
  };
  const std::string saved = read_text_file(fixture);
  // The semicolon ends the ulimit statement; the limit then holds for the shell and is inherited
  // by the command.
  const std::vector<WriteCase> cases{
      // 8 KiB: the file is read whole, its new text (larger) cannot be written.
      {"the file-size limit", "ulimit -f 8;", "File too large"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.label);
    const TemporaryDirectory home;
    write_file(home / ".xscreensaver", saved);
    const CommandRun run = sweeps_screensaver("remove", home.path(), c.prefix);
    // Passing the limit raises SIGXFSZ, which ends a process by default. Status 1 with a message
    // means that the command survived it and handled the failed write.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(line_count(run.output), 1u) << run.output;
    EXPECT_NE(
        run.output.find("cannot write \"" + (home / ".xscreensaver").string() + "\": " + c.reason),
        std::string::npos)
        << run.output;
    EXPECT_EQ(read_text_file(home / ".xscreensaver"), saved);
    EXPECT_EQ(entries_of(home.path()), std::vector<std::string>{".xscreensaver"});
  }
}

TEST(ScreensaverCommand, AFullDiskIsReportedAndChangesNothing) {
  // A private mount namespace needs rights that a container or an ordinary user may lack, so the
  // test is skipped there.
  if (std::system("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "no private mount namespace here for a small file system";
  const TemporaryDirectory scratch;
  const fs::path home = scratch / "home";
  fs::create_directory(home);
  // Kept outside `home`, because the mount hides whatever lies below that folder.
  const fs::path copy = scratch / "saved";
  write_file(copy, read_text_file(fixture));
  // A 16 KiB file system (four pages) in a mount namespace of the command's own, holding the
  // 11 KiB file: its new text finds no room.
  const std::string mount = "unshare -m sh -c \"mount -t tmpfs -o size=16k tmpfs '" +
                            home.string() + "' && cp '" + copy.string() + "' '" + home.string() +
                            "/.xscreensaver' && ";
  const TemporaryDirectory out;
  // The whole script stands in double quotes for the outer shell, so \$? is escaped to be expanded
  // by the inner one, after the command has run. The semicolon before echo lets the script go on
  // after the expected failure; its own result then comes from cmp and ls.
  const std::string command =
      mount + "env HOME='" + home.string() + "' " SWEEPS_BIN_DIR "/sweeps screensaver remove >'" +
      (out / "run").string() + "' 2>&1; echo \\$? >'" + (out / "status").string() + "'; cmp -s '" +
      copy.string() + "' '" + home.string() + "/.xscreensaver' && ls -A '" + home.string() +
      "' >'" + (out / "left").string() + "'\"";
  // Zero means that cmp found the file equal to the copy and ls ran; the command's own status is
  // read from its file next.
  ASSERT_EQ(std::system(command.c_str()), 0) << read_text_file(out / "run");
  EXPECT_EQ(read_text_file(out / "status"), "1\n");
  const std::string output = read_text_file(out / "run");
  EXPECT_EQ(line_count(output), 1u) << output;
  EXPECT_NE(output.find("No space left on device"), std::string::npos) << output;
  EXPECT_EQ(read_text_file(out / "left"), ".xscreensaver\n") << "unchanged, and nothing beside it";
}

// Root edits the file of the user who owns HOME (as after `su` without `-`) with that user's
// rights: a link to a file of root's is refused and the file kept byte for byte, and what is
// written belongs to the user.
TEST(ScreensaverCommand, RootEditsAUsersFileAsThatUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act for another user";
  const TemporaryDirectory scratch;
  ::chmod(scratch.path().c_str(), 0755);
  const fs::path home = scratch / "alice";
  fs::create_directory(home);
  ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
  const fs::path stand_in = scratch / "passwd";
  const std::string system_file = "root:x:0:0:root:/root:/bin/bash\n";
  write_file(stand_in, system_file);
  ::chmod(stand_in.c_str(), 0644);

  struct LinkCase {
    std::string label;
    fs::path target;
    std::string reason;
  };
  const std::vector<LinkCase> links{
      {"a link to root's file", stand_in, "a file of user 0, not of HOME's owner (user 65534)"},
  };
  for (const LinkCase& c : links) {
    SCOPED_TRACE(c.label);
    fs::create_symlink(c.target, home / ".xscreensaver");
    for (const char* verb : {"install", "remove"}) {
      const CommandRun run = sweeps_screensaver(verb, home);
      EXPECT_EQ(run.status, 1) << run.output;
      EXPECT_EQ(line_count(run.output), 1u) << run.output;
      EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    }
    EXPECT_EQ(read_text_file(stand_in), system_file);
    EXPECT_EQ(entries_of(home), std::vector<std::string>{".xscreensaver"});
    EXPECT_EQ(entries_of(scratch.path()), (std::vector<std::string>{"alice", "passwd"}));
    fs::remove(home / ".xscreensaver");
  }

  // A home the user cannot write: root could, the user could not, so nothing is written.
  ::chmod(home.c_str(), 0555);
  const CommandRun closed = sweeps_screensaver("install", home);
  EXPECT_EQ(closed.status, 1) << closed.output;
  EXPECT_NE(closed.output.find("Permission denied"), std::string::npos) << closed.output;
  EXPECT_TRUE(entries_of(home).empty());

  ::chmod(home.c_str(), 0755);
  const CommandRun made = sweeps_screensaver("install", home);
  ASSERT_EQ(made.status, 0) << made.output;
  struct stat info {};
  ASSERT_EQ(::stat((home / ".xscreensaver").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u) << "made by the user";
  EXPECT_EQ(info.st_gid, 65534u);
}

// A very long programs list (37 MB, 600,000 entries) is edited in memory of about twice its
// size: under 100 MB of address space install adds the twelve and remove gives the file back
// byte for byte (the sanitizer builds reserve more than that for themselves, so there the edit
// is only checked to be right).
TEST(ScreensaverCommand, AThirtySevenMegabyteListIsEditedInLittleMoreThanItsSize) {
  const TemporaryDirectory home;
  std::string huge = "mode:\tone\nselected:\t3\nprograms: \\\n";
  while (huge.size() < 37'000'000)
    huge += "  \"A hack\"  /usr/games/hack --root --option 1 \\n\\\n";
  huge += "  qix --root \\n\n";
  write_file(home / ".xscreensaver", huge);
  const std::string limit = test_support::sanitizer_build ? "" : "ulimit -v 100000;";
  const CommandRun installed = sweeps_screensaver("install", home.path(), limit);
  ASSERT_EQ(installed.status, 0) << installed.output;
  const std::string text = read_text_file(home / ".xscreensaver");
  const auto lists = launcher::programs_lists(text);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(std::count_if(lists[0].begin(), lists[0].end(),
                          [](const launcher::ProgramsEntry& entry) { return entry.sweeps; }),
            12);
  EXPECT_NE(text.find("selected:\t15\n"), std::string::npos) << "moved past the twelve added";
  const CommandRun removed = sweeps_screensaver("remove", home.path(), limit);
  ASSERT_EQ(removed.status, 0) << removed.output;
  EXPECT_EQ(read_text_file(home / ".xscreensaver"), huge);
}

// A file larger than any settings file (past 64 MiB) is refused in one line before it is read,
// and left as it was. Its tail is a hole, so the test writes little.
TEST(ScreensaverCommand, AFileLargerThanASettingsFileIsRefusedInOneLine) {
  const TemporaryDirectory home;
  const std::string start = "programs: \\\n  qix --root \\n\n";
  write_file(home / ".xscreensaver", start);
  constexpr off_t size = 64 * 1024 * 1024 + 1;
  ASSERT_EQ(::truncate((home / ".xscreensaver").c_str(), size), 0);
  for (const char* verb : {"install", "remove"}) {
    // 100 MB of address space: the file is refused before anything of its size is held (the
    // address sanitizer alone reserves more).
    const CommandRun run = sweeps_screensaver(
        verb, home.path(), test_support::sanitizer_build ? "" : "ulimit -v 100000;");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(line_count(run.output), 1u) << run.output;
    EXPECT_NE(run.output.find("it is 67108865 bytes, more than the 67108864 a settings file is "
                              "read to"),
              std::string::npos)
        << run.output;
  }
  const std::string left = read_text_file(home / ".xscreensaver");
  EXPECT_EQ(left.size(), static_cast<std::size_t>(size));
  EXPECT_EQ(left.substr(0, start.size()), start);
  EXPECT_EQ(left.find_first_not_of('\0', start.size()), std::string::npos);
}

// A writer appending lines (as `echo ... >> ~/.xscreensaver` does) while twenty installs and
// removes run at once: every line it wrote is in the file afterwards, once.
TEST(ScreensaverCommand, AWriterAppendingDuringParallelEditsLosesNoLine) {
  const TemporaryDirectory home;
  const fs::path file = home / ".xscreensaver";
  write_file(file, read_text_file(fixture));
  const TemporaryDirectory out;
  constexpr int appended = 2000;
  // Twenty editors, each installing and removing in turn for as long as the writer writes.
  const std::string edit =
      "env HOME='" + home.path().string() + "' " SWEEPS_BIN_DIR "/sweeps screensaver";
  const std::string writer = "i=1; while [ $i -le " + std::to_string(appended) +
                             " ]; do echo \"! appended line $i\" >>'" + file.string() +
                             "'; i=$((i+1)); done";
  const std::string editor =
      "while kill -0 $writer 2>/dev/null; do " + edit + " install; " + edit + " remove; done";
  const std::string command = "cd '" + out.path().string() + "' && { " + writer +
                              " & writer=$!; n=0; while [ $n -lt 20 ]; do { " + editor +
                              "; } >run$n 2>&1 & n=$((n+1)); done; wait; cat run* >all; }";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string runs = read_text_file(out / "all");
  // An editor may give up on a file that keeps changing, in one line saying so; nothing else.
  std::size_t message = 0;
  while ((message = runs.find("sweeps:", message)) != std::string::npos) {
    const std::string line = runs.substr(message, runs.find('\n', message) - message);
    EXPECT_NE(line.find("another program kept changing it"), std::string::npos) << line;
    ++message;
  }
  EXPECT_NE(runs.find("added the twelve"), std::string::npos) << "edits ran meanwhile";
  const std::string after = read_text_file(file);
  int missing = 0;
  int doubled = 0;
  for (int i = 1; i <= appended; ++i) {
    const std::string line = "\n! appended line " + std::to_string(i) + "\n";
    const std::size_t at = after.find(line);
    if (at == std::string::npos)
      ++missing;
    else if (after.find(line, at + 1) != std::string::npos)
      ++doubled;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(doubled, 0);
  EXPECT_EQ(entries_of(home.path()), std::vector<std::string>{".xscreensaver"});
}

TEST(ScreensaverCommand, SigtermWhileTheFileIsWrittenLeavesNoTemporary) {
  if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is missing";
  const TemporaryDirectory home;
  // The shell's result files go here, so that they do not appear in the listings of the home.
  const TemporaryDirectory out;
  const std::string saved = read_text_file(fixture);
  write_file(home / ".xscreensaver", saved);
  // strace holds the command for two seconds in fsync, with the temporary written; SIGTERM is
  // sent to the command then. strace ends by the signal that ended the command.
  const std::string command =
      "cd '" + home.path().string() +
      "' && { strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=2000000 "
      "env HOME='" +
      home.path().string() + "' " SWEEPS_BIN_DIR "/sweeps screensaver remove >'" +
      (out / "run").string() +
      "' 2>&1 & tracer=$!; i=0; while [ $i -lt 200 ] && ! ls -A | grep -q part; do sleep 0.05; "
      "i=$((i+1)); done; ls -A >'" +
      (out / "during").string() + "'; kill -TERM $(cat /proc/$tracer/task/$tracer/children); " +
      "wait $tracer; echo $? >'" + (out / "status").string() + "'; }";
  // This is the status of the last echo, so it tells only that the script ran to its end.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_NE(read_text_file(out / "during").find(".part"), std::string::npos)
      << "the temporary was there when the signal came";
  // A shell reports death by a signal as 128 plus its number, and SIGTERM is 15.
  EXPECT_EQ(read_text_file(out / "status"), "143\n") << "the command ended by SIGTERM";
  EXPECT_EQ(entries_of(home.path()), std::vector<std::string>{".xscreensaver"});
  // Either text is accepted, as the signal may take effect before or after the new file is put in
  // place; a mixture or a shortened file is not.
  const std::string after = read_text_file(home / ".xscreensaver");
  EXPECT_TRUE(after == saved || after == launcher::without_sweeps_entries(saved).text)
      << "the old file or the new one, whole";
}

}  // namespace
