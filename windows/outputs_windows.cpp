/*
 * Turns trouble with output files into messages a user can act on. At the start,
 * check_output_paths goes through the settings and throws at the first path it must refuse,
 * quoting the path and the reason. A screenshot instead reserves a free name, fills that file with
 * a PNG, and reports trouble through its return value and `failure`.
 */
#include "windows/outputs_windows.h"

#include <cstring>
#include <ctime>
#include <optional>

#include "outputs/distinct_outputs.h"
#include "outputs/file_system.h"
#include "outputs/output_file.h"
#include "outputs/png_image.h"
#include "pc/monitor_shape.h"
#include "pc/quoted.h"
#include "windows/file_system_windows.h"

namespace windows_outputs {
namespace {

void check_output_path(const char* variable, const std::string& path, const char* accepted) {
  // An empty path passes unchecked, so a setting left empty never stops the start.
  if (path.empty()) return;
  if (const auto reason = outputs::output_unwritable_reason(path))
    throw pc::SettingsError(std::string(variable) + "=" + pc::quoted(path) +
                            " cannot be written (" + *reason + "): use " + accepted);
}

// The trace is written in place, but refuses what the other outputs refuse: a name that cannot
// be a file, and a read-only file.
void check_trace_path(const std::string& path) {
  if (path.empty()) return;
  // Without a target, the resolver's own text is the reason; with one, a nonzero refusal is an
  // errno value that strerror puts into words.
  const outputs::ResolvedOutput resolved = outputs::resolve_output(path);
  std::optional<std::string> reason;
  if (!resolved.target)
    reason = resolved.failure;
  else if (const int refusal = outputs::file_system::write_refusal(*resolved.target); refusal != 0)
    reason = std::strerror(refusal);
  if (reason)
    throw pc::SettingsError("SWEEPS_TRACE=" + pc::quoted(path) + " cannot be written (" + *reason +
                            "): use the path of a file to write the trace to");
}

}  // namespace

void check_output_paths(const pc::Settings& settings) {
  // Runs before the checks, so leftovers go even when a check then throws.
  for (const std::string* path : {&settings.snapshot_path, &settings.record_path})
    if (!path->empty()) outputs::file_system::remove_leftover_temporaries(*path);
  outputs::refuse_shared_output_files(settings);
  check_trace_path(settings.trace_path);
  check_output_path("SWEEPS_SNAPSHOT", settings.snapshot_path,
                    "the path of a PNG file in a directory that can be written");
  check_output_path("SWEEPS_RECORD", settings.record_path,
                    "the path of a GIF file in a directory that can be written");
}

bool save_screenshot_file(const pc::ScreenView& screen, std::string& name, std::string& failure) {
  // Named by the time, as the Linux window names its screenshots.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Microsoft's localtime_s takes the result first and the time second, the reverse of the C
  // standard's.
  localtime_s(&local, &now);
  // The stamp needs 23 places: 7 for "sweeps-", 8 for the date, 1 for the dash, 6 for the time and
  // the closing null.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "sweeps-%Y%m%d-%H%M%S", &local);
  // Two screenshots within one second have the same stamp, so the name must be reserved, not
  // assumed free.
  const outputs::ReservedName reserved = outputs::reserve_free_name(stamp, ".png");
  if (reserved.name.empty()) {
    failure = "cannot save a screenshot in the current folder: " + reserved.failure;
    return false;
  }
  name = reserved.name;
  // The monitor's shape, as every host's screenshot and a recording's first frame.
  const pc::ShapedPicture picture = pc::monitor_shaped_picture(screen);
  if (!outputs::write_indexed_png(name, picture.size.width, picture.size.height,
                                  picture.colour_numbers.data(), *screen.colours, &failure)) {
    // `failure` already holds the writer's reason; the right side is built whole before it is
    // replaced.
    failure = "cannot write the screenshot " + name + ": " + failure;
    return false;
  }
  return true;
}

}  // namespace windows_outputs
