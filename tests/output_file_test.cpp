// Output files never destroy what their paths point at, and a failure to write one is told.
//
// Every target lives in the test's own scratch directory: character devices made there with
// mknod (the numbers of the null and the full device), FIFOs, symbolic links and read-only
// folders. Covered: the OutputFile unit over each kind of target, the start-up check as a
// process that cannot override file modes, the programs' trace, snapshot and recording over
// those targets and under a file-size limit, driver files found without regard to case, and
// `sweeps driver` writing through a link.
#include "outputs/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native/driver_files.h"
#include "pc/driver_file.h"
#include "tests/support/files.h"
#include "tests/support/program_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::describe;
using test_support::entries_of;
using test_support::one_line;
using test_support::ProgramEnd;
using test_support::ProgramProcess;
using test_support::ProgramStart;
using test_support::read_text_file;
using test_support::TemporaryDirectory;

constexpr auto kRun = 60s;

void make_device(const fs::path& path, unsigned minor) {
  ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)), 0) << path;
}
constexpr unsigned kNullMinor = 3, kFullMinor = 7;

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool is_device(const fs::path& path, unsigned minor) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
         info.st_rdev == makedev(1, minor);
}

// Writes `text` to `path` through an OutputFile; the failure text, or "" on success.
std::string write_through(const std::string& path, const std::string& text) {
  pc::OutputFile output;
  if (!output.open(path)) return "open: " + output.failure();
  if (::write(output.descriptor(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    output.fail(errno);
  if (!output.commit()) return output.failure();
  return {};
}

// ---- the unit -------------------------------------------------------------------------------

struct TargetCase {
  const char* name;
  // Makes the target "out" (and what it leads to) in the directory.
  void (*make)(const fs::path& directory);
  const char* failure;  // "" when the write succeeds
  // Checks the directory afterwards.
  void (*check)(const fs::path& directory);
};

const TargetCase kTargets[] = {
    {"a free name", [](const fs::path&) {}, "",
     [](const fs::path& d) {
       EXPECT_EQ(read_text_file(d / "out"), "new");
       EXPECT_EQ(entries_of(d), std::vector<std::string>{"out"});
     }},
    {"a regular file", [](const fs::path& d) { write_text(d / "out", "old content"); }, "",
     [](const fs::path& d) {
       EXPECT_EQ(read_text_file(d / "out"), "new");
       EXPECT_EQ(entries_of(d), std::vector<std::string>{"out"});
     }},
    {"a link to a file in another folder",
     [](const fs::path& d) {
       fs::create_directory(d / "real");
       write_text(d / "real" / "file", "old");
       fs::create_symlink("real/file", d / "out");
     },
     "",
     [](const fs::path& d) {
       EXPECT_TRUE(fs::is_symlink(d / "out"));
       EXPECT_EQ(fs::read_symlink(d / "out"), "real/file");
       EXPECT_EQ(read_text_file(d / "real" / "file"), "new");
       EXPECT_EQ(entries_of(d / "real"), std::vector<std::string>{"file"});
     }},
    {"a chain of relative links",
     [](const fs::path& d) {
       fs::create_directory(d / "a");
       write_text(d / "a" / "file", "old");
       fs::create_symlink("file", d / "a" / "second");
       fs::create_symlink("a/second", d / "out");
     },
     "",
     [](const fs::path& d) {
       EXPECT_TRUE(fs::is_symlink(d / "out"));
       EXPECT_TRUE(fs::is_symlink(d / "a" / "second"));
       EXPECT_EQ(read_text_file(d / "a" / "file"), "new");
     }},
    {"a link to a name not yet taken",
     [](const fs::path& d) { fs::create_symlink("later", d / "out"); }, "",
     [](const fs::path& d) {
       EXPECT_TRUE(fs::is_symlink(d / "out"));
       EXPECT_EQ(read_text_file(d / "later"), "new");
     }},
    {"the null device", [](const fs::path& d) { make_device(d / "out", kNullMinor); }, "",
     [](const fs::path& d) {
       EXPECT_TRUE(is_device(d / "out", kNullMinor));
       EXPECT_EQ(entries_of(d), std::vector<std::string>{"out"});
     }},
    {"a link to the null device",
     [](const fs::path& d) {
       make_device(d / "null", kNullMinor);
       fs::create_symlink("null", d / "out");
     },
     "",
     [](const fs::path& d) {
       EXPECT_TRUE(fs::is_symlink(d / "out"));
       EXPECT_TRUE(is_device(d / "null", kNullMinor));
     }},
    {"the full device", [](const fs::path& d) { make_device(d / "out", kFullMinor); },
     "No space left on device",
     [](const fs::path& d) {
       EXPECT_TRUE(is_device(d / "out", kFullMinor));
       EXPECT_EQ(entries_of(d), std::vector<std::string>{"out"});
     }},
    {"a directory", [](const fs::path& d) { fs::create_directory(d / "out"); },
     "open: Is a directory",
     [](const fs::path& d) {
       EXPECT_TRUE(fs::is_directory(d / "out"));
       EXPECT_EQ(entries_of(d), std::vector<std::string>{"out"});
     }},
    {"a loop of links",
     [](const fs::path& d) {
       fs::create_symlink("b", d / "out");
       fs::create_symlink("out", d / "b");
     },
     "open: Too many levels of symbolic links",
     [](const fs::path& d) {
       EXPECT_EQ(entries_of(d), (std::vector<std::string>{"b", "out"}));
     }},
};

TEST(OutputFile, EachKindOfTargetKeepsWhatThePathPointsAt) {
  for (const TargetCase& c : kTargets) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory directory;
    c.make(directory.path());
    EXPECT_EQ(write_through((directory / "out").string(), "new"), c.failure);
    c.check(directory.path());
  }
}

TEST(OutputFile, AFifoIsWrittenInPlaceForItsReader) {
  TemporaryDirectory directory;
  const fs::path fifo = directory / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink("pipe", directory / "out");
  std::string received;
  std::thread reader([&] { received = read_text_file(fifo); });
  EXPECT_EQ(write_through((directory / "out").string(), "through the pipe"), "");
  reader.join();
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(directory / "out"));
}

// /dev/stdout redirected to a file reaches it as /proc/self/fd/N: the file the descriptor holds
// is written, the same file, not a new one renamed over its name.
TEST(OutputFile, ADescriptorsFileIsWrittenInPlace) {
  TemporaryDirectory directory;
  write_text(directory / "redirected", "old content, longer than the new");
  const int fd = ::open((directory / "redirected").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat before {};
  ASSERT_EQ(::fstat(fd, &before), 0);
  EXPECT_EQ(write_through("/proc/self/fd/" + std::to_string(fd), "new"), "");
  struct stat after {};
  ASSERT_EQ(::stat((directory / "redirected").c_str(), &after), 0);
  ::close(fd);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  EXPECT_EQ(read_text_file(directory / "redirected"), "new");
  EXPECT_EQ(entries_of(directory.path()), std::vector<std::string>{"redirected"});
}

TEST(OutputFile, ADiscardedFileLeavesTheOldContentAndNoTemporary) {
  TemporaryDirectory directory;
  write_text(directory / "out", "old");
  {
    pc::OutputFile output;
    ASSERT_TRUE(output.open((directory / "out").string()));
    ASSERT_FALSE(output.temporary().empty());
    ASSERT_EQ(::write(output.descriptor(), "half", 4), 4);
  }  // destroyed uncommitted
  EXPECT_EQ(read_text_file(directory / "out"), "old");
  EXPECT_EQ(entries_of(directory.path()), std::vector<std::string>{"out"});
}

TEST(ReservedNames, TakeTheNextFreeNumberAndTellWhyNoneCanBeMade) {
  {
    TemporaryDirectory here(test_support::Current::yes);
    write_text(here / "shot.png", "someone's picture");
    EXPECT_EQ(pc::reserve_free_name("shot", ".png").name, "shot-2.png");
    EXPECT_EQ(pc::reserve_free_name("shot", ".png").name, "shot-3.png");
    EXPECT_EQ(read_text_file(here / "shot.png"), "someone's picture");
  }
  // A current directory that was removed: the reason is the system's, not "no name free".
  TemporaryDirectory here(test_support::Current::yes);
  fs::remove(here.path());
  const pc::ReservedName none = pc::reserve_free_name("shot", ".png");
  EXPECT_EQ(none.name, "");
  EXPECT_EQ(none.failure, "No such file or directory");
}

// ---- the programs ---------------------------------------------------------------------------

struct ProgramRun {
  std::optional<ProgramEnd> end;
  std::string errors;
};

ProgramRun run_glide(const TemporaryDirectory& directory, test_support::EnvironmentChanges outputs,
                     std::optional<rlim_t> file_size_limit = std::nullopt,
                     bool without_override = false) {
  test_support::EnvironmentChanges environment{{"SWEEPS_DISPLAY", "headless"},
                                               {"SWEEPS_SPEED", "max"},
                                               {"SWEEPS_CLOCK", "1"},
                                               {"SWEEPS_KEYS", "4:32"}};
  environment.insert(environment.end(), outputs.begin(), outputs.end());
  ProgramStart start("glide_edge", environment);
  start.file_size_limit = file_size_limit;
  start.without_override_of_modes = without_override;
  fs::create_directories(directory / "streams");
  ProgramProcess run(start, directory / "streams");
  ProgramRun result;
  result.end = run.wait(kRun);
  result.errors = run.errors();
  return result;
}

struct DeviceCase {
  const char* variable;
  const char* file_name;
  unsigned minor;
  int status;
  const char* message;  // what the one line says; "" for no message
};

const DeviceCase kDeviceTargets[] = {
    {"SWEEPS_SNAPSHOT", "null", kNullMinor, 0, ""},
    {"SWEEPS_RECORD", "null.gif", kNullMinor, 0, ""},
    {"SWEEPS_TRACE", "null", kNullMinor, 0, ""},
    {"SWEEPS_SNAPSHOT", "full", kFullMinor, 1, "cannot write the snapshot "},
    {"SWEEPS_RECORD", "full.gif", kFullMinor, 1, "no recording was written to "},
    {"SWEEPS_TRACE", "full", kFullMinor, 1, "cannot write the trace "},
};

TEST(ProgramOutputs, ADeviceStaysADeviceAndAFailureIsOneLineWithTheReason) {
  for (const DeviceCase& c : kDeviceTargets) {
    SCOPED_TRACE(std::string(c.variable) + " on " + c.file_name);
    TemporaryDirectory directory;
    const fs::path device = directory / c.file_name;
    make_device(device, c.minor);
    const ProgramRun run = run_glide(directory, {{c.variable, device.string()}});
    ASSERT_TRUE(run.end && run.end->exit_status) << describe(run.end);
    EXPECT_EQ(*run.end->exit_status, c.status) << run.errors;
    EXPECT_TRUE(is_device(device, c.minor)) << "the device was replaced";
    EXPECT_EQ(entries_of(directory.path()), (std::vector<std::string>{c.file_name, "streams"}));
    if (*c.message == '\0') {
      EXPECT_EQ(run.errors, "");
    } else {
      EXPECT_TRUE(one_line(run.errors)) << run.errors;
      EXPECT_EQ(run.errors, "glide_edge: " + std::string(c.message) + device.string() +
                                ": No space left on device\n");
    }
  }
}

TEST(ProgramOutputs, ALinkStaysAndItsTargetGetsThePictureAndTheRecording) {
  TemporaryDirectory directory;
  fs::create_directory(directory / "kept");
  write_text(directory / "kept" / "shot.png", "old");
  write_text(directory / "kept" / "movie.gif", "old");
  fs::create_symlink("kept/shot.png", directory / "shot.png");
  fs::create_symlink("kept/movie.gif", directory / "movie.gif");
  const ProgramRun run = run_glide(directory, {{"SWEEPS_SNAPSHOT", (directory / "shot.png")},
                                               {"SWEEPS_RECORD", (directory / "movie.gif")},
                                               {"SWEEPS_RECORD_SECONDS", "1"}});
  ASSERT_TRUE(run.end && run.end->exit_status == 0) << describe(run.end) << run.errors;
  EXPECT_TRUE(fs::is_symlink(directory / "shot.png"));
  EXPECT_TRUE(fs::is_symlink(directory / "movie.gif"));
  EXPECT_EQ(read_text_file(directory / "kept" / "shot.png").substr(1, 3), "PNG");
  EXPECT_EQ(read_text_file(directory / "kept" / "movie.gif").substr(0, 6), "GIF89a");
  EXPECT_EQ(entries_of(directory / "kept"), (std::vector<std::string>{"movie.gif", "shot.png"}));
}

// The start-up check asks what the process itself may do: a FIFO reached through a read-only
// folder can be written although nothing can be created beside the link.
TEST(ProgramOutputs, TheStartUpCheckCallsAWritableFifoWritable) {
  TemporaryDirectory directory;
  const fs::path fifo = directory / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  fs::create_directory(directory / "read-only");
  fs::create_symlink(fifo, directory / "read-only" / "shot.png");
  fs::permissions(directory / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
  std::string received;
  std::thread reader([&] { received = read_text_file(fifo); });
  const ProgramRun run =
      run_glide(directory, {{"SWEEPS_SNAPSHOT", (directory / "read-only" / "shot.png").string()}},
                std::nullopt, true);
  if (!run.end || run.end->exit_status != 0) {
    // The reader waits for a writer that never came: one opens and closes the FIFO for it.
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  }
  reader.join();
  ASSERT_TRUE(run.end && run.end->exit_status) << describe(run.end);
  EXPECT_EQ(*run.end->exit_status, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(received.substr(1, 3), "PNG");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// Past a file-size limit the trace keeps whole lines only, and the run says why it ended.
TEST(ProgramOutputs, ATraceCutByASizeLimitEndsOnAWholeLineWithAFailure) {
  TemporaryDirectory directory;
  const fs::path trace = directory / "trace.txt";
  constexpr rlim_t limit = 1000;
  const ProgramRun run = run_glide(directory, {{"SWEEPS_TRACE", trace.string()}}, limit);
  ASSERT_TRUE(run.end && run.end->exit_status) << describe(run.end);
  EXPECT_EQ(*run.end->exit_status, 1);
  EXPECT_EQ(run.errors,
            "glide_edge: cannot write the trace " + trace.string() + ": File too large\n");
  const std::string text = read_text_file(trace);
  ASSERT_FALSE(text.empty());
  EXPECT_LE(text.size(), limit);
  EXPECT_EQ(text.back(), '\n') << "the trace ends mid-line";
}

// ---- driver files ---------------------------------------------------------------------------

TEST(DriverFiles, AreFoundWhateverTheCaseOfTheirName) {
  struct Case {
    const char* file_name;
    std::int16_t result;
  };
  const Case cases[] = {
      {"HERC.BGI", 0}, {"herc.bgi", 0},    {"Herc.Bgi", 0},   {"hErC.bGi", 0},
      {"HERC.BG", -3}, {"HERC.BGI.x", -3}, {"xherc.bgi", -3}, {"HERC", -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    TemporaryDirectory directory;
    write_text(directory / c.file_name, pc::driver_file_contents("HERC"));
    EXPECT_EQ(pc::load_driver_file(directory.path().string(), "HERC"), c.result);
  }
  // Only the entry's own name is taken: a folder of the same name is not a way elsewhere.
  TemporaryDirectory directory;
  fs::create_directory(directory / "herc.bgi");
  write_text(directory / "herc.bgi" / "HERC.BGI", pc::driver_file_contents("HERC"));
  EXPECT_EQ(pc::load_driver_file(directory.path().string(), "HERC"), -4);
}

TEST(DriverFiles, WritingOneKeepsALinkAndTouchesNoOtherFile) {
  TemporaryDirectory directory;
  fs::create_directory(directory / "drivers");
  write_text(directory / "drivers" / "herc", "old");
  fs::create_symlink("drivers/herc", directory / "HERC.BGI");
  // A file that an earlier writer's temporary name would have taken.
  write_text(directory / "HERC.BGI.tmp", "someone's file");
  EXPECT_EQ(pc::write_driver_file(directory.path().string(), "HERC"), "");
  EXPECT_TRUE(fs::is_symlink(directory / "HERC.BGI"));
  EXPECT_EQ(read_text_file(directory / "drivers" / "herc"), pc::driver_file_contents("HERC"));
  EXPECT_EQ(read_text_file(directory / "HERC.BGI.tmp"), "someone's file");
  EXPECT_EQ(entries_of(directory.path()),
            (std::vector<std::string>{"HERC.BGI", "HERC.BGI.tmp", "drivers"}));
}

}  // namespace
