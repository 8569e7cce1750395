// The side panel by the keyboard. The panel's controls are painted widgets
// that take no Qt focus (the editor keeps the keys so that the canvas has Tab
// and Space), so the panel keeps its own place: the control the keys are on,
// drawn with the shared focus ring on a layer above the panel, and the keys
// act on it through the same paths the mouse takes.
#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <algorithm>

#include "ui/widgets/focus_ring.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"
#include "ui/windows/shot_annotate/text_editing.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

// Arrow keys move a slider by a fiftieth of its track, Page Up and Down by
// a tenth.
constexpr float kSliderStep = 1.0f / 50;
constexpr float kSliderPage = 1.0f / 10;
// The ring lies this far outside the control: a selected swatch is already
// ringed in the text colour just inside its edge.
constexpr int kRingOutset = 3;

enum class ControlKind : uint8_t { None, Press, Slider, Field };

// What a widget of the panel is to the keys. Every control the mouse can
// press shows the pointing hand (a disabled one shows the arrow), every
// field the text caret; the rest is layout and text.
ControlKind kind_of(const QWidget* w) {
  if (dynamic_cast<const PanelSlider*>(w) != nullptr) return ControlKind::Slider;
  if (!w->testAttribute(Qt::WA_SetCursor)) return ControlKind::None;
  switch (w->cursor().shape()) {
    case Qt::PointingHandCursor:
      return ControlKind::Press;
    case Qt::IBeamCursor:
      return ControlKind::Field;
    default:
      return ControlKind::None;
  }
}

// The shown controls under `w`; a control's own children belong to it.
void collect_controls(QWidget* w, std::vector<QWidget*>& out) {
  for (QObject* o : w->children()) {
    auto* c = qobject_cast<QWidget*>(o);
    if (c == nullptr || c->isHidden() || c->isWindow()) continue;
    if (kind_of(c) != ControlKind::None) {
      out.push_back(c);
    } else {
      collect_controls(c, out);
    }
  }
}

// A click at the control's centre, so that a key does exactly what the
// mouse does there (a chip's release, a swatch's press, a field's caret).
void click_control(QWidget* w) {
  const QPointF at = QRectF(w->rect()).center();
  const QPointF global = w->mapToGlobal(at);
  QPointer<QWidget> alive(w);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  // The press may have rebuilt the panel without this control.
  if (!alive) return;
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
}

// The ring, above everything in the panel and transparent to the mouse.
class KeyRing : public QWidget {
 public:
  explicit KeyRing(QWidget* panel) : QWidget(panel) {
    setObjectName("shot-props-key-ring");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  void set_ring(std::optional<QRect> ring, QRect clip, QColor colour) {
    if (ring_ == ring && clip_ == clip && colour_ == colour) return;
    ring_ = ring;
    clip_ = clip;
    colour_ = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!ring_) return;
    QPainter p(this);
    // A control half scrolled out of sight keeps the ring to the column.
    p.setClipRect(clip_);
    widgets::paint_focus_ring(p, QRectF(*ring_), colour_);
  }

 private:
  std::optional<QRect> ring_;
  QRect clip_;
  QColor colour_;
};

}  // namespace

std::vector<QWidget*> SidePanel::key_controls() const {
  std::vector<QWidget*> out;
  for (EditorButton* tab : tabs_) {
    if (!tab->isHidden() && kind_of(tab) == ControlKind::Press) out.push_back(tab);
  }
  QWidget* column = scroll_->widget();
  if (column == nullptr || column->isHidden()) return out;
  std::vector<QWidget*> in_column;
  collect_controls(column, in_column);
  auto place = [column](const QWidget* w) {
    const QPoint at = w->mapTo(column, QPoint(0, 0));
    return std::pair(at.y(), at.x());
  };
  // Rows from the top, each from the left: the layout gives the items of a
  // row one top.
  std::stable_sort(in_column.begin(), in_column.end(),
                   [&](const QWidget* a, const QWidget* b) { return place(a) < place(b); });
  out.insert(out.end(), in_column.begin(), in_column.end());
  return out;
}

void SidePanel::take_keys() {
  if (!isVisible()) return;
  const std::vector<QWidget*> controls = key_controls();
  if (controls.empty()) return;
  if (key_ring_ == nullptr) {
    key_ring_ = new KeyRing(this);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, key_ring_, [this] { sync_key_ring(); });
  }
  if (!has_keys_) {
    // The keys leave the canvas: what was being typed there ends, as when
    // a tool is chosen.
    if (view_.end_pending_edits) view_.end_pending_edits();
    has_keys_ = true;
    // A press outside the panel takes the keys back to where it lands.
    qApp->installEventFilter(this);
  }
  const bool known = key_control_ && std::ranges::find(controls, key_control_.data()) != controls.end();
  put_keys_on(known ? key_control_.data() : controls.front());
}

void SidePanel::give_back_keys() {
  if (!has_keys_) return;
  has_keys_ = false;
  qApp->removeEventFilter(this);
  end_typing();
  sync_key_ring();
}

bool SidePanel::typing() const {
  QWidget* f = QApplication::focusWidget();
  return (f != nullptr && isAncestorOf(f)) ||
         typing_field(view_.model()) != orvel_app::annotate::KeyField::None;
}

void SidePanel::end_typing() {
  if (!typing()) return;
  // What was being typed here ends as it does when the tab is left.
  if (current_ != Content::Count) content(current_).leave();
  if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f)) view_.setFocus(Qt::OtherFocusReason);
}

void SidePanel::put_keys_on(QWidget* control) {
  const std::vector<QWidget*> controls = key_controls();
  const auto it = std::ranges::find(controls, control);
  if (it == controls.end()) return;
  key_control_ = control;
  key_index_ = static_cast<int>(it - controls.begin());
  if (QWidget* column = scroll_->widget(); column && column->isAncestorOf(control)) {
    scroll_->ensureWidgetVisible(control, 0, 2 * PanelColumn::kPad);
  }
  sync_key_ring();
}

void SidePanel::move_keys(int step) {
  const std::vector<QWidget*> controls = key_controls();
  if (controls.empty()) return;
  const int n = static_cast<int>(controls.size());
  const auto it = std::ranges::find(controls, key_control_.data());
  int at = 0;
  if (it != controls.end()) {
    at = static_cast<int>(it - controls.begin()) + step;
  } else {
    // The control went with a rebuild (a menu's rows): the one now in its
    // place comes next.
    at = step > 0 ? key_index_ : key_index_ - 1;
  }
  put_keys_on(controls[static_cast<size_t>(((at % n) + n) % n)]);
}

void SidePanel::sync_key_ring() {
  if (key_ring_ == nullptr) return;
  key_ring_->setGeometry(rect());
  key_ring_->raise();
  QWidget* control = key_control();
  if (control == nullptr || !control->isVisible()) {
    static_cast<KeyRing*>(key_ring_)->set_ring(std::nullopt, {}, {});
    key_ring_->hide();
    return;
  }
  const QRect bounds(control->mapTo(this, QPoint(0, 0)), control->size());
  const bool in_column = scroll_->widget() && scroll_->widget()->isAncestorOf(control);
  const QRect clip =
      in_column ? QRect(scroll_->viewport()->mapTo(this, QPoint(0, 0)), scroll_->viewport()->size()) : rect();
  static_cast<KeyRing*>(key_ring_)->set_ring(
      bounds.adjusted(-kRingOutset, -kRingOutset, kRingOutset, kRingOutset), clip, palette_.text);
  key_ring_->show();
}

bool SidePanel::key(const QKeyEvent& event) {
  if (!has_keys_) return false;
  const Qt::KeyboardModifiers mods =
      event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
  // The editor's chords (undo, save, copy) work wherever the keys are.
  if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const int k = event.key();
  if (k == Qt::Key_Tab || k == Qt::Key_Backtab) {
    end_typing();
    move_keys(k == Qt::Key_Backtab || (mods & Qt::ShiftModifier) ? -1 : 1);
    return true;
  }
  const orvel_app::annotate::EditorModel& m = view_.model();
  // A field of the panel holding Qt's focus has had its keys; what it left
  // stops here, and Escape ends the typing as a click away does.
  if (QWidget* f = QApplication::focusWidget(); f && isAncestorOf(f)) {
    if (k == Qt::Key_Escape) end_typing();
    return true;
  }
  // The fields typed through the editor (a step label) take their keys the
  // usual way.
  if (typing_field(m) != orvel_app::annotate::KeyField::None) return false;
  if (k == Qt::Key_Escape) {
    if (m.open_menu != orvel_app::annotate::kMenuNone || m.bg_panel.preset_menu_open ||
        m.bg_panel.default_list_open) {
      return false;
    }
    give_back_keys();
    return true;
  }
  QWidget* control = key_control();
  const ControlKind kind = control ? kind_of(control) : ControlKind::None;
  switch (k) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (event.isAutoRepeat()) return true;
      if (kind == ControlKind::Press || kind == ControlKind::Field) {
        click_control(control);
        // A field clicked takes the typing; the Qt fields want the focus too.
        if (kind == ControlKind::Field && control && control->focusPolicy() != Qt::NoFocus) {
          control->setFocus(Qt::TabFocusReason);
        }
      }
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
      if (kind == ControlKind::Slider) {
        auto* slider = static_cast<PanelSlider*>(control);
        const float f = slider->fraction();
        const float to = k == Qt::Key_Left       ? f - kSliderStep
                         : k == Qt::Key_Right    ? f + kSliderStep
                         : k == Qt::Key_PageUp   ? f + kSliderPage
                         : k == Qt::Key_PageDown ? f - kSliderPage
                         : k == Qt::Key_Home     ? 0.0f
                                                 : 1.0f;
        slider->step_to(to);
      }
      return true;
    default:
      // The canvas's keys (tool letters, arrows nudging a layer, Delete) stay
      // with the canvas: they would act out of sight of the panel.
      return true;
  }
}

bool SidePanel::eventFilter(QObject* watched, QEvent* event) {
  // Every event of the application passes here while the panel has the keys.
  if (!has_keys_ || (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::KeyPress)) {
    return QWidget::eventFilter(watched, event);
  }
  auto* w = qobject_cast<QWidget*>(watched);
  if (w == nullptr || w->window() != window()) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::MouseButtonPress && w != this && !isAncestorOf(w)) {
    give_back_keys();
  } else if (event->type() == QEvent::KeyPress && isAncestorOf(w)) {
    // A field here that has Qt's focus would keep Tab and F6 for itself:
    // they move the keys on before it sees them.
    const auto* k = static_cast<QKeyEvent*>(event);
    const bool plain = !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (plain && k->key() == Qt::Key_F6) {
      give_back_keys();
      return true;
    }
    if (plain && (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab)) return key(*k);
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace orvel_ui::windows::shot_annotate
