/*
 * Supplies the functions a program's start calls on Windows, gathered in one `start::Platform`
 * record, and writes the window's screenshots. `platform` and `machine_connections` both go
 * through `record`, so a full start and a request for connections alone share the same recorder,
 * snapshot writer and trace naming. The record holds functions rather than finished objects: the
 * host, recorder and writer are each made when their entry is called, from the settings or path
 * passed then.
 */
#include "windows/windows_platform.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>

#include "outputs/file_system.h"
#include "outputs/output_file.h"
#include "outputs/png_image.h"
#include "outputs/recorder.h"
#include "pc/monitor_shape.h"
#include "services/endings.h"
#include "services/headless_host.h"
#include "services/messages.h"
#include "services/png_snapshot.h"
#include "services/screenshot_name.h"
#include "windows/file_system_windows.h"

namespace windows_platform {
namespace {

void remove_leftovers(const pc::Settings& settings) {
  // An empty path means that output was not asked for, and is skipped. The loop goes over pointers
  // to avoid copying the strings.
  for (const std::string* path : {&settings.snapshot_path, &settings.record_path})
    if (!path->empty()) pc::file_system::remove_leftover_temporaries(*path);
}

// The trace is written in place, under the name the system takes for a path of any length.
std::string trace_file_name(const std::string& path) {
  // The system's form of the path is turned back into UTF-8 because the record passes names as
  // `std::string`.
  return pc::file_system::utf8_text(pc::file_system::system_path(path));
}

// Both arguments are taken by value and moved into the record, which therefore depends on nothing
// of the caller's unless they themselves hold references.
start::Platform record(std::function<pc::Settings()> read_settings,
                       windows_host::HostSettings host) {
  return {
      .install_endings = services::endings::install,
      .read_settings = std::move(read_settings),
      .environment = [] { return _environ; },
      .remove_leftovers = remove_leftovers,
      .check_trace_path = start::refuse_unwritable_trace,
      .make_host = [host = std::move(host)](const pc::Settings& settings,
                                            const std::string&) -> start::HostHandle {
        // The display is looked at when the host is made, so the settings passed in decide, and
        // the window description goes unused in a headless run.
        if (settings.display == pc::Display::headless)
          return std::make_shared<services::HeadlessHost>(services::output_only_console());
        // The captured description is constant inside the lambda, so a copy takes the frame
        // period. It replaces whatever period the caller had set, and a further call starts from
        // the unchanged original.
        windows_host::HostSettings asked = host;
        asked.frame_period = pc::frame_period(settings, pc::Display::window);
        return std::make_shared<windows_host::WindowsHost>(std::move(asked));
      },
      .own_folder = nullptr,
      .start_recording = [](const std::string& path) -> std::unique_ptr<pc::Recording> {
        return std::make_unique<pc::GifRecorder>(path);
      },
      .snapshot_writer = [](const std::string& path) -> std::unique_ptr<pc::SnapshotWriter> {
        return std::make_unique<services::PngSnapshotWriter>(pc::write_indexed_png, path);
      },
      .trace_file_name = trace_file_name,
      .messages = services::standard_error_messages,
      .report = nullptr,
  };
}

}  // namespace

start::Platform platform(std::function<pc::Settings()> read_settings,
                         windows_host::HostSettings host) {
  return record(std::move(read_settings), std::move(host));
}

pc::Connections machine_connections(const pc::Settings& settings) {
  // Built on the first call and kept until the program ends, so a reference to the record outlives
  // this function. The empty host description leaves the window's settings at their defaults.
  static const start::Platform windows_record = record(pc::settings_from_environment, {});
  return start::machine_connections(windows_record, settings);
}

bool save_screenshot_file(const pc::ScreenView& screen, std::string& name, std::string& failure) {
  // Named by the time, as the Linux window names its screenshots.
  const pc::ReservedName reserved =
      pc::reserve_free_name(services::screenshot_stamp(std::time(nullptr)), ".png");
  // An empty name signals that none could be reserved; the caller's `name` is then left as it was.
  if (reserved.name.empty()) {
    failure = "cannot save a screenshot in the current folder: " + reserved.failure;
    return false;
  }
  // Set before the picture is written, so after a failed write it still holds the name that was
  // tried. Callers have to go by the returned value, not by whether `name` is filled.
  name = reserved.name;
  // The monitor's shape, as every host's screenshot and a recording's first frame.
  const pc::ShapedPicture picture = pc::monitor_shaped_picture(screen);
  // `screen.colours` is dereferenced here and must not be null.
  if (!pc::write_indexed_png(name, picture.size.width, picture.size.height,
                             picture.colour_numbers.data(), *screen.colours, &failure)) {
    // The writer has put its reason in `failure`; the right side is put together from it before
    // the assignment replaces it.
    failure = "cannot write the screenshot " + name + ": " + failure;
    return false;
  }
  return true;
}

}  // namespace windows_platform
