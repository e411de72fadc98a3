// The scripts' reading of the machine's apt sources (scripts/apt-sources.sh), from which the
// fresh system and the Windows libraries' sources take their mirrors: every enabled binary
// source of the one-line and the deb822 forms, in the order apt reads them, and nothing else.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"

namespace fs = std::filesystem;
using test_support::read_text_file;
using test_support::TemporaryDirectory;

namespace {

// What apt_source_entries prints for an apt folder holding `files` (path below the folder, text).
std::string entries_for(const std::vector<std::pair<std::string, std::string>>& files) {
  // A fresh folder for each call keeps one case's sources out of the next one's result.
  const TemporaryDirectory etc;
  // An output stream does not create missing parent folders, so this must come before the loop, or
  // files below sources.list.d would silently not be written.
  fs::create_directory(etc / "sources.list.d");
  // Each temporary stream is closed at the end of its statement, so the text is on disk before the
  // shell reads it.
  for (const auto& [name, text] : files) std::ofstream(etc / name) << text;
  // The single quotes hand bash the whole script, while the redirection outside them belongs to
  // the shell that std::system starts. Because of the &&, a failure to load the script also shows
  // in the exit status.
  const std::string command = "bash -c '. \"" SWEEPS_SOURCE_DIR
                              "/scripts/apt-sources.sh\" && apt_source_entries \"" +
                              etc.path().string() + "\"' >\"" + (etc / "out").string() + "\"";
  // This is a wait status, not an exit code: an exit with 1 arrives as 256, hence the macros
  // below.
  const int status = std::system(command.c_str());
  // ASSERT_TRUE would not compile in a function that returns a value, so after a failure the
  // output is still returned and compared.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return read_text_file(etc / "out");
}

// Whole outputs are compared, so a missing, extra or misplaced line fails a case.
TEST(AptSources, EveryEnabledBinarySourceOfBothFormsInAptsOrder) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;
    const char* entries;
  };
  // Each expected line is a URI, one suite and the components. Two URIs with two suites give four
  // lines, the suites varying fastest. In the mixed case a.sources comes before b.list, so the
  // name decides and not the form; sources.list is created last there yet expected first.
  const std::vector<Case> cases{
      {"one-line: options, comments and deb-src lines",
       {{"sources.list",
         "# deb http://old.invalid/debian bullseye main\n"
         "deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://a.invalid/debian bookworm "
         "main contrib\n"
         "deb-src http://a.invalid/debian bookworm main\n"
         "\n"
         "deb http://a.invalid/debian-security bookworm-security main # the updates\n"}},
       "http://a.invalid/debian bookworm main contrib\n"
       "http://a.invalid/debian-security bookworm-security main\n"},
      {"deb822: each URI with each suite; disabled and source-only stanzas left out",
       {{"sources.list.d/debian.sources",
         "Types: deb deb-src\n"
         "# a comment inside the stanza\n"
         "URIs: http://b.invalid/debian http://c.invalid/debian\n"
         "Suites: bookworm bookworm-updates\n"
         "Components: main\n"
         "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"
         "\n"
         "Types: deb\n"
         "Enabled: no\n"
         "URIs: http://off.invalid/debian\n"
         "Suites: bookworm\n"
         "Components: main\n"
         "\n"
         "Types: deb-src\n"
         "URIs: http://src.invalid/debian\n"
         "Suites: bookworm\n"
         "Components: main\n"}},
       "http://b.invalid/debian bookworm main\n"
       "http://b.invalid/debian bookworm-updates main\n"
       "http://c.invalid/debian bookworm main\n"
       "http://c.invalid/debian bookworm-updates main\n"},
      {"both forms: sources.list first, then the folder's .list and .sources files by name; "
       "others are not read",
       {{"sources.list.d/a.sources",
         "Types: deb\nURIs: http://z.invalid/debian\nSuites: bookworm\nComponents: main\n"},
        {"sources.list.d/b.list", "deb http://l.invalid/debian bookworm main\n"},
        {"sources.list.d/old.list.disabled", "deb http://off.invalid/debian bookworm main\n"},
        {"sources.list", "deb http://s.invalid/debian bookworm main\n"}},
       "http://s.invalid/debian bookworm main\n"
       "http://z.invalid/debian bookworm main\n"
       "http://l.invalid/debian bookworm main\n"},
      {"no sources at all", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(entries_for(c.files), c.entries) << c.label;
}

}  // namespace
