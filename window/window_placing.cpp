// The window shown in: one of the host's own, placed and sized as asked and named for the window
// manager, or one another program gives it; and the window's name.
#include <poll.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "window/window_host.h"

namespace window {
namespace {

constexpr std::chrono::seconds longest_wait_to_be_shown{3};

constexpr int preferred_width = 960;
constexpr int preferred_height = 720;

}  // namespace

// All six requests go out before the first reply is read, so the lookups cost about one round trip
// to the server instead of six. The names and the atom fields are paired by index alone: both
// arrays must keep the same order. The 0 passed to each request has the server create a name it
// does not know yet, and a reply that fails leaves its field at 0.
void WindowHost::intern_atoms() {
  const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_NAME",
                         "UTF8_STRING",  "_NET_WM_STATE",    "_NET_WM_STATE_FULLSCREEN"};
  xcb_intern_atom_cookie_t cookies[std::size(names)];
  for (std::size_t i = 0; i < std::size(names); ++i)
    cookies[i] =
        xcb_intern_atom(x_, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
  xcb_atom_t* atoms[] = {&wm_protocols_, &wm_delete_window_, &net_wm_name_,
                         &utf8_string_,  &net_wm_state_,     &net_wm_state_fullscreen_};
  for (std::size_t i = 0; i < std::size(names); ++i)
    if (auto reply = owned(xcb_intern_atom_reply(x_, cookies[i], nullptr))) *atoms[i] = reply->atom;
}

// Both callers run this before they set window_, so when it throws no window counts as open and
// close() has nothing to undo.
void WindowHost::use_visual(const xcb_screen_t& screen, xcb_visualid_t visual, std::uint8_t depth) {
  const std::optional<PixelFormat> format = pixel_format(x_, screen, visual, depth);
  if (!format)
    throw std::runtime_error("the window's visual shows no true colours (depth " +
                             std::to_string(depth) + ")");
  format_ = *format;
}

void WindowHost::create_window() {
  use_visual(*screen_, screen_->root_visual, screen_->root_depth);
  const std::optional<pc::WindowGeometry>& asked = requests_.geometry;
  // A request may carry a position without a size; a width of 0 then falls back to the computed
  // size.
  const auto [width, height] =
      asked && asked->width > 0 ? std::pair{asked->width, asked->height} : initial_window_size();
  const bool placed = asked && asked->position;
  const auto [x, y] = placed ? window_origin(*asked->position, width, height,
                                             screen_->width_in_pixels, screen_->height_in_pixels)
                             : std::pair{0, 0};
  window_ = xcb_generate_id(x_);
  // The server reads these values in the order of the mask bits, lowest first: the background
  // pixel, then the event mask.
  const std::uint32_t values[] = {screen_->black_pixel,
                                  XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                      XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(x_, screen_->root_depth, window_, screen_->root, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  window_width_ = width;
  window_height_ = height;
  // No position of its own unless one was asked for (managers obey one, so windows opened
  // together would sit on top of each other): the window manager places it.
  xcb_size_hints_t size_hints{};
  xcb_icccm_size_hints_set_min_size(&size_hints, 4, 3);
  if (placed) {
    xcb_icccm_size_hints_set_position(&size_hints, 1, x, y);
    xcb_icccm_size_hints_set_size(&size_hints, 1, width, height);
    // An offset from the right or bottom edge keeps that edge where it was asked for when the
    // window manager adds its frame.
    constexpr xcb_gravity_t gravities[2][2] = {{XCB_GRAVITY_NORTH_WEST, XCB_GRAVITY_SOUTH_WEST},
                                               {XCB_GRAVITY_NORTH_EAST, XCB_GRAVITY_SOUTH_EAST}};
    // The flags serve as indices: an offset from the right and the top picks [1][0], north-east.
    xcb_icccm_size_hints_set_win_gravity(
        &size_hints, gravities[asked->position->from_right][asked->position->from_bottom]);
  }
  xcb_icccm_set_wm_normal_hints(x_, window_, &size_hints);
  xcb_icccm_wm_hints_t wm_hints{};
  xcb_icccm_wm_hints_set_input(&wm_hints, 1);
  xcb_icccm_wm_hints_set_normal(&wm_hints);
  xcb_icccm_set_wm_hints(x_, window_, &wm_hints);
  xcb_icccm_set_wm_protocols(x_, window_, wm_protocols_, 1, &wm_delete_window_);
  set_title(title_);
  // WM_CLASS is two strings, each ended by a null byte, so the length sent must count both nulls:
  // a title of 3 letters gives 3 + 1 + 6 + 1 = 11 bytes.
  const std::string wm_class = title_ + '\0' + "sweeps" + '\0';
  xcb_icccm_set_wm_class(x_, window_, static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
  // Mapped last, so that the hints, protocols and title are in place when the window manager first
  // looks at the window.
  xcb_map_window(x_, window_);
}

void WindowHost::wait_until_shown() {
  // XCB only buffers requests; without this the server might not see the new window while the loop
  // waits for its expose.
  flush();
  const pc::TimePoint deadline = pc::Clock::now() + longest_wait_to_be_shown;
  while (!shown_ && !display_lost() && pc::Clock::now() < deadline) {
    // The expose may already be queued, read while a reply was awaited: taking it is enough.
    if (take_events(false) || shown_) continue;
    pollfd connection{xcb_get_file_descriptor(x_), POLLIN, 0};
    // Waiting in slices of 50 ms brings the loop back to its deadline even when the server sends
    // nothing. When the deadline passes, shown_ is still false and open() paints the window black
    // itself.
    if (::poll(&connection, 1, 50) > 0) take_events(true);
  }
}

void WindowHost::take_over_window(std::uint32_t id) {
  const auto geometry = owned(xcb_get_geometry_reply(x_, xcb_get_geometry(x_, id), nullptr));
  const auto attributes =
      owned(xcb_get_window_attributes_reply(x_, xcb_get_window_attributes(x_, id), nullptr));
  // Checked before window_ is set, so a bad id leaves the host with no window open.
  if (geometry == nullptr || attributes == nullptr) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%x", id);
    throw std::runtime_error(std::string("XSCREENSAVER_WINDOW names the window ") + text +
                             ", which the X server does not have");
  }
  // The window may be on another screen than the one DISPLAY names, and its visual has to be
  // looked up on its own.
  const xcb_screen_t* screen = screen_with_root(x_, geometry->root);
  use_visual(screen != nullptr ? *screen : *screen_, attributes->visual, geometry->depth);
  window_ = id;
  window_width_ = geometry->width;
  window_height_ = geometry->height;
  // Asked now because a destroyed window can no longer be queried; window_gone() relies on the
  // answer.
  given_window_is_preview_pane_ = is_preview_pane(id, geometry->root);
  // Its owner keeps its own events; these are added for this client.
  const std::uint32_t mask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(x_, window_, XCB_CW_EVENT_MASK, &mask);
}

bool WindowHost::is_preview_pane(std::uint32_t id, xcb_window_t root) {
  const auto tree = owned(xcb_query_tree_reply(x_, xcb_query_tree(x_, id), nullptr));
  if (tree == nullptr || tree->parent == root || tree->parent == XCB_WINDOW_NONE) return false;
  // With a mask of 0x1fffff, parent 0x3a00004 and pane 0x3a00007 both reduce to 0x3a00000, the
  // same client; a parent 0x4200001 reduces to 0x4200000, another one.
  const std::uint32_t client_bits = ~xcb_get_setup(x_)->resource_id_mask;
  return (tree->parent & client_bits) == (id & client_bits);
}

std::pair<int, int> WindowHost::initial_window_size() const {
  const int usable_width = screen_->width_in_pixels, usable_height = screen_->height_in_pixels;
  // Integer steps, left to right: a 1024x768 screen gives min(960, 921, 691 * 4 / 3 = 921) = 921,
  // and so a height of 690.
  int width = std::min({preferred_width, usable_width * 9 / 10, usable_height * 9 / 10 * 4 / 3});
  // A width of 4 still gives a height of 3; a smaller one could round down to 0, which X refuses
  // for a window.
  width = std::max(width, 4);
  return {width, width * preferred_height / preferred_width};
}

// Leaves title_ alone, so a passing note can be shown through here and poll_keys() can put the
// name back.
void WindowHost::set_title(const std::string& title) {
  const auto length = static_cast<std::uint32_t>(title.size());
  xcb_change_property(x_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      length, title.data());
  xcb_change_property(x_, XCB_PROP_MODE_REPLACE, window_, net_wm_name_, utf8_string_, 8, length,
                      title.data());
}

}  // namespace window
