// Lines and words of a screenshot found from its ink alone: no language
// data, no model, any script. Marks of ink (glyphs, or pieces of them) that
// share their rows and stand near each other make a line; the blank columns
// between a line's marks that are wider than its letter gaps part its
// words. Pixels are 8-bit BGRA with packed rows, as for text_band.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/redaction/glyph_cover.hpp"

namespace orvel_app::text_band {

struct InkLine {
  // The line's ink, ascenders, descenders and accents included.
  PixelBox ink;
  // The rows most of its marks fill: the x-height of Latin, Greek and
  // Cyrillic text, nearly the whole line in Chinese, Korean or capitals.
  int64_t core_y0 = 0;
  int64_t core_y1 = 0;
  // Its words, left to right: each word's columns (with a pixel of room for
  // the anti-aliased edge) on the line's whole rows.
  std::vector<PixelBox> words;
};

// The lines whose rows `area` reaches, and those a line's height above or
// below it, with their words (those beyond the area's sides included, as
// far as a line runs on, up to 640 columns).
// Nothing for an empty area or a buffer too small for the picture.
std::vector<InkLine> find_ink_lines(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                    PixelBox area);

// Whether a hiding box drawn as `drawn` touches `line`: it overlaps at least
// a quarter of the line's core rows, or its middle row lies on the line's
// ink rows (a press along a line's top or bottom ink row). A box that only
// grazes the ascenders, descenders or the tops of a neighbouring line does
// not touch it.
bool touches_line(const InkLine& line, const PixelBox& drawn);

}  // namespace orvel_app::text_band
