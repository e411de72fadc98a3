// The web page's host: the emulated PC's screen in a <canvas>, its keys from the page, its
// console text in the page's 80x25 text screen, and its sleeps given back to the browser.
//
// The page's script (page/page.js) owns the canvas and the text screen; this host calls it
// through the functions of `Module.sweepsPage` and nothing else. The host keeps the screen's
// picture as the canvas's RGBA pixels in the module's memory, converting what each present
// changed, so the page only puts the changed rectangle of it on the canvas (compiled code
// converts at a fraction of what the page's script spends on it). Sleeping suspends the program
// (Asyncify) until the deadline or the next key, so an idle page costs the browser little.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pc/host.h"
#include "pc/settings.h"

namespace web {

class WebHost final : public pc::Host {
 public:
  std::chrono::nanoseconds open(const pc::ScreenView& screen, std::string_view title) override;
  void present(const pc::Update& update) override;
  pc::TimePoint now() override { return pc::Clock::now(); }
  void sleep_until(pc::TimePoint deadline) override;
  pc::KeyState poll_keys(std::vector<std::uint8_t>& keys) override;
  void write_text(std::string_view text) override;
  void close() override;

  // The screenshot of the screen shown now: the picture at the monitor's shape, as the rows of
  // an 8-bit paletted PNG (each a filter byte of 0, "none", then its colour numbers) and the 16
  // colours as the PNG's palette. Empty while no graphics are open.
  struct Screenshot {
    int width = 0;
    int height = 0;
    std::uint8_t palette[16 * 3] = {};
    std::vector<std::uint8_t> rows;
  };
  const Screenshot& screenshot();

  // The run's settings, before it starts: the frame rate is theirs, as a window's.
  void use_settings(const pc::Settings& settings) {
    frame_period_ = pc::frame_period(settings, pc::Display::window);
  }

 private:
  // Converts `area` of the screen into picture_ with the colours shown now.
  void convert(const pc::Rect& area);
  // Converts the whole screen with the colours shown now, and puts in changed_ the rectangle
  // of each band of rows where the picture now differs.
  void recolour_changed();
  static constexpr int changed_band_rows = 32;

  pc::ScreenView screen_;
  bool open_ = false;
  bool shown_once_ = false;        // the first present since open() converted every pixel
  std::vector<pc::Rect> changed_;  // what a change of colours changed, for the page
  Screenshot screenshot_;
  // The screen as the canvas shows it: one RGBA word (red in the lowest byte, as the canvas
  // reads the bytes) per pixel, row by row.
  std::vector<std::uint32_t> picture_;
  std::uint32_t words_[16] = {};  // the RGBA word of each colour number, for the present
  pc::TimePoint last_yield_{};
  std::chrono::nanoseconds frame_period_ = pc::frame_period(pc::Settings{}, pc::Display::window);
};

// The page's one host: a page shows one machine at a time.
WebHost& page_host();

}  // namespace web
