// The display modules as a program meets them: loaded only from the program's own directory,
// and only when nobody but root or the program's owner can have written them and they are the
// very files of this build (their size and checksum recorded in the program); anything else -
// a missing, broken, cut-short, loose-mode, foreign or stale module - reported in one line
// naming it (and, where the display was chosen automatically, the run going on without it),
// and a headless run loading no display library at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// What is put under a module's name: a copy of a real file, altered by some cases.
enum class Placed {
  built,            // the module of this build
  stripped,         // the module as an install that strips binaries writes it
  not_elf,          // a text file
  png_module,       // another module, without the factory looked for
  stale_module,     // a module of another build whose factories refuse this version
  truncated,        // the installed (stripped) module cut short at half, as by an interrupted
                    // copy: mapped, it would fault (SIGBUS)
  byte_changed,     // the module of its size with one byte of its code changed
  foreign_machine,  // the module with the ELF header's machine made another (FOREIGN_MACHINE_NAME)
  foreign_class,    // the module with the ELF header's class made 32-bit
  link_to_built,    // a symbolic link to the module of this build elsewhere
};

// The architecture of this build and one a module could wrongly be built for, as the ELF
// header numbers them and the programs name them.
#if defined(__aarch64__)
#define THIS_MACHINE_NAME "AArch64"
#define FOREIGN_MACHINE_NAME "x86-64"
constexpr int foreign_elf_machine = 62;  // EM_X86_64
#else
#define THIS_MACHINE_NAME "x86-64"
#define FOREIGN_MACHINE_NAME "AArch64"
constexpr int foreign_elf_machine = 183;  // EM_AARCH64
#endif

// The user "nobody" owns a file that has this owner.
constexpr uid_t nobody_uid = 65534;

struct PlacedFile {
  const char* file;
  Placed what;
  bool in_working_directory = false;  // instead of beside the program
  mode_t mode = 0755;
  uid_t owner = 0;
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
  mode_t program_folder_mode = 0755;
  uid_t program_owner = 0;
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
    fs::create_directories(elsewhere_);
    fs::copy_file(fs::path(SWEEPS_BIN_DIR) / "glide_edge", bin_ / "glide_edge");
  }

  void place(const PlacedFile& placed) {
    const fs::path target = (placed.in_working_directory ? work_ : bin_) / placed.file;
    const fs::path built = fs::path(SWEEPS_BIN_DIR) / placed.file;
    switch (placed.what) {
      case Placed::built:
        fs::copy_file(built, target);
        break;
      case Placed::stripped:
        fs::copy_file(fs::path(SWEEPS_STRIPPED_MODULES_DIR) / placed.file, target);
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
      case Placed::truncated:
        fs::copy_file(fs::path(SWEEPS_STRIPPED_MODULES_DIR) / placed.file, target);
        fs::resize_file(target, fs::file_size(target) / 2);
        break;
      case Placed::byte_changed:
        fs::copy_file(built, target);
        change_byte(target, fs::file_size(built) / 2, std::nullopt);
        break;
      case Placed::foreign_machine:
        fs::copy_file(built, target);
        change_byte(target, 18, foreign_elf_machine);  // e_machine, little-endian
        change_byte(target, 19, 0);
        break;
      case Placed::foreign_class:
        fs::copy_file(built, target);
        change_byte(target, 4, 1);  // EI_CLASS: ELFCLASS32
        break;
      case Placed::link_to_built:
        fs::copy_file(built, elsewhere_ / placed.file);
        fs::create_symlink(elsewhere_ / placed.file, target);
        return;
    }
    ASSERT_EQ(::chown(target.c_str(), placed.owner, 0), 0);
    fs::permissions(target, static_cast<fs::perms>(placed.mode));
  }

  // Sets the byte at `at` to `value`, or inverts it when `value` is nullopt.
  static void change_byte(const fs::path& file, std::uintmax_t at, std::optional<int> value) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekg(static_cast<std::streamoff>(at));
    const int old = stream.get();
    stream.seekp(static_cast<std::streamoff>(at));
    stream.put(static_cast<char>(value ? *value : ~old));
    ASSERT_TRUE(stream.good()) << file;
  }

  test_support::TemporaryDirectory scratch_;
  const fs::path bin_ = scratch_ / "bin";
  const fs::path work_ = scratch_ / "work";
  const fs::path out_ = scratch_ / "out";
  const fs::path elsewhere_ = scratch_ / "elsewhere";
};

TEST_P(ModuleLoading, EndsOrFallsBackAsTheDisplayWasChosen) {
  const ModuleCase& c = GetParam();
  for (const PlacedFile& placed : c.placed) place(placed);
  ASSERT_EQ(::chown((bin_ / "glide_edge").c_str(), c.program_owner, 0), 0);
  fs::permissions(bin_, static_cast<fs::perms>(c.program_folder_mode));
  EnvironmentChanges environment = {{"HOME", scratch_.path().string()},
                                    {"SWEEPS_SPEED", "max"},
                                    {"SWEEPS_KEYS", "3:32"},
                                    {"SWEEPS_DISPLAY", std::nullopt},
                                    {"DISPLAY", std::nullopt},
                                    {"WAYLAND_DISPLAY", std::nullopt},
                                    {"SWEEPS_RECORD", std::nullopt},
                                    {"SWEEPS_SNAPSHOT", std::nullopt},
                                    // The cases' pseudo-terminal is a capable one, whatever
                                    // terminal (or none, TERM=dumb) runs the suite.
                                    {"TERM", "xterm-256color"}};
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

const EnvironmentChanges window_environment = {{"SWEEPS_DISPLAY", "window"}, {"DISPLAY", ":7"}};
const EnvironmentChanges headless_environment = {{"SWEEPS_DISPLAY", "headless"}};
const EnvironmentChanges recording_environment = {{"SWEEPS_DISPLAY", "headless"},
                                                  {"SWEEPS_RECORD", "r.gif"}};

INSTANTIATE_TEST_SUITE_P(
    Modules, ModuleLoading,
    ::testing::Values(
        ModuleCase{"window asked for, its module missing",
                   {},
                   window_environment,
                   false,
                   1,
                   {"glide_edge: libsweeps_window.so cannot be loaded"},
                   nullptr,
                   false},
        ModuleCase{"window asked for, its module not a library",
                   {{"libsweeps_window.so", Placed::not_elf}},
                   window_environment,
                   false,
                   1,
                   {"glide_edge: libsweeps_window.so cannot be loaded"},
                   nullptr,
                   false},
        ModuleCase{"window asked for, another module under its name",
                   {{"libsweeps_window.so", Placed::png_module}},
                   window_environment,
                   false,
                   1,
                   {"libsweeps_window.so cannot be loaded: it is ", " bytes, not the "},
                   nullptr,
                   false},
        ModuleCase{"window asked for, its module of another version",
                   {{"libsweeps_window.so", Placed::stale_module}},
                   window_environment,
                   false,
                   1,
                   {"libsweeps_window.so cannot be loaded: it is ", "from another build"},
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
            true},
        // The module as the package installs it (stripped) is this build's too.
        ModuleCase{"a recording, the recorder as installed",
                   {{"libsweeps_gif.so", Placed::stripped}},
                   recording_environment,
                   false,
                   0,
                   {},
                   "r.gif",
                   true},
        // Cut short, the module would fault when mapped: refused by its size.
        ModuleCase{"a recording, the recorder cut short",
                   {{"libsweeps_gif.so", Placed::truncated}},
                   recording_environment,
                   false,
                   1,
                   {"glide_edge: libsweeps_gif.so cannot be loaded: it is ", "cut short"},
                   "r.gif",
                   false},
        ModuleCase{"a display named, the window module cut short",
                   {{"libsweeps_window.so", Placed::truncated}},
                   {{"DISPLAY", ":7"}},
                   false,
                   0,
                   {"glide_edge: libsweeps_window.so cannot be loaded: it is ",
                    "no window can be opened on display \":7\", running headless"},
                   nullptr,
                   false},
        ModuleCase{"on a terminal, its module cut short",
                   {{"libsweeps_terminal.so", Placed::truncated}},
                   {},
                   true,
                   0,
                   {"glide_edge: libsweeps_terminal.so cannot be loaded: it is ",
                    "the terminal cannot be used, running headless"},
                   nullptr,
                   false},
        ModuleCase{"a recording, one byte of the recorder changed",
                   {{"libsweeps_gif.so", Placed::byte_changed}},
                   recording_environment,
                   false,
                   1,
                   {"libsweeps_gif.so cannot be loaded: its checksum is not that of this build's "
                    "module"},
                   "r.gif",
                   false},
        ModuleCase{"a recording, the recorder for another architecture",
                   {{"libsweeps_gif.so", Placed::foreign_machine}},
                   recording_environment,
                   false,
                   1,
                   {"libsweeps_gif.so cannot be loaded: it is built for " FOREIGN_MACHINE_NAME
                    ", and this program for " THIS_MACHINE_NAME},
                   "r.gif",
                   false},
        ModuleCase{"a recording, the recorder a 32-bit library",
                   {{"libsweeps_gif.so", Placed::foreign_class}},
                   recording_environment,
                   false,
                   1,
                   {"libsweeps_gif.so cannot be loaded: it is built for " THIS_MACHINE_NAME
                    " (32-bit), and this program for " THIS_MACHINE_NAME},
                   "r.gif",
                   false},
        ModuleCase{"a recording, the recorder writable by others",
                   {{"libsweeps_gif.so", Placed::built, false, 0757}},
                   recording_environment,
                   false,
                   1,
                   {"libsweeps_gif.so cannot be loaded: it is writable by others (mode 0757)"},
                   "r.gif",
                   false},
        ModuleCase{"a recording, the recorder writable by its group",
                   {{"libsweeps_gif.so", Placed::built, false, 0775}},
                   recording_environment,
                   false,
                   1,
                   {"libsweeps_gif.so cannot be loaded: it is writable by its group (mode 0775)"},
                   "r.gif",
                   false},
        ModuleCase{"a recording, the recorder owned by another user",
                   {{"libsweeps_gif.so", Placed::built, false, 0755, nobody_uid}},
                   recording_environment,
                   false,
                   1,
                   {"libsweeps_gif.so cannot be loaded: it is owned by user 65534, not by root or "
                    "the program's owner"},
                   "r.gif",
                   false},
        // The program's own owner may own its modules.
        ModuleCase{"a recording, program and recorder owned by one user",
                   {{"libsweeps_gif.so", Placed::built, false, 0755, nobody_uid}},
                   recording_environment,
                   false,
                   0,
                   {},
                   "r.gif",
                   true,
                   0755,
                   nobody_uid},
        ModuleCase{"a recording, the program's folder writable by others",
                   {{"libsweeps_gif.so", Placed::built}},
                   recording_environment,
                   false,
                   1,
                   {"libsweeps_gif.so cannot be loaded: its folder is writable by others (mode "
                    "0777)"},
                   "r.gif",
                   false,
                   0777},
        ModuleCase{"a recording, the recorder a link to a copy elsewhere",
                   {{"libsweeps_gif.so", Placed::link_to_built}},
                   recording_environment,
                   false,
                   1,
                   {"libsweeps_gif.so cannot be loaded: it is a symbolic link, not a regular "
                    "file"},
                   "r.gif",
                   false},
        ModuleCase{"a snapshot, the writer not a library",
                   {{"libsweeps_png.so", Placed::not_elf}},
                   {{"SWEEPS_DISPLAY", "headless"}, {"SWEEPS_SNAPSHOT", "s.png"}},
                   false,
                   1,
                   {"libsweeps_png.so cannot be loaded: it is not an ELF shared library"},
                   "s.png",
                   false}),
    [](const ::testing::TestParamInfo<ModuleCase>& param) {
      std::string name;
      for (const char* c = param.param.label; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      return name;
    });

// A module error names its path with control characters escaped: one line, whatever the
// folder of the program is called.
TEST(ModuleErrors, NameAFolderWithControlCharactersOnOneLine) {
  const test_support::TemporaryDirectory scratch;
  const fs::path bin = scratch / "bin\n\x1b[31mred";
  fs::create_directories(bin);
  fs::copy_file(fs::path(SWEEPS_BIN_DIR) / "glide_edge", bin / "glide_edge");
  fs::copy_file(fs::path(SWEEPS_BIN_DIR) / "libsweeps_gif.so", bin / "libsweeps_gif.so");
  fs::permissions(bin / "libsweeps_gif.so", static_cast<fs::perms>(0777));
  ProgramStart start((bin / "glide_edge").string(), {{"HOME", scratch.path().string()},
                                                     {"SWEEPS_DISPLAY", "headless"},
                                                     {"SWEEPS_SPEED", "max"},
                                                     {"SWEEPS_RECORD", "r.gif"}});
  start.directory = scratch.path();
  ProgramProcess run(start, scratch.path());
  const std::optional<ProgramEnd> end = run.wait(30s);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exit_status, 1) << run.errors();
  EXPECT_TRUE(test_support::one_line(run.errors())) << run.errors();
  EXPECT_NE(run.errors().find("/bin\\n\\x1b[31mred/libsweeps_gif.so\")"), std::string::npos)
      << run.errors();
  EXPECT_EQ(run.errors().find('\x1b'), std::string::npos) << run.errors();
}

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

const std::vector<const char*> display_libraries = {"libxcb", "libchafa", "libglib",   "libgif",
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
    ::testing::Values(LoadCase{"glide_edge", {}, {"libc.so"}, display_libraries},
                      LoadCase{"xorwipe_free", {}, {"libc.so"}, display_libraries},
                      LoadCase{"rampwipe_free", {}, {"libc.so"}, display_libraries},
                      LoadCase{"vmode_tool", {}, {"libc.so"}, display_libraries},
                      // A recording loads the recorder and giflib, and still no display library.
                      LoadCase{"glide_edge",
                               {{"SWEEPS_RECORD", "r.gif"}},
                               {"libsweeps_gif.so", "libgif"},
                               {"libxcb", "libchafa", "libpng", "libX11"}}));

}  // namespace
