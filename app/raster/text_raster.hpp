// Text drawn into a premultiplied pixel buffer: the bitmaps of text layers,
// step labels and watermarks that the screenshot annotator composites.
//
// Backed here by QtGui (QTextLayout and QPainter on a QImage), so that the
// editor canvas and exported files draw text with the same engine. Qt needs
// a QGuiApplication for fonts: one must exist in the process before the
// first call (tests and headless tools create one with the "offscreen"
// platform, QT_QPA_PLATFORM=offscreen). Without one every call gives none.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvel_app::text_raster {

// The canvas never grows past this many pixels on either side; text beyond
// it is cut off.
inline constexpr uint32_t kMaxSide = 8192;

// Free space around the text: left of every line, above the first line
// (about; the line's leading adds to it) and below the last line's descent.
inline constexpr double kLeftMargin = 12;
inline constexpr double kExtraWidth = 72;   // the canvas is this much wider than the widest line
inline constexpr double kExtraHeight = 16;  // and this much taller than the lines together
inline constexpr double kBottomMargin = 4;

// Rendered text. Each pixel is 4 bytes, premultiplied by alpha; rows run top
// to bottom with no padding between them. In memory a pixel reads: the third
// fill component (bits 16-23 of the colour), the second (bits 8-15), the
// first (bits 0-7), alpha. With a colour of 0xAABBGGRR that is B, G, R, A,
// the byte order of the application's BGRA buffers.
struct TextBitmap {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;  // 1 to kMaxSide
  uint32_t height = 0;
};

// Draws `text` (UTF-8; lines split at every "\n", a trailing one giving a
// final empty line) in the colour `color` (bits 0-7 first component, 8-15
// second, 16-23 third, 24-31 alpha), at `size` points (one point is one
// pixel here), bold when asked.
//
// The font is the installed family named by `font_name` (trimmed, any letter
// case). "SF Pro Text" and "SF Mono", the names the application's documents
// use, become DejaVu Sans and DejaVu Sans Mono when no family of that name
// is installed. An absent or blank name, or one that names no installed
// family, gives the user-interface font.
//
// None for empty text, a size that is not a positive finite number, no
// QGuiApplication, or a canvas that cannot be allocated. Thread-safe.
std::optional<TextBitmap> rasterize_text_font(std::string_view text, uint32_t color, bool bold,
                                              std::optional<std::string_view> font_name, float size);

}  // namespace orvel_app::text_raster
