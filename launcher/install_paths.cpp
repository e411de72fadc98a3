/*
 * Works out folders from the executable's location by path arithmetic, probing the disk only for
 * the installed one.
 */
#include "launcher/install_paths.h"

#include "linux/linux_platform.h"

namespace launcher {

std::filesystem::path programs_directory_beside(const std::filesystem::path& launcher_directory) {
  std::error_code error;
  const std::filesystem::path installed =
      (launcher_directory / SWEEPS_PROGRAMS_FROM_LAUNCHER).lexically_normal();
  // A check that fails sets the error code instead of throwing, and counts as not installed.
  if (std::filesystem::is_directory(installed, error)) return installed;
  return launcher_directory;
}

std::filesystem::path own_directory() {
  const std::string folder = linux_platform::own_folder();
  if (folder.empty()) return {};
  // Drops a trailing slash: "/opt/bin/" gives "/opt/bin", but "/opt/bin" would give "/opt".
  return std::filesystem::path(folder).parent_path();
}

std::filesystem::path hacks_directory(const std::filesystem::path& programs_directory) {
  return programs_directory / "hacks";
}

}  // namespace launcher
