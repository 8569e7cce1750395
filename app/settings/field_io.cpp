#include "app/settings/field_io.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel_app::settings {
namespace json = orvel_core::json;
namespace {

template <class T, class F>
json::Result<void> assign(T& out, F&& read) {
  auto r = read();
  if (!r) return std::unexpected(r.error());
  out = std::move(*r);
  return {};
}

thread_local FieldResets* t_resets = nullptr;

}  // namespace

FieldResets::FieldResets() : outer_(t_resets) { t_resets = this; }

FieldResets::~FieldResets() { t_resets = outer_; }

FieldResets* FieldResets::current() { return t_resets; }

void FieldResets::add(std::string_view key) {
  std::string name;
  for (const std::string& part : path_) name += part + ".";
  name += key;
  names_.push_back(std::move(name));
}

json::Result<void> read_into(const json::Value& v, uint8_t& out) {
  return assign(out, [&] { return json::read_u8(v); });
}
json::Result<void> read_into(const json::Value& v, uint16_t& out) {
  return assign(out, [&] { return json::read_u16(v); });
}
json::Result<void> read_into(const json::Value& v, uint32_t& out) {
  return assign(out, [&] { return json::read_u32(v); });
}
json::Result<void> read_into(const json::Value& v, uint64_t& out) {
  return assign(out, [&] { return json::read_u64(v); });
}
json::Result<void> read_into(const json::Value& v, int32_t& out) {
  return assign(out, [&] { return json::read_i32(v); });
}
// Halfway between the largest float and 2^128: every number below it in
// size rounds to a finite float (the text of the largest float is a little
// above that float itself).
constexpr double kFloatRoundsToInfinity = 0x1.ffffffp+127;

bool fits_f32(const json::Value& v) {
  if (!v.is_number()) return false;
  const double d = v.as_double();
  return std::isfinite(d) && std::fabs(d) < kFloatRoundsToInfinity;
}

json::Result<std::optional<float>> read_f32_field(const json::Value& v) {
  if (!v.is_number()) return std::unexpected(json::invalid_type(v, "f32"));
  if (!fits_f32(v)) return std::optional<float>{};
  constexpr double kMax = std::numeric_limits<float>::max();
  return std::optional<float>(static_cast<float>(std::clamp(v.as_double(), -kMax, kMax)));
}

void write_f32_field(json::Writer& w, float f) {
  if (std::isnan(f)) f = 0.0f;
  if (std::isinf(f)) f = std::copysign(std::numeric_limits<float>::max(), f);
  w.f32(f);
}

json::Result<void> read_into(const json::Value& v, float& out) {
  auto f = read_f32_field(v);
  if (!f) return std::unexpected(f.error());
  if (*f) out = **f;
  return {};
}
json::Result<void> read_into(const json::Value& v, std::optional<float>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  auto f = read_f32_field(v);
  if (!f) return std::unexpected(f.error());
  out = *f;
  return {};
}

void write_value(json::Writer& w, const std::optional<float>& o) {
  if (o && std::isfinite(*o)) {
    w.f32(*o);
  } else {
    w.null();
  }
}

json::Result<void> read_into(const json::Value& v, std::string& out) {
  return assign(out, [&] { return json::read_string(v); });
}

json::Result<void> read_into(const json::Value& v, std::filesystem::path& out) {
  std::string text;
  if (auto r = read_into(v, text); !r) return r;
  out = std::filesystem::path(std::move(text));
  return {};
}

json::Result<void> read_into(const json::Value& v, std::vector<std::string>& out) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<std::string> list;
  list.reserve(v.items().size());
  for (const auto& item : v.items()) {
    auto s = json::read_string(item);
    if (!s) return std::unexpected(s.error());
    list.push_back(std::move(*s));
  }
  out = std::move(list);
  return {};
}

void write_value(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

}  // namespace orvel_app::settings
