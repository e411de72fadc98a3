// The machine's trace: one line per call into the machine, in call order, each written through to
// its file (pc/connections.h) at once so that nothing is lost when the program is killed. A write
// that fails (a full disk, a size limit, /dev/full) stops the trace after the last whole line,
// and failure() tells why: the machine reports it.
//
//   setcolor 5
//   line 10 20 30 40
//   kbhit = 0
//   int10 1007 0006 0000 0000 = 1007 1406 0000 0000
//   printf "Graphics error: ...\n"
//
// Tests may also keep the lines in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/connections.h"

namespace pc {

class Trace {
 public:
  // Every line from now on goes to `file` too.
  void write_to(std::unique_ptr<TraceFile> file) { file_ = std::move(file); }
  void keep_in_memory(bool keep) { keep_in_memory_ = keep; }
  bool active() const { return file_ || keep_in_memory_ || watcher_; }
  // Why the file stopped being written, or "" while every line reached it.
  const std::string& failure() const { return failure_; }

  // A call with integer arguments and, after " = ", integer results.
  void call(std::string_view name, std::initializer_list<long long> arguments,
            std::initializer_list<long long> results = {}, bool has_results = false);
  // A line written as it stands.
  void raw(const std::string& line);

  const std::vector<std::string>& lines() const { return lines_; }
  // Called with every line as it is written: tests look at the machine between calls.
  void watch(std::function<void(const std::string&)> watcher) { watcher_ = std::move(watcher); }

  // A string in double quotes with C escapes.
  static std::string quoted(std::string_view text);
  // A register block as four upper-case hex words.
  static std::string hex_words(std::initializer_list<std::uint16_t> words);

 private:
  std::unique_ptr<TraceFile> file_;
  std::string failure_;
  bool keep_in_memory_ = false;
  std::vector<std::string> lines_;
  std::function<void(const std::string&)> watcher_;
};

}  // namespace pc
