// Every place made from the table of settings follows a row that changes: the launcher's options
// and help, the hack's switches, the screensaver description's slider, the manual pages, the
// completion, the web page's settings and the Windows dialog's frame rates are made from a copy
// of the machine's table with the frame rate's range and defaults changed and a choice added to
// SWEEPS_KEY_ENDS. For today's table the documents and help texts are the recorded ones of
// tests/golden/documents/ (re-recorded with SWEEPS_REWRITE_GOLDEN=1 when a change is meant).
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/command_line.h"
#include "launcher/hack_options.h"
#include "launcher/manual.h"
#include "pc/settings.h"
#include "tests/support/files.h"
#include "tests/support/xvfb.h"
#include "windows/saver_choices.h"

namespace {

using test_support::CommandResult;
using test_support::run_command;

constexpr std::string_view changed_key_ends[] = {"after-movement", "at-once", "on-click"};

// The machine's table with the frame rate at 1..80, 40 in a window and 20 in a terminal, and a
// third way for a key to end a program.
std::vector<pc::Setting> changed_table() {
  std::vector<pc::Setting> table(pc::setting_table().begin(), pc::setting_table().end());
  for (pc::Setting& row : table) {
    if (row.name == "SWEEPS_FRAME_RATE") {
      row.high = 80;
      row.default_value = "40";
      row.terminal_default = "20";
    }
    if (row.name == "SWEEPS_KEY_ENDS") row.choices = changed_key_ends;
  }
  return table;
}

bool holds(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

class ChangedTable : public ::testing::Test {
 protected:
  void SetUp() override {
    launcher::define_commands(app, arguments, command, table);
    launcher::add_hack_options(hack, hack_options, table);
  }
  const std::vector<pc::Setting> table = changed_table();
  CLI::App app{"the launcher", "sweeps"};
  launcher::LauncherArguments arguments;
  std::function<int()> command;
  CLI::App hack{"the hack", "glide_edge"};
  launcher::HackOptions hack_options;
};

TEST_F(ChangedTable, TheLauncherAndTheHackTakeAndShowTheRowsValues) {
  for (CLI::App* options : {app.get_subcommand("run"), &hack}) {
    const std::string help = options->help();
    EXPECT_TRUE(holds(help, "--frame-rate TEXT:1..80")) << help;
  }
  EXPECT_TRUE(holds(app.get_subcommand("run")->help(), "{after-movement,at-once,on-click}"));

  // 90 is in today's range but not in the changed row's; on-click only in the changed row.
  EXPECT_THROW(app.parse(std::vector<std::string>{"90", "--frame-rate", "glide_edge", "run"}),
               CLI::ValidationError);
  app.clear();
  app.parse(std::vector<std::string>{"on-click", "--key-ends", "80", "--frame-rate", "glide_edge",
                                     "run"});
  EXPECT_EQ(arguments.machine.settings.at("SWEEPS_FRAME_RATE"), "80");
  EXPECT_EQ(arguments.machine.settings.at("SWEEPS_KEY_ENDS"), "on-click");
  EXPECT_THROW(hack.parse(std::vector<std::string>{"90", "--frame-rate"}), CLI::ValidationError);
  hack.clear();
  hack.parse(std::vector<std::string>{"80", "--frame-rate"});
  EXPECT_EQ(hack_options.settings.at("SWEEPS_FRAME_RATE"), "80");
}

TEST_F(ChangedTable, TheDocumentsShowTheRowsRangeDefaultsAndChoices) {
  const std::string defaults = "(default 40, 20 in a terminal)";
  const std::string man1 = launcher::manual_page_1(app, table);
  EXPECT_TRUE(holds(man1, ".B \\-\\-frame\\-rate \\fI1..80\\fR")) << man1;
  EXPECT_TRUE(holds(man1, defaults)) << man1;
  EXPECT_TRUE(holds(man1, "after\\-movement|at\\-once|on\\-click")) << man1;
  const std::string man6 = launcher::manual_page_6(table);
  EXPECT_TRUE(holds(man6, "[\\fB\\-\\-frame\\-rate\\fR \\fI1..80\\fR]")) << man6;
  EXPECT_TRUE(holds(man6, defaults)) << man6;

  const auto description = launcher::description_file("glide_edge", table);
  ASSERT_TRUE(description.has_value());
  EXPECT_TRUE(
      holds(*description, "_high-label=\"80 a second\" low=\"1\" high=\"80\" default=\"40\""))
      << *description;
  EXPECT_FALSE(launcher::description_file("vmode_tool", table).has_value()) << "not a program";

  const std::string completion = launcher::bash_completion(app);
  EXPECT_TRUE(holds(completion,
                    "--key-ends) COMPREPLY=($(compgen -W \"after-movement at-once "
                    "on-click\" -- \"$cur\"))"))
      << completion;
}

TEST_F(ChangedTable, ThePageAndTheWindowsDialogOfferTheRowsRates) {
  EXPECT_TRUE(holds(pc::address_settings(table), "rate\t1..80\t40\tFrames shown a second\n"))
      << pc::address_settings(table);

  // Every k-th step of 80 a second for a whole k, down to ten a second; the default the usual.
  std::vector<std::string> rates;
  std::vector<std::wstring> usual;
  for (const windows_saver::Choice& choice :
       windows_saver::frame_rate_choices(pc::setting_named(table, "SWEEPS_FRAME_RATE"))) {
    rates.push_back(choice.value);
    if (choice.label.ends_with(L"(usual)")) usual.push_back(choice.label);
  }
  EXPECT_EQ(rates, (std::vector<std::string>{"10", "16", "20", "40", "80"}));
  EXPECT_EQ(usual, std::vector<std::wstring>{L"40 frames a second (usual)"});
}

// The Windows dialog's adapters: those a family draws on with the drivers it links in, labelled
// from the adapters' and modes' tables.
TEST(WindowsDialog, OffersTheAdaptersAFamilyDrawsOnUnaided) {
  const windows_saver::SettingRow* adapters = nullptr;
  for (const windows_saver::SettingRow& row : windows_saver::setting_rows())
    if (row.setting == "SWEEPS_ADAPTER") adapters = &row;
  ASSERT_NE(adapters, nullptr);
  const auto labels = [&](std::string_view family) {
    std::vector<std::wstring> made;
    for (const windows_saver::Choice& choice : adapters->choices(family))
      made.push_back(choice.label + L"=" + std::wstring(choice.value.begin(), choice.value.end()));
    return made;
  };
  const std::vector<std::wstring> vga_and_ega{L"VGA (16 colours, 640x480)=vga",
                                              L"EGA (16 colours, 640x350)=ega"};
  EXPECT_EQ(labels("ramp-palette"), vga_and_ega);
  std::vector<std::wstring> with_cga = vga_and_ega;
  with_cga.push_back(L"CGA (2 colours, 640x200)=cga");
  EXPECT_EQ(labels("XOR"), with_cga);
  EXPECT_EQ(labels("background-erase"), with_cga);
}

// Today's table gives the documents and help texts as recorded.
TEST(Documents, TodaysTableGivesTheRecordedDocumentsAndHelp) {
  const std::string bin = SWEEPS_BIN_DIR;
  const std::filesystem::path golden =
      std::filesystem::path(SWEEPS_SOURCE_DIR) / "tests/golden/documents";
  const char* rewrite = std::getenv("SWEEPS_REWRITE_GOLDEN");
  const struct {
    std::string file;
    std::vector<std::string> argv;
  } documents[] = {
      {"sweeps.1", {bin + "/sweeps", "generate", "man1"}},
      {"sweeps.6", {bin + "/sweeps", "generate", "man6"}},
      {"completion", {bin + "/sweeps", "generate", "bash-completion"}},
      {"glide_edge.xml", {bin + "/sweeps", "generate", "xml", "glide_edge"}},
      {"ramptrail_edge.xml", {bin + "/sweeps", "generate", "xml", "ramptrail_edge"}},
      {"help", {bin + "/sweeps", "--help"}},
      {"run-help", {bin + "/sweeps", "run", "--help"}},
      {"record-help", {bin + "/sweeps", "record", "--help"}},
      {"driver-help", {bin + "/sweeps", "driver", "--help"}},
      {"screensaver-help", {bin + "/sweeps", "screensaver", "--help"}},
      {"hack-help", {bin + "/hacks/glide_edge", "--help"}},
  };
  for (const auto& document : documents) {
    const CommandResult made = run_command(document.argv);
    ASSERT_EQ(made.status, 0) << document.file << ": " << made.errors;
    if (rewrite != nullptr && std::string_view(rewrite) == "1") {
      test_support::write_file(golden / document.file, made.output);
      continue;
    }
    EXPECT_EQ(made.output, test_support::read_text_file(golden / document.file))
        << document.file << " differs; when the change is meant, re-record with "
        << "SWEEPS_REWRITE_GOLDEN=1 ctest --test-dir BUILD -R Documents";
  }
}

}  // namespace
