#include "outputs/recorder.h"

#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "outputs/gif_lzw.h"
#include "outputs/output_file.h"
#include "pc/screen.h"
#include "services/endings.h"

namespace pc {
namespace {

// The temporary file of the recording in progress (one runs at a time, as one machine does), for
// remove_unfinished_file() in a signal handler: it is set and cleared with every signal blocked,
// so a handler sees it whole.
#ifdef _WIN32
// A Windows path runs to 32767 UTF-16 units, each of up to three bytes of UTF-8.
constexpr std::size_t longest_path = 32767 * 3 + 1;
#else
constexpr std::size_t longest_path = PATH_MAX;
#endif
char g_unfinished[longest_path] = "";

// Runs `change` (to the temporary file and g_unfinished together) with every signal blocked.
template <typename Change>
auto without_signals(Change change) {
#ifdef _WIN32
  // Windows has no POSIX signals: no handler can run in between.
  return change();
#else
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  const auto result = change();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return result;
#endif
}

// GIF delays count hundredths of a second; frames land on that grid of the emulated timeline.
long long hundredths(std::chrono::nanoseconds t) {
  return (t.count() + 5'000'000) / 10'000'000;
}

// A colour map of the 16 shown colours; a wide one has 16 unused entries after them, so that a
// frame whose new pixels use all 16 colour numbers still has one to mark unchanged pixels with.
ColorMapObject* colour_map(const ShownColours& colours, bool wide = false) {
  std::array<GifColorType, 32> entries{};
  for (std::size_t i = 0; i < colours.size(); ++i)
    entries[i] = {colours[i].r, colours[i].g, colours[i].b};
  return GifMakeMapObject(wide ? 32 : 16, entries.data());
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

// Sixteen pixels at a time, in the compiler's vector types (one instruction each on any x86-64).
using Lanes = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t lane_count = sizeof(Lanes);

Lanes load(const std::uint8_t* p) {
  Lanes v;
  std::memcpy(&v, p, lane_count);
  return v;
}

// Where two pictures differ: the smallest rectangle holding every differing pixel and the colour
// numbers those pixels have in the newer one (bit c for colour number c).
struct Difference {
  Rect area;
  std::uint32_t colours = 0;
};

// Adds the colour numbers of `now` where it differs from `before`, `length` pixels.
std::uint32_t changed_colours(const std::uint8_t* now, const std::uint8_t* before,
                              std::size_t length) {
  std::uint32_t colours = 0;
  std::size_t x = 0;
  // Whole runs of sixteen alike are common in a trail's rectangle: one test skips them.
  for (; x + lane_count <= length; x += lane_count) {
    if (std::memcmp(now + x, before + x, lane_count) == 0) continue;
    for (std::size_t k = x; k < x + lane_count; ++k)
      colours |= static_cast<std::uint32_t>(now[k] != before[k]) << (now[k] & 15);
  }
  for (; x < length; ++x)
    colours |= static_cast<std::uint32_t>(now[x] != before[x]) << (now[x] & 15);
  return colours;
}

// How `now` differs from `before` within `within`, both pictures `width` pixels wide.
Difference difference(const Picture& now, const Picture& before, const Rect& within, int width) {
  Difference d;
  const auto length = static_cast<std::size_t>(within.width());
  for (int y = within.top; y <= within.bottom; ++y) {
    const std::uint8_t* row_now = now.data() + offset(within.left, y, width);
    const std::uint8_t* row_before = before.data() + offset(within.left, y, width);
    // Most rows of a frame are alike: one comparison settles them.
    if (std::memcmp(row_now, row_before, length) == 0) continue;
    std::size_t first = 0, last = length - 1;
    while (row_now[first] == row_before[first]) ++first;
    while (row_now[last] == row_before[last]) --last;
    d.area = unite(d.area, Rect{within.left + static_cast<int>(first), y,
                                within.left + static_cast<int>(last), y});
    d.colours |= changed_colours(row_now + first, row_before + first, last - first + 1);
  }
  return d;
}

// One row of a frame for the encoder: each pixel of `now` that equals `before` becomes
// `transparent`.
void mark_unchanged(const std::uint8_t* now, const std::uint8_t* before, GifPixelType* out,
                    std::size_t length, GifPixelType transparent) {
  std::size_t x = 0;
  const Lanes clear = Lanes{} + transparent;
  for (; x + lane_count <= length; x += lane_count) {
    const Lanes n = load(now + x);
    const auto same = reinterpret_cast<Lanes>(n == load(before + x));  // all ones where alike
    const Lanes row = (same & clear) | (~same & n);
    std::memcpy(out + x, &row, lane_count);
  }
  for (; x < length; ++x) out[x] = now[x] == before[x] ? transparent : now[x];
}

// One frame's rectangle compressed: the image's data sub-blocks as the file holds them (a length
// byte, then that many bytes), without the empty block that ends them.
struct Compressed {
  std::vector<GifPixelType> rows;  // the pixels it was made from, handed back for reuse
  std::vector<GifByteType> blocks;
  bool ok = false;
};

// The dictionaries of one compressing thread, kept from frame to frame: a frame clears only what
// the last used. They are made by the first frame that needs them, inside its job, so a want of
// memory is that frame's failure (its future holds std::bad_alloc) and never an abort: a
// thread_local with a destructor would be registered by the C library, which aborts when it has
// no memory to register it.
struct Dictionaries {
  std::optional<GifLzw> lzw16;
  std::optional<GifLzw> lzw32;

  GifLzw& for_code_size(int code_size) {
    std::optional<GifLzw>& lzw = code_size == 4 ? lzw16 : lzw32;
    if (!lzw) lzw.emplace(code_size);
    return *lzw;
  }
};

// Compresses `rows`, a rectangle of pixels below 1 << code_size, into data sub-blocks.
Compressed compress(std::vector<GifPixelType> rows, int code_size, Dictionaries& dictionaries) {
  Compressed result;
  result.rows = std::move(rows);
  dictionaries.for_code_size(code_size).compress(result.rows, result.blocks);
  result.ok = true;
  return result;
}

// Worker threads that compress frames while the program runs on. Compressing is nearly all of a
// recording's cost and each frame's rectangle compresses on its own, so frames are compressed
// several at once and written in order as they come back.
class CompressionPool {
 public:
  // As many workers as the system lets the process have, up to `threads`: where no thread can
  // be made (a task limit, no room for a stack) the frames are compressed by the caller.
  explicit CompressionPool(unsigned threads) {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~CompressionPool() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  CompressionPool(const CompressionPool&) = delete;
  CompressionPool& operator=(const CompressionPool&) = delete;

  std::size_t threads() const { return workers_.size(); }

  std::future<Compressed> submit(std::vector<GifPixelType> rows, int code_size) {
    Job job([rows = std::move(rows), code_size](Dictionaries& dictionaries) mutable {
      return compress(std::move(rows), code_size, dictionaries);
    });
    std::future<Compressed> result = job.get_future();
    if (workers_.empty()) {
      job(own_dictionaries_);  // no worker: compressed here and now
      return result;
    }
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return result;
  }

 private:
  using Job = std::packaged_task<Compressed(Dictionaries&)>;

  void work() {
    Dictionaries dictionaries;
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, nothing left
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job(dictionaries);
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  Dictionaries own_dictionaries_;  // the caller's, where no worker could be made
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Workers for a recording: the cores but the one the program runs on, at most eight.
unsigned compression_threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::min(cores > 1 ? cores - 1 : 0U, 8U);
}

// A frame given to the workers and not yet in the file: what goes before its data.
struct InFlight {
  std::array<GifByteType, 4> control;  // the graphics control extension
  Rect area;
  bool own_colours;   // carries `colours` as its own map
  bool wide_colours;  // that map has 32 entries
  ShownColours colours;
  std::future<Compressed> data;
};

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
  std::unique_ptr<CompressionPool> pool;
  std::deque<InFlight> in_flight;                     // oldest first
  std::vector<std::vector<GifPixelType>> spare_rows;  // buffers handed back, for reuse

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
    pool = std::make_unique<CompressionPool>(compression_threads());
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

  // Takes the newest frame: only the part the screen says changed is copied.
  void take(const ScreenView& screen, const Rect& screen_changed) {
    const Rect bounds{0, 0, width - 1, height - 1};
    const Rect changed = latest.empty() ? bounds : intersect(screen_changed, bounds);
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (latest.empty()) latest.assign(size, 0);
    copy_area(screen.pixels, latest.data(), changed, width);
    unwritten = unite(unwritten, changed);
    latest_colours = *screen.colours;
  }

  // Writes the latest frame, shown for `delay` hundredths, as the part that changed.
  bool write_latest(long long delay) {
    const bool recoloured = latest_colours != written_colours || written.empty();
    const Rect whole{0, 0, width - 1, height - 1};
    const Difference changed =
        recoloured ? Difference{whole} : difference(latest, written, unwritten, width);
    Rect area = changed.area;
    if (area.empty()) area = {0, 0, 0, 0};  // GIF has no empty frame: repeat one pixel
    if (written.empty()) written.assign(latest.size(), 0);
    // Pixels that did not change are written in a colour number the frame's new pixels do not
    // use, marked transparent: over a trail of many lines they compress to almost nothing.
    // When the new pixels use all 16, the frame takes a wide map of its own and the first colour
    // number past the shown ones.
    int unchanged = NO_TRANSPARENT_COLOR;
    if (!recoloured) {
      unchanged = 16;
      for (int c = 15; c >= 0 && unchanged == 16; --c)
        if ((changed.colours >> c & 1) == 0) unchanged = c;
    }
    const bool wide = unchanged == 16;
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.DelayTime = static_cast<int>(std::clamp<long long>(delay, 1, 65535));
    control.TransparentColor = unchanged;
    InFlight frame{{}, area, wide || latest_colours != global_colours, wide, latest_colours, {}};
    EGifGCBToExtension(&control, frame.control.data());
    const auto row_length = static_cast<std::size_t>(area.width());
    std::vector<GifPixelType> rows;
    if (!spare_rows.empty()) {
      rows = std::move(spare_rows.back());
      spare_rows.pop_back();
    }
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
    frame.data = pool->submit(std::move(rows), wide ? 5 : 4);
    in_flight.push_back(std::move(frame));
    copy_area(latest.data(), written.data(), recoloured ? whole : unwritten, width);
    unwritten = Rect{};
    written_colours = latest_colours;
    // Two frames a worker keep every worker busy while the oldest is written.
    bool ok = true;
    while (ok && in_flight.size() > 2 * pool->threads()) ok = write_oldest();
    return ok;
  }

  // Waits for the oldest frame given to the workers and puts it in the file.
  bool write_oldest() {
    InFlight frame = std::move(in_flight.front());
    in_flight.pop_front();
    Compressed data = frame.data.get();
    spare_rows.push_back(std::move(data.rows));
    if (!data.ok) return false;
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, frame.control.data()) != GIF_OK)
      return false;
    // A frame whose colours differ from the file's own carries the palette it shows.
    ColorMapObject* map =
        frame.own_colours ? colour_map(frame.colours, frame.wide_colours) : nullptr;
    const Rect& area = frame.area;
    bool ok = EGifPutImageDesc(gif, area.left, area.top, area.width(), area.height(), false, map) ==
              GIF_OK;
    if (map != nullptr) GifFreeMapObject(map);
    // The data as the workers compressed it, one sub-block after the other, then the end.
    for (std::size_t at = 0; ok && at < data.blocks.size(); at += data.blocks[at] + 1U)
      ok = EGifPutCodeNext(gif, &data.blocks[at]) == GIF_OK;
    ok = ok && EGifPutCodeNext(gif, nullptr) == GIF_OK;
    // giflib keeps its own copy of a frame's map until the next frame, and drops it unfreed when
    // that frame has none: free it here, once the frame is written.
    if (gif->Image.ColorMap != nullptr) {
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
    return ok;
  }

  // Puts every frame still with the workers in the file.
  bool write_in_flight() {
    bool ok = true;
    while (ok && !in_flight.empty()) ok = write_oldest();
    in_flight.clear();
    return ok;
  }

  void discard() {
    in_flight.clear();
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
  services::endings::add_restore_action(remove_unfinished_file, services::endings::When::ending);
}

GifRecorder::~GifRecorder() {
  if (!state_->finished) state_->discard();
}

void GifRecorder::frame(const ScreenView& screen, const Rect& changed,
                        std::chrono::nanoseconds at) {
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
  s.take(screen, changed);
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
  errno = 0;
  if (ok && !s.write_in_flight()) ok = s.note_failure(s.gif->Error);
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
