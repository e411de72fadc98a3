// The machine's table of settings and what is made from it: the reader's accepted and refused
// values, the X window id, the window geometry, the scripted keys' rising calls, the warning for
// an unknown SWEEPS_ variable, the page's address parameters, the period machines; then the
// speed's limit followed from its one row into the program, the launcher, the hack, the page's
// reader, the manual pages, the completion and the screensaver descriptions; and the hack's
// xscreensaver switches and messages.
#include "pc/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pc/frame_rate_overlay.h"
#include "tests/support/files.h"
#include "tests/support/xvfb.h"

namespace {

using test_support::CommandResult;
using test_support::run_command;

const pc::Setting& speed_setting() {
  return pc::setting_named("SWEEPS_SPEED");
}

// Reads `entries` (NAME=VALUE) as the environment.
pc::Settings read(const std::vector<std::string>& entries) {
  return pc::read_settings([&](const char* name) -> const char* {
    for (const std::string& entry : entries)
      if (entry.starts_with(std::string(name) + "=")) return entry.c_str() + entry.find('=') + 1;
    return nullptr;
  });
}

// The refusal of `entries`, or "" when they are accepted.
std::string refusal(const std::vector<std::string>& entries) {
  try {
    read(entries);
    return {};
  } catch (const pc::SettingsError& error) {
    return error.what();
  }
}

TEST(SettingTable, EveryRowHasAParserAndItsDefaultIsTheMachinesDefault) {
  const pc::Settings defaults;
  for (const pc::Setting& setting : pc::setting_table()) {
    SCOPED_TRACE(std::string(setting.name));
    ASSERT_NE(setting.read, nullptr);
    EXPECT_FALSE(setting.summary.empty());
    EXPECT_FALSE(setting.meaning.empty());
    EXPECT_FALSE(pc::accepted_values(setting).empty());
    if (setting.default_value.empty()) continue;
    pc::Settings read_default;
    setting.read(setting, setting.default_value, read_default);
    EXPECT_EQ(read_default.adapter, defaults.adapter);
    EXPECT_EQ(read_default.rounds_per_second, defaults.rounds_per_second);
    EXPECT_EQ(read_default.unlimited_speed, defaults.unlimited_speed);
    EXPECT_EQ(read_default.record_seconds, defaults.record_seconds);
    EXPECT_EQ(read_default.show_frame_rate, defaults.show_frame_rate);
  }
  // The adapter's words are the adapters table's names.
  for (const std::string_view choice : pc::setting_named("SWEEPS_ADAPTER").choices) {
    EXPECT_TRUE(pc::adapter_by_name(choice).has_value()) << choice;
  }
  EXPECT_THROW(pc::setting_named("SWEEPS_NOTHING"), std::logic_error);
}

struct ReadCase {
  std::vector<std::string> entries;
  std::string refused;  // a piece of the refusal, "" when accepted
};

TEST(SettingTable, ValuesAreAcceptedAndRefusedAsTheTableSays) {
  const std::string high = std::to_string(speed_setting().high);
  const std::string over = std::to_string(speed_setting().high + 1);
  const std::vector<ReadCase> cases{
      {{"SWEEPS_SPEED=max"}, ""},
      {{"SWEEPS_SPEED=" + high}, ""},
      {{"SWEEPS_SPEED=" + over}, "SWEEPS_SPEED=\"" + over + "\" is not accepted: use"},
      {{"SWEEPS_SPEED=" + over}, "to " + high + ", or max"},
      {{"SWEEPS_SPEED=0"}, "from 1 to"},
      {{"SWEEPS_ADAPTER=mda"}, "use vga, ega, cga, hercules or none"},
      {{"SWEEPS_DISPLAY=tv"}, "use window, terminal or headless"},
      {{"SWEEPS_CLOCK=2147483648"}, "SWEEPS_CLOCK="},
      {{"SWEEPS_RECORD=.gif"}, "ending in .gif"},
      {{"SWEEPS_RECORD=a.GIF"}, ""},
      {{"SWEEPS_RECORD_SECONDS=3601"}, "from 1 to 3600"},
      {{"SWEEPS_FPS=on"}, ""},
      {{"SWEEPS_FPS=yes"}, "use off or on"},
      {{"SWEEPS_GEOMETRY=640x480+10+20"}, ""},
      {{"SWEEPS_GEOMETRY=640"}, "SWEEPS_GEOMETRY=\"640\""},
      {{"XSCREENSAVER_WINDOW="}, ""},  // a shell's way of unsetting it for one command
      {{"XSCREENSAVER_WINDOW=08"}, ""},
      {{"XSCREENSAVER_WINDOW=0x"}, "XSCREENSAVER_WINDOW=\"0x\""},
      // Calls that rise are a script; any that does not is named.
      {{"SWEEPS_KEYS=1:32 3:0+72"}, ""},
      {{"SWEEPS_KEYS=5:0 2:0 3:72"}, "the entry \"2:0\" does not come after call 5"},
      {{"SWEEPS_KEYS=2:0 2:1"}, "the entry \"2:1\" does not come after call 2"},
      {{"SWEEPS_KEYS=1:256"}, "SWEEPS_KEYS=\"1:256\" is not accepted"},
      // A number that cannot be negative takes no sign, in every setting alike.
      {{"SWEEPS_CLOCK=-0"}, "SWEEPS_CLOCK=\"-0\" is not accepted"},
      {{"SWEEPS_CLOCK=0"}, ""},
      {{"SWEEPS_KEYS=1:-0"}, "SWEEPS_KEYS=\"1:-0\" is not accepted"},
      // A refused value of any length is quoted to its first 200 bytes, with its length.
      {{"SWEEPS_ADAPTER=" + std::string(130000, 'v')},
       "SWEEPS_ADAPTER=\"" + std::string(200, 'v') + "\"... (130000 bytes) is not accepted"},
  };
  for (const ReadCase& c : cases) {
    const std::string message = refusal(c.entries);
    if (c.refused.empty()) {
      EXPECT_EQ(message, "") << c.entries.front();
    } else {
      EXPECT_NE(message.find(c.refused), std::string::npos) << c.entries.front() << ": " << message;
    }
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 0);
    EXPECT_LT(message.size(), 500u) << message.substr(0, 500);
  }
  const pc::Settings read_values = read({"SWEEPS_FPS=on", "SWEEPS_GEOMETRY=640x480+10+20"});
  EXPECT_TRUE(read_values.show_frame_rate);
  EXPECT_EQ(read_values.window_geometry, (pc::WindowGeometry{640, 480, pc::WindowOffset{10, 20}}));
}

TEST(XWindowId, DecimalOrHexWithinTwentyNineBitsNeverOctal) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> id;
  };
  const std::vector<Case> cases{
      {"010", 10},
      {"08", 8},
      {"0x10", 16},
      {"0X1fffffff", 0x1FFFFFFF},
      {"536870911", 0x1FFFFFFF},
      {"536870912", {}},
      {"0x20000000", {}},
      {"0", {}},
      {"0x0", {}},
      {"-1", {}},
      {"+5", {}},
      {"0x-5", {}},
      {"", {}},
      {"0x", {}},
      {" 5", {}},
      {"5 ", {}},
      {"0x40001bzz", {}},
      {"99999999999999999999", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::parse_x_window_id(c.text), c.id) << c.text;
}

TEST(WindowGeometry, TheXFormOfSizeAndPlace) {
  using pc::WindowGeometry;
  using pc::WindowOffset;
  struct Case {
    std::string text;
    std::optional<WindowGeometry> geometry;
  };
  const std::vector<Case> cases{
      {"640x480", WindowGeometry{640, 480, {}}},
      {"1x1+0+0", WindowGeometry{1, 1, WindowOffset{0, 0}}},
      {"16384x16384", WindowGeometry{16384, 16384, {}}},
      {"=640X480", WindowGeometry{640, 480, {}}},
      // Offsets after '-' count from the right and bottom edges, mixed signs too.
      {"400x300-10-10", WindowGeometry{400, 300, WindowOffset{10, 10, true, true}}},
      {"400x300+10-0", WindowGeometry{400, 300, WindowOffset{10, 0, false, true}}},
      {"400x300-0+5", WindowGeometry{400, 300, WindowOffset{0, 5, true, false}}},
      // The place alone keeps the host's size; a signed offset lies beyond the edge.
      {"+20+30", WindowGeometry{0, 0, WindowOffset{20, 30}}},
      {"-20-30", WindowGeometry{0, 0, WindowOffset{20, 30, true, true}}},
      {"+-5+-6", WindowGeometry{0, 0, WindowOffset{-5, -6}}},
      {"16385x480", {}},
      {"0x480", {}},
      {"640x", {}},
      {"x480", {}},
      {"640x480+10", {}},
      {"640x480-10", {}},
      {"640x480+10+20+30", {}},
      {"640x480+10+20-", {}},
      {"640x480+16385+0", {}},
      {"640+8104x0+20", {}},  // an "x" only after the place: no size at all
      {"640x480x2", {}},
      {"640x480++1+1", {}},
      {"=", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::parse_window_geometry(c.text), c.geometry) << c.text;

  // The top-left corner of a 400x300 window on a 1024x768 screen.
  EXPECT_EQ(pc::window_origin(WindowOffset{10, 20}, 400, 300, 1024, 768), (std::pair{10, 20}));
  EXPECT_EQ(pc::window_origin(WindowOffset{10, 20, true, true}, 400, 300, 1024, 768),
            (std::pair{614, 448}));
  EXPECT_EQ(pc::window_origin(WindowOffset{0, 0, true, false}, 400, 300, 1024, 768),
            (std::pair{624, 0}));
}

TEST(UnknownSettings, AMisspeltSweepsVariableIsWarnedOfWithTheNearestSetting) {
  struct Case {
    std::vector<const char*> environment;
    std::vector<std::string> warnings;
  };
  const std::string tail = " is not a setting and is ignored (the nearest is ";
  const std::vector<Case> cases{
      {{"SWEEPS_SPEEED=1"}, {"SWEEPS_SPEEED" + tail + "SWEEPS_SPEED)"}},
      {{"SWEEPS_ADAPTR=ega", "HOME=/root", "SWEEPS_KEYS=1:32"},
       {"SWEEPS_ADAPTR" + tail + "SWEEPS_ADAPTER)"}},
      {{"SWEEPS_RECORD_SECOND=5", "SWEEPS_TRACES=t"},
       {"SWEEPS_RECORD_SECOND" + tail + "SWEEPS_RECORD_SECONDS)",
        "SWEEPS_TRACES" + tail + "SWEEPS_TRACE)"}},
      {{"SWEEPS_SPEED=1", "XSCREENSAVER_WINDOW=5", "MY_SWEEPS_SPEEED=1", "SWEEPS"}, {}},
  };
  for (Case c : cases) {
    c.environment.push_back(nullptr);
    EXPECT_EQ(pc::unknown_setting_warnings(c.environment.data()), c.warnings)
        << c.environment.front();
  }
}

TEST(AddressParameters, ThePageReadsTheTablesSettingsByTheirParameters) {
  const pc::Settings settings =
      pc::settings_from_address({{"adapter", "ega"}, {"speed", "max"}, {"seed", "42"}});
  EXPECT_EQ(settings.adapter, pc::Adapter::ega);
  EXPECT_TRUE(settings.unlimited_speed);
  EXPECT_EQ(settings.fixed_clock, 42);
  // Only a setting with an address parameter can be given by the address.
  EXPECT_FALSE(
      pc::settings_from_address({{"SWEEPS_TRACE", "x"}, {"trace", "x"}}).trace_path.size());
  const std::string over = std::to_string(speed_setting().high + 1);
  try {
    pc::settings_from_address({{"speed", over}});
    ADD_FAILURE() << "speed=" << over << " was accepted";
  } catch (const pc::SettingsError& error) {
    EXPECT_EQ(std::string(error.what()), "speed=\"" + over + "\" is not accepted: use " +
                                             pc::accepted_values(speed_setting()));
  }
}

TEST(PeriodMachines, FromASlowPcToAFastOneEachAcceptedAndTheUsualOneTheDefault) {
  const auto machines = pc::period_machines();
  ASSERT_GE(machines.size(), 3u);
  for (std::size_t i = 0; i < machines.size(); ++i) {
    const std::string speed = std::to_string(machines[i].rounds_per_second);
    EXPECT_FALSE(pc::value_problem(speed_setting(), speed).has_value()) << speed;
    EXPECT_NE(machines[i].label.find("MHz"), std::string_view::npos) << machines[i].label;
    if (i > 0) {
      EXPECT_GT(machines[i].rounds_per_second, machines[i - 1].rounds_per_second);
    }
  }
  EXPECT_EQ(std::to_string(pc::usual_period_machine().rounds_per_second),
            speed_setting().default_value);
  EXPECT_NE(&pc::usual_period_machine(), &machines.front());
  EXPECT_NE(&pc::usual_period_machine(), &machines.back());
}

// ---- the executables ------------------------------------------------------------------------

const std::string bin = SWEEPS_BIN_DIR;

// Runs `words` through env, with DISPLAY removed unless `keep_display`, and the machine set to
// run headless at full speed until the first key test.
CommandResult run(std::vector<std::string> words, bool keep_display = false) {
  std::vector<std::string> argv{"env", "-u", "XSCREENSAVER_WINDOW", "-u", "WAYLAND_DISPLAY"};
  if (!keep_display) argv.insert(argv.end(), {"-u", "DISPLAY"});
  argv.insert(argv.end(), words.begin(), words.end());
  return run_command(argv);
}

std::string generated(const std::vector<std::string>& what) {
  std::vector<std::string> argv{bin + "/sweeps", "generate"};
  argv.insert(argv.end(), what.begin(), what.end());
  const CommandResult result = run_command(argv);
  EXPECT_EQ(result.status, 0) << result.errors;
  return result.output;
}

// `words` run headless, ended by a key at the first keyboard call, with a fixed clock.
std::vector<std::string> with(std::vector<std::string> words) {
  const std::vector<std::string> headless{"SWEEPS_DISPLAY=headless", "SWEEPS_KEYS=1:32",
                                          "SWEEPS_CLOCK=1"};
  words.insert(words.begin(), headless.begin(), headless.end());
  return words;
}

// The manual's FILES names every driver file the machine knows and the folders a program reads
// them from, in the order it looks.
TEST(ManualFiles, NameEveryDriverFileAndTheFoldersInTheOrderTheyAreRead) {
  const std::string page = generated({"man1"});
  const std::size_t start = page.find("\n.SH FILES\n");
  ASSERT_NE(start, std::string::npos);
  const std::string files = page.substr(start, page.find("\n.SH ", start + 1) - start);
  for (const pc::DriverInfo& info : pc::driver_table())
    EXPECT_NE(files.find("\n.I " + std::string(info.file_name) + ".BGI\n"), std::string::npos)
        << info.file_name << files;
  EXPECT_NE(files.find("the current directory, then the program's own folder"), std::string::npos)
      << files;
  for (const char* file : {"~/.xscreensaver", "~/.tmux.conf", "~/.screenrc"})
    EXPECT_NE(files.find(file), std::string::npos) << file;
}

// The adapter menu of a hack's settings shows the adapters by their usual names.
TEST(AdapterMenu, ShowsTheAdaptersInTheirUsualCapitals) {
  const std::string description = generated({"xml", "glide_edge"});
  for (const char* label : {"VGA adapter", "EGA adapter", "CGA adapter", "Hercules adapter"})
    EXPECT_NE(description.find("_label=\"" + std::string(label) + "\""), std::string::npos)
        << label;
  EXPECT_EQ(description.find("HERCULES"), std::string::npos);
}

TEST(SpeedLimit, FollowsItsOneRowIntoEveryProgramOptionPageAndDocument) {
  const pc::Setting& speed = speed_setting();
  const std::string high = std::to_string(speed.high);
  const std::string over = std::to_string(speed.high + 1);
  struct Case {
    std::string what;
    std::vector<std::string> words;
    int status;
  };
  const std::vector<Case> cases{
      {"the program", with({"SWEEPS_SPEED=" + high, bin + "/glide_edge"}), 0},
      {"the program", with({"SWEEPS_SPEED=" + over, bin + "/glide_edge"}), 2},
      {"the launcher", with({bin + "/sweeps", "run", "glide_edge", "--speed", high}), 0},
      {"the launcher", with({bin + "/sweeps", "run", "glide_edge", "--speed", over}), 2},
      // The hack checks its switches first, then finds no display (status 1).
      {"the hack", {bin + "/hacks/glide_edge", "--speed", high}, 1},
      {"the hack", {bin + "/hacks/glide_edge", "-speed", over}, 2},
  };
  for (const Case& c : cases) {
    const CommandResult result = run(c.words);
    EXPECT_EQ(result.status, c.status) << c.what << " " << c.words.back() << ": " << result.errors;
    if (c.status == 2) {
      EXPECT_NE(result.errors.find("to " + high + ", or max"), std::string::npos)
          << c.what << ": " << result.errors;
    }
  }

  // The page's address goes through the same row.
  EXPECT_EQ(pc::settings_from_address({{"speed", high}}).rounds_per_second, speed.high);
  EXPECT_THROW(pc::settings_from_address({{"speed", over}}), pc::SettingsError);

  // The documents show the range and the menu as the table has them.
  const std::string synopsis = pc::value_synopsis(speed);
  EXPECT_NE(generated({"man1"}).find(synopsis), std::string::npos) << synopsis;
  const std::string man6 = generated({"man6"});
  EXPECT_NE(man6.find(synopsis), std::string::npos) << "the hack's manual: " << synopsis;
  const std::string xml = generated({"xml", "glide_edge"});
  for (const pc::PeriodMachine& machine : pc::period_machines()) {
    EXPECT_NE(man6.find(std::string(machine.label)), std::string::npos) << machine.label;
    EXPECT_NE(xml.find(std::string(machine.label)), std::string::npos) << machine.label;
    if (&machine != &pc::usual_period_machine()) {
      EXPECT_NE(xml.find("--speed " + std::to_string(machine.rounds_per_second)),
                std::string::npos);
    }
  }
  // The completion offers the table's words: the speed's "max", the adapters.
  const std::string completion = generated({"bash-completion"});
  EXPECT_NE(completion.find("--speed) COMPREPLY=($(compgen -W \"" + std::string(speed.word)),
            std::string::npos)
      << completion;
  // A number with no word beside it has nothing to offer.
  EXPECT_NE(completion.find("--seed) COMPREPLY=(); return ;;"), std::string::npos) << completion;
  std::string adapters;
  for (const std::string_view choice : pc::setting_named("SWEEPS_ADAPTER").choices)
    adapters += (adapters.empty() ? "" : " ") + std::string(choice);
  EXPECT_NE(completion.find("--adapter) COMPREPLY=($(compgen -W \"" + adapters + "\""),
            std::string::npos);
}

// The frame rate is one row: its range and its defaults reach the hosts, the launcher, the hack,
// the page's address, the manual pages, the completion and the screensaver description from it.
TEST(FrameRate, FollowsItsOneRowIntoEveryHostOptionPageAndDocument) {
  using namespace std::chrono_literals;
  const pc::Setting& rate = pc::setting_named("SWEEPS_FRAME_RATE");
  const std::string high = std::to_string(rate.high), over = std::to_string(rate.high + 1);
  const auto default_of = [](std::string_view text) { return std::stoi(std::string(text)); };

  // The hosts' rates: the row's defaults (a terminal's its own), else what was asked.
  pc::Settings unset, asked;
  asked.frame_rate = 20;
  EXPECT_EQ(pc::frame_rate(unset, pc::Display::window), default_of(rate.default_value));
  EXPECT_EQ(pc::frame_rate(unset, pc::Display::terminal), default_of(rate.terminal_default));
  EXPECT_EQ(pc::frame_rate(asked, pc::Display::window), 20);
  EXPECT_EQ(pc::frame_rate(asked, pc::Display::terminal), 20);
  EXPECT_EQ(pc::frame_period(static_cast<int>(rate.high)), 10ms) << "the top is every step";
  EXPECT_EQ(pc::frame_period(50), 20ms);
  EXPECT_EQ(pc::frame_period(static_cast<int>(rate.low)), 1s);

  struct Case {
    std::vector<std::string> words;
    int status;
  };
  const std::vector<Case> cases{
      {with({"SWEEPS_FRAME_RATE=" + high, bin + "/glide_edge"}), 0},
      {with({"SWEEPS_FRAME_RATE=" + over, bin + "/glide_edge"}), 2},
      {with({"SWEEPS_FRAME_RATE=0", bin + "/glide_edge"}), 2},
      {with({bin + "/sweeps", "run", "glide_edge", "--frame-rate", high}), 0},
      {with({bin + "/sweeps", "run", "glide_edge", "--frame-rate", over}), 2},
      // The hack checks its switches first, then finds no display (status 1).
      {{bin + "/hacks/glide_edge", "--frame-rate", high}, 1},
      {{bin + "/hacks/glide_edge", "-frame-rate", over}, 2},
  };
  for (const Case& c : cases) {
    const CommandResult result = run(c.words);
    EXPECT_EQ(result.status, c.status) << c.words.back() << ": " << result.errors;
    if (c.status == 2) {
      EXPECT_NE(result.errors.find("from " + std::to_string(rate.low) + " to " + high),
                std::string::npos)
          << result.errors;
    }
  }
  EXPECT_EQ(pc::settings_from_address({{std::string(rate.address), high}}).frame_rate,
            static_cast<int>(rate.high));
  try {
    pc::settings_from_address({{std::string(rate.address), over}});
    ADD_FAILURE() << "the page took " << over;
  } catch (const pc::SettingsError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with(std::string(rate.address) + "="))
        << error.what();
  }

  // The documents: the range and both defaults in the manuals, the slider over the row.
  const std::string synopsis = pc::value_synopsis(rate);
  const std::string defaults = "default " + std::string(rate.default_value) + ", " +
                               std::string(rate.terminal_default) + " in a terminal";
  for (const std::string& page : {generated({"man1"}), generated({"man6"})}) {
    EXPECT_NE(page.find(synopsis), std::string::npos) << synopsis;
    EXPECT_NE(page.find(defaults), std::string::npos) << defaults;
  }
  EXPECT_NE(generated({"man6"}).find("frame\\-rate"), std::string::npos) << "the hack's switch";
  const std::string xml = generated({"xml", "glide_edge"});
  const std::string slider = "arg=\"--frame-rate %\" _label=\"Frame rate\"";
  EXPECT_NE(xml.find(slider), std::string::npos) << xml;
  EXPECT_NE(xml.find("low=\"" + std::to_string(rate.low) + "\" high=\"" + high + "\" default=\"" +
                     std::string(rate.default_value) + "\""),
            std::string::npos)
      << xml;
  const std::string completion = generated({"bash-completion"});
  EXPECT_NE(completion.find("--frame-rate"), std::string::npos) << completion;
}

TEST(Settings, AProgramWarnsOfAMisspeltSettingAndRunsOnButRefusesFallingKeys) {
  const CommandResult warned = run({"SWEEPS_DISPLAY=headless", "SWEEPS_SPEED=max",
                                    "SWEEPS_KEYS=1:32", "SWEEPS_SPEEED=1", bin + "/glide_edge"});
  EXPECT_EQ(warned.status, 0) << warned.errors;
  EXPECT_EQ(warned.errors,
            "glide_edge: SWEEPS_SPEEED is not a setting and is ignored (the nearest is "
            "SWEEPS_SPEED)\n");
  const CommandResult falling = run({"SWEEPS_DISPLAY=headless", "SWEEPS_SPEED=max",
                                     "SWEEPS_KEYS=5:0 2:0 3:72", bin + "/glide_edge"});
  EXPECT_EQ(falling.status, 2);
  EXPECT_NE(falling.errors.find("\"2:0\""), std::string::npos) << falling.errors;
  EXPECT_EQ(std::count(falling.errors.begin(), falling.errors.end(), '\n'), 1) << falling.errors;
}

struct HackCase {
  std::vector<std::string> words;  // after the hack's path; NAME=VALUE before it go to env
  int status;
  std::string message;  // a piece of the one line on standard error, or of the output
};

void expect_hack(const HackCase& c, bool keep_display) {
  std::vector<std::string> words;
  std::size_t i = 0;
  for (; i < c.words.size() && c.words[i].find('=') != std::string::npos && c.words[i][0] != '-';
       ++i)
    words.push_back(c.words[i]);
  words.push_back(bin + "/hacks/glide_edge");
  words.insert(words.end(), c.words.begin() + static_cast<std::ptrdiff_t>(i), c.words.end());
  const CommandResult result = run(words, keep_display);
  std::string said = result.errors + result.output;
  EXPECT_EQ(result.status, c.status) << words.back() << ": " << said;
  EXPECT_NE(said.find(c.message), std::string::npos) << words.back() << ": " << said;
  if (c.status != 0) {
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << said;
  }
}

TEST(Hack, TakesXscreensaversSwitchesAndSaysWhatIsWrongInTheUsersTerms) {
  const std::vector<HackCase> cases{
      {{}, 1, "glide_edge: no X display to draw on: DISPLAY is not set"},
      {{"-window"}, 1, "DISPLAY is not set"},
      {{"-root"}, 1, "no window to draw in: no X display"},
      {{"DISPLAY=:99999", "-root"}, 1, "cannot open the X display \":99999\""},
      {{"--window-id", "-1"}, 2, "--window-id \"-1\" is not accepted"},
      {{"-window-id", "0x20000000"}, 2, "--window-id \"0x20000000\" is not accepted"},
      {{"XSCREENSAVER_WINDOW=garbage", "-root"}, 2, "XSCREENSAVER_WINDOW=\"garbage\" is not"},
      {{"XSCREENSAVER_WINDOW=0", "--root"}, 2, "XSCREENSAVER_WINDOW=\"0\" is not accepted"},
      {{"-geometry", "640"}, 2, "\"640\" is not accepted: use WIDTHxHEIGHT"},
      {{"-adapter", "mda"}, 2, "use vga, ega, cga, hercules or none"},
      {{"-frobnicate"}, 2, "frobnicate"},
      // Every switch of xscreensaver's hacks, with one dash or two, then help: status 0.
      {{"-fps", "-window", "-geometry", "640x480", "-mono", "-install", "-noinstall", "-visual",
        "default", "--sync", "-no-fps", "-display", ":0", "--help"},
       0,
       "--fps"},
      {{"-version"}, 0, "glide_edge (sweeps "},
      {{"--version"}, 0, "glide_edge (sweeps "},
  };
  for (const HackCase& c : cases) expect_hack(c, false);
}

TEST(Hack, AWindowIdIsCheckedOnTheDisplayAndNamedAsTheSwitch) {
  if (!test_support::Xvfb::installed()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  const test_support::Xvfb xvfb(320, 240);
  const std::vector<HackCase> cases{
      {{"--window-id", "0x123456"}, 1, "--window-id 0x123456: the display has no such window"},
      {{"-window-id", "010"}, 1, "--window-id 010: the display has no such window"},
  };
  for (const HackCase& c : cases) expect_hack(c, true);
}

// Starts the hack with `switches` on the Xvfb display, waits for its window (titled after the
// program) to show a picture, and returns what the window shows; the hack is then ended with
// SIGTERM as xscreensaver ends it.
std::optional<test_support::RgbPixels> hack_window(const std::vector<std::string>& switches,
                                                   std::vector<std::string> settings) {
  std::vector<std::string> words{bin + "/hacks/glide_edge"};
  words.insert(words.end(), switches.begin(), switches.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const test_support::TemporaryDirectory scratch;
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (std::string& setting : settings) ::putenv(setting.data());
    if (::chdir(scratch.path().c_str()) != 0) ::_exit(120);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::optional<test_support::RgbPixels> shown;
  for (int attempt = 0; attempt < 50 && !shown; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto window = test_support::find_window("glide_edge");
    if (!window) continue;
    // The frame rate is first told after a whole second of frames.
    if (attempt < 15) continue;
    shown = test_support::screenshot(*window);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return shown;
}

// Whether the window's bottom-left corner shows "FPS:" exactly as the overlay draws it at
// `scale`: white dots on black, dot for dot (a line of the picture cannot look like that).
bool shows_frame_rate(const test_support::RgbPixels& pixels, int scale) {
  const pc::OverlayBitmap label = pc::render_overlay_text("FPS:", scale);
  if (pixels.width < label.width || pixels.height < label.height) return false;
  const int top = pixels.height - label.height;
  for (int y = 0; y < label.height; ++y)
    for (int x = 0; x < label.width; ++x) {
      const bool on = label.on[static_cast<std::size_t>(y * label.width + x)] != 0;
      if (pixels.at(x, top + y) != (on ? pc::Rgb{255, 255, 255} : pc::Rgb{0, 0, 0})) return false;
    }
  return true;
}

TEST(Hack, AWindowOfItsOwnTakesTheGeometryAndShowsTheFrameRateOverThePicture) {
  if (!test_support::Xvfb::installed()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  const test_support::Xvfb xvfb(800, 600);
  // A fixed clock; the slowest speed keeps the line's path short in the time looked at.
  const std::vector<std::string> settings{"SWEEPS_CLOCK=3", "SWEEPS_SPEED=50000"};
  const auto with_rate = hack_window({"-window", "-geometry", "640x480", "-fps"}, settings);
  ASSERT_TRUE(with_rate.has_value()) << "no window titled glide_edge";
  EXPECT_EQ(with_rate->width, 640);
  EXPECT_EQ(with_rate->height, 480);
  // "FPS: N.N" in white on a black box in the bottom-left corner, two pixels a dot at 480 rows.
  EXPECT_TRUE(shows_frame_rate(*with_rate, 2));

  const auto without = hack_window({"-window", "-geometry", "320x240+10+10"}, settings);
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(without->width, 320);
  EXPECT_EQ(without->height, 240);
  EXPECT_FALSE(shows_frame_rate(*without, 1)) << "a frame rate not asked for";
}

}  // namespace
