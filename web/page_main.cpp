// The web page's module: the twelve programs and the tool in one WebAssembly module, the one to
// run chosen by the page's address. The page hands over the address's parameters; each is
// checked against the tables below and the machine's own settings parser before anything runs,
// so an address never names anything but a listed program and a setting the machine accepts.
//
//   web_address_clear(), web_address_add(name, value)...   the decoded address parameters
//   web_address_problem()   "" when they describe a run, else the message for the page
//   web_run()               runs it (suspending while it sleeps) and returns its exit status
//   web_settings()          the settings the address takes, a line each:
//                           "parameter\tvalues\tdefault\tsummary"
//   web_speed_menu()        the period machines, one "label\tspeed\tusual" a line
//   web_key_codes()         the PC's keys the page translates (pc/pc_keys.h), one
//                           "name\tcode[\tcode]" a line: the codes a key delivers
//   web_menu_keys()         the characters the tool's mode menu accepts, its choices and Q
//
// Before a run the module's working folder (the page's in-memory file system) is given every
// graphics driver file the machine knows, as the native programs find them beside themselves, so
// a program that did not link in its adapter's driver reads it from there as on the PC.
#include <emscripten.h>

#include <cstdio>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/catalogue_table.h"
#include "launcher/catalogue.h"
#include "pc/adapters.h"
#include "pc/pc_keys.h"
#include "pc/settings.h"
#include "services/driver_files.h"
#include "shared/vmode.h"
#include "start/program_start.h"
#include "web/host_web.h"
#include "web/program_headers.h"

namespace web {
namespace {

// The main routine of every entry of the catalogue, from the catalogue itself: an entry is
// named after its routine in namespace sweeps.
struct ProgramRoutine {
  std::string_view name;
  void (*routine)();
};
#define SWEEPS_ROUTINE_ENTRY(name, family, label, summary, description) \
  ProgramRoutine{#name, sweeps::name},
constexpr ProgramRoutine routine_table[] = {SWEEPS_PROGRAMS(SWEEPS_ROUTINE_ENTRY)
                                                SWEEPS_TOOLS(SWEEPS_ROUTINE_ENTRY)};
#undef SWEEPS_ROUTINE_ENTRY

// The address's parameters: "program" picks the entry, the others are the machine's settings
// that have an address parameter in the machine's table of settings.
constexpr std::string_view program_parameter = "program";

bool is_parameter(std::string_view name) {
  if (name == program_parameter) return true;
  for (const pc::Setting& setting : pc::setting_table())
    if (!setting.address.empty() && setting.address == name) return true;
  return false;
}

std::string parameter_names() {
  std::vector<std::string_view> names{program_parameter};
  for (const pc::Setting& setting : pc::setting_table())
    if (!setting.address.empty()) names.push_back(setting.address);
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += std::string(i == 0                  ? ""
                        : i + 1 == names.size() ? " or "
                                                : ", ") +
            std::string(names[i]);
  return text;
}

struct Run {
  std::string name;
  void (*routine)() = nullptr;
  pc::Settings settings;
};

std::vector<std::pair<std::string, std::string>> address;
std::string answer;  // the text a call returns to the page, kept until the next call

// Untrusted text shown in a message: a bounded length, printable ASCII only.
std::string shown(std::string_view text) {
  constexpr std::size_t limit = 60;
  std::string out;
  for (char c : text.substr(0, limit)) out += (c >= 32 && c < 127) ? c : '?';
  if (text.size() > limit) out += "...";
  return out;
}

void (*find_routine(std::string_view name))() {
  for (const ProgramRoutine& entry : routine_table)
    if (entry.name == name) return entry.routine;
  return nullptr;
}

const std::string* value_of(std::string_view name) {
  for (const auto& [key, value] : address)
    if (key == name) return &value;
  return nullptr;
}

// The run the address describes; throws pc::SettingsError with the page's message.
Run prepare_run() {
  for (std::size_t i = 0; i < address.size(); ++i) {
    const std::string& name = address[i].first;
    if (!is_parameter(name))
      throw pc::SettingsError("\"" + shown(name) + "\" is not a setting of this page: use " +
                              parameter_names());
    for (std::size_t j = 0; j < i; ++j)
      if (address[j].first == name)
        throw pc::SettingsError(name + " is given twice: give each setting once");
  }
  Run run;
  const std::string* program = value_of("program");
  if (program == nullptr)
    throw pc::SettingsError("no program is chosen: add program=NAME with a name from the list");
  const launcher::CatalogueEntry* entry = launcher::find_entry(*program);
  run.routine = entry != nullptr ? find_routine(entry->name) : nullptr;
  if (run.routine == nullptr)
    throw pc::SettingsError("program=\"" + shown(*program) +
                            "\" is not accepted: use the name of one of the programs listed");
  run.name = std::string(entry->name);
  std::vector<std::pair<std::string, std::string>> settings;
  for (const auto& [name, value] : address)
    if (name != program_parameter) settings.emplace_back(name, value);
  run.settings = pc::settings_from_address(settings);
  return run;
}

// A message of the start's, on the page's console.
void report_on_page(const std::string&, const std::string& line) {
  page_host().write_text(line + "\n");
}

// Every driver file of the machine's driver table in the working folder; "" or the failure.
std::string write_driver_files() {
  for (const pc::DriverInfo& driver : pc::driver_table()) {
    const std::string failure = services::write_driver_file("", driver.file_name);
    if (!failure.empty()) return failure;
  }
  return "";
}

}  // namespace
}  // namespace web

extern "C" {

// The machine's settings that the address takes, from the machine's table: one
// "parameter\tvalues\tdefault\tsummary" a line, values as "vga|ega|..." or "1..N|max".
EMSCRIPTEN_KEEPALIVE const char* web_settings() {
  web::answer = pc::address_settings(pc::setting_table());
  return web::answer.c_str();
}

// The speed menu, from the machine's table of period machines: one "label\tspeed\tusual" a
// line, speed being the address's speed value and usual "1" on the machine's default speed.
EMSCRIPTEN_KEEPALIVE const char* web_speed_menu() {
  web::answer.clear();
  for (const pc::PeriodMachine& machine : pc::period_machines()) {
    web::answer += machine.label;
    web::answer += '\t';
    web::answer += std::to_string(machine.rounds_per_second);
    web::answer += &machine == &pc::usual_period_machine() ? "\t1\n" : "\t0\n";
  }
  return web::answer.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* web_key_codes() {
  web::answer.clear();
  for (const pc::PcKeyCode& key : pc::pc_key_codes) {
    web::answer += key.name;
    if (key.extended) web::answer += "\t0";
    web::answer += '\t';
    web::answer += std::to_string(key.code);
    web::answer += '\n';
  }
  return web::answer.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* web_menu_keys() {
  web::answer.assign(std::begin(sweeps::vm_hotkeys) + 1, std::end(sweeps::vm_hotkeys));
  web::answer += 'Q';
  return web::answer.c_str();
}

EMSCRIPTEN_KEEPALIVE void web_address_clear() {
  web::address.clear();
}

EMSCRIPTEN_KEEPALIVE void web_address_add(const char* name, const char* value) {
  web::address.emplace_back(name, value);
}

EMSCRIPTEN_KEEPALIVE const char* web_address_problem() {
  try {
    web::prepare_run();
    web::answer.clear();
  } catch (const pc::SettingsError& error) {
    web::answer = error.what();
  }
  return web::answer.c_str();
}

EMSCRIPTEN_KEEPALIVE int web_run() {
  web::Run run;
  try {
    run = web::prepare_run();
    const std::string failure = web::write_driver_files();
    if (!failure.empty()) throw std::runtime_error("cannot write the driver files: " + failure);
  } catch (const std::exception& error) {
    web::report_on_page(run.name, error.what());
    return 2;
  }
  // The page's files hold the driver files; it writes no trace, recording or snapshot, and has
  // no environment and no endings of its own.
  const start::Platform platform{
      .read_settings = [&] { return run.settings; },
      .make_host = [](const pc::Settings& settings, const std::string&) -> start::HostHandle {
        web::page_host().use_settings(settings);
        // The page's one host, lent to each run.
        return start::HostHandle(start::HostHandle(), &web::page_host());
      },
      .report = web::report_on_page,
  };
  return start::start_program(platform, run.name, run.routine);
}

}  // extern "C"
