#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "codecs/decode.hpp"

namespace orvel_codecs {

namespace {

uint32_t be16_at(std::span<const uint8_t> b, size_t at) { return uint32_t{b[at]} << 8 | b[at + 1]; }

// Start-of-frame markers: C0..CF but for DHT (C4), JPG (C8) and DAC (CC).
bool is_frame_marker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

struct Component {
  uint8_t id = 0;
  uint32_t h = 1;
  uint32_t v = 1;
};

}  // namespace

JpegCost jpeg_cost(std::span<const uint8_t> bytes) {
  JpegCost cost;
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return cost;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<Component> components;
  uint32_t h_max = 1;
  uint32_t v_max = 1;
  // The 8x8 blocks of a component, as many as the decoder walks for it in
  // a scan: its share of the picture, in whole blocks.
  const auto blocks = [&](const Component& c) {
    const uint64_t w = (uint64_t{width} * c.h + h_max - 1) / h_max;
    const uint64_t h = (uint64_t{height} * c.v + v_max - 1) / v_max;
    return ((w + 7) / 8) * ((h + 7) / 8);
  };
  // The blocks of each component by its id, once the frame is read.
  std::array<uint64_t, 256> blocks_of_id{};
  bool blocks_known = false;
  size_t at = 2;
  while (at + 1 < bytes.size()) {
    if (bytes[at] != 0xFF) {
      ++at;  // stray bytes between segments: the decoder skips them as well
      continue;
    }
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0xD9) break;                                           // end of image
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (at + 2 > bytes.size()) break;
    const size_t length = be16_at(bytes, at);
    if (length < 2 || at + length > bytes.size()) break;
    const std::span<const uint8_t> body = bytes.subspan(at + 2, length - 2);
    if (is_frame_marker(marker) && body.size() >= 6 && components.empty()) {
      height = be16_at(body, 1);
      width = be16_at(body, 3);
      cost.width = width;
      cost.height = height;
      const size_t n = body[5];
      for (size_t i = 0; i < n && 6 + 3 * i + 2 < body.size(); ++i) {
        Component c{body[6 + 3 * i], std::max<uint32_t>(1, body[7 + 3 * i] >> 4),
                    std::max<uint32_t>(1, body[7 + 3 * i] & 0x0F)};
        h_max = std::max(h_max, c.h);
        v_max = std::max(v_max, c.v);
        components.push_back(c);
      }
    }
    at += length;
    if (marker != 0xDA) continue;
    // A scan: the components it names are walked block by block, however
    // little data follows.
    ++cost.scans;
    const size_t n = body.empty() ? 0 : body[0];
    uint64_t scan_blocks = 0;
    if (!blocks_known) {
      // Once, from the frame: a scan may name up to 255 components.
      for (const Component& c : components) blocks_of_id[c.id] = blocks(c);
      blocks_known = true;
    }
    for (size_t i = 0; i < n && 1 + 2 * i < body.size(); ++i) scan_blocks += blocks_of_id[body[1 + 2 * i]];
    // Saturates: a file may name hundreds of components in millions of scans.
    const uint64_t passes = scan_blocks * 64;
    cost.pixel_passes = UINT64_MAX - cost.pixel_passes < passes ? UINT64_MAX : cost.pixel_passes + passes;
    // The entropy-coded data runs to the next marker that is neither a
    // stuffed zero nor a restart.
    while (at + 1 < bytes.size()) {
      if (bytes[at] == 0xFF && bytes[at + 1] != 0x00 && !(bytes[at + 1] >= 0xD0 && bytes[at + 1] <= 0xD7))
        break;
      ++at;
    }
  }
  return cost;
}

std::optional<DecodeError> check_jpeg_cost(std::span<const uint8_t> bytes) {
  const JpegCost cost = jpeg_cost(bytes);
  if (cost.pixel_passes <= kMaxJpegPixelPasses) return std::nullopt;
  return DecodeError{DecodeErrorKind::TooLarge, fmt::format("image too costly to decode: {}x{} in {} scans",
                                                            cost.width, cost.height, cost.scans)};
}

}  // namespace orvel_codecs
