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

// The picture as colour numbers, row by row, and what it is made of for the encoder.
using Picture = std::vector<std::uint8_t>;

std::size_t offset(int x, int y, int width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
         static_cast<std::size_t>(x);
}

// Copies `area` of `from` into `to`, both pictures `width` pixels wide.
void copy_area(const std::uint8_t* from, std::uint8_t* to, const Rect& area, int width) {
  if (area.empty()) return;
  for (int y = area.top; y <= area.bottom; ++y)
    std::memcpy(to + offset(area.left, y, width), from + offset(area.left, y, width),
                static_cast<std::size_t>(area.width()));
}

// The smallest rectangle holding every pixel of `within` that differs between two pictures.
Rect difference(const Picture& a, const Picture& b, const Rect& within, int width) {
  Rect r;
  const auto length = static_cast<std::size_t>(within.width());
  for (int y = within.top; y <= within.bottom; ++y) {
    const std::uint8_t* row_a = a.data() + offset(within.left, y, width);
    const std::uint8_t* row_b = b.data() + offset(within.left, y, width);
    // Most rows of a frame are alike: one comparison settles them.
    if (std::memcmp(row_a, row_b, length) == 0) continue;
    std::size_t first = 0, last = length - 1;
    while (row_a[first] == row_b[first]) ++first;
    while (row_a[last] == row_b[last]) --last;
    r = unite(
        r, Rect{within.left + static_cast<int>(first), y, within.left + static_cast<int>(last), y});
  }
  return r;
}

// One row of a frame for the encoder: each pixel of `now` that equals `before` becomes
// `transparent`. The rows do not overlap, which lets the compiler work many pixels at a time.
void mark_unchanged(const std::uint8_t* __restrict now, const std::uint8_t* __restrict before,
                    GifPixelType* __restrict out, std::size_t length, GifPixelType transparent) {
  for (std::size_t x = 0; x < length; ++x) out[x] = now[x] == before[x] ? transparent : now[x];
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
  // The file is written one frame behind the screen: `latest` is the newest frame, `written`
  // the picture the file shows so far. Both change only where the screen changed, so a frame
  // costs the area that changed, not the whole screen.
  Picture written;
  ShownColours written_colours{};
  Picture latest;
  ShownColours latest_colours{};
  Rect unwritten;  // holds every pixel where `latest` may differ from `written`
  bool pending = false;
  std::chrono::nanoseconds pending_at{};
  std::vector<GifPixelType> rows;  // the frame's rectangle as the encoder takes it

  bool open(const Frame& frame) {
    width = frame.screen.width();
    height = frame.screen.height();
    global_colours = frame.colours;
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

  // Takes the newest frame: only the part the screen says changed is copied.
  void take(const Frame& frame) {
    const Rect changed =
        latest.empty() ? frame.screen.bounds() : intersect(frame.changed, frame.screen.bounds());
    if (latest.empty()) latest.assign(frame.screen.pixels().size(), 0);
    copy_area(frame.screen.pixels().data(), latest.data(), changed, width);
    unwritten = unite(unwritten, changed);
    latest_colours = frame.colours;
  }

  // Writes the latest frame, shown for `delay` hundredths, as the part that changed.
  bool write_latest(long long delay) {
    const bool recoloured = latest_colours != written_colours || written.empty();
    const Rect whole{0, 0, width - 1, height - 1};
    Rect area = recoloured ? whole : difference(written, latest, unwritten, width);
    if (area.empty()) area = {0, 0, 0, 0};  // GIF has no empty frame: repeat one pixel
    if (written.empty()) written.assign(latest.size(), 0);
    // Pixels that did not change are written in a colour number the frame's new pixels do not
    // use, marked transparent: over a trail of many lines they compress to almost nothing.
    int unchanged = NO_TRANSPARENT_COLOR;
    if (!recoloured) {
      std::uint32_t used = 0;  // bit c: a changed pixel has colour number c
      for (int y = area.top; y <= area.bottom; ++y) {
        const std::uint8_t* now = latest.data() + offset(area.left, y, width);
        const std::uint8_t* before = written.data() + offset(area.left, y, width);
        for (int x = 0; x < area.width(); ++x)
          used |= static_cast<std::uint32_t>(now[x] != before[x]) << (now[x] & 15);
      }
      for (int c = 15; c >= 0 && unchanged == NO_TRANSPARENT_COLOR; --c)
        if ((used >> c & 1) == 0) unchanged = c;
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
    // The whole rectangle goes to the encoder in one call: giflib's cost per call is not small.
    const auto row_length = static_cast<std::size_t>(area.width());
    rows.resize(row_length * static_cast<std::size_t>(area.height()));
    GifPixelType* out = rows.data();
    for (int y = area.top; y <= area.bottom; ++y, out += row_length) {
      const std::uint8_t* now = latest.data() + offset(area.left, y, width);
      if (unchanged == NO_TRANSPARENT_COLOR)
        std::memcpy(out, now, row_length);
      else
        mark_unchanged(now, written.data() + offset(area.left, y, width), out, row_length,
                       static_cast<GifPixelType>(unchanged));
    }
    if (ok) ok = EGifPutLine(gif, rows.data(), static_cast<int>(rows.size())) == GIF_OK;
    copy_area(latest.data(), written.data(), recoloured ? whole : unwritten, width);
    unwritten = Rect{};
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
}

GifRecorder::~GifRecorder() {
  if (!state_->finished) state_->discard();
}

void GifRecorder::frame(const Frame& frame, std::chrono::nanoseconds at) {
  State& s = *state_;
  if (s.failed || s.finished) return;
  if (s.gif == nullptr && !s.open(frame)) {
    s.failed = true;
    return;
  }
  // A mode started anew in another size cannot join this file.
  if (frame.screen.width() != s.width || frame.screen.height() != s.height) return;
  if (s.pending && hundredths(at) > hundredths(s.pending_at)) {
    if (!s.write_latest(hundredths(at) - hundredths(s.pending_at))) s.failed = true;
    s.pending = false;
  }
  s.take(frame);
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
