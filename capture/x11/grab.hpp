// Reading pixels from the server: MIT-SHM GetImage into a segment that is
// kept between grabs, or a plain GetImage when shared memory is not available
// (a remote server, a sandbox without SysV shared memory).
#pragma once

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/x11/connection.hpp"
#include "capture/x11/geometry.hpp"

namespace orvel_capture::x11 {

// Packed BGRA rows, top row first: width * height * 4 bytes.
struct BgraImage {
  std::vector<uint8_t> bytes;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Reads rectangles of drawables. One grabber serves one thread at a time;
// its segment is reused, so repeated grabs allocate nothing. grab and
// grab_if_changed read through a segment of a few stripes of rows whatever
// the area; grab_raw needs one of the whole area.
class Grabber {
 public:
  explicit Grabber(std::shared_ptr<const Connection> conn);
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;
  ~Grabber();

  const std::shared_ptr<const Connection>& connection() const { return conn_; }

  // Reads `area` of `drawable` (a window or pixmap of `depth` bits) as BGRA.
  // `area` is in the drawable's own coordinates and must lie inside it (and,
  // for a window, inside the screen).
  std::expected<BgraImage, std::string> grab(xcb_drawable_t drawable, uint8_t depth, PixelRect area);
  // The same into `recycled`, whose memory is reused when it holds enough:
  // callers that grab one size again and again (a scrolling capture) then
  // write into pages that are already backed instead of fresh ones.
  std::expected<BgraImage, std::string> grab(xcb_drawable_t drawable, uint8_t depth, PixelRect area,
                                             std::vector<uint8_t> recycled);
  // The same, unless the pixels read are byte for byte `previous` (as grab
  // gives them): then nothing, nothing is copied and `recycled` is left as
  // it was. Waiting for a picture to hold still takes stills until two
  // agree, and most of them agree.
  std::expected<std::optional<BgraImage>, std::string> grab_if_changed(xcb_drawable_t drawable, uint8_t depth,
                                                                       PixelRect area,
                                                                       std::span<const uint8_t> previous,
                                                                       std::vector<uint8_t>& recycled);

  // The raw 32-bit pixels of `area`, valid until the next grab. For callers
  // that work on the pixels where they lie (the screen stream's frames, which
  // are finished in place and handed on without a copy).
  std::expected<uint8_t*, std::string> grab_raw(xcb_drawable_t drawable, uint8_t depth, PixelRect area);

  // Whether grabs go through shared memory (false after the server refused it).
  bool uses_shm() const { return conn_->extensions().shm && !shm_refused_; }
  // The size of the shared-memory segment kept between grabs (0 when none).
  size_t segment_bytes() const { return capacity_; }

 private:
  std::expected<void, std::string> check(uint8_t depth, PixelRect area) const;
  // Whether a segment of `bytes` is attached (attaching one when needed).
  bool shm_ready(size_t bytes);
  bool ensure_segment(size_t bytes);
  void release_segment();
  // Asks for `rows` rows of `area` from `first_row` on, into the segment from `offset` on.
  xcb_shm_get_image_cookie_t ask_band(xcb_drawable_t drawable, PixelRect area, uint32_t first_row,
                                      uint32_t rows, size_t offset);
  std::expected<uint8_t*, std::string> grab_plain(xcb_drawable_t drawable, PixelRect area);

  std::shared_ptr<const Connection> conn_;
  uint32_t segment_ = 0;                // the server's id of the attached segment; 0 when none
  uint8_t* memory_ = nullptr;           // our mapping of that segment
  size_t capacity_ = 0;                 // its size in bytes
  bool shm_refused_ = false;            // the server could not attach a segment: use plain GetImage
  Reply<xcb_get_image_reply_t> plain_;  // holds the pixels of the last plain GetImage
};

// Whether images of `depth` can be read as BGRA on this server (32 bits per
// pixel, least significant byte first, 24 or 32 bits deep).
bool bgra_compatible(const Connection& conn, uint8_t depth);

}  // namespace orvel_capture::x11
