#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/redaction/text_band.hpp"

// The glyphs a hiding layer must cover whole. Where the line search of
// text_band sees lines, this sees the ink itself: the connected marks that
// stand out from the background around them, on flat pages, gradients and
// noisy photo-like backgrounds alike. Pixels are 8-bit BGRA with packed
// rows, as for text_band. The operations keep no state.
namespace orvel_app::text_band {

// A rectangle of image pixels, half open: columns x0..x1-1, rows y0..y1-1.
struct PixelBox {
  int64_t x0 = 0;
  int64_t y0 = 0;
  int64_t x1 = 0;
  int64_t y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// `box` (clamped to the image) grown to the whole of every mark of ink it
// cuts: a glyph, or the piece of one, that reaches inside the box is
// covered whole. Marks far larger than a glyph (rules, frames, pictures,
// a mark that runs beyond reach) are left as they are, so the box never
// runs along them across the picture. An empty box, or a buffer too small
// for the image, comes back clamped and unchanged.
PixelBox cover_cut_glyphs(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, PixelBox box);

// The glyphs `box` cuts, as `cover_cut_glyphs` finds them, one box each
// (with a pixel of room for the anti-aliased edge).
std::vector<PixelBox> cut_glyph_boxes(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                      PixelBox box);

// What a hiding layer covers when the hand drew `drawn` over a picture
// whose words the recogniser boxed as `words` (image pixels, none when it
// cannot read them): the drawn box, and on every line it touches (over part
// of the line's x-height, or along its ink rows) the words the ink shows
// under it, those the recogniser reads there and every glyph it cuts, each
// whole, and nothing else. A line whose ascenders or descenders it only
// grazes keeps every pixel outside the drawn box. The touched words and
// glyphs of one line are covered from the first to the last, on the rows
// they take. A word box far taller than the words around it (a picture read
// as text) is no word.
struct WordCover {
  // Boxes, together the cover: one box when the cover's bounding box adds
  // no ink to it, else as few as keep every other inked pixel out. They
  // overlap only where a piece thinner than a layer's least side takes
  // rows of its neighbour.
  std::vector<PixelBox> pieces;
  // The height of the tallest line of words or glyphs covered; 0 when it
  // covers none.
  int64_t text_px = 0;
};
WordCover word_cover(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, PixelBox drawn,
                     std::span<const PixelBox> words);

// What a hiding layer covers when the words under `drawn` cannot be known in
// time: the drawn box and, on every line it touches, the line's whole
// extent from the words under the box on, as far as no gap wider than the
// line's height parts the ink.
WordCover line_cover(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, PixelBox drawn);

// What a hiding layer covers when the hand drew `drawn` and the line search
// proposed `proposed` (image pixels): the drawn box, every glyph it cuts
// whole, and of the proposal only the rows of the lines the drawn box and
// those glyphs reach (their ink and a margin of at most half the blank rows
// beyond it, three at most), grown again to the glyphs its edges cut. A
// proposal taken from a line the press lay beside therefore adds nothing
// of that line.
PixelBox hiding_cover(std::span<const uint8_t> pixels, uint32_t width, uint32_t height, PixelBox proposed,
                      PixelBox drawn);

// The band of the line whose glyphs the pixel (x, y) lies on or beside
// (within `reach` pixels): found from the glyphs' own rows when the point is
// on a line's top or bottom ink row, where too little of the row is ink for
// the line search. Nothing when no glyph is near or no line holds row y.
std::optional<TextBand> band_of_glyph_near(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                           int64_t x, int64_t y, int64_t reach);

}  // namespace orvel_app::text_band
