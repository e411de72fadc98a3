// What the machine names from the native-only units the module leaves out, for the page.
//
// A page writes no files: the address reaches neither SWEEPS_SNAPSHOT nor SWEEPS_RECORD
// (page_main.cpp maps only program, adapter, speed, seed and keys), so the machine is never asked
// for a snapshot or a recording, and the page's own screenshot is taken from the canvas. The PNG
// writer and the GIF recorder (pc/png_image.cpp, pc/recorder.cpp) need libpng and giflib, which
// the module does not link, yet the presenter (pc/presenter.cpp) names them: its constructor and
// destructor the GifRecorder's, advance() GifRecorder::frame, finish_recording()
// GifRecorder::finish and failure, write_snapshot() write_indexed_png. Reaching one of these
// would be a fault of this module, so each fails saying so.
//
// Nor is a page ended by signals (pc/endings.cpp installs handlers through sigaltstack, which
// the browser's runtime lacks). The presenter registers one restore action, the end of a
// recording's progress line, and only while recording: here there is nothing to restore.
#include <stdexcept>

#include "pc/endings.h"
#include "pc/png_image.h"
#include "pc/recorder.h"

namespace pc {
namespace {

const std::string no_files = "a web page writes no files";

}  // namespace

bool write_indexed_png(const std::string&, int, int, const std::uint8_t*, const ShownColours&,
                       std::string* failure) {
  if (failure != nullptr) *failure = no_files;
  return false;
}

struct GifRecorder::State {};

GifRecorder::GifRecorder(std::string) {
  throw std::logic_error(no_files);
}
GifRecorder::~GifRecorder() = default;
void GifRecorder::frame(const ScreenView&, const Rect&, std::chrono::nanoseconds) {}
bool GifRecorder::finish(std::chrono::nanoseconds) {
  return false;
}
const std::string& GifRecorder::failure() const {
  return no_files;
}
void GifRecorder::remove_unfinished_file() {}

void endings::add_restore_action(RestoreAction, When) {}

}  // namespace pc
