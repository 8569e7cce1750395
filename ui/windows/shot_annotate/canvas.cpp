#include "ui/windows/shot_annotate/canvas.hpp"

#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPaintEngine>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>
#include <QtGui/QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/work_pool.hpp"
#include "ui/windows/shot_annotate/canvas_overlay.hpp"
#include "ui/windows/shot_annotate/controls.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

using orvel_app::annotate::AnnotateTool;
using orvel_app::annotate::ViewPoint;
using orvel_app::annotate::ViewRect;

QRectF qrect(const ViewRect& r) { return {r.x, r.y, r.w, r.h}; }

// Opaque rows written straight into the image the painter draws into (the
// window's backing store), in bands on the shared pool at once: at 2x a
// held slider's frame is 13 MB, and the painter's copy of it on the
// window's thread alone took a sixth of the frame. False, with nothing
// written, where the painter does not draw into such an image one to one,
// or where the repaint does not cover the rows (the painter clips to it;
// this does not).
// Rows of the picture not made yet (`unfilled`, with `first_row` the
// picture's row of `rows`' first) are enlarged straight into the image from
// their draft instead.
bool write_rows_into_device(QPainter& p, const QRegion& repainted, const QRectF& at, const QImage& rows,
                            const orvel_app::annotate::UnfilledRows* unfilled, int first_row) {
  QPaintEngine* engine = p.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster || p.hasClipping() || p.opacity() < 1.0 ||
      p.compositionMode() != QPainter::CompositionMode_SourceOver)
    return false;
  QPaintDevice* device = engine->paintDevice();
  if (!device || device->devType() != QInternal::Image) return false;
  const auto* target = static_cast<const QImage*>(device);
  if (target->format() != QImage::Format_RGB32 && target->format() != QImage::Format_ARGB32_Premultiplied)
    return false;
  if (rows.format() != QImage::Format_RGB32) return false;
  const QTransform t = p.deviceTransform();
  if (t.type() > QTransform::TxScale) return false;
  const QRectF mapped = t.mapRect(at);
  const QRect whole(static_cast<int>(std::lround(mapped.left())), static_cast<int>(std::lround(mapped.top())),
                    rows.width(), rows.height());
  constexpr qreal kOff = 1e-3;
  if (std::abs(mapped.left() - whole.left()) > kOff || std::abs(mapped.top() - whole.top()) > kOff ||
      std::abs(mapped.width() - whole.width()) > kOff || std::abs(mapped.height() - whole.height()) > kOff)
    return false;
  if (!target->rect().contains(whole)) return false;
  if (!(QRegion(at.toAlignedRect()) - repainted).isEmpty()) return false;
  const qsizetype to_stride = target->bytesPerLine();
  const qsizetype from_stride = rows.bytesPerLine();
  // Not bits(): an image shared with another would be copied, and the rows
  // written into the copy. The engine itself draws through these bytes.
  auto* to = const_cast<uchar*>(target->constBits()) + whole.top() * to_stride + qsizetype{whole.left()} * 4;
  const uchar* from = rows.constBits();
  const auto line = static_cast<size_t>(rows.width()) * 4;
  // The rows' alpha bytes are 0xff, as either format wants of opaque pixels.
  p.beginNativePainting();
  const int64_t made_first =
      unfilled ? std::clamp<int64_t>(int64_t{unfilled->rows().first} - first_row, 0, rows.height()) : 0;
  const int64_t made_end =
      unfilled ? std::clamp<int64_t>(int64_t{unfilled->rows().end} - first_row, made_first, rows.height())
               : 0;
  orvel_base::for_rows(
      0, rows.height(), uint64_t(rows.width()) * uint64_t(rows.height()), [&](int64_t first, int64_t end) {
        const int64_t a = std::clamp(made_first, first, end);
        const int64_t z = std::clamp(made_end, a, end);
        for (int64_t y = first; y < a; ++y) std::memcpy(to + y * to_stride, from + y * from_stride, line);
        if (a < z)
          unfilled->make(to + a * to_stride, static_cast<size_t>(to_stride),
                         static_cast<uint32_t>(first_row + a), static_cast<uint32_t>(first_row + z));
        for (int64_t y = z; y < end; ++y) std::memcpy(to + y * to_stride, from + y * from_stride, line);
      });
  p.endNativePainting();
  return true;
}

}  // namespace

// ---- cache -------------------------------------------------------------------

const QImage& CanvasCache::scaled(const orvel_app::annotate::CanvasPicture& picture, QSize size) {
  if (picture.pixels != source_) {
    source_ = picture.pixels;
    wrapped_ = QImage();
    scaled_ = QImage();
    scaled_size_ = QSize();
    const auto w = static_cast<int>(picture.size.width);
    const auto h = static_cast<int>(picture.size.height);
    if (source_ && w > 0 && h > 0 && source_->size() >= size_t(w) * size_t(h) * 4) {
      // The picture's pixels are straight BGRA (a picture opened with see-
      // through parts keeps them so): read as premultiplied, a half
      // transparent red would show near-black and faint pixels near opaque.
      // Opaque rows are the same bytes either way (`direct_rows`).
      wrapped_ = QImage(source_->data(), w, h, w * 4, QImage::Format_ARGB32);
    }
  }
  if (wrapped_.isNull() || size.isEmpty() || size == wrapped_.size()) return wrapped_;
  if (size != scaled_size_) {
    scaled_ = wrapped_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled_size_ = size;
    ++scalings_;
  }
  return scaled_;
}

void CanvasCache::clear() {
  source_.reset();
  wrapped_ = QImage();
  scaled_ = QImage();
  scaled_size_ = QSize();
}

// ---- canvas ------------------------------------------------------------------

AnnotateCanvas::AnnotateCanvas(ShotAnnotateView* view, orvel_app::annotate::EditorModel& model)
    : QWidget(view), view_(view), model_(model) {
  setObjectName("shot-annotate-canvas");
  setMouseTracking(true);
  // The canvas paints every pixel of what it repaints, the editor's
  // background included: nothing beneath it is painted first, which during a
  // drag cost more than the canvas's own frame.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void AnnotateCanvas::record_bounds() {
  const QPoint origin = mapTo(view_, QPoint(0, 0));
  if (model_.canvas_bounds.record(static_cast<float>(origin.x()), static_cast<float>(origin.y()),
                                  static_cast<float>(width()), static_cast<float>(height()))) {
    update();
  }
}

void AnnotateCanvas::resizeEvent(QResizeEvent*) { record_bounds(); }
void AnnotateCanvas::moveEvent(QMoveEvent*) { record_bounds(); }

ViewPoint AnnotateCanvas::to_model(QPointF local) const {
  const QPointF at = mapTo(view_, local);
  return {static_cast<float>(at.x()), static_cast<float>(at.y())};
}

std::optional<QRectF> AnnotateCanvas::frame_rect() const {
  const auto r = model_.image_view_rect();
  if (!r) return std::nullopt;
  const QPoint origin = mapTo(view_, QPoint(0, 0));
  return qrect(*r).translated(-origin);
}

bool AnnotateCanvas::wants_checkerboard() const {
  const auto& look = model_.look;
  // The canvas's own corner radius (the background holds it while there is
  // one), not the background's outer corners.
  const float radius = look.background ? look.background->canvas_radius : look.canvas_radius;
  if (radius >= 0.5f) return true;
  if (look.background && look.background->fill == orvel_app::BackgroundFill::Transparent) return true;
  return !look.background && model_.captures.size() >= 2;
}

void AnnotateCanvas::paintEvent(QPaintEvent* event) {
  if (devicePixelRatioF() != model_.device_ratio) {
    // Moved to a screen of another density: the display image is remade
    // for its device pixels, after this frame.
    QTimer::singleShot(0, this, [this] { model_.set_device_ratio(devicePixelRatioF()); });
  }
  QPainter p(this);
  const std::optional<QRectF> frame = frame_rect();
  painted_frame_ = frame;
  repainted_ = event->rect();
  const orvel_app::annotate::CanvasPicture picture = model_.shown_picture();
  painted_picture_ = picture.pixels.get();
  // The picture's opaque rows are copied onto the window as they are: what
  // would lie beneath them (the editor's background, the checkerboard) is
  // not painted first, nor are they blended over it. During a look
  // slider's drag those three passes over the whole frame took longer than
  // the frame's copy to the screen.
  const std::optional<DirectRows> direct = frame ? direct_rows(*frame) : std::nullopt;
  // A draft's rows not made yet are enlarged into the window with the
  // direct rows; any other way of showing the picture reads them.
  const bool makes_rows = direct && direct->makes_unfilled && !model_.text_edit;
  if (!makes_rows) picture.fill();
  const QRegion beside = direct ? QRegion(event->rect()) - QRegion(direct->inner) : QRegion(event->rect());
  for (const QRect& r : beside) p.fillRect(r, EditorPalette::current().bg);
  if (frame) {
    // Row 2: the image frame, rounded by 4 px and clipped. A repaint clear
    // of the four corners (a drag's, mostly) needs only the frame's
    // rectangle, which the painter clips far faster than a path: a
    // rectangle that misses every corner lies within the frame's middle
    // band across or down.
    p.save();
    const QRectF square_ends = frame->adjusted(0, kFrameRadius, 0, -kFrameRadius);
    const QRectF square_sides = frame->adjusted(kFrameRadius, 0, -kFrameRadius, 0);
    const QRectF repainted = QRectF(event->rect());
    if (square_ends.contains(repainted.intersected(*frame)) ||
        square_sides.contains(repainted.intersected(*frame))) {
      p.setClipRect(*frame);
    } else {
      QPainterPath clip;
      clip.addRoundedRect(*frame, kFrameRadius, kFrameRadius);
      p.setClipPath(clip);
    }
    if (direct) {
      // Only the rows above and below the copied ones: the checkerboard's
      // few cells there, and the picture over them.
      p.setClipRegion(beside, Qt::IntersectClip);
      if (wants_checkerboard()) {
        const QRectF shown = frame->intersected(QRectF(rect()));
        paint_checker_cells(p, *frame,
                            shown.intersected(QRectF(shown.left(), shown.top(), shown.width(),
                                                     direct->rows.top() - shown.top())));
        paint_checker_cells(p, *frame,
                            shown.intersected(QRectF(shown.left(), direct->rows.bottom(), shown.width(),
                                                     shown.bottom() - direct->rows.bottom())));
      }
    } else if (wants_checkerboard()) {
      paint_checkerboard(p, *frame);
    }
    paint_picture(p, *frame);
    p.restore();
    if (direct) {
      if (write_rows_into_device(p, event->region(), direct->rows, direct->image,
                                 makes_rows ? picture.unfilled.get() : nullptr, direct->first_row)) {
        ++rows_written_;
      } else {
        picture.fill();
        p.drawImage(direct->rows, direct->image);
      }
    }
    // The typed layer is drawn over the very pixels shown beneath it.
    const QImage* under = nullptr;
    if (picture.pixels) {
      const qreal dpr = devicePixelRatioF();
      const QSize device(std::max(1, static_cast<int>(std::lround(frame->width() * dpr))),
                         std::max(1, static_cast<int>(std::lround(frame->height() * dpr))));
      const QImage& img = cache_.scaled(picture, device);
      if (!img.isNull()) under = &img;
    }
    text_painter_.paint(p, model_, *frame, under);
  }
  paint_marker(p);
  paint_live(p);
  paint_lifted_capture(p);
  paint_selection(p);
  paint_crop(p);
  paint_slice_band(p);
  // Only a held look slider's frames read it back (`sync`); a live drag's
  // frames work out their own.
  if (model_.bg_panel.slider_drag || model_.shot3d_slider_drag) {
    painted_gesture_ = gesture_rect();
  } else {
    painted_gesture_.reset();
  }
}

// The model draws its records in canvas-local pixels already.
QPointF AnnotateCanvas::model_offset() const { return {}; }

bool AnnotateCanvas::live_drag() const {
  return model_.drag && orvel_app::annotate::drag_layers_paint_live(model_);
}

void AnnotateCanvas::sync(uint32_t dirty) {
  // A drag's moves repaint what the gesture covers as they come
  // (mouseMoveEvent); a move that changed nothing else leaves the rest of
  // the canvas as it is.
  constexpr uint32_t kGestureMove = orvel_app::annotate::kDirtyView | orvel_app::annotate::kDirtyCanvas;
  if (live_drag() && (dirty & ~kGestureMove) == 0 && frame_rect() == painted_frame_ &&
      model_.shown_picture().pixels.get() == painted_picture_) {
    return;
  }
  // A look slider's motion reaches the canvas only through the picture its
  // compose brings: painting the picture already shown meanwhile would
  // only hold that frame up.
  constexpr uint32_t kLookMove =
      orvel_app::annotate::kDirtyLook | orvel_app::annotate::kDirtyCanvas | orvel_app::annotate::kDirtyPanels;
  if ((model_.bg_panel.slider_drag || model_.shot3d_slider_drag) && (dirty & ~kLookMove) == 0 &&
      frame_rect() == painted_frame_ && model_.shown_picture().pixels.get() == painted_picture_) {
    return;
  }
  // Its picture lands in the frame the last one filled: the editor's
  // background beside the frame, filled and sent to the server again at
  // every frame, was a tenth of a 2x frame's cost.
  if ((model_.bg_panel.slider_drag || model_.shot3d_slider_drag) && (dirty & ~kLookMove) == 0 &&
      painted_frame_ && painted_gesture_ && frame_rect() == painted_frame_ &&
      draws_only_frame_and_gesture()) {
    update(painted_frame_->toAlignedRect().united(*painted_gesture_).united(gesture_rect()));
    return;
  }
  // A keystroke repaints the typed layer's part alone, over the same picture.
  if (dirty == orvel_app::annotate::kDirtyEditedText && painted_frame_ && frame_rect() == painted_frame_ &&
      model_.shown_picture().pixels.get() == painted_picture_) {
    if (const std::optional<QRect> changed = text_painter_.damage(model_, *painted_frame_)) {
      update(*changed);
      return;
    }
  }
  update();
}

QRect AnnotateCanvas::gesture_rect() const {
  namespace a = orvel_app::annotate;
  QRectF r;
  const auto add = [&r](float x, float y, float pad) {
    r = r.united(QRectF(x - pad, y - pad, 2 * pad, 2 * pad));
  };
  if (live_drag()) {
    const orvel_app::LayerList live = a::live_layers(model_);
    for (const a::LiveRecord& rec : a::live_layer_shapes(model_, live)) {
      // Joins, caps and antialiasing reach past half the width.
      const float pad = rec.width * 2.0f + 4.0f;
      for (const a::ViewPoint& pt : rec.points) add(pt.x, pt.y, pad);
      if (rec.kind == a::LiveRecord::Kind::Shape) {
        // Turned about its centre, the box stays within its circumcircle.
        const float half = std::hypot(rec.box.w, rec.box.h) / 2.0f;
        add(rec.box.x + rec.box.w / 2.0f, rec.box.y + rec.box.h / 2.0f, half + pad);
      }
      if (rec.kind == a::LiveRecord::Kind::Arrow && rec.head == orvel_app::OverlayArrowHead::Taper) {
        for (const a::ViewPoint& pt : a::taper_arrow_outline(rec.points, rec.width)) add(pt.x, pt.y, 4.0f);
      } else if (rec.kind == a::LiveRecord::Kind::Arrow && rec.points.size() >= 2) {
        const size_t n = rec.points.size();
        for (const auto& [from, tip] :
             {std::pair{rec.points[n - 2], rec.points[n - 1]}, std::pair{rec.points[1], rec.points[0]}}) {
          for (const a::ViewPoint& pt : a::arrow_head_path(rec.head == orvel_app::OverlayArrowHead::None
                                                               ? orvel_app::OverlayArrowHead::Filled
                                                               : rec.head,
                                                           from, tip, rec.width)
                                            .points)
            add(pt.x, pt.y, pad);
        }
      }
    }
    for (const a::LiveLabel& l : a::live_text_labels(model_, live)) {
      r = r.united(QRectF(l.box.x, l.box.y, l.box.w, l.box.h).adjusted(-4, -4, 4, 4));
    }
  }
  // Boxes and handles: 16 px handles with their ring.
  if (selection_boxes_shown(model_)) {
    for (const a::SelectionBox& box : a::selection_boxes_live(model_))
      for (const a::ViewPoint& c : box.corners) add(c.x, c.y, 12.0f);
  }
  for (const auto& box :
       {a::capture_selection_box(model_), a::overlay_selection_box(model_), new_shape_box(model_)})
    if (box)
      for (const a::ViewPoint& c : box->corners) add(c.x, c.y, 12.0f);
  for (const HandlePoint& h : arrow_handle_points(model_)) add(h.at.x, h.at.y, 10.0f);
  for (const HandlePoint& h : bubble_handle_points(model_)) add(h.at.x, h.at.y, 10.0f);
  if (pointer_inside_ || model_.drag) {
    if (const auto marker = tool_marker(model_, model_offset()))
      r = r.united(marker->rect.adjusted(-2, -2, 2, 2));
  }
  return r.toAlignedRect().intersected(rect());
}

bool AnnotateCanvas::draws_only_frame_and_gesture() const {
  return !model_.crop_active && !model_.slice_band && !model_.text_edit && !model_.drag &&
         held_records_.empty() && held_labels_.empty() && !orvel_app::annotate::lifted_capture(model_);
}

// Row 3: the highlighter and mosaic marker while the pointer is over the
// canvas or a drag runs.
void AnnotateCanvas::paint_marker(QPainter& p) const {
  if (!pointer_inside_ && !model_.drag) return;
  if (const auto marker = tool_marker(model_, model_offset())) paint_tool_marker(p, *marker);
}

// Row 4: the layers being drawn or dragged, as vectors over the picture.
void AnnotateCanvas::paint_live(QPainter& p) {
  const QPointF offset = model_offset();
  if (model_.drag && orvel_app::annotate::drag_layers_paint_live(model_)) {
    const orvel_app::LayerList live = orvel_app::annotate::live_layers(model_);
    last_records_ = orvel_app::annotate::live_layer_shapes(model_, live);
    last_labels_ = orvel_app::annotate::live_text_labels(model_, live);
    held_records_.clear();
    held_labels_.clear();
    ++live_frames_;
    paint_live_records(p, last_records_, offset);
    paint_live_labels(p, last_labels_, offset);
    return;
  }
  if (!model_.drag && !last_records_.empty()) {
    // The drag just ended: its layers stay painted until the new picture.
    held_records_ = std::move(last_records_);
    held_labels_ = std::move(last_labels_);
    last_records_.clear();
    last_labels_.clear();
  }
  if (!held_records_.empty() || !held_labels_.empty()) {
    paint_live_records(p, held_records_, offset);
    paint_live_labels(p, held_labels_, offset);
  }
}

void AnnotateCanvas::picture_installed() {
  if (model_.drag) return;
  // The ended drag's layers are in the picture now, also when no frame has
  // painted them since the release.
  last_records_.clear();
  last_labels_.clear();
  if (held_records_.empty() && held_labels_.empty()) return;
  held_records_.clear();
  held_labels_.clear();
  update();
}

// Rows 7, 11, 12 and 13.
void AnnotateCanvas::paint_selection(QPainter& p) const {
  const QPointF offset = model_offset();
  const HandleColours colours = handle_colours(EditorPalette::current());
  // The text being typed shows its own edit box, without handles.
  const bool typing = model_.text_edit.has_value();
  if (selection_boxes_shown(model_) && !typing) {
    for (const auto& box : orvel_app::annotate::selection_boxes_live(model_))
      paint_selection_box(p, box, offset, colours);
  }
  // Rows 8 to 10: the selected capture's and image overlay's boxes, and the
  // guides a capture move snaps to.
  if (const auto box = orvel_app::annotate::capture_selection_box(model_))
    paint_selection_box(p, *box, offset, colours);
  if (const auto box = orvel_app::annotate::overlay_selection_box(model_))
    paint_selection_box(p, *box, offset, colours);
  paint_snap_guides(p, orvel_app::annotate::snap_guide_lines(model_), offset);
  if (const auto box = new_shape_box(model_)) paint_selection_box(p, *box, offset, colours);
  paint_arrow_handles(p, arrow_handle_points(model_), offset, colours);
  if (!typing) paint_bubble_handles(p, bubble_handle_points(model_), offset, colours);
}

// Rows 5 and 6: a capture being dragged leaves a hole where it was and is
// drawn, with a shadow, where it goes.
void AnnotateCanvas::paint_lifted_capture(QPainter& p) const {
  const auto lifted = orvel_app::annotate::lifted_capture(model_);
  if (!lifted) return;
  const QPointF offset = model_offset();
  const QRectF hole = qrect(lifted->hole).translated(offset);
  p.save();
  p.setClipRect(hole);
  paint_checker_cells(p, hole, hole.intersected(QRectF(rect())));
  p.restore();
  const auto w = static_cast<int>(lifted->width);
  const auto h = static_cast<int>(lifted->height);
  if (!lifted->image || w <= 0 || h <= 0 || lifted->image->size() < size_t(w) * size_t(h) * 4) return;
  QPolygonF to;
  for (const ViewPoint& c : lifted->corners) to << QPointF(c.x, c.y) + offset;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // A soft shadow 2 px below: rings of faint black about the outline.
  p.setBrush(Qt::NoBrush);
  const QPolygonF shadow = to.translated(0, 2);
  for (int k = 0; k < 4; ++k) {
    p.setPen(QPen(QColor(0, 0, 0, 14), 8 - 2 * k, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolygon(shadow);
  }
  QTransform t;
  const QImage img(lifted->image->data(), w, h, w * 4, QImage::Format_ARGB32);
  // Four corners each: a polygon made from a rectangle is closed with a
  // fifth point, and quadToQuad maps no such polygon.
  const QPolygonF from({QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)});
  if (to.size() == 4 && QTransform::quadToQuad(from, to, t)) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setTransform(t, true);
    p.drawImage(QPointF(0, 0), img);
  }
  p.restore();
}

// Row 2a: white, with #C8C8C8 squares on odd cells.
void paint_checker_cells(QPainter& p, const QRectF& frame, const QRectF& shown) {
  const qreal w = frame.width();
  const qreal h = frame.height();
  p.fillRect(frame, Qt::white);
  const qreal c = std::clamp(std::max(w, h) / 32.0, 8.0, 16.0);
  const QColor grey(200, 200, 200);
  const int cols = static_cast<int>(std::ceil(w / c));
  const int rows = static_cast<int>(std::ceil(h / c));
  // Only the cells that show: a zoomed frame can be far larger than the canvas.
  const int i0 = std::max(0, static_cast<int>((shown.left() - frame.left()) / c));
  const int j0 = std::max(0, static_cast<int>((shown.top() - frame.top()) / c));
  const int i1 = std::min(cols, static_cast<int>(std::ceil((shown.right() - frame.left()) / c)));
  const int j1 = std::min(rows, static_cast<int>(std::ceil((shown.bottom() - frame.top()) / c)));
  for (int j = j0; j < j1; ++j) {
    for (int i = i0; i < i1; ++i) {
      if (((i + j) & 1) == 0) continue;
      const QRectF cell(frame.left() + i * c, frame.top() + j * c, std::min(c, w - i * c),
                        std::min(c, h - j * c));
      if (cell.width() > 0 && cell.height() > 0) p.fillRect(cell, grey);
    }
  }
}

void CheckerCache::paint(QPainter& p, const QRectF& frame, const QRectF& shown, qreal device_ratio) {
  if (shown.isEmpty()) return;
  // Moved by whole device pixels the cells fall on the same pixels; at a
  // fractional pixel density they would not.
  if (device_ratio != std::round(device_ratio)) {
    paint_checker_cells(p, frame, shown);
    return;
  }
  const QPointF origin(std::floor(shown.left()), std::floor(shown.top()));
  const QRectF local = frame.translated(-origin);
  const QRectF local_shown = shown.translated(-origin);
  if (image_.isNull() || local != frame_ || local_shown != shown_ ||
      image_.devicePixelRatio() != device_ratio) {
    const QSize size(static_cast<int>(std::ceil(local_shown.right())),
                     static_cast<int>(std::ceil(local_shown.bottom())));
    image_ = QImage(size * device_ratio, QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(device_ratio);
    image_.fill(Qt::transparent);
    QPainter q(&image_);
    paint_checker_cells(q, local, local_shown);
    frame_ = local;
    shown_ = local_shown;
    ++drawn_;
  }
  p.drawImage(origin, image_);
}

std::optional<AnnotateCanvas::DirectRows> AnnotateCanvas::direct_rows(const QRectF& frame) {
  const orvel_app::annotate::CanvasPicture picture = model_.shown_picture();
  if (!picture.pixels || picture.opaque_rows.count() == 0) return std::nullopt;
  const qreal dpr = devicePixelRatioF();
  // At a fractional density the painter rounds the canvas's place in the
  // window to device pixels its own way: the rows copied and those blended
  // would not meet on the same device row.
  if (dpr != std::round(dpr)) return std::nullopt;
  const QSize device(std::max(1, static_cast<int>(std::lround(frame.width() * dpr))),
                     std::max(1, static_cast<int>(std::lround(frame.height() * dpr))));
  const QImage& img = cache_.scaled(picture, device);
  // Scaled to the frame, the picture's rows are not the window's.
  if (img.isNull() || img.size() != device || img.constBits() != picture.pixels->data()) return std::nullopt;
  // Clear of the frame's rounded corners, which clip the picture.
  const int corner = static_cast<int>(std::ceil(kFrameRadius * dpr));
  const int first = std::max(static_cast<int>(picture.opaque_rows.first), corner);
  const int end = std::min(static_cast<int>(picture.opaque_rows.end), img.height() - corner);
  if (end - first < 2 * corner) return std::nullopt;
  DirectRows d;
  d.first_row = first;
  d.makes_unfilled = picture.unfilled && !picture.unfilled->filled() &&
                     static_cast<int>(picture.unfilled->rows().first) >= first &&
                     static_cast<int>(picture.unfilled->rows().end) <= end;
  // Opaque throughout, the rows are the same bytes read without their alpha,
  // which the painter copies where it would blend.
  d.image = QImage(img.constBits() + static_cast<qsizetype>(first) * img.bytesPerLine(), img.width(),
                   end - first, img.bytesPerLine(), QImage::Format_RGB32);
  const QPointF at(std::round(frame.left() * dpr) / dpr, std::round(frame.top() * dpr) / dpr);
  d.rows = QRectF(at.x(), at.y() + first / dpr, img.width() / dpr, (end - first) / dpr);
  // The whole view pixels the rows cover, which nothing else paints.
  d.inner =
      QRect(QPoint(static_cast<int>(std::ceil(d.rows.left())), static_cast<int>(std::ceil(d.rows.top()))),
            QPoint(static_cast<int>(std::floor(d.rows.right())) - 1,
                   static_cast<int>(std::floor(d.rows.bottom())) - 1));
  if (d.inner.isEmpty()) return std::nullopt;
  return d;
}

void AnnotateCanvas::paint_checkerboard(QPainter& p, const QRectF& frame) {
  // A canvas with see-through corners paints this under every frame of a
  // drag: its thousand-odd cells cost more than the picture over them, so
  // they are drawn once for each size and place of the frame.
  checker_.paint(p, frame, frame.intersected(QRectF(rect())), devicePixelRatioF());
}

// Row 2b: the shown picture at the frame's size, from the cache.
void AnnotateCanvas::paint_picture(QPainter& p, const QRectF& frame) {
  const orvel_app::annotate::CanvasPicture picture = model_.shown_picture();
  if (!picture.pixels) return;
  const qreal dpr = devicePixelRatioF();
  const QSize device(std::max(1, static_cast<int>(std::lround(frame.width() * dpr))),
                     std::max(1, static_cast<int>(std::lround(frame.height() * dpr))));
  const QImage& img = cache_.scaled(picture, device);
  if (img.isNull()) return;
  ++picture_frames_;
  if (img.size() == device) {
    // One picture pixel to each device pixel: the target is the frame in
    // view pixels, its corner on a device pixel, its size the picture's.
    const QPointF at(std::round(frame.left() * dpr) / dpr, std::round(frame.top() * dpr) / dpr);
    p.drawImage(QRectF(at, QSizeF(img.width() / dpr, img.height() / dpr)), img,
                QRectF(0, 0, img.width(), img.height()));
    return;
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(frame, img);
}

// Rows 14 and 15: the shade around the crop rectangle and its frame.
void AnnotateCanvas::paint_crop(QPainter& p) const {
  std::optional<orvel_app::annotate::NormRect> crop;
  if (model_.crop_active) crop = model_.crop_rect;
  std::optional<std::pair<ViewPoint, ViewPoint>> dragged;
  if (model_.drag && model_.drag->kind == orvel_app::annotate::DragKind::CropNew) {
    dragged = std::pair{model_.drag->start, model_.drag->current};
  }
  const auto r = orvel_app::annotate::crop_view_rect(model_.canvas_view(), crop, dragged);
  if (!r) return;
  const QRectF c = qrect(*r);
  const QColor shade(0, 0, 0, 166);
  const QRectF all = rect();
  if (c.top() > 0.5) p.fillRect(QRectF(0, 0, all.width(), c.top()), shade);
  if (all.height() - c.bottom() > 0.5)
    p.fillRect(QRectF(0, c.bottom(), all.width(), all.height() - c.bottom()), shade);
  if (c.left() > 0.5) p.fillRect(QRectF(0, c.top(), c.left(), c.height()), shade);
  if (all.width() - c.right() > 0.5)
    p.fillRect(QRectF(c.right(), c.top(), all.width() - c.right(), c.height()), shade);
  paint_frame_brackets(p, QRectF(c.topLeft(), QSizeF(std::max(c.width(), 1.0), std::max(c.height(), 1.0))));
}

// Row 17: the band a slice cut would remove.
void AnnotateCanvas::paint_slice_band(QPainter& p) const {
  std::optional<std::pair<float, float>> dragged;
  if (model_.drag && model_.drag->kind == orvel_app::annotate::DragKind::SliceNew) {
    dragged = std::pair{model_.drag->start.y, model_.drag->current.y};
  }
  const auto r = orvel_app::annotate::slice_band_view_rect(model_.canvas_view(), model_.slice_band, dragged);
  if (!r || r->h <= 0.5f) return;
  // The band spans the picture, not the margin beside it.
  const QRectF band(r->x, r->y, r->w, r->h);
  p.fillRect(band, QColor(0xE1, 0x1D, 0x48, 77));
  paint_frame_brackets(p, band);
}

void paint_frame_brackets(QPainter& p, const QRectF& b) {
  const qreal x = b.x(), y = b.y(), w = b.width(), h = b.height();
  const QColor a(255, 255, 255, 240);
  const QColor faint(255, 255, 255, 153);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);
  auto pen = [](const QColor& c, qreal width) {
    QPen pen(c, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(4);
    return pen;
  };
  p.setPen(pen(a, 1.5));
  p.drawRect(QRectF(x, y, w, h));
  p.setPen(pen(faint, 1.0));
  p.drawLine(QPointF(x + w / 3, y), QPointF(x + w / 3, y + h));
  p.drawLine(QPointF(x, y + h / 3), QPointF(x + w, y + h / 3));
  p.drawLine(QPointF(x + 2 * w / 3, y), QPointF(x + 2 * w / 3, y + h));
  p.drawLine(QPointF(x, y + 2 * h / 3), QPointF(x + w, y + 2 * h / 3));
  // The comparisons take a NaN side as the smaller, so the paint never stops.
  const auto fmin = [](qreal u, qreal v) { return std::isnan(u) || u < v ? u : v; };
  qreal len = fmin(fmin(0.18 * w, 18.0), 0.18 * h);
  if (!(len > 10.0)) len = 10.0;
  p.setPen(pen(a, 3.0));
  const auto poly = [&](QPointF p0, QPointF p1, QPointF p2) {
    const QPointF pts[3] = {p0, p1, p2};
    p.drawPolyline(pts, 3);
  };
  poly({x, y + len}, {x, y}, {x + len, y});
  poly({x + w - len, y}, {x + w, y}, {x + w, y + len});
  poly({x, y + h - len}, {x, y + h}, {x + len, y + h});
  poly({x + w - len, y + h}, {x + w, y + h}, {x + w, y + h - len});
  const qreal tick = fmin(fmin(0.12 * w, 12.0), 0.12 * h);
  const qreal half = tick > 8.0 ? tick / 2 : 4.0;
  p.drawLine(QPointF(x + w / 2 - half, y), QPointF(x + w / 2 + half, y));
  p.drawLine(QPointF(x + w / 2 - half, y + h), QPointF(x + w / 2 + half, y + h));
  p.drawLine(QPointF(x, y + h / 2 - half), QPointF(x, y + h / 2 + half));
  p.drawLine(QPointF(x + w, y + h / 2 - half), QPointF(x + w, y + h / 2 + half));
  p.restore();
}

}  // namespace orvel_ui::windows::shot_annotate
