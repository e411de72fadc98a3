// The Debian package of this build (made by the package_build test, as scripts/package makes it),
// extracted with dpkg-deb into a scratch folder and used from there: the installed launcher
// lists and runs the programs from any directory, the manual pages open, the completion
// completes, and each hack's description file is read the way xscreensaver's settings program
// reads it, and the command line its settings produce draws a hack into a window under Xvfb.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "catalogue/catalogue_table.h"
#include "pc/settings.h"
#include "tests/support/files.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_text_file;
using test_support::run_command;
using test_support::TemporaryDirectory;

struct CatalogueName {
  std::string name;
  std::string label;
};
#define SWEEPS_NAME(name, family, label, ...) CatalogueName{#name, label},
const std::vector<CatalogueName> programs{SWEEPS_PROGRAMS(SWEEPS_NAME)};
const std::vector<CatalogueName> tools{SWEEPS_TOOLS(SWEEPS_NAME)};
#undef SWEEPS_NAME

fs::path package_file() {
  for (const auto& entry : fs::directory_iterator(SWEEPS_PACKAGE_DIR))
    if (entry.path().extension() == ".deb") return entry.path();
  return {};
}

// The package's files under a scratch root, extracted once for all the tests.
class InstalledPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TemporaryDirectory;
    const fs::path deb = package_file();
    ASSERT_FALSE(deb.empty()) << "no package in " SWEEPS_PACKAGE_DIR;
    const auto extracted = run_command({"dpkg-deb", "-x", deb.string(), root_->path().string()});
    ASSERT_EQ(extracted.status, 0) << extracted.errors;
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  static fs::path usr() { return root_->path() / "usr"; }
  static TemporaryDirectory* root_;
};
TemporaryDirectory* InstalledPackage::root_ = nullptr;

struct Outcome {
  int status = -1;
  std::string output, errors;
};

// Runs `argv` in `directory` with `environment` added and SWEEPS_ settings of the test removed.
Outcome run_in(const fs::path& directory, const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& environment = {}) {
  const TemporaryDirectory scratch;
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const char* name : {"SWEEPS_ADAPTER", "SWEEPS_DISPLAY", "SWEEPS_SPEED", "SWEEPS_KEYS"})
      ::unsetenv(name);
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (::chdir(directory.c_str()) != 0) ::_exit(120);
    if (!std::freopen("/dev/null", "r", stdin) ||
        !std::freopen((scratch / "out").c_str(), "w", stdout) ||
        !std::freopen((scratch / "err").c_str(), "w", stderr))
      ::_exit(121);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text_file(scratch / "out"),
          read_text_file(scratch / "err")};
}

TEST_F(InstalledPackage, TheLauncherListsAndRunsTheProgramsFromTheRootDirectory) {
  const std::string sweeps = (usr() / "bin" / "sweeps").string();
  const Outcome list = run_in("/", {sweeps, "list"});
  ASSERT_EQ(list.status, 0) << list.errors;
  for (const auto& entry : programs)
    EXPECT_NE(list.output.find("\n  " + entry.name + " "), std::string::npos) << entry.name;
  EXPECT_EQ(list.output.find("not built"), std::string::npos) << list.output;

  for (const char* name : {"glide_edge", "rampwipe_free"}) {
    const Outcome run =
        run_in("/", {sweeps, "run", name, "--display", "headless", "--speed", "max", "--seed", "7"},
               {{"SWEEPS_KEYS", "3:32"}});
    EXPECT_EQ(run.status, 0) << name << ": " << run.errors;
  }
  // The driver files stand beside the programs, which find them from any directory: the ramp
  // programs link no CGA driver and no program links the Hercules one.
  for (const char* adapter : {"cga", "hercules"}) {
    const Outcome run = run_in("/",
                               {sweeps, "run", "rampwipe_free", "--display", "headless", "--speed",
                                "max", "--adapter", adapter},
                               {{"SWEEPS_KEYS", "3:32"}});
    EXPECT_EQ(run.status, 0) << adapter << ": " << run.errors;
    EXPECT_EQ(run.output.find("Graphics System Error"), std::string::npos) << run.output;
  }
  for (const char* file : {"EGAVGA.BGI", "CGA.BGI", "HERC.BGI"})
    EXPECT_TRUE(fs::is_regular_file(usr() / "libexec" / "sweeps" / file)) << file;
  // The program's folder, not the build tree: the path the launcher took is the installed one.
  EXPECT_TRUE(fs::is_regular_file(usr() / "libexec" / "sweeps" / "glide_edge"));
  EXPECT_FALSE(fs::exists(usr() / "bin" / "glide_edge")) << "generic names stay off the PATH";
}

// The modules as the package installs them (stripped) have figures the installed programs
// know: a recording and a snapshot load the recorder and the snapshot writer.
TEST_F(InstalledPackage, TheInstalledProgramsLoadTheInstalledModules) {
  const TemporaryDirectory output;
  const std::string sweeps = (usr() / "bin" / "sweeps").string();
  const Outcome recorded =
      run_in("/", {sweeps, "record", "glide_edge", (output / "r.gif").string(), "--seconds", "1"});
  EXPECT_EQ(recorded.status, 0) << recorded.errors;
  EXPECT_GT(fs::file_size(output / "r.gif"), 0u);
  const Outcome shot = run_in("/", {(usr() / "libexec" / "sweeps" / "glide_edge").string()},
                              {{"SWEEPS_DISPLAY", "headless"},
                               {"SWEEPS_SPEED", "max"},
                               {"SWEEPS_KEYS", "3:32"},
                               {"SWEEPS_SNAPSHOT", (output / "s.png").string()}});
  EXPECT_EQ(shot.status, 0) << shot.errors;
  EXPECT_GT(fs::file_size(output / "s.png"), 0u);
}

// The package may be passed on: its copyright file is in Debian's machine-readable format and
// grants every file the MIT (Expat) licence, word for word the text of the sources' LICENSE.
TEST_F(InstalledPackage, ItsCopyrightFileGrantsTheMitLicenceOfTheSources) {
  const std::string copyright = read_text_file(usr() / "share" / "doc" / "sweeps" / "copyright");
  ASSERT_EQ(copyright.rfind(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
            0u)
      << copyright;
  EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 the sweeps authors\nLicense: Expat\n"),
            std::string::npos)
      << copyright;
  // The licence paragraph: the LICENSE text from its grant on, each line indented by one space
  // and an empty line written " .".
  const std::string licence = read_text_file(fs::path(SWEEPS_SOURCE_DIR) / "LICENSE");
  ASSERT_NE(licence.find("Copyright (c) 2026 the sweeps authors\n"), std::string::npos);
  std::string expected = "\nLicense: Expat\n";
  std::istringstream lines(licence.substr(licence.find("Permission is hereby granted")));
  for (std::string line; std::getline(lines, line);)
    expected += line.empty() ? " .\n" : " " + line + "\n";
  EXPECT_NE(copyright.find(expected), std::string::npos) << copyright;
}

TEST_F(InstalledPackage, TheScreensaverCommandListsTheInstalledHacksEachOfWhichStarts) {
  const TemporaryDirectory home;
  const Outcome install =
      run_in("/", {(usr() / "bin" / "sweeps").string(), "screensaver", "install"},
             {{"HOME", home.path().string()}});
  ASSERT_EQ(install.status, 0) << install.errors;
  const std::string file = read_text_file(home / ".xscreensaver");
  for (const auto& entry : programs) {
    const std::string hack = (usr() / "libexec" / "sweeps" / "hacks" / entry.name).string();
    const std::string listed = "\"" + entry.label + "\"  " + hack + " --root";
    EXPECT_NE(file.find(listed), std::string::npos) << listed << " not in:\n" << file;
    const Outcome help = run_in("/", {hack, "--help"});
    EXPECT_EQ(help.status, 0) << entry.name << ": " << help.errors;
    EXPECT_NE(help.output.find("--window-id"), std::string::npos) << entry.name;
  }
}

TEST_F(InstalledPackage, TheManualPagesOpenWithEveryCommandAndProgram) {
  const fs::path manuals = usr() / "share" / "man";
  const Outcome sweeps1 = run_in("/", {"man", "-M", manuals.string(), "1", "sweeps"},
                                 {{"MANPAGER", "cat"}, {"MANWIDTH", "100"}});
  ASSERT_EQ(sweeps1.status, 0) << sweeps1.errors;
  for (const char* word :
       {"sweeps list", "sweeps run", "sweeps record", "sweeps driver", "sweeps screensaver install",
        "sweeps screensaver remove", "--adapter", "--speed", "--display", "--seed", "--seconds",
        "SWEEPS_CLOCK", "SWEEPS_KEYS", "EXIT STATUS", "127"})
    EXPECT_NE(sweeps1.output.find(word), std::string::npos) << word;
  EXPECT_EQ(sweeps1.output.find("--mouse"), std::string::npos);

  // Each program's name opens the page of the twelve.
  for (const auto& entry : programs) {
    const Outcome page = run_in("/", {"man", "-M", manuals.string(), "6", entry.name},
                                {{"MANPAGER", "cat"}, {"MANWIDTH", "100"}});
    ASSERT_EQ(page.status, 0) << entry.name << ": " << page.errors;
    EXPECT_NE(page.output.find("--window-id"), std::string::npos) << entry.name;
    for (const auto& other : programs)
      EXPECT_NE(page.output.find(other.name), std::string::npos) << other.name;
  }
}

TEST_F(InstalledPackage, BashCompletesCommandsProgramNamesAndOptionValues) {
  const fs::path completion = usr() / "share" / "bash-completion" / "completions" / "sweeps";
  ASSERT_TRUE(fs::is_regular_file(completion));
  struct Case {
    std::string line;  // the words typed, the last one being completed
    std::string expected;
  };
  const std::vector<Case> cases{
      {"sweeps scr", "screensaver"},
      {"sweeps screensaver ", "install remove"},
      {"sweeps run glide_", "glide_edge glide_free"},
      {"sweeps run glide_edge --adapter e", "ega"},
      {"sweeps run glide_edge --display ", "window terminal headless"},
      {"sweeps record --seconds 5 ramptrail_e", "ramptrail_edge"},
      {"sweeps driver H", "HERC"},
      {"sweeps run glide_edge --s", "--speed --seed"},
  };
  for (const Case& c : cases) {
    const std::string script =
        ". /usr/share/bash-completion/bash_completion; . '" + completion.string() +
        "'; read -ra COMP_WORDS <<<\"$LINE\"; [[ $LINE == *' ' ]] && COMP_WORDS+=(''); "
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE=$LINE; COMP_POINT=${#LINE}; "
        "_sweeps; echo \"${COMPREPLY[*]}\"";
    const Outcome completed = run_in("/", {"bash", "-c", script}, {{"LINE", c.line}});
    EXPECT_EQ(completed.status, 0) << c.line << ": " << completed.errors;
    EXPECT_EQ(completed.output, c.expected + "\n") << c.line;
  }
}

// ---- the hacks' description files, as xscreensaver's settings program reads them ----------

std::string attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

std::string element_name(xmlNode* node) {
  return reinterpret_cast<const char*>(node->name);
}

struct HackSettings {
  std::string name, label, description;
  std::vector<std::string> command_args;
  struct Number {
    std::string arg;
    long low, high, value;
  };
  std::vector<Number> numbers;
  std::vector<std::vector<std::string>> selects;  // each option's arg-set ("" for none)
  struct Boolean {
    std::string label, arg_set;
  };
  std::vector<Boolean> booleans;
  std::vector<std::string> problems;
};

// Reads a description file as the settings program does: the root is <screensaver> with a name
// and a label; <command> adds its arg to every command line; a <number> is a slider or a spin
// button whose arg holds one "%" and whose default lies between low and high; a <select> has
// options of which at most one sets no argument; a <boolean> has a label and an arg-set or
// arg-unset; <_description> is the text shown. Groups are
// walked into; an element the settings program does not know is a problem.
void read_widgets(xmlNode* parent, HackSettings& hack) {
  for (xmlNode* node = parent->children; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    const std::string name = element_name(node);
    if (name == "command") {
      hack.command_args.push_back(attribute(node, "arg"));
    } else if (name == "number") {
      const std::string type = attribute(node, "type");
      const std::string arg = attribute(node, "arg");
      if (type != "slider" && type != "spinbutton") hack.problems.push_back("number type " + type);
      if (std::count(arg.begin(), arg.end(), '%') != 1)
        hack.problems.push_back("number arg " + arg);
      if (attribute(node, "id").empty() || attribute(node, "_label").empty())
        hack.problems.push_back("number without id or label");
      const long low = std::stol(attribute(node, "low"));
      const long high = std::stol(attribute(node, "high"));
      const long value = std::stol(attribute(node, "default"));
      if (!(low <= value && value <= high)) hack.problems.push_back("default outside the range");
      hack.numbers.push_back({arg, low, high, value});
    } else if (name == "select") {
      std::vector<std::string> options;
      int without_arg = 0;
      for (xmlNode* option = node->children; option != nullptr; option = option->next) {
        if (option->type != XML_ELEMENT_NODE) continue;
        if (element_name(option) != "option")
          hack.problems.push_back("select holds " + element_name(option));
        if (attribute(option, "_label").empty()) hack.problems.push_back("option without label");
        options.push_back(attribute(option, "arg-set"));
        without_arg += options.back().empty();
      }
      if (options.empty() || without_arg > 1) hack.problems.push_back("select options");
      hack.selects.push_back(options);
    } else if (name == "hgroup" || name == "vgroup") {
      read_widgets(node, hack);
    } else if (name == "_description") {
      xmlChar* text = xmlNodeGetContent(node);
      hack.description = reinterpret_cast<const char*>(text);
      xmlFree(text);
    } else if (name == "boolean") {
      const std::string set = attribute(node, "arg-set");
      if (attribute(node, "id").empty() || attribute(node, "_label").empty() ||
          (set.empty() && attribute(node, "arg-unset").empty()))
        hack.problems.push_back("boolean without id, label or argument");
      hack.booleans.push_back({attribute(node, "_label"), set});
    } else if (name != "string" && name != "file" && name != "video" &&
               name != "xscreensaver-updater") {
      hack.problems.push_back("unknown element " + name);
    }
  }
}

std::optional<HackSettings> read_description_file(const fs::path& file) {
  xmlDoc* document = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET);
  if (document == nullptr) return std::nullopt;
  xmlNode* root = xmlDocGetRootElement(document);
  HackSettings hack;
  if (root == nullptr || element_name(root) != "screensaver") {
    xmlFreeDoc(document);
    return std::nullopt;
  }
  hack.name = attribute(root, "name");
  hack.label = attribute(root, "_label");
  read_widgets(root, hack);
  xmlFreeDoc(document);
  return hack;
}

// The command line the settings program builds: the hack's name, the command's args, then each
// widget's argument for the value chosen: a number's when it is not the default (`highest`: its
// highest), the arg-set of option `choices[i]` of select i (the first when not given), and each
// boolean's arg-set when `booleans_on`.
std::vector<std::string> command_line(const HackSettings& hack, bool highest,
                                      const std::vector<std::size_t>& choices, bool booleans_on) {
  std::vector<std::string> words{hack.name};
  const auto add = [&](const std::string& text) {
    std::istringstream split(text);
    for (std::string word; split >> word;) words.push_back(word);
  };
  for (const std::string& arg : hack.command_args) add(arg);
  for (const auto& number : hack.numbers)
    if (highest && number.high != number.value) {
      std::string arg = number.arg;
      arg.replace(arg.find('%'), 1, std::to_string(number.high));
      add(arg);
    }
  for (std::size_t i = 0; i < hack.selects.size(); ++i)
    add(hack.selects[i][i < choices.size() ? choices[i] % hack.selects[i].size() : 0]);
  if (booleans_on)
    for (const auto& boolean : hack.booleans) add(boolean.arg_set);
  return words;
}

TEST_F(InstalledPackage, EachProgramHasADescriptionFileTheSettingsProgramCanRead) {
  const fs::path config = usr() / "share" / "xscreensaver" / "config";
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(config))
    files += entry.path().extension() == ".xml";
  EXPECT_EQ(files, programs.size()) << "one file for each program, none for the tool";
  for (const auto& entry : programs) {
    const fs::path file = config / (entry.name + ".xml");
    const auto hack = read_description_file(file);
    ASSERT_TRUE(hack.has_value()) << file;
    EXPECT_EQ(hack->name, entry.name) << "the settings program finds the file by the hack's name";
    EXPECT_EQ(hack->label, entry.label);
    EXPECT_EQ(hack->command_args, std::vector<std::string>{"--root"});
    EXPECT_TRUE(hack->problems.empty()) << entry.name << ": " << hack->problems.front();
    EXPECT_GT(hack->description.size(), 40u) << entry.name;
    // The speed is a menu; the one slider is the frame rate, over its setting's row.
    const pc::Setting& rate = pc::setting_named("SWEEPS_FRAME_RATE");
    ASSERT_EQ(hack->numbers.size(), 1u) << "the frame rate";
    EXPECT_EQ(hack->numbers[0].arg, "--frame-rate %");
    EXPECT_EQ(hack->numbers[0].low, rate.low);
    EXPECT_EQ(hack->numbers[0].high, rate.high);
    EXPECT_EQ(std::to_string(hack->numbers[0].value), rate.default_value);
    ASSERT_EQ(hack->selects.size(), 2u) << "the speed and the adapter";
    // The speed menu is the machine's table of period machines, the usual one adding nothing.
    std::vector<std::string> speeds;
    for (const pc::PeriodMachine& machine : pc::period_machines())
      speeds.push_back(&machine == &pc::usual_period_machine()
                           ? ""
                           : "--speed " + std::to_string(machine.rounds_per_second));
    EXPECT_EQ(hack->selects[0], speeds);
    ASSERT_EQ(hack->booleans.size(), 1u) << "the frame rate";
    EXPECT_EQ(hack->booleans[0].label, "Show frame rate");
    EXPECT_EQ(hack->booleans[0].arg_set, "--fps");
    // Every setting's command line is one the hack accepts.
    const std::size_t most = std::max(hack->selects[0].size(), hack->selects[1].size());
    for (std::size_t option = 0; option < most; ++option) {
      std::vector<std::string> words = command_line(*hack, false, {option, option}, option % 2);
      words[0] = (usr() / "libexec" / "sweeps" / "hacks" / entry.name).string();
      words.push_back("--help");
      const Outcome help = run_in("/", words);
      EXPECT_EQ(help.status, 0) << entry.name << " " << option << ": " << help.errors;
    }
  }
}

// Starts `words` with XSCREENSAVER_WINDOW set to `environment_window` (0: unset), waits until
// `watched_window` (0: the root window) shows lines drawn on black in place of what it showed, ends
// it with SIGTERM as xscreensaver does, and returns whether it drew and exited with status 0.
struct HackRun {
  bool drew = false;
  bool ended_cleanly = false;
};

HackRun run_hack(std::vector<std::string> words, unsigned long environment_window,
                 unsigned long watched_window) {
  const auto before = test_support::screenshot(watched_window);
  if (!before) return {};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string window_text = test_support::window_id_text(environment_window);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (environment_window != 0)
      ::setenv("XSCREENSAVER_WINDOW", window_text.c_str(), 1);
    else
      ::unsetenv("XSCREENSAVER_WINDOW");
    ::setenv("SWEEPS_CLOCK", "5", 1);
    if (::chdir("/") != 0) ::_exit(120);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  HackRun run;
  for (int attempt = 0; attempt < 50 && !run.drew; ++attempt) {
    std::this_thread::sleep_for(100ms);
    const auto shot = test_support::screenshot(watched_window);
    if (!shot) continue;
    if (shot->width != before->width || shot->height != before->height) continue;
    long changed = 0, black = 0;
    for (int y = 0; y < shot->height; ++y)
      for (int x = 0; x < shot->width; ++x) {
        changed += shot->at(x, y) != before->at(x, y);
        black += shot->at(x, y) == pc::Rgb{0, 0, 0};
      }
    const long all = static_cast<long>(shot->width) * shot->height;
    // Cleared to black (a root window may be black already) with lines drawn on it.
    run.drew = changed > 20 && black > all / 2 && black < all;
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // xscreensaver stops a hack with SIGTERM, which ends it as on every other display: by the signal.
  run.ended_cleanly = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
  return run;
}

TEST_F(InstalledPackage, AHackStartedAsItsSettingsStartItDrawsInTheWindowItIsGiven) {
  if (!test_support::Xvfb::installed()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  const test_support::Xvfb xvfb(800, 600);
  const auto hack =
      read_description_file(usr() / "share" / "xscreensaver" / "config" / "xortrail_edge.xml");
  ASSERT_TRUE(hack.has_value());
  // The fastest machine the settings offer, on the EGA adapter, with the frame rate shown.
  ASSERT_EQ(hack->selects.size(), 2u);
  const std::vector<std::string> words =
      command_line(*hack, false, {hack->selects[0].size() - 1, 1}, true);
  ASSERT_EQ(words, (std::vector<std::string>{
                       "xortrail_edge", "--root", "--speed",
                       std::to_string(pc::period_machines().back().rounds_per_second), "--adapter",
                       "ega", "--fps"}));
  // xscreensaver puts its hacks folder on PATH; here the entry runs the hack by its installed
  // path, as `sweeps screensaver install` lists it.
  const std::string installed = (usr() / "libexec" / "sweeps" / "hacks" / "xortrail_edge").string();
  const auto with = [&](std::vector<std::string> switches) {
    std::vector<std::string> all{installed};
    all.insert(all.end(), switches.begin(), switches.end());
    return all;
  };
  const std::vector<std::string> settings(words.begin() + 2, words.end());
  auto with_settings = [&](std::vector<std::string> switches) {
    switches.insert(switches.end(), settings.begin(), settings.end());
    return with(switches);
  };

  test_support::XClient client;
  {
    SCOPED_TRACE("--root in the window xscreensaver names");
    const unsigned long window = client.create_window(640, 480, 0x3366cc);
    const HackRun run = run_hack(with_settings({"--root"}), window, window);
    EXPECT_TRUE(run.drew);
    EXPECT_TRUE(run.ended_cleanly);
  }
  {
    SCOPED_TRACE(
        "a ramp hack on the Hercules and CGA adapters, whose driver files it does not link");
    const std::string ramp = (usr() / "libexec" / "sweeps" / "hacks" / "rampwipe_edge").string();
    for (const char* adapter : {"hercules", "cga"}) {
      const unsigned long window = client.create_window(640, 480, 0x3366cc);
      const HackRun run = run_hack({ramp, "--root", "--adapter", adapter}, window, window);
      EXPECT_TRUE(run.drew) << adapter;
      EXPECT_TRUE(run.ended_cleanly) << adapter;
    }
  }
  {
    SCOPED_TRACE("--window-id, in decimal, before the environment's window");
    const unsigned long window = client.create_window(640, 480, 0x3366cc);
    const unsigned long other = client.create_window(320, 240, 0x3366cc);
    const HackRun run =
        run_hack(with_settings({"--window-id", std::to_string(window)}), other, window);
    EXPECT_TRUE(run.drew);
    EXPECT_TRUE(run.ended_cleanly);
  }
  {
    SCOPED_TRACE("-root of older lists, without xscreensaver: the root window");
    const HackRun run = run_hack(with({"-root"}), 0, 0);
    EXPECT_TRUE(run.drew);
    EXPECT_TRUE(run.ended_cleanly);
  }
}

}  // namespace
