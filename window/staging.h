// The staging buffer that pixels pass through on their way to the X server: a shared-memory
// segment the server reads directly (MIT-SHM), or plain memory whose bytes go in the request.
//
// The shared segment is used as a ring of two parts, one after the other. When the ring leaves a
// part, the next image sent asks the server for a completion event, which it sends once it has
// taken that image and so every image before it: the parts they were written to are free again
// when the event is in. Only the ring's turns ask, not every frame: the event costs the server a
// write and this process a read, and a frame of line art fills a part only every few frames. A
// part is looked at when the ring comes round to it; within the part the ring is in, images are
// written after the last one, to bytes the server was never given. A frame waits for the server
// only when it fills the whole ring (a redraw of the whole window): while the next part is not
// free yet, one round trip makes every image sent the server's past, and the frame goes on in
// the segment rather than sending its pixels through the connection.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "window/connection.h"

namespace window {

// The staging buffer: 128 KiB, shared with the server where it can attach it (a 960-wide band
// of 34 rows at 32 bits a pixel).
constexpr std::size_t staging_bytes = 128 * 1024;

class Staging {
 public:
  static constexpr std::size_t part_count = 2;
  static constexpr std::size_t part_bytes = staging_bytes / part_count;
  // The largest image through the shared segment: a part holds two, so an image that goes in
  // its request instead, while the next part is not free yet, needs only this much plain
  // memory beside the segment.
  static constexpr std::size_t largest_shared_image = part_bytes / 2;

  // Attaches a segment when the server offers MIT-SHM and can reach this process's memory.
  explicit Staging(xcb_connection_t* connection);
  ~Staging();
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // The most rows of `width` pixels one image may hold.
  int rows_per_image(const PixelFormat& format, int width) const;

  // Where the next image of `bytes` (at most what rows_per_image allows) is written, and whether
  // that is the shared segment.
  struct Place {
    std::uint8_t* data;
    bool shared;
  };
  Place reserve(std::size_t bytes);

  // Sends the `width` x `rows` image just written at `place` to (x, y).
  void put(const Place& place, xcb_drawable_t drawable, xcb_gcontext_t gc,
           const PixelFormat& format, int width, int rows, int x, int y);

  // Sends the image held back: called before anything else is drawn (the images must reach
  // the server in the order drawn) and before a flush.
  void finish_batch() { send_held_image(); }

  // The event type of the server's completions (0 without a shared segment).
  std::uint8_t completion_type() const { return shared_ != nullptr ? completion_type_ : 0; }

  // The server has processed every request up to `sequence` (a completion's or an error's).
  void processed(std::uint32_t sequence);

  // Whether the server has still to complete images that hold parts of the ring.
  bool completions_awaited();

 private:
  // The last image of the shared segment, sent when the next one is drawn or the frame ends.
  struct HeldImage {
    xcb_drawable_t drawable;
    xcb_gcontext_t gc;
    std::uint16_t width, height;
    std::int16_t x, y;
    std::uint8_t depth;
    std::uint32_t offset;
  };
  // An image whose completion frees the parts in `parts` (bit i for part i).
  struct Sync {
    std::uint32_t sequence;
    unsigned parts;
  };

  static unsigned part_bit(std::size_t part) { return 1u << part; }

  // Plain memory for an image of `bytes` that goes in its request; rows_per_image keeps images
  // within it, but never less than one row of the window.
  Place plain(std::size_t bytes);

  // Sends the image held back, if any, asking for its completion when the ring has left a part
  // since the last one asked for: the parts written to until then are the server's until it
  // comes.
  void send_held_image();

  // Sends the image held back; returns its request's sequence number.
  std::uint32_t send_held(bool completion);

  // Sends what is held and waits for the server to have processed every request so far, which
  // frees the whole ring. Events that arrive meanwhile stay in XCB's queue for the host.
  void wait_for_server();

  // Drops the images the server has completed (it processes requests in order) and works out
  // which parts may still be the server's.
  void collect_completions();

  void attach_segment();

  xcb_connection_t* connection_;
  std::uint8_t* shared_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
  std::size_t part_ = 0;            // the part images are written to now
  std::size_t used_ = 0;            // its bytes handed out
  bool entered_ = true;             // part_ was free when the ring came round to it
  unsigned written_ = 0;            // the parts written to since the last completion asked for
  bool completion_wanted_ = false;  // the ring left a part since then
  unsigned busy_ = 0;               // the parts whose images the server may not have taken yet
  std::optional<HeldImage> held_;
  std::vector<Sync> syncs_;  // completions asked for and not yet come, oldest first
  std::uint8_t completion_type_ = 0;
  std::uint32_t processed_ = 0;  // the last request known to be processed
  bool any_processed_ = false;
  std::vector<std::uint8_t> plain_;
};

}  // namespace window
