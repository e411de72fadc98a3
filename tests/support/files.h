// Files for tests: scratch directories and whole-file reads.
//
//   TemporaryDirectory scratch;              // a fresh directory, removed with all it holds
//   TemporaryDirectory here(Current::yes);   // the same, and the current directory meanwhile
//   std::string text = read_text_file(scratch / "trace");
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

enum class Current : bool { no, yes };

class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(Current current = Current::no);
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;  // the current directory before, when this one took its place
};

// The whole file, or "" when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

// Writes `bytes` as the whole file, replacing what it held.
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The names of what `directory` holds, sorted.
std::vector<std::string> entries_of(const std::filesystem::path& directory);

}  // namespace test_support
