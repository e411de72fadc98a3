// Benchmarks for the editor of ~/.xscreensaver's programs lists: install and remove on files of
// growing size, in bytes per second. Equal bytes per second at every size show the time is
// linear in the file's size.
//
// Names are xscreensaver_file/<shape>/<op>/<bytes>:
//   shapes  entries: the list xscreensaver-settings saves, its entries of other hacks repeated
//           until the file has that size;
//           long_line: one entry of another hack, a single line of that many characters.
//   ops     install (the twelve added to a file without them), remove (taken out again).
#include <benchmark/benchmark.h>

#include <string>

#include "launcher/xscreensaver_file.h"

namespace {

const std::string hacks = "/usr/libexec/sweeps/hacks";

std::string entries_file(std::size_t bytes) {
  std::string file = "timeout:\t0:10:00\nprograms:\t\t\t\t\t\t\t      \\\n";
  const std::string entry = "\t\t\t\tmaze --root\t\t\t\t    \\n\\\n";
  while (file.size() + entry.size() < bytes) file += entry;
  return file + "\t\t\t\tdeco --root\t\t\t\t    \\n\n\npointerPollTime:\t0:00:05\n";
}

std::string long_line_file(std::size_t bytes) {
  return "programs: \\\n  qix --root --" + std::string(bytes, 'x') + " \\n\n";
}

void run(benchmark::State& state, std::string (*make)(std::size_t), bool install) {
  const std::string file = make(static_cast<std::size_t>(state.range(0)));
  const std::string text = install ? file : launcher::with_sweeps_entries(file, hacks).text;
  for (auto _ : state) {
    launcher::ProgramsEdit edit = install ? launcher::with_sweeps_entries(text, hacks)
                                          : launcher::without_sweeps_entries(text);
    benchmark::DoNotOptimize(edit.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void entries_install(benchmark::State& state) {
  run(state, entries_file, true);
}
void entries_remove(benchmark::State& state) {
  run(state, entries_file, false);
}
void long_line_install(benchmark::State& state) {
  run(state, long_line_file, true);
}
void long_line_remove(benchmark::State& state) {
  run(state, long_line_file, false);
}

BENCHMARK(entries_install)->Name("xscreensaver_file/entries/install")->Range(10'000, 1'000'000);
BENCHMARK(entries_remove)->Name("xscreensaver_file/entries/remove")->Range(10'000, 1'000'000);
BENCHMARK(long_line_install)->Name("xscreensaver_file/long_line/install")->Range(30'000, 3'000'000);
BENCHMARK(long_line_remove)->Name("xscreensaver_file/long_line/remove")->Range(30'000, 3'000'000);

}  // namespace

BENCHMARK_MAIN();
