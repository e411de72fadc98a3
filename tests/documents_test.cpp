// The README and its reference pages (docs/*.md) against the launcher's own definitions, from
// which the manual page is generated: every command, option and setting that sweeps(1) documents
// is in them, the table of settings (docs/settings.md) names no setting the page does not, and
// every program is in both. The README links every page of docs/ and its layout names every
// folder of the sources.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "catalogue/catalogue_table.h"
#include "tests/support/files.h"

namespace {

using test_support::read_text_file;
using test_support::TemporaryDirectory;
namespace fs = std::filesystem;

const fs::path kSources = SWEEPS_SOURCE_DIR;

// The reference pages, docs/NAME.md, by name.
std::vector<std::string> reference_pages() {
  std::vector<std::string> pages;
  for (const auto& entry : fs::directory_iterator(kSources / "docs"))
    if (entry.path().extension() == ".md") pages.push_back(entry.path().filename().string());
  return pages;
}

// The README followed by every reference page: the documentation a reader has.
std::string documentation() {
  std::string text = read_text_file(kSources / "README.md");
  for (const std::string& page : reference_pages())
    text += "\n" + read_text_file(kSources / "docs" / page);
  return text;
}

// The page as roff source, printed by the built launcher.
std::string manual_page() {
  const TemporaryDirectory scratch;
  const std::string command =
      SWEEPS_BIN_DIR "/sweeps generate man1 >" + (scratch / "page").string();
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string page = read_text_file(scratch / "page");
  // Roff's minus signs as the hyphens the README has.
  std::string text;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page.compare(i, 2, "\\-") == 0) {
      text += '-';
      ++i;
    } else {
      text += page[i];
    }
  }
  return text;
}

std::set<std::string> matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> found;
  const std::regex expression(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), expression);
       it != std::sregex_iterator(); ++it)
    found.insert((*it)[1].str());
  return found;
}

TEST(Readme, NamesEveryCommandOptionSettingAndProgramOfTheManualPage) {
  const std::string page = manual_page();
  const std::string readme = documentation();
  const std::string settings_page = read_text_file(kSources / "docs" / "settings.md");
  ASSERT_FALSE(settings_page.empty());

  const std::set<std::string> commands = matches(page, R"(\n\.SS (sweeps [a-z ]+[a-z]))");
  const std::set<std::string> options = matches(page, R"(\n\.B (--[a-z-]+))");
  const std::set<std::string> page_settings = matches(page, R"(\n\.B (SWEEPS_[A-Z_]+))");
  const std::set<std::string> readme_settings =
      matches(settings_page, R"(\n\| `(SWEEPS_[A-Z_]+)`)");
  EXPECT_FALSE(readme_settings.empty()) << "no table of settings in docs/settings.md";
  EXPECT_GE(commands.size(), 6u) << page;
  EXPECT_GE(options.size(), 5u) << page;
  for (const std::string& command : commands)
    EXPECT_NE(readme.find(command), std::string::npos) << command;
  for (const std::string& option : options)
    EXPECT_NE(readme.find("`" + option), std::string::npos) << option;
  for (const std::string& setting : page_settings)
    EXPECT_NE(readme.find("`" + setting + "`"), std::string::npos) << setting;
  for (const std::string& setting : readme_settings)
    EXPECT_TRUE(page_settings.contains(setting)) << setting << " is not in sweeps(1)";

#define SWEEPS_EXPECT_NAMED(name, ...)                                                    \
  EXPECT_NE(readme.find("`" #name "`"), std::string::npos) << #name " not in the README"; \
  EXPECT_NE(page.find(".B " #name "\n"), std::string::npos) << #name " not in sweeps(1)";
  SWEEPS_PROGRAMS(SWEEPS_EXPECT_NAMED)
  SWEEPS_TOOLS(SWEEPS_EXPECT_NAMED)
#undef SWEEPS_EXPECT_NAMED
}

TEST(Readme, LinksEveryReferencePageAndItsLayoutNamesEveryFolder) {
  const std::string readme = read_text_file(kSources / "README.md");
  const std::size_t layout = readme.find("\n## Layout\n");
  ASSERT_NE(layout, std::string::npos);
  for (const std::string& page : reference_pages())
    EXPECT_NE(readme.find("](docs/" + page + ")"), std::string::npos) << page << " is not linked";
  for (const auto& entry : fs::directory_iterator(kSources)) {
    const std::string name = entry.path().filename().string();
    // Hidden folders and build folders are no part of the sources.
    if (!entry.is_directory() || name.starts_with(".") || name.starts_with("build") ||
        name == "node_modules")
      continue;
    EXPECT_NE(readme.find("`" + name + "/`", layout), std::string::npos)
        << name << "/ is not in the README's layout";
  }
}

}  // namespace
