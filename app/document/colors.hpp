// The lenient colour texts of the edit model: "#RRGGBB", "#RRGGBBAA".
//
// Colours typed by users and stored in presets are read without complaint:
// a text that is no colour reads as a documented fallback, never as an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvel_app::scene {

struct Rgba8 {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;

  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

// The colour of the fallback cases below: opaque grey #888888.
inline constexpr Rgba8 kFallbackGrey{136, 136, 136, 255};

// Reads a colour text. White space around it and any number of leading "#"
// are ignored. Eight characters are RRGGBBAA (all eight must be hex digits,
// else transparent black). Any other length is read as one hex number of up
// to eight digits whose low 24 bits are RRGGBB, opaque: so "#FFF" is
// (0, 15, 255) — there is no three-digit short form. An empty text, a
// non-hex character or more than eight digits give `kFallbackGrey`.
Rgba8 parse_hex_rgba(std::string_view text);

// "#RRGGBB" in upper case; "#RRGGBBAA" when `with_alpha`.
std::string format_hex(Rgba8 c, bool with_alpha);

// The colour a fraction `t` (limited to 0..1) of the way from `a` to `b`,
// each channel rounded half away from zero. Six digits when both inputs are
// opaque, otherwise eight.
std::string mix_hex_colors(std::string_view a, std::string_view b, float t);

}  // namespace orvel_app::scene
