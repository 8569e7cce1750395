// The canvas's input: the pointer and the wheel go to the model's gestures
// as they come, and the cursor follows what the model says lies under the
// pointer. The canvas only translates Qt's events; what a press, a move or
// a release does is the model's. The window's keys are named here too.
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <algorithm>
#include <utility>

#include "app/annotate/look_edit.hpp"
#include "app/raster/text_raster.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/input.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

using orvel_app::annotate::CanvasCursor;
using orvel_app::annotate::DragKind;
using orvel_app::annotate::Modifiers;

Modifiers modifiers_of(Qt::KeyboardModifiers mods) {
  Modifiers m;
  m.shift = mods.testFlag(Qt::ShiftModifier);
  m.command = mods.testFlag(Qt::ControlModifier);
  m.option = mods.testFlag(Qt::AltModifier);
  m.control = mods.testFlag(Qt::MetaModifier);
  return m;
}

bool capture_drag(const orvel_app::annotate::EditorModel& m) {
  return m.drag && (m.drag->kind == DragKind::CaptureMove || m.drag->kind == DragKind::CaptureResize ||
                    m.drag->kind == DragKind::CaptureRotate);
}

}  // namespace

Qt::CursorShape cursor_shape(CanvasCursor cursor) {
  switch (cursor) {
    case CanvasCursor::Arrow:
      return Qt::ArrowCursor;
    case CanvasCursor::Crosshair:
      return Qt::CrossCursor;
    case CanvasCursor::ClosedHand:
      return Qt::ClosedHandCursor;
    case CanvasCursor::OpenHand:
      return Qt::OpenHandCursor;
    case CanvasCursor::PointingHand:
      return Qt::PointingHandCursor;
    case CanvasCursor::ResizeLeftRight:
      return Qt::SizeHorCursor;
    case CanvasCursor::ResizeUpDown:
      return Qt::SizeVerCursor;
    case CanvasCursor::ResizeDiagonalDown:
      return Qt::SizeFDiagCursor;
    case CanvasCursor::ResizeDiagonalUp:
      return Qt::SizeBDiagCursor;
    case CanvasCursor::Rotate:
      return Qt::DragLinkCursor;
    case CanvasCursor::Hidden:
      return Qt::BlankCursor;
  }
  return Qt::ArrowCursor;
}

void AnnotateCanvas::sync_cursor() {
  const Qt::CursorShape shape = cursor_shape(orvel_app::annotate::canvas_cursor(model_));
  if (cursor().shape() != shape) setCursor(shape);
}

orvel_app::annotate::PointerInput AnnotateCanvas::pointer_input(const QSinglePointEvent& event) const {
  orvel_app::annotate::PointerInput in;
  in.window = to_model(event.position());
  in.mods = modifiers_of(event.modifiers());
  return in;
}

void AnnotateCanvas::wheelEvent(QWheelEvent* event) {
  event->accept();
  orvel_app::annotate::WheelInput in;
  in.window = to_model(event->position());
  in.mods = modifiers_of(event->modifiers());
  const QPoint pixels = event->pixelDelta();
  // Positive towards the user, as the model counts.
  if (!pixels.isNull()) {
    in.pixel = true;
    in.dx = static_cast<float>(-pixels.x());
    in.dy = static_cast<float>(-pixels.y());
  } else {
    in.dx = static_cast<float>(-event->angleDelta().x()) / 120.0f;
    in.dy = static_cast<float>(-event->angleDelta().y()) / 120.0f;
  }
  // In the 3D tab the wheel lifts the card.
  if (!orvel_app::annotate::wheel_3d_lift(model_, in.pixel, in.dy))
    orvel_app::annotate::canvas_wheel(model_, in);
  sync_cursor();
}

bool AnnotateCanvas::press_3d(QMouseEvent* event) {
  namespace a = orvel_app::annotate;
  const a::ViewPoint at = to_model(event->position());
  if (event->button() == Qt::RightButton) {
    // A right drag in the 3D tab moves the card.
    if (a::press_3d_right(model_, at)) sync_cursor();
    event->accept();
    return true;
  }
  if (event->button() != Qt::LeftButton || model_.props_tab != a::PropsTab::ThreeD) return false;
  // The 3D tab's press never draws or selects: it aims the card or picks
  // the focus point.
  view_->setFocus(Qt::MouseFocusReason);
  a::press_3d_canvas(model_, at, event->modifiers().testFlag(Qt::ShiftModifier));
  event->accept();
  sync_cursor();
  return true;
}

void AnnotateCanvas::mousePressEvent(QMouseEvent* event) {
  if (press_3d(event)) return;
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return;
  }
  // The editor takes the keyboard: its keys act on what is drawn here.
  view_->setFocus(Qt::MouseFocusReason);
  // A press in the text being typed moves its caret and the typing goes on.
  if (orvel_app::annotate::place_edit_caret(model_, to_model(event->position()), 1,
                                            event->modifiers().testFlag(Qt::ShiftModifier), false,
                                            editor_caret_metrics())) {
    selecting_text_ = true;
    event->accept();
    return;
  }
  // A press anywhere else on the image ends what is being typed, and only
  // that: it starts no gesture of its own.
  const bool typing = model_.text_edit.has_value();
  view_->commit_typing();
  if (typing) {
    event->accept();
    sync_cursor();
    update();
    return;
  }
  if (!orvel_app::annotate::canvas_press(model_, pointer_input(*event), gesture_hooks)) {
    event->ignore();
    return;
  }
  event->accept();
  gesture_rect_ = gesture_rect();
  update();
  sync_cursor();
}

void AnnotateCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
  if (press_3d(event)) return;
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return;
  }
  // A double press in the text being typed selects the word there.
  if (orvel_app::annotate::place_edit_caret(model_, to_model(event->position()), 2, false, false,
                                            editor_caret_metrics())) {
    selecting_text_ = true;
    event->accept();
    return;
  }
  orvel_app::annotate::PointerInput in = pointer_input(*event);
  in.click_count = 2;
  if (!orvel_app::annotate::canvas_press(model_, in, gesture_hooks)) {
    event->ignore();
    return;
  }
  event->accept();
  sync_cursor();
}

void AnnotateCanvas::mouseMoveEvent(QMouseEvent* event) {
  const orvel_app::annotate::PointerInput in = pointer_input(*event);
  if (selecting_text_) {
    // Dragging over the text being typed moves the selection's head.
    if (event->buttons().testFlag(Qt::LeftButton))
      orvel_app::annotate::place_edit_caret(model_, in.window, 1, false, true, editor_caret_metrics());
    return;
  }
  if (model_.drag3d) {
    orvel_app::annotate::move_3d_drag(model_, in.window);
    model_.update_hover_color(in.window);
    return;
  }
  orvel_app::annotate::canvas_move(model_, in);
  if (!capture_drag(model_)) model_.update_hover_color(in.window);
  sync_cursor();
  if (live_drag()) {
    // Only what the gesture covered and covers now changes: the picture
    // under it stays, and the rest of the canvas is not painted or flushed.
    const QRect now = gesture_rect();
    update(gesture_rect_.united(now));
    gesture_rect_ = now;
  } else if (model_.drag || model_.tool == orvel_app::annotate::AnnotateTool::Highlighter ||
             model_.tool == orvel_app::annotate::AnnotateTool::Mosaic) {
    update();
  }
}

void AnnotateCanvas::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // A 3D drag ends at its button's release, over the canvas or not: Qt
  // hands the release to the widget that took the press.
  if (model_.drag3d && (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)) {
    orvel_app::annotate::finish_3d_drag(model_);
    sync_cursor();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  if (std::exchange(selecting_text_, false)) return;
  // Qt hands the release to the widget that took the press, so a drag or a
  // pan that ends outside the canvas is committed here like any other.
  orvel_app::annotate::canvas_release(model_, pointer_input(*event));
  sync_cursor();
  update();
}

void AnnotateCanvas::enterEvent(QEnterEvent*) {
  pointer_inside_ = true;
  update();
}

void AnnotateCanvas::leaveEvent(QEvent*) {
  pointer_inside_ = false;
  model_.hover_point.reset();
  model_.clear_hover_color();
  update();
}

}  // namespace orvel_ui::windows::shot_annotate

// ---- keys and text -------------------------------------------------------------

namespace orvel_ui::windows::shot_annotate {

std::optional<orvel_app::annotate::KeyEvent> key_event_of(const QKeyEvent& event) {
  orvel_app::annotate::KeyEvent k;
  k.mods = modifiers_of(event.modifiers());
  k.repeat = event.isAutoRepeat();
  const int key = event.key();
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    k.name = std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
    return k;
  }
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    k.name = std::string(1, static_cast<char>('0' + (key - Qt::Key_0)));
    return k;
  }
  switch (key) {
    case Qt::Key_Escape:
      k.name = "escape";
      break;
    case Qt::Key_Return:
      k.name = "return";
      break;
    case Qt::Key_Enter:
      k.name = "enter";
      break;
    case Qt::Key_Delete:
      k.name = "delete";
      break;
    case Qt::Key_Backspace:
      k.name = "backspace";
      break;
    case Qt::Key_Tab:
      k.name = "tab";
      break;
    case Qt::Key_Space:
      k.name = "space";
      break;
    case Qt::Key_Left:
      k.name = "left";
      break;
    case Qt::Key_Right:
      k.name = "right";
      break;
    case Qt::Key_Up:
      k.name = "up";
      break;
    case Qt::Key_Down:
      k.name = "down";
      break;
    case Qt::Key_Home:
      k.name = "home";
      break;
    case Qt::Key_End:
      k.name = "end";
      break;
    case Qt::Key_Alt:
      k.name = "alt";
      break;
    // The editor's Control role is the Super key here.
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      k.name = "control";
      break;
    default: {
      // Other printable characters (punctuation) by their text.
      const QString text = event.text();
      if (text.size() != 1 || !text.at(0).isPrint() || text.at(0).unicode() >= 0x80) return std::nullopt;
      k.name = text.toLower().toStdString();
      break;
    }
  }
  return k;
}

bool is_window_chord(const QKeyEvent& event) {
  const auto mods =
      event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
  if (mods != Qt::ControlModifier) return false;
  const int key = event.key();
  return key == Qt::Key_W || key == Qt::Key_S || key == Qt::Key_O || key == Qt::Key_E;
}

std::optional<orvel_app::shot_annotate::TextExtent> measure_text(std::string_view text, std::string_view font,
                                                                 float size_px, bool bold) {
  const auto bitmap = orvel_app::text_raster::rasterize_text_font(
      text, 0xFF000000u, bold, font.empty() ? std::nullopt : std::optional(font), size_px);
  if (!bitmap) return std::nullopt;
  uint32_t x0 = bitmap->width, y0 = bitmap->height, x1 = 0, y1 = 0;
  for (uint32_t y = 0; y < bitmap->height; ++y) {
    const uint8_t* row = bitmap->pixels.data() + size_t{y} * bitmap->width * 4;
    for (uint32_t x = 0; x < bitmap->width; ++x) {
      if (row[x * 4 + 3] == 0) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x + 1);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y + 1);
    }
  }
  if (x1 <= x0 || y1 <= y0) return orvel_app::shot_annotate::TextExtent{0.0f, 0.0f};
  return orvel_app::shot_annotate::TextExtent{static_cast<float>(x1 - x0), static_cast<float>(y1 - y0)};
}

}  // namespace orvel_ui::windows::shot_annotate
