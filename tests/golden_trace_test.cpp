// Golden traces: every program and tool of the launcher's catalogue, run headless as a user runs
// it with the clock fixed at 1000 s, writes exactly the trace stored in tests/golden/NAME.trace.
// A program's key comes at its second key test, so the trace holds its first two movements; the
// tool's script chooses the VGA mode at the menu and ends the palette rotation after two turns.
// A change in the order of calls (drawing, erasing, random draws, palette loads) shows here even
// where the tests' own models of the programs and the code drift together.
//
// On a mismatch the test writes the trace it got and a unified diff into the build folder
// (golden/NAME.actual.trace, golden/NAME.diff) and says how to re-record: with
// SWEEPS_REWRITE_GOLDEN=1 in the environment it writes the traces into tests/golden/ instead of
// comparing, for a change of order that is meant.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/catalogue.h"
#include "tests/support/files.h"
#include "tests/support/program_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher::Kind;
using test_support::TemporaryDirectory;

// The keys of each kind's script: "N:C" joins code C to the queue just before keyboard call N.
struct KeyScript {
  Kind kind;
  const char* keys;
};
constexpr KeyScript key_scripts[] = {
    // Keyboard call 2 is the key test after the second movement.
    {Kind::program, "2:32"},
    // Call 1 is the menu's getch (V, the VGA mode); calls 2 and 3 each let one rotation run;
    // call 4 ends the rotation and call 5 reads its key.
    {Kind::tool, "1:86 4:32"},
};

const char* keys_for(Kind kind) {
  for (const KeyScript& script : key_scripts)
    if (script.kind == kind) return script.keys;
  return nullptr;
}

std::vector<std::string> catalogue_names() {
  std::vector<std::string> names;
  for (const launcher::CatalogueEntry& entry : launcher::catalogue())
    names.emplace_back(entry.name);
  return names;
}

bool rewriting() {
  const char* value = std::getenv("SWEEPS_REWRITE_GOLDEN");
  return value != nullptr && std::string(value) == "1";
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class GoldenTrace : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenTrace, FirstTwoMovementsCallForCall) {
  const std::string& name = GetParam();
  const launcher::CatalogueEntry* entry = launcher::find_entry(name);
  ASSERT_NE(entry, nullptr);
  const char* keys = keys_for(entry->kind);
  ASSERT_NE(keys, nullptr) << "no key script for " << name;

  const TemporaryDirectory scratch;
  const fs::path trace_path = scratch / "trace";
  test_support::ProgramStart start(name, {{"SWEEPS_DISPLAY", "headless"},
                                          {"SWEEPS_SPEED", "max"},
                                          {"SWEEPS_CLOCK", "1000"},
                                          {"SWEEPS_KEYS", keys},
                                          {"SWEEPS_TRACE", trace_path.string()},
                                          {"SWEEPS_ADAPTER", std::nullopt},
                                          {"SWEEPS_SNAPSHOT", std::nullopt},
                                          {"SWEEPS_RECORD", std::nullopt},
                                          {"SWEEPS_RECORD_SECONDS", std::nullopt},
                                          {"HOME", scratch.path().string()}});
  start.directory = scratch.path();
  test_support::ProgramProcess process(start, scratch.path());
  const auto end = process.wait(60s);
  ASSERT_TRUE(end && end->exit_status == 0) << test_support::describe(end) << "\n"
                                            << process.errors();
  const std::string actual = test_support::read_text_file(trace_path);
  ASSERT_FALSE(actual.empty());

  const fs::path golden_path = fs::path(SWEEPS_SOURCE_DIR) / "tests/golden" / (name + ".trace");
  if (rewriting()) {
    write_file(golden_path, actual);
    std::cout << "rewrote " << golden_path.string() << "\n";
    return;
  }
  const std::string golden = test_support::read_text_file(golden_path);
  if (actual == golden) return;

  const fs::path output = fs::path(SWEEPS_GOLDEN_OUTPUT_DIR);
  const fs::path actual_path = output / (name + ".actual.trace");
  const fs::path diff_path = output / (name + ".diff");
  write_file(actual_path, actual);
  const std::string diff = "diff -u '" + golden_path.string() + "' '" + actual_path.string() +
                           "' > '" + diff_path.string() + "'";
  [[maybe_unused]] const int diff_status = std::system(diff.c_str());
  ADD_FAILURE() << name << " no longer calls the machine as " << golden_path.string() << " holds"
                << (golden.empty() ? " (missing or empty)" : "")
                << ".\n  the trace it wrote: " << actual_path.string()
                << "\n  the difference:     " << diff_path.string()
                << "\nIf the change is meant, re-record the golden traces with\n"
                << "  SWEEPS_REWRITE_GOLDEN=1 ctest --test-dir BUILD -R GoldenTrace\n"
                << "and commit tests/golden/.";
}

INSTANTIATE_TEST_SUITE_P(Catalogue, GoldenTrace, ::testing::ValuesIn(catalogue_names()),
                         [](const auto& case_info) { return case_info.param; });

}  // namespace
