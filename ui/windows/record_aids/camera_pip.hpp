// The camera picture-in-picture: a small floating window in a corner of the
// primary display that shows the live camera image while a take with a
// camera track records, so the presenter sees what the camera sees.
//
// The take's camera sink leaves a reduced copy of a frame in the session's
// preview slot whenever the slot is empty; every 33 ms the view takes it out
// (asking for the next one) and draws it. The picture fills the rounded box
// and keeps its proportions: what does not fit the box's shape is cut off
// evenly on both sides, so a face is never stretched.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QPainterPath>
#include <cstdint>
#include <optional>
#include <utility>

#include "app/recording/live_types.hpp"
#include "app/settings/enums.hpp"
#include "ui/native/window_options.hpp"
#include "ui/view.hpp"

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows::camera_pip {

inline constexpr const char* kCameraTitle = "Orvel Camera";
inline constexpr int kWidth = 200;
inline constexpr int kHeight = 150;
inline constexpr int kFrameIntervalMs = 33;

// The window's top-left corner on `display` for `corner`: 24 points from the
// sides, 24 from the top and 80 from the bottom.
QPoint pip_origin(orvel_app::settings::PipCorner corner, QRect display);

// The part of a `source`-sized picture that fills a `box`-sized window with
// the picture's proportions kept: the centre of the picture, cut to the
// box's shape.
QRectF fill_source_rect(QSizeF source, QSizeF box);

class CameraPipView : public View {
  Q_OBJECT

 public:
  CameraPipView(AppState* state, orvel_app::live::SharedCameraPreview slot, QWidget* parent = nullptr);

  // At the corner of `screen` (the take's; none: the pointer's); without a
  // screen at all, the corners of a 1920 x 1080 screen at (0, 0).
  static WindowOptions window_options(orvel_app::settings::PipCorner corner, QScreen* screen);

  // Whether the take shows its camera now (Recording or Paused with a
  // camera track); otherwise the window stays blank ("cam-pip-off").
  bool camera_shown() const;
  // The last frame turned into an image; null until the first one.
  const QImage& image() const { return image_; }
  // Frames taken out of the slot and shown so far.
  uint64_t frames_shown() const { return frames_shown_; }

  // One round of the 33 ms frame task (exposed for tests).
  void frame_tick();

  std::optional<QRect> element_rect(QStringView id) const override;

 public slots:
  void sync() override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The window's own look beneath the view (its background and edge), drawn
  // once for its size and colours; none while the view does not cover an
  // opaque window of its own.
  const QImage* window_look();
  // Whether the view paints the window's look itself (see paintEvent).
  bool covers_window() const;

  QPointer<AppState> state_;
  // Where the take's camera sink leaves frames.
  orvel_app::live::SharedCameraPreview slot_;
  // The frame drawn; the last one stays when frames stop.
  QImage image_;
  uint64_t frames_shown_ = 0;
  QTimer frame_timer_;
  // The rounded box for the view's size.
  std::pair<QSize, QPainterPath> box_path_;
  QImage look_;
  qint64 look_palette_ = 0;
  qreal look_radius_ = -1;
};

}  // namespace orvel_ui::windows::camera_pip
