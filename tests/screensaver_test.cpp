// `sweeps screensaver install` and `remove` on ~/.xscreensaver: the file is read back with Xlib's
// resource manager, the same format xscreensaver keeps its settings in, so the entries are
// checked as xscreensaver sees them, not as the editor wrote them. Every run points HOME at a
// scratch folder.
#include "launcher/screensaver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue/catalogue_table.h"
#include "tests/support/files.h"

// Last: Xlib defines macros (None, Bool) that would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xresource.h>

namespace {

namespace fs = std::filesystem;
using test_support::read_text_file;
using test_support::TemporaryDirectory;

const fs::path hacks = "/opt/sweeps/libexec/sweeps/hacks";

#define SWEEPS_NAME(name, ...) #name,
const std::vector<std::string> program_names{SWEEPS_PROGRAMS(SWEEPS_NAME)};
#undef SWEEPS_NAME

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The entries of the `programs` resource as xscreensaver reads them: the value split at "\n",
// each trimmed; nullopt when the file has no such resource.
std::optional<std::vector<std::string>> programs_entries(const std::string& text) {
  const TemporaryDirectory scratch;
  write_file(scratch / "resources", text);
  XrmInitialize();
  XrmDatabase database = XrmGetFileDatabase((scratch / "resources").c_str());
  if (database == nullptr) return std::nullopt;
  char* type = nullptr;
  XrmValue value{};
  std::optional<std::vector<std::string>> entries;
  if (XrmGetResource(database, "programs", "Programs", &type, &value) && value.addr != nullptr) {
    entries.emplace();
    std::string all(value.addr);
    std::size_t start = 0;
    while (start <= all.size()) {
      std::size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      std::string entry = all.substr(start, end - start);
      entry.erase(0, entry.find_first_not_of(" \t"));
      entry.erase(entry.find_last_not_of(" \t") + 1);
      if (!entry.empty()) entries->push_back(entry);
      start = end + 1;
    }
  }
  XrmDestroyDatabase(database);
  return entries;
}

// The programs whose hack in `hacks` an entry runs, in the list's order.
std::vector<std::string> listed_hacks(const std::vector<std::string>& entries) {
  std::vector<std::string> names;
  for (const std::string& entry : entries)
    for (const std::string& name : program_names) {
      // Appended piece by piece: " " + path makes GCC 12 at -O3 warn falsely of an overlapping
      // copy (-Wrestrict) inside the string's insert.
      const std::string path = (hacks / name).string();
      std::string as_argument = " ";
      as_argument += path;
      as_argument += ' ';
      std::string as_command = "\"  ";
      as_command += path;
      if (entry.find(as_argument) != std::string::npos ||
          entry.find(as_command) != std::string::npos)
        names.push_back(name);
    }
  return names;
}

// What xscreensaver-settings writes: a list continued line by line, other resources around it.
const std::string settings_file =
    "# XScreenSaver Preferences File\n"
    "timeout:\t0:10:00\n"
    "programs:\t\t\t\t\t\t\t      \\\n"
    "\t\t\t\tmaze --root\t\t\t\t    \\n\\\n"
    "-\t\t\t\tqix --root --solid\t\t\t    \\n\\\n"
    "  GL:\t\t\t\tsuperquadrics --root\t\t    \\n\\\n"
    "\t\t\t\tdeco --root\t\t\t\t    \\n\n"
    "\n"
    "pointerPollTime:\t0:00:05\n";

TEST(ScreensaverEntries, InstallAddsTheTwelveKeepsEveryOtherEntryAndRemoveRestoresTheFile) {
  struct Case {
    std::string label;
    std::string before;
    std::vector<std::string> other_entries;  // entries not of sweeps, as xscreensaver reads them
  };
  const std::vector<Case> cases{
      {"no file yet", "", {}},
      {"a file without a list", "timeout:\t0:10:00\nlock:\t\tFalse\n", {}},
      {"the list xscreensaver-settings writes",
       settings_file,
       {"maze --root", "-\t\t\t\tqix --root --solid", "GL:\t\t\t\tsuperquadrics --root",
        "deco --root"}},
      {"a list on one line", "programs: qix --root\nlock: False\n", {"qix --root"}},
      {"an empty list", "programs:\nlock: False\n", {}},
      {"no newline at the end", "timeout: 0:10:00", {}},
      {"a program of the same name elsewhere",
       "programs: \\\n  /usr/games/glide_edge --root \\n\\\n  maze --root \\n\n",
       {"/usr/games/glide_edge --root", "maze --root"}},
  };
  for (const Case& c : cases) {
    const std::string installed = launcher::with_hack_entries(c.before, hacks);
    const auto entries = programs_entries(installed);
    ASSERT_TRUE(entries.has_value()) << c.label << ":\n" << installed;
    EXPECT_EQ(listed_hacks(*entries), program_names) << c.label << ":\n" << installed;
    std::vector<std::string> others;
    for (const std::string& entry : *entries)
      if (entry.find(hacks.string()) == std::string::npos) others.push_back(entry);
    EXPECT_EQ(others, c.other_entries) << c.label << ":\n" << installed;
    const auto before = programs_entries(c.before);
    if (!c.before.empty()) {
      // Every other resource keeps its value.
      for (const char* line : {"timeout", "lock", "pointerPollTime"}) {
        if (c.before.find(line) == std::string::npos) continue;
        EXPECT_NE(installed.find(c.before.substr(
                      c.before.find(line),
                      c.before.find('\n', c.before.find(line)) - c.before.find(line))),
                  std::string::npos)
            << c.label << ": " << line;
      }
    }
    EXPECT_EQ(launcher::with_hack_entries(installed, hacks), installed) << c.label << ": twice";

    const std::string removed = launcher::without_hack_entries(installed, hacks);
    const auto left = programs_entries(removed);
    EXPECT_TRUE(listed_hacks(left.value_or(std::vector<std::string>{})).empty()) << c.label;
    if (before.has_value()) {
      EXPECT_EQ(left, before) << c.label << ":\n" << removed;
    }
    if (c.label == "the list xscreensaver-settings writes" || c.label == "a file without a list") {
      EXPECT_EQ(removed, c.before) << c.label;
    }
    EXPECT_EQ(launcher::without_hack_entries(removed, hacks), removed) << c.label << ": twice";
  }
}

TEST(ScreensaverEntries, AnEntryTheUserChangedIsKeptAndOneOfAnotherTreeIsReplaced) {
  const std::string own =
      "-  \"Sweeps Glide Edge\"  " + (hacks / "glide_edge").string() + " --root --speed 100000";
  const std::string before = "programs: \\\n" + own + " \\n\\\n" +
                             "  /usr/libexec/sweeps/hacks/trimorph --root \\n\\\n" +
                             "  maze --root \\n\n";
  const std::string installed = launcher::with_hack_entries(before, hacks);
  const auto entries = programs_entries(installed).value();
  EXPECT_NE(std::find(entries.begin(), entries.end(), own), entries.end()) << installed;
  EXPECT_EQ(installed.find("/usr/libexec/sweeps/hacks/trimorph"), std::string::npos) << installed;
  std::vector<std::string> listed = listed_hacks(entries);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected = program_names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  // Removing takes out the entries of every installed sweeps tree.
  EXPECT_EQ(programs_entries(launcher::without_hack_entries(before, hacks)).value(),
            std::vector<std::string>{"maze --root"});
}

// ---- the command, run as a user runs it ------------------------------------------------------

struct CommandRun {
  int status = -1;
  std::string output;
};

CommandRun sweeps_screensaver(const std::string& verb, const fs::path& home) {
  const TemporaryDirectory scratch;
  const std::string command = "env HOME='" + home.string() +
                              "' " SWEEPS_BIN_DIR "/sweeps screensaver " + verb + " >" +
                              (scratch / "out").string() + " 2>&1 </dev/null";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text_file(scratch / "out")};
}

TEST(ScreensaverCommand, InstallTwiceAndRemoveInAScratchHome) {
  const TemporaryDirectory home;
  const fs::path file = home / ".xscreensaver";
  write_file(file, settings_file);
  ::chmod(file.c_str(), 0600);

  const CommandRun install = sweeps_screensaver("install", home.path());
  ASSERT_EQ(install.status, 0) << install.output;
  const std::string installed = read_text_file(file);
  const auto entries = programs_entries(installed).value();
  const fs::path own_hacks = fs::path(SWEEPS_BIN_DIR) / "hacks";
  for (const std::string& name : program_names) {
    const bool listed = std::any_of(entries.begin(), entries.end(), [&](const std::string& e) {
      return e.find((own_hacks / name).string() + " --root") != std::string::npos;
    });
    EXPECT_TRUE(listed) << name << ":\n" << installed;
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "the file's mode is kept";

  const CommandRun again = sweeps_screensaver("install", home.path());
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(read_text_file(file), installed);

  const CommandRun remove = sweeps_screensaver("remove", home.path());
  EXPECT_EQ(remove.status, 0) << remove.output;
  EXPECT_EQ(read_text_file(file), settings_file);
  // Only the file itself: no temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator{}), 1);
}

TEST(ScreensaverCommand, WithoutAFileInstallWritesOneAndRemoveTakesItsListOut) {
  const TemporaryDirectory home;
  const fs::path file = home / ".xscreensaver";
  const CommandRun install = sweeps_screensaver("install", home.path());
  ASSERT_EQ(install.status, 0) << install.output;
  const auto entries = programs_entries(read_text_file(file));
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->size(), program_names.size());
  const CommandRun remove = sweeps_screensaver("remove", home.path());
  EXPECT_EQ(remove.status, 0) << remove.output;
  EXPECT_EQ(read_text_file(file), "");
}

TEST(ScreensaverCommand, ALinkedFileIsEditedWhereItLivesAndANoHomeIsAnError) {
  const TemporaryDirectory home;
  fs::create_directory(home / "dotfiles");
  write_file(home / "dotfiles" / "xscreensaver", settings_file);
  fs::create_symlink("dotfiles/xscreensaver", home / ".xscreensaver");
  ASSERT_EQ(sweeps_screensaver("install", home.path()).status, 0);
  EXPECT_TRUE(fs::is_symlink(home / ".xscreensaver"));
  EXPECT_NE(read_text_file(home / "dotfiles" / "xscreensaver")
                .find(SWEEPS_BIN_DIR "/hacks/glide_edge --root"),
            std::string::npos);
  EXPECT_NE(read_text_file(home / "dotfiles" / "xscreensaver"), settings_file);

  const CommandRun no_home = sweeps_screensaver("install", "");
  EXPECT_EQ(no_home.status, 1);
  EXPECT_NE(no_home.output.find("HOME"), std::string::npos) << no_home.output;
}

}  // namespace
