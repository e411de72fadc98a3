// Outputs on files of their own: see distinct_outputs.h.
#include "outputs/distinct_outputs.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "outputs/output_file.h"
#include "pc/quoted.h"

namespace pc {
namespace {

// What tells files apart: the device and inode of an existing file, or the full name, with its
// folder's links resolved, that a new one will have.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string new_name;
  bool operator==(const FileIdentity&) const = default;
};

// The file `path` writes, or nullopt when it cannot collide: a character device, or a path that
// cannot be written at all (the check of each path reports that).
std::optional<FileIdentity> identity_of(const std::string& path) {
  const ResolvedOutput resolved = resolve_output(path);
  if (!resolved.target) return std::nullopt;
  const std::string& file = resolved.target->file;
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0) {
    if (S_ISCHR(info.st_mode)) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, {}};
  }
  const std::size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  char real[PATH_MAX];
  if (::realpath(folder.c_str(), real) == nullptr) return std::nullopt;
  return FileIdentity{0, 0, std::string(real) + "/" + file.substr(slash + 1)};
}

}  // namespace

void refuse_shared_output_files(const Settings& settings) {
  struct Output {
    const char* variable;
    const std::string& path;
  };
  const Output outputs[] = {{"SWEEPS_TRACE", settings.trace_path},
                            {"SWEEPS_SNAPSHOT", settings.snapshot_path},
                            {"SWEEPS_RECORD", settings.record_path}};
  std::optional<FileIdentity> identities[std::size(outputs)];
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    if (outputs[i].path.empty()) continue;
    identities[i] = identity_of(outputs[i].path);
    for (std::size_t j = 0; j < i; ++j)
      if (identities[i] && identities[j] && *identities[i] == *identities[j])
        throw SettingsError(std::string(outputs[j].variable) + "=" + quoted(outputs[j].path) +
                            " and " + outputs[i].variable + "=" + quoted(outputs[i].path) +
                            " are one file: give each output a file of its own");
  }
}

}  // namespace pc
