#include "core/stored_forms.hpp"

#include <cmath>

namespace orvel_core {

namespace {

using orvel_base::CaptureRect;

constexpr std::string_view kRectFields[] = {"x", "y", "width", "height"};
constexpr std::string_view kRectExpected = "struct CaptureRect";
constexpr std::string_view kPairExpected = "a tuple of size 2";

bool is_finite(const CaptureRect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

double finite_or_zero(double d) { return std::isfinite(d) ? d : 0.0; }

}  // namespace

void serialize_capture_rect(json::Writer& w, const CaptureRect& rect) {
  const double values[] = {rect.x, rect.y, rect.width, rect.height};
  w.begin_object();
  for (size_t i = 0; i < 4; ++i) {
    w.key(kRectFields[i]);
    w.f64(finite_or_zero(values[i]));
  }
  w.end_object();
}

void serialize_mode_field(json::Writer& w, ShotMode mode) {
  w.key("mode");
  write_enum(w, mode);
}

void serialize_capture_rect_field(json::Writer& w, const std::optional<CaptureRect>& rect) {
  w.key("capture_rect");
  if (rect && is_finite(*rect)) {
    serialize_capture_rect(w, *rect);
  } else {
    w.null();
  }
}

void serialize_out_size_field(json::Writer& w, const std::optional<OutSize>& size) {
  w.key("out_size");
  if (!size) return w.null();
  w.begin_array();
  w.u64(size->width);
  w.u64(size->height);
  w.end_array();
}

json::Result<std::optional<CaptureRect>> deserialize_capture_rect_opt(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  auto record = json::RecordReader::open(v, kRectFields, kRectExpected);
  if (!record) return std::unexpected(std::move(record.error()));
  double values[4];
  for (size_t i = 0; i < 4; ++i) {
    const json::Value* field = record->get(kRectFields[i]);
    if (!field) return std::unexpected(record->missing(kRectFields[i]));
    auto number = json::read_f64(*field);
    if (!number) return std::unexpected(std::move(number.error()));
    values[i] = *number;
  }
  return CaptureRect{values[0], values[1], values[2], values[3]};
}

json::Result<std::optional<OutSize>> deserialize_out_size(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, kPairExpected));
  const auto& items = v.items();
  if (items.size() < 2) return std::unexpected(json::invalid_length(items.size(), kPairExpected, v.pos()));
  uint32_t pair[2];
  for (size_t i = 0; i < 2; ++i) {
    auto n = json::read_u32(items[i]);
    if (!n) return std::unexpected(std::move(n.error()));
    pair[i] = *n;
  }
  if (items.size() > 2) {
    return std::unexpected(json::invalid_length(items.size(), "fewer elements in array", v.pos()));
  }
  return OutSize{pair[0], pair[1]};
}

}  // namespace orvel_core
