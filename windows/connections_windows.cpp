#include "windows/connections_windows.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "native/driver_files.h"
#include "native/endings.h"
#include "native/messages.h"
#include "outputs/png_image.h"
#include "outputs/recorder.h"
#include "outputs/trace_file.h"
#include "pc/quoted.h"
#include "windows/file_system_windows.h"

namespace windows_outputs {
namespace {

class PngSnapshotWriter final : public pc::SnapshotWriter {
 public:
  explicit PngSnapshotWriter(std::string path) : path_(std::move(path)) {}
  bool write(const pc::ScreenView& screen, std::string* failure) override {
    return outputs::write_indexed_png(path_, screen.width, screen.height, screen.pixels,
                                      *screen.colours, failure);
  }

 private:
  std::string path_;
};

}  // namespace

pc::Connections machine_connections(const pc::Settings& settings) {
  pc::Connections connections;
  connections.driver_files = &pc::folder_driver_files();
  if (!settings.record_path.empty())
    connections.recording = std::make_unique<outputs::GifRecorder>(settings.record_path);
  if (!settings.snapshot_path.empty())
    connections.snapshot = std::make_unique<PngSnapshotWriter>(settings.snapshot_path);
  if (!settings.trace_path.empty()) {
    // The trace is written in place, under the name the system takes for a path of any length
    // (checked beforehand by check_output_paths).
    std::string reason;
    connections.trace = outputs::open_trace_file(
        outputs::file_system::utf8_text(outputs::file_system::system_path(settings.trace_path)),
        &reason);
    if (!connections.trace)
      throw pc::SettingsError("SWEEPS_TRACE=" + pc::quoted(settings.trace_path) +
                              " cannot be written (" + reason +
                              "): use the path of a file to write the trace to");
  }
  connections.messages = &pc::standard_error_messages();
  return connections;
}

}  // namespace windows_outputs

// The endings on Windows: there are no POSIX signals to end a program, so the restore actions
// the outputs register (the end of a recording's progress line, the removal of an unfinished
// recording) run when the process exits.
namespace pc::endings {
namespace {

// A plain array, which no destructor empties before the exit hook runs.
constexpr std::size_t kMostRestoreActions = 8;
std::array<RestoreAction, kMostRestoreActions> restore_actions{};
std::size_t restore_action_count = 0;

void run_restore_actions() {
  for (std::size_t i = 0; i < restore_action_count; ++i) restore_actions[i]();
}

}  // namespace

// Restore actions run only at exit here, never in a signal handler: a plain write.
bool write_before_deadline(int fd, const char* text, std::size_t length) {
  return ::write(fd, text, static_cast<unsigned>(length)) == static_cast<int>(length);
}

void add_restore_action(RestoreAction action, When) {
  if (restore_action_count == 0) std::atexit(run_restore_actions);
  for (std::size_t i = 0; i < restore_action_count; ++i)
    if (restore_actions[i] == action) return;
  if (restore_action_count < kMostRestoreActions) restore_actions[restore_action_count++] = action;
}

}  // namespace pc::endings
