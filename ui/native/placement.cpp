#include "ui/native/placement.hpp"

#include <QtCore/QRect>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace orvel_ui::native {

namespace {
constexpr double kBadge = 40;
constexpr double kBadgeInset = 8;
constexpr double kToastLift = 96;
constexpr double kOverlayMargin = 16;
constexpr double kDropdownMargin = 8;
constexpr double kSizeTolerance = 0.5;
}  // namespace

QRectF badge_frame(const QRectF& rect) {
  return {rect.x() + rect.width() - kBadge - kBadgeInset, rect.y() + kBadgeInset, kBadge, kBadge};
}

QRectF toast_frame(const QRectF& visible, const QSizeF& size) {
  return {visible.x() + (visible.width() - size.width()) / 2,
          visible.y() + visible.height() - kToastLift - size.height(), size.width(), size.height()};
}

QRectF shot_overlay_frame(const QRectF& visible, const QSizeF& size, int corner, double offset) {
  offset = std::max(offset, 0.0);
  const double left = visible.x() + kOverlayMargin;
  const double right = visible.x() + visible.width() - kOverlayMargin - size.width();
  const double top = visible.y() + kOverlayMargin + offset;
  const double bottom = visible.y() + visible.height() - kOverlayMargin - offset - size.height();
  double x = right;
  double y = bottom;
  switch (corner) {
    case 0:
      x = left, y = top;
      break;
    case 1:
      x = right, y = top;
      break;
    case 2:
      x = left, y = bottom;
      break;
    default:
      break;
  }
  return {x, y, size.width(), size.height()};
}

std::optional<QRectF> bar_frame(const QRectF& current, const QSizeF& requested) {
  if (std::abs(current.width() - requested.width()) < kSizeTolerance &&
      std::abs(current.height() - requested.height()) < kSizeTolerance)
    return std::nullopt;
  return QRectF(current.x() + (current.width() - requested.width()) / 2,
                current.y() + (current.height() - requested.height()) / 2, requested.width(),
                requested.height());
}

std::optional<QRectF> dropdown_frame(const QRectF& current, std::optional<QRectF> visible, double width,
                                     double height) {
  double x = current.x();
  if (visible) {
    const double lo = visible->x() + kDropdownMargin;
    const double hi = visible->x() + visible->width() - kDropdownMargin - width;
    x = std::max(lo, std::min(x, hi));  // the lower bound wins when the range is empty
  }
  if (std::abs(width - current.width()) < kSizeTolerance &&
      std::abs(height - current.height()) < kSizeTolerance && std::abs(x - current.x()) < kSizeTolerance)
    return std::nullopt;
  return QRectF(x, current.y(), width, height);
}

QRect fit_window_geometry(const QRect& wanted, QSize least, const QRect& area, QMargins frame,
                          std::span<const QRect> bars) {
  constexpr int kSmallWindow = 200;
  QRect room = area.marginsRemoved(frame);
  if (room.isEmpty()) return wanted;
  // What each bar keeps the window's content from, the window's frame
  // included, and the rows it takes from the room: a bar that leaves less
  // than a small window's height on both sides of it takes none.
  std::vector<QRect> blocked;
  std::vector<std::pair<int, int>> taken;  // [top, bottom) in y
  for (const QRect& bar : bars) {
    if (!bar.intersects(area)) continue;
    const int top = bar.top() - frame.bottom();
    const int bottom = bar.bottom() + 1 + frame.top();
    if (top - room.top() < kSmallWindow && room.bottom() + 1 - bottom < kSmallWindow) continue;
    taken.emplace_back(top, bottom);
    blocked.push_back(bar.adjusted(-frame.right(), -frame.bottom(), frame.left(), frame.top()));
  }
  const auto axis = [](int at, int length, int lo, int room_length) {
    if (length >= room_length) return lo;
    return std::clamp(at, lo, lo + room_length - length);
  };
  const auto within = [&](QSize size, const QRect& in) {
    return QRect(QPoint(axis(wanted.x(), size.width(), in.left(), in.width()),
                        axis(wanted.y(), size.height(), in.top(), in.height())),
                 size);
  };
  const auto clear = [&](const QRect& r) {
    return std::none_of(blocked.begin(), blocked.end(), [&](const QRect& b) { return b.intersects(r); });
  };
  const QSize whole = wanted.size().boundedTo(room.size()).expandedTo(least.boundedTo(room.size()));
  const QRect asked = within(whole, room);
  if (clear(asked)) return asked;
  // At its own size, the nearest place clear of every bar: beside one,
  // above or below it. The nearest such place lies against an edge of the
  // room or of a bar on either axis.
  std::vector<int> xs{asked.x(), room.left(), room.right() + 1 - whole.width()};
  std::vector<int> ys{asked.y(), room.top(), room.bottom() + 1 - whole.height()};
  for (const QRect& b : blocked) {
    xs.insert(xs.end(), {b.left() - whole.width(), b.right() + 1});
    ys.insert(ys.end(), {b.top() - whole.height(), b.bottom() + 1});
  }
  std::optional<QRect> nearest;
  int64_t nearest_distance = 0;
  for (const int x : xs) {
    for (const int y : ys) {
      const QRect r(QPoint(x, y), whole);
      if (!room.contains(r) || !clear(r)) continue;
      const int64_t dx = int64_t{x} - asked.x(), dy = int64_t{y} - asked.y();
      const int64_t d = dx * dx + dy * dy;
      if (!nearest || d < nearest_distance) nearest = r, nearest_distance = d;
    }
  }
  if (nearest) return *nearest;
  // Else the tallest band of the room between the bars, every bar weighed
  // at once (one band beside a bar may hold another bar), when it holds
  // most of the window's height: a window squeezed further than that opens
  // at its size as asked, the bar above it, rather than squashed. (A band
  // may hold less than the window's least size only on a screen whose room
  // is itself not much taller.)
  std::sort(taken.begin(), taken.end());
  int best_top = room.top(), best_height = -1;
  int from = room.top();
  const auto consider = [&](int top, int bottom) {
    if (bottom - top > best_height) best_top = top, best_height = bottom - top;
  };
  for (const auto& [top, bottom] : taken) {
    consider(from, std::min(top, room.bottom() + 1));
    from = std::max(from, bottom);
  }
  consider(from, room.bottom() + 1);
  const int enough = std::max(kSmallWindow, whole.height() * 3 / 4);
  if (taken.empty() || best_height < enough) return asked;
  const QRect band(room.left(), best_top, room.width(), best_height);
  return within(whole.boundedTo(band.size()), band);
}

QRectF min_window_frame(const QRectF& requested) {
  return {requested.x(), requested.y(), std::max(requested.width(), 80.0),
          std::max(requested.height(), 60.0)};
}

std::optional<QRectF> screen_bounds_at(std::span<const QRectF> screens, const QPointF& point) {
  if (screens.empty()) return std::nullopt;
  for (const QRectF& s : screens) {
    if (point.x() >= s.left() && point.x() < s.x() + s.width() && point.y() >= s.top() &&
        point.y() < s.y() + s.height())
      return s;
  }
  return QRectF(0, 0, screens.front().width(), screens.front().height());
}

bool hole_contains(const QRect& hole, const QPoint& point) {
  return point.x() >= hole.x() && point.x() < hole.x() + hole.width() && point.y() >= hole.y() &&
         point.y() < hole.y() + hole.height();
}

std::optional<uint32_t> overlay_display_id(std::string_view rest) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && is_space(rest.back())) rest.remove_suffix(1);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace orvel_ui::native
