#include "app/settings/screen_rect.hpp"

namespace orvel_app::settings {
namespace json = orvel_core::json;

json::Result<void> read_into(const json::Value& v, ScreenRect& out) {
  constexpr std::string_view kExpected = "a tuple of size 4";
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, kExpected));
  const auto& items = v.items();
  if (items.size() != 4) return std::unexpected(json::invalid_length(items.size(), kExpected, v.pos()));
  auto x = json::read_i32(items[0]);
  if (!x) return std::unexpected(x.error());
  auto y = json::read_i32(items[1]);
  if (!y) return std::unexpected(y.error());
  auto w = json::read_u32(items[2]);
  if (!w) return std::unexpected(w.error());
  auto h = json::read_u32(items[3]);
  if (!h) return std::unexpected(h.error());
  out = ScreenRect{*x, *y, *w, *h};
  return {};
}

void write_value(json::Writer& w, const ScreenRect& r) {
  w.begin_array();
  w.i64(r.x);
  w.i64(r.y);
  w.u64(r.width);
  w.u64(r.height);
  w.end_array();
}

}  // namespace orvel_app::settings
