#include "ui/text/selectable.hpp"

#include <QtCore/QCoreApplication>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <cmath>
#include <set>

#include "ui/text/textinput.hpp"

namespace orvel_ui::selectable {
namespace {

std::optional<LabelSelection>& global() {
  static std::optional<LabelSelection> s;
  return s;
}

std::set<SelectableText*>& labels() {
  static std::set<SelectableText*> s;
  return s;
}

void redraw_all() {
  for (QWidget* w : QApplication::topLevelWidgets()) w->update();
  for (SelectableText* l : labels()) l->update();
}

// A press anywhere in a window that shows the owning label, except on a
// label (whose own handler decides), empties the selection. Presses in other
// windows leave it alone.
class PressWatcher : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
      return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || qobject_cast<SelectableText*>(widget) != nullptr) return false;
    if (!global() || global()->text.empty()) return false;
    const QWidget* window = widget->window();
    for (SelectableText* l : labels()) {
      if (l->window() == window && l->holds_selection()) {
        global() = LabelSelection{};
        redraw_all();
        break;
      }
    }
    return false;
  }
};

void watch_presses() {
  static PressWatcher* watcher = nullptr;
  if (watcher != nullptr || QCoreApplication::instance() == nullptr) return;
  watcher = new PressWatcher;
  watcher->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(watcher);
}

}  // namespace

const std::optional<LabelSelection>& label_selection() { return global(); }

std::optional<std::string> selected_label() {
  if (!global()) return std::nullopt;
  const LabelSelection& g = *global();
  const std::size_t s = std::min(g.anchor, g.head), e = std::max(g.anchor, g.head);
  if (s >= e || !utf8::is_boundary(g.text, s) || !utf8::is_boundary(g.text, e)) return std::nullopt;
  return g.text.substr(s, e - s);
}

void clear_label_selection() {
  if (global()) global() = LabelSelection{};
}

QColor highlight_colour() { return QColor(0x3B, 0x82, 0xF6, 0x59); }

SelectableText::SelectableText(const QString& text, QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::ClickFocus);
  setCursor(Qt::IBeamCursor);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  block_.set(text.toStdString(), font(), width());
  labels().insert(this);
  watch_presses();
}

SelectableText::~SelectableText() { labels().erase(this); }

void SelectableText::set_text(const QString& text) { set_text(text.toStdString()); }

void SelectableText::set_text(std::string text) {
  if (text == block_.text()) return;
  block_.set(std::move(text), font(), width());
  updateGeometry();
  update();
}

bool SelectableText::holds_selection() const {
  return global() && !block_.text().empty() && global()->text == block_.text();
}

QSize SelectableText::sizeHint() const {
  const qreal w = block_.natural_width();
  return {static_cast<int>(std::ceil(w)), heightForWidth(static_cast<int>(std::ceil(w)))};
}

QSize SelectableText::minimumSizeHint() const {
  return {0, static_cast<int>(std::ceil(block_.line_height()))};
}

int SelectableText::heightForWidth(int width) const {
  TextBlock probe;
  probe.set(block_.text(), font(), width);
  return static_cast<int>(std::ceil(probe.size().height()));
}

void SelectableText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  block_.relayout(font(), width());
}

void SelectableText::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    block_.relayout(font(), width());
    updateGeometry();
  }
}

void SelectableText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (holds_selection()) {
    const LabelSelection& g = *global();
    const std::size_t s = std::min(g.anchor, g.head), e = std::max(g.anchor, g.head);
    if (s < e) {
      for (const QRectF& r : selection_quads(block_, s, e, text_origin())) p.fillRect(r, highlight_colour());
    }
  }
  p.setPen(palette().color(foregroundRole()));
  block_.layout().draw(&p, text_origin());
}

std::size_t SelectableText::byte_at(QPointF point) const {
  return std::min(block_.nearest_byte(point - text_origin()), block_.text().size());
}

void SelectableText::press(QMouseEvent* event, int clicks) {
  const std::size_t i = byte_at(event->position());
  if (clicks < 2) {
    global() = LabelSelection{block_.text(), i, i, true};
  } else {
    global() = LabelSelection{block_.text(), 0, block_.text().size(), false};
  }
  redraw_all();
  event->accept();
}

void SelectableText::mousePressEvent(QMouseEvent* event) { press(event, clicks_.press(*event)); }

void SelectableText::mouseDoubleClickEvent(QMouseEvent* event) { press(event, clicks_.double_click(*event)); }

void SelectableText::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !holds_selection() || !global()->dragging) return;
  const std::size_t i = byte_at(event->position());
  if (i == global()->head) return;
  global()->head = i;
  redraw_all();
}

void SelectableText::mouseReleaseEvent(QMouseEvent*) {
  if (global() && global()->dragging) global()->dragging = false;
}

void SelectableText::keyPressEvent(QKeyEvent* event) {
  if (!holds_selection()) {
    event->ignore();
    return;
  }
  const std::string key = key_name(*event);
  if (command_held(*event) && key == "c") {
    if (auto text = selected_label()) QGuiApplication::clipboard()->setText(to_qstring(*text));
    event->accept();
    return;
  }
  if (!key.empty()) {
    clear_label_selection();
    redraw_all();
  }
  event->ignore();
}

}  // namespace orvel_ui::selectable
