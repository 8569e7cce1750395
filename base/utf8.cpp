#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace orvel_base::utf8 {

std::optional<CodePoint> decode_front(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 < 0x80) return CodePoint{b0, 1};
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() < len) return std::nullopt;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return CodePoint{cp, len};
}

bool is_valid(std::string_view s) {
  while (!s.empty()) {
    // Runs of ASCII go eight bytes at a time: most stored text is ASCII.
    while (s.size() >= 8) {
      uint64_t word = 0;
      std::memcpy(&word, s.data(), 8);
      if (word & 0x8080808080808080ull) break;
      s.remove_prefix(8);
    }
    if (s.empty()) break;
    const auto cp = decode_front(s);
    if (!cp) return false;
    s.remove_prefix(cp->length);
  }
  return true;
}

}  // namespace orvel_base::utf8
