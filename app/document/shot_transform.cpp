#include "app/document/shot_transform.hpp"

#include <cstring>

#include "base/huge_pages.hpp"
#include "base/text.hpp"

namespace orvel_app {

namespace {

// Where source pixel (x, y) of a w x h image lands: mirrors first, then the
// clockwise turn.
struct Placement {
  uint64_t x;
  uint64_t y;
};

Placement place(uint64_t x, uint64_t y, uint64_t w, uint64_t h, bool flip_h, bool flip_v, uint16_t turn) {
  if (flip_h) x = w - 1 - x;
  if (flip_v) y = h - 1 - y;
  switch (turn) {
    case 90:
      return {h - 1 - y, x};
    case 180:
      return {w - 1 - x, h - 1 - y};
    case 270:
      return {y, w - 1 - x};
    default:
      return {x, y};
  }
}

}  // namespace

ShotTransform::Applied ShotTransform::apply_bgra(std::vector<uint8_t> pixels, uint32_t width,
                                                 uint32_t height) const {
  const uint16_t turn = effective_turn();
  if (is_identity()) return {std::move(pixels), width, height};
  if (width == 0 || height == 0) return {{}, width, height};
  const uint64_t w = width;
  const uint64_t h = height;
  if (pixels.size() / 4 / w < h) return {std::move(pixels), width, height};

  const bool swaps = turn == 90 || turn == 270;
  const uint64_t out_w = swaps ? h : w;
  std::vector<uint8_t> out = orvel_base::huge_page_buffer(w * h * 4);
  for (uint64_t y = 0; y < h; ++y) {
    const uint8_t* row = pixels.data() + y * w * 4;
    for (uint64_t x = 0; x < w; ++x) {
      const Placement p = place(x, y, w, h, flip_h, flip_v, turn);
      std::memcpy(out.data() + (p.y * out_w + p.x) * 4, row + x * 4, 4);
    }
  }
  return {std::move(out), swaps ? height : width, swaps ? width : height};
}

ShotTransform ShotTransform::inverse() const {
  const uint16_t turn = effective_turn();
  // One mirror turns the rotation's sense around, so flip-then-turn undoes
  // itself; with no mirror or both (a half turn, which commutes with every
  // turn) the turn goes back the other way.
  if (flip_h != flip_v) return {turn, flip_h, flip_v};
  return {static_cast<uint16_t>((360 - turn) % 360), flip_h, flip_v};
}

namespace shot_watermark {

namespace {

// The mark's bytes: header then text; empty when there is nothing to hide.
std::vector<uint8_t> payload(std::string_view text) {
  const std::string_view t = orvel_base::text::trim_unicode(text);
  if (t.empty()) return {};
  const size_t n = std::min(t.size(), kLsbMaxTextBytes);
  std::vector<uint8_t> bytes;
  bytes.reserve(kLsbHeaderBytes + n);
  bytes.insert(bytes.end(), kLsbMagic.begin(), kLsbMagic.end());
  bytes.push_back(kLsbVersion);
  bytes.push_back(static_cast<uint8_t>(n >> 8));
  bytes.push_back(static_cast<uint8_t>(n & 0xff));
  bytes.insert(bytes.end(), t.begin(), t.begin() + static_cast<ptrdiff_t>(n));
  return bytes;
}

bool holds_image(size_t len, uint32_t width, uint32_t height) {
  return width != 0 && height != 0 && len / 4 / width >= height;
}

// Whether the image has a pixel for every bit of `bytes` payload bytes.
bool fits(uint32_t width, uint32_t height, size_t bytes) {
  return uint64_t{width} * height >= uint64_t{bytes} * 8;
}

// Byte `index` of a mark read back from the blue bits.
uint8_t read_byte(std::span<const uint8_t> bgra, size_t index) {
  uint8_t value = 0;
  for (size_t bit = 0; bit < 8; ++bit) {
    value = static_cast<uint8_t>((value << 1) | (bgra[(index * 8 + bit) * 4] & 1));
  }
  return value;
}

}  // namespace

void embed_lsb_watermark(std::span<uint8_t> bgra, uint32_t width, uint32_t height, std::string_view text) {
  if (width == 0 || height == 0) return;
  const std::vector<uint8_t> bytes = payload(text);
  if (bytes.empty() || !holds_image(bgra.size(), width, height) || !fits(width, height, bytes.size())) return;
  for (size_t k = 0; k < bytes.size() * 8; ++k) {
    const uint8_t bit = (bytes[k / 8] >> (7 - k % 8)) & 1;
    uint8_t& blue = bgra[k * 4];
    blue = static_cast<uint8_t>((blue & 0xfe) | bit);
  }
}

std::optional<std::string> read_lsb_watermark(std::span<const uint8_t> bgra, uint32_t width,
                                              uint32_t height) {
  if (!holds_image(bgra.size(), width, height) || !fits(width, height, kLsbHeaderBytes)) return std::nullopt;
  for (size_t i = 0; i < kLsbMagic.size(); ++i) {
    if (read_byte(bgra, i) != static_cast<uint8_t>(kLsbMagic[i])) return std::nullopt;
  }
  if (read_byte(bgra, 4) != kLsbVersion) return std::nullopt;
  const size_t n = size_t{read_byte(bgra, 5)} << 8 | read_byte(bgra, 6);
  if (n == 0 || !fits(width, height, kLsbHeaderBytes + n)) return std::nullopt;
  std::string text(n, '\0');
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(read_byte(bgra, kLsbHeaderBytes + i));
  return text;
}

MarkOutcome embed_on_final_pixels(std::span<uint8_t> bgra, uint32_t width, uint32_t height,
                                  std::string_view text, OutputStorage storage) {
  const std::vector<uint8_t> bytes = payload(text);
  if (bytes.empty()) return MarkOutcome::NotRequested;
  if (!holds_image(bgra.size(), width, height) || !fits(width, height, bytes.size())) {
    return MarkOutcome::TooSmall;
  }
  // A lossy encoder rewrites the low bits; changing them first would only
  // cost quality.
  if (storage == OutputStorage::Lossy) return MarkOutcome::LostToFormat;
  embed_lsb_watermark(bgra, width, height, text);
  return MarkOutcome::Embedded;
}

}  // namespace shot_watermark

}  // namespace orvel_app
