#include "capture/x11/grab.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstring>

#include "base/huge_pages.hpp"

namespace orvel_capture::x11 {

namespace {

// Images are read in stripes of rows through a few slots of the segment,
// used in turn: the server fills the next slots while we copy the last one
// out, so the copy hides behind the server's own work. The segment stays
// mapped between grabs (fresh shared pages cost the server a fault each,
// many times the grab itself), so it is kept to a few stripes whatever the
// screen: a segment of a 1080p screen's size would hold 8 MB for good. A
// stripe of about 512 KiB stays in the cache between the server's write and
// our read.
constexpr size_t kStripeBytes = size_t{512} << 10;
constexpr uint32_t kSlots = 3;

std::string refused(xcb_generic_error_t* error) {
  const int code = error ? error->error_code : 0;
  std::free(error);
  return "the X server refused to read the image (error " + std::to_string(code) + ")";
}

// Copies `n` pixels from `from` to `to` (which may be the same place) with
// alpha set to 255, eight at a time: with AVX2 that is one register a step,
// and a whole screen's copy costs less than half as much again as a memcpy.
__attribute__((target_clones("avx2", "default"))) void copy_opaque(const uint8_t* from, uint8_t* to,
                                                                   size_t n) {
  using Vec = uint32_t __attribute__((vector_size(32)));
  constexpr Vec kAlpha = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u,
                          0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Vec v;
    std::memcpy(&v, from + i * 4, sizeof v);
    v |= kAlpha;
    std::memcpy(to + i * 4, &v, sizeof v);
  }
  for (; i < n; ++i) {
    if (to != from) std::memcpy(to + i * 4, from + i * 4, 3);
    to[i * 4 + 3] = 0xFF;
  }
}

// Appends `pixels` pixels of X's layout to `out` as BGRA; with `opaque` (a
// depth-24 source, whose fourth byte is padding) alpha becomes 255. The bytes are
// copied straight into the vector's reserved room (a resize first would
// zero-fill memory that is overwritten at once), a slice at a time, and each
// slice is made opaque while it is still in the nearest cache: one pass over
// a whole screen's pixels would have to come back from memory.
void append_pixels(std::vector<uint8_t>& out, const uint8_t* src, size_t pixels, bool opaque) {
  if (!opaque) {
    out.insert(out.end(), src, src + pixels * 4);
    return;
  }
  constexpr size_t kSlicePixels = 16384;  // 64 KiB
  for (size_t done = 0; done < pixels;) {
    const size_t n = std::min(kSlicePixels, pixels - done);
    const size_t from = out.size();
    out.insert(out.end(), src + done * 4, src + (done + n) * 4);
    uint8_t* p = out.data() + from;
    copy_opaque(p, p, n);
    done += n;
  }
}

// Whether `pixels` pixels of X's layout at `src` are, as append_pixels would
// give them, the bytes at `previous`. Compared a slice at a time through a
// buffer in the nearest cache, stopping at the first slice that differs.
bool same_pixels(const uint8_t* src, const uint8_t* previous, size_t pixels, bool opaque) {
  if (!opaque) return std::memcmp(src, previous, pixels * 4) == 0;
  constexpr size_t kSlicePixels = 1024;  // 4 KiB
  alignas(64) uint8_t slice[kSlicePixels * 4];
  for (size_t done = 0; done < pixels;) {
    const size_t n = std::min(kSlicePixels, pixels - done);
    copy_opaque(src + done * 4, slice, n);
    if (std::memcmp(slice, previous + done * 4, n * 4) != 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

bool bgra_compatible(const Connection& conn, uint8_t depth) {
  return (depth == 24 || depth == 32) && conn.bits_per_pixel(depth) == 32 && conn.lsb_first();
}

Grabber::Grabber(std::shared_ptr<const Connection> conn) : conn_(std::move(conn)) {}

Grabber::~Grabber() { release_segment(); }

void Grabber::release_segment() {
  if (segment_ != 0) {
    xcb_shm_detach(conn_->xcb(), segment_);
    xcb_flush(conn_->xcb());
    segment_ = 0;
  }
  if (memory_ != nullptr) {
    shmdt(memory_);
    memory_ = nullptr;
  }
  capacity_ = 0;
}

bool Grabber::ensure_segment(size_t bytes) {
  if (segment_ != 0 && capacity_ >= bytes) return true;
  release_segment();
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  xcb_connection_t* c = conn_->xcb();
  const uint32_t seg = xcb_generate_id(c);
  xcb_generic_error_t* error =
      xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<uint32_t>(id), 0));
  // Marked for removal now that both sides are attached (or the server
  // refused): the kernel frees it once the last side detaches, even after a
  // crash.
  shmctl(id, IPC_RMID, nullptr);
  if (error != nullptr) {
    std::free(error);
    shmdt(addr);
    return false;
  }
  segment_ = seg;
  memory_ = static_cast<uint8_t*>(addr);
  capacity_ = bytes;
  return true;
}

bool Grabber::shm_ready(size_t bytes) {
  if (!uses_shm()) return false;
  if (ensure_segment(bytes)) return true;
  shm_refused_ = true;
  return false;
}

std::expected<void, std::string> Grabber::check(uint8_t depth, PixelRect area) const {
  if (!bgra_compatible(*conn_, depth)) {
    return std::unexpected("unsupported pixel format (depth " + std::to_string(depth) + ")");
  }
  // The protocol carries positions and sizes as 16-bit values.
  if (area.empty() || area.width > UINT16_MAX || area.height > UINT16_MAX || area.x < INT16_MIN ||
      area.x > INT16_MAX || area.y < INT16_MIN || area.y > INT16_MAX) {
    return std::unexpected(std::string("the area to read is empty or too large"));
  }
  return {};
}

xcb_shm_get_image_cookie_t Grabber::ask_band(xcb_drawable_t drawable, PixelRect area, uint32_t first_row,
                                             uint32_t rows, size_t offset) {
  return xcb_shm_get_image(conn_->xcb(), drawable, static_cast<int16_t>(area.x),
                           static_cast<int16_t>(area.y + static_cast<int32_t>(first_row)),
                           static_cast<uint16_t>(area.width), static_cast<uint16_t>(rows), ~0u,
                           XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, static_cast<uint32_t>(offset));
}

std::expected<uint8_t*, std::string> Grabber::grab_plain(xcb_drawable_t drawable, PixelRect area) {
  xcb_connection_t* c = conn_->xcb();
  auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<int16_t>(area.x),
                              static_cast<int16_t>(area.y), static_cast<uint16_t>(area.width),
                              static_cast<uint16_t>(area.height), ~0u);
  xcb_generic_error_t* error = nullptr;
  plain_.reset(xcb_get_image_reply(c, cookie, &error));
  if (!plain_) return std::unexpected(refused(error));
  const size_t bytes = size_t{area.width} * area.height * 4;
  if (static_cast<size_t>(xcb_get_image_data_length(plain_.get())) < bytes) {
    return std::unexpected(std::string("the X server returned a short image"));
  }
  return xcb_get_image_data(plain_.get());
}

std::expected<uint8_t*, std::string> Grabber::grab_raw(xcb_drawable_t drawable, uint8_t depth,
                                                       PixelRect area) {
  if (auto ok = check(depth, area); !ok) return std::unexpected(std::move(ok.error()));
  plain_.reset();
  if (!shm_ready(size_t{area.width} * area.height * 4)) return grab_plain(drawable, area);
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_shm_get_image_reply_t> reply(
      xcb_shm_get_image_reply(conn_->xcb(), ask_band(drawable, area, 0, area.height, 0), &error));
  if (!reply) return std::unexpected(refused(error));
  return memory_;
}

std::expected<BgraImage, std::string> Grabber::grab(xcb_drawable_t drawable, uint8_t depth, PixelRect area) {
  return grab(drawable, depth, area, {});
}

std::expected<BgraImage, std::string> Grabber::grab(xcb_drawable_t drawable, uint8_t depth, PixelRect area,
                                                    std::vector<uint8_t> recycled) {
  auto image = grab_if_changed(drawable, depth, area, {}, recycled);
  if (!image) return std::unexpected(std::move(image.error()));
  return std::move(**image);
}

std::expected<std::optional<BgraImage>, std::string> Grabber::grab_if_changed(
    xcb_drawable_t drawable, uint8_t depth, PixelRect area, std::span<const uint8_t> previous,
    std::vector<uint8_t>& recycled) {
  if (auto ok = check(depth, area); !ok) return std::unexpected(std::move(ok.error()));
  const bool opaque = depth == 24;
  const size_t row_bytes = size_t{area.width} * 4;
  const size_t total = row_bytes * area.height;
  const size_t pixels = size_t{area.width} * area.height;
  // Only a picture of the same size can be the same picture.
  bool comparing = previous.size() == total;
  BgraImage image;
  image.width = area.width;
  image.height = area.height;
  // Only the memory of `recycled` is kept: the pixels are appended from the
  // start. Taken once it is sure that an image comes out.
  auto start_image = [&] {
    image.bytes = std::move(recycled);
    image.bytes.clear();
    // A screen's picture is thousands of 4 KiB pages to fault in afresh.
    orvel_base::reserve_on_huge_pages(image.bytes, total);
  };

  // Whole stripes fit a slot; a row wider than a slot is a stripe of its own.
  const uint32_t stripe_rows =
      static_cast<uint32_t>(std::clamp<size_t>(kStripeBytes / row_bytes, 1, area.height));
  const uint32_t stripes = (area.height + stripe_rows - 1) / stripe_rows;
  const uint32_t slots = std::min(kSlots, stripes);
  const size_t slot_bytes = size_t{stripe_rows} * row_bytes;

  if (!shm_ready(slot_bytes * slots)) {
    auto raw = grab_plain(drawable, area);
    if (!raw) return std::unexpected(std::move(raw.error()));
    if (comparing && same_pixels(*raw, previous.data(), pixels, opaque)) {
      plain_.reset();
      return std::nullopt;
    }
    start_image();
    append_pixels(image.bytes, *raw, pixels, opaque);
    plain_.reset();
    return image;
  }

  xcb_connection_t* c = conn_->xcb();
  auto rows_of = [&](uint32_t stripe) { return std::min(stripe_rows, area.height - stripe * stripe_rows); };
  auto ask = [&](uint32_t stripe) {
    return ask_band(drawable, area, stripe * stripe_rows, rows_of(stripe), (stripe % slots) * slot_bytes);
  };
  std::vector<xcb_shm_get_image_cookie_t> asked(slots);
  for (uint32_t s = 0; s < slots; ++s) asked[s] = ask(s);
  xcb_flush(c);
  // Allocating the result overlaps the server's first stripe.
  if (!comparing) start_image();

  for (uint32_t s = 0; s < stripes; ++s) {
    const uint32_t slot = s % slots;
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, asked[slot], &error));
    if (!reply) {
      // The stripes still on their way write into slots nobody reads.
      for (uint32_t later = s + 1; later < std::min(stripes, s + slots); ++later)
        xcb_discard_reply(c, asked[later % slots].sequence);
      return std::unexpected(refused(error));
    }
    const uint32_t row = s * stripe_rows;
    const size_t n = size_t{rows_of(s)} * area.width;
    const uint8_t* stripe = memory_ + slot * slot_bytes;
    bool copy = true;
    if (comparing) {
      if (same_pixels(stripe, previous.data() + row * row_bytes, n, opaque)) {
        copy = false;
      } else {
        // The first difference: the rows above it are those of `previous`,
        // whose slots have been written again since.
        comparing = false;
        start_image();
        image.bytes.insert(image.bytes.end(), previous.begin(), previous.begin() + row * row_bytes);
      }
    }
    // Stripes arrive in row order, so each one extends the image.
    if (copy) append_pixels(image.bytes, stripe, n, opaque);
    // The slot is free again: the stripe after the ones on their way goes there.
    if (s + slots < stripes) {
      asked[slot] = ask(s + slots);
      xcb_flush(c);
    }
  }
  if (comparing) return std::nullopt;
  return image;
}

}  // namespace orvel_capture::x11
