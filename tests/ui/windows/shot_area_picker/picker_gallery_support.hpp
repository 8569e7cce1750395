// What the pickers' off-screen tests and gallery pictures share: a host that
// does nothing, a desktop to show behind a picker, and a mouse event sent
// straight to a widget.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "ui/windows/shot_area_picker/shot_area_picker.hpp"

namespace picker_gallery {

// A screenshot picker host whose settings live in memory and that ignores
// what the picker hands over.
class QuietHost : public orvel_ui::windows::ShotPickerHost {
 public:
  const orvel_app::settings::Settings& settings() const override { return s; }
  void change_settings(const std::function<void(orvel_app::settings::Settings&)>& edit) override { edit(s); }
  void close_shot_pickers() override {}
  void run_selection(orvel_ui::windows::ShotPickMode, const orvel_capture::LiveSource&,
                     std::optional<orvel_ui::windows::FrozenCrop>,
                     std::optional<orvel_ui::windows::AfterCaptureAction>) override {}
  void open_shot_scroller(const orvel_ui::windows::PickRect&,
                          std::optional<orvel_ui::windows::AfterCaptureAction>) override {}
  void start_timed_shot_target(uint32_t, std::optional<orvel_capture::LiveSource>,
                               std::optional<orvel_ui::windows::AfterCaptureAction>) override {}
  orvel_app::settings::Settings s;
};

// The wallpaper gradient of the desktops below, at `p`'s whole `w`×`h`.
inline void paint_wallpaper(QPainter& p, int w, int h) {
  QLinearGradient g(0, 0, w, h);
  g.setColorAt(0, QColor(0x2B, 0x5D, 0x8C));
  g.setColorAt(1, QColor(0xC0, 0x6C, 0x84));
  p.fillRect(QRect(0, 0, w, h), g);
}

// A desktop: the wallpaper with two windows on it.
inline QImage desktop_picture(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  QPainter p(&img);
  paint_wallpaper(p, w, h);
  p.fillRect(QRect(120, 110, 560, 380), QColor(0xF4, 0xF4, 0xF6));
  p.fillRect(QRect(120, 110, 560, 32), QColor(0xDB, 0xDB, 0xE1));
  p.fillRect(QRect(700, 300, 420, 360), QColor(0x1E, 0x1E, 0x24));
  return img;
}

// A picture (Format_RGB32) as the still a screenshot picker shows.
inline orvel_ui::windows::shot_area_picker::FrozenStill frozen_still(const QImage& img) {
  orvel_ui::windows::shot_area_picker::FrozenStill s;
  s.width = static_cast<uint32_t>(img.width());
  s.height = static_cast<uint32_t>(img.height());
  s.bgra.assign(img.constBits(), img.constBits() + static_cast<size_t>(img.width()) * img.height() * 4);
  return s;
}

// A press, move or release of `b` at `p` (widget points), sent to `w`.
inline void mouse(QWidget* w, QEvent::Type type, QPointF p, Qt::MouseButton b = Qt::LeftButton) {
  QMouseEvent e(type, p, w->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : b,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b), Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

}  // namespace picker_gallery
