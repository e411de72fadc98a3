// Starting a program and watching its end on Windows (see launcher/program_runs.h): the programs
// are the screen savers (NAME.scr, run in a window of their own with /w) beside the launcher or,
// installed, in the system folder, and the tool (NAME.exe) beside the launcher; each is started
// as a child with the settings in the environment it inherits, and the launcher waits for it.
// The child runs in a job that ends it when the launcher ends, however the launcher ends (its
// console closed, End task): a program never runs on, recording, without the launcher.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "launcher/commands.h"
#include "launcher/program_runs.h"
#include "windows/file_system_windows.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

fs::path own_folder() {
  wchar_t path[MAX_PATH * 4];
  const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  if (size == 0 || size >= MAX_PATH * 4) return {};
  return fs::path(path).parent_path();
}

fs::path system_folder() {
  wchar_t path[MAX_PATH];
  const UINT size = GetSystemDirectoryW(path, MAX_PATH);
  return size == 0 || size >= MAX_PATH ? fs::path() : fs::path(path);
}

}  // namespace

fs::path programs_directory() {
  return own_folder();
}

fs::path program_path(const CatalogueEntry& entry) {
  const std::string name(entry.name);
  if (entry.kind == Kind::tool) return own_folder() / (name + ".exe");
  const fs::path beside = own_folder() / (name + ".scr");
  if (fs::exists(beside)) return beside;
  return system_folder() / (name + ".scr");
}

// Both the process's environment, which a child inherits, and the C library's copy of it.
void set_variable(const char* name, const std::string& value) {
  SetEnvironmentVariableW(pc::file_system::wide_text(name).c_str(),
                          pc::file_system::wide_text(value).c_str());
  _putenv_s(name, value.c_str());
}

void unset_variable(const char* name) {
  SetEnvironmentVariableW(pc::file_system::wide_text(name).c_str(), nullptr);
  _putenv_s(name, "");
}

// Windows tells only by trying: CreateProcess says why it could not.
std::optional<std::string> start_refusal(const fs::path&) {
  return std::nullopt;
}

// The job the launcher's children run in: closed only by the system as the launcher ends, which
// ends every process in it.
HANDLE children_job() {
  static HANDLE job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    if (made == nullptr) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return made;
  }();
  return job;
}

ProgramEnd run_program(const CatalogueEntry& entry, const fs::path& path) {
  std::wstring command = L"\"" + path.wstring() + L"\"";
  if (entry.kind == Kind::program) command += L" /w";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::fflush(stdout);
  ProgramEnd end;
  // Started suspended and put in the job before it runs a single instruction.
  if (!CreateProcessW(path.wstring().c_str(), command.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED, nullptr, nullptr, &startup, &process)) {
    end.start_failure = path.string() + ": error " + std::to_string(GetLastError());
    return end;
  }
  HANDLE job = children_job();
  if (job == nullptr || !AssignProcessToJobObject(job, process.hProcess)) {
    const DWORD error = GetLastError();
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    end.start_failure = path.string() + ": cannot be tied to the launcher's end (error " +
                        std::to_string(error) + ")";
    return end;
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  end.exit_status = static_cast<int>(status);
  end.description = "exited with status " + std::to_string(status);
  return end;
}

// run_program passes no ending on to a program on Windows, so the launcher is not ended this way
// there; were it, it would end as Linux's does for a signal whose default is to go on.
[[noreturn]] void end_by(int signal_number, const std::string& message) {
  report_error(status_failed, message);
  std::_Exit(128 + signal_number);
}

// Any file's last write time tells. The path is UTF-8, of any length Windows allows.
FileState file_state(const std::string& path) {
  FileState state;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(pc::file_system::system_path(path).c_str(), GetFileExInfoStandard,
                            &data))
    return state;
  state.exists = true;
  state.stamp = FileStamp{{},
                          static_cast<std::int64_t>(
                              (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                              data.ftLastWriteTime.dwLowDateTime)};
  return state;
}

}  // namespace launcher
