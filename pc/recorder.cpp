#include "pc/recorder.h"

#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pc/endings.h"
#include "pc/output_file.h"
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
  OutputFile output;
  std::string failure;  // why the file could not be written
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
    // A device or FIFO is written in place and has no temporary; a regular file's temporary is
    // known to the signal handler from the moment it exists.
    const bool opened = without_signals([&] {
      if (!output.open(path)) return false;
      if (output.temporary().size() >= sizeof g_unfinished) {
        output.fail(ENAMETOOLONG);
        output.discard();
        return false;
      }
      std::memcpy(g_unfinished, output.temporary().c_str(), output.temporary().size() + 1);
      return true;
    });
    if (!opened) return note_failure();
    int error = 0;
    gif = EGifOpenFileHandle(output.descriptor(), &error);
    if (gif == nullptr) return note_failure(error);
    output.release_descriptor();  // closed by EGifCloseFile from here on
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = colour_map(global_colours);
    const bool ok = EGifPutScreenDesc(gif, width, height, 4, 0, map) == GIF_OK;
    GifFreeMapObject(map);
    // Loop forever, as a screensaver would.
    const unsigned char loop[] = {1, 0, 0};
    if (ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
        EGifPutExtensionBlock(gif, 3, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK)
      return true;
    return note_failure(gif->Error);
  }

  // Keeps the first reason the file could not be written: the system's when a call failed
  // (errno is cleared before each write), else the GIF library's. Returns false for the
  // callers' convenience.
  bool note_failure(int gif_error = 0) {
    const int system_error = errno;
    if (!failure.empty()) return false;
    if (!output.failure().empty())
      failure = output.failure();
    else if (system_error != 0)
      failure = std::strerror(system_error);
    else
      failure = gif_error != 0 ? GifErrorString(gif_error) : std::strerror(EIO);
    return false;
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
    without_signals([&] {
      g_unfinished[0] = '\0';
      output.discard();
      return 0;
    });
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
    s.note_failure();
    s.failed = true;
    return;
  }
  // A mode started anew in another size cannot join this file.
  if (screen.width != s.width || screen.height != s.height) return;
  if (s.pending && hundredths(at) > hundredths(s.pending_at)) {
    errno = 0;
    if (!s.write_latest(hundredths(at) - hundredths(s.pending_at))) {
      s.note_failure(s.gif->Error);
      s.failed = true;
    }
    s.pending = false;
  }
  s.latest.assign(screen.pixels, screen.pixels + static_cast<std::size_t>(s.width) *
                                                     static_cast<std::size_t>(s.height));
  s.latest_colours = *screen.colours;
  if (!s.pending) s.pending_at = at;
  s.pending = true;
}

const std::string& GifRecorder::failure() const {
  return state_->failure;
}

bool GifRecorder::finish(std::chrono::nanoseconds end) {
  State& s = *state_;
  if (s.finished) return false;
  // A program that never showed graphics gave nothing to record.
  if (!s.failed && s.gif == nullptr && s.failure.empty()) s.failure = "no picture was shown";
  bool ok = !s.failed && s.gif != nullptr;
  errno = 0;
  if (ok && s.pending && !s.write_latest(std::max(1LL, hundredths(end) - hundredths(s.pending_at))))
    ok = s.note_failure(s.gif->Error);
  if (s.gif != nullptr) {
    int error = 0;
    errno = 0;
    if (EGifCloseFile(s.gif, &error) != GIF_OK && ok) ok = s.note_failure(error);
    s.gif = nullptr;
  }
  if (ok)
    ok = without_signals([&] {
      const bool committed = s.output.commit();
      g_unfinished[0] = '\0';
      if (!committed) s.failure = s.output.failure();
      return committed;
    });
  if (!ok) {
    if (s.failure.empty()) s.note_failure();
    s.discard();
  }
  s.finished = true;
  return ok;
}

void GifRecorder::remove_unfinished_file() {
  if (g_unfinished[0] != '\0') ::unlink(g_unfinished);
}

}  // namespace pc
