#include "linux/text_keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <utility>

#include "native/terminal_keys.h"
#include "services/endings.h"

namespace linux_platform::text_keyboard {
namespace {

// Bytes read from the terminal and not yet decoded: the start of an escape sequence whose rest
// is still on its way.
std::vector<std::uint8_t> g_unread;

// The last wait for a key ended with none waiting on the terminal: the poll that follows it (the
// machine looks at the keys after each wait) need not ask again. A key that comes in between is
// read by the poll after the next wait, which it ends at once.
bool g_nothing_waiting = false;

// Raw keys: no line editing and no echo. The mode saved before is put back by the endings.
void enter_raw_mode() {
  if (services::endings::terminal_mode_is_changed() || !services::endings::save_terminal_mode())
    return;
  termios raw{};
  if (tcgetattr(STDIN_FILENO, &raw) != 0) return;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  services::endings::terminal_mode_changed();
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) services::endings::restore_terminal_mode();
}

bool byte_within(int milliseconds) {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  return ::poll(&fd, 1, milliseconds) > 0 && (fd.revents & POLLIN);
}

// Reads what the terminal has sent into g_unread, after poll said something came; false when
// the terminal gave nothing.
bool read_available() {
  std::array<std::uint8_t, 256> buffer{};
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n > 0) {
      g_unread.insert(g_unread.end(), buffer.begin(), buffer.begin() + n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // A terminal in raw mode reads nothing only once it is gone.
    if (n == 0 || errno == EIO) services::endings::end_as_hang_up();
    return false;
  }
}

void decode_unread(pc::terminal_keys::Input input, std::vector<std::uint8_t>& keys) {
  const std::size_t taken = pc::terminal_keys::decode_keys(g_unread, input, keys);
  g_unread.erase(g_unread.begin(), g_unread.begin() + static_cast<std::ptrdiff_t>(taken));
}

// Decodes what has come. A sequence left unfinished gets its rest, which a terminal sends at
// once: a lone Escape waits a little for it, a sequence already begun less.
void decode_arrived(std::vector<std::uint8_t>& keys) {
  decode_unread(pc::terminal_keys::Input::more_may_follow, keys);
  while (!g_unread.empty()) {
    if (byte_within(g_unread.size() == 1 ? 25 : 5) && read_available()) {
      decode_unread(pc::terminal_keys::Input::more_may_follow, keys);
    } else {
      decode_unread(pc::terminal_keys::Input::complete, keys);
    }
  }
}

// The answer to a device-attributes query: ESC [ ? then numbers separated by ';', then 'c'.
constexpr std::string_view attributes_answer_start = "\x1b[?";
constexpr std::size_t longest_attributes_answer = 96;
constexpr int largest_attribute = 9999;

enum class Answer { found, unfinished, none };

// Takes a device-attributes answer out of g_unread, leaving the bytes around it (keys) there.
Answer take_attributes_answer(std::vector<int>& attributes) {
  auto start = g_unread.begin();
  for (;;) {
    start = std::search(start, g_unread.end(), attributes_answer_start.begin(),
                        attributes_answer_start.end());
    if (start == g_unread.end()) return Answer::none;
    attributes.clear();
    int number = 0;
    bool too_large = false;
    auto at = start + static_cast<std::ptrdiff_t>(attributes_answer_start.size());
    for (; at != g_unread.end() &&
           at - start <= static_cast<std::ptrdiff_t>(longest_attributes_answer);
         ++at) {
      const std::uint8_t c = *at;
      if (c >= '0' && c <= '9') {
        number = std::min(number * 10 + (c - '0'), largest_attribute + 1);
        continue;
      }
      if (c != ';' && c != 'c') break;
      too_large = too_large || number > largest_attribute;
      attributes.push_back(number);
      number = 0;
      if (c == 'c') {
        g_unread.erase(start, at + 1);
        // An answer that says what no terminal says tells nothing.
        return too_large ? Answer::none : Answer::found;
      }
    }
    if (at == g_unread.end()) return Answer::unfinished;
    // Not an answer: the key decoding drops it; one may follow.
    ++start;
  }
}

// Takes kitty's answer to its graphics query (ESC _ G i=31 ; OK ESC \) out of g_unread; true
// when it said OK.
bool take_kitty_answer() {
  constexpr std::string_view kitty_answer_start = "\x1b_Gi=31;";
  constexpr std::string_view kitty_answer_end = "\x1b\\";
  const auto start = std::search(g_unread.begin(), g_unread.end(), kitty_answer_start.begin(),
                                 kitty_answer_start.end());
  if (start == g_unread.end()) return false;
  const auto end =
      std::search(start, g_unread.end(), kitty_answer_end.begin(), kitty_answer_end.end());
  if (end == g_unread.end()) return false;
  const auto message = start + static_cast<std::ptrdiff_t>(kitty_answer_start.size());
  const bool ok = end - message >= 2 && message[0] == 'O' && message[1] == 'K';
  g_unread.erase(start, end + static_cast<std::ptrdiff_t>(kitty_answer_end.size()));
  return ok;
}

}  // namespace

std::optional<GraphicsAnswers> ask_graphics(std::chrono::milliseconds timeout) {
  if (!keyboard_available() || isatty(STDOUT_FILENO) == 0) return std::nullopt;
  enter_raw_mode();
  // Kitty's query of its graphics protocol (a 1 x 1 image, only asked about), then the device
  // attributes: every terminal answers the second, one that draws kitty images the first too,
  // before it.
  constexpr std::string_view graphics_questions =
      "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[c";
  if (!services::endings::write_before_deadline(STDOUT_FILENO, graphics_questions.data(),
                                                graphics_questions.size()))
    return std::nullopt;
  const pc::TimePoint deadline = pc::Clock::now() + timeout;
  GraphicsAnswers answers;
  for (;;) {
    answers.kitty_images = answers.kitty_images || take_kitty_answer();
    if (take_attributes_answer(answers.attributes) == Answer::found) return answers;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - pc::Clock::now()).count();
    if (left <= 0) return std::nullopt;
    if (byte_within(static_cast<int>(left))) read_available();
  }
}

bool keyboard_available() {
  return isatty(STDIN_FILENO) != 0;
}

pc::KeyState poll_keys(std::vector<std::uint8_t>& keys) {
  if (std::exchange(g_nothing_waiting, false)) return pc::KeyState::open;
  if (!keyboard_available()) return pc::KeyState::silent;
  enter_raw_mode();
  while (byte_within(0))
    if (!read_available()) break;
  decode_arrived(keys);
  return pc::KeyState::open;
}

void wait_for_key(pc::TimePoint deadline) {
  g_nothing_waiting = false;
  const auto left = deadline - pc::Clock::now();
  if (left <= pc::Clock::duration::zero()) return;
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  const timespec timeout{static_cast<time_t>(nanoseconds / 1'000'000'000),
                         static_cast<long>(nanoseconds % 1'000'000'000)};
  if (!keyboard_available()) {
    nanosleep(&timeout, nullptr);
    return;
  }
  enter_raw_mode();
  pollfd keyboard{STDIN_FILENO, POLLIN, 0};
  const int ready = ppoll(&keyboard, 1, &timeout, nullptr);
  if (ready > 0 && (keyboard.revents & POLLHUP) != 0)
    services::endings::end_as_hang_up();  // the terminal's other side closed
  g_nothing_waiting = ready == 0 && g_unread.empty();
}

void write_text(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EIO && isatty(STDOUT_FILENO) != 0) services::endings::end_as_hang_up();
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void restore() {
  services::endings::restore_terminal_mode();
}

}  // namespace linux_platform::text_keyboard
