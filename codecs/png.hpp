// PNG of a picture whose rows need not lie one after another in memory: a
// copy of an annotated shot takes most rows from the shot itself and only
// the few the layers reach from elsewhere, so no whole picture is made; a
// copy with a look makes its canvas band by band as the bands are encoded.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "codecs/codecs.hpp"

namespace orvel_codecs {

// Row y of the picture is width x 4 bytes of BGRA at rows[y]; the picture is
// rows.size() rows high. Both sides at least 1, every row readable whole.
struct RowImage {
  std::span<const uint8_t* const> rows;
  uint32_t width = 0;
};

// The same file `encode_png` writes for the picture the rows make.
Encoded encode_png_rows(const RowImage& image, PngOptions options = {});

// A picture made a band of rows at a time while it is encoded, never whole:
// `rows(first, end, out)` writes rows [first, end) as BGRA into `out`, rows
// packed (width x 4 bytes each). It runs on several threads at once, and
// the few rows before each band that its filtering and its deflate window
// read are asked for again by the band. Both sides at least 1.
struct MadeImage {
  uint32_t width = 0;
  uint32_t height = 0;
  // Every alpha byte is 255, as the caller knows: the alpha channel is left
  // out. Otherwise it is kept.
  bool opaque = false;
  std::function<void(uint32_t first, uint32_t end, uint8_t* out)> rows;
};

// The PNG of that picture: its pixels are those of the PNG `encode_png`
// writes for it whole.
Encoded encode_png_made(const MadeImage& image, PngOptions options = {});

}  // namespace orvel_codecs
