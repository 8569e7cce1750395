#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/folders.hpp"
#include "ui/windows/shot_pin/shot_pin.hpp"

namespace orvel_ui::windows {

namespace fs = std::filesystem;

namespace {

constexpr double kBand = 8;
constexpr double kCornerZone = 34;
constexpr double kTrackLeft = 104;
constexpr double kTrackWidth = 96;

float g_last_opacity = 0.0f;

QSizeF height_driven(double length, double a) {
  double H = std::clamp(length, 60.0, 2400.0);
  double W = a * H;
  if (W < 80) {
    H = std::clamp(80 / a, 60.0, 2400.0);
    W = a * H;
  } else if (W > 2400) {
    H = std::clamp(2400 / a, 60.0, 2400.0);
    W = a * H;
  }
  return {W, H};
}

QSizeF width_driven(double length, double a) {
  double W = std::clamp(length, 80.0, 2400.0);
  double H = W / a;
  if (H < 60) {
    W = std::clamp(60 * a, 80.0, 2400.0);
    H = W / a;
  } else if (H > 2400) {
    W = std::clamp(2400 * a, 80.0, 2400.0);
    H = W / a;
  }
  return {W, H};
}

}  // namespace

// ---- pure rules --------------------------------------------------------------

std::optional<PinEdge> pin_resize_edge_at(double x, double y, double w, double h) {
  if (x < -kBand || y < -kBand || x > w + kBand || y > h + kBand) return std::nullopt;
  if (y <= kBand) return x <= kBand ? PinEdge::TopLeft : x >= w - kBand ? PinEdge::TopRight : PinEdge::Top;
  if (y >= h - kBand)
    return x <= kBand ? PinEdge::BottomLeft : x >= w - kBand ? PinEdge::BottomRight : PinEdge::Bottom;
  if (x <= kBand) return PinEdge::Left;
  if (x >= w - kBand) return PinEdge::Right;
  return std::nullopt;
}

bool pin_in_corner_zone(double x, double y, double w, double h) {
  return x >= w - kCornerZone && (y <= kCornerZone || y >= h - kCornerZone);
}

QRectF pin_resize_frame(const QRectF& start, PinEdge edge, QPointF mouse, double aspect) {
  const double x = start.x(), y = start.y(), w0 = start.width(), h0 = start.height();
  const double right = x + w0, bottom = y + h0;
  const double a = std::max(aspect, 0.05);
  const double mx = mouse.x(), my = mouse.y();
  auto corner = [&](double horizontal, double vertical) {
    const double rx = horizontal / std::max(w0, 1.0);
    const double ry = vertical / std::max(h0, 1.0);
    return rx >= ry ? width_driven(horizontal, a) : height_driven(vertical, a);
  };
  QSizeF s;
  QPointF origin(x, y);
  switch (edge) {
    case PinEdge::Top:
      s = height_driven(std::abs(bottom - my), a);
      origin = {x, bottom - s.height()};
      break;
    case PinEdge::Bottom:
      s = height_driven(std::abs(my - y), a);
      break;
    case PinEdge::Right:
      s = width_driven(std::abs(mx - x), a);
      break;
    case PinEdge::Left:
      s = width_driven(std::abs(right - mx), a);
      origin = {right - s.width(), y};
      break;
    case PinEdge::TopRight:
      s = corner(std::abs(mx - x), std::abs(bottom - my));
      origin = {x, bottom - s.height()};
      break;
    case PinEdge::TopLeft:
      s = corner(std::abs(right - mx), std::abs(bottom - my));
      origin = {right - s.width(), bottom - s.height()};
      break;
    case PinEdge::BottomRight:
      s = corner(std::abs(mx - x), std::abs(my - y));
      break;
    case PinEdge::BottomLeft:
      s = corner(std::abs(right - mx), std::abs(my - y));
      origin = {right - s.width(), y};
      break;
  }
  return {origin, s};
}

float pin_zoom_for(double w, double h, uint32_t dw, uint32_t dh) {
  const double f = std::min({1920.0 / std::max<uint32_t>(dw, 1), 1920.0 / std::max<uint32_t>(dh, 1), 1.0});
  const double z = ((w / std::max(f * dw, 80.0)) + (h / std::max(f * dh, 60.0))) / 2;
  return static_cast<float>(std::clamp(z, 0.35, 4.0));
}

QSizeF pin_size_for_zoom(float zoom, uint32_t dw, uint32_t dh) {
  const double fit = std::min({1920.0 / std::max<uint32_t>(dw, 1), 1920.0 / std::max<uint32_t>(dh, 1), 1.0});
  return {std::max(zoom * fit * dw, 80.0), std::max(zoom * fit * dh, 60.0)};
}

float pin_opacity_at(double x) {
  const double t = std::clamp((x - kTrackLeft) / kTrackWidth, 0.0, 1.0);
  return static_cast<float>(std::clamp(t * 0.8 + 0.2, 0.2, 1.0));
}

QPointF pin_menu_position(double x, double y, double w, double h) {
  return {std::max(std::min(x, std::max(w - 208, 8.0)), 8.0),
          std::max(std::min(y, std::max(h - 156, 8.0)), 8.0)};
}

QSizeF pin_window_size(uint32_t width, uint32_t height, std::optional<QSizeF> primary) {
  const double side = primary ? 0.4 * std::min(primary->width(), primary->height()) : 480.0;
  const double s = std::min({side / std::max<uint32_t>(width, 1), side / std::max<uint32_t>(height, 1), 1.0});
  return {std::max(width * s, 80.0), std::max(height * s, 60.0)};
}

QSizeF pin_zoom_step(QSizeF shown, float factor, uint32_t dw, uint32_t dh) {
  const QSizeF largest = pin_size_for_zoom(4.0f, dw, dh);
  const double w = std::clamp(shown.width() * factor, 80.0, std::max(largest.width(), 80.0));
  const double h = std::clamp(shown.height() * factor, 60.0, std::max(largest.height(), 60.0));
  return {w, h};
}

QPoint pin_cascade_origin(const std::vector<QPoint>& taken, const QRect& screen, QSize pin) {
  constexpr int kFirst = 120, kStep = 28, kRunShift = 64;
  const int w = std::max(pin.width(), 1), h = std::max(pin.height(), 1);
  const int right = screen.left() + screen.width(), bottom = screen.top() + screen.height();
  // A pin larger than the screen's room starts nearer its corner.
  const QPoint first(screen.left() + std::clamp(screen.width() - w, 0, kFirst),
                     screen.top() + std::clamp(screen.height() - h, 0, kFirst));
  const auto fits = [&](QPoint at) { return at.x() + w <= right && at.y() + h <= bottom; };
  // Steps down and right while the pin stays whole on the screen; then the
  // next run starts again at the top, a little further right, so that every
  // pin shows a corner of its own.
  for (int run = 0; fits(QPoint(first.x() + run * kRunShift, first.y())); ++run) {
    for (QPoint at(first.x() + run * kRunShift, first.y()); fits(at); at += QPoint(kStep, kStep))
      if (std::find(taken.begin(), taken.end(), at) == taken.end()) return at;
  }
  return first;
}

float last_pin_opacity() { return g_last_opacity; }
void set_last_pin_opacity(float opacity) { g_last_opacity = opacity; }

std::optional<fs::path> pin_drag_folder() {
  auto base = orvel_core::folders::private_temp_dir();
  if (!base) return std::nullopt;
  const fs::path dir = *base / "orvel-pin-drag";
  if (orvel_core::folders::create_dirs(dir, 0700)) return std::nullopt;
  std::error_code ec;
  // Only a real folder of ours: never a link planted in its place.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return std::nullopt;
  return dir;
}

void prune_pin_drag_files(const fs::path& folder) {
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
    const auto t = fs::last_write_time(it->path(), e);
    if (!e && t < cutoff) fs::remove(it->path(), e);
  }
}

fs::path with_default_extension(fs::path path) {
  if (!path.has_extension() || path.extension() == ".") path.replace_extension(".png");
  return path;
}

}  // namespace orvel_ui::windows
