// PNG writing with libpng.
//
// libpng reports errors by longjmp to the last setjmp. Every function here that calls libpng
// arms its own jump target and holds no object with a destructor, so a failure skips nothing;
// the buffers live in the callers. Files are written to a temporary name in the target's
// directory (created with O_EXCL, so nobody's file is touched) and renamed into place when
// complete.
#include "pc/png_image.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>

namespace pc {
namespace {

constexpr int kMaxSide = 1 << 15;  // far above any screen; keeps buffers of hostile files sane

void fail_quietly(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void ignore_warning(png_structp, png_const_charp) {}

bool valid_size(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

// Describes one image for encode(): 8-bit rows of either palette indices or RGB triples.
struct PngLayout {
  int width;
  int height;
  int colour_type;
  const png_color* palette;  // null unless colour_type is PNG_COLOR_TYPE_PALETTE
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
               static_cast<png_uint_32>(layout.height), 8, layout.colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (layout.palette != nullptr) png_set_PLTE(png, info, layout.palette, layout.palette_size);
  png_write_info(png, info);
  png_write_image(png, layout.rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// A hidden sibling of `path` that no other writer uses: .<name>.<pid>-<n>.part
std::string temporary_sibling(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + name + "." + std::to_string(getpid()) + "-" +
         std::to_string(counter.fetch_add(1)) + ".part";
}

bool write_atomically(const std::string& path, const PngLayout& layout) {
  std::string temporary;
  int fd = -1;
  for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = temporary_sibling(path);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  }
  bool written = encode(file, layout);
  written = std::fflush(file) == 0 && std::ferror(file) == 0 && written;
  written = std::fclose(file) == 0 && written;
  if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace

bool write_indexed_png(const std::string& path, int width, int height,
                       const std::uint8_t* colour_numbers, const ShownColours& colours) {
  if (!valid_size(width, height) || colour_numbers == nullptr) return false;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < count; ++i)
    if (colour_numbers[i] >= colours.size()) return false;

  std::vector<png_color> palette;
  for (const Rgb& c : colours) palette.push_back({c.r, c.g, c.b});
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (std::size_t y = 0; y < rows.size(); ++y)
    // libpng takes non-const rows but only reads them when writing without transforms.
    rows[y] = const_cast<png_bytep>(colour_numbers + y * static_cast<std::size_t>(width));
  return write_atomically(path, {width, height, PNG_COLOR_TYPE_PALETTE, palette.data(),
                                 static_cast<int>(palette.size()), rows.data()});
}

bool write_rgb_png(const std::string& path, int width, int height, const std::uint8_t* rgb) {
  if (!valid_size(width, height) || rgb == nullptr) return false;
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (std::size_t y = 0; y < rows.size(); ++y)
    // libpng takes non-const rows but only reads them when writing without transforms.
    rows[y] = const_cast<png_bytep>(rgb + 3 * y * static_cast<std::size_t>(width));
  return write_atomically(path, {width, height, PNG_COLOR_TYPE_RGB, nullptr, 0, rows.data()});
}

}  // namespace pc
