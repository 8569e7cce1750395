// The recognition engines behind `vision_ocr`: Tesseract for text, ZXing for
// QR codes. Each turns a prepared picture into observations in normalised
// bottom-left space; ordering, grouping and mapping stay with the callers.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/cores.hpp"
#include "interfaces/ocr/engine_types.hpp"

namespace orvel_app::vision_ocr {

// Observations, or the engine's failure as text.
using EngineResult = std::expected<std::vector<TextObservation>, std::string>;

// One text pass over the whole prepared picture, at text-line level.
//
// The first pass (`automatic` false) reads the page's layout with the
// languages in the order Simplified Chinese, Traditional Chinese, English:
// the first language decides word spacing, and only this order keeps Chinese
// lines free of spaces between characters while English stays intact. The
// engine has no language detection, so the second pass (`automatic` true)
// takes the same languages with sparse-text segmentation, which picks up
// scattered words and labels that layout analysis dropped.
//
// Languages whose data file is missing are left out; without any, the pass
// fails with a text naming the data folder. Loaded engines are kept for the
// next call (loading the three languages costs about 0.5 s, as much as
// recognising a small crop).
//
// The picture is cut into up to `bands` bands of rows between lines of text
// (`plan_bands`; 0 means `default_band_count()`), read at once on one engine
// per core, each engine on one thread; the lines come back in page order, as
// one whole-page pass gives them. `engines` caps the engines reading at once
// (0: one per core).
EngineResult run_text_request(const PreparedImage& image, bool automatic, uint32_t bands = 0,
                              uint32_t engines = 0);

// The words of the prepared picture, one observation each with its box, for
// hiding what a box touches: one engine, sparse-text segmentation, the
// Simplified Chinese and English data (Traditional Chinese words come out
// as well).
EngineResult run_word_request(const PreparedImage& image);

// QR codes in the prepared picture, with their payloads as UTF-8 text.
EngineResult run_qr_request(const PreparedImage& image);

// Where the text engine's language data is looked for: $TESSDATA_PREFIX when
// set, else the first of the system's usual data folders that exists.
std::filesystem::path text_data_dir();

// The engine's language list ("chi_sim+chi_tra+eng") restricted to the data
// files present in `dir`; empty when there is none.
std::string available_text_languages(const std::filesystem::path& dir);

// A part of the prepared picture that the text engine reads at once.
struct Tile {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const Tile&, const Tile&) = default;
};

// The text engine keeps coordinates in 16 bits and its images under 2 GiB,
// so longer pictures (tall scrolling captures) are read in parts.
inline constexpr uint32_t kMaxTileSide = 30000;
inline constexpr uint64_t kMaxTilePixels = uint64_t{1} << 27;

// Parts covering `image`, each within the limits above (or `max_side` and
// `max_pixels` when given smaller). Cuts fall on the calmest row or column
// (least change between neighbouring pixels) of the last quarter before a
// limit, at most 2048 pixels back, so that they pass between lines of text
// rather than through them.
std::vector<Tile> plan_tiles(const PreparedImage& image, uint32_t max_side = kMaxTileSide,
                             uint64_t max_pixels = kMaxTilePixels);

// A band of rows of a tile, read on its own. `margin_top` copies of its first
// row and `margin_bottom` copies of the row below it are added around it, so
// that text near a cut keeps the blank border the engine needs.
struct Band {
  Tile tile;
  uint32_t margin_top = 0;
  uint32_t margin_bottom = 0;
  friend bool operator==(const Band&, const Band&) = default;
};

// `tile` cut into at most `count` bands of rows. A cut only falls on a row
// that passes between lines of text: every change of colour along it belongs
// to an edge that runs straight up and down well beyond a line of text (a
// panel's border, a column of a table), so no glyph is split. Each cut is the
// qualifying row nearest an even share of the height; where none qualifies,
// neighbouring bands stay one.
std::vector<Band> plan_bands(const PreparedImage& image, const Tile& tile, uint32_t count);

// Twice the cores this process may use (bands hold different amounts of
// text, and smaller shares keep every engine busy to the end), and at least
// 16: the engine reads a band of a few lines as it reads them on the whole
// page more reliably than a band of many.
uint32_t default_band_count();

using orvel_base::usable_cores;

}  // namespace orvel_app::vision_ocr
