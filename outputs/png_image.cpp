// PNG writing with libpng.
//
// libpng reports errors by longjmp to the last setjmp. Every function here that calls libpng
// arms its own jump target and holds no object with a destructor, so a failure skips nothing;
// the buffers live in the callers. Files are written through an OutputFile: a regular file is
// replaced whole when complete, a device or FIFO is written in place.
#include "outputs/png_image.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>

#include "outputs/output_file.h"
#include "outputs/png_guards.h"

namespace outputs {
namespace {

using png_guards::fail_quietly;
using png_guards::ignore_warning;
using png_guards::valid_size;

// Describes one image for encode(): 8-bit rows of palette indices.
struct PngLayout {
  int width;
  int height;
  const png_color* palette;
  int palette_size;
  png_bytep* rows;
};

bool encode(std::FILE* file, const PngLayout& layout) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail_quietly, ignore_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(layout.width),
               static_cast<png_uint_32>(layout.height), 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, layout.palette, layout.palette_size);
  png_write_info(png, info);
  png_write_image(png, layout.rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Writes the picture through an OutputFile (see output_file.h); `failure` gets the reason when
// it cannot be written.
bool write_output(const std::string& path, const PngLayout& layout, std::string* failure) {
  OutputFile output;
  const auto give_up = [&] {
    output.discard();
    if (failure != nullptr) *failure = output.failure();
    return false;
  };
  if (!output.open(path)) return give_up();
  std::FILE* file = fdopen(output.descriptor(), "wb");
  if (file == nullptr) {
    output.fail(errno);
    return give_up();
  }
  output.release_descriptor();
  errno = 0;
  bool written = encode(file, layout);
  written = std::fflush(file) == 0 && std::ferror(file) == 0 && written;
  if (!written) output.fail(errno);
  if (std::fclose(file) != 0) output.fail(errno);
  if (!output.failure().empty()) return give_up();
  if (!output.commit()) return give_up();
  return true;
}

}  // namespace

bool write_indexed_png(const std::string& path, int width, int height,
                       const std::uint8_t* colour_numbers, const pc::ShownColours& colours,
                       std::string* failure) {
  if (!valid_size(width, height) || colour_numbers == nullptr) return false;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < count; ++i)
    if (colour_numbers[i] >= colours.size()) return false;

  std::vector<png_color> palette;
  for (const pc::Rgb& c : colours) palette.push_back({c.r, c.g, c.b});
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (std::size_t y = 0; y < rows.size(); ++y)
    // libpng takes non-const rows but only reads them when writing without transforms.
    rows[y] = const_cast<png_bytep>(colour_numbers + y * static_cast<std::size_t>(width));
  return write_output(
      path, {width, height, palette.data(), static_cast<int>(palette.size()), rows.data()},
      failure);
}

}  // namespace outputs
