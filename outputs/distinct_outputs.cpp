// Outputs on files of their own: see distinct_outputs.h. What tells two files apart is asked of
// the system through file_system.h.
#include "outputs/distinct_outputs.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "outputs/file_system.h"
#include "outputs/output_file.h"
#include "pc/quoted.h"

namespace outputs {
namespace {

// What tells files apart: the number of an existing file, or the full name that a new one will
// have.
struct FileIdentity {
  file_system::FileNumber number;
  std::string new_name;
  bool operator==(const FileIdentity&) const = default;
};

// The file `path` writes, or nullopt when it cannot collide: a character device, or a path that
// cannot be written at all (the check of each path reports that).
std::optional<FileIdentity> identity_of(const std::string& path) {
  const ResolvedOutput resolved = resolve_output(path);
  if (!resolved.target) return std::nullopt;
  const std::string& file = resolved.target->file;
  if (file_system::locate(file).kind == file_system::PathKind::device) return std::nullopt;
  if (const auto number = file_system::number_of(file)) return FileIdentity{*number, {}};
  const auto new_name = file_system::full_new_name(file);
  if (!new_name) return std::nullopt;
  return FileIdentity{{}, *new_name};
}

}  // namespace

void refuse_shared_output_files(const pc::Settings& settings) {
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
        throw pc::SettingsError(std::string(outputs[j].variable) + "=" +
                                pc::quoted(outputs[j].path) + " and " + outputs[i].variable + "=" +
                                pc::quoted(outputs[i].path) +
                                " are one file: give each output a file of its own");
  }
}

}  // namespace outputs
