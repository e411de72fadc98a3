// The terminal's settings as program start reads them for the terminal host: the terminal's
// frame period, not a window's, and the names the host's choice of form depends on, read as
// getenv(3) would (a variable set but empty is no mark of a multiplexer; the first entry of a
// name counts).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pc/settings.h"
#include "terminal/settings.h"

namespace {

using namespace std::chrono_literals;

terminal::TerminalSettings from(std::vector<const char*> environment,
                                const pc::Settings& settings = {}) {
  environment.push_back(nullptr);
  return terminal::terminal_settings_from(settings, environment.data());
}

TEST(TerminalSettings, TheFramePeriodIsTheTerminalsUnlessTheRunSetsARate) {
  EXPECT_EQ(from({}).frame_period, pc::frame_period(pc::Settings{}, pc::Display::terminal));
  EXPECT_NE(from({}).frame_period, pc::frame_period(pc::Settings{}, pc::Display::window));
  pc::Settings every_step;
  every_step.frame_rate = 100;
  EXPECT_EQ(from({}, every_step).frame_period, 10ms);
}

struct Names {
  const char* name;
  std::vector<const char*> environment;
  std::string term, colour_term;
  bool inside_tmux, inside_gnu_screen;
};

class TerminalNames : public ::testing::TestWithParam<Names> {};

TEST_P(TerminalNames, AreReadAsGetenvReadsThem) {
  const Names& names = GetParam();
  const terminal::TerminalSettings settings = from(names.environment);
  EXPECT_EQ(settings.term, names.term);
  EXPECT_EQ(settings.colour_term, names.colour_term);
  EXPECT_EQ(settings.inside_tmux, names.inside_tmux);
  EXPECT_EQ(settings.inside_gnu_screen, names.inside_gnu_screen);
  EXPECT_EQ(settings.inside_multiplexer(), names.inside_tmux || names.inside_gnu_screen);
  // Every entry is kept for libchafa's detection, as given.
  ASSERT_EQ(settings.environment.size(), names.environment.size());
  for (std::size_t i = 0; i < names.environment.size(); ++i)
    EXPECT_EQ(settings.environment[i], names.environment[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, TerminalNames,
    ::testing::Values(
        Names{"None", {}, "", "", false, false},
        Names{"Plain",
              {"HOME=/x", "TERM=xterm-256color", "COLORTERM=truecolor"},
              "xterm-256color",
              "truecolor",
              false,
              false},
        Names{"InsideTmux",
              {"TMUX=/tmp/tmux-0/default,1,0", "TERM=tmux-256color"},
              "tmux-256color",
              "",
              true,
              false},
        Names{"InsideScreen", {"STY=123.pts-1.host", "TERM=screen"}, "screen", "", false, true},
        Names{"EmptyMarksAreNone", {"TMUX=", "STY="}, "", "", false, false},
        Names{"FirstEntryCounts", {"TERM=vt100", "TERM=xterm"}, "vt100", "", false, false},
        Names{"ANameThatOnlyBeginsTheSame", {"TERMINAL=x", "TMUXX=1"}, "", "", false, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
