// PNG reading with libpng.
//
// libpng reports errors by longjmp to the last setjmp. Every function here that calls libpng
// arms its own jump target and holds no object with a destructor, so a failure skips nothing;
// the buffers live in the callers.
#include "tests/support/png_read.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <new>

#include "outputs/png_guards.h"

namespace test_support {
namespace {

using outputs::png_guards::fail_quietly;
using outputs::png_guards::ignore_warning;
using outputs::png_guards::max_side;
using outputs::png_guards::valid_size;

// The reading steps. Each arms its own jump target (see the header comment).
bool read_header(png_structp png, png_infop info, std::FILE* file) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_user_limits(png, max_side, max_side);
  png_read_info(png, info);
  return true;
}

// Asks libpng for one byte per index (paletted) or three bytes per pixel (everything else).
bool choose_output(png_structp png, png_infop info, bool paletted) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (paletted) {
    png_set_packing(png);
  } else {
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_gray_to_rgb(png);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

bool read_rows(png_structp png, png_bytep* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

std::optional<PngImage> decode(png_structp png, png_infop info, std::FILE* file) {
  if (!read_header(png, info, file)) return std::nullopt;
  PngImage image;
  image.width = static_cast<int>(png_get_image_width(png, info));
  image.height = static_cast<int>(png_get_image_height(png, info));
  if (!valid_size(image.width, image.height)) return std::nullopt;
  const bool paletted = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
  if (paletted) {
    png_colorp plte = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &plte, &entries) == 0) return std::nullopt;
    for (int i = 0; i < entries; ++i)
      image.palette.push_back({plte[i].red, plte[i].green, plte[i].blue});
  }
  if (!choose_output(png, info, paletted)) return std::nullopt;
  const std::size_t channels = paletted ? 1 : 3;
  const std::size_t row_bytes = channels * static_cast<std::size_t>(image.width);
  if (png_get_rowbytes(png, info) != row_bytes) return std::nullopt;

  std::vector<std::uint8_t> pixels(row_bytes * static_cast<std::size_t>(image.height));
  std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + y * row_bytes;
  if (!read_rows(png, rows.data())) return std::nullopt;

  if (!paletted) {
    image.rgb = std::move(pixels);
    return image;
  }
  image.rgb.reserve(3 * pixels.size());
  for (std::uint8_t index : pixels) {
    // An index past the palette makes the file invalid; there is no colour to show for it.
    if (index >= image.palette.size()) return std::nullopt;
    const Rgb& c = image.palette[index];
    image.rgb.insert(image.rgb.end(), {c.r, c.g, c.b});
  }
  image.indices = std::move(pixels);
  return image;
}

}  // namespace

std::optional<PngImage> read_png(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return std::nullopt;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail_quietly, ignore_warning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  std::optional<PngImage> image;
  if (info != nullptr) {
    try {
      image = decode(png, info, file);
    } catch (const std::bad_alloc&) {
      image.reset();
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return image;
}

}  // namespace test_support
