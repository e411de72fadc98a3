#include "window/staging.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>

namespace window {

Staging::Staging(xcb_connection_t* connection) : connection_(connection) {
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
  if (shm != nullptr && shm->present != 0) {
    attach_segment();
    completion_type_ = static_cast<std::uint8_t>(shm->first_event + XCB_SHM_COMPLETION);
  }
  plain_.resize(shared_ != nullptr ? largest_shared_image : staging_bytes);
}

Staging::~Staging() {
  if (shared_ == nullptr) return;
  if (xcb_connection_has_error(connection_) == 0) xcb_shm_detach(connection_, segment_);
  ::shmdt(shared_);
}

int Staging::rows_per_image(const PixelFormat& format, int width) const {
  std::size_t limit = largest_shared_image;
  if (shared_ == nullptr) {
    // A plain image travels in its request, which the server limits (in 4-byte units).
    const std::size_t request = std::size_t{4} * xcb_get_maximum_request_length(connection_);
    limit = std::min(staging_bytes, request > 64 ? request - 64 : 0);
  }
  return std::max<int>(1, static_cast<int>(limit / format.stride(width)));
}

Staging::Place Staging::reserve(std::size_t bytes) {
  // One row of a window wider than a part holds (over 16384 pixels) goes in its request.
  if (shared_ == nullptr || bytes > part_bytes) return plain(bytes);
  if (used_ > 0 && used_ + bytes > part_bytes) {
    // The images of the part left must be known taken before the ring comes round to it.
    completion_wanted_ = true;
    part_ = (part_ + 1) % part_count;
    used_ = 0;
    entered_ = false;
  }
  if (!entered_) {
    collect_completions();
    // A part written to since the last completion asked for is not even the server's yet.
    if (((busy_ | written_) & part_bit(part_)) != 0) wait_for_server();
    entered_ = true;
  }
  return {shared_ + part_ * part_bytes + used_, true};
}

void Staging::put(const Place& place, xcb_drawable_t drawable, xcb_gcontext_t gc,
                  const PixelFormat& format, int width, int rows, int x, int y) {
  const std::size_t bytes = format.stride(width) * static_cast<std::size_t>(rows);
  const auto w = static_cast<std::uint16_t>(width);
  const auto h = static_cast<std::uint16_t>(rows);
  if (place.shared) {
    send_held_image();
    held_ = HeldImage{drawable,
                      gc,
                      w,
                      h,
                      static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y),
                      format.depth,
                      static_cast<std::uint32_t>(part_ * part_bytes + used_)};
    written_ |= part_bit(part_);
    // The next image starts on a fresh cache line.
    used_ += (bytes + 63) / 64 * 64;
  } else {
    finish_batch();
    xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc, w, h,
                  static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0, format.depth,
                  static_cast<std::uint32_t>(bytes), plain_.data());
  }
}

void Staging::processed(std::uint32_t sequence) {
  processed_ = sequence;
  any_processed_ = true;
}

bool Staging::completions_awaited() {
  collect_completions();
  return !syncs_.empty();
}

Staging::Place Staging::plain(std::size_t bytes) {
  if (plain_.size() < bytes) plain_.resize(bytes);
  return {plain_.data(), false};
}

void Staging::send_held_image() {
  if (!held_) return;
  const bool completion = completion_wanted_;
  const std::uint32_t sequence = send_held(completion);
  if (!completion) return;
  syncs_.push_back({sequence, written_});
  busy_ |= written_;
  written_ = 0;
  completion_wanted_ = false;
}

std::uint32_t Staging::send_held(bool completion) {
  const HeldImage& image = *held_;
  const xcb_void_cookie_t cookie =
      xcb_shm_put_image(connection_, image.drawable, image.gc, image.width, image.height, 0, 0,
                        image.width, image.height, image.x, image.y, image.depth,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, completion ? 1 : 0, segment_, image.offset);
  held_.reset();
  return cookie.sequence;
}

void Staging::wait_for_server() {
  if (held_) send_held(false);
  const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(connection_);
  std::free(xcb_get_input_focus_reply(connection_, cookie, nullptr));
  processed(cookie.sequence);
  collect_completions();
  written_ = 0;
  completion_wanted_ = false;
}

void Staging::collect_completions() {
  while (any_processed_ && !syncs_.empty() &&
         static_cast<std::int32_t>(processed_ - syncs_.front().sequence) >= 0)
    syncs_.erase(syncs_.begin());
  busy_ = 0;
  for (const Sync& sync : syncs_) busy_ |= sync.parts;
}

void Staging::attach_segment() {
  const int id = ::shmget(IPC_PRIVATE, staging_bytes, IPC_CREAT | 0600);
  if (id < 0) return;
  void* memory = ::shmat(id, nullptr, 0);
  if (memory == reinterpret_cast<void*>(-1)) {
    ::shmctl(id, IPC_RMID, nullptr);
    return;
  }
  segment_ = xcb_generate_id(connection_);
  // A server on another machine cannot attach this machine's memory: it answers with an
  // error, and the images then go in their requests.
  const auto failed = owned(xcb_request_check(
      connection_,
      xcb_shm_attach_checked(connection_, segment_, static_cast<std::uint32_t>(id), 1)));
  // Marked for removal at once: it goes when both sides have let go, however the process ends.
  ::shmctl(id, IPC_RMID, nullptr);
  if (failed != nullptr || xcb_connection_has_error(connection_) != 0) {
    ::shmdt(memory);
    return;
  }
  shared_ = static_cast<std::uint8_t*>(memory);
}

}  // namespace window
