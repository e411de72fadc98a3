#include "pc/recorder.h"

#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pc/endings.h"
#include "pc/screen.h"

namespace pc {
namespace {

// The temporary file of the recording in progress (one runs at a time, as one machine does), for
// remove_unfinished_file() in a signal handler: it is set and cleared with every signal blocked,
// so a handler sees it whole.
char g_unfinished[PATH_MAX] = "";

// Runs `change` (to the temporary file and g_unfinished together) with every signal blocked.
template <typename Change>
auto without_signals(Change change) {
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  const auto result = change();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

// GIF delays count hundredths of a second; frames land on that grid of the emulated timeline.
long long hundredths(std::chrono::nanoseconds t) {
  return (t.count() + 5'000'000) / 10'000'000;
}

ColorMapObject* colour_map(const ShownColours& colours) {
  std::array<GifColorType, 16> entries{};
  for (std::size_t i = 0; i < colours.size(); ++i)
    entries[i] = {colours[i].r, colours[i].g, colours[i].b};
  return GifMakeMapObject(static_cast<int>(entries.size()), entries.data());
}

// The smallest rectangle holding every pixel that differs between two images.
Rect difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width,
                int height) {
  Rect r;
  for (int y = 0; y < height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    const auto first = std::mismatch(a.begin() + static_cast<std::ptrdiff_t>(row),
                                     a.begin() + static_cast<std::ptrdiff_t>(row) + width,
                                     b.begin() + static_cast<std::ptrdiff_t>(row));
    if (first.first == a.begin() + static_cast<std::ptrdiff_t>(row) + width) continue;
    int last = width - 1;
    while (a[row + static_cast<std::size_t>(last)] == b[row + static_cast<std::size_t>(last)])
      --last;
    const int left = static_cast<int>(first.first - (a.begin() + static_cast<std::ptrdiff_t>(row)));
    r = unite(r, Rect{left, y, last, y});
  }
  return r;
}

}  // namespace

struct GifRecorder::State {
  std::string path;
  std::string temporary;
  GifFileType* gif = nullptr;
  bool failed = false;
  bool finished = false;
  int width = 0, height = 0;
  ShownColours global_colours{};
  std::vector<std::uint8_t> written;  // the picture the file shows so far
  ShownColours written_colours{};
  std::vector<std::uint8_t> latest;  // the newest frame, not yet written
  ShownColours latest_colours{};
  bool pending = false;
  std::chrono::nanoseconds pending_at{};

  bool open(const ScreenView& screen) {
    width = screen.width;
    height = screen.height;
    global_colours = *screen.colours;
    std::string pattern = path + ".XXXXXX";
    if (pattern.size() >= sizeof g_unfinished) return false;
    const int fd = without_signals([&] {
      const int made = mkstemp(pattern.data());
      if (made >= 0) std::memcpy(g_unfinished, pattern.c_str(), pattern.size() + 1);
      return made;
    });
    if (fd < 0) return false;
    temporary = pattern;
    // mkstemp makes the file private; a finished recording is an ordinary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    int error = 0;
    gif = EGifOpenFileHandle(fd, &error);
    if (gif == nullptr) {
      ::close(fd);
      return false;
    }
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = colour_map(global_colours);
    const bool ok = EGifPutScreenDesc(gif, width, height, 4, 0, map) == GIF_OK;
    GifFreeMapObject(map);
    // Loop forever, as a screensaver would.
    const unsigned char loop[] = {1, 0, 0};
    return ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
           EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
           EGifPutExtensionBlock(gif, 3, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
  }

  // Writes the latest frame, shown for `delay` hundredths, as the part that changed.
  bool write_latest(long long delay) {
    const bool recoloured = latest_colours != written_colours || written.empty();
    Rect area =
        recoloured ? Rect{0, 0, width - 1, height - 1} : difference(written, latest, width, height);
    if (area.empty()) area = {0, 0, 0, 0};  // GIF has no empty frame: repeat one pixel
    // Pixels that did not change are written in a colour number the frame's new pixels do not
    // use, marked transparent: over a trail of many lines they compress to almost nothing.
    int unchanged = NO_TRANSPARENT_COLOR;
    if (!recoloured) {
      std::array<bool, 16> used{};
      for (int y = area.top; y <= area.bottom; ++y)
        for (int x = area.left; x <= area.right; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x);
          if (latest[i] != written[i]) used[latest[i] & 15] = true;
        }
      for (int c = 15; c >= 0 && unchanged == NO_TRANSPARENT_COLOR; --c)
        if (!used[static_cast<std::size_t>(c)]) unchanged = c;
    }
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.DelayTime = static_cast<int>(std::clamp<long long>(delay, 1, 65535));
    control.TransparentColor = unchanged;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_OK) return false;
    // A frame whose colours differ from the file's own carries the palette it shows.
    ColorMapObject* map = latest_colours == global_colours ? nullptr : colour_map(latest_colours);
    bool ok = EGifPutImageDesc(gif, area.left, area.top, area.width(), area.height(), false, map) ==
              GIF_OK;
    if (map != nullptr) GifFreeMapObject(map);
    std::vector<GifPixelType> row(static_cast<std::size_t>(area.width()));
    for (int y = area.top; ok && y <= area.bottom; ++y) {
      const std::size_t start = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(area.left);
      for (std::size_t x = 0; x < row.size(); ++x) {
        const std::uint8_t now = latest[start + x];
        const bool same = unchanged != NO_TRANSPARENT_COLOR && now == written[start + x];
        row[x] = same ? static_cast<GifPixelType>(unchanged) : now;
      }
      ok = EGifPutLine(gif, row.data(), area.width()) == GIF_OK;
    }
    written = latest;
    written_colours = latest_colours;
    return ok;
  }

  void discard() {
    if (gif != nullptr) {
      int error = 0;
      EGifCloseFile(gif, &error);
      gif = nullptr;
    }
    if (!temporary.empty())
      without_signals([&] {
        g_unfinished[0] = '\0';
        return ::unlink(temporary.c_str());
      });
    temporary.clear();
  }
};

GifRecorder::GifRecorder(std::string path) : state_(std::make_unique<State>()) {
  state_->path = std::move(path);
  // An ending signal removes the unfinished file.
  endings::add_restore_action(remove_unfinished_file, endings::When::ending);
}

GifRecorder::~GifRecorder() {
  if (!state_->finished) state_->discard();
}

void GifRecorder::frame(const ScreenView& screen, std::chrono::nanoseconds at) {
  State& s = *state_;
  if (s.failed || s.finished) return;
  if (s.gif == nullptr && !s.open(screen)) {
    s.failed = true;
    return;
  }
  // A mode started anew in another size cannot join this file.
  if (screen.width != s.width || screen.height != s.height) return;
  if (s.pending && hundredths(at) > hundredths(s.pending_at)) {
    if (!s.write_latest(hundredths(at) - hundredths(s.pending_at))) s.failed = true;
    s.pending = false;
  }
  s.latest.assign(screen.pixels, screen.pixels + static_cast<std::size_t>(s.width) *
                                                     static_cast<std::size_t>(s.height));
  s.latest_colours = *screen.colours;
  if (!s.pending) s.pending_at = at;
  s.pending = true;
}

bool GifRecorder::finish(std::chrono::nanoseconds end) {
  State& s = *state_;
  if (s.finished) return false;
  bool ok = !s.failed && s.gif != nullptr;
  if (ok && s.pending)
    ok = s.write_latest(std::max(1LL, hundredths(end) - hundredths(s.pending_at)));
  if (s.gif != nullptr) {
    int error = 0;
    ok = EGifCloseFile(s.gif, &error) == GIF_OK && ok;
    s.gif = nullptr;
  }
  if (ok)
    ok = without_signals([&] {
      const bool renamed = std::rename(s.temporary.c_str(), s.path.c_str()) == 0;
      if (renamed) g_unfinished[0] = '\0';
      return renamed;
    });
  if (!ok) s.discard();
  s.temporary.clear();
  s.finished = true;
  return ok;
}

void GifRecorder::remove_unfinished_file() {
  if (g_unfinished[0] != '\0') ::unlink(g_unfinished);
}

}  // namespace pc
