#include "ui/windows/app_bar_options.hpp"

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <cmath>

namespace orvel_ui::windows {

WindowOptions app_bar_options(const QString& title, WindowLevel level, QSizeF size, QSize min_size,
                              int bottom_gap) {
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
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect d = screen->geometry();
    const int x = static_cast<int>(std::lround(d.x() + (d.width() - size.width()) * 0.5));
    const int y = static_cast<int>(std::lround(d.y() + d.height() - size.height() - bottom_gap));
    o.bounds = QRect(QPoint(x, y), QSize(static_cast<int>(std::lround(size.width())),
                                         static_cast<int>(std::lround(size.height()))));
  }
  return o;
}

}  // namespace orvel_ui::windows
