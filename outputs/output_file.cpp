// Output files written soundly: see output_file.h. The rules are stated here for every system;
// what a system does its own way is done through file_system.h.
#include "outputs/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "outputs/file_system.h"

namespace outputs {
namespace {

namespace fs = file_system;

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of(fs::folder_separators);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of(fs::folder_separators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ResolvedOutput failed(int error) {
  return {std::nullopt, std::strerror(error)};
}

// The most of the target's name a temporary's name repeats: with the rest it stays far below
// the 255 bytes (or UTF-16 units) a name may have, however long the target's own name is.
constexpr std::size_t name_in_temporary = 40;

// What every temporary of `file` made by the process `process_id` starts with: .<name, cut>.<pid>-
std::string temporary_prefix(const std::string& file, unsigned long process_id) {
  std::string name = name_of(file);
  if (name.size() > name_in_temporary) {
    std::size_t cut = name_in_temporary;
    // Not inside a UTF-8 sequence: the cut name stays valid text.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return folder_of(file) + "." + name + "." + std::to_string(process_id) + "-";
}

constexpr std::string_view temporary_suffix = ".part";

// A hidden sibling of `file` that no other writer uses: .<name, cut>.<pid>-<n>.part
std::string temporary_sibling(const std::string& file) {
  static std::atomic<unsigned> counter{0};
  return temporary_prefix(file, fs::process_id()) + std::to_string(counter.fetch_add(1)) +
         std::string(temporary_suffix);
}

// Creates a temporary beside `file` that did not exist before, so nobody's file is touched.
int create_temporary(const std::string& file, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporary_sibling(file);
    const int fd = fs::create_exclusive(temporary);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

ResolvedOutput resolve_output(const std::string& path) {
  if (path.empty()) return failed(ENOENT);
  const fs::Location location = fs::locate(path);
  if (!location.refusal.empty()) return {std::nullopt, location.refusal};
  if (location.error != 0) return failed(location.error);
  switch (location.kind) {
    case fs::PathKind::folder:
      return failed(EISDIR);
    case fs::PathKind::device:
    case fs::PathKind::in_place:
      return {OutputTarget{location.file, OutputKind::in_place}, {}};
    case fs::PathKind::free:
    case fs::PathKind::regular:
      break;
  }
  return {OutputTarget{location.file, OutputKind::replaced}, {}};
}

std::optional<std::string> output_unwritable_reason(const std::string& path) {
  const ResolvedOutput resolved = resolve_output(path);
  if (!resolved.target) return resolved.failure;
  const OutputTarget& target = *resolved.target;
  if (const int refusal = fs::write_refusal(target); refusal != 0) return std::strerror(refusal);
  if (target.kind == OutputKind::in_place) return std::nullopt;
  std::string probe;
  int fd = -1;
  int error = 0;
  // An ending signal that lands meanwhile waits until the probe is gone again.
  fs::with_endings_held([&] {
    fd = create_temporary(target.file, probe);
    error = errno;
    if (fd >= 0) {
      fs::close_file(fd);
      fs::remove_file(probe);
    }
  });
  if (fd < 0) return std::strerror(error);
  return std::nullopt;
}
ReservedName reserve_free_name(const std::string& stem, const std::string& extension) {
  for (int n = 1; n < 1000; ++n) {
    // Appended piece by piece: "-" + std::to_string(n) makes GCC 12 at -O3 warn falsely of an
    // overlapping copy (-Wrestrict) inside the string's insert.
    std::string name = stem;
    if (n > 1) {
      name += '-';
      name += std::to_string(n);
    }
    name += extension;
    const int fd = fs::create_exclusive(name);
    if (fd >= 0) {
      fs::close_file(fd);
      return {name, {}};
    }
    if (errno != EEXIST) return {{}, std::strerror(errno)};
  }
  return {{},
          "every name from " + stem + extension + " to " + stem + "-999" + extension + " is taken"};
}

void remove_left_temporaries(const std::string& path, unsigned long process_id) {
  const ResolvedOutput resolved = resolve_output(path);
  if (!resolved.target || resolved.target->kind != OutputKind::replaced) return;
  const std::string prefix = temporary_prefix(resolved.target->file, process_id);
  const std::string folder = folder_of(prefix);
  const std::string name_start = name_of(prefix);
  // Paths are UTF-8 on every system: read as such, so Windows' wide names come out the same.
  const std::string listed = folder.empty() ? std::string(".") : folder;
  std::error_code error;
  std::filesystem::directory_iterator entries(
      std::filesystem::path(std::u8string(listed.begin(), listed.end())), error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::u8string utf8_name = entries->path().filename().u8string();
    const std::string name(utf8_name.begin(), utf8_name.end());
    if (!name.starts_with(name_start) || !name.ends_with(temporary_suffix)) continue;
    const std::string_view number = std::string_view(name).substr(
        name_start.size(), name.size() - name_start.size() - temporary_suffix.size());
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    if (entries->is_symlink(error) || !entries->is_regular_file(error)) continue;
    fs::remove_file(folder + name);
  }
}

OutputFile::~OutputFile() {
  discard();
}

bool OutputFile::open(const std::string& path) {
  discard();
  failure_.clear();
  released_ = false;
  const ResolvedOutput resolved = resolve_output(path);
  if (!resolved.target) {
    failure_ = resolved.failure;
    return false;
  }
  target_ = *resolved.target;
  if (target_.kind == OutputKind::in_place) {
    descriptor_ = fs::open_in_place(target_.file);
  } else {
    descriptor_ = create_temporary(target_.file, temporary_);
    if (descriptor_ < 0)
      temporary_.clear();
    else
      fs::take_on_attributes(target_.file, descriptor_);
  }
  if (descriptor_ < 0) {
    failure_ = std::strerror(errno);
    return false;
  }
  return true;
}

int OutputFile::release_descriptor() {
  released_ = true;
  return descriptor_;
}

void OutputFile::fail(int error) {
  if (failure_.empty()) failure_ = std::strerror(error != 0 ? error : EIO);
}

bool OutputFile::commit() {
  if (descriptor_ < 0 && temporary_.empty()) {
    if (failure_.empty()) failure_ = std::strerror(EBADF);
    return false;
  }
  if (descriptor_ >= 0 && !released_)
    if (const int error = fs::close_file(descriptor_); error != 0) fail(error);
  descriptor_ = -1;
  if (failure_.empty() && !temporary_.empty()) {
    if (const int error = fs::replace_file(temporary_, target_.file); error != 0)
      fail(error);
    else
      temporary_.clear();
  }
  const bool written = failure_.empty();
  discard();
  return written;
}

void OutputFile::discard() {
  if (descriptor_ >= 0 && !released_) fs::close_file(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) fs::remove_file(temporary_);
  temporary_.clear();
}

}  // namespace outputs
