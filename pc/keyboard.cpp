// The keyboard services. kbhit() reports a waiting key and leaves it waiting; getch() takes the
// next key code, waiting for one, and answers Escape where no key can ever come (a headless
// display, a closed or redirected standard input, no scripted key left) so it never hangs.
#include "pc/machine.h"
#include "pc/services.h"

namespace pc {

namespace {
constexpr std::uint8_t escape = 27;
}

std::int16_t kbhit() {
  Machine& m = Machine::current();
  m.begin_keyboard_call();
  const std::int16_t waiting = m.key_waiting() ? 1 : 0;
  m.trace().call("kbhit", {}, {waiting});
  return waiting;
}

std::int16_t getch() {
  Machine& m = Machine::current();
  m.begin_keyboard_call();
  const std::int16_t key = m.next_key().value_or(escape);
  m.trace().call("getch", {}, {key});
  return key;
}

}  // namespace pc
