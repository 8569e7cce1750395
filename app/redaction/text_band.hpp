#pragma once

#include <cstdint>
#include <optional>
#include <span>

// Finding the line of text around a point of a screenshot, so a highlighter
// stroke can snap onto it: the stroke takes the line's height and stays within
// the line's horizontal extent. Pixels are 8-bit BGRA with packed rows. The
// operations keep no state from one call to the next.
namespace orvel_app::text_band {

// A rectangle of image pixels.
struct TextBand {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const TextBand&, const TextBand&) = default;
};

// A highlighted rectangle in normalised image coordinates (0..1 of the width
// and of the height), the way the editor stores positions.
struct SnappedSpan {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
};

// The band of the text line through pixel (x, y) of a width x height image,
// with a small margin around the ink; nothing when the point is not on a line
// of text (blank background, a picture, a block taller than a text line) or
// outside the image.
std::optional<TextBand> detect_text_band(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                         int64_t x, int64_t y);

// The rectangle of columns x0..x1 and rows y0..y1 (inclusive, either order,
// clamped to the image) grown up and down until neither edge cuts through a
// line of text: a box dragged over lines then hides each of them whole. An
// edge grows by at most the height of a text line (a third of the image,
// within 28..140 rows), so a picture under the edge does not pull the box
// across the image. Nothing for an empty image or a buffer too small for it.
std::optional<TextBand> cover_whole_lines(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                          int64_t x0, int64_t y0, int64_t x1, int64_t y1);

// The bounding rectangle of two bands on the same line (overlapping vertically
// by at least half the lower one's height); nothing for bands on different
// lines.
std::optional<TextBand> union_same_line(const TextBand& a, const TextBand& b);

// The highlighted rectangle for a stroke from x0 to x1 (normalised) over
// `band` of a width x height image: the stroke's span kept inside the band,
// widened around its middle to at least 0.36 of the band's height, with the
// band's top and bottom.
SnappedSpan snap_span_to_band(const TextBand& band, uint32_t width, uint32_t height, float x0, float x1);

// Ink pixels among columns x0..x1 and rows y0..y1 (inclusive, either order,
// clamped to the image) against the background luma. A pixel is ink when its
// luma is 28 or more away from the background, or when its 3 x 3
// neighbourhood holds a luma step of 40 or more (anti-aliased edges of text on
// any background). A buffer smaller than the image counts nothing.
uint32_t count_ink(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, int64_t x0, int64_t x1,
                   int64_t y0, int64_t y1, uint8_t background_luma);

}  // namespace orvel_app::text_band
