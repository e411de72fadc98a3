/*
 * A scratch directory lives as long as its TemporaryDirectory object, whose destructor undoes what
 * the constructor did; the other functions keep no state between calls.
 */
#include "tests/support/files.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace test_support {

namespace fs = std::filesystem;

TemporaryDirectory::TemporaryDirectory(Current current) {
  std::string pattern = (fs::temp_directory_path() / "sweeps-test-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so pattern holds the real name only after this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
  path_ = pattern;
  if (current == Current::yes) {
    previous_ = fs::current_path();
    fs::current_path(path_);
  }
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code error;
  // Leaves the directory before removing it; previous_ is empty unless Current::yes was given.
  if (!previous_.empty()) fs::current_path(previous_, error);
  // Read-only directories made by a test must be writable again to be removed.
  for (const auto& entry : fs::recursive_directory_iterator(path_, error))
    if (entry.is_directory(error)) fs::permissions(entry.path(), fs::perms::owner_all, error);
  fs::remove_all(path_, error);
}

std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // An empty or unopened file inserts nothing and only sets failbit on text, so the result is "".
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> entries_of(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  // directory_iterator promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace test_support
