// The display modules as a program meets them: loaded only from the program's own directory,
// a missing, broken or stale one reported in one line naming it (and, where the display was
// chosen automatically, the run going on without it), and a headless run loading no display
// library at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/program_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::EnvironmentChanges;
using test_support::ProgramEnd;
using test_support::ProgramProcess;
using test_support::ProgramStart;

// What is put under a module's name.
enum class Placed {
  built,         // the module of this build
  not_elf,       // a text file
  png_module,    // another module, without the factory looked for
  stale_module,  // a module whose factories refuse this version
};

struct PlacedFile {
  const char* file;
  Placed what;
  bool in_working_directory = false;  // instead of beside the program
};

struct ModuleCase {
  const char* label;
  std::vector<PlacedFile> placed;
  EnvironmentChanges environment;
  bool on_terminal;
  int status;
  std::vector<const char*> errors;  // each found in standard error
  const char* output_file;          // made in the working directory, or null
  bool output_written;
};

void PrintTo(const ModuleCase& c, std::ostream* os) {
  *os << c.label;
}

// A copy of glide_edge alone in a directory of its own, with the modules a case puts there.
class ModuleLoading : public ::testing::TestWithParam<ModuleCase> {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    fs::create_directories(work_);
    fs::create_directories(out_);
    fs::copy_file(fs::path(SWEEPS_BIN_DIR) / "glide_edge", bin_ / "glide_edge");
  }

  void place(const PlacedFile& placed) {
    const fs::path target = (placed.in_working_directory ? work_ : bin_) / placed.file;
    switch (placed.what) {
      case Placed::built:
        fs::copy_file(fs::path(SWEEPS_BIN_DIR) / placed.file, target);
        break;
      case Placed::not_elf:
        std::ofstream(target) << "not a library\n";
        break;
      case Placed::png_module:
        fs::copy_file(fs::path(SWEEPS_BIN_DIR) / "libsweeps_png.so", target);
        break;
      case Placed::stale_module:
        fs::copy_file(SWEEPS_STALE_MODULE, target);
        break;
    }
  }

  test_support::TemporaryDirectory scratch_;
  const fs::path bin_ = scratch_ / "bin";
  const fs::path work_ = scratch_ / "work";
  const fs::path out_ = scratch_ / "out";
};

TEST_P(ModuleLoading, EndsOrFallsBackAsTheDisplayWasChosen) {
  const ModuleCase& c = GetParam();
  for (const PlacedFile& placed : c.placed) place(placed);
  EnvironmentChanges environment = {{"HOME", scratch_.path().string()},
                                    {"SWEEPS_SPEED", "max"},
                                    {"SWEEPS_KEYS", "3:32"},
                                    {"SWEEPS_DISPLAY", std::nullopt},
                                    {"DISPLAY", std::nullopt},
                                    {"WAYLAND_DISPLAY", std::nullopt},
                                    {"SWEEPS_RECORD", std::nullopt},
                                    {"SWEEPS_SNAPSHOT", std::nullopt}};
  environment.insert(environment.end(), c.environment.begin(), c.environment.end());
  ProgramStart start((bin_ / "glide_edge").string(), environment);
  start.directory = work_;
  start.on_terminal = c.on_terminal;
  ProgramProcess run(start, out_);
  const std::optional<ProgramEnd> end = run.wait(30s);
  ASSERT_TRUE(end.has_value()) << run.errors();
  EXPECT_EQ(end->exit_status, c.status) << test_support::describe(end) << "\n" << run.errors();
  for (const char* error : c.errors)
    EXPECT_NE(run.errors().find(error), std::string::npos) << "wanted: " << error << "\n"
                                                           << run.errors();
  if (c.status != 0) {
    EXPECT_TRUE(test_support::one_line(run.errors())) << run.errors();
  }
  if (c.output_file != nullptr) {
    EXPECT_EQ(fs::exists(work_ / c.output_file), c.output_written) << c.output_file;
  }
}

const EnvironmentChanges kWindow = {{"SWEEPS_DISPLAY", "window"}, {"DISPLAY", ":7"}};
const EnvironmentChanges kHeadless = {{"SWEEPS_DISPLAY", "headless"}};

INSTANTIATE_TEST_SUITE_P(
    Modules, ModuleLoading,
    ::testing::Values(
        ModuleCase{"window asked for, its module missing",
                   {},
                   kWindow,
                   false,
                   1,
                   {"glide_edge: libsweeps_window.so cannot be loaded"},
                   nullptr,
                   false},
        ModuleCase{"window asked for, its module not a library",
                   {{"libsweeps_window.so", Placed::not_elf}},
                   kWindow,
                   false,
                   1,
                   {"glide_edge: libsweeps_window.so cannot be loaded"},
                   nullptr,
                   false},
        ModuleCase{"window asked for, another module under its name",
                   {{"libsweeps_window.so", Placed::png_module}},
                   kWindow,
                   false,
                   1,
                   {"libsweeps_window.so is not a sweeps module: it has no sweeps_window_module"},
                   nullptr,
                   false},
        ModuleCase{"window asked for, its module of another version",
                   {{"libsweeps_window.so", Placed::stale_module}},
                   kWindow,
                   false,
                   1,
                   {"libsweeps_window.so was built for another version of sweeps"},
                   nullptr,
                   false},
        ModuleCase{"terminal asked for, its module missing",
                   {},
                   {{"SWEEPS_DISPLAY", "terminal"}},
                   true,
                   1,
                   {"glide_edge: libsweeps_terminal.so cannot be loaded"},
                   nullptr,
                   false},
        ModuleCase{"a display named, the window module missing",
                   {},
                   {{"DISPLAY", ":7"}},
                   false,
                   0,
                   {"glide_edge: libsweeps_window.so cannot be loaded",
                    "no window can be opened on display \":7\", running headless"},
                   nullptr,
                   false},
        ModuleCase{"on a terminal, its module missing",
                   {},
                   {},
                   true,
                   0,
                   {"glide_edge: libsweeps_terminal.so cannot be loaded",
                    "the terminal cannot be used, running headless"},
                   nullptr,
                   false},
        ModuleCase{"a recording, the recorder missing",
                   {},
                   {{"SWEEPS_DISPLAY", "headless"}, {"SWEEPS_RECORD", "r.gif"}},
                   false,
                   1,
                   {"glide_edge: libsweeps_gif.so cannot be loaded"},
                   "r.gif",
                   false},
        ModuleCase{"a snapshot, the writer missing",
                   {},
                   {{"SWEEPS_DISPLAY", "headless"}, {"SWEEPS_SNAPSHOT", "s.png"}},
                   false,
                   1,
                   {"glide_edge: libsweeps_png.so cannot be loaded"},
                   "s.png",
                   false},
        // The working directory and LD_LIBRARY_PATH offer a broken recorder: only the one
        // beside the program counts.
        ModuleCase{
            "a recording, the recorder beside the program",
            {{"libsweeps_gif.so", Placed::built}, {"libsweeps_gif.so", Placed::not_elf, true}},
            {{"SWEEPS_DISPLAY", "headless"}, {"SWEEPS_RECORD", "r.gif"}, {"LD_LIBRARY_PATH", "."}},
            false,
            0,
            {},
            "r.gif",
            true},
        ModuleCase{
            "a snapshot, the writer beside the program",
            {{"libsweeps_png.so", Placed::built}, {"libsweeps_png.so", Placed::stale_module, true}},
            {{"SWEEPS_DISPLAY", "headless"},
             {"SWEEPS_SNAPSHOT", "s.png"},
             {"LD_LIBRARY_PATH", "."}},
            false,
            0,
            {},
            "s.png",
            true}),
    [](const ::testing::TestParamInfo<ModuleCase>& param) {
      std::string name;
      for (const char* c = param.param.label; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      return name;
    });

// The shared objects a run of the build's program maps, as the dynamic loader lists them.
struct LoadCase {
  const char* program;
  EnvironmentChanges environment;
  std::vector<const char*> loaded;      // each among the objects mapped
  std::vector<const char*> not_loaded;  // none of these
};

void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.program;
}

class LoadedLibraries : public ::testing::TestWithParam<LoadCase> {};

const std::vector<const char*> kDisplayLibraries = {"libxcb", "libchafa", "libglib",   "libgif",
                                                    "libpng", "libX11",   "libsweeps_"};

TEST_P(LoadedLibraries, AreOnlyWhatTheRunUses) {
  const LoadCase& c = GetParam();
  const test_support::TemporaryDirectory scratch;
  EnvironmentChanges environment = {{"HOME", scratch.path().string()},
                                    {"LD_DEBUG", "files"},
                                    {"SWEEPS_DISPLAY", "headless"},
                                    {"SWEEPS_SPEED", "max"},
                                    {"SWEEPS_KEYS", "3:32"}};
  environment.insert(environment.end(), c.environment.begin(), c.environment.end());
  ProgramStart start(c.program, environment);
  start.directory = scratch.path();
  ProgramProcess run(start, scratch.path());
  const std::optional<ProgramEnd> end = run.wait(30s);
  ASSERT_TRUE(end.has_value());
  ASSERT_EQ(end->exit_status, 0) << run.errors();
  // The loader says "file=NAME [0];  generating link map" for every object it maps.
  std::vector<std::string> mapped;
  std::istringstream lines(run.errors());
  for (std::string line; std::getline(lines, line);)
    if (const std::size_t at = line.find("file=");
        at != std::string::npos && line.find("generating link map") != std::string::npos)
      mapped.push_back(line.substr(at + 5, line.find(' ', at) - at - 5));
  ASSERT_FALSE(mapped.empty()) << run.errors();
  const auto mapped_one = [&](const char* name) {
    return std::any_of(mapped.begin(), mapped.end(), [&](const std::string& file) {
      return file.find(name) != std::string::npos;
    });
  };
  for (const char* name : c.loaded) EXPECT_TRUE(mapped_one(name)) << name;
  for (const char* name : c.not_loaded) EXPECT_FALSE(mapped_one(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Headless, LoadedLibraries,
    ::testing::Values(LoadCase{"glide_edge", {}, {"libc.so"}, kDisplayLibraries},
                      LoadCase{"xorwipe_free", {}, {"libc.so"}, kDisplayLibraries},
                      LoadCase{"rampwipe_free", {}, {"libc.so"}, kDisplayLibraries},
                      LoadCase{"vmode_tool", {}, {"libc.so"}, kDisplayLibraries},
                      // A recording loads the recorder and giflib, and still no display library.
                      LoadCase{"glide_edge",
                               {{"SWEEPS_RECORD", "r.gif"}},
                               {"libsweeps_gif.so", "libgif"},
                               {"libxcb", "libchafa", "libpng", "libX11"}}));

}  // namespace
