#include "app/scrolling/overlap.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace orvel_app::scrolling {
namespace {

// Overlap candidates and the motion test look at every 8th pixel of a row.
constexpr uint32_t kPixelStep = 8;
// Rows sampled per band of an overlap candidate.
constexpr uint32_t kBandSamples = 24;
// The bottom of a frame that may be no content (1 / n of its rows): a
// status line, a bar, a line drawn cut off at the view's edge.
constexpr uint32_t kFooterPart = 8;
// How much worse than the best match a longer overlap may be and still be
// preferred: the longest plausible overlap keeps repeated rows out.
constexpr double kLongerOverlapSlack = 1.25;
// Candidates weighed on every pixel, at most; the sampled search keeps the best.
constexpr size_t kMostCandidates = 256;

// The geometry of one overlap search: frame height and the rows left out at
// the top of the new frame.
struct SearchFrame {
  const SampledFrame& last;
  const SampledFrame& next;
  uint32_t height;
  uint32_t margin;
};

// band_difference on sampled frames. Stops early, returning +infinity, once
// the mean is certain to exceed `give_up_above`; the sums only grow, so this
// never changes which candidate wins.
double sampled_band_difference(const SearchFrame& f, uint32_t overlap, uint32_t band_begin, uint32_t band_end,
                               double give_up_above) {
  const uint64_t span = band_end > band_begin ? band_end - band_begin : 1;
  std::array<uint32_t, kBandSamples> last_rows{};
  std::array<uint32_t, kBandSamples> next_rows{};
  uint32_t used = 0;
  for (uint32_t i = 0; i < kBandSamples; ++i) {
    const uint64_t o = band_begin + span * i / kBandSamples;
    if (o >= overlap || f.margin + o >= f.height) continue;
    last_rows[used] = static_cast<uint32_t>(f.height - overlap + o);
    next_rows[used] = static_cast<uint32_t>(f.margin + o);
    ++used;
  }
  const double count = static_cast<double>(uint64_t{used} * f.last.samples_per_row() * 3);
  if (count == 0) return kNoSampleRows;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < used; ++i) {
    sum += sum_abs_diff(f.last.row(last_rows[i]), f.next.row(next_rows[i]), f.last.row_bytes());
    if (static_cast<double>(sum) / count > give_up_above) return std::numeric_limits<double>::infinity();
  }
  return static_cast<double>(sum) / count;
}

bool band_b_agrees(double difference) { return difference < kMatchLimit || difference == kNoSampleRows; }

// The overlap search at one top margin; the first new row of next, or nothing.
std::optional<uint32_t> overlap_at_margin(const SampledFrame& last, const SampledFrame& next, uint32_t height,
                                          uint64_t margin_percent) {
  const uint32_t margin = margin_rows(height, margin_percent);
  const uint32_t h = height - margin;
  if (h <= 15) return std::nullopt;
  const uint32_t lo = std::max<uint32_t>(h / 20, 1);
  const uint32_t hi = static_cast<uint32_t>(uint64_t{h} * 98 / 100);
  if (hi < lo) return std::nullopt;
  const auto m = static_cast<uint32_t>(uint64_t{h} * 2 / 5);
  const auto v = static_cast<uint32_t>(uint64_t{h} * 4 / 5);
  const SearchFrame f{last, next, height, margin};
  auto band_a = [&](uint32_t k, double give_up) { return sampled_band_difference(f, k, 0, m, give_up); };
  auto band_b = [&](uint32_t k) { return sampled_band_difference(f, k, m, v, kMatchLimit); };

  // Coarse then fine: the smallest band-A difference, a later k winning ties.
  const double none = std::numeric_limits<double>::infinity();
  uint32_t best = lo;
  double best_d = none;
  for (uint32_t k = lo; k <= hi; k += 4) {
    const double d = band_a(k, best_d);
    if (d <= best_d) best = k, best_d = d;
  }
  const uint32_t fine_end = std::min(best + 4, hi);
  double f_min = none;
  for (uint32_t k = best >= lo + 4 ? best - 4 : lo; k <= fine_end; ++k) {
    const double d = band_a(k, f_min);
    if (d <= f_min) best = k, f_min = d;
  }
  if (!(f_min < kMatchLimit) || !band_b_agrees(band_b(best))) return std::nullopt;

  // The longest overlap that is nearly as good: it keeps rows that repeat
  // (blank lines, list rows) from being appended twice.
  const double slack_limit = std::min(f_min + kLongerOverlapSlack, kMatchLimit);
  for (uint32_t k = hi; k > best; --k) {
    const double d = band_a(k, slack_limit);
    if (d <= slack_limit && d < kMatchLimit && band_b_agrees(band_b(k))) return k + margin;
  }
  return best + margin;
}

std::optional<uint32_t> find_overlap_sampled(const SampledFrame& last, const SampledFrame& next,
                                             uint32_t width, uint32_t height) {
  if (width == 0 || height < 16 || last.rows() < height || next.rows() < height) return std::nullopt;
  for (uint64_t percent : kMarginPercents) {
    if (auto s = overlap_at_margin(last, next, height, percent)) return s;
  }
  return std::nullopt;
}

// B, G and R of a pixel read as one little-endian word, alpha cleared.
constexpr uint32_t kColourBytes = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;

}  // namespace

uint32_t footer_band(uint32_t height, uint32_t overlap) {
  const uint32_t band = std::min(height / kFooterPart, overlap / 2);
  return overlap - band >= height / 4 ? band : 0;
}

uint32_t margin_rows(uint32_t height, uint64_t margin_percent) {
  return static_cast<uint32_t>(std::min<uint64_t>(height / 3, height * margin_percent / 100));
}

std::vector<Candidate> sampled_candidates(const SampledFrame& last, const SampledFrame& next, uint32_t height,
                                          uint32_t margin, double expected_shift) {
  std::vector<Candidate> out;
  const uint32_t h = height - margin;
  if (h <= 15) return out;
  const uint32_t lo = std::max<uint32_t>(h / 20, 1);
  const auto m = static_cast<uint32_t>(uint64_t{h} * 2 / 5);
  const auto v = static_cast<uint32_t>(uint64_t{h} * 4 / 5);
  const SearchFrame f{last, next, height, margin};
  const double none = std::numeric_limits<double>::infinity();
  std::vector<double> a(size_t{h} - lo + 1, none);
  for (uint32_t k = lo; k <= h; ++k) {
    // The bottom of the last frame may be no content (a bar, a line drawn
    // cut off): the bands end above it, and the weighing on all pixels
    // says how much of it differs.
    const uint32_t content = k - footer_band(height, k);
    const double d = sampled_band_difference(f, k, 0, std::min(m, content), kMatchLimit);
    if (d < kMatchLimit &&
        (content <= m || band_b_agrees(sampled_band_difference(f, k, m, std::min(v, content), kMatchLimit))))
      a[k - lo] = d;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == none) continue;
    if (i > 0 && a[i - 1] < a[i]) continue;
    if (i + 1 < a.size() && a[i + 1] < a[i]) continue;
    out.push_back({static_cast<uint32_t>(lo + i), a[i], 0});
  }
  // Best sampled fit first; among equals (rows that repeat) the distance
  // the wheel asked for, else the smallest.
  auto distance = [&](const Candidate& c) {
    const double shift = static_cast<double>(h - c.overlap);
    return expected_shift > 0 ? std::fabs(shift - expected_shift) : shift;
  };
  std::stable_sort(out.begin(), out.end(), [&](const Candidate& x, const Candidate& y) {
    return x.sampled != y.sampled ? x.sampled < y.sampled : distance(x) < distance(y);
  });
  if (out.size() > kMostCandidates) out.resize(kMostCandidates);
  return out;
}

void SampledFrame::assign(std::span<const uint8_t> pixels, uint32_t width, uint32_t height) {
  const size_t stride = size_t{width} * kBytesPerPixel;
  samples_ = (width + kPixelStep - 1) / kPixelStep;
  row_bytes_ = (size_t{samples_} * kBytesPerPixel + 15) / 16 * 16;
  rows_ = stride == 0 ? height : static_cast<uint32_t>(std::min<size_t>(height, pixels.size() / stride));
  bytes_.resize(rows_ * row_bytes_);
  for (uint32_t y = 0; y < rows_ && stride != 0; ++y) {
    const uint8_t* src = pixels.data() + y * stride;
    uint8_t* dst = bytes_.data() + y * row_bytes_;
    for (uint32_t s = 0; s < samples_; ++s, src += kPixelStep * kBytesPerPixel, dst += kBytesPerPixel) {
      uint32_t pixel;
      std::memcpy(&pixel, src, sizeof pixel);
      pixel &= kColourBytes;  // alpha takes no part in comparisons
      std::memcpy(dst, &pixel, sizeof pixel);
    }
    std::memset(dst, 0, row_bytes_ - size_t{samples_} * kBytesPerPixel);
  }
}

std::optional<uint32_t> find_overlap(std::span<const uint8_t> last, std::span<const uint8_t> next,
                                     uint32_t width, uint32_t height) {
  if (width == 0 || height < 16 || !holds_frame(last, width, height) || !holds_frame(next, width, height))
    return std::nullopt;
  SampledFrame a;
  SampledFrame b;
  a.assign(last, width, height);
  b.assign(next, width, height);
  return find_overlap_sampled(a, b, width, height);
}

double band_difference(std::span<const uint8_t> last, std::span<const uint8_t> next, uint32_t width,
                       uint32_t height, uint32_t margin, uint32_t overlap, uint32_t band_begin,
                       uint32_t band_end) {
  const size_t stride = size_t{width} * kBytesPerPixel;
  auto holds_row = [&](std::span<const uint8_t> frame, uint64_t row) {
    return row < height && (row + 1) * stride <= frame.size();
  };
  const uint64_t span = band_end > band_begin ? band_end - band_begin : 1;
  uint64_t sum = 0;
  uint64_t count = 0;
  for (uint32_t i = 0; i < kBandSamples; ++i) {
    const uint64_t o = band_begin + span * i / kBandSamples;
    if (o >= overlap || margin + o >= height) continue;
    const int64_t last_row = int64_t{height} - overlap + static_cast<int64_t>(o);
    const uint64_t next_row = margin + o;
    if (last_row < 0 || !holds_row(last, last_row) || !holds_row(next, next_row)) continue;
    const uint8_t* a = last.data() + last_row * stride;
    const uint8_t* b = next.data() + next_row * stride;
    for (uint32_t x = 0; x < width; x += kPixelStep) {
      sum += pixel_diff(a + x * kBytesPerPixel, b + x * kBytesPerPixel);
      count += 3;
    }
  }
  if (count == 0) return kNoSampleRows;
  return static_cast<double>(sum) / static_cast<double>(count);
}

}  // namespace orvel_app::scrolling
