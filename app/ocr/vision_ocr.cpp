#include "app/ocr/vision_ocr.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "base/text.hpp"
#include "interfaces/ocr/engines.hpp"

namespace orvel_app::vision_ocr {
namespace {

constexpr std::string_view kTextTooSmall = "ocr image buffer is empty or too small";
constexpr std::string_view kQrTooSmall = "qr image buffer is empty or too small";
constexpr std::string_view kTextImageFailed = "failed to create CGImage for OCR";
constexpr std::string_view kQrImageFailed = "failed to create CGImage for QR";

// Enlargement brings the larger padded side up to at least this many pixels.
constexpr uint32_t kMinPreparedSide = 320;

// QR payload lines, in input pixels: line height and the gap between lines;
// the room kept right of the code, the narrowest block and the width of one
// character; the least room a block keeps before the picture's right edge.
constexpr float kQrLineHeight = 22;
constexpr float kQrLineGap = 4;
constexpr float kQrRightRoom = 12;
constexpr float kQrMinBlockWidth = 48;
constexpr float kQrCharWidth = 11;
constexpr float kQrMinLeftRoom = 8;
constexpr size_t kQrMinChars = 12;
constexpr size_t kQrMaxChars = 96;

bool input_fits(std::span<const uint8_t> bgra, uint32_t width, uint32_t height) {
  return width >= 2 && height >= 2 && bgra.size() >= uint64_t{width} * height * 4;
}

uint32_t saturating_pad(uint32_t side) {
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  return side > kMax - 2 * kPad ? kMax : side + 2 * kPad;
}

// Decodes the UTF-8 scalar value at `text[i]` and moves `i` past it; a
// malformed byte stands for itself so that nothing is skipped.
char32_t next_scalar(std::string_view text, size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (i + length > text.size()) length = 1;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 1;
  }
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return value;
}

// Byte offsets where each scalar value of `text` starts, and the end.
std::vector<size_t> scalar_starts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size();) {
    starts.push_back(i);
    next_scalar(text, i);
  }
  starts.push_back(text.size());
  return starts;
}

bool is_payload_break(char c) {
  return c == ' ' || c == '&' || c == '-' || c == '/' || c == '=' || c == '?' || c == '_';
}

// Cuts one line-free piece of a payload into chunks (see `wrap_payload`).
void wrap_piece(std::string_view piece, size_t per_line, std::vector<std::string>& out) {
  // A break character counts only past about a third of the line (86/256),
  // so that a line is never cut short to a stub.
  const size_t threshold = per_line * 86 / 256;
  const std::vector<size_t> starts = scalar_starts(piece);
  const size_t count = starts.size() - 1;
  size_t first = 0;
  while (count - first > per_line) {
    size_t length = per_line;
    for (size_t j = per_line; j-- > 0;) {
      const size_t at = starts[first + j];
      const bool single_byte = starts[first + j + 1] == at + 1;
      if (single_byte && is_payload_break(piece[at])) {
        if (j > threshold) length = j + 1;
        break;
      }
    }
    out.emplace_back(piece.substr(starts[first], starts[first + length] - starts[first]));
    first += length;
  }
  out.emplace_back(piece.substr(starts[first]));
}

// Reading order of boxes in bottom-left space: the higher lower edge first.
// NaN compares as equal, which keeps such entries where the stable sort
// finds them.
bool higher(const TextObservation& a, const TextObservation& b) { return a.y > b.y; }

OcrLine union_line(std::vector<TextObservation>& line, const PreparedImage& image) {
  std::stable_sort(line.begin(), line.end(),
                   [](const TextObservation& a, const TextObservation& b) { return a.x < b.x; });
  OcrLine out;
  float x0 = std::numeric_limits<float>::infinity();
  float y0 = x0;
  float x1 = -x0;
  float y1 = -x0;
  for (const TextObservation& o : line) {
    if (!out.text.empty()) out.text += ' ';
    out.text += o.text;
    const PixelBox box = map_box(o, image);
    x0 = std::min(x0, box.x);
    y0 = std::min(y0, box.y);
    x1 = std::max(x1, box.x + box.width);
    y1 = std::max(y1, box.y + box.height);
  }
  if (x0 < x1 && y0 < y1) {
    out.x = x0;
    out.y = y0;
    out.width = std::max(x1 - x0, 1.0f);
    out.height = std::max(y1 - y0, 1.0f);
  } else {
    out.x = 0;
    out.y = 0;
    out.width = static_cast<float>(image.source_width);
    out.height = static_cast<float>(image.source_height);
  }
  return out;
}

void drop_blank(std::vector<TextObservation>& observations) {
  std::erase_if(observations, [](const TextObservation& o) { return orvel_base::text::is_blank(o.text); });
}

void lay_out_code(const TextObservation& code, const PreparedImage& image, OcrLayout& layout) {
  const PixelBox box = map_box(code, image);
  const float iw = static_cast<float>(std::max(image.source_width, 1u));
  const float ih = static_cast<float>(std::max(image.source_height, 1u));
  const float left = std::min(box.x, std::max(iw - kQrMinLeftRoom, 0.0f));
  const float room = iw - left;
  const float block = std::max(std::min(std::max(room - kQrRightRoom, box.width), room), kQrMinBlockWidth);
  const size_t per_line =
      std::clamp(static_cast<size_t>(std::floor(block / kQrCharWidth)), kQrMinChars, kQrMaxChars);
  const float lowest = std::max(ih - kQrLineHeight, 0.0f);
  bool first = true;
  float top = 0;
  // Each piece between the payload's own line breaks wraps over as many
  // display lines as it needs; only those wraps join without a break.
  std::string_view payload = code.text;
  while (!payload.empty()) {
    const size_t end = payload.find('\n');
    const std::string_view piece = payload.substr(0, end);
    std::vector<std::string> wrapped;
    if (!piece.empty()) wrap_piece(piece, per_line, wrapped);
    for (size_t i = 0; i < wrapped.size(); ++i) {
      top = first ? std::min(box.y, lowest) : std::min(top + kQrLineHeight + kQrLineGap, lowest);
      first = false;
      layout.lines.push_back(
          OcrLine{std::move(wrapped[i]), left, top, block, kQrLineHeight, i + 1 < wrapped.size()});
    }
    if (end == std::string_view::npos) break;
    payload.remove_prefix(end + 1);
  }
}

}  // namespace

std::string OcrLayout::text() const {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0 && !lines[i - 1].wraps) out += '\n';
    out += lines[i].text;
  }
  return out;
}

bool OcrLayout::is_blank() const {
  return std::all_of(lines.begin(), lines.end(),
                     [](const OcrLine& l) { return orvel_base::text::is_blank(l.text); });
}

PreparedImage prepare_buffer(std::span<const uint8_t> bgra, uint32_t width, uint32_t height) {
  const size_t pixel_count = size_t{width} * height;
  uint64_t sums[3] = {0, 0, 0};
  for (size_t i = 0; i < pixel_count; ++i) {
    for (int c = 0; c < 3; ++c) sums[c] += bgra[i * 4 + c];
  }
  const uint8_t fill[4] = {static_cast<uint8_t>(sums[0] / pixel_count),
                           static_cast<uint8_t>(sums[1] / pixel_count),
                           static_cast<uint8_t>(sums[2] / pixel_count), 255};

  PreparedImage out;
  out.source_width = width;
  out.source_height = height;
  const uint32_t padded_width = saturating_pad(width);
  const uint32_t padded_height = saturating_pad(height);
  const uint32_t larger = std::max(padded_width, padded_height);
  out.scale = larger < kMinPreparedSide ? (larger + kMinPreparedSide - 1) / larger : 1;
  out.width = padded_width * out.scale;
  out.height = padded_height * out.scale;
  out.pixels.resize(size_t{out.width} * out.height * 4);

  // Rows of the enlarged canvas are built once per padded row and repeated
  // `scale` times; each picture pixel becomes `scale` opaque copies.
  const size_t out_stride = size_t{out.width} * 4;
  std::vector<uint8_t> row(out_stride);
  for (uint32_t py = 0; py < padded_height; ++py) {
    const bool inside_rows = py >= kPad && py - kPad < height;
    const uint8_t* source = inside_rows ? bgra.data() + size_t{py - kPad} * width * 4 : nullptr;
    uint8_t* dst = row.data();
    for (uint32_t px = 0; px < padded_width; ++px) {
      const bool inside = source != nullptr && px >= kPad && px - kPad < width;
      const uint8_t* p = inside ? source + size_t{px - kPad} * 4 : fill;
      for (uint32_t k = 0; k < out.scale; ++k, dst += 4) {
        dst[0] = p[0], dst[1] = p[1], dst[2] = p[2], dst[3] = 255;
      }
    }
    for (uint32_t k = 0; k < out.scale; ++k) {
      std::memcpy(out.pixels.data() + (size_t{py} * out.scale + k) * out_stride, row.data(), out_stride);
    }
  }
  return out;
}

PixelBox map_box(const TextObservation& o, const PreparedImage& image) {
  const double w = image.width;
  const double h = image.height;
  const double s = std::max(image.scale, 1u);
  const double p = image.pad;
  const double iw = std::max(image.source_width, 1u);
  const double ih = std::max(image.source_height, 1u);
  const double left = std::clamp(o.x * w / s - p, 0.0, iw);
  const double top = std::clamp((1 - o.y - o.h) * h / s - p, 0.0, ih);
  const double box_width = std::min(std::max(o.w * w / s, 1.0), std::max(iw - left, 1.0));
  const double box_height = std::min(std::max(o.h * h / s, 1.0), std::max(ih - top, 1.0));
  return PixelBox{static_cast<float>(left), static_cast<float>(top), static_cast<float>(box_width),
                  static_cast<float>(box_height)};
}

OcrLayout layout_text(std::vector<TextObservation> observations, const PreparedImage& image) {
  drop_blank(observations);
  std::stable_sort(observations.begin(), observations.end(), higher);
  std::vector<std::vector<TextObservation>> lines;
  for (TextObservation& o : observations) {
    if (!lines.empty()) {
      const TextObservation& first = lines.back().front();
      if (std::abs(o.y - first.y) <= 0.5 * std::max(first.h, o.h)) {
        lines.back().push_back(std::move(o));
        continue;
      }
    }
    lines.emplace_back().push_back(std::move(o));
  }
  OcrLayout layout;
  for (auto& line : lines) layout.lines.push_back(union_line(line, image));
  return layout;
}

OcrLayout layout_qr(std::vector<TextObservation> codes, const PreparedImage& image) {
  drop_blank(codes);
  std::stable_sort(codes.begin(), codes.end(), [](const TextObservation& a, const TextObservation& b) {
    if (higher(a, b)) return true;
    if (higher(b, a)) return false;
    return a.x < b.x;
  });
  OcrLayout layout;
  for (const TextObservation& code : codes) lay_out_code(code, image, layout);
  return layout;
}

std::vector<std::string> wrap_payload(std::string_view payload, size_t per_line) {
  per_line = std::max<size_t>(per_line, 1);
  std::vector<std::string> out;
  while (!payload.empty()) {
    const size_t end = payload.find('\n');
    const std::string_view piece = payload.substr(0, end);
    if (!piece.empty()) wrap_piece(piece, per_line, out);
    if (end == std::string_view::npos) break;
    payload.remove_prefix(end + 1);
  }
  return out;
}

namespace {

// The picture as the recognisers take it: too small a picture says so as
// `too_small`, and one whose copy cannot be made as `failed`.
CaptureResult<PreparedImage> prepare_checked(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                             std::string_view too_small, std::string_view failed) {
  if (!input_fits(bgra, width, height)) {
    return std::unexpected(CaptureError::target_unavailable(std::string(too_small)));
  }
  try {
    return prepare_buffer(bgra, width, height);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CaptureError::encoder(std::string(failed)));
  }
}

}  // namespace

CaptureResult<OcrLayout> recognize_layout(std::span<const uint8_t> bgra, uint32_t width, uint32_t height) {
  return recognize_layout(bgra, width, height, TextEngines{});
}

CaptureResult<std::string> recognize_text(std::span<const uint8_t> bgra, uint32_t width, uint32_t height) {
  return recognize_text(bgra, width, height, TextEngines{});
}

uint64_t recognition_bytes(uint32_t width, uint32_t height, uint32_t engines) {
  // An engine's own pictures of its band (the band's RGB copy, the engine's
  // copy, its grey and binary forms, layout masks): about 10 bytes a pixel
  // measured on a wide band, with room to spare.
  constexpr uint64_t kEngineBytesPerBandPixel = 16;
  const uint64_t w = uint64_t{width} + 2 * kPad;
  const uint64_t h = uint64_t{height} + 2 * kPad;
  const uint64_t longer = std::max(w, h);
  const uint64_t scale = longer <= 319 ? (longer + 319) / longer : 1;
  const uint64_t prepared = w * h * scale * scale * 4;
  const uint64_t band_rows = std::max<uint64_t>(h * scale / std::max<uint32_t>(default_band_count(), 1), 1);
  const uint64_t band = (w * scale) * (band_rows + 2 * 8 * scale);
  return prepared + uint64_t{std::max(engines, 1u)} * band * kEngineBytesPerBandPixel;
}

CaptureResult<OcrLayout> recognize_layout(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                          TextEngines engines) {
  CaptureResult<PreparedImage> prepared =
      prepare_checked(bgra, width, height, kTextTooSmall, kTextImageFailed);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  PreparedImage& image = *prepared;

  EngineResult found = run_text_request(image, false, 0, engines.count);
  if (!found || found->empty()) {
    EngineResult automatic = run_text_request(image, true, 0, engines.count);
    if (automatic) {
      found = std::move(automatic);
    } else if (!found) {
      return std::unexpected(CaptureError::encoder("Vision OCR failed: " + automatic.error()));
    }
  }
  return layout_text(std::move(*found), image);
}

CaptureResult<OcrLayout> recognize_qr_layout(std::span<const uint8_t> bgra, uint32_t width, uint32_t height) {
  CaptureResult<PreparedImage> prepared = prepare_checked(bgra, width, height, kQrTooSmall, kQrImageFailed);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  PreparedImage& image = *prepared;
  EngineResult codes = run_qr_request(image);
  if (!codes) return std::unexpected(CaptureError::encoder("Vision QR failed: " + codes.error()));
  return layout_qr(std::move(*codes), image);
}

CaptureResult<std::string> recognize_text(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                          TextEngines engines) {
  CaptureResult<OcrLayout> layout = recognize_layout(bgra, width, height, engines);
  if (!layout) return std::unexpected(std::move(layout.error()));
  return layout->text();
}

CaptureResult<std::vector<OcrLine>> recognize_words(std::span<const uint8_t> bgra, uint32_t width,
                                                    uint32_t height) {
  CaptureResult<PreparedImage> prepared =
      prepare_checked(bgra, width, height, kTextTooSmall, kTextImageFailed);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  PreparedImage& image = *prepared;
  EngineResult found = run_word_request(image);
  if (!found) return std::unexpected(CaptureError::encoder("Vision OCR failed: " + found.error()));
  std::vector<OcrLine> words;
  words.reserve(found->size());
  for (TextObservation& o : *found) {
    const PixelBox b = map_box(o, image);
    words.push_back({std::move(o.text), b.x, b.y, b.width, b.height});
  }
  return words;
}

}  // namespace orvel_app::vision_ocr
