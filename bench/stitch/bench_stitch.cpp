// Stitching speed: a 40-frame 1920x1080 scrolling sequence pushed through the
// stitcher, against one full-frame memcmp as the floor of any comparison that
// reads a whole frame.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/scrolling/stitcher.hpp"
#include "bench/support/goals.hpp"

namespace {

using orvel_app::scrolling::PushOutcome;
using orvel_app::scrolling::ScrollAxis;
using orvel_app::scrolling::Stitcher;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr int kFrames = 40;
constexpr int kRuns = 7;

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint32_t below(uint32_t n) {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return static_cast<uint32_t>((z ^ (z >> 31)) % n);
  }

 private:
  uint64_t state_;  // splitmix64 state
};

// A document page: lines of stroke glyphs on white, on panels and on
// gradients.
std::vector<uint8_t> make_page(uint32_t rows) {
  std::vector<uint8_t> page(size_t{kWidth} * rows * 4, 255);
  Rng rng(1);
  auto fill = [&](uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint8_t b, uint8_t g, uint8_t r) {
    for (uint32_t y = y0; y < std::min(y1, rows); ++y) {
      for (uint32_t x = x0; x < std::min(x1, kWidth); ++x) {
        uint8_t* p = page.data() + (size_t{y} * kWidth + x) * 4;
        p[0] = b, p[1] = g, p[2] = r;
      }
    }
  };
  for (uint32_t y = 0; y < rows;) {
    const uint32_t section = 40 + rng.below(200);
    const uint32_t kind = rng.below(4);
    if (kind == 1) fill(0, kWidth, y, y + section, 230, 240 - rng.below(60), 250);
    for (uint32_t r = y; kind == 2 && r < std::min(y + section, rows); ++r) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        uint8_t* p = page.data() + (size_t{r} * kWidth + x) * 4;
        p[0] = static_cast<uint8_t>(x / 8), p[1] = static_cast<uint8_t>(r * 3), p[2] = 200;
      }
    }
    for (uint32_t line = y + 6; line + 24 < y + section; line += 24 + rng.below(10)) {
      for (uint32_t x = 20 + rng.below(40); x + 12 < kWidth;) {
        for (uint32_t stems = 1 + rng.below(3); stems > 0; --stems) {
          const uint32_t sx = x + rng.below(6);
          fill(sx, sx + 2, line + (rng.below(2) ? 0 : 7), line + 16, 30, 30, 40);
        }
        if (rng.below(2)) fill(x, x + 7, line + 7 + rng.below(6), line + 9 + rng.below(6), 30, 30, 40);
        x += 9 + (rng.below(5) == 0 ? 6 : 0);
      }
    }
    y += section;
  }
  return page;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // A wheel step of three lines moves 60 to 180 rows.
  Rng steps(2);
  std::vector<uint32_t> offsets = {0};
  for (int i = 1; i < kFrames; ++i) offsets.push_back(offsets.back() + 60 + steps.below(121));
  const std::vector<uint8_t> page = make_page(offsets.back() + kHeight);
  const size_t frame_bytes = size_t{kWidth} * kHeight * 4;
  auto frame = [&](uint32_t offset) {
    return std::span(page).subspan(size_t{offset} * kWidth * 4, frame_bytes);
  };

  std::vector<double> per_frame;
  int appended = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto stitcher = Stitcher::create(frame(0), kWidth, kHeight, 32768, ScrollAxis::Vertical);
    if (!stitcher) return std::fprintf(stderr, "%s\n", stitcher.error().message.c_str()), 1;
    appended = 0;
    const auto start = Clock::now();
    for (int i = 1; i < kFrames; ++i) {
      appended += stitcher->push(frame(offsets[i])).kind == PushOutcome::Kind::Appended;
    }
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    per_frame.push_back(took.count() / (kFrames - 1));
  }

  // The worst case: a frame that matches nowhere, so every top margin is tried.
  std::vector<double> unmatched;
  for (int run = 0; run < kRuns; ++run) {
    auto stitcher = Stitcher::create(frame(0), kWidth, kHeight, 32768, ScrollAxis::Vertical);
    const auto start = Clock::now();
    const auto outcome = stitcher->push(frame(offsets[kFrames - 1]));
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    if (outcome.kind != PushOutcome::Kind::Unmatched) std::fprintf(stderr, "expected Unmatched\n");
    unmatched.push_back(took.count());
  }

  std::vector<uint8_t> copy(frame(offsets[5]).begin(), frame(offsets[5]).end());
  std::vector<double> compare;
  int equal = 0;
  for (int run = 0; run < 21; ++run) {
    const auto start = Clock::now();
    equal += std::memcmp(copy.data(), frame(offsets[5]).data(), frame_bytes) == 0;
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    compare.push_back(took.count());
  }

  const double push_ms = median(per_frame);
  const double memcmp_ms = median(compare);
  std::printf("bench_stitch: %d frames of %ux%u, %d of %d pushes appended, %d/21 memcmp equal\n", kFrames,
              kWidth, kHeight, appended, kFrames - 1, equal);
  std::printf("  push of an unmatched frame     %7.3f ms\n", median(unmatched));
  std::printf("  memcmp of one full frame       %7.3f ms\n", memcmp_ms);
  std::printf("  ratio push / memcmp            %7.2f\n", push_ms / memcmp_ms);
  bench_goal::report(push_ms < 10.0, "stitcher push, median of %d runs, %.3f ms per frame (< 10 ms)", kRuns,
                     push_ms);
  return 0;
}
