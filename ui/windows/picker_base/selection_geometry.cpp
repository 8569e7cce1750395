#include "ui/windows/picker_base/selection_geometry.hpp"

#include <QtCore/QRect>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvel_ui::windows::shot_area_picker {

int32_t round_i32(double v) {
  if (!std::isfinite(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  return static_cast<int32_t>(std::clamp(r, double{std::numeric_limits<int32_t>::min()},
                                         double{std::numeric_limits<int32_t>::max()}));
}

uint32_t round_u32(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<uint32_t>(std::clamp(std::round(v), 0.0, double{std::numeric_limits<uint32_t>::max()}));
}

double ViewMapping::still_w_pt() const {
  if (still == nullptr) return vw();
  return still->width / std::max(still->scale, 1.0);
}

double ViewMapping::still_h_pt() const {
  if (still == nullptr) return vh();
  return still->height / std::max(still->scale, 1.0);
}

double ViewMapping::pixel_sx() const {
  if (still == nullptr) return 1;
  return std::max(still->width / vw(), 1.0);
}

double ViewMapping::pixel_sy() const {
  if (still == nullptr) return 1;
  return std::max(still->height / vh(), 1.0);
}

PickRect selection_rect(const ViewMapping& m, QPointF a, QPointF b) {
  const double ax = m.global_x(a.x()), ay = m.global_y(a.y());
  const double bx = m.global_x(b.x()), by = m.global_y(b.y());
  return PickRect{round_i32(std::min(ax, bx)), round_i32(std::min(ay, by)), round_u32(std::fabs(ax - bx)),
                  round_u32(std::fabs(ay - by))};
}

std::optional<std::pair<QPointF, QPointF>> box_from_capture_rect(const ViewMapping& m, int32_t x, int32_t y,
                                                                 uint32_t width, uint32_t height) {
  const double sw = m.still_w_pt(), sh = m.still_h_pt();
  if (sw <= 0 || sh <= 0) return std::nullopt;
  const double dx = static_cast<double>(x) - m.origin_x, dy = static_cast<double>(y) - m.origin_y;
  const double w = std::max<double>(width, 8), h = std::max<double>(height, 8);
  return std::pair{QPointF(m.vw() * dx / sw, m.vh() * dy / sh),
                   QPointF(m.vw() * (dx + w) / sw, m.vh() * (dy + h) / sh)};
}

std::optional<FrozenCrop> crop_still(const ViewMapping& m, QPointF min, QPointF size) {
  const FrozenStill* s = m.still;
  if (s == nullptr || s->width < 2 || s->height < 2 || !s->complete()) return std::nullopt;
  const double sx = m.pixel_sx(), sy = m.pixel_sy();
  const auto clamp_floor = [](double v, uint32_t limit) {
    return static_cast<uint32_t>(std::clamp(std::floor(v), 0.0, double(limit - 1)));
  };
  const uint32_t left = clamp_floor(sx * min.x(), s->width);
  const uint32_t top = clamp_floor(sy * min.y(), s->height);
  const auto far_edge = [](double v, uint32_t near, uint32_t limit) -> uint32_t {
    const double c = std::ceil(v);
    if (c > near) return static_cast<uint32_t>(std::min(c, double(limit)));
    return near + 1;
  };
  const uint32_t right = far_edge((min.x() + size.x()) * sx, left, s->width);
  const uint32_t bottom = far_edge((min.y() + size.y()) * sy, top, s->height);
  const uint32_t cw = right - left, ch = bottom - top;
  if (cw < 2 || ch < 2) return std::nullopt;
  FrozenCrop crop{cw, ch, {}};
  crop.bgra.resize(size_t{cw} * ch * 4);
  for (uint32_t i = 0; i < ch; ++i) {
    const uint8_t* src = s->bgra.data() + (size_t{top + i} * s->width + left) * 4;
    std::copy(src, src + size_t{cw} * 4, crop.bgra.data() + size_t{i} * cw * 4);
  }
  return crop;
}

std::optional<FrozenCrop> join_stills(std::span<const PlacedStill> stills, const PickRect& r) {
  if (r.width == 0 || r.height == 0) return std::nullopt;
  const QRectF want(r.x, r.y, r.width, r.height);
  const auto extent = [](const PlacedStill& p) {
    return QRectF(p.origin, QSizeF(p.still->width / p.still->scale, p.still->height / p.still->scale));
  };
  double scale = 0;
  for (const PlacedStill& p : stills) {
    if (p.still == nullptr || p.still->width == 0 || p.still->height == 0 || !p.still->complete()) continue;
    if (extent(p).intersects(want)) scale = std::max(scale, std::max(p.still->scale, 1.0));
  }
  if (scale <= 0) return std::nullopt;
  const uint32_t w = round_u32(r.width * scale), h = round_u32(r.height * scale);
  if (w < 2 || h < 2) return std::nullopt;
  FrozenCrop out{w, h, std::vector<uint8_t>(size_t{w} * h * 4, 0)};
  for (const PlacedStill& p : stills) {
    if (p.still == nullptr || p.still->width == 0 || p.still->height == 0 || !p.still->complete()) continue;
    const QRectF part = extent(p).intersected(want);
    if (part.isEmpty()) continue;
    const FrozenStill& s = *p.still;
    // The output pixels whose centres lie on this display.
    const auto first = [&](double pt, double base) {
      return static_cast<uint32_t>(std::max(0.0, std::ceil((pt - base) * scale - 0.5)));
    };
    const uint32_t x0 = first(part.left(), want.left()), y0 = first(part.top(), want.top());
    const uint32_t x1 = std::min(w, first(part.right(), want.left()));
    const uint32_t y1 = std::min(h, first(part.bottom(), want.top()));
    for (uint32_t oy = y0; oy < y1; ++oy) {
      const double gy = want.top() + (oy + 0.5) / scale;
      const auto sy = static_cast<uint32_t>(
          std::clamp(std::floor((gy - p.origin.y()) * s.scale), 0.0, double(s.height - 1)));
      const uint8_t* row = s.bgra.data() + size_t{sy} * s.width * 4;
      uint8_t* dst = out.bgra.data() + size_t{oy} * w * 4;
      for (uint32_t ox = x0; ox < x1; ++ox) {
        const double gx = want.left() + (ox + 0.5) / scale;
        const auto sx = static_cast<uint32_t>(
            std::clamp(std::floor((gx - p.origin.x()) * s.scale), 0.0, double(s.width - 1)));
        std::copy_n(row + size_t{sx} * 4, 4, dst + size_t{ox} * 4);
      }
    }
  }
  return out;
}

std::pair<uint32_t, uint32_t> pixel_at(const ViewMapping& m, QPointF p) {
  const FrozenStill* s = m.still;
  if (s == nullptr || s->width == 0 || s->height == 0) return {0, 0};
  const double col = std::clamp(std::floor(p.x() * m.pixel_sx()), 0.0, double(s->width - 1));
  const double row = std::clamp(std::floor(p.y() * m.pixel_sy()), 0.0, double(s->height - 1));
  return {static_cast<uint32_t>(col), static_cast<uint32_t>(row)};
}

std::pair<QPointF, QPointF> clamp_box(QPointF o, QPointF z, double w, double h) {
  const double vw = std::max(w, 1.0), vh = std::max(h, 1.0);
  double ox = std::max(o.x(), 0.0), oy = std::max(o.y(), 0.0);
  double zx = std::min(std::max(z.x(), 8.0), std::max(vw - ox, 8.0));
  double zy = std::min(std::max(z.y(), 8.0), std::max(vh - oy, 8.0));
  if (ox + zx > vw) ox = std::max(vw - zx, 0.0);
  if (oy + zy > vh) oy = std::max(vh - zy, 0.0);
  return {QPointF(ox, oy), QPointF(ox + zx, oy + zy)};
}

std::optional<std::pair<QPointF, QPointF>> drag_edge(BoxEdge edge, QPointF min, QPointF size, QPointF p,
                                                     double w, double h) {
  double x0 = min.x(), y0 = min.y(), bw = size.x(), bh = size.y();
  switch (edge) {
    case BoxEdge::Left: {
      if (p.x() == x0) return std::nullopt;
      const double left = std::min(p.x(), x0 + bw - 8);
      bw += x0 - left;
      x0 = left;
      break;
    }
    case BoxEdge::Right:
      if (p.x() == x0 + bw) return std::nullopt;
      bw = std::max(bw + (p.x() - (x0 + bw)), 8.0);
      break;
    case BoxEdge::Top: {
      if (p.y() == y0) return std::nullopt;
      const double top = std::min(p.y(), y0 + bh - 8);
      bh += y0 - top;
      y0 = top;
      break;
    }
    case BoxEdge::Bottom:
      if (p.y() == y0 + bh) return std::nullopt;
      bh = std::max(bh + (p.y() - (y0 + bh)), 8.0);
      break;
  }
  return clamp_box(QPointF(x0, y0), QPointF(bw, bh), w, h);
}

std::optional<BoxEdge> edge_at(const QRectF& box, QPointF p) {
  constexpr double tol = 10;
  const double x0 = box.left(), y0 = box.top(), x1 = box.left() + box.width(), y1 = box.top() + box.height();
  const double px = p.x(), py = p.y();
  std::optional<BoxEdge> chosen;
  double chosen_d = 0;
  if (y0 - tol <= py && py <= y1 + tol) {
    const double dl = std::fabs(px - x0), dr = std::fabs(px - x1);
    const bool left = dl <= tol, right = dr <= tol;
    if (left && !(right && dr < dl)) {
      chosen = BoxEdge::Left;
      chosen_d = dl;
    } else if (right) {
      chosen = BoxEdge::Right;
      chosen_d = dr;
    }
  }
  if (x0 - tol <= px && px <= x1 + tol) {
    const double dt = std::fabs(py - y0);
    if (dt <= tol && (!chosen || chosen_d > dt)) {
      chosen = BoxEdge::Top;
      chosen_d = dt;
    }
    const double db = std::fabs(py - y1);
    if (db <= tol && (!chosen || chosen_d > db)) {
      chosen = BoxEdge::Bottom;
      chosen_d = db;
    }
  }
  return chosen;
}

QPointF check_button_origin(QPointF max, double w, double h) {
  return QPointF(std::clamp(max.x() - 16, 4.0, std::max(w - 36, 4.0)),
                 std::clamp(max.y() - 16, 4.0, std::max(h - 36, 4.0)));
}

bool check_button_hit(QPointF a, QPointF b, QPointF p, double w, double h) {
  const QPointF o = check_button_origin(QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())), w, h);
  return o.x() - 6 <= p.x() && p.x() <= o.x() + 38 && o.y() - 6 <= p.y() && p.y() <= o.y() + 38;
}

QRectF size_label_rect(const QRectF& box, QSizeF label, double w, double h) {
  const double x = std::clamp(box.left(), 4.0, std::max(w - label.width() - 4, 4.0));
  const double y = std::clamp(box.top() - 26, 4.0, std::max(h - label.height() - 4, 4.0));
  return QRectF(QPointF(x, y), label);
}

std::string color_text(ColorFormat format, uint8_t r, uint8_t g, uint8_t b) {
  char buf[64];
  switch (format) {
    case ColorFormat::Rgb:
      std::snprintf(buf, sizeof buf, "rgb(%u, %u, %u)", unsigned{r}, unsigned{g}, unsigned{b});
      return buf;
    case ColorFormat::Hex:
      std::snprintf(buf, sizeof buf, "#%02X%02X%02X", unsigned{r}, unsigned{g}, unsigned{b});
      return buf;
    case ColorFormat::Hsl:
      break;
  }
  const double rf = r / 255.0, gf = g / 255.0, bf = b / 255.0;
  const double mx = std::max({rf, gf, bf}), mn = std::min({rf, gf, bf});
  const double l = (mx + mn) / 2, d = mx - mn;
  double hue = 0, sat = 0;
  if (d >= 1e-9) {
    sat = d / (1 - std::fabs(2 * l - 1));
    double hh;
    if (std::fabs(mx - rf) < 1e-9) {
      hh = std::fmod((gf - bf) / d, 6.0);
      if (hh < 0) hh += 6;
    } else if (std::fabs(mx - gf) < 1e-9) {
      hh = (bf - rf) / d + 2;
    } else {
      hh = (rf - gf) / d + 4;
    }
    long deg = std::lround(hh * 60) % 360;
    if (deg < 0) deg += 360;
    hue = static_cast<double>(deg);
  }
  const long sp = std::clamp(std::lround(sat * 100), 0L, 100L);
  const long lp = std::clamp(std::lround(l * 100), 0L, 100L);
  std::snprintf(buf, sizeof buf, "hsl(%ld, %ld%%, %ld%%)", static_cast<long>(hue), sp, lp);
  return buf;
}

QRectF edge_bar_rect(BoxEdge edge, const QRectF& box, double t) {
  const double x = box.x(), y = box.y(), w = box.width(), h = box.height();
  switch (edge) {
    case BoxEdge::Left:
      return QRectF(x - t / 2, y, t, std::max(h, 1.0));
    case BoxEdge::Right:
      return QRectF(x + w - t / 2, y, t, std::max(h, 1.0));
    case BoxEdge::Top:
      return QRectF(x, y - t / 2, std::max(w, 1.0), t);
    case BoxEdge::Bottom:
      return QRectF(x, y + h - t / 2, std::max(w, 1.0), t);
  }
  return {};
}

PickRect place_fixed_box(const PickRect& base, std::optional<int32_t> x, std::optional<int32_t> y,
                         uint64_t width, uint64_t height, const QRect& desktop) {
  int64_t w = static_cast<int64_t>(std::max<uint64_t>(std::min<uint64_t>(width, UINT32_MAX), 1));
  int64_t h = static_cast<int64_t>(std::max<uint64_t>(std::min<uint64_t>(height, UINT32_MAX), 1));
  int64_t px = x && y ? int64_t{*x} : int64_t{base.x} + int64_t{base.width / 2} - w / 2;
  int64_t py = x && y ? int64_t{*y} : int64_t{base.y} + int64_t{base.height / 2} - h / 2;
  if (desktop.isValid()) {
    const int64_t dl = desktop.left(), dt = desktop.top();
    const int64_t dw = desktop.width(), dh = desktop.height();
    w = std::min(w, dw);
    h = std::min(h, dh);
    px = std::clamp(px, dl, dl + dw - w);
    py = std::clamp(py, dt, dt + dh - h);
  }
  return PickRect{static_cast<int32_t>(std::clamp<int64_t>(px, INT32_MIN, INT32_MAX)),
                  static_cast<int32_t>(std::clamp<int64_t>(py, INT32_MIN, INT32_MAX)),
                  static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

}  // namespace orvel_ui::windows::shot_area_picker
