/*
 * Puts the video mode module's globals into a known state and turns trace lines back into data.
 * Printf lines become the console text they stand for, and int10 lines become register values. The
 * trace readers leave the trace unchanged, while the reset writes globals that the tests of one
 * process share.
 */
#include "tests/support/vmode_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "pc/driver_file.h"
#include "services/driver_files.h"
#include "shared/vmode.h"
#include "tests/support/headless_run.h"

namespace sweeps_test {

void reset_vmode_module() {
  sweeps::vm_result = sweeps::vm_width = sweeps::vm_height = sweeps::vm_colors = 0;
  sweeps::vm_mode = 0;
  sweeps::vm_driver = sweeps::DETECT;
  fill_vm_palette(0);
  sweeps::vm_mouse_in = sweeps::vm_mouse_out = sweeps::vm_regs = sweeps::Registers{};
}

void fill_vm_palette(std::uint8_t value) {
  std::fill(std::begin(sweeps::vm_palette), std::end(sweeps::vm_palette), value);
}

WorkingDirectory::WorkingDirectory(const char* driver_file) {
  if (driver_file != nullptr) {
    EXPECT_EQ(services::write_driver_file(directory_.path().string(), driver_file), "");
  }
}

namespace {

// The text one printf trace line wrote: the trace's quoting (\n \t \r \" \\ and three-digit
// octal for other control characters) undone.
std::string printed(const std::string& printf_line) {
  const std::string quoted = printf_line.substr(printf_line.find('"') + 1);
  std::string text;
  // Stops one short of the end, so the closing quote is not copied.
  for (std::size_t k = 0; k + 1 < quoted.size(); ++k) {
    if (quoted[k] != '\\') {
      text += quoted[k];
      continue;
    }
    const char escaped = quoted[++k];
    if (escaped >= '0' && escaped <= '7') {
      // For \033, k is on the 0: the three digits give 27, and adding 2 leaves k on the last digit
      // for the loop to step past.
      text += static_cast<char>(std::stoi(quoted.substr(k, 3), nullptr, 8));
      k += 2;
    } else {
      text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'r' ? '\r' : escaped;
    }
  }
  return text;
}

}  // namespace

std::string console(const std::vector<std::string>& trace) {
  std::string text;
  for (const std::string& line : calls_named(trace, "printf")) text += printed(line);
  return text;
}

std::vector<std::string> since(const std::vector<std::string>& trace, std::size_t first) {
  // The index must not exceed the trace's size; when equal, the result is empty.
  return {trace.begin() + static_cast<std::ptrdiff_t>(first), trace.end()};
}

std::vector<BiosCall> bios_calls(const std::vector<std::string>& trace, std::size_t first) {
  std::vector<BiosCall> calls;
  for (std::size_t k = first; k < trace.size(); ++k) {
    if (trace[k].rfind("int10 ", 0) != 0) continue;
    // After the six characters of the prefix come four hex words, one separator token, which is
    // read and dropped, and four more hex words.
    std::istringstream words(trace[k].substr(6));
    BiosCall call;
    std::string equals;
    for (auto& word : call.in) words >> std::hex >> word;
    words >> equals;
    for (auto& word : call.out) words >> std::hex >> word;
    calls.push_back(call);
  }
  return calls;
}

}  // namespace sweeps_test
