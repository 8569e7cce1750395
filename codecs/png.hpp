// PNG of a picture whose rows need not lie one after another in memory: a
// copy of an annotated shot takes most rows from the shot itself and only
// the few the layers reach from elsewhere, so no whole picture is made; a
// copy with a look makes its canvas band by band as the bands are encoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "codecs/codecs.hpp"

namespace orvel_codecs {

// Where an encode writes its file when the caller holds the buffer (the
// clipboard's bytes, say), so that they are never copied after: `place` is
// asked once, with the file's size, for a buffer of that many bytes, which
// the encode then writes whole (null stops it with an error); `written`,
// when given, is told as soon as they are all there, before the encode gives
// back its scratch memory.
struct PngSink {
  std::function<uint8_t*(size_t size)> place;
  std::function<void()> written;
};
using Written = std::expected<void, std::string>;

// `encode_png`'s file, written where `sink` places it.
Written encode_png_into(const Image& image, PngOptions options, const PngSink& sink);

// Row y of the picture is width x 4 bytes of BGRA at rows[y]; the picture is
// rows.size() rows high. Both sides at least 1, every row readable whole.
struct RowImage {
  std::span<const uint8_t* const> rows;
  uint32_t width = 0;
};

// The same file `encode_png` writes for the picture the rows make.
Encoded encode_png_rows(const RowImage& image, PngOptions options = {});
Written encode_png_rows_into(const RowImage& image, PngOptions options, const PngSink& sink);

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
Written encode_png_made_into(const MadeImage& image, PngOptions options, const PngSink& sink);

}  // namespace orvel_codecs
