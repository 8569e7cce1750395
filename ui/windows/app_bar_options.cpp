#include "ui/windows/app_bar_options.hpp"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/theme/palette.hpp"

namespace orvel_ui::windows {

namespace {

// `screen` while it is still one of the application's screens (a monitor
// unplugged takes its QScreen with it), else the pointer's.
const QScreen* live_screen(const QScreen* screen) {
  if (screen != nullptr && QGuiApplication::screens().contains(const_cast<QScreen*>(screen))) return screen;
  return pointer_screen();
}

// How long after a placement the bar looks again: a frame, by when the
// window manager has usually answered; twelve looks then span a fifth of a
// second rather than one pass of the event loop.
constexpr int kRecheckMs = 16;

// The bar's frame before a drag: centred at the bottom of `area`,
// `bottom_gap` above its edge; rounded as the window was opened, so a bar
// back at its first size is back at its first place.
QRect anchored_frame(const QRect& area, QSize size, int bottom_gap) {
  const int x = area.x() + static_cast<int>(std::lround((area.width() - size.width()) * 0.5));
  return QRect(QPoint(x, area.bottom() + 1 - bottom_gap - size.height()), size);
}

}  // namespace

WindowOptions app_bar_options(const QString& title, WindowLevel level, QSizeF size, QSize min_size,
                              int bottom_gap, QScreen* screen) {
  WindowOptions o;
  o.title = title;
  o.title_bar = false;
  o.focus = true;
  o.show = true;
  o.kind = WindowKind::PopUp;
  o.movable = true;
  o.resizable = false;
  o.minimizable = false;
  o.background = WindowBackground::Blurred;
  o.level = level;
  o.capture = CaptureVisibility::WithBar;
  o.min_size = min_size;
  o.corner_radius = 16;
  if (const QScreen* home = live_screen(screen)) {
    o.display = const_cast<QScreen*>(home);
    const QRect area = home->availableGeometry();
    o.bounds = bar_frame_for_size(anchored_frame(area, round_size(size), bottom_gap), round_size(size), area);
  }
  return o;
}

QRect bar_frame_for_size(const QRect& current, QSize size, const QRect& available) {
  QRect frame(QPoint(0, 0), size);
  frame.moveLeft(current.x() + (current.width() - size.width()) / 2);
  frame.moveBottom(current.bottom());
  if (available.isEmpty()) return frame;
  // Right and bottom first, so that a bar larger than the area keeps its
  // top-left corner (and its title row) on screen.
  if (frame.right() > available.right()) frame.moveRight(available.right());
  if (frame.bottom() > available.bottom()) frame.moveBottom(available.bottom());
  if (frame.left() < available.left()) frame.moveLeft(available.left());
  if (frame.top() < available.top()) frame.moveTop(available.top());
  return frame;
}

QRect app_bar_frame(const QWidget* window, QSize size, int bottom_gap, const QScreen* home) {
  const auto* frame = qobject_cast<const WindowFrame*>(window);
  const QRect current = window->geometry();
  if (frame != nullptr && frame->moved_by_user()) {
    // Where the user left it, on the screen it was left on.
    const QScreen* left_on = QGuiApplication::screenAt(current.center());
    if (left_on == nullptr) left_on = live_screen(window->screen());
    return bar_frame_for_size(current, size, left_on != nullptr ? left_on->availableGeometry() : QRect());
  }
  const QScreen* screen = live_screen(home);
  if (screen == nullptr) return bar_frame_for_size(current, size, QRect());
  const QRect area = screen->availableGeometry();
  return bar_frame_for_size(anchored_frame(area, size, bottom_gap), size, area);
}

void place_app_bar(QWidget* window, QSize size, int bottom_gap, const QScreen* home) {
  const QRect frame = app_bar_frame(window, size, bottom_gap, home);
  resize_window(window, size);
  window->move(frame.topLeft());
}

QSize round_size(QSizeF size) {
  auto r = [](qreal v) { return int(std::clamp(std::round(v), 0.0, 65535.0)); };
  return {r(size.width()), r(size.height())};
}

bool Placement::step(QSize wanted, bool settled) {
  if (!placed_size || *placed_size != wanted) {
    placed_size = wanted;
    attempts = settled ? 0 : 1;
    return true;
  }
  if (settled || attempts >= kMaxPlaceAttempts) return false;
  ++attempts;
  return true;
}

bool bar_settled(const QWidget& view, QSize wanted) {
  return round_size(QSizeF(view.window()->size())) == wanted && round_size(QSizeF(view.size())) == wanted;
}

bool place_bar(QWidget& view, Placement& placement, QSizeF content, int bottom_gap, const QScreen* home,
               const std::function<void(bool settled)>& log, std::function<void()> render) {
  const QSize wanted = round_size(content);
  const bool settled = bar_settled(view, wanted);
  if (!placement.step(wanted, settled)) return false;
  log(settled);
  QWidget* window = view.window();
  if (window != &view) {
    place_app_bar(window, wanted, bottom_gap, home);
  } else {
    view.resize(wanted);
  }
  if (!placement.recheck_pending) {
    placement.recheck_pending = true;
    // The view is the timer's context: a bar closed meanwhile is not rendered.
    QTimer::singleShot(kRecheckMs, &view, [&placement, render = std::move(render)] {
      placement.recheck_pending = false;
      render();
    });
  }
  return true;
}

void paint_bar_frame(QWidget& bar, const theme::ThemePalette& palette, const QColor& border,
                     const std::function<void(QPainter&)>& inside) {
  QPainter p(&bar);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(bar.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(r, 16, 16);
  p.fillPath(path, theme::to_qcolor(palette.surface_glass));
  if (inside) {
    p.save();
    p.setClipPath(path);
    inside(p);
    p.restore();
  }
  p.setPen(QPen(border, 1));
  p.drawPath(path);
}

}  // namespace orvel_ui::windows
