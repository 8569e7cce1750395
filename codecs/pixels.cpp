#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include "codecs/codecs.hpp"
#include "codecs/parallel.hpp"

namespace orvel_codecs {

namespace {

bool span_is_opaque(const uint8_t* p, size_t pixels) {
  // Eight pixels at a time: all alpha bytes are 255 when the AND of the
  // words keeps every alpha byte set.
  constexpr uint64_t kAlpha = 0xff000000ff000000ull;
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    uint64_t words[4];
    std::memcpy(words, p + i * 4, sizeof words);
    if ((words[0] & words[1] & words[2] & words[3] & kAlpha) != kAlpha) return false;
  }
  for (; i < pixels; ++i) {
    if (p[i * 4 + 3] != 255) return false;
  }
  return true;
}

}  // namespace

bool is_opaque(const Image& image) {
  // Large images are scanned on every core: for a 4K screenshot the scan
  // alone is a few milliseconds of memory traffic.
  constexpr size_t kChunk = size_t{1} << 19;  // pixels a task scans
  const size_t pixels = image.pixel_count();
  const size_t chunks = (pixels + kChunk - 1) / kChunk;
  std::atomic<bool> opaque{true};
  parallel_for(chunks, encode_threads(), [&](size_t c) {
    if (!opaque.load(std::memory_order_relaxed)) return;
    const size_t first = c * kChunk;
    if (!span_is_opaque(image.bgra + first * 4, std::min(kChunk, pixels - first))) opaque = false;
  });
  return opaque;
}

namespace {

// The sRGB decoding curve (IEC 61966-2-1) for every 8-bit code.
std::array<float, 256> make_linear_table() {
  std::array<float, 256> table{};
  for (int i = 0; i < 256; ++i) {
    const double v = i / 255.0;
    table[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  return table;
}

}  // namespace

float srgb_to_linear(uint8_t code) {
  static const std::array<float, 256> table = make_linear_table();
  return table[code];
}

}  // namespace orvel_codecs
