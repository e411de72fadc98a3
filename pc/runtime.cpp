// The C runtime services the programs use: the clock, the random generator, console output,
// memory, exit, and the processor's report of work done.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "pc/machine.h"
#include "pc/services.h"

namespace pc {

// The mask keeps the result within 31 bits and so never negative. A fixed clock in the settings
// replaces the host's time, which makes runs repeatable.
std::int32_t time(std::int32_t* timer) {
  Machine& m = Machine::current();
  const auto now = m.settings().fixed_clock.value_or(
      static_cast<std::int32_t>(static_cast<std::int64_t>(std::time(nullptr)) & 0x7FFFFFFF));
  if (timer != nullptr) *timer = now;
  m.trace().call("time", {}, {now});
  return now;
}

// The generator: a 32-bit linear congruence whose bits 16..30 are the result.
void srand(std::uint16_t seed) {
  Machine& m = Machine::current();
  // The 16-bit seed becomes the whole 32-bit state, so its upper half starts at zero.
  m.random_state() = seed;
  m.trace().call("srand", {seed});
}

std::int16_t rand() {
  Machine& m = Machine::current();
  std::uint32_t& state = m.random_state();
  // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on. From state 1 the new
  // state is 1103527590, and its bits 16..30 give 16838.
  state = state * 1103515245u + 12345u;
  const auto value = static_cast<std::int16_t>((state >> 16) & 0x7FFF);
  m.trace().call("rand", {}, {value});
  return value;
}

int printf(const char* format, ...) {
  Machine& m = Machine::current();
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list copy;
  va_copy(copy, arguments);
  // The first pass only measures. It uses up its argument list, hence the copy for it and the
  // original for the second pass.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // One extra byte holds the terminator; a format error still gives a valid one-byte buffer, and
  // nothing is printed or traced.
  std::vector<char> text(static_cast<std::size_t>(length < 0 ? 0 : length) + 1);
  std::vsnprintf(text.data(), text.size(), format, arguments);
  va_end(arguments);
  if (length < 0) return length;
  m.host().write_text(std::string_view(text.data(), static_cast<std::size_t>(length)));
  m.trace().raw("printf " +
                Trace::quoted(std::string_view(text.data(), static_cast<std::size_t>(length))));
  return length;
}

void* malloc(std::size_t size) {
  Machine& m = Machine::current();
  void* block = m.allocate(size);
  // The trace records success as 1 or 0, not the address, which may differ between runs.
  m.trace().call("malloc", {static_cast<long long>(size)}, {block != nullptr ? 1 : 0});
  return block;
}

void free(void* block) {
  Machine& m = Machine::current();
  m.trace().call("free", {block != nullptr ? 1 : 0});
  // Blocks from Machine::allocate() must therefore be ones std::free accepts; null is traced as 0
  // and does nothing.
  std::free(block);
}

void exit(std::int16_t status) {
  Machine::current().trace().call("exit", {status});
  // Leaves by exception, so the program's stack unwinds to whoever catches ProgramExit and the
  // process itself goes on.
  throw ProgramExit{status};
}

void work(std::int32_t rounds) {
  Machine& m = Machine::current();
  m.trace().call("work", {rounds});
  m.spend(rounds);
}

}  // namespace pc
