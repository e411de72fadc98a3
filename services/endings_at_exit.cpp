// The endings where no signal ends a program (Windows): the restore actions the outputs register
// (the end of a recording's progress line, the removal of an unfinished recording) run when the
// process exits.
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "services/endings.h"

namespace services::endings {
namespace {

// A plain array, which no destructor empties before the exit hook runs.
constexpr std::size_t kMostRestoreActions = 8;
std::array<RestoreAction, kMostRestoreActions> restore_actions{};
std::size_t restore_action_count = 0;

void run_restore_actions() {
  for (std::size_t i = 0; i < restore_action_count; ++i) restore_actions[i]();
}

}  // namespace

// Nothing to install: the exit hook is set with the first restore action.
void install() {}

// Restore actions run only at exit here, never in a signal handler: a plain write.
bool write_before_deadline(int fd, const char* text, std::size_t length) {
  return ::write(fd, text, static_cast<unsigned>(length)) == static_cast<int>(length);
}

void add_restore_action(RestoreAction action, When) {
  if (restore_action_count == 0) std::atexit(run_restore_actions);
  for (std::size_t i = 0; i < restore_action_count; ++i)
    if (restore_actions[i] == action) return;
  if (restore_action_count < kMostRestoreActions) restore_actions[restore_action_count++] = action;
}

}  // namespace services::endings
