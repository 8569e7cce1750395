#include "app/scrolling/stitcher.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "base/huge_pages.hpp"
#include "base/work_pool.hpp"

namespace orvel_app::scrolling {
namespace {

// The identical test looks at every 16th row and every 16th pixel.
constexpr uint32_t kIdenticalStep = 16;
// Mean channel difference below which two frames count as the same picture.
constexpr double kIdenticalLimit = 0.5;
// A channel difference above this is a different pixel, not noise.
constexpr uint8_t kStrongDifference = 24;
// Different pixels that still leave two pictures the same: a stray pixel or
// two, never a glyph.
constexpr uint64_t kStrayPixels = 2;
// A channel difference above this in an overlap is ink against paper, not
// anti-aliasing, compression or a re-rendered edge.
constexpr uint8_t kGlyphDifference = 96;
// An overlap may hold one row that does not agree per this many rows.
constexpr uint32_t kRowsPerStrayRow = 256;
// Content that did not move may have changed in at most this part of its
// rows (1 / n): a caret, a spinner, a clock.
constexpr uint32_t kStillChangedPart = 3;
// How much worse than the best candidate another may be and still fit as
// well: rows that differ only by noise or anti-aliasing. Everything that
// tells two repeating rows apart (a line number, a changed word) costs far
// more on the rows where it sits.
constexpr double kFitFactor = 1.25;
constexpr double kFitSlack = 0.02;  // per pixel: a handful of strong pixel differences in a whole frame

// Nearest-neighbour fit of a width x height picture read through
// pixel_at(row, column), which gives nullptr for pixels that do not exist.
// The size a width x height picture gets when fitted into max_width x max_height.
std::pair<uint32_t, uint32_t> fitted_size(uint32_t width, uint32_t height, uint32_t max_width,
                                          uint32_t max_height) {
  // fmin ignores a NaN side (0 / 0), so an empty picture still gets a size.
  const double scale = std::fmin(
      std::fmin(static_cast<double>(max_width) / width, static_cast<double>(max_height) / height), 1.0);
  auto side = [&](uint32_t n) { return static_cast<uint32_t>(std::max(std::round(scale * n), 1.0)); };
  return {side(width), side(height)};
}

// The preview of a vertical session: 200 pixels wide, as tall as it comes.
constexpr uint32_t kPreviewWidth = 200;
constexpr uint32_t kPreviewHeight = std::numeric_limits<uint32_t>::max();

template <class PixelAt>
ScrollPreview fit_with(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height,
                       uint64_t generation, PixelAt pixel_at) {
  ScrollPreview out;
  std::tie(out.width, out.height) = fitted_size(width, height, max_width, max_height);
  out.generation = generation;
  out.pixels.assign(size_t{out.width} * out.height * kBytesPerPixel, 0);
  for (uint32_t i = 0; i < out.height; ++i) {
    const auto row = static_cast<uint32_t>(uint64_t{height} * i / out.height);
    uint8_t* dst = out.pixels.data() + size_t{i} * out.width * kBytesPerPixel;
    for (uint32_t j = 0; j < out.width; ++j) {
      const auto column = static_cast<uint32_t>(uint64_t{width} * j / out.width);
      if (const uint8_t* src = pixel_at(row, column)) std::memcpy(dst + size_t{j} * kBytesPerPixel, src, 4);
    }
  }
  return out;
}

// Backs [begin, begin + bytes) with memory as a write would, without
// writing: what was written there stays. Only a hint: nothing happens where
// the kernel cannot do it.
void populate(uint8_t* begin, size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr uintptr_t kPage = 4096;
  const auto from = reinterpret_cast<uintptr_t>(begin) & ~(kPage - 1);
  const auto end = reinterpret_cast<uintptr_t>(begin) + bytes;
  if (end > from) madvise(reinterpret_cast<void*>(from), end - from, MADV_POPULATE_WRITE);
#else
  (void)begin;
  (void)bytes;
#endif
}

// Backing memory ahead of the sessions' images: short work, a step's worth
// at a time. Never destroyed, so that a stitcher freed as the process exits
// still finds it.
orvel_base::JobPool& backing_pool() {
  static auto* pool = new orvel_base::JobPool("glimara-stitch", 2);
  return *pool;
}

}  // namespace

std::string_view outcome_word(PushOutcome::Kind kind) {
  switch (kind) {
    case PushOutcome::Kind::Appended:
      return "Appended";
    case PushOutcome::Kind::Identical:
      return "Identical";
    case PushOutcome::Kind::NoMotion:
      return "NoMotion";
    case PushOutcome::Kind::Unmatched:
      return "Unmatched";
    case PushOutcome::Kind::Full:
      return "Full";
    case PushOutcome::Kind::Ambiguous:
      return "Ambiguous";
    case PushOutcome::Kind::Backward:
      return "Backward";
  }
  return "Unmatched";
}

std::expected<Stitcher, StitchError> Stitcher::create(std::span<const uint8_t> first_frame, uint32_t width,
                                                      uint32_t height, uint32_t cap, ScrollAxis axis) {
  if (width == 0 || height == 0) return std::unexpected(StitchError{"empty first frame"});
  auto bytes = frame_bytes(width, height);
  if (!bytes || first_frame.size() != *bytes)
    return std::unexpected(StitchError{"frame size does not match its width and height"});
  Stitcher s;
  s.width_ = width;
  s.frame_height_ = height;
  s.height_cap_ = std::max(height, cap);
  s.current_height_ = height;
  s.transposed_ = axis == ScrollAxis::Horizontal;
  s.upper_percent_ = s.transposed_ ? 99 : 96;
  s.lower_percent_ = s.transposed_ ? 10 : 18;
  s.reserve_image();
  s.image_.assign(first_frame.begin(), first_frame.end());
  s.last_frame_.assign(first_frame.begin(), first_frame.end());
  s.last_sampled_.assign(first_frame, width, height);
  s.sample_preview_rows();
  s.prefault_ahead();
  return s;
}

// Growing the image by doubling would copy it again and again (tens of
// megabytes each time) in the middle of a session. Reserving the capped size
// up front costs only address space: pages are backed when rows land in them.
// Where the system refuses the reservation, the image grows as usual.
void Stitcher::reserve_image() {
  auto bytes = frame_bytes(width_, height_cap_);
  if (!bytes) return;
  try {
    image_.reserve(*bytes);
  } catch (const std::exception&) {
    return;
  }
  // Every appended megabyte is fresh memory, and backing it 4 KiB at a time
  // costs more than the whole overlap search on some machines (a page fault
  // is expensive under virtualisation): 2 MiB pages back it.
  orvel_base::prefer_huge_pages(image_.data(), image_.capacity());
}

// Fresh memory is backed on first touch, and here that costs more than the
// stitching itself (the kernel zeroes it; under virtualisation the host backs
// it as well). A session waits for the page to settle after every step, so
// the room ahead of the image is backed on another thread during those waits
// and the rows land in memory that is ready. The room was reserved up front
// and never moves, so the image's own rows are never touched by that thread.
void Stitcher::prefault_ahead() {
  // Only room that can never move: the whole capped image was reserved.
  const auto whole = frame_bytes(width_, height_cap_);
  if (!whole || image_.capacity() < *whole) return;
  const size_t frame = size_t{width_} * frame_height_ * kBytesPerPixel;
  const size_t capacity = image_.capacity();
  // A frame or two ahead: the most a few steps append, and little memory
  // backed for nothing when the page ends.
  const size_t wanted = std::min(capacity, image_.size() + frame);
  if (prefault_end_ >= wanted) return;
  const size_t from = std::max(prefault_end_, image_.size());
  const size_t to = std::min(capacity, image_.size() + 2 * frame);
  if (to <= from) return;
  prefault_end_ = to;
  prefault_.start(image_.data() + from, to - from);
}

void Stitcher::Backing::start(uint8_t* begin, size_t bytes) {
  wait();
  auto task = std::make_shared<std::packaged_task<void()>>([begin, bytes] { populate(begin, bytes); });
  std::future<void> done = task->get_future();
  try {
    backing_pool().start([task] { (*task)(); });
  } catch (const std::system_error&) {
    return;  // no thread to be had: the rows back their pages as they land
  }
  done_ = std::move(done);
}

void Stitcher::Backing::wait() noexcept {
  if (done_.valid()) done_.wait();
  done_ = {};
}

Stitcher::Backing& Stitcher::Backing::operator=(Backing&& other) noexcept {
  wait();
  done_ = std::move(other.done_);
  return *this;
}

void Stitcher::sample_preview_rows() {
  if (transposed_) return;
  if (preview_columns_.empty()) {
    preview_width_ = fitted_size(width_, frame_height_, kPreviewWidth, kPreviewHeight).first;
    preview_columns_.resize(preview_width_);
    for (uint32_t j = 0; j < preview_width_; ++j)
      preview_columns_[j] = static_cast<uint32_t>(uint64_t{width_} * j / preview_width_ * kBytesPerPixel);
  }
  const size_t stride = size_t{width_} * kBytesPerPixel;
  const size_t row_bytes = size_t{preview_width_} * kBytesPerPixel;
  preview_rows_.resize(size_t{current_height_} * row_bytes);
  for (uint32_t r = preview_sampled_; r < current_height_; ++r) {
    const uint8_t* src = image_.data() + r * stride;
    uint8_t* dst = preview_rows_.data() + r * row_bytes;
    for (uint32_t j = 0; j < preview_width_; ++j)
      std::memcpy(dst + size_t{j} * kBytesPerPixel, src + preview_columns_[j], kBytesPerPixel);
  }
  preview_sampled_ = current_height_;
}

std::vector<uint8_t> Stitcher::take_image() && {
  prefault_.wait();
  return std::move(image_);
}

PushOutcome Stitcher::push(std::span<const uint8_t> frame, int64_t lines_asked) {
  return push(frame, lines_asked, nullptr);
}

PushOutcome Stitcher::push_recycling(std::vector<uint8_t>& frame, int64_t lines_asked) {
  return push(std::span<const uint8_t>(frame), lines_asked, &frame);
}

double Stitcher::pixels_per_line() const {
  if (line_pixels_.empty()) return 0;
  std::vector<double> sorted = line_pixels_;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  return sorted[sorted.size() / 2];
}

struct Stitcher::Placement {
  enum class Kind : uint8_t { None, Still, Shift, Backward, Ambiguous };
  Kind kind = Kind::None;
  uint32_t first_new_row = 0;  // for Shift
  uint32_t footer = 0;         // for Shift: rows at the bottom of the last frame that are not content
};

// One distance at which the overlap agrees.
struct Fit {
  int64_t shift = 0;    // rows the content moved up (negative: down)
  uint32_t footer = 0;  // rows at the bottom of the upper frame that disagree (a bar, a line drawn cut)
};

// What one direction's search found.
struct Stitcher::Fits {
  bool still = false;      // unmoved content fits as well as any distance
  std::vector<Fit> found;  // where the overlap agrees
};

bool Stitcher::rows_differ(const uint8_t* a, const uint8_t* b) const {
  const uint64_t sum = colour_difference(a, b, width_);
  if (sum == 0) return false;
  return static_cast<double>(sum) >= kMatchLimit * 3 * static_cast<double>(width_) ||
         strong_differences(a, b, width_, kGlyphDifference) > kStrayPixels;
}

uint32_t Stitcher::differing_rows(const uint8_t* upper, const uint8_t* lower, uint32_t margin,
                                  uint32_t overlap, uint32_t enough) const {
  const size_t stride = size_t{width_} * kBytesPerPixel;
  uint32_t differing = 0;
  for (uint32_t o = 0; o < overlap && differing < enough; ++o) {
    differing += rows_differ(upper + size_t{frame_height_ - overlap + o} * stride,
                             lower + size_t{margin + o} * stride);
  }
  return differing;
}

std::optional<uint32_t> Stitcher::agreeing_overlap(const uint8_t* upper, const uint8_t* lower,
                                                   uint32_t margin, uint32_t overlap) const {
  const size_t stride = size_t{width_} * kBytesPerPixel;
  // A glyph that differs spans several rows, and a row off by a line
  // differs in many: a stray row or two in a long overlap is noise.
  const uint32_t stray_rows = overlap / kRowsPerStrayRow;
  // The bottom of a view is often no content: a status line, a bar, or a
  // line the application draws cut off at its edge. Rows there may differ
  // as long as everything above them agrees; they are not kept.
  const uint32_t band = footer_band(frame_height_, overlap);
  uint32_t stray = 0;
  uint32_t footer = 0;
  for (uint32_t o = 0; o < overlap; ++o) {
    if (!rows_differ(upper + size_t{frame_height_ - overlap + o} * stride,
                     lower + size_t{margin + o} * stride))
      continue;
    if (o >= overlap - band) {
      footer = overlap - o;
      break;
    }
    if (++stray > stray_rows) return std::nullopt;
  }
  return footer;
}

Stitcher::Fits Stitcher::fits(std::span<const uint8_t> frame, bool backward, double expected) const {
  const uint32_t H = frame_height_;
  const size_t stride = size_t{width_} * kBytesPerPixel;
  // Moved up, the bottom of the last frame shows again at the top of the new
  // one; moved down, the bottom of the new frame shows the top of the last.
  const uint8_t* upper = backward ? frame.data() : last_frame_.data();
  const uint8_t* lower = backward ? last_frame_.data() : frame.data();
  const SampledFrame& upper_sampled = backward ? next_sampled_ : last_sampled_;
  const SampledFrame& lower_sampled = backward ? last_sampled_ : next_sampled_;
  Fits out;
  for (uint64_t percent : kMarginPercents) {
    const uint32_t margin = margin_rows(H, percent);
    std::vector<Candidate> candidates = sampled_candidates(upper_sampled, lower_sampled, H, margin, expected);
    if (candidates.empty()) continue;
    const double none = std::numeric_limits<double>::infinity();
    double best = none;
    for (Candidate& c : candidates) {
      // Weighed without the band at the bottom that may be no content: a
      // bar that stays put would favour the distance that keeps it in place.
      const uint32_t content = c.overlap - footer_band(H, c.overlap);
      const uint64_t pixels = uint64_t{content} * width_;
      // Past this sum the candidate can no longer fit as well as the best so far.
      const double bound =
          best == none ? none : (best * kFitFactor + kFitSlack) * static_cast<double>(pixels);
      uint64_t sum = 0;
      for (uint32_t o = 0; o < content && static_cast<double>(sum) <= bound; ++o) {
        sum += colour_difference(upper + size_t{H - c.overlap + o} * stride,
                                 lower + size_t{margin + o} * stride, width_);
      }
      c.score = static_cast<double>(sum) / static_cast<double>(pixels);
      best = std::min(best, c.score);
    }
    const uint32_t h = H - margin;
    for (const Candidate& c : candidates) {
      if (c.score > best * kFitFactor + kFitSlack) continue;
      // Unmoved content fits, and most of it is unchanged: what changed is
      // not a scroll (a caret, a spinner). Rows that all changed a little
      // (lines that differ in their numbers) are content that moved.
      if (c.overlap == h) {
        const uint32_t changed_at_most = h / kStillChangedPart;
        if (differing_rows(upper, lower, margin, h, changed_at_most + 1) > changed_at_most) continue;
        out.still = true;
        out.found.clear();
        return out;
      }
      // More new rows than a frame may bring: refused whatever agrees.
      if (uint64_t{c.overlap + margin} * 100 < uint64_t{H} * lower_percent_) continue;
      // The best of the candidates is not good enough by itself being best.
      const std::optional<uint32_t> footer = agreeing_overlap(upper, lower, margin, c.overlap);
      if (!footer) continue;
      const int64_t shift = int64_t{H} - int64_t{c.overlap} - int64_t{margin};
      out.found.push_back({backward ? -shift : shift, *footer});
    }
    if (!out.found.empty()) return out;
  }
  return out;
}

// The sampled search alone locks onto a wrong period where rows repeat (the
// lines of a terminal differ in a few glyph pixels it never looks at), so
// every distance it lets through is weighed on all pixels, and only one at
// which every row of the overlap agrees is taken. Where several agree (rows
// that really repeat), the distance the wheel lines moved the content since
// the reference picks one; otherwise the frame cannot be placed. A frame
// that only fits above the last one was scrolled back and adds nothing.
Stitcher::Placement Stitcher::place(std::span<const uint8_t> frame) const {
  using P = Placement;
  const uint32_t H = frame_height_;
  if (width_ == 0 || H < 16) return {};
  const double expected = pixels_per_line() * static_cast<double>(lines_since_reference_);
  Fits forward = fits(frame, false, std::max(expected, 0.0));
  if (forward.still) return {P::Kind::Still, 0, 0};
  std::vector<Fit> found = std::move(forward.found);
  // Looking back costs a second search: only when going forward did not
  // settle it, or the wheel went back.
  if (found.size() != 1 || expected < 0) {
    Fits back = fits(frame, true, std::max(-expected, 0.0));
    if (!back.still) found.insert(found.end(), back.found.begin(), back.found.end());
  }
  auto placed = [&](const Fit& fit) -> Placement {
    if (fit.shift < 0) return {P::Kind::Backward, 0, 0};
    return {P::Kind::Shift, static_cast<uint32_t>(int64_t{H} - fit.shift), fit.footer};
  };
  if (found.empty()) return {};
  if (found.size() == 1) return placed(found.front());
  if (expected == 0) return {P::Kind::Ambiguous, 0, 0};
  const double tolerance = std::max(2.0, std::fabs(expected) / 8);
  const Fit* near = nullptr;
  for (const Fit& fit : found) {
    if (std::fabs(static_cast<double>(fit.shift) - expected) > tolerance) continue;
    if (near != nullptr) return {P::Kind::Ambiguous, 0, 0};
    near = &fit;
  }
  if (near == nullptr) return {P::Kind::Ambiguous, 0, 0};
  return placed(*near);
}

PushOutcome Stitcher::push(std::span<const uint8_t> frame, int64_t lines_asked, std::vector<uint8_t>* owned) {
  using Kind = PushOutcome::Kind;
  // A frame of another size belongs to another picture (the window was
  // resized): comparing it row by row would read past its end.
  if (frame.size() != last_frame_.size()) return PushOutcome::of(Kind::Unmatched);
  lines_since_reference_ += lines_asked;
  looked_repeated_ = false;
  if (identical_to_last(frame)) return PushOutcome::of(Kind::Identical);

  next_sampled_.assign(frame, width_, frame_height_);
  const Placement placed = place(frame);
  switch (placed.kind) {
    case Placement::Kind::None:
      return PushOutcome::of(Kind::Unmatched);
    case Placement::Kind::Ambiguous:
      return PushOutcome::of(Kind::Ambiguous);
    case Placement::Kind::Backward:
      return PushOutcome::of(Kind::Backward);
    case Placement::Kind::Still:
      // Still content matched itself: the new frame is the better reference.
      replace_last(frame, owned);
      return PushOutcome::of(Kind::NoMotion);
    case Placement::Kind::Shift:
      break;
  }
  const uint64_t h = frame_height_;
  const uint32_t s = placed.first_new_row;
  if (uint64_t{s} * 100 < h * lower_percent_) return PushOutcome::of(Kind::Unmatched);
  // A scroll too small to append keeps the last frame as the reference, so a
  // slow scroll adds up until it is large enough to be placed; moving the
  // reference instead would drop the rows of every small step. The frame is
  // kept too: where the page ends with such a step, its rows are the last.
  if (uint64_t{s} * 100 >= h * upper_percent_ || s >= frame_height_) {
    if (s < frame_height_) {
      pending_.assign(frame.begin(), frame.end());
      pending_first_new_ = s;
      pending_footer_ = placed.footer;
    }
    return PushOutcome::of(Kind::NoMotion);
  }
  // New rows just like what the last frame showed there: still content
  // that happened to fit a shift, or a window caught between moving its
  // rows and drawing the ones that came in. The last frame stays the
  // reference either way: were this frame to take its place, a real step's
  // line would never be appended.
  if (!rows_moved(frame, s, placed.footer)) {
    looked_repeated_ = true;
    return PushOutcome::of(Kind::NoMotion);
  }
  if (lines_since_reference_ > 0)
    line_pixels_.push_back(static_cast<double>(frame_height_ - s) /
                           static_cast<double>(lines_since_reference_));
  return append(frame, s, placed.footer, owned);
}

bool Stitcher::identical_to_last(std::span<const uint8_t> frame) const {
  const size_t stride = size_t{width_} * kBytesPerPixel;
  uint64_t sum = 0;
  uint64_t count = 0;
  for (uint32_t y = 0; y < frame_height_; y += kIdenticalStep) {
    const uint8_t* a = last_frame_.data() + y * stride;
    const uint8_t* b = frame.data() + y * stride;
    for (uint32_t x = 0; x < width_; x += kIdenticalStep) {
      sum += pixel_diff(a + x * kBytesPerPixel, b + x * kBytesPerPixel);
      count += 3;
    }
  }
  if (count == 0 || static_cast<double>(sum) / static_cast<double>(count) >= kIdenticalLimit) return false;
  // The grid sees a sixteenth of the rows and pixels: lines that differ only
  // in a few glyph pixels (a terminal's line numbers) would all look alike
  // to it. What it calls the same picture is checked on every pixel. A
  // one-line step of such lines changes only their digits, however wide the
  // area: anything more than a stray pixel or two is another picture, and
  // the placement tells a scroll from a caret that blinked.
  uint64_t strong = 0;
  for (uint32_t y = 0; y < frame_height_ && strong <= kStrayPixels; ++y) {
    strong += strong_differences(last_frame_.data() + y * stride, frame.data() + y * stride, width_,
                                 kStrongDifference);
  }
  return strong <= kStrayPixels;
}

// The rows below the overlap are new only when they differ from what the last
// frame showed at the same place; otherwise the match is a coincidence of
// still content (a blinking caret elsewhere, a spinner). Where the bottom of
// the last frame was no content (a prompt, a bar, what lies under the
// window), the rows that take its place are new too: a step no taller than
// that band brings its lines only there, above rows that never change.
bool Stitcher::rows_moved(std::span<const uint8_t> frame, uint32_t first_new_row, uint32_t footer) const {
  const uint32_t replaced_from = first_new_row - std::min(footer, first_new_row);
  if (replaced_from < first_new_row && rows_changed(frame, replaced_from, first_new_row)) return true;
  const uint32_t tail = frame_height_ - first_new_row;
  const uint32_t check = std::min(tail, std::max(std::min(frame_height_ / 4, tail), 8u));
  return rows_changed(frame, first_new_row, first_new_row + check);
}

bool Stitcher::rows_changed(std::span<const uint8_t> frame, uint32_t begin, uint32_t end) const {
  uint64_t sum = 0;
  uint64_t count = 0;
  for (uint32_t r = begin; r < end; r += 2) {
    sum += sum_abs_diff(last_sampled_.row(r), next_sampled_.row(r), last_sampled_.row_bytes());
    count += uint64_t{last_sampled_.samples_per_row()} * 3;
  }
  if (count == 0) return false;
  if (static_cast<double>(sum) / static_cast<double>(count) >= kMatchLimit) return true;
  // Rows that look alike on the sampled columns may still be other rows:
  // lines that differ only in a few glyph pixels (one line's number and the
  // next one's, a single digit in a wide line). Those count as moved.
  const size_t stride = size_t{width_} * kBytesPerPixel;
  uint64_t strong = 0;
  for (uint32_t r = begin; r < end && strong <= kStrayPixels; ++r) {
    strong += strong_differences(last_frame_.data() + r * stride, frame.data() + r * stride, width_,
                                 kStrongDifference);
  }
  return strong > kStrayPixels;
}

PushOutcome Stitcher::append(std::span<const uint8_t> frame, uint32_t first_new_row, uint32_t footer,
                             std::vector<uint8_t>* owned) {
  const size_t stride = size_t{width_} * kBytesPerPixel;
  // The image ends with the last frame's bottom rows; those that were no
  // content (a bar, a line drawn cut off) give way to what the new frame
  // shows there.
  footer = std::min({footer, first_new_row, current_height_});
  current_height_ -= footer;
  image_.resize(size_t{current_height_} * stride);
  preview_sampled_ = std::min(preview_sampled_, current_height_);
  const uint32_t from = first_new_row - footer;
  const uint32_t tail = frame_height_ - from;
  const bool reaches_cap = uint64_t{current_height_} + tail >= height_cap_;
  // Rows past the cap would be cut again at once, so they are never copied.
  const uint32_t rows = reaches_cap ? height_cap_ - current_height_ : tail;
  const auto* begin = frame.data() + from * stride;
  image_.insert(image_.end(), begin, begin + rows * stride);
  current_height_ += rows;
  replace_last(frame, owned);
  sample_preview_rows();
  prefault_ahead();
  if (!reaches_cap) return PushOutcome::appended(frame_height_ - first_new_row);
  full_ = true;
  return PushOutcome::of(PushOutcome::Kind::Full);
}

void Stitcher::replace_last(std::span<const uint8_t> frame, std::vector<uint8_t>* owned) {
  // A frame given up by the caller becomes the reference as it is; the old
  // reference's memory goes back in its place.
  if (owned != nullptr && owned->size() == last_frame_.size()) {
    owned->swap(last_frame_);
  } else {
    std::copy(frame.begin(), frame.end(), last_frame_.begin());
  }
  std::swap(last_sampled_, next_sampled_);
  lines_since_reference_ = 0;
  pending_first_new_ = 0;
}

PushOutcome Stitcher::append_pending() {
  if (pending_first_new_ == 0 || full_) return PushOutcome::of(PushOutcome::Kind::NoMotion);
  std::vector<uint8_t> frame = std::move(pending_);
  const uint32_t s = pending_first_new_;
  next_sampled_.assign(frame, width_, frame_height_);
  return append(frame, s, pending_footer_, &frame);
}

void Stitcher::publish_preview(const std::shared_ptr<PreviewSlot>& slot) const {
  if (!slot) return;
  // The picture is built before taking the lock so the UI never waits on it.
  ScrollPreview preview;
  const auto [width, height] = fitted_size(width_, current_height_, kPreviewWidth, kPreviewHeight);
  if (!transposed_ && preview_sampled_ == current_height_ && width == preview_width_) {
    // The nearest-neighbour fit of fit_preview, row by row from the samples.
    preview.width = width;
    preview.height = height;
    const size_t row_bytes = size_t{width} * kBytesPerPixel;
    preview.pixels.resize(row_bytes * height);
    for (uint32_t i = 0; i < height; ++i) {
      const auto row = static_cast<uint32_t>(uint64_t{current_height_} * i / height);
      std::memcpy(preview.pixels.data() + i * row_bytes, preview_rows_.data() + row * row_bytes, row_bytes);
    }
  } else if (!transposed_) {
    preview = fit_preview(image_, width_, current_height_, kPreviewWidth, kPreviewHeight, 0);
  } else {
    // Sampling the upright picture straight from the transposed image gives
    // the same pixels as transposing first, without copying the whole image.
    const size_t stride = size_t{width_} * kBytesPerPixel;
    preview = fit_with(current_height_, width_, 400, 160, 0, [&](uint32_t row, uint32_t column) {
      return image_.data() + column * stride + size_t{row} * kBytesPerPixel;
    });
  }
  std::lock_guard lock(slot->mutex);
  preview.generation = slot->preview ? slot->preview->generation + 1 : 1;
  slot->preview = std::move(preview);
}

std::vector<uint8_t> transpose_bgra(std::span<const uint8_t> pixels, uint32_t width, uint32_t height) {
  std::vector<uint8_t> out;
  transpose_bgra(pixels, width, height, out);
  return out;
}

void transpose_bgra(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                    std::vector<uint8_t>& out) {
  if (!holds_frame(pixels, width, height)) {
    out.clear();
    return;
  }
  // Every byte is written below, so a reused buffer's old pixels need no clearing.
  out.resize(size_t{width} * height * kBytesPerPixel);
  // Tiles keep both the rows read and the rows written in cache.
  constexpr uint32_t kTile = 32;
  for (uint32_t y0 = 0; y0 < height; y0 += kTile) {
    const uint32_t y1 = std::min(y0 + kTile, height);
    for (uint32_t x0 = 0; x0 < width; x0 += kTile) {
      const uint32_t x1 = std::min(x0 + kTile, width);
      for (uint32_t y = y0; y < y1; ++y) {
        for (uint32_t x = x0; x < x1; ++x) {
          std::memcpy(out.data() + (size_t{x} * height + y) * kBytesPerPixel,
                      pixels.data() + (size_t{y} * width + x) * kBytesPerPixel, kBytesPerPixel);
        }
      }
    }
  }
}

ScrollPreview fit_preview(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                          uint32_t max_width, uint32_t max_height, uint64_t generation) {
  const size_t stride = size_t{width} * kBytesPerPixel;
  return fit_with(width, height, max_width, max_height, generation,
                  [&](uint32_t row, uint32_t column) -> const uint8_t* {
                    const size_t at = row * stride + size_t{column} * kBytesPerPixel;
                    return at + kBytesPerPixel <= pixels.size() ? pixels.data() + at : nullptr;
                  });
}

}  // namespace orvel_app::scrolling
