// PNG of a picture whose rows need not lie one after another in memory: a
// copy of an annotated shot takes most rows from the shot itself and only
// the few the layers reach from elsewhere, so no whole picture is made.
#pragma once

#include <cstdint>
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

}  // namespace orvel_codecs
