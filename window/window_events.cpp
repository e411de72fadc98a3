// The server's events (exposes, resizes, the window's end, keys) and the keys the host answers
// itself: full screen on Alt+Enter, a screenshot on Ctrl+F5.
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "outputs/png_image.h"
#include "pc/monitor_shape.h"
#include "services/screenshot_name.h"
#include "window/keys.h"
#include "window/window_host.h"

// Last: the keysym names are macros.
#include <X11/keysym.h>

namespace window {
namespace {

constexpr std::chrono::seconds title_note_time{2};

}  // namespace

// Hands out the event note_repeat set aside before any other, which keeps the server's order. With
// `read` false it only takes events XCB has already queued and does not touch the connection.
Event WindowHost::next_event(bool read) {
  if (held_event_ != nullptr) return std::move(held_event_);
  return owned(read ? xcb_poll_for_event(x_) : xcb_poll_for_queued_event(x_));
}

bool WindowHost::take_events(bool read) {
  bool wake = false;
  // Only the first call may read the connection; the rest empty the queue. handle stands left of
  // the || so that each event is handled even once `wake` is true.
  for (Event event = next_event(read); event != nullptr; event = next_event(false))
    wake = handle(std::move(event)) || wake;
  return wake;
}

// Acts on one event and returns true when the caller has something to look at: a key was queued,
// or the window is gone or asked to close.
bool WindowHost::handle(Event event) {
  // The top bit only marks events sent by another client with SendEvent, as window managers do
  // with close requests, so it is dropped before comparing.
  const std::uint8_t type = event->response_type & 0x7F;
  // The completion's type is known only at run time, so it cannot be a case label. The test for 0
  // lets errors through to the switch, since completion_type() is 0 without a shared segment.
  if (staging_ && type != 0 && type == staging_->completion_type()) {
    staging_->processed(event->full_sequence);
    return false;
  }
  switch (type) {
    case 0: {
      // An error of a request made without waiting for its answer.
      const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event.get());
      // Requests are processed in order, so an error also proves that all earlier ones are done. A
      // shared image that fails sends no completion, and this is what still frees its part of the
      // ring.
      if (staging_) staging_->processed(error->full_sequence);
      constexpr std::uint8_t bad_window_error = 3, bad_drawable_error = 9;
      if (window_ != 0 && error->resource_id == window_ &&
          (error->error_code == bad_window_error || error->error_code == bad_drawable_error)) {
        window_gone();
        return true;
      }
      return false;
    }
    case XCB_EXPOSE: {
      const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event.get());
      if (expose->window != window_) return false;
      // One uncovering can arrive as several rectangles, with `count` telling how many follow.
      // They are gathered into one bounding rectangle and redrawn once, at count 0.
      exposed_ = pc::unite(exposed_, sized(expose->x, expose->y, expose->width, expose->height));
      if (expose->count == 0) {
        shown_ = true;
        redraw(std::exchange(exposed_, pc::Rect{}));
        flush();
      }
      return false;
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event.get());
      // This event also comes for plain moves, which need no new layout; only a changed size goes
      // on to a full redraw.
      if (configure->window != window_ ||
          (configure->width == window_width_ && configure->height == window_height_))
        return false;
      window_width_ = configure->width;
      window_height_ = configure->height;
      redraw(sized(0, 0, window_width_, window_height_));
      flush();
      return false;
    }
    case XCB_DESTROY_NOTIFY: {
      const auto* destroy = reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get());
      if (window_ == 0 || destroy->window != window_) return false;
      window_gone();
      return true;
    }
    case XCB_CLIENT_MESSAGE: {
      const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
      if (window_ == 0 || message->window != window_ || message->type != wm_protocols_ ||
          message->data.data32[0] != wm_delete_window_)
        return false;
      closed_ = true;
      return true;
    }
    case XCB_KEY_PRESS:
      return !requests_.target_window &&
             handle_key(*reinterpret_cast<const xcb_key_press_event_t*>(event.get()));
    case XCB_KEY_RELEASE:
      note_repeat(*reinterpret_cast<const xcb_key_release_event_t*>(event.get()));
      return false;
    case XCB_MAPPING_NOTIFY: {
      auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event.get());
      // The key table must be refreshed before read_modifiers, which looks up its keysyms there.
      xcb_refresh_keyboard_mapping(key_symbols_, mapping);
      if (mapping->request != XCB_MAPPING_POINTER) read_modifiers();
      return false;
    }
    default:
      return false;
  }
}

// Finds which modifier bits carry Num Lock and Alt, as this varies between servers. If the server
// gives no answer both masks stay 0, and no key press then counts as Alt.
void WindowHost::read_modifiers() {
  num_lock_mask_ = 0;
  alt_mask_ = 0;
  const auto reply =
      owned(xcb_get_modifier_mapping_reply(x_, xcb_get_modifier_mapping(x_), nullptr));
  if (reply == nullptr) return;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
  const int per_modifier = reply->keycodes_per_modifier;
  for (int modifier = 0; modifier < 8; ++modifier)
    for (int i = 0; i < per_modifier; ++i) {
      // The reply is eight rows of per_modifier key codes, with 0 for an unused slot. Alt_L found
      // in row 3 sets bit 3, value 8, which is the bit a key press carries in its state.
      const xcb_keycode_t code = codes[modifier * per_modifier + i];
      if (code == 0) continue;
      const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(key_symbols_, code, 0);
      const auto bit = static_cast<std::uint16_t>(1u << modifier);
      if (keysym == XK_Num_Lock) num_lock_mask_ |= bit;
      if (keysym == XK_Alt_L || keysym == XK_Alt_R || keysym == XK_Meta_L) alt_mask_ |= bit;
    }
}

// A held key repeats as release and press pairs with the same key code and time. This looks at the
// event after a release and, if it is such a press, notes the key for handle_key. If nothing has
// arrived yet, the release counts as a real one.
void WindowHost::note_repeat(const xcb_key_release_event_t& release) {
  Event next = owned(xcb_poll_for_queued_event(x_));
  if (next == nullptr) next = owned(xcb_poll_for_event(x_));
  if (next == nullptr) return;
  if ((next->response_type & 0x7F) == XCB_KEY_PRESS) {
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(next.get());
    if (press->detail == release.detail && press->time == release.time)
      repeating_key_ = press->detail;
  }
  // The event has already left XCB's queue, so it is kept for next_event, which delivers it next.
  // held_event_ is empty here because next_event hands out a held event before reading another.
  held_event_ = std::move(next);
}

// Turns a key press into the bytes the machine reads, returning true when any were queued. The
// repeat mark is used up by each press; it only holds back the host's own keys, so typed keys
// still repeat.
bool WindowHost::handle_key(const xcb_key_press_event_t& press) {
  const bool repeat = repeating_key_ == press.detail;
  repeating_key_ = 0;
  const xcb_keysym_t keysym = keysym_of(key_symbols_, press.detail, press.state, num_lock_mask_);
  const bool alt = (press.state & alt_mask_) != 0;
  const bool ctrl = (press.state & XCB_MOD_MASK_CONTROL) != 0;
  // The host's own keys.
  if (alt && (keysym == XK_Return || keysym == XK_KP_Enter)) {
    // Without the repeat test, holding the keys down would flip the window back and forth.
    if (!repeat) toggle_full_screen();
    return false;
  }
  if (ctrl && keysym == XK_F5) {
    if (!repeat) save_screenshot();
    return false;
  }
  const xcb_keysym_t letter = upper_case(keysym);
  // Ctrl with a letter gives its place in the alphabet: Ctrl+A queues 1, Ctrl+C 3 and Ctrl+Z 26,
  // whether or not Shift is down.
  if (ctrl && !alt && letter >= XK_A && letter <= XK_Z) {
    pending_keys_.push_back(static_cast<std::uint8_t>(letter - XK_A + 1));
    return true;
  }
  if (const std::optional<pc::PcKey> key = named_key(keysym)) {
    const pc::PcKeyCode& code = pc::pc_key_code(*key);
    // An extended key takes two bytes, a 0 and then its code, so the two must stay together and in
    // this order.
    if (code.extended) pending_keys_.push_back(0);
    pending_keys_.push_back(code.code);
    return true;
  }
  // Characters a PC keyboard cannot type are dropped.
  if (const std::optional<std::uint8_t> typed = typed_character(keysym)) {
    pending_keys_.push_back(*typed);
    return true;
  }
  return false;
}

// Asks the window manager through the root window rather than resizing directly. If it agrees, the
// new size comes back as a configure event, and that is what redraws the picture.
void WindowHost::toggle_full_screen() {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window_;
  message.type = net_wm_state_;
  message.data.data32[0] = 2;  // _NET_WM_STATE_TOGGLE
  message.data.data32[1] = net_wm_state_fullscreen_;
  message.data.data32[3] = 1;  // asked for by an application
  xcb_send_event(x_, 0, screen_->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  flush();
}

void WindowHost::save_screenshot() {
  if (view_.pixels == nullptr || view_.colours == nullptr || view_.width <= 0) return;
  // The picture is made from the screen's pixels, not read back from the window, so borders and
  // the frame rate text are not in it.
  const pc::ShapedPicture picture = pc::monitor_shaped_picture(view_);
  const outputs::ReservedName name = reserve_screenshot_name();
  if (name.name.empty()) {
    std::fprintf(stderr, "%s: cannot save a screenshot in the current directory: %s\n",
                 title_.c_str(), name.failure.c_str());
    return;
  }
  std::string failure;
  if (!outputs::write_indexed_png(name.name, picture.size.width, picture.size.height,
                                  picture.colour_numbers.data(), *view_.colours, &failure)) {
    ::unlink(name.name.c_str());  // the empty placeholder this program created
    std::fprintf(stderr, "%s: cannot write the screenshot %s: %s\n", title_.c_str(),
                 name.name.c_str(), failure.c_str());
    return;
  }
  show_title_note("screenshot " + name.name);
}

void WindowHost::show_title_note(const std::string& note) {
  // The note is added to title_ without changing it, so a second note replaces the first rather
  // than growing the title, and its time starts afresh.
  set_title(title_ + " - " + note);
  flush();
  note_shown_ = true;
  note_until_ = pc::Clock::now() + title_note_time;
}

outputs::ReservedName WindowHost::reserve_screenshot_name() {
  return outputs::reserve_free_name(services::screenshot_stamp(std::time(nullptr)), ".png");
}

}  // namespace window
