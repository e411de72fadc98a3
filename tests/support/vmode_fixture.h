// Helpers for tests of the video mode module and of the programs built on it: the module's
// globals put back as at program start, a scratch working directory that holds a driver file
// when one is wanted, the console text of a trace, and the trace's video BIOS calls decoded.
//
//   class Start : public VmodeModuleTestWithParam<StartCase> {};   // globals reset per test
//   WorkingDirectory directory("HERC");   // the current directory until the end of the scope
//   EXPECT_EQ(console(run.trace()), " Graphics System Error: ...\n");
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace sweeps_test {

// The module's globals as at program start.
void reset_vmode_module();

// Fixtures whose every test starts from the module's globals as at program start: the module
// keeps its state in globals, which one test would otherwise leave to the next.
class VmodeModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_vmode_module(); }
};

template <typename Case>
class VmodeModuleTestWithParam : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { reset_vmode_module(); }
};

// Every byte of the module's palette table set to `value`.
void fill_vm_palette(std::uint8_t value);

// A fresh working directory for as long as the object lives, holding the file of the driver
// named (HERC, CGA) or, given nullptr, none. The programs link only EGAVGA, so the other
// drivers come from files.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const char* driver_file = nullptr);

 private:
  test_support::TemporaryDirectory directory_{test_support::Current::yes};
};

// The text that the printf calls of a trace wrote, in order, their C escapes undone.
std::string console(const std::vector<std::string>& trace);

// The lines of a trace from index `first` on.
std::vector<std::string> since(const std::vector<std::string>& trace, std::size_t first);

// One traced video BIOS call: AX, BX, CX, DX before and after.
struct BiosCall {
  std::array<std::uint16_t, 4> in{}, out{};
  std::uint16_t ax() const { return in[0]; }
  std::uint8_t bl() const { return static_cast<std::uint8_t>(in[1]); }
  std::uint8_t bh() const { return static_cast<std::uint8_t>(in[1] >> 8); }
  std::uint8_t returned_bh() const { return static_cast<std::uint8_t>(out[1] >> 8); }
  std::uint8_t ch() const { return static_cast<std::uint8_t>(in[2] >> 8); }
  std::uint8_t cl() const { return static_cast<std::uint8_t>(in[2]); }
  std::uint8_t dh() const { return static_cast<std::uint8_t>(in[3] >> 8); }
};

// The video BIOS calls of a trace from index `first` on, in order.
std::vector<BiosCall> bios_calls(const std::vector<std::string>& trace, std::size_t first = 0);

}  // namespace sweeps_test
