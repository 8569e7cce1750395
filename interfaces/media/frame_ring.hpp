// A ring of frame slots in shared memory, between the one thread that
// captures a take's pictures and the one that encodes them (in another
// process: the memory is a memfd both map). The capturer never waits: a
// frame that finds every slot still waiting for the encoder is dropped,
// counted, and the capturer goes on; the frames in the ring keep their
// order, so the frames the movie holds are exactly those the capturer was
// told were kept, in the order it kept them. A stalled encoder thus costs
// the take frames, never the application its capture thread.
#pragma once

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <expected>
#include <limits>
#include <string>

namespace orvel_media {

class FrameRing {
 public:
  // Changes whenever the layout below does.
  static constexpr uint32_t kLayout = 1;

  struct Slot {
    int32_t width = 0;
    int32_t height = 0;
    int64_t t_ns = 0;  // the capture time
  };

  // The ring's bytes for `slots` slots of `slot_bytes` pixel bytes each; 0
  // when that does not fit a size_t.
  static size_t bytes_for(uint32_t slots, size_t slot_bytes) {
    const size_t each = round_up(sizeof(SlotHead) + slot_bytes);
    if (slots == 0 || each > (std::numeric_limits<size_t>::max() - header_bytes()) / slots) return 0;
    return header_bytes() + size_t{slots} * each;
  }

  // Lays a new ring out over `memory` (bytes_for(slots, slot_bytes) bytes,
  // zero-filled, as a fresh memfd is).
  static FrameRing create(void* memory, uint32_t slots, size_t slot_bytes) {
    auto* h = static_cast<Header*>(memory);
    h->layout = kLayout;
    h->slots = slots;
    h->slot_bytes = slot_bytes;
    return FrameRing(h, slots, slot_bytes);
  }

  // The ring another process laid out over `memory` of `bytes` bytes, once
  // its layout and size check out.
  static std::expected<FrameRing, std::string> attach(void* memory, size_t bytes) {
    if (bytes < header_bytes()) return std::unexpected(std::string("frame ring too small"));
    auto* h = static_cast<Header*>(memory);
    if (h->layout != kLayout) return std::unexpected(std::string("frame ring of another build"));
    if (h->slots == 0 || bytes_for(h->slots, h->slot_bytes) == 0 ||
        bytes_for(h->slots, h->slot_bytes) > bytes)
      return std::unexpected(std::string("frame ring larger than its memory"));
    return FrameRing(h, h->slots, h->slot_bytes);
  }

  // Each side keeps the geometry it laid out or checked: what the other
  // side writes into the shared header later never moves a slot.
  uint32_t slots() const { return slots_; }
  size_t slot_bytes() const { return slot_bytes_; }

  // The capturer's side. Copies a w x h BGRA picture (rows `stride` bytes
  // apart) into the next free slot and hands it to the encoder; false, and
  // the frame dropped, when no slot is free or the picture does not fit a
  // slot. Never waits.
  bool push(const uint8_t* bgra, int32_t w, int32_t h, int64_t stride, int64_t t_ns) {
    const size_t row = size_t(std::max(w, 0)) * 4;
    if (w <= 0 || h <= 0 || stride < int64_t(row) || row * size_t(h) > slot_bytes_ ||
        h_->closed.load(std::memory_order_relaxed) != 0) {
      h_->dropped.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    const uint64_t published = h_->published.load(std::memory_order_relaxed);
    if (published - h_->consumed.load(std::memory_order_acquire) >= slots_) {
      h_->dropped.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    SlotHead* s = slot(published);
    s->meta = Slot{w, h, t_ns};
    uint8_t* out = pixels(s);
    if (stride == int64_t(row)) {
      std::memcpy(out, bgra, row * size_t(h));
    } else {
      for (int32_t y = 0; y < h; ++y) std::memcpy(out + size_t(y) * row, bgra + y * stride, row);
    }
    publish(published + 1);
    return true;
  }

  // No more frames come: the encoder takes what the ring holds and then
  // sees the end.
  void close() {
    h_->closed.store(1, std::memory_order_release);
    h_->wake.fetch_add(1, std::memory_order_release);
    futex_wake(&h_->wake);
  }

  uint64_t pushed() const { return h_->published.load(std::memory_order_acquire); }
  uint64_t dropped() const { return h_->dropped.load(std::memory_order_relaxed); }
  // Frames pushed and not yet let go by the encoder.
  uint64_t waiting() const {
    return h_->published.load(std::memory_order_acquire) - h_->consumed.load(std::memory_order_acquire);
  }

  // The encoder's side: the oldest frame not yet let go, waiting up to
  // `limit` for one; false when none came in time or the ring was closed and
  // is empty (then closed() says so).
  bool next(Slot& meta, const uint8_t*& bgra, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const uint32_t seen = h_->wake.load(std::memory_order_acquire);
      const uint64_t consumed = h_->consumed.load(std::memory_order_relaxed);
      if (h_->published.load(std::memory_order_acquire) != consumed) {
        const SlotHead* s = slot(consumed);
        meta = s->meta;
        // The capturer's word for the picture's size, held to the slot.
        if (meta.width < 0 || meta.height < 0 || size_t(meta.width) * 4 * size_t(meta.height) > slot_bytes_)
          meta.width = meta.height = 0;
        bgra = pixels(const_cast<SlotHead*>(s));
        return true;
      }
      if (closed()) return false;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      h_->sleeping.store(1, std::memory_order_seq_cst);
      // Looked at again after saying so: a push in between wakes nothing.
      if (h_->wake.load(std::memory_order_seq_cst) == seen)
        syscall(SYS_futex, &h_->wake, FUTEX_WAIT, seen, &ts, nullptr, 0);
      h_->sleeping.store(0, std::memory_order_relaxed);
    }
  }

  // Lets go of the frame next() gave: its slot is the capturer's again.
  void release() { h_->consumed.fetch_add(1, std::memory_order_release); }

  bool closed() const {
    return h_->closed.load(std::memory_order_acquire) != 0 &&
           h_->published.load(std::memory_order_acquire) == h_->consumed.load(std::memory_order_acquire);
  }

 private:
  // Cache lines apart: the two sides write their own counters.
  struct Header {
    uint32_t layout;
    uint32_t slots;
    uint64_t slot_bytes;
    alignas(64) std::atomic<uint64_t> published;  // frames pushed, the capturer's
    std::atomic<uint64_t> dropped;
    std::atomic<uint32_t> wake;                  // bumped at each push; the encoder sleeps on it
    std::atomic<uint32_t> closed;                // no more frames come
    alignas(64) std::atomic<uint64_t> consumed;  // frames let go, the encoder's
    std::atomic<uint32_t> sleeping;              // the encoder waits for a push
  };
  struct SlotHead {
    Slot meta;
  };
  static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);

  static constexpr size_t round_up(size_t n) { return (n + 63) & ~size_t{63}; }
  static constexpr size_t header_bytes() { return round_up(sizeof(Header)); }

  FrameRing(Header* h, uint32_t slots, size_t slot_bytes) : h_(h), slots_(slots), slot_bytes_(slot_bytes) {}

  SlotHead* slot(uint64_t index) const {
    auto* base = reinterpret_cast<uint8_t*>(h_) + header_bytes();
    return reinterpret_cast<SlotHead*>(base + (index % slots_) * round_up(sizeof(SlotHead) + slot_bytes_));
  }
  static uint8_t* pixels(SlotHead* s) { return reinterpret_cast<uint8_t*>(s) + sizeof(SlotHead); }

  void publish(uint64_t published) {
    h_->published.store(published, std::memory_order_release);
    h_->wake.fetch_add(1, std::memory_order_seq_cst);
    // A system call only when the encoder sleeps: most pushes find it busy.
    if (h_->sleeping.load(std::memory_order_seq_cst) != 0) futex_wake(&h_->wake);
  }
  static void futex_wake(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, word, FUTEX_WAKE, std::numeric_limits<int>::max(), nullptr, nullptr, 0);
  }

  Header* h_;
  uint32_t slots_;
  size_t slot_bytes_;
};

}  // namespace orvel_media
