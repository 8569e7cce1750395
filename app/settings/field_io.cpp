#include "app/settings/field_io.hpp"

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

}  // namespace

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
json::Result<void> read_into(const json::Value& v, float& out) {
  return assign(out, [&] { return json::read_f32(v); });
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
