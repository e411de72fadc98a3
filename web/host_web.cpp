#include "web/host_web.h"

#include <emscripten.h>

#include <algorithm>
#include <string>

#include "pc/monitor_shape.h"

// ---- the page's side ------------------------------------------------------------------------
//
// Each function hands plain numbers and addresses in the module's memory to the page's script,
// which reads the pixels and colours from there.

// clang-format off
EM_JS(void, page_open, (int width, int height, const char* title, const std::uint32_t* picture,
                       double frame_ms), {
  Module.sweepsPage.open(width, height, UTF8ToString(title), picture, frame_ms);
});
EM_JS(void, page_present, (const std::uint8_t* pixels, const void* colours, const int* rects,
                           int count, int whole), {
  Module.sweepsPage.present(pixels, colours, rects, count, whole !== 0);
});
EM_JS(void, page_close, (), { Module.sweepsPage.close(); });
EM_JS(void, page_text, (const char* text, int length), {
  Module.sweepsPage.text(HEAPU8.subarray(text, text + length));
});
EM_JS(int, page_take_keys, (std::uint8_t* buffer, int capacity), {
  return Module.sweepsPage.takeKeys(buffer, capacity);
});
// Resolves after `ms` milliseconds, or sooner when a key arrives.
EM_ASYNC_JS(void, page_sleep, (double ms), {
  await Module.sweepsPage.sleep(ms);
});
// clang-format on

namespace web {

static_assert(sizeof(pc::ShownColours) == 16 * 3, "the page reads the colours as 48 bytes");
static_assert(sizeof(pc::Rect) == 4 * sizeof(int), "the page reads a rectangle as four ints");

std::chrono::nanoseconds WebHost::open(const pc::ScreenView& screen, std::string_view title) {
  screen_ = screen;
  open_ = true;
  shown_once_ = false;
  // Opaque black until the first present, which converts the whole screen.
  picture_.assign(static_cast<std::size_t>(screen.width) * static_cast<std::size_t>(screen.height),
                  0xff000000u);
  const std::string name(title);
  page_open(screen.width, screen.height, name.c_str(), picture_.data(),
            std::chrono::duration<double, std::milli>(frame_period_).count());
  return frame_period_;
}

void WebHost::convert(const pc::Rect& area) {
  const auto width = static_cast<std::size_t>(screen_.width);
  for (int y = area.top; y <= area.bottom; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * width;
    const std::uint8_t* from = screen_.pixels + row;
    std::uint32_t* to = picture_.data() + row;
    // Colour numbers are 0..15 in every mode; the mask keeps the table read within it.
    for (int x = area.left; x <= area.right; ++x) to[x] = words_[from[x] & 15];
  }
}

void WebHost::present(const pc::Update& update) {
  const pc::Rect whole_screen{0, 0, screen_.width - 1, screen_.height - 1};
  for (std::size_t i = 0; i < 16; ++i) {
    const pc::Rgb& rgb = (*screen_.colours)[i];
    words_[i] = 0xff000000u | static_cast<std::uint32_t>(rgb.b) << 16 |
                static_cast<std::uint32_t>(rgb.g) << 8 | rgb.r;
  }
  if (update.whole && shown_once_) {
    // New colours (a palette or DAC change): the picture is converted anew, and only what now
    // looks different is put on the canvas, a rectangle a band of rows: a ramp that turns the
    // trail's colours leaves the background, and the canvas, alone.
    recolour_changed();
    page_present(screen_.pixels, screen_.colours, reinterpret_cast<const int*>(changed_.data()),
                 static_cast<int>(changed_.size()), 0);
    return;
  }
  const std::span<const pc::Rect> parts =
      update.whole ? std::span<const pc::Rect>(&whole_screen, 1) : update.parts;
  for (const pc::Rect& part : parts) convert(part);
  shown_once_ = true;
  page_present(screen_.pixels, screen_.colours, reinterpret_cast<const int*>(parts.data()),
               static_cast<int>(parts.size()), update.whole ? 1 : 0);
}

void WebHost::recolour_changed() {
  changed_.clear();
  const auto width = static_cast<std::size_t>(screen_.width);
  for (int band_top = 0; band_top < screen_.height; band_top += changed_band_rows) {
    pc::Rect band{screen_.width, -1, -1, -1};
    const int band_end = std::min(screen_.height, band_top + changed_band_rows);
    for (int y = band_top; y < band_end; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * width;
      const std::uint8_t* from = screen_.pixels + row;
      std::uint32_t* to = picture_.data() + row;
      for (int x = 0; x < screen_.width; ++x) {
        const std::uint32_t word = words_[from[x] & 15];
        if (to[x] == word) continue;
        to[x] = word;
        band.left = std::min(band.left, x);
        band.right = std::max(band.right, x);
        if (band.top < 0) band.top = y;
        band.bottom = y;
      }
    }
    if (!band.empty()) changed_.push_back(band);
  }
}

void WebHost::sleep_until(pc::TimePoint deadline) {
  const auto wait = std::chrono::duration<double, std::milli>(deadline - now()).count();
  page_sleep(std::max(0.0, wait));
  last_yield_ = now();
}

pc::KeyState WebHost::poll_keys(std::vector<std::uint8_t>& keys) {
  // A program that never sleeps (speed "max", a long menu wait) still gives the page a turn
  // once a refresh, so keys arrive, frames are painted and the page never hangs.
  if (now() - last_yield_ >= frame_period_) {
    page_sleep(0);
    last_yield_ = now();
  }
  std::uint8_t arrived[64];
  while (true) {
    const int count = page_take_keys(arrived, static_cast<int>(sizeof arrived));
    keys.insert(keys.end(), arrived, arrived + count);
    if (count < static_cast<int>(sizeof arrived)) break;
  }
  return pc::KeyState::open;
}

void WebHost::write_text(std::string_view text) {
  page_text(text.data(), static_cast<int>(text.size()));
}

void WebHost::close() {
  open_ = false;
  page_close();
}

const WebHost::Screenshot& WebHost::screenshot() {
  screenshot_ = Screenshot{};
  if (!open_) return screenshot_;
  const pc::ShapedPicture picture = pc::monitor_shaped_picture(screen_);
  screenshot_.width = picture.size.width;
  screenshot_.height = picture.size.height;
  for (std::size_t i = 0; i < 16; ++i) {
    const pc::Rgb& rgb = (*screen_.colours)[i];
    screenshot_.palette[3 * i] = rgb.r;
    screenshot_.palette[3 * i + 1] = rgb.g;
    screenshot_.palette[3 * i + 2] = rgb.b;
  }
  const auto width = static_cast<std::size_t>(picture.size.width);
  screenshot_.rows.reserve((width + 1) * static_cast<std::size_t>(picture.size.height));
  for (auto row = picture.colour_numbers.begin(); row != picture.colour_numbers.end();
       row += static_cast<std::ptrdiff_t>(width)) {
    screenshot_.rows.push_back(0);  // the row's filter: none, as the native screenshots have
    screenshot_.rows.insert(screenshot_.rows.end(), row, row + static_cast<std::ptrdiff_t>(width));
  }
  return screenshot_;
}

WebHost& page_host() {
  static WebHost host;
  return host;
}

}  // namespace web

// The screenshot for the page (see host_web.h): four ints, the width, the height, the address of
// the 48 palette bytes and that of the rows (height * (1 + width) bytes); a width of 0 when no
// graphics are open.
extern "C" EMSCRIPTEN_KEEPALIVE const int* web_screenshot() {
  static int described[4];
  const web::WebHost::Screenshot& shot = web::page_host().screenshot();
  described[0] = shot.width;
  described[1] = shot.height;
  described[2] = static_cast<int>(reinterpret_cast<std::uintptr_t>(shot.palette));
  described[3] = static_cast<int>(reinterpret_cast<std::uintptr_t>(shot.rows.data()));
  return described;
}
