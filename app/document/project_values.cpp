#include "app/document/project_values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace orvel_app::project {
namespace {

namespace json = orvel_core::json;

// The strength of a text that names none of the words and is no number.
constexpr float kSoftShadow = 0.4f;

// Numbers above 1 are percentages from older looks.
float strength_from_number(double f) {
  if (f > 1.0) return static_cast<float>(std::min(f / 100.0, 1.0));
  return static_cast<float>(std::max(f, 0.0));
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The whole text as a decimal number ("35", "+0.5", "1e2", "inf"); none for
// anything else, NaN included.
std::optional<double> parse_number(std::string_view text) {
  std::string_view s = trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || std::isnan(v)) return std::nullopt;
  return v;
}

float strength_from_text(std::string_view s) {
  if (s == "strong") return 1.0f;
  if (s == "soft") return kSoftShadow;
  if (s == "off") return 0.0f;
  const std::optional<double> v = parse_number(s);
  return v ? strength_from_number(*v) : kSoftShadow;
}

}  // namespace

std::string default_bg_color2() { return "#3A2A6A"; }

json::Result<float> deserialize_shadow_strength(const json::Value& value) {
  if (value.is_string()) return strength_from_text(value.as_string());
  if (!value.is_number()) return std::unexpected(json::invalid_type(value, "a number or a string"));
  switch (value.number_kind()) {
    case json::Value::NumberKind::Unsigned: {
      const uint64_t n = value.as_unsigned();
      return n >= 2 ? std::min(static_cast<float>(n) / 100.0f, 1.0f) : static_cast<float>(n);
    }
    case json::Value::NumberKind::Negative:
      return 0.0f;
    case json::Value::NumberKind::Float:
      break;
  }
  return strength_from_number(value.as_double());
}

}  // namespace orvel_app::project
