// The frame ring between a take's capture thread and its encoder: the frames
// the capturer is told were kept are the ones the encoder gets, in order and
// whole, and an encoder that stops (a stopped process) costs frames by the
// ring's rule but never holds the capturer.
#include "interfaces/media/frame_ring.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace orvel_media {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kW = 64;
constexpr int32_t kH = 32;

// A memfd holding a ring, mapped twice as two processes would map it.
struct SharedRing {
  explicit SharedRing(uint32_t slots, size_t slot_bytes = size_t{kW} * kH * 4) {
    bytes = FrameRing::bytes_for(slots, slot_bytes);
    fd = ::memfd_create("frame-ring-test", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
    producer_map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    consumer_map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    producer.emplace(FrameRing::create(producer_map, slots, slot_bytes));
    auto attached = FrameRing::attach(consumer_map, bytes);
    EXPECT_TRUE(attached.has_value()) << attached.error();
    consumer.emplace(*attached);
  }
  ~SharedRing() {
    ::munmap(producer_map, bytes);
    ::munmap(consumer_map, bytes);
    ::close(fd);
  }

  size_t bytes = 0;
  int fd = -1;
  void* producer_map = nullptr;
  void* consumer_map = nullptr;
  std::optional<FrameRing> producer;
  std::optional<FrameRing> consumer;
};

// A picture whose every byte tells its frame: a torn or mixed-up slot shows.
std::vector<uint8_t> picture(int index) {
  return std::vector<uint8_t>(size_t{kW} * kH * 4, static_cast<uint8_t>(index * 7 + 1));
}

bool whole(const uint8_t* bgra, int index) {
  const auto want = static_cast<uint8_t>(index * 7 + 1);
  for (size_t i = 0; i < size_t{kW} * kH * 4; ++i)
    if (bgra[i] != want) return false;
  return true;
}

TEST(FrameRing, AnEncoderKeepingUpGetsEveryKeptFrameWholeAndInOrder) {
  SharedRing ring(3);
  constexpr int kFrames = 2000;
  std::vector<int64_t> got;
  bool torn = false;
  std::thread encoder([&] {
    FrameRing::Slot meta;
    const uint8_t* bgra = nullptr;
    for (;;) {
      if (!ring.consumer->next(meta, bgra, 10s)) break;
      torn = torn || meta.width != kW || meta.height != kH || !whole(bgra, static_cast<int>(meta.t_ns));
      got.push_back(meta.t_ns);
      ring.consumer->release();
    }
  });
  std::vector<int64_t> kept;
  for (int i = 0; i < kFrames; ++i) {
    const std::vector<uint8_t> px = picture(i);
    if (ring.producer->push(px.data(), kW, kH, int64_t{kW} * 4, i)) kept.push_back(i);
  }
  ring.producer->close();
  encoder.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(got, kept);
  EXPECT_EQ(ring.producer->pushed() + ring.producer->dropped(), uint64_t{kFrames});
  EXPECT_TRUE(ring.consumer->closed());
}

// The encoder in a process of its own, stopped outright while it holds a
// frame (as a debugger or the scheduler stops it, or a crash leaves it):
// the capture thread goes on pushing, the frames that find the ring full
// are dropped, and the frames already in the ring wait for the encoder.
TEST(FrameRing, AStoppedEncoderProcessCostsFramesNeverTheCapturer) {
  SharedRing ring(3);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t encoder = ::fork();
  ASSERT_GE(encoder, 0);
  if (encoder == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    FrameRing::Slot meta;
    const uint8_t* bgra = nullptr;
    // Takes the first frame and never lets it go.
    if (ring.consumer->next(meta, bgra, 60s)) (void)::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  const std::vector<uint8_t> first = picture(0);
  ASSERT_TRUE(ring.producer->push(first.data(), kW, kH, int64_t{kW} * 4, 0));
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(::kill(encoder, SIGSTOP), 0);

  // The rule: a frame is kept while a slot is free, and dropped when none is.
  std::vector<bool> kept;
  for (int i = 1; i <= 600; ++i) {
    const std::vector<uint8_t> px = picture(i);
    kept.push_back(ring.producer->push(px.data(), kW, kH, int64_t{kW} * 4, i));
  }
  const std::vector<bool> want = [] {
    std::vector<bool> w(600, false);
    w[0] = w[1] = true;  // the two slots beside the one the encoder holds
    return w;
  }();
  EXPECT_EQ(kept, want);
  EXPECT_EQ(ring.producer->dropped(), 598u);
  EXPECT_EQ(ring.producer->waiting(), 3u);

  ::kill(encoder, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(encoder, &status, 0), encoder);
  ::close(ready[0]);
  ::close(ready[1]);

  // What the dead encoder held stays in the ring: another encoder taking
  // over gets it whole, in order, and the capturer then keeps frames again.
  std::vector<int64_t> got;
  FrameRing::Slot meta;
  const uint8_t* bgra = nullptr;
  while (ring.consumer->next(meta, bgra, 0ms)) {
    EXPECT_TRUE(whole(bgra, static_cast<int>(meta.t_ns))) << meta.t_ns;
    got.push_back(meta.t_ns);
    ring.consumer->release();
  }
  EXPECT_EQ(got, (std::vector<int64_t>{0, 1, 2}));
  const std::vector<uint8_t> later = picture(700);
  EXPECT_TRUE(ring.producer->push(later.data(), kW, kH, int64_t{kW} * 4, 700));
}

TEST(FrameRing, FramesTheRingCannotTakeAreDroppedAndCounted) {
  SharedRing ring(2);
  const std::vector<uint8_t> px = picture(1);
  std::vector<uint8_t> wide(size_t{kW} * 2 * kH * 4, 8);
  struct Case {
    const char* what;
    const uint8_t* bgra;
    int32_t w;
    int32_t h;
    int64_t stride;
  };
  for (const Case& c : {Case{"larger than a slot", wide.data(), kW * 2, kH, int64_t{kW} * 8},
                        Case{"no width", px.data(), 0, kH, 0},
                        Case{"rows overlapping", px.data(), kW, kH, int64_t{kW} * 2}}) {
    const uint64_t before = ring.producer->dropped();
    EXPECT_FALSE(ring.producer->push(c.bgra, c.w, c.h, c.stride, 0)) << c.what;
    EXPECT_EQ(ring.producer->dropped(), before + 1) << c.what;
  }
  // Rows further apart than their width are taken row by row.
  ASSERT_TRUE(ring.producer->push(wide.data(), kW, kH, int64_t{kW} * 8, 5));
  FrameRing::Slot meta;
  const uint8_t* bgra = nullptr;
  ASSERT_TRUE(ring.consumer->next(meta, bgra, 0ms));
  EXPECT_EQ(meta.t_ns, 5);
  EXPECT_EQ(bgra[size_t{kW} * kH * 4 - 1], 8);
  ring.consumer->release();
  // A closed ring takes nothing more, and its encoder sees the end.
  ring.producer->close();
  EXPECT_FALSE(ring.producer->push(px.data(), kW, kH, int64_t{kW} * 4, 6));
  EXPECT_FALSE(ring.consumer->next(meta, bgra, 1s));
  EXPECT_TRUE(ring.consumer->closed());
}

TEST(FrameRing, AnEncoderRefusesARingItCannotRead) {
  SharedRing ring(2);
  EXPECT_FALSE(FrameRing::attach(ring.consumer_map, 16).has_value());
  EXPECT_FALSE(FrameRing::attach(ring.consumer_map, ring.bytes - 1).has_value());
  *static_cast<uint32_t*>(ring.producer_map) = FrameRing::kLayout + 1;
  EXPECT_FALSE(FrameRing::attach(ring.consumer_map, ring.bytes).has_value());
  EXPECT_EQ(FrameRing::bytes_for(0, 100), 0u);
  EXPECT_EQ(FrameRing::bytes_for(4, std::numeric_limits<size_t>::max() / 2), 0u);
}

// A crashing encoder may write anything into the shared header: the
// capturer's side keeps the geometry it laid out, so its pushes stay in its
// own slots and it never writes past the mapping.
TEST(FrameRing, AHeaderTheEncoderOverwritesNeverMovesTheCapturersSlots) {
  SharedRing ring(2);
  auto* header = static_cast<uint8_t*>(ring.producer_map);
  const struct {
    uint32_t slots;
    uint64_t slot_bytes;
  } garbage[] = {{1'000'000, 1ull << 40}, {1, 1}, {0, 0}};
  for (const auto& g : garbage) {
    std::memcpy(header + 4, &g.slots, sizeof g.slots);
    std::memcpy(header + 8, &g.slot_bytes, sizeof g.slot_bytes);
    EXPECT_EQ(ring.producer->slots(), 2u);
    EXPECT_EQ(ring.producer->slot_bytes(), size_t{kW} * kH * 4);
    // Two whole frames still fit, in the ring's own bounds, and a third is refused.
    for (int i = 0; i < 2; ++i) {
      const auto px = picture(i);
      EXPECT_TRUE(ring.producer->push(px.data(), kW, kH, int64_t{kW} * 4, i + 1)) << g.slots;
    }
    const auto px = picture(2);
    EXPECT_FALSE(ring.producer->push(px.data(), kW, kH, int64_t{kW} * 4, 3));
    for (int i = 0; i < 2; ++i) {
      FrameRing::Slot meta;
      const uint8_t* bgra = nullptr;
      ASSERT_TRUE(ring.consumer->next(meta, bgra, 1s));
      EXPECT_TRUE(whole(bgra, i)) << g.slots;
      ring.consumer->release();
    }
  }
}

}  // namespace
}  // namespace orvel_media
