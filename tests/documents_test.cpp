// The README and its reference pages (docs/*.md) against the launcher's own definitions, from
// which the manual page is generated: every command, option and setting that sweeps(1) documents
// is in them, the table of settings (docs/settings.md) names no setting the page does not, and
// every program is in both. The README links every page of docs/ and its layout names every
// folder of the sources. The tables of settings and of the page's address parameters against the
// machine's table of settings: every row there, and each row's words and default as it has them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue_table.h"
#include "pc/settings.h"
#include "tests/support/files.h"

namespace {

using test_support::read_text_file;
using test_support::TemporaryDirectory;
namespace fs = std::filesystem;

const fs::path source_dir = SWEEPS_SOURCE_DIR;

// The reference pages, docs/NAME.md, by name.
std::vector<std::string> reference_pages() {
  std::vector<std::string> pages;
  for (const auto& entry : fs::directory_iterator(source_dir / "docs"))
    if (entry.path().extension() == ".md") pages.push_back(entry.path().filename().string());
  return pages;
}

// The README followed by every reference page: the documentation a reader has.
std::string documentation() {
  std::string text = read_text_file(source_dir / "README.md");
  for (const std::string& page : reference_pages()) {
    // Appended piece by piece: "\n" + a string makes GCC 12 at -O3 warn falsely of an
    // overlapping copy (-Wrestrict).
    text += '\n';
    text += read_text_file(source_dir / "docs" / page);
  }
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

// `text` in backquotes, as the pages write a name. Built piece by piece: "`" + a string makes
// GCC 12 at -O3 warn falsely of an overlapping copy (-Wrestrict).
std::string in_backquotes(std::string_view text) {
  std::string quoted = "`";
  quoted += text;
  quoted += '`';
  return quoted;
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
  const std::string settings_page = read_text_file(source_dir / "docs" / "settings.md");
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
  const std::string readme = read_text_file(source_dir / "README.md");
  const std::size_t layout = readme.find("\n## Layout\n");
  ASSERT_NE(layout, std::string::npos);
  for (const std::string& page : reference_pages())
    EXPECT_NE(readme.find("](docs/" + page + ")"), std::string::npos) << page << " is not linked";
  for (const auto& entry : fs::directory_iterator(source_dir)) {
    const std::string name = entry.path().filename().string();
    // Hidden folders and build folders are no part of the sources.
    if (!entry.is_directory() || name.starts_with(".") || name.starts_with("build") ||
        name == "node_modules")
      continue;
    EXPECT_NE(readme.find("`" + name + "/`", layout), std::string::npos)
        << name << "/ is not in the README's layout";
  }
}

// The rows of the Markdown table whose header row begins with `header`, each row's cells.
std::vector<std::vector<std::string>> table_rows(const std::string& text,
                                                 const std::string& header) {
  std::vector<std::vector<std::string>> rows;
  std::size_t at = text.find("\n" + header);
  if (at == std::string::npos) return rows;
  at = text.find('\n', at + 1);  // past the header
  at = text.find('\n', at + 1);  // past the |---| line
  while (at != std::string::npos && text.compare(at + 1, 1, "|") == 0) {
    const std::size_t end = text.find('\n', at + 1);
    const std::string line = text.substr(at + 1, end - at - 1);
    std::vector<std::string> cells;
    std::size_t start = 1;
    for (std::size_t bar = line.find('|', start); bar != std::string::npos;
         bar = line.find('|', start)) {
      cells.push_back(line.substr(start, bar - start));
      start = bar + 1;
    }
    rows.push_back(cells);
    at = end;
  }
  return rows;
}

TEST(Readme, TheTablesOfSettingsAreTheMachinesTable) {
  const std::string readme = documentation();
  const auto rows = table_rows(read_text_file(source_dir / "docs" / "settings.md"),
                               "| variable | values | default |");
  ASSERT_FALSE(rows.empty()) << "no table of settings in docs/settings.md";
  std::set<std::string> listed;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u) << row.front();
    for (const std::string& name : matches(row[0], R"(`([A-Z_]+)`)")) {
      listed.insert(name);
      const pc::Setting* setting = nullptr;
      for (const pc::Setting& each : pc::setting_table())
        if (each.name == name) setting = &each;
      ASSERT_NE(setting, nullptr) << name << " is in docs/settings.md but not a setting";
      if (row[0].find(',') != std::string::npos) continue;  // a row of two settings
      for (const std::string_view choice : setting->choices) {
        EXPECT_NE(row[1].find(in_backquotes(choice)), std::string::npos)
            << name << " does not list " << choice;
      }
      if (!setting->default_value.empty()) {
        EXPECT_NE(row[2].find(setting->default_value), std::string::npos)
            << name << "'s default is " << setting->default_value;
      }
    }
  }
  for (const pc::Setting& setting : pc::setting_table())
    if (setting.name.starts_with("SWEEPS_")) {
      EXPECT_TRUE(listed.contains(std::string(setting.name))) << setting.name;
    } else {
      EXPECT_NE(readme.find(in_backquotes(setting.name)), std::string::npos);
    }

  const auto parameters =
      table_rows(read_text_file(source_dir / "docs" / "web.md"), "| parameter | values | as |");
  ASSERT_FALSE(parameters.empty()) << "no table of the page's address parameters";
  std::set<std::string> page_parameters;
  for (const auto& row : parameters) {
    ASSERT_EQ(row.size(), 3u);
    const std::set<std::string> names = matches(row[0], R"(`([a-z]+)`)");
    ASSERT_EQ(names.size(), 1u) << row[0];
    const std::string parameter = *names.begin();
    page_parameters.insert(parameter);
    if (parameter == "program") continue;  // the page's own, not a setting
    const pc::Setting* setting = nullptr;
    for (const pc::Setting& each : pc::setting_table())
      if (each.address == parameter) setting = &each;
    ASSERT_NE(setting, nullptr) << parameter << " is no setting's address parameter";
    EXPECT_NE(row[2].find(in_backquotes(setting->name)), std::string::npos) << parameter;
    for (const std::string_view choice : setting->choices) {
      EXPECT_NE(row[1].find(in_backquotes(choice)), std::string::npos) << choice;
    }
  }
  for (const pc::Setting& setting : pc::setting_table())
    if (!setting.address.empty()) {
      EXPECT_TRUE(page_parameters.contains(std::string(setting.address))) << setting.address;
    }
}

}  // namespace
