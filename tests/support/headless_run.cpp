/*
 * Sets up a headless machine for a test and picks its trace apart: calls_named selects lines, then
 * arguments_of and results_of parse the numbers on either side of " = ".
 */
#include "tests/support/headless_run.h"

#include <sstream>

#include "linux/linux_platform.h"

namespace sweeps_test {

pc::Settings headless_settings(const std::string& keys, pc::Adapter adapter, std::int32_t clock) {
  pc::Settings settings;
  settings.adapter = adapter;
  settings.display = pc::Display::headless;
  settings.unlimited_speed = true;
  settings.fixed_clock = clock;
  settings.keys = pc::parse_scripted_keys(keys);
  return settings;
}

// host is declared before machine, so it exists when machine's constructor takes it.
HeadlessRun::HeadlessRun(pc::Settings settings)
    : machine(settings, host, "test", linux_platform::machine_connections(settings)) {
  machine.trace().keep_in_memory(true);
}

std::vector<std::string> calls_named(const std::vector<std::string>& trace,
                                     const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& line : trace)
    if (line == name || line.rfind(name + " ", 0) == 0) found.push_back(line);
  return found;
}

namespace {
// Stops at the first text that is not a number.
std::vector<long long> numbers_in(const std::string& text) {
  std::vector<long long> numbers;
  std::istringstream in(text);
  long long n = 0;
  while (in >> n) numbers.push_back(n);
  return numbers;
}
}  // namespace

std::vector<long long> results_of(const std::string& line) {
  const std::size_t eq = line.find(" = ");
  return eq == std::string::npos ? std::vector<long long>{} : numbers_in(line.substr(eq + 3));
}

std::vector<long long> arguments_of(const std::string& line) {
  const std::size_t space = line.find(' ');
  if (space == std::string::npos) return {};
  const std::size_t eq = line.find(" = ");
  // For "rand = 5" both positions are 4, so the length wraps round to npos and the text "= 5"
  // yields no numbers.
  return numbers_in(
      line.substr(space + 1, eq == std::string::npos ? std::string::npos : eq - space - 1));
}

int lit_pixels(const pc::Screen& screen) {
  int lit = 0;
  for (std::uint8_t p : screen.pixels()) lit += p != 0;
  return lit;
}

}  // namespace sweeps_test
