// The editor's canvas: the shown picture fitted, zoomed and panned, with
// the overlays drawn above it row by row (bottom to top), and the routing of
// the pointer and the wheel into the model.
//
// Painting reads the model and a cache of the picture scaled to its place
// on screen, so a pan repaints by moving a ready image and a zoom step
// scales it once; the document itself is composed off the UI thread.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "app/annotate/gestures.hpp"
#include "app/annotate/hit_test.hpp"
#include "app/annotate/live_layers.hpp"
#include "ui/windows/shot_annotate/text_editing.hpp"

class QPainter;
class QSinglePointEvent;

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

// White with #C8C8C8 squares on odd cells over `frame`, the cells drawn only
// within `shown`.
void paint_checker_cells(QPainter& p, const QRectF& frame, const QRectF& shown);

// The checkerboard of a frame drawn once and kept: the same pixels as
// `paint_checker_cells` for as long as the frame keeps its size and its
// place within a pixel.
class CheckerCache {
 public:
  void paint(QPainter& p, const QRectF& frame, const QRectF& shown, qreal device_ratio);
  // Times the cells were drawn.
  uint64_t drawn() const { return drawn_; }

 private:
  QImage image_;
  QRectF frame_;  // the frame and its shown part, from the image's corner
  QRectF shown_;
  uint64_t drawn_ = 0;
};

class AnnotateCanvas : public QWidget {
 public:
  AnnotateCanvas(ShotAnnotateView* view, orvel_app::annotate::EditorModel& model);

  const CanvasCache& cache() const { return cache_; }
  // Frames painted with a picture in them.
  uint64_t picture_frames() const { return picture_frames_; }
  // Frames whose opaque rows went straight into the window's backing store.
  uint64_t rows_written() const { return rows_written_; }
  // The bounds of what the last frame repainted, in this widget's pixels.
  QRect repainted() const { return repainted_; }
  // The canvas bounds in the view's coordinates (the model's window pixels).
  void record_bounds();
  // Shows the model's cursor for the pointer's place and the gesture.
  void sync_cursor();
  // A new canvas picture is in: what a finished drag left painted over the
  // old one goes.
  void picture_installed();
  // Frames that painted live records over the cached picture.
  uint64_t live_frames() const { return live_frames_; }
  // The editor synced the model's `dirty` flags: repaints what they touch.
  // During a drag whose layers are painted live, a change of the view
  // alone that leaves the picture where it was (the colour read-out under
  // the pointer) repaints nothing: the move repaints its own damage.
  void sync(uint32_t dirty);
  // What the pointer gestures need from the window (text measuring, the
  // destructive-edit notice, starting a text edit).
  orvel_app::annotate::GestureHooks gesture_hooks;
  // The text layer being typed, drawn over the picture.
  const TextEditPainter& text_painter() const { return text_painter_; }

  // The rounding of the frame's corners, view pixels.
  static constexpr qreal kFrameRadius = 4;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;

 private:
  // One function per row of the paint order.
  void paint_checkerboard(QPainter& p, const QRectF& frame);
  void paint_picture(QPainter& p, const QRectF& frame);
  // The picture's opaque rows as the canvas copies them one to one: the
  // rows without their alpha, where they go in view pixels, and the whole
  // view pixels they cover. None when the picture is scaled to the frame or
  // has too few such rows.
  struct DirectRows {
    QImage image;
    QRectF rows;
    QRect inner;
    int first_row = 0;  // the picture's row of the image's first
    // The picture's unfilled rows lie within these, to be made as they
    // are written.
    bool makes_unfilled = false;
  };
  std::optional<DirectRows> direct_rows(const QRectF& frame);
  void paint_crop(QPainter& p) const;
  void paint_slice_band(QPainter& p) const;
  // Rows 3, 4, 7, 11, 12 and 13: the marker, the live layers, the selection
  // boxes, the new shape's box and the arrow and text bubble handles.
  void paint_marker(QPainter& p) const;
  void paint_live(QPainter& p);
  void paint_selection(QPainter& p) const;
  // What the rows that follow a gesture (live layers and labels, selection
  // boxes and handles, the marker) cover now, in this widget's pixels.
  QRect gesture_rect() const;
  // Whether all the canvas draws over its picture lies within the frame and
  // `gesture_rect`: no crop shade, slice band, lifted capture, text being
  // typed or drag's layers.
  bool draws_only_frame_and_gesture() const;
  // Whether a drag runs whose layers are painted live.
  bool live_drag() const;
  void paint_lifted_capture(QPainter& p) const;

  orvel_app::annotate::PointerInput pointer_input(const QSinglePointEvent& event) const;
  // The presses of the 3D tab and the right button; true when taken.
  bool press_3d(QMouseEvent* event);

  // What turns the model's canvas-local records into this widget's pixels.
  QPointF model_offset() const;
  // A point of this widget in the model's window pixels.
  orvel_app::annotate::ViewPoint to_model(QPointF local) const;
  // The image frame in this widget's coordinates.
  std::optional<QRectF> frame_rect() const;
  bool wants_checkerboard() const;

  ShotAnnotateView* view_;
  orvel_app::annotate::EditorModel& model_;
  CanvasCache cache_;
  CheckerCache checker_;
  uint64_t picture_frames_ = 0;
  uint64_t rows_written_ = 0;
  uint64_t live_frames_ = 0;
  // The records of a drag painted live, kept over the picture after the
  // release until the picture with the committed change comes in.
  std::vector<orvel_app::annotate::LiveRecord> held_records_;
  std::vector<orvel_app::annotate::LiveLabel> held_labels_;
  std::vector<orvel_app::annotate::LiveRecord> last_records_;
  std::vector<orvel_app::annotate::LiveLabel> last_labels_;
  // What the gesture's rows covered when the last move asked for a repaint,
  // and the frame and picture of the last paint.
  QRect gesture_rect_;
  std::optional<QRectF> painted_frame_;
  const void* painted_picture_ = nullptr;
  // `gesture_rect` as the last frame drew it, when a look slider was held.
  std::optional<QRect> painted_gesture_;
  QRect repainted_;  // the last frame's repaint, bounded
  bool pointer_inside_ = false;
  // A press placed the caret in the text being typed; moves select.
  bool selecting_text_ = false;
  TextEditPainter text_painter_;
};

// The Qt cursor shape of a canvas cursor.
Qt::CursorShape cursor_shape(orvel_app::annotate::CanvasCursor cursor);

// The crop frame: outline, thirds, corner brackets and edge ticks.
void paint_frame_brackets(QPainter& p, const QRectF& bounds);

}  // namespace orvel_ui::windows::shot_annotate
