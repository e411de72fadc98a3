// Running the system's programs and routines on a headless machine inside a test.
//
//   HeadlessRun run(settings);               // a machine with a kept trace
//   run.watch([&](const std::string& call) { ... run.machine.screen() ... });
//   int status = run.run(sweeps::glide_edge);
//
// Settings default to a fixed clock and unlimited speed, so a run is repeatable and fast.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "linux/linux_platform.h"
#include "pc/machine.h"
#include "pc/settings.h"

namespace sweeps_test {

pc::Settings headless_settings(const std::string& keys = "", pc::Adapter adapter = pc::Adapter::vga,
                               std::int32_t clock = 1000);

struct HeadlessRun {
  explicit HeadlessRun(pc::Settings settings = headless_settings());

  linux_platform::HeadlessHost host;
  pc::Machine machine;
  int run(void (*routine)()) { return machine.run(routine); }
  void watch(std::function<void(const std::string&)> watcher) {
    machine.trace().watch(std::move(watcher));
  }
  const std::vector<std::string>& trace() const { return machine.trace().lines(); }
};

// The lines of a trace whose call name is `name` ("rand", "line", ...).
std::vector<std::string> calls_named(const std::vector<std::string>& trace,
                                     const std::string& name);

// The results after " = " of a traced call, as numbers.
std::vector<long long> results_of(const std::string& line);
// The arguments of a traced call (between the name and " = "), as numbers.
std::vector<long long> arguments_of(const std::string& line);

// Number of pixels on the screen that are not colour 0.
int lit_pixels(const pc::Screen& screen);

}  // namespace sweeps_test
