// The editor's canvas: the shown picture fitted, zoomed and panned, with
// the overlays drawn above it row by row (bottom to top), and the routing of
// the pointer and the wheel into the model.
//
// Painting reads the model and a cache of the picture scaled to its place
// on screen, so a pan repaints by moving a ready image and a zoom step
// scales it once; the document itself is composed off the UI thread.
#pragma once

#include <QtCore/QPointF>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <memory>

#include "app/annotate/editor_model.hpp"

namespace orvel_ui::windows {
class ShotAnnotateView;
}

namespace orvel_ui::windows::shot_annotate {

// The shown picture as a QImage sharing its pixels, and a copy scaled to the
// size it is drawn at.
class CanvasCache {
 public:
  // The picture scaled to `size` device pixels (the wrapped picture itself
  // when the size matches). Empty for no picture.
  const QImage& scaled(const orvel_app::annotate::CanvasPicture& picture, QSize size);
  // Scalings made (a pan must make none).
  uint64_t scalings() const { return scalings_; }
  void clear();

 private:
  orvel_app::SharedPixels source_;  // keeps the wrapped pixels alive
  QImage wrapped_;                  // shares source_
  QImage scaled_;                   // wrapped_ at scaled_size_
  QSize scaled_size_;
  uint64_t scalings_ = 0;
};

class AnnotateCanvas : public QWidget {
 public:
  AnnotateCanvas(ShotAnnotateView* view, orvel_app::annotate::EditorModel& model);

  const CanvasCache& cache() const { return cache_; }
  // Frames painted with a picture in them.
  uint64_t picture_frames() const { return picture_frames_; }
  // The canvas bounds in the view's coordinates (the model's window pixels).
  void record_bounds();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  // One function per row of the paint order.
  void paint_checkerboard(QPainter& p, const QRectF& frame) const;
  void paint_picture(QPainter& p, const QRectF& frame);
  void paint_crop(QPainter& p) const;
  void paint_slice_band(QPainter& p) const;

  // A point of this widget in the model's window pixels.
  orvel_app::annotate::ViewPoint to_model(QPointF local) const;
  // The image frame in this widget's coordinates.
  std::optional<QRectF> frame_rect() const;
  bool wants_checkerboard() const;

  ShotAnnotateView* view_;
  orvel_app::annotate::EditorModel& model_;
  CanvasCache cache_;
  uint64_t picture_frames_ = 0;
};

// The crop frame: outline, thirds, corner brackets and edge ticks.
void paint_frame_brackets(QPainter& p, const QRectF& bounds);

}  // namespace orvel_ui::windows::shot_annotate
