#include "services/messages.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "services/endings.h"

namespace services {
namespace {

// Set while a progress line holds the terminal's last line, so an ending signal first moves past
// it.
volatile std::sig_atomic_t progress_line_shown = 0;

void end_progress_line() {
  // Async-signal-safe, and quick when the terminal takes nothing.
  if (progress_line_shown) services::endings::write_before_deadline(STDERR_FILENO, "\n", 1);
  progress_line_shown = 0;
}

class StandardErrorMessages : public pc::Messages {
 public:
  void progress(std::string_view line) override {
    if (!isatty(STDERR_FILENO)) return;
    if (!progress_line_shown) {
      progress_line_shown = 1;
      services::endings::add_restore_action(end_progress_line, services::endings::When::ending);
    }
    std::fprintf(stderr, "\r%.*s", static_cast<int>(line.size()), line.data());
  }
  void end_progress() override {
    if (progress_line_shown) std::fputc('\n', stderr);
    progress_line_shown = 0;
  }
  void say(std::string_view message) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  }
};

}  // namespace

pc::Messages& standard_error_messages() {
  static StandardErrorMessages messages;
  return messages;
}

}  // namespace services
