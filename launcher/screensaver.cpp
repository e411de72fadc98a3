#include "launcher/screensaver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "launcher/catalogue.h"
#include "launcher/commands.h"
#include "launcher/install_paths.h"
#include "pc/quoted.h"

namespace launcher {
namespace fs = std::filesystem;
namespace {

// The file's lines without their line ends; `final_newline` tells whether the last one had one.
struct Lines {
  std::vector<std::string> lines;
  bool final_newline = true;
};

Lines split_lines(const std::string& text) {
  Lines result;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      result.lines.push_back(text.substr(start));
      result.final_newline = false;
      break;
    }
    result.lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

std::string join_lines(const Lines& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.lines.size(); ++i) {
    text += lines.lines[i];
    if (i + 1 < lines.lines.size() || lines.final_newline) text += '\n';
  }
  return text;
}

bool continues(const std::string& line) {
  return !line.empty() && line.back() == '\\';
}

// The `programs:` resource: its header line and the lines its value continues over, each
// without the backslash that continues it (so lines can be added and removed, and the
// backslashes put back on every line but the last).
struct ProgramsResource {
  std::size_t header = 0;  // index of the header line in the file
  std::size_t end = 0;     // one past the last line of the value
  std::string header_text;
  bool header_continues = false;
  std::vector<std::string> values;
};

const std::regex programs_header(R"(^[ \t]*programs[ \t]*:)");

std::optional<ProgramsResource> find_programs(const Lines& file) {
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    if (!std::regex_search(file.lines[i], programs_header)) continue;
    ProgramsResource resource;
    resource.header = i;
    resource.header_continues = continues(file.lines[i]);
    resource.header_text = file.lines[i];
    if (resource.header_continues) resource.header_text.pop_back();
    std::size_t next = i + 1;
    bool more = resource.header_continues;
    while (more && next < file.lines.size()) {
      std::string value = file.lines[next++];
      more = continues(value);
      if (more) value.pop_back();
      resource.values.push_back(value);
    }
    resource.end = next;
    return resource;
  }
  return std::nullopt;
}

// The header and the value lines as the file's lines again.
std::vector<std::string> resource_lines(const ProgramsResource& resource) {
  std::vector<std::string> lines{resource.header_text + (resource.values.empty() ? "" : "\\")};
  for (std::size_t i = 0; i < resource.values.size(); ++i)
    lines.push_back(resource.values[i] + (i + 1 < resource.values.size() ? "\\" : ""));
  return lines;
}

// An entry: an optional "-" (disabled), an optional visual ("GL:"), an optional quoted label,
// then the command, whose first word is the program.
const std::regex entry_command(
    R"(^[ \t]*-?[ \t]*(?:[A-Za-z0-9_-]+:[ \t]*)?(?:"[^"]*"[ \t]*)?(\S+))");

std::optional<fs::path> entry_program(const std::string& line) {
  std::smatch match;
  if (!std::regex_search(line, match, entry_command)) return std::nullopt;
  return fs::path(match[1].str());
}

bool is_program_name(const std::string& name) {
  const CatalogueEntry* entry = find_entry(name);
  return entry != nullptr && entry->kind == Kind::program;
}

// The program whose hack the entry runs, when it is one of the twelve in `hacks` (or, with
// `any_tree`, in the hacks folder of any installed sweeps tree).
std::optional<std::string> hack_of(const std::string& line, const fs::path& hacks, bool any_tree) {
  const std::optional<fs::path> program = entry_program(line);
  if (!program) return std::nullopt;
  const std::string name = program->filename().string();
  if (!is_program_name(name)) return std::nullopt;
  const fs::path folder = program->parent_path();
  const bool ours = folder == hacks;
  const bool installed_tree =
      folder.filename() == "hacks" && folder.parent_path().filename() == "sweeps";
  if (ours || (any_tree && installed_tree)) return name;
  return std::nullopt;
}

std::string entry_line(const CatalogueEntry& entry, const fs::path& hacks) {
  return "  \"" + std::string(entry.label) + "\"  " + (hacks / std::string(entry.name)).string() +
         " --root  \\n";
}

// The header of a list this command adds to a file that had none.
const std::string added_header = "programs:\t\t";

std::string edited(const std::string& text, const fs::path& hacks, bool install) {
  Lines file = split_lines(text);
  std::optional<ProgramsResource> resource = find_programs(file);
  if (!resource) {
    if (!install) return text;
    // No list of the user's own yet: xscreensaver merges its own hacks into this one.
    file.final_newline = true;
    resource = ProgramsResource{file.lines.size(), file.lines.size(), added_header, true, {}};
  }
  if (!resource->header_continues) {
    // No entry of ours can be in a one-line list: this command never writes one.
    if (!install) return text;
    // A one-line list ("programs: qix --root"): its entry moves to a line of its own.
    const std::string header = resource->header_text;
    const std::size_t colon = header.find(':');
    std::string rest = header.substr(colon + 1);
    resource->header_text = header.substr(0, colon + 1) + " ";
    if (rest.find_first_not_of(" \t") != std::string::npos) resource->values.push_back(rest);
    resource->header_continues = true;
  }

  std::set<std::string> kept;
  std::vector<std::string> values;
  for (const std::string& value : resource->values) {
    if (hack_of(value, hacks, false)) {
      if (install) kept.insert(*hack_of(value, hacks, false));
      if (install) values.push_back(value);
      continue;
    }
    if (hack_of(value, hacks, true)) continue;  // another tree's entry: replaced or removed
    values.push_back(value);
  }
  if (install) {
    std::vector<std::string> added;
    for (const CatalogueEntry& entry : catalogue())
      if (entry.kind == Kind::program && !kept.contains(std::string(entry.name)))
        added.push_back(entry_line(entry, hacks));
    values.insert(values.begin(), added.begin(), added.end());
  }
  resource->values = values;
  // A list this command started, left empty, goes with its last entry.
  const bool drop = !install && values.empty() && resource->header_text == added_header;

  std::vector<std::string> lines(file.lines.begin(),
                                 file.lines.begin() + static_cast<long>(resource->header));
  if (!drop)
    for (const std::string& line : resource_lines(*resource)) lines.push_back(line);
  lines.insert(lines.end(), file.lines.begin() + static_cast<long>(resource->end),
               file.lines.end());
  file.lines = lines;
  return join_lines(file);
}

// Characters a hack's path may hold: the entry is a shell command that xscreensaver also splits
// at white space, so anything else could not be listed safely.
bool listable(const fs::path& path) {
  const std::string text = path.string();
  return !text.empty() && text.find_first_not_of(
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                              "0123456789/._+-") == std::string::npos;
}

// Replaces `path` with `text`: a temporary file beside it is written, flushed to disk and renamed
// over it, so a reader sees the old file or the new one, never a part. A symbolic link is
// followed, so the file it names is the one replaced. The old file's mode is kept.
std::string replace_file(const fs::path& path, const std::string& text) {
  std::error_code error;
  fs::path target = path;
  // A file that is not there yet (ENOENT here) is simply written.
  if (fs::is_symlink(fs::symlink_status(path, error))) {
    target = fs::weakly_canonical(path, error);
    if (error) return "cannot follow " + pc::quoted(path.string()) + ": " + error.message();
  }
  mode_t mode = 0644;
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) mode = info.st_mode & 07777;

  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX"));
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return "cannot write " + pc::quoted(target.string()) + ": " + std::strerror(errno);
  const char* bytes = text.data();
  std::size_t left = text.size();
  bool ok = ::fchmod(fd, mode) == 0;
  while (ok && left > 0) {
    const ssize_t written = ::write(fd, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) {
      bytes += written;
      left -= static_cast<std::size_t>(written);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  const int saved = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temporary.c_str(), target.c_str()) == 0) return {};
  const std::string reason = std::strerror(ok ? errno : saved);
  ::unlink(temporary.c_str());
  return "cannot write " + pc::quoted(target.string()) + ": " + reason;
}

int change_screensavers(bool install) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    return report_error(status_failed, "HOME is not set: cannot find ~/.xscreensaver");
  const fs::path programs = programs_directory();
  if (programs.empty())
    return report_error(status_not_started, "cannot find the programs' directory");
  const fs::path hacks = hacks_directory(programs);
  if (install && !listable(hacks))
    return report_error(status_failed, "cannot list hacks in " + pc::quoted(hacks.string()) +
                                           ": the path holds characters a command line splits at");
  const fs::path file = fs::path(home) / ".xscreensaver";
  std::error_code error;
  const bool exists = fs::exists(file, error);
  std::string text;
  if (exists) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return report_error(status_failed, "cannot read " + pc::quoted(file.string()));
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string changed =
      install ? with_hack_entries(text, hacks) : without_hack_entries(text, hacks);
  if (changed == text || (!exists && !install)) {
    std::printf("%s %s the twelve sweeps hacks already\n", file.c_str(),
                install ? "lists" : "does not list");
    return 0;
  }
  const std::string failure = replace_file(file, changed);
  if (!failure.empty()) return report_error(status_failed, failure);
  if (install)
    std::printf("added the twelve sweeps hacks to %s: pick them in xscreensaver-settings\n",
                file.c_str());
  else
    std::printf("removed the twelve sweeps hacks from %s\n", file.c_str());
  return 0;
}

}  // namespace

std::string with_hack_entries(const std::string& text, const fs::path& hacks) {
  return edited(text, hacks, true);
}

std::string without_hack_entries(const std::string& text, const fs::path& hacks) {
  return edited(text, hacks, false);
}

void add_screensaver_commands(CLI::App& app, std::function<int()>& command) {
  CLI::App* screensaver = app.add_subcommand(
      "screensaver",
      "Add the twelve programs to xscreensaver's list in ~/.xscreensaver, or remove them");
  screensaver->require_subcommand(1);
  CLI::App* install = screensaver->add_subcommand(
      "install", "Add the twelve hacks to the programs: list of ~/.xscreensaver");
  install->callback([&command] { command = [] { return change_screensavers(true); }; });
  CLI::App* remove = screensaver->add_subcommand(
      "remove", "Take the twelve hacks out of ~/.xscreensaver, keeping every other line");
  remove->callback([&command] { command = [] { return change_screensavers(false); }; });
  screensaver->footer(
      "Every other line of ~/.xscreensaver is kept as it was; the file is replaced atomically, and "
      "running a command twice changes nothing more.");
}

}  // namespace launcher
