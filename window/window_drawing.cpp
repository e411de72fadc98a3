// The picture sent: the window's layout for its size, the screen's pixels converted to the
// window's format through the staging buffer, the black borders and the frame rate over them.
#include <algorithm>
#include <cstring>

#include "pc/monitor_shape.h"
#include "window/window_host.h"

namespace window {

// Copies the display's colours into mapped_from_ and turns each into the window's pixel bytes
// once, so the converters below only look bytes up by colour number. view_.colours must not be
// null; redraw tests it before calling.
void WindowHost::map_colours() {
  mapped_from_ = *view_.colours;
  for (std::size_t i = 0; i < mapped_.size(); ++i) mapped_[i] = format_.pixel(mapped_from_[i]);
  scaled_.set_colours(mapped_from_);
}

// Fits the 4:3 picture into the window and works out, for each picture column and row counted from
// the picture's own edge, the screen column and row it is taken from. Everything drawn afterwards
// relies on picture_ and these tables matching the current window and screen sizes.
void WindowHost::lay_out() {
  source_width_ = view_.width;
  source_height_ = view_.height;
  const pc::PictureFit fit = pc::four_by_three_fit(window_width_, window_height_);
  picture_ = sized(fit.x, fit.y, fit.width, fit.height);
  // The clamp matters because a negative width cast to std::size_t would ask for an enormous
  // table.
  source_x_.resize(static_cast<std::size_t>(std::max(picture_.width(), 0)));
  source_y_.resize(static_cast<std::size_t>(std::max(picture_.height(), 0)));
  for (int d = 0; d < picture_.width(); ++d)
    source_x_[static_cast<std::size_t>(d)] =
        pc::covered_by(d, source_width_, picture_.width()).first;
  for (int d = 0; d < picture_.height(); ++d)
    source_y_[static_cast<std::size_t>(d)] =
        pc::covered_by(d, source_height_, picture_.height()).first;
  scaled_.lay_out(source_width_, source_height_, picture_.width(), picture_.height());
  // These are still the colours of the last map_colours; redraw calls that next, which hands over
  // the new ones.
  scaled_.set_colours(mapped_from_);
  layout_stale_ = false;
}

// Repaints `area` (window coordinates) from nothing, working out layout and colours afresh. It
// only queues requests: the callers flush.
void WindowHost::redraw(const pc::Rect& area) {
  if (window_ == 0 || area.empty()) return;
  if (view_.pixels == nullptr || view_.colours == nullptr || view_.width <= 0 ||
      view_.height <= 0) {
    fill_black(area);
    return;
  }
  // The layout comes first because the borders and the picture's clipping below are both cut from
  // picture_.
  lay_out();
  map_colours();
  const pc::Rect window = sized(0, 0, window_width_, window_height_);
  // The borders: the bands above and below the picture, and left and right of it.
  fill_black(pc::intersect(area, {0, 0, window.right, picture_.top - 1}));
  fill_black(pc::intersect(area, {0, picture_.bottom + 1, window.right, window.bottom}));
  // The side bands keep to the picture's rows, so they never overlap the bands above and below.
  // Edges are inclusive: a picture in columns 100 to 899 of a window 1000 wide leaves 0 to 99 here
  // and 900 to 999 on the right.
  fill_black(pc::intersect(area, {0, picture_.top, picture_.left - 1, picture_.bottom}));
  fill_black(
      pc::intersect(area, {picture_.right + 1, picture_.top, window.right, picture_.bottom}));
  draw_picture(pc::intersect(area, picture_));
  // Drawn last, since the picture just sent may have covered the text.
  draw_frame_rate();
  // Two opposite corners inside `area` mean the whole picture was sent, so the screen can be held
  // as shown. After a partial redraw the rest of the window may still show older pixels, which the
  // held picture cannot express, so it is marked stale instead.
  if (area.contains(picture_.left, picture_.top) &&
      area.contains(picture_.right, picture_.bottom)) {
    shown_picture_.take_whole(view_.width, view_.height, view_.pixels);
    shown_picture_stale_ = false;
  } else {
    shown_picture_stale_ = true;
  }
}

// Counts a presented frame and returns true when the text was rendered again. frame_presented
// stands first in the condition so that it runs on each call; behind another test,
// short-circuiting would lose frames from the count.
bool WindowHost::count_frame() {
  // One step of text size per 240 window rows: 480 rows give 2, 1080 give 4, and anything under
  // 240 is held at 1.
  const int scale = std::max(1, window_height_ / 240);
  if (frame_rate_.frame_presented(pc::Clock::now()) || frame_rate_text_.on.empty() ||
      frame_rate_scale_ != scale) {
    frame_rate_text_ = pc::render_overlay_text(frame_rate_.text(), scale);
    frame_rate_scale_ = scale;
    return true;
  }
  return false;
}

void WindowHost::draw_frame_rate() {
  if (!requests_.show_frame_rate || frame_rate_text_.on.empty() || format_.bytes_per_pixel != 4)
    return;
  const int width = std::min(frame_rate_text_.width, window_width_);
  const int height = std::min(frame_rate_text_.height, window_height_);
  if (width <= 0 || height <= 0) return;
  frame_rate_pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  // The colours are copied as raw bytes into integers, and the finished pixels are copied out as
  // raw bytes too, so the window's byte order survives whatever this machine's own is.
  std::uint32_t ink = 0, paper = 0;
  std::memcpy(&ink, format_.pixel(pc::Rgb{255, 255, 255}).data(), 4);
  std::memcpy(&paper, format_.pixel(pc::Rgb{}).data(), 4);
  const pc::Rect box =
      pc::composite(frame_rate_text_, frame_rate_pixels_, width, height, width, ink, paper);
  if (box.empty()) return;
  const std::size_t stride = format_.stride(box.width());
  const int rows_per_image = staging_->rows_per_image(format_, box.width());
  // `box` is in the coordinates of the small text buffer, not the window's. rows_per_image is at
  // least 1, so the loop always advances.
  for (int top = box.top; top <= box.bottom; top += rows_per_image) {
    const int rows = std::min(rows_per_image, box.bottom - top + 1);
    const Staging::Place place = staging_->reserve(stride * static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row)
      std::memcpy(place.data + static_cast<std::size_t>(row) * stride,
                  frame_rate_pixels_.data() +
                      static_cast<std::size_t>(top + row) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(box.left),
                  static_cast<std::size_t>(box.width()) * 4);
    // The buffer's last row lands on the window's last row: with a window 480 high and text 16
    // high, buffer row 0 goes to 464 and row 15 to 479.
    staging_->put(place, window_, gc_, format_, box.width(), rows, box.left,
                  window_height_ - height + top);
  }
}

// Sends the parts of the screen given in screen coordinates: each is clipped to the screen, mapped
// to the picture's size and moved by the picture's place in the window.
void WindowHost::draw_screen_rectangles(std::span<const pc::Rect> parts) {
  // A picture at the screen's own size shows each screen rectangle as it is: a frame of line art
  // sends dozens of rectangles, each of which would otherwise be looked up on both axes.
  const bool unscaled = picture_.width() == view_.width && picture_.height() == view_.height;
  for (const pc::Rect& part : parts) {
    const pc::Rect changed = pc::intersect(part, {0, 0, view_.width - 1, view_.height - 1});
    if (changed.empty()) continue;
    const pc::Rect shown = unscaled ? changed : scaled_.shown_area(changed);
    if (shown.empty()) continue;
    draw_picture({picture_.left + shown.left, picture_.top + shown.top, picture_.left + shown.right,
                  picture_.top + shown.bottom});
  }
  draw_frame_rate();
}

void WindowHost::fill_black(const pc::Rect& area) {
  if (area.empty()) return;
  // An image may still be held back in the staging buffer. It was drawn before this fill, so it
  // has to be sent first or it would land on top of the black.
  if (staging_) staging_->finish_batch();
  const xcb_rectangle_t rectangle{
      static_cast<std::int16_t>(area.left), static_cast<std::int16_t>(area.top),
      static_cast<std::uint16_t>(area.width()), static_cast<std::uint16_t>(area.height())};
  xcb_poly_fill_rectangle(x_, window_, gc_, 1, &rectangle);
}

// Sends `area` (window coordinates) as a stack of strips that each fit one image. It must lie
// within picture_, because the converters subtract the picture's corner and index the screen with
// the result.
void WindowHost::draw_picture(const pc::Rect& area) {
  if (area.empty()) return;
  picture_sent_ = true;
  const std::size_t stride = format_.stride(area.width());
  // Through the shared segment an image holds 32768 bytes: at a stride of 2560 (640 pixels of 4
  // bytes) that is 12 rows, so 480 rows go out as 40 images.
  const int rows_per_image = staging_->rows_per_image(format_, area.width());
  for (int top = area.top; top <= area.bottom; top += rows_per_image) {
    const int rows = std::min(rows_per_image, area.bottom - top + 1);
    // Each strip needs its own reserve followed by its put. put takes a shared image's offset from
    // the ring's current position, not from `place`, so another reserve in between could send the
    // wrong bytes.
    const Staging::Place place = staging_->reserve(stride * static_cast<std::size_t>(rows));
    std::uint8_t* image = place.data;
    switch (format_.bytes_per_pixel) {
      case 1:
        convert<1>(image, stride, area.left, top, area.width(), rows);
        break;
      case 2:
        convert<2>(image, stride, area.left, top, area.width(), rows);
        break;
      case 3:
        convert<3>(image, stride, area.left, top, area.width(), rows);
        break;
      default:
        convert<4>(image, stride, area.left, top, area.width(), rows);
        break;
    }
    staging_->put(place, window_, gc_, format_, area.width(), rows, area.left, top);
  }
}

// Writes the window pixels for one strip, choosing between shrinking, a straight copy at the
// screen's size, and the stretching done here through source_x_ and source_y_.
template <int PixelBytes>
void WindowHost::convert(std::uint8_t* image, std::size_t stride, int left, int top, int width,
                         int rows) {
  if (scaled_.shrinks()) {
    convert_shrunk<PixelBytes>(image, stride, left, top, width, rows);
    return;
  }
  if (picture_.width() == view_.width && picture_.height() == view_.height) {
    convert_unscaled<PixelBytes>(image, stride, left, top, width, rows);
    return;
  }
  // No screen row is -1, so the first row of a strip is always converted; later rows may then copy
  // from it within the same image.
  int previous_source_row = -1;
  const std::uint8_t* previous_line = nullptr;
  // Points at the table entry for `left`, so column[x] belongs to the strip's pixel x.
  const int* column = source_x_.data() + (left - picture_.left);
  for (int row = 0; row < rows; ++row) {
    std::uint8_t* line = image + static_cast<std::size_t>(row) * stride;
    const int source_row = source_y_[static_cast<std::size_t>(top + row - picture_.top)];
    // Rows stretched from the same screen row are copies of the first one.
    if (source_row == previous_source_row) {
      std::memcpy(line, previous_line, static_cast<std::size_t>(width) * PixelBytes);
      continue;
    }
    const std::uint8_t* source =
        view_.pixels + static_cast<std::size_t>(source_row) * static_cast<std::size_t>(view_.width);
    std::uint8_t* out = line;
    // The mask keeps the low four bits of the screen byte, so a byte of 18 uses colour 2.
    for (int x = 0; x < width; ++x, out += PixelBytes)
      std::memcpy(out, mapped_[source[column[x]] & 15u].data(), PixelBytes);
    previous_source_row = source_row;
    previous_line = line;
  }
}

template <int PixelBytes>
void WindowHost::convert_unscaled(std::uint8_t* image, std::size_t stride, int left, int top,
                                  int width, int rows) {
  const auto screen_width = static_cast<std::size_t>(view_.width);
  const std::uint8_t* source = view_.pixels +
                               static_cast<std::size_t>(top - picture_.top) * screen_width +
                               static_cast<std::size_t>(left - picture_.left);
  // The source moves on by the full screen width, however narrow the strip is, while the output
  // moves by the image's stride.
  for (int row = 0; row < rows; ++row, source += screen_width) {
    std::uint8_t* out = image + static_cast<std::size_t>(row) * stride;
    for (int x = 0; x < width; ++x, out += PixelBytes)
      std::memcpy(out, mapped_[source[x] & 15u].data(), PixelBytes);
  }
}

// Has scaled_ produce one shrunk row of colour numbers at a time, then maps them. Unlike the other
// converters it looks them up without a mask, so the row may hold only numbers that mapped_ has.
template <int PixelBytes>
void WindowHost::convert_shrunk(std::uint8_t* image, std::size_t stride, int left, int top,
                                int width, int rows) {
  shrunk_row_.resize(static_cast<std::size_t>(width));
  const int first_column = left - picture_.left;
  for (int row = 0; row < rows; ++row) {
    // The last column is inclusive, hence the -1; shrunk_row_ was sized to exactly these `width`
    // entries.
    scaled_.row(view_.pixels, top + row - picture_.top, first_column, first_column + width - 1,
                shrunk_row_.data());
    std::uint8_t* out = image + static_cast<std::size_t>(row) * stride;
    for (int x = 0; x < width; ++x, out += PixelBytes)
      std::memcpy(out, mapped_[shrunk_row_[static_cast<std::size_t>(x)]].data(), PixelBytes);
  }
}

}  // namespace window
