#include "app/document/overlay_layer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace orvel_app {
namespace {

// ---------------------------------------------------------------------------
// UTF-8 helpers.

struct Decoded {
  char32_t code = 0;
  size_t length = 1;  // bytes taken
  bool valid = false;
};

// Decodes the character at `i`; an invalid sequence takes one byte.
Decoded decode_utf8(std::string_view s, size_t i) {
  const auto cp = orvel_base::utf8::decode_front(s.substr(i));
  return cp ? Decoded{cp->value, cp->length, true} : Decoded{};
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

size_t count_chars(std::string_view s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// ---------------------------------------------------------------------------
// ASCII helpers.

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
char to_upper(char c) { return is_ascii_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
char to_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_upper(std::string s) {
  for (char& c : s) c = to_upper(c);
  return s;
}
std::string to_lower(std::string s) {
  for (char& c : s) c = to_lower(c);
  return s;
}

// An unsigned number in `base`: an optional leading "+" then at least one
// digit, nothing else, no overflow.
std::optional<uint32_t> parse_u32(std::string_view s, int base) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// ---------------------------------------------------------------------------
// Clamping: a value outside a..b becomes the nearer end; NaN stays.

template <class T>
T clamp_keep_nan(T v, T lo, T hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// A value that is not finite becomes `fallback` first.
float clamp_finite(float v, float fallback, float lo, float hi) {
  return clamp_keep_nan(overlay::finite_or(v, fallback), lo, hi);
}

// An optional value that is not finite becomes absent: its stored default.
void clamp_optional(std::optional<float>& v, float lo, float hi) {
  if (!v) return;
  if (!std::isfinite(*v)) {
    v.reset();
    return;
  }
  *v = clamp_keep_nan(*v, lo, hi);
}

void clamp_point(OverlayPoint& p, OverlayPoint fallback) {
  p = overlay::finite_or(p, fallback);
  p[0] = clamp_keep_nan(p[0], 0.0f, 1.0f);
  p[1] = clamp_keep_nan(p[1], 0.0f, 1.0f);
}

bool is_finite(OverlayPoint p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

// A set cell (above 0) is used at least 1 pixel wide; anything else picks the
// cell size automatically.
float usable_mosaic_cell(float cell) {
  if (!(cell > 0.0f) || !std::isfinite(cell)) return overlay::kDefaultMosaicCell;
  return std::max(cell, 1.0f);
}

// Wraps degrees into -180 (inclusive) to 180 (exclusive).
float wrap_degrees(float degrees) {
  if (!std::isfinite(degrees)) return 0.0f;
  float r = std::fmod(degrees + 180.0f, 360.0f);
  if (r < 0.0f) r += 360.0f;
  return r - 180.0f;
}

// ---------------------------------------------------------------------------
// Step numbers.

constexpr int64_t kMaxStepNumber = 2147483647;
constexpr uint32_t kMaxRoman = 3999;

struct RomanDigit {
  uint32_t value;
  std::string_view letters;
};
constexpr std::array<RomanDigit, 13> kRomanDigits{{{1000, "M"},
                                                   {900, "CM"},
                                                   {500, "D"},
                                                   {400, "CD"},
                                                   {100, "C"},
                                                   {90, "XC"},
                                                   {50, "L"},
                                                   {40, "XL"},
                                                   {10, "X"},
                                                   {9, "IX"},
                                                   {5, "V"},
                                                   {4, "IV"},
                                                   {1, "I"}}};

std::string roman_upper(uint32_t n) {
  n = std::min(n, kMaxRoman);
  std::string out;
  for (const RomanDigit& digit : kRomanDigits) {
    while (n >= digit.value) {
      out += digit.letters;
      n -= digit.value;
    }
  }
  return out;
}

std::string letters_upper(uint32_t n) {
  std::string out;
  while (true) {
    const uint32_t d = n - 1;
    out += static_cast<char>('A' + d % 26);
    n = d / 26;
    if (d < 26) break;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

uint32_t roman_letter_value(char c) {
  switch (c) {
    case 'I':
      return 1;
    case 'V':
      return 5;
    case 'X':
      return 10;
    case 'L':
      return 50;
    case 'C':
      return 100;
    case 'D':
      return 500;
    case 'M':
      return 1000;
    default:
      return 0;
  }
}

uint32_t shifted_number(int64_t value, int32_t step, int64_t max) {
  return static_cast<uint32_t>(std::clamp<int64_t>(value + step, 1, max));
}

std::string join_dotted(const std::vector<uint32_t>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '.';
    out += std::to_string(parts[i]);
  }
  return out;
}

// "3.2", "7", "1.10": every part an unsigned decimal number.
std::optional<std::string> shift_dotted(std::string_view s, int32_t step) {
  if (s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos) return std::nullopt;
  std::vector<uint32_t> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const auto part = parse_u32(s.substr(start, dot == std::string_view::npos ? dot : dot - start), 10);
    if (!part) return std::nullopt;
    parts.push_back(*part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (step < 0 && parts.back() < 2) {
    if (parts.size() > 1) parts.pop_back();
  } else {
    parts.back() = shifted_number(parts.back(), step, kMaxStepNumber);
  }
  return join_dotted(parts);
}

// "IV", "ix": a canonical Roman numeral.
std::optional<std::string> shift_roman(std::string_view s, StepNumberFormat format, int32_t step) {
  const bool roman_format = format == StepNumberFormat::UpperRoman || format == StepNumberFormat::LowerRoman;
  if (!roman_format && count_chars(s) < 2) return std::nullopt;
  const std::string upper = to_upper(std::string(s));
  int64_t value = 0;
  uint32_t largest = 0;
  for (auto it = upper.rbegin(); it != upper.rend(); ++it) {
    const uint32_t letter = roman_letter_value(*it);
    if (letter == 0) return std::nullopt;
    largest = std::max(largest, letter);
    value += letter < largest ? -int64_t{letter} : int64_t{letter};
  }
  if (value < 1 || roman_upper(static_cast<uint32_t>(std::min<int64_t>(value, kMaxRoman))) != upper) {
    return std::nullopt;
  }
  const std::string shifted = roman_upper(shifted_number(value, step, kMaxRoman));
  const bool lower = std::any_of(s.begin(), s.end(), is_ascii_lower);
  return lower ? to_lower(shifted) : shifted;
}

// "Z", "ab": a bijective base-26 number. Only letters of one case count, as
// the numbering writes them; a typed word such as "Intro" is no number and
// gets the suffix of the last rule instead.
std::optional<std::string> shift_letters(std::string_view s, int32_t step) {
  if (!std::all_of(s.begin(), s.end(), is_ascii_upper) && !std::all_of(s.begin(), s.end(), is_ascii_lower)) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : s) {
    value = std::min<uint64_t>(value * 26 + static_cast<uint64_t>(to_upper(c) - 'A' + 1),
                               std::numeric_limits<uint32_t>::max());
  }
  const std::string shifted =
      letters_upper(shifted_number(static_cast<int64_t>(value), step, kMaxStepNumber));
  return is_ascii_upper(s.front()) ? shifted : to_lower(shifted);
}

// "Step3", "A007": text ending in a number.
std::optional<std::string> shift_trailing_number(std::string_view s, int32_t step) {
  size_t start = s.size();
  while (start > 0 && is_ascii_digit(s[start - 1])) --start;
  if (start == s.size()) return std::nullopt;
  const auto number = parse_u32(s.substr(start), 10);
  if (!number) return std::nullopt;
  return std::string(s.substr(0, start)) + std::to_string(shifted_number(*number, step, kMaxStepNumber));
}

// ---------------------------------------------------------------------------
// Kind defaults.

struct ModeDefaults {
  std::string_view color;
  float opacity;
  float feather;
  OverlayPoint center;
  float size;
  float aspect;
  float round;
  OverlayShape shape;
  float stroke_px;
};

// Indexed by `OverlayMode`.
// clang-format off
constexpr std::array<ModeDefaults, 13> kModeDefaults{{
    {"#000000", 0.92f, 0.06f, {0.5f, 0.5f},   0.28f, 1.0f,  0.18f, OverlayShape::RoundedRect, 8},   // mask
    {"#243044", 0.36f, 0.18f, {0.5f, 0.5f},   0.42f, 1.0f,  0.16f, OverlayShape::Circle,      8},   // highlight
    {"#EF4444", 1.0f,  0.12f, {0.47f, 0.42f}, 0.36f, 1.0f,  0.16f, OverlayShape::Circle,      12},  // arrow
    {"#EF4444", 0.88f, 0.0f,  {0.5f, 0.5f},   0.22f, 0.72f, 0.12f, OverlayShape::RoundedRect, 8},   // box
    {"#EF4444", 1.0f,  0.0f,  {0.5f, 0.5f},   0.24f, 0.7f,  0.0f,  OverlayShape::Rectangle,   4},   // outline
    {"#EF4444", 0.88f, 0.0f,  {0.5f, 0.5f},   0.2f,  1.0f,  0.16f, OverlayShape::Circle,      8},   // circle
    {"#EF4444", 1.0f,  0.0f,  {0.5f, 0.5f},   0.28f, 0.38f, 0.22f, OverlayShape::RoundedRect, 14},  // text
    {"#FFFFFF", 1.0f,  0.0f,  {0.5f, 0.5f},   0.24f, 0.7f,  0.08f, OverlayShape::RoundedRect, 12},  // mosaic
    {"#F5E642", 0.42f, 0.04f, {0.5f, 0.5f},   0.34f, 0.22f, 0.48f, OverlayShape::RoundedRect, 24},  // highlighter
    {"#EF4444", 1.0f,  0.0f,  {0.5f, 0.5f},   0.11f, 1.0f,  0.16f, OverlayShape::Circle,      18},  // step
    {"#C5D0DC", 0.9f,  0.08f, {0.5f, 0.5f},   0.24f, 0.7f,  0.1f,  OverlayShape::RoundedRect, 16},  // blur
    {"#EF4444", 1.0f,  0.0f,  {0.5f, 0.5f},   0.36f, 1.0f,  0.16f, OverlayShape::Circle,      6},   // pen
    {"#F8FAFC", 1.0f,  0.0f,  {0.5f, 0.5f},   0.18f, 1.0f,  0.16f, OverlayShape::Circle,      5},   // magnifier
}};
// clang-format on

const OverlayContent& default_content() {
  static const OverlayContent content;
  return content;
}

}  // namespace

// ---------------------------------------------------------------------------
// OverlayColor

std::optional<OverlayColor> OverlayColor::parse(std::string_view text) {
  std::string_view s = orvel_base::text::trim_unicode(text);
  if ((s.size() == 9 && orvel_base::text::equals_ignoring_ascii_case(s, "#00000000")) ||
      (s.size() == 11 && orvel_base::text::equals_ignoring_ascii_case(s, "transparent"))) {
    return transparent();
  }
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.size() != 3 && s.size() != 6) return std::nullopt;
  const auto number = parse_u32(s, 16);
  if (!number) return std::nullopt;
  if (s.size() == 6) return OverlayColor(*number);
  const auto channel = [&](int shift) { return static_cast<uint8_t>(((*number >> shift) & 0xF) * 17); };
  return rgb(channel(8), channel(4), channel(0));
}

std::string OverlayColor::to_hex() const {
  if (is_transparent()) return "#00000000";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "#";
  for (int shift = 20; shift >= 0; shift -= 4) out += kDigits[(word_ >> shift) & 0xF];
  return out;
}

// ---------------------------------------------------------------------------
// OverlayLayer

OverlayLayer::OverlayLayer(const OverlayLayer& other) { *this = other; }

OverlayLayer& OverlayLayer::operator=(const OverlayLayer& other) {
  if (this == &other) return *this;
  enabled = other.enabled;
  shape = other.shape;
  center = other.center;
  size = other.size;
  aspect = other.aspect;
  opacity = other.opacity;
  feather = other.feather;
  round = other.round;
  color = other.color;
  stroke_px = other.stroke_px;
  polygon_sides = other.polygon_sides;
  rotate = other.rotate;
  dashed = other.dashed;
  stroke_style = other.stroke_style;
  arrow_head = other.arrow_head;
  both_ends = other.both_ends;
  path_kind = other.path_kind;
  stroke_motion = other.stroke_motion;
  stroke_reverse = other.stroke_reverse;
  stroke_loop = other.stroke_loop;
  stroke_speed = other.stroke_speed;
  fade_in_ms = other.fade_in_ms;
  fade_out_ms = other.fade_out_ms;
  content_ = other.content_ ? std::make_unique<OverlayContent>(*other.content_) : nullptr;
  return *this;
}

bool operator==(const OverlayLayer& a, const OverlayLayer& b) {
  const bool same_content =
      a.has_content() == b.has_content() && (!a.has_content() || *a.content_ == *b.content_);
  return same_content && a.enabled == b.enabled && a.shape == b.shape && a.center == b.center &&
         a.size == b.size && a.aspect == b.aspect && a.opacity == b.opacity && a.feather == b.feather &&
         a.round == b.round && a.color == b.color && a.stroke_px == b.stroke_px &&
         a.polygon_sides == b.polygon_sides && a.rotate == b.rotate && a.dashed == b.dashed &&
         a.stroke_style == b.stroke_style && a.arrow_head == b.arrow_head && a.both_ends == b.both_ends &&
         a.path_kind == b.path_kind && a.stroke_motion == b.stroke_motion &&
         a.stroke_reverse == b.stroke_reverse && a.stroke_loop == b.stroke_loop &&
         a.stroke_speed == b.stroke_speed && a.fade_in_ms == b.fade_in_ms && a.fade_out_ms == b.fade_out_ms;
}

const OverlayContent& OverlayLayer::content() const { return content_ ? *content_ : default_content(); }

OverlayContent& OverlayLayer::content_mut() {
  if (!content_) content_ = std::make_unique<OverlayContent>();
  return *content_;
}

OverlayLayer OverlayLayer::for_mode(OverlayMode mode) {
  const auto index = static_cast<size_t>(mode);
  const ModeDefaults& d = kModeDefaults[index < kModeDefaults.size() ? index : 0];
  OverlayLayer layer;
  layer.color = OverlayColor::parse(d.color).value_or(OverlayColor());
  layer.opacity = d.opacity;
  layer.feather = d.feather;
  layer.center = d.center;
  layer.size = d.size;
  layer.aspect = d.aspect;
  layer.round = d.round;
  layer.shape = d.shape;
  layer.stroke_px = d.stroke_px;
  switch (mode) {
    case OverlayMode::Highlight:
      layer.enabled = false;
      break;
    case OverlayMode::Arrow:
      layer.content_mut();  // from and to are the content defaults
      break;
    case OverlayMode::Text:
      layer.content_mut().text = "Text";
      break;
    case OverlayMode::Highlighter:
      layer.content_mut().highlight_style = OverlayHighlightStyle::Marker;
      break;
    case OverlayMode::Step:
      layer.content_mut().text = "1";
      layer.content_mut().text_bold = true;
      break;
    case OverlayMode::Magnifier:
      layer.content_mut().magnify = 2.0f;
      break;
    default:
      break;
  }
  return layer;
}

OverlayLayer OverlayLayer::clamped() const& {
  OverlayLayer copy = *this;
  copy.clamp_in_place();
  return copy;
}

OverlayLayer OverlayLayer::clamped() && {
  clamp_in_place();
  return std::move(*this);
}

void OverlayLayer::clamp_in_place() {
  size = clamp_finite(size, overlay::kDefaultSize, overlay::kLeastSize, overlay::kMostSize);
  aspect = clamp_finite(aspect, overlay::kDefaultAspect, overlay::kLeastAspect, overlay::kMostAspect);
  opacity = clamp_finite(opacity, overlay::kDefaultOpacity, 0.0f, 1.0f);
  feather = clamp_finite(feather, overlay::kDefaultFeather, 0.0f, 0.5f);
  clamp_point(center, overlay::kDefaultCenter);
  round = clamp_finite(round, overlay::kDefaultRound, 0.0f, 0.5f);
  stroke_px = clamp_finite(stroke_px, overlay::kDefaultStrokePx, 1.0f, overlay::kMaxStrokePx);
  polygon_sides = clamp_keep_nan<uint8_t>(polygon_sides, 3, 12);
  rotate = wrap_degrees(rotate);
  stroke_speed = clamp_finite(stroke_speed, overlay::kDefaultStrokeSpeed, 0.05f, 1.0f);
  fade_in_ms = std::min<uint32_t>(fade_in_ms, 2000);
  fade_out_ms = std::min<uint32_t>(fade_out_ms, 2000);
  if (shape == OverlayShape::Circle || shape == OverlayShape::Square) aspect = 1.0f;
  if (!content_) return;
  OverlayContent& c = *content_;
  clamp_optional(c.blur_radius, 1.0f, 64.0f);
  clamp_optional(c.text_size, 8.0f, 256.0f);
  clamp_optional(c.text_bg_radius_px, 0.0f, 48.0f);
  clamp_optional(c.magnify, 1.5f, 8.0f);
  clamp_point(c.from, overlay::kDefaultFrom);
  clamp_point(c.to, overlay::kDefaultTo);
  for (OverlayPoint& p : c.points) {
    clamp_point(p, {overlay::kDefaultPointCoordinate, overlay::kDefaultPointCoordinate});
  }
  if (c.text_tail && !is_finite(*c.text_tail)) c.text_tail.reset();
  c.mosaic_cell = usable_mosaic_cell(c.mosaic_cell);
  overlay::truncate_overlay_text(c.text);
}

// ---------------------------------------------------------------------------
// Step labels

std::string format_step_number(StepNumberFormat format, uint32_t n) {
  n = std::max<uint32_t>(n, 1);
  switch (format) {
    case StepNumberFormat::UpperAlpha:
      return letters_upper(n);
    case StepNumberFormat::LowerAlpha:
      return to_lower(letters_upper(n));
    case StepNumberFormat::UpperRoman:
      return roman_upper(n);
    case StepNumberFormat::LowerRoman:
      return to_lower(roman_upper(n));
    case StepNumberFormat::Decimal:
    default:
      return std::to_string(n);
  }
}

std::string shift_step_label(std::string_view label, StepNumberFormat format, int32_t step) {
  std::string s = overlay::sanitize_step_label(label);
  if (step == 0) return s;
  if (s.empty()) return format_step_number(format, 1);
  if (auto shifted = shift_dotted(s, step)) return *shifted;
  if (auto shifted = shift_roman(s, format, step)) return *shifted;
  if (auto shifted = shift_letters(s, step)) return *shifted;
  if (auto shifted = shift_trailing_number(s, step)) return *shifted;
  if (step < 1) return s;
  return s + "2";
}

namespace overlay {

std::string sanitize_step_label(std::string_view text) {
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < text.size() && kept < kMaxStepLabelChars;) {
    const Decoded d = decode_utf8(text, i);
    if (d.valid && !orvel_base::text::is_white_space(d.code) && !is_control(d.code)) {
      out.append(text.substr(i, d.length));
      ++kept;
    }
    i += d.length;
  }
  return out;
}

std::string& truncate_overlay_text(std::string& text) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == kMaxOverlayTextChars) {
      text.resize(i);
      break;
    }
    ++chars;
  }
  return text;
}

}  // namespace overlay

}  // namespace orvel_app
