#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "app/screenshot/text_band.hpp"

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

// The columns a hiding layer covers on `band` for a drag over columns
// x0..x1 (either order): each end moved out to the edge of the word it lies
// in, or in the letter gaps of, plus a margin, so that no part of a word the
// drag touches stays readable. A word is a run of inked columns whose blank
// gaps are narrower than a word space (a fifth of the line's ink height, at
// least 3 columns). An end in a word space, or beyond the line, stays.
std::pair<int64_t, int64_t> word_span(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                      const TextBand& band, int64_t x0, int64_t x1);

}  // namespace orvel_app::text_band
