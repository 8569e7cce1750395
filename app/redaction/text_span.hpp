#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "app/redaction/text_band.hpp"

// What a drag that hides text covers of a line: the line it runs along,
// wherever it was pressed, and the words it touches, whole. Pixels are 8-bit
// BGRA with packed rows, as for text_band. The operations keep no state.
namespace orvel_app::text_band {

// The band of the line a drag from (x0, y0) to (x1, y1) runs along: the
// band found at the first point of the drag's path that lies on ink, when
// that band holds the drag's first row. A drag started just before a line or
// in the gap between two words then finds the line as soon as it reaches a
// glyph. Nothing when the path meets no line through its first row.
std::optional<TextBand> detect_text_band_along(std::span<const uint8_t> pixels, uint32_t width,
                                               uint32_t height, int64_t x0, int64_t y0, int64_t x1,
                                               int64_t y1);

// The band of the line at or right beside pixel (x, y): the band through
// the point, else through the nearest pixel a few rows above or below it (a
// press on a line's top or bottom ink row, where the row holds too little
// ink to find the line), else through the nearest ink on its row within
// `reach` columns (a press just before a line's first letter). A band is
// taken only when it holds row y.
std::optional<TextBand> detect_text_band_near(std::span<const uint8_t> pixels, uint32_t width,
                                              uint32_t height, int64_t x, int64_t y, int64_t reach);

// The band of the line a hiding drag from (x0, y0) to (x1, y1) runs along,
// from those two points alone (not the pointer's path): the line at or
// beside the press, else the first line met along the press row towards x1,
// grown by the bands of the same line found across the drag's columns (a
// wide gap between two words ends a detected band). Nothing when no line
// holds the press row.
std::optional<TextBand> drag_line_band(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                       int64_t x0, int64_t y0, int64_t x1);

// The columns a hiding layer covers on `band` for a drag over columns
// x0..x1 (either order): each end moved out to the edge of the word it lies
// in, or in the letter gaps of, plus a margin, so that no part of a word the
// drag touches stays readable. A word is a run of inked columns whose blank
// gaps are narrower than a word space: a fifth of the line's ink height (at
// least 3 columns), or more than twice the line's usual letter gap where
// letters stand wider apart (monospaced text). An end in a word space, or
// beyond the line, stays.
std::pair<int64_t, int64_t> word_span(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                      const TextBand& band, int64_t x0, int64_t x1);

}  // namespace orvel_app::text_band
