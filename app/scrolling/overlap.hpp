#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The overlap search of a scrolling capture: where the rows of a new frame
// meet those of the last one, found on samples of both and weighed on every
// pixel. Frames are 8-bit BGRA with packed rows; only blue, green and red
// take part. The stitcher decides with these what a frame adds to its image.
namespace orvel_app::scrolling {

constexpr size_t kBytesPerPixel = 4;
// A mean channel difference at or above this is a real difference, below it
// anti-aliasing and compression noise.
constexpr double kMatchLimit = 6.0;
// Top margins tried in turn, in percent of the frame height: a fixed header
// at the top of the area would otherwise spoil every candidate.
constexpr std::array<uint64_t, 5> kMarginPercents = {0, 10, 18, 28, 36};

// Per-row samples of a frame (every 8th pixel), kept in a compact form so the
// overlap search reads a few hundred contiguous bytes per row instead of
// striding across the whole frame. Built once per frame.
class SampledFrame {
 public:
  SampledFrame() = default;
  // Samples `height` rows of `pixels` (`width` pixels each); rows the buffer
  // does not hold are left out.
  void assign(std::span<const uint8_t> pixels, uint32_t width, uint32_t height);

  uint32_t rows() const { return rows_; }
  uint32_t samples_per_row() const { return samples_; }
  const uint8_t* row(uint32_t y) const { return bytes_.data() + size_t{y} * row_bytes_; }
  size_t row_bytes() const { return row_bytes_; }

 private:
  std::vector<uint8_t> bytes_;  // one padded line per row: B,G,R,0 per sample, zeros up to row_bytes_
  size_t row_bytes_ = 0;        // bytes per sampled row, a multiple of 16
  uint32_t samples_ = 0;        // sampled pixels per row (every 8th, from column 0)
  uint32_t rows_ = 0;           // rows sampled
};

// The first row of new content in `next`, which shows the content of `last`
// scrolled upwards; nothing when no overlap is found with enough certainty.
// Frames of fewer than width x height x 4 bytes, or fewer than 16 rows, never
// match.
std::optional<uint32_t> find_overlap(std::span<const uint8_t> last, std::span<const uint8_t> next,
                                     uint32_t width, uint32_t height);

// The value `band_difference` gives when no sample row could be compared.
inline constexpr double kNoSampleRows = 1.7976931348623157e308;

// Mean absolute blue, green and red difference between the bottom `overlap`
// rows of `last` and the rows of `next` below its top `margin`, sampled over
// 24 rows of the band [band_begin, band_end) of the overlap and every 8th
// pixel. Rows outside either frame are not compared; kNoSampleRows when
// nothing was.
double band_difference(std::span<const uint8_t> last, std::span<const uint8_t> next, uint32_t width,
                       uint32_t height, uint32_t margin, uint32_t overlap, uint32_t band_begin,
                       uint32_t band_end);

// The pieces the stitcher weighs a frame with.

// width x height x 4, or nothing when it does not fit in size_t.
inline std::optional<size_t> frame_bytes(uint64_t width, uint64_t height) {
  size_t pixels = 0;
  size_t bytes = 0;
  if (__builtin_mul_overflow(width, height, &pixels) ||
      __builtin_mul_overflow(pixels, kBytesPerPixel, &bytes))
    return std::nullopt;
  return bytes;
}

inline bool holds_frame(std::span<const uint8_t> pixels, uint32_t width, uint32_t height) {
  auto bytes = frame_bytes(width, height);
  return bytes && pixels.size() >= *bytes;
}

// Sum of absolute byte differences over n bytes, n a multiple of 16.
inline uint64_t sum_abs_diff(const uint8_t* a, const uint8_t* b, size_t n) {
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  for (size_t i = 0; i < n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
  }
  return static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#else
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
  return sum;
#endif
}

// Absolute blue, green and red differences of the pixels at a and b.
inline uint32_t pixel_diff(const uint8_t* a, const uint8_t* b) {
  uint32_t sum = 0;
  for (int c = 0; c < 3; ++c) sum += a[c] > b[c] ? a[c] - b[c] : b[c] - a[c];
  return sum;
}

// Sum of absolute blue, green and red differences over `pixels` BGRA pixels.
inline uint64_t colour_difference(const uint8_t* a, const uint8_t* b, uint32_t pixels) {
  uint32_t i = 0;
  uint64_t sum = 0;
#if defined(__SSE2__)
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);  // B, G, R of each little-endian pixel
  __m128i acc = _mm_setzero_si128();
  for (; i + 4 <= pixels; i += 4) {
    __m128i x = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + size_t{i} * 4)), colour);
    __m128i y = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + size_t{i} * 4)), colour);
    acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
  }
  sum = static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
  for (; i < pixels; ++i) sum += pixel_diff(a + size_t{i} * 4, b + size_t{i} * 4);
  return sum;
}

// Pixels among `pixels` whose blue, green or red differ by more than `limit`.
inline uint64_t strong_differences(const uint8_t* a, const uint8_t* b, uint32_t pixels, uint8_t limit) {
  uint32_t i = 0;
  uint64_t n = 0;
#if defined(__SSE2__)
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  const __m128i floor = _mm_set1_epi8(static_cast<char>(limit));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= pixels; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + size_t{i} * 4));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + size_t{i} * 4));
    __m128i d = _mm_and_si128(_mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x)), colour);
    d = _mm_subs_epu8(d, floor);
    const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(d, zero)));
    n += 4 - static_cast<uint64_t>(std::popcount(static_cast<unsigned>(same)));
  }
#endif
  for (; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      const int d = int{a[size_t{i} * 4 + c]} - int{b[size_t{i} * 4 + c]};
      if (d > limit || -d > limit) {
        ++n;
        break;
      }
    }
  }
  return n;
}

// The rows at the bottom of an overlap of `overlap` rows in frames `height`
// tall that may differ as no content. Only where the rows above them are a
// good part of the frame: a short overlap with its bottom left out would be
// a line or two of evidence.
uint32_t footer_band(uint32_t height, uint32_t overlap);
// The top margin in rows for a margin in percent of the frame height.
uint32_t margin_rows(uint32_t height, uint64_t margin_percent);

// A distance the sampled search lets through, weighed on every pixel.
struct Candidate {
  uint32_t overlap = 0;  // k: rows shared by the bottom of last and next below its margin
  double sampled = 0;    // band A difference
  double score = 0;      // mean blue + green + red difference per overlapping pixel
};

// The overlaps at one top margin that the sampled bands accept, each the
// best of its neighbourhood, best first; the overlap `h` (nothing moved) is
// among them when it is accepted too.
std::vector<Candidate> sampled_candidates(const SampledFrame& last, const SampledFrame& next, uint32_t height,
                                          uint32_t margin, double expected_shift);

}  // namespace orvel_app::scrolling
