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

#include "pc/driver_file.h"
#include "services/driver_files.h"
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

constexpr auto run_timeout = 60s;

void make_device(const fs::path& path, unsigned minor) {
  ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)), 0) << path;
}
constexpr unsigned null_minor = 3, full_minor = 7;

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

const TargetCase target_cases[] = {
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
    {"the null device", [](const fs::path& d) { make_device(d / "out", null_minor); }, "",
     [](const fs::path& d) {
       EXPECT_TRUE(is_device(d / "out", null_minor));
       EXPECT_EQ(entries_of(d), std::vector<std::string>{"out"});
     }},
    {"a link to the null device",
     [](const fs::path& d) {
       make_device(d / "null", null_minor);
       fs::create_symlink("null", d / "out");
     },
     "",
     [](const fs::path& d) {
       EXPECT_TRUE(fs::is_symlink(d / "out"));
       EXPECT_TRUE(is_device(d / "null", null_minor));
     }},
    {"the full device", [](const fs::path& d) { make_device(d / "out", full_minor); },
     "No space left on device",
     [](const fs::path& d) {
       EXPECT_TRUE(is_device(d / "out", full_minor));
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
  for (const TargetCase& c : target_cases) {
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
  result.end = run.wait(run_timeout);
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

const DeviceCase device_targets[] = {
    {"SWEEPS_SNAPSHOT", "null", null_minor, 0, ""},
    {"SWEEPS_RECORD", "null.gif", null_minor, 0, ""},
    {"SWEEPS_TRACE", "null", null_minor, 0, ""},
    {"SWEEPS_SNAPSHOT", "full", full_minor, 1, "cannot write the snapshot "},
    {"SWEEPS_RECORD", "full.gif", full_minor, 1, "no recording was written to "},
    {"SWEEPS_TRACE", "full", full_minor, 1, "cannot write the trace "},
};

TEST(ProgramOutputs, ADeviceStaysADeviceAndAFailureIsOneLineWithTheReason) {
  for (const DeviceCase& c : device_targets) {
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
      EXPECT_EQ(run.errors, "glide_edge: " + std::string(c.message) + "\"" + device.string() +
                                "\": No space left on device\n");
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

// A link in a sticky folder that everyone may write (/tmp) is followed only when it is the
// follower's own or the folder owner's, as the kernel's protected-links rule has it, so a root
// run never writes through another user's link there onto a file of root's.
TEST(ProgramOutputs, ALinkOfAnotherUserInAStickySharedFolderIsNotFollowed) {
  constexpr uid_t other_user = 65534;
  struct LinkCase {
    const char* label;
    const char* setting;  // the output written through the link
    unsigned folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool followed;
  };
  const LinkCase cases[] = {
      {"another user's link, recording", "SWEEPS_RECORD", 01777, 0, other_user, false},
      {"another user's link, trace", "SWEEPS_TRACE", 01777, 0, other_user, false},
      {"the folder owner's link", "SWEEPS_RECORD", 01777, other_user, other_user, true},
      {"the follower's own link", "SWEEPS_RECORD", 01777, 0, 0, true},
      {"another user's link in a folder that is not sticky", "SWEEPS_RECORD", 0777, 0, other_user,
       true},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.label);
    TemporaryDirectory directory;
    const fs::path shared = directory / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, 0), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
    const fs::path stand_in = directory / "passwd";
    write_text(stand_in, "root:x:0:0\n");
    const fs::path link = shared / "out.gif";
    fs::create_symlink(stand_in, link);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, 0), 0);
    const ProgramRun run = run_glide(directory, {{c.setting, link.string()}});
    ASSERT_TRUE(run.end.has_value());
    if (c.followed) {
      EXPECT_EQ(run.end->exit_status, 0) << run.errors;
      EXPECT_NE(read_text_file(stand_in), "root:x:0:0\n");
    } else {
      EXPECT_NE(run.end->exit_status, 0);
      EXPECT_TRUE(one_line(run.errors)) << run.errors;
      EXPECT_NE(run.errors.find("Permission denied"), std::string::npos) << run.errors;
      EXPECT_NE(run.errors.find(link.string()), std::string::npos) << run.errors;
      EXPECT_EQ(read_text_file(stand_in), "root:x:0:0\n");
      EXPECT_EQ(entries_of(shared), std::vector<std::string>{"out.gif"});
    }
  }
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
            "glide_edge: cannot write the trace \"" + trace.string() + "\": File too large\n");
  const std::string text = read_text_file(trace);
  ASSERT_FALSE(text.empty());
  EXPECT_LE(text.size(), limit);
  EXPECT_EQ(text.back(), '\n') << "the trace ends mid-line";
}

// ---- outputs of one run on files of their own ----------------------------------------------

// Two outputs named as one file: refused before the run in one line naming both, status 2,
// nothing written. Character devices take any number of writers and are no collision.
TEST(OutputCollisions, TwoOutputsOnOneFileAreRefusedBeforeTheRun) {
  struct Case {
    const char* label;
    void (*make)(const fs::path& directory);   // links or files the paths lead to
    test_support::EnvironmentChanges outputs;  // relative to the scratch folder
    const char* first;                         // the settings the message names
    const char* second;
  };
  const auto none = [](const fs::path&) {};
  const Case cases[] = {
      {"trace and snapshot on one path",
       none,
       {{"SWEEPS_TRACE", "out"}, {"SWEEPS_SNAPSHOT", "out"}},
       "SWEEPS_TRACE",
       "SWEEPS_SNAPSHOT"},
      {"snapshot and recording on one path",
       none,
       {{"SWEEPS_SNAPSHOT", "out.gif"}, {"SWEEPS_RECORD", "out.gif"}},
       "SWEEPS_SNAPSHOT",
       "SWEEPS_RECORD"},
      {"trace and recording on one path",
       none,
       {{"SWEEPS_TRACE", "out.gif"}, {"SWEEPS_RECORD", "out.gif"}},
       "SWEEPS_TRACE",
       "SWEEPS_RECORD"},
      {"one new file spelt two ways",
       [](const fs::path& d) { fs::create_directory(d / "sub"); },
       {{"SWEEPS_TRACE", "sub/../out.gif"}, {"SWEEPS_RECORD", "./out.gif"}},
       "SWEEPS_TRACE",
       "SWEEPS_RECORD"},
      {"a link to the snapshot's file",
       [](const fs::path& d) {
         write_text(d / "shot.png", "old");
         fs::create_symlink("shot.png", d / "link.gif");
       },
       {{"SWEEPS_SNAPSHOT", "shot.png"}, {"SWEEPS_RECORD", "link.gif"}},
       "SWEEPS_SNAPSHOT",
       "SWEEPS_RECORD"},
      {"a link to a file not made yet",
       [](const fs::path& d) { fs::create_symlink("trace.txt", d / "link"); },
       {{"SWEEPS_TRACE", "trace.txt"}, {"SWEEPS_SNAPSHOT", "link"}},
       "SWEEPS_TRACE",
       "SWEEPS_SNAPSHOT"},
      {"a hard link to the trace's file",
       [](const fs::path& d) {
         write_text(d / "trace.txt", "old");
         fs::create_hard_link(d / "trace.txt", d / "other.gif");
       },
       {{"SWEEPS_TRACE", "trace.txt"}, {"SWEEPS_RECORD", "other.gif"}},
       "SWEEPS_TRACE",
       "SWEEPS_RECORD"},
      {"a link to the folder of the recording",
       [](const fs::path& d) {
         fs::create_directory(d / "real");
         fs::create_directory_symlink("real", d / "alias");
       },
       {{"SWEEPS_SNAPSHOT", "real/x.gif"}, {"SWEEPS_RECORD", "alias/x.gif"}},
       "SWEEPS_SNAPSHOT",
       "SWEEPS_RECORD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TemporaryDirectory directory;
    c.make(directory.path());
    const std::vector<std::string> before = entries_of(directory.path());
    test_support::EnvironmentChanges environment{
        {"SWEEPS_DISPLAY", "headless"}, {"SWEEPS_SPEED", "max"}, {"SWEEPS_KEYS", "4:32"}};
    for (const auto& [variable, path] : c.outputs)
      environment.emplace_back(variable, (directory / *path).string());
    fs::create_directory(directory / "streams");
    ProgramProcess run(ProgramStart("glide_edge", environment), directory / "streams");
    const std::optional<ProgramEnd> end = run.wait(run_timeout);
    ASSERT_TRUE(end && end->exit_status) << describe(end);
    EXPECT_EQ(*end->exit_status, 2) << run.errors();
    EXPECT_TRUE(one_line(run.errors())) << run.errors();
    EXPECT_NE(run.errors().find(c.first), std::string::npos) << run.errors();
    EXPECT_NE(run.errors().find(c.second), std::string::npos) << run.errors();
    EXPECT_NE(run.errors().find("are one file"), std::string::npos) << run.errors();
    std::vector<std::string> after = entries_of(directory.path());
    after.erase(std::remove(after.begin(), after.end(), "streams"), after.end());
    EXPECT_EQ(after, before) << "a file was written";
    for (const std::string& name : after) {
      if (fs::is_regular_file(directory / name)) {
        EXPECT_EQ(read_text_file(directory / name), "old") << name;
      }
    }
  }
}

TEST(OutputCollisions, OutputsOnOneCharacterDeviceAreNone) {
  TemporaryDirectory directory;
  make_device(directory / "null", null_minor);
  const std::string null = (directory / "null").string();
  const ProgramRun run = run_glide(directory, {{"SWEEPS_TRACE", null}, {"SWEEPS_SNAPSHOT", null}});
  ASSERT_TRUE(run.end && run.end->exit_status) << describe(run.end);
  EXPECT_EQ(*run.end->exit_status, 0) << run.errors;
  EXPECT_TRUE(is_device(directory / "null", null_minor));
}

// A snapshot asked for when graphics never showed a picture is told, as a recording is: an
// older file at the path is not this run's picture.
TEST(ProgramOutputs, ASnapshotWithoutAPictureIsOneLineAndStatusOne) {
  TemporaryDirectory directory;
  const fs::path snapshot = directory / "shot.png";
  write_text(snapshot, "old");
  const ProgramRun run =
      run_glide(directory, {{"SWEEPS_SNAPSHOT", snapshot.string()}, {"SWEEPS_ADAPTER", "none"}});
  ASSERT_TRUE(run.end && run.end->exit_status) << describe(run.end);
  EXPECT_EQ(*run.end->exit_status, 1) << run.errors;
  EXPECT_EQ(run.errors, "glide_edge: no snapshot was written to \"" + snapshot.string() +
                            "\": no picture was shown\n");
  EXPECT_EQ(read_text_file(snapshot), "old");
}

// Started with standard descriptors closed, the program opens its files on other numbers: the
// console text and messages meant for the closed ones never land in the trace.
TEST(ProgramOutputs, ClosedStandardDescriptorsLeaveTheTraceToTheTrace) {
  struct Case {
    std::vector<int> closed;
    const char* foreign;  // what would land in the trace
  };
  const Case cases[] = {
      {{1}, "Graphics hardware not detected\n"},  // the program's console text
      {{2}, "glide_edge: "},                      // its message that no snapshot was taken
      {{0, 1, 2}, "Graphics hardware not detected\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closed.size() == 1 ? std::to_string(c.closed[0]) : "0, 1 and 2");
    TemporaryDirectory directory;
    const fs::path trace = directory / "trace.txt";
    ProgramStart start("glide_edge", {{"SWEEPS_DISPLAY", "headless"},
                                      {"SWEEPS_SPEED", "max"},
                                      {"SWEEPS_ADAPTER", "none"},
                                      {"SWEEPS_TRACE", trace.string()},
                                      {"SWEEPS_SNAPSHOT", (directory / "s.png").string()}});
    start.closed_descriptors = c.closed;
    fs::create_directory(directory / "streams");
    ProgramProcess run(start, directory / "streams");
    const std::optional<ProgramEnd> end = run.wait(run_timeout);
    ASSERT_TRUE(end && end->exit_status) << describe(end);
    EXPECT_EQ(*end->exit_status, 1) << "no snapshot was taken";
    const std::string text = read_text_file(trace);
    EXPECT_NE(text.find("initgraph"), std::string::npos) << text;
    EXPECT_EQ(text.find(c.foreign), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 7), "exit 0\n") << text;
  }
}

// A replaced output keeps the mode and owner of the file it replaces.
TEST(ProgramOutputs, AReplacedFileKeepsItsModeAndOwner) {
  struct Case {
    const char* variable;
    const char* file_name;
    mode_t mode;
    uid_t owner;
    gid_t group;
  };
  constexpr uid_t nobody = 65534;
  const Case cases[] = {
      {"SWEEPS_RECORD", "movie.gif", 0600, 0, 0},
      {"SWEEPS_SNAPSHOT", "shot.png", 0640, nobody, nobody},
      {"SWEEPS_TRACE", "trace.txt", 0604, nobody, 0},
      // The set-id bits are not carried over onto new content.
      {"SWEEPS_SNAPSHOT", "odd.png", 04755, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    TemporaryDirectory directory;
    const fs::path file = directory / c.file_name;
    write_text(file, "old");
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    const ProgramRun run = run_glide(directory, {{c.variable, file.string()}});
    ASSERT_TRUE(run.end && run.end->exit_status) << describe(run.end);
    ASSERT_EQ(*run.end->exit_status, 0) << run.errors;
    EXPECT_NE(read_text_file(file), "old") << "not replaced";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode & 0777);
    EXPECT_EQ(info.st_uid, c.owner);
    EXPECT_EQ(info.st_gid, c.group);
  }
}

// Any name a file may have can be an output: the temporary beside it has a short name of its
// own, whatever the length of the target's.
TEST(ProgramOutputs, NamesUpToTheLongestAFileMayHaveAreWritten) {
  for (const std::size_t length : {250u, 255u}) {
    for (const char* variable : {"SWEEPS_TRACE", "SWEEPS_SNAPSHOT", "SWEEPS_RECORD"}) {
      SCOPED_TRACE(std::string(variable) + " " + std::to_string(length));
      TemporaryDirectory directory;
      const std::string name = std::string(length - 4, 'n') + ".gif";
      const ProgramRun run = run_glide(directory, {{variable, (directory / name).string()}});
      ASSERT_TRUE(run.end && run.end->exit_status) << describe(run.end);
      EXPECT_EQ(*run.end->exit_status, 0) << run.errors;
      EXPECT_EQ(entries_of(directory.path()), (std::vector<std::string>{name, "streams"}));
      EXPECT_GT(fs::file_size(directory / name), 0u);
    }
  }
}

// A path or value with control characters is quoted with them escaped: every message is one
// line and drives no terminal.
TEST(ProgramOutputs, ControlCharactersInPathsAndValuesAreEscapedInMessages) {
  struct Case {
    test_support::EnvironmentChanges settings;  // "@" stands for the scratch folder
    int status;
    const char* shown;  // in the message, escaped
  };
  const Case cases[] = {
      {{{"SWEEPS_RECORD", "@/no folder/a\nb.gif"}}, 2, "/no folder/a\\nb.gif\""},
      {{{"SWEEPS_TRACE", "@/no folder/\x1b[2J\x1b]0;title\a"}},
       2,
       "/no folder/\\x1b[2J\\x1b]0;title\\x07\""},
      {{{"SWEEPS_SNAPSHOT", "@/no folder/\r\t\x7f\xc2\x9b.png"}},
       2,
       "/no folder/\\r\\t\\x7f\\xc2\\x9b.png\""},
      {{{"SWEEPS_ADAPTER", "vga\n\x1b[31m"}},
       2,
       "SWEEPS_ADAPTER=\"vga\\n\\x1b[31m\" is not accepted"},
      {{{"SWEEPS_TRACE", "@/t\nx"}, {"SWEEPS_SNAPSHOT", "@/t\nx"}}, 2, "/t\\nx\" are one file"},
      {{{"SWEEPS_SNAPSHOT", "@/\x1b[1m\nshot.png"}, {"SWEEPS_ADAPTER", "none"}},
       1,
       "/\\x1b[1m\\nshot.png\": no picture was shown"},
      // Letters beyond ASCII are text, shown as they are.
      {{{"SWEEPS_RECORD", "@/no folder/café.gif"}}, 2, "/no folder/café.gif\""},
  };
  for (const Case& c : cases) {
    TemporaryDirectory directory;
    test_support::EnvironmentChanges settings;
    for (const auto& [variable, value] : c.settings) {
      std::string text = *value;
      if (text.front() == '@') text = directory.path().string() + text.substr(1);
      settings.emplace_back(variable, text);
    }
    SCOPED_TRACE(settings.front().first);
    const ProgramRun run = run_glide(directory, settings);
    ASSERT_TRUE(run.end && run.end->exit_status) << describe(run.end);
    EXPECT_EQ(*run.end->exit_status, c.status) << run.errors;
    EXPECT_TRUE(one_line(run.errors)) << run.errors;
    EXPECT_NE(run.errors.find(c.shown), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find_first_of("\r\t\x1b\x7f\x07"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("\xc2\x9b"), std::string::npos) << run.errors;
  }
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
    EXPECT_EQ(services::load_driver_file(directory.path().string(), "HERC"), c.result);
  }
  // Only the entry's own name is taken: a folder of the same name is not a way elsewhere.
  TemporaryDirectory directory;
  fs::create_directory(directory / "herc.bgi");
  write_text(directory / "herc.bgi" / "HERC.BGI", pc::driver_file_contents("HERC"));
  EXPECT_EQ(services::load_driver_file(directory.path().string(), "HERC"), -4);
}

TEST(DriverFiles, WritingOneKeepsALinkAndTouchesNoOtherFile) {
  TemporaryDirectory directory;
  fs::create_directory(directory / "drivers");
  write_text(directory / "drivers" / "herc", "old");
  fs::create_symlink("drivers/herc", directory / "HERC.BGI");
  // A file that an earlier writer's temporary name would have taken.
  write_text(directory / "HERC.BGI.tmp", "someone's file");
  EXPECT_EQ(services::write_driver_file(directory.path().string(), "HERC"), "");
  EXPECT_TRUE(fs::is_symlink(directory / "HERC.BGI"));
  EXPECT_EQ(read_text_file(directory / "drivers" / "herc"), pc::driver_file_contents("HERC"));
  EXPECT_EQ(read_text_file(directory / "HERC.BGI.tmp"), "someone's file");
  EXPECT_EQ(entries_of(directory.path()),
            (std::vector<std::string>{"HERC.BGI", "HERC.BGI.tmp", "drivers"}));
}

}  // namespace
