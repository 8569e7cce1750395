#include "app/document/colors.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/util/num.hpp"
#include "app/util/scalar.hpp"

namespace orvel_app::scene {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digits as one number; none when a character is not a hex digit. At
// most eight digits, so the value fits.
bool read_hex(std::string_view digits, uint32_t& out) {
  uint32_t v = 0;
  for (char c : digits) {
    const int d = hex_digit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  out = v;
  return true;
}

uint8_t byte_at(uint32_t v, int shift) { return static_cast<uint8_t>((v >> shift) & 0xFF); }

}  // namespace

Rgba8 parse_hex_rgba(std::string_view text) {
  std::string_view s = trim(text);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  uint32_t v = 0;
  if (s.size() == 8) {
    if (!read_hex(s, v)) return Rgba8{0, 0, 0, 0};
    return {byte_at(v, 24), byte_at(v, 16), byte_at(v, 8), byte_at(v, 0)};
  }
  if (s.empty() || s.size() > 8 || !read_hex(s, v)) return kFallbackGrey;
  return {byte_at(v, 16), byte_at(v, 8), byte_at(v, 0), 255};
}

std::string format_hex(Rgba8 c, bool with_alpha) {
  if (with_alpha) return fmt::format("#{:02X}{:02X}{:02X}{:02X}", c.r, c.g, c.b, c.a);
  return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b);
}

std::string mix_hex_colors(std::string_view a, std::string_view b, float t) {
  const float f = clampf(t, 0.0f, 1.0f);
  const Rgba8 ca = parse_hex_rgba(a);
  const Rgba8 cb = parse_hex_rgba(b);
  const auto channel = [f](uint8_t x, uint8_t y) {
    return num::round_cast<uint8_t>(lerpf(static_cast<float>(x), static_cast<float>(y), f));
  };
  const Rgba8 mixed{channel(ca.r, cb.r), channel(ca.g, cb.g), channel(ca.b, cb.b), channel(ca.a, cb.a)};
  return format_hex(mixed, ca.a != 255 || cb.a != 255);
}

}  // namespace orvel_app::scene
