// Soak: every program runs for many movements at full speed on a headless machine, and neither
// its resident memory nor the leak checker finds anything left behind.
//
// Resident memory (release build). Each routine runs in this process on a headless machine with
// unlimited speed and its trace not kept: a kept trace grows with every call and would hide a leak
// behind growth that is meant to be there. A trace watcher alone keeps nothing (each line is built,
// handed over and freed) and sees every kbhit, and every program calls kbhit exactly once a
// movement, so the watcher counts movements and reads /proc/self/statm every 1,000 of them. The
// key script ends the program at the kbhit of movement 20,000. Resident memory is flat when no
// sample from movement 1,000 on lies more than 256 KiB above the one at movement 1,000. The
// smallest block glibc hands out takes 32 bytes, so one block kept per movement grows the heap by
// about 600 KiB over the 19,000 movements measured: well past the bound, which the last test
// shows. The bound leaves room for page-sized noise from the allocator's free lists and the top
// of its heap; ctest runs each case in a process of its own, so no case warms the heap for another.
//
// Leaks (sanitizer build). The address sanitizer keeps freed blocks in quarantine and maps
// shadow memory as the heap is touched, so resident memory says nothing there and the memory test
// is skipped. Instead the real executables run 200 movements each with the trace in a file;
// LeakSanitizer checks them as they exit, and any report it or the address and
// undefined-behaviour checks make shows up on standard error and as a non-zero status. In the
// release build that test is skipped: without the sanitizers nothing there could fail that the
// other program tests do not already catch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <forward_list>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue_table.h"
#include "erase/erase.h"
#include "linux/linux_platform.h"
#include "pc/machine.h"
#include "ramp/ramp.h"
#include "shared/graphics.h"
#include "shared/sweep.h"
#include "tests/support/files.h"
#include "tests/support/headless_run.h"
#include "tests/support/sanitizer.h"
#include "xor/xor.h"

namespace {

using test_support::sanitizer_build;

constexpr int soak_movements = 20'000;
constexpr int warm_up_movements = 1'000;
constexpr int sample_every = 1'000;
constexpr long flat_bound_kib = 256;
constexpr int sanitizer_movements = 200;
static_assert(warm_up_movements == sample_every, "the first sample is the baseline");

struct Program {
  const char* name;
  void (*routine)();
};

#define SWEEPS_SOAK_PROGRAM(name, ...) Program{#name, sweeps::name},
const Program programs[] = {SWEEPS_PROGRAMS(SWEEPS_SOAK_PROGRAM)};
#undef SWEEPS_SOAK_PROGRAM

// Names the case in test listings instead of its bytes.
void PrintTo(const Program& program, std::ostream* out) {
  *out << program.name;
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size_pages = 0, resident_pages = 0;
  statm >> size_pages >> resident_pages;
  return resident_pages * (sysconf(_SC_PAGESIZE) / 1024);
}

struct SoakResult {
  int status = -1;
  int movements = 0;  // kbhit calls seen
  bool trace_kept = false;
  std::vector<long> resident_kib;  // after movements 1000, 2000, ...

  long growth_kib() const {
    if (resident_kib.empty()) return 0;
    return *std::max_element(resident_kib.begin(), resident_kib.end()) - resident_kib.front();
  }
};

// Runs `routine` until the key pressed at the kbhit of movement `movements`, sampling resident
// memory as it goes.
SoakResult soak(void (*routine)(), const std::string& name, int movements) {
  SoakResult result;
  linux_platform::HeadlessHost host;
  const pc::Settings settings = sweeps_test::headless_settings(std::to_string(movements) + ":32");
  pc::Machine machine(settings, host, name, linux_platform::machine_connections(settings));
  machine.trace().watch([&](const std::string& line) {
    if (line.rfind("kbhit ", 0) != 0) return;
    ++result.movements;
    if (result.movements % sample_every == 0) result.resident_kib.push_back(resident_kib());
  });
  result.status = machine.run(routine);
  result.trace_kept = !machine.trace().lines().empty();
  return result;
}

class EveryProgram : public ::testing::TestWithParam<Program> {};

TEST_P(EveryProgram, ResidentMemoryStaysFlatAfterTheFirstThousandMovements) {
  if (sanitizer_build)
    GTEST_SKIP() << "the address sanitizer's quarantine and shadow memory swamp resident memory";
  const Program& program = GetParam();
  const SoakResult result = soak(program.routine, program.name, soak_movements);
  ASSERT_EQ(result.status, 0);
  ASSERT_EQ(result.movements, soak_movements);
  ASSERT_FALSE(result.trace_kept) << "a kept trace would grow on its own";
  ASSERT_EQ(result.resident_kib.size(), static_cast<std::size_t>(soak_movements / sample_every));
  std::cout << program.name << ": resident " << result.resident_kib.front() << " KiB after "
            << warm_up_movements << " movements, " << result.resident_kib.back() << " KiB after "
            << soak_movements << ", largest growth " << result.growth_kib() << " KiB\n";
  RecordProperty("resident_growth_kib", std::to_string(result.growth_kib()));
  EXPECT_LT(result.growth_kib(), flat_bound_kib);
}

struct ExecutableEnd {
  int status = -1;  // the exit status, or -1 when a signal ended it
  std::string errors;
  int movements = 0;  // kbhit calls in its trace
};

// Runs the executable `name` headless at full speed until the key at movement `movements`, in a
// fresh directory, with the test's own environment (the sanitizers' options among it).
ExecutableEnd run_executable(const std::string& name, int movements) {
  const test_support::TemporaryDirectory directory;
  const std::string place = directory.path().string();
  const std::string trace = (directory / "trace.txt").string();
  const std::string errors = (directory / "errors.txt").string();
  const std::string path = SWEEPS_BIN_DIR "/" + name;
  std::vector<std::string> settings = {
      "SWEEPS_DISPLAY=headless", "SWEEPS_SPEED=max", "SWEEPS_CLOCK=1000",
      "SWEEPS_KEYS=" + std::to_string(movements) + ":32", "SWEEPS_TRACE=" + trace};
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::string_view(*entry).rfind("SWEEPS_", 0) != 0) environment.push_back(*entry);
  for (std::string& setting : settings) environment.push_back(setting.data());
  environment.push_back(nullptr);
  std::vector<char*> arguments = {const_cast<char*>(name.c_str()), nullptr};

  ExecutableEnd end;
  const pid_t child = fork();
  if (child == 0) {
    // Only system calls from here: everything was prepared before the fork.
    dup2(::open("/dev/null", O_RDONLY), 0);
    dup2(::open("/dev/null", O_WRONLY), 1);
    dup2(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    if (chdir(place.c_str()) != 0) _exit(126);
    execve(path.c_str(), arguments.data(), environment.data());
    _exit(127);
  }
  int raw = 0;
  if (child > 0 && waitpid(child, &raw, 0) == child && WIFEXITED(raw))
    end.status = WEXITSTATUS(raw);
  std::ifstream error_file(errors);
  end.errors.assign(std::istreambuf_iterator<char>(error_file), {});
  std::ifstream trace_file(trace);
  for (std::string line; std::getline(trace_file, line);)
    end.movements += line.rfind("kbhit ", 0) == 0;
  return end;
}

TEST_P(EveryProgram, TheExecutableEndsCleanlyUnderTheSanitizers) {
  if (!sanitizer_build) GTEST_SKIP() << "leak and undefined-behaviour checks need the sanitizers";
  const ExecutableEnd end = run_executable(GetParam().name, sanitizer_movements);
  EXPECT_EQ(end.status, 0) << end.errors;
  EXPECT_EQ(end.errors, "") << "the sanitizers reported";
  EXPECT_EQ(end.movements, sanitizer_movements);
}

INSTANTIATE_TEST_SUITE_P(Soak, EveryProgram, ::testing::ValuesIn(programs),
                         [](const auto& program_info) {
                           return std::string(program_info.param.name);
                         });

// A program that keeps one smallest heap block each movement and frees them only at the end.
std::forward_list<std::uint64_t>* blocks_kept = nullptr;
void keeps_a_block_each_movement() {
  sweeps::autodetect_start(sweeps::COPY_PUT);
  do blocks_kept->push_front(0);
  while (!sweeps::key_stop());
  sweeps::autodetect_shutdown();
}

TEST(SoakMeasurement, SeesOneSmallBlockKeptPerMovement) {
  if (sanitizer_build)
    GTEST_SKIP() << "the address sanitizer's quarantine and shadow memory swamp resident memory";
  std::forward_list<std::uint64_t> blocks;
  blocks_kept = &blocks;
  const SoakResult result = soak(keeps_a_block_each_movement, "keeps_blocks", soak_movements);
  blocks_kept = nullptr;
  ASSERT_EQ(result.status, 0);
  ASSERT_EQ(result.movements, soak_movements);
  std::cout << "one block kept a movement: largest growth " << result.growth_kib() << " KiB\n";
  EXPECT_GT(result.growth_kib(), flat_bound_kib);
}

}  // namespace
