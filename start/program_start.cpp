/*
 * Carries a program from its settings to its exit status. start_program reads the settings, has
 * check_output_paths test them, makes the host, gathers the outputs through machine_connections
 * and runs the machine on them. A failure on the way travels as an exception to the handlers at
 * the end of start_program, which turn it into one reported line and a status. Optional parts of
 * the Platform record are tested before use, while read_settings and make_host are called untested
 * and so must be set.
 */
#include "start/program_start.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "outputs/distinct_outputs.h"
#include "outputs/file_system.h"
#include "outputs/output_file.h"
#include "outputs/trace_file.h"
#include "pc/machine.h"
#include "pc/quoted.h"
#include "services/driver_files.h"

namespace start {
namespace {

// An empty path means the output was not asked for and passes. `accepted` completes the message
// after "use".
void check_output_path(const char* variable, const std::string& path, const char* accepted) {
  if (path.empty()) return;
  if (const auto reason = pc::output_unwritable_reason(path))
    throw pc::SettingsError(std::string(variable) + "=" + pc::quoted(path) +
                            " cannot be written (" + *reason + "): use " + accepted);
}

void report(const Platform& platform, const std::string& program, const std::string& line) {
  if (platform.report != nullptr) {
    platform.report(program, line);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", program.c_str(), line.c_str());
  std::fflush(stderr);
}

}  // namespace

// A null path gives "sweeps". For "bin/demo" the last slash is at 3, so the name starts at 4:
// "demo".
std::string program_name(const char* path) {
  const std::string_view name = path != nullptr ? path : "sweeps";
  const std::size_t slash = name.rfind('/');
  return pc::escaped(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

void refuse_unwritable_trace(const std::string& path) {
  const pc::ResolvedOutput resolved = pc::resolve_output(path);
  std::optional<std::string> reason;
  // A path that does not resolve brings its own reason; a resolved one is asked for an error
  // number, where 0 means no refusal.
  if (!resolved.target)
    reason = resolved.failure;
  else if (const int refusal = pc::file_system::write_refusal(*resolved.target); refusal != 0)
    reason = std::strerror(refusal);
  if (reason)
    throw pc::SettingsError("SWEEPS_TRACE=" + pc::quoted(path) + " cannot be written (" + *reason +
                            "): use the path of a file to write the trace to");
}

// The first check that fails throws, so one problem is reported per start. Leftovers are removed
// before that, even when a later check refuses the run.
void check_output_paths(const Platform& platform, const pc::Settings& settings) {
  if (platform.remove_leftovers != nullptr) platform.remove_leftovers(settings);
  pc::refuse_shared_output_files(settings);
  // Without this check, an unwritable trace is found only when machine_connections opens it, after
  // the host is made.
  if (platform.check_trace_path != nullptr && !settings.trace_path.empty())
    platform.check_trace_path(settings.trace_path);
  check_output_path("SWEEPS_SNAPSHOT", settings.snapshot_path,
                    "the path of a PNG file in a directory that can be written");
  check_output_path("SWEEPS_RECORD", settings.record_path,
                    "the path of a GIF file in a directory that can be written");
}

pc::Connections machine_connections(const Platform& platform, const pc::Settings& settings) {
  pc::Connections connections;
  connections.driver_files = &services::folder_driver_files();
  // The makers first: a missing module is found before anything is opened or drawn.
  if (!settings.record_path.empty() && platform.start_recording)
    connections.recording = platform.start_recording(settings.record_path);
  if (!settings.snapshot_path.empty() && platform.snapshot_writer)
    connections.snapshot = platform.snapshot_writer(settings.snapshot_path);
  if (!settings.trace_path.empty()) {
    std::string reason;
    // The file may be opened under the platform's own name for it, but the error below quotes the
    // path as the user set it.
    const std::string file = platform.trace_file_name != nullptr
                                 ? platform.trace_file_name(settings.trace_path)
                                 : settings.trace_path;
    connections.trace = pc::open_trace_file(file, &reason);
    if (!connections.trace)
      throw pc::SettingsError("SWEEPS_TRACE=" + pc::quoted(settings.trace_path) +
                              " cannot be written (" + reason +
                              "): use the path of a file to write the trace to");
  }
  if (platform.messages != nullptr) connections.messages = &platform.messages();
  return connections;
}

int start_program(const Platform& platform, const std::string& program, void (*main_routine)()) {
  try {
    // Before any host starts, so that every ending goes through the one set of handlers.
    if (platform.install_endings != nullptr) platform.install_endings();
    const pc::Settings settings = platform.read_settings();
    // A misspelt setting would otherwise be a run that silently ignores what was asked.
    if (platform.environment != nullptr)
      for (const std::string& warning : pc::unknown_setting_warnings(platform.environment()))
        report(platform, program, warning);
    check_output_paths(platform, settings);
    // Declared before the machine, which is given a reference to the host: locals go in reverse
    // order, so the machine is destroyed first.
    const HostHandle host = platform.make_host(settings, program);
    // The driver files installed beside the program are read when the folder asked for has none.
    const services::DriverFilesBesideProgram driver_files(
        platform.own_folder != nullptr ? platform.own_folder() : std::string());
    pc::Connections connections = machine_connections(platform, settings);
    // Replaces the folder-only driver files set by machine_connections. The pointer is to a local,
    // which must therefore outlive the machine.
    connections.driver_files = &driver_files;
    pc::Machine machine(settings, *host, program, std::move(connections));
    return machine.run(main_routine);
  } catch (const pc::SettingsError& error) {
    // The try block's locals are already destroyed here, so the line is reported after the run has
    // let go of its host.
    report(platform, program, error.what());
    return 2;
  } catch (const std::bad_alloc&) {
    // The library's own text ("std::bad_alloc") says nothing to the user.
    report(platform, program,
           "out of memory: the system gave the program less memory than the run needs (a "
           "memory limit such as ulimit -v?)");
    return 1;
  } catch (const std::exception& error) {
    // std::bad_alloc derives from std::exception too, so its handler has to stand ahead of this
    // one.
    report(platform, program, error.what());
    return 1;
  }
}

}  // namespace start
