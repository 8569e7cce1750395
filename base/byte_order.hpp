// Reading and writing fixed-width integers in a given byte order from byte
// buffers, as file formats store them. The caller makes sure the bytes exist.
#pragma once

#include <cstdint>

namespace orvel_base::bytes {

constexpr uint32_t le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
constexpr uint32_t le24(const uint8_t* p) { return le16(p) | uint32_t{p[2]} << 16; }
constexpr uint32_t le32(const uint8_t* p) { return le24(p) | uint32_t{p[3]} << 24; }
constexpr uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
constexpr uint64_t be64(const uint8_t* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }

constexpr void put_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace orvel_base::bytes
