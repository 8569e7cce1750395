#include "ui/text/input_line.hpp"

#include <QtGui/QInputMethodEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <algorithm>
#include <cmath>

namespace orvel_ui {
namespace {

constexpr qreal kCaretWidth = 1.5;

}  // namespace

InputColors InputColors::dark() { return {QColor(0x9B, 0x8C, 0xFF), QColor(0x9B, 0x8C, 0xFF, 0x66)}; }
InputColors InputColors::light() { return {QColor(0x6C, 0x5C, 0xE7), QColor(0x6C, 0x5C, 0xE7, 0x59)}; }

std::optional<std::string> InputHost::ime_text_for_range(ime::Utf16Range, ime::Utf16Range*) {
  return std::nullopt;
}
void InputHost::ime_replace_text(std::optional<ime::Utf16Range>, std::string_view) {}
void InputHost::ime_replace_and_mark(std::optional<ime::Utf16Range>, std::string_view) {}

std::optional<std::string> TextField::text_for_range(ime::Utf16Range range, ime::Utf16Range* actual) const {
  const ime::ByteRange bytes = ime::utf16_range_to_bytes(text, range);
  if (actual != nullptr) *actual = ime::bytes_to_utf16_range(text, bytes);
  if (bytes.start > bytes.end || !utf8::is_boundary(text, bytes.start) ||
      !utf8::is_boundary(text, bytes.end)) {
    return std::nullopt;
  }
  return text.substr(bytes.start, bytes.end - bytes.start);
}

std::optional<ime::Utf16Range> TextField::marked_range() const {
  if (!marked) return std::nullopt;
  return ime::bytes_to_utf16_range(text, *marked);
}

void TextField::replace(std::optional<ime::Utf16Range> range, std::string_view insert, bool mark) {
  std::string kept = filter ? filter(insert) : std::string(insert);
  const auto r =
      ime::apply_replace(text, range, marked, sel.anchor, sel.head, kept, mark && allow_marking, max_chars);
  sel = {r.anchor, r.head};
  marked = r.marked;
}

bool TextField::handle_key(std::string_view key, bool shift, bool command) {
  auto motion = [&](CaretMotion m) {
    textinput::move_caret(text, sel, m, shift);
    marked.reset();
    return true;
  };
  if (command) {
    switch (textinput::clip_cmd(key, true)) {
      case ClipCmd::SelectAll:
        sel = InputSel::all(text);
        return true;
      case ClipCmd::Copy:
        textinput::copy_selection(text, sel.anchor, sel.head);
        return true;
      case ClipCmd::Cut:
        if (textinput::copy_selection(text, sel.anchor, sel.head)) textinput::delete_backward(text, sel);
        marked.reset();
        return true;
      case ClipCmd::Paste:
        if (auto line = textinput::clipboard_line()) {
          std::string kept = filter ? filter(*line) : *line;
          textinput::replace_selection(text, sel, kept, max_chars);
          marked.reset();
        }
        return true;
      case ClipCmd::None:
        return false;
    }
  }
  if (key == "backspace") {
    textinput::delete_backward(text, sel);
    marked.reset();
    return true;
  }
  if (key == "delete") {
    textinput::delete_forward(text, sel);
    marked.reset();
    return true;
  }
  if (key == "left") return motion(CaretMotion::Left);
  if (key == "right") return motion(CaretMotion::Right);
  if (key == "home") return motion(CaretMotion::Home);
  if (key == "end") return motion(CaretMotion::End);
  return false;
}

void TextFieldHost::set_input_sel(std::size_t anchor, std::size_t head) {
  field.sel = {anchor, head};
  field.marked.reset();
}

bool TextFieldHost::input_key(std::string_view key, bool shift, bool command) {
  if (!field.handle_key(key, shift, command)) return false;
  input_notify();
  return true;
}

InputLine::InputLine(InputHost* host, QWidget* parent) : QWidget(parent), host_(host) {
  QFont f = font();
  f.setPixelSize(11);
  setFont(f);
  setFocusPolicy(Qt::ClickFocus);
  setCursor(Qt::IBeamCursor);
  setAttribute(Qt::WA_InputMethodEnabled, host_ != nullptr && host_->input_accepts_text());
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  block_.set({}, font(), width());
}

void InputLine::set_state(const QString& text, bool focused, std::size_t anchor, std::size_t head,
                          InputColors colors) {
  set_state(text.toStdString(), focused, anchor, head, colors);
}

void InputLine::set_state(std::string text, bool focused, std::size_t anchor, std::size_t head,
                          InputColors colors) {
  if (text != block_.text()) {
    block_.set(std::move(text), font(), width());
    updateGeometry();
  }
  focused_ = focused;
  anchor_ = std::min(anchor, block_.chars());
  head_ = std::min(head, block_.chars());
  colors_ = colors;
  setAttribute(Qt::WA_InputMethodEnabled, host_ != nullptr && host_->input_accepts_text());
  update();
}

QPointF InputLine::text_origin() const {
  const qreal h = block_.size().height();
  return {0, std::max<qreal>(0, (height() - h) / 2)};
}

std::optional<QRectF> InputLine::caret_rect() const {
  if (!focused_ || anchor_ != head_) return std::nullopt;
  const auto p = block_.position(utf8::byte_of(block_.text(), head_));
  if (!p) return std::nullopt;
  return QRectF(*p + text_origin(), QSizeF(kCaretWidth, block_.line_height()));
}

std::vector<QRectF> InputLine::selection_rects() const {
  if (!focused_ || anchor_ == head_) return {};
  const std::string& t = block_.text();
  return selectable::selection_quads(block_, utf8::byte_of(t, std::min(anchor_, head_)),
                                     utf8::byte_of(t, std::max(anchor_, head_)), text_origin());
}

std::size_t InputLine::char_at(QPointF point) const {
  const std::string& t = block_.text();
  std::size_t byte = std::min(block_.nearest_byte(point - text_origin()), t.size());
  return utf8::chars_before(t, utf8::floor_boundary(t, byte));
}

QSize InputLine::sizeHint() const {
  const int w = static_cast<int>(std::ceil(block_.natural_width() + kCaretWidth));
  return {w, heightForWidth(w)};
}

QSize InputLine::minimumSizeHint() const {
  return {static_cast<int>(std::ceil(kCaretWidth)), static_cast<int>(std::ceil(block_.line_height()))};
}

int InputLine::heightForWidth(int width) const {
  TextBlock probe;
  probe.set(block_.text(), font(), width);
  return static_cast<int>(std::ceil(std::max(probe.size().height(), probe.line_height())));
}

void InputLine::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  block_.relayout(font(), width());
}

void InputLine::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    block_.relayout(font(), width());
    updateGeometry();
  }
}

void InputLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  for (const QRectF& r : selection_rects()) p.fillRect(r, colors_.selection);
  p.setPen(palette().color(foregroundRole()));
  block_.layout().draw(&p, text_origin());
  if (auto caret = caret_rect()) p.fillRect(*caret, colors_.accent);
}

void InputLine::press(QMouseEvent* event, int clicks) {
  event->accept();
  if (host_ == nullptr) return;
  const std::size_t c = char_at(event->position());
  std::size_t a = c, h = c;
  if (clicks == 2) {
    std::tie(a, h) = textinput::word_at(block_.text(), c);
  } else if (clicks >= 3) {
    a = 0;
    h = block_.chars();
  }
  host_->set_input_sel(a, h);
  host_->set_input_clicked();
  host_->set_input_dragging(clicks < 2);
  host_->input_notify();
  emit pressed();
}

void InputLine::mousePressEvent(QMouseEvent* event) { press(event, clicks_.press(*event)); }

void InputLine::mouseDoubleClickEvent(QMouseEvent* event) { press(event, clicks_.double_click(*event)); }

void InputLine::mouseMoveEvent(QMouseEvent* event) {
  if (host_ == nullptr || !(event->buttons() & Qt::LeftButton) || !host_->input_dragging()) return;
  const std::size_t c = char_at(event->position());
  const InputSel sel = host_->input_sel();
  if (c == sel.head) return;
  const std::size_t n = block_.chars();
  host_->set_input_sel(std::min(sel.anchor, n), std::min(c, n));
  host_->input_notify();
}

void InputLine::mouseReleaseEvent(QMouseEvent*) {
  if (host_ != nullptr && host_->input_dragging()) host_->set_input_dragging(false);
}

void InputLine::keyPressEvent(QKeyEvent* event) {
  if (host_ == nullptr) {
    event->ignore();
    return;
  }
  const std::string key = key_name(*event);
  const bool command = command_held(*event);
  if (ime::is_text_control_key(key, command, control_held(*event))) {
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    if (host_->input_key(key, shift, command)) {
      event->accept();
    } else {
      event->ignore();
    }
    return;
  }
  const QString text = event->text();
  if (!host_->input_accepts_text() || text.isEmpty() || !text.at(0).isPrint()) {
    event->ignore();
    return;
  }
  host_->ime_replace_text(std::nullopt, text.toStdString());
  host_->input_notify();
  event->accept();
}

// Qt states a composition as the text to commit, the preedit still being
// composed, and a range around the cursor to replace first. Our fields keep
// the preedit in their text as the marked range, so an event becomes: drop
// the open composition when a range is replaced, replace (or commit into the
// marked range), then mark the new preedit.
void InputLine::inputMethodEvent(QInputMethodEvent* event) {
  if (host_ == nullptr || !host_->input_accepts_text()) {
    event->ignore();
    return;
  }
  const std::string commit = event->commitString().toStdString();
  const std::string preedit = event->preeditString().toStdString();
  const int rs = event->replacementStart();
  const int rl = event->replacementLength();
  const bool had_marked = host_->ime_marked_bytes().has_value();
  if (rs != 0 || rl != 0) {
    if (had_marked) host_->ime_replace_and_mark(std::nullopt, {});
    const ime::Utf16Selection sel = host_->ime_selected_range();
    const long long caret = static_cast<long long>(sel.backwards ? sel.range.start : sel.range.end);
    const auto start = static_cast<std::size_t>(std::max(0LL, caret + rs));
    host_->ime_replace_text(ime::Utf16Range{start, start + static_cast<std::size_t>(std::max(rl, 0))},
                            commit);
  } else if (!commit.empty()) {
    host_->ime_replace_text(std::nullopt, commit);
  }
  if (!preedit.empty()) {
    // Where the input method shows its caret inside the preedit.
    std::optional<ime::Utf16Range> caret;
    for (const QInputMethodEvent::Attribute& a : event->attributes()) {
      if (a.type == QInputMethodEvent::Cursor && a.start >= 0) {
        const auto at = static_cast<std::size_t>(a.start);
        caret = ime::Utf16Range{at, at};
      }
    }
    host_->ime_replace_and_mark(std::nullopt, preedit, caret);
  } else if (commit.empty() && rs == 0 && rl == 0 && had_marked) {
    host_->ime_replace_and_mark(std::nullopt, {});  // the composition was cancelled
  }
  host_->input_notify();
  event->accept();
}

QVariant InputLine::inputMethodQuery(Qt::InputMethodQuery query) const {
  if (host_ == nullptr) return QWidget::inputMethodQuery(query);
  switch (query) {
    case Qt::ImEnabled:
      return host_->input_accepts_text();
    case Qt::ImHints:
      return static_cast<int>(inputMethodHints());
    case Qt::ImFont:
      return font();
    case Qt::ImCursorRectangle: {
      const std::size_t byte = utf8::byte_of(block_.text(), head_);
      const QPointF p = block_.position(byte).value_or(QPointF(0, 0)) + text_origin();
      return QRectF(p, QSizeF(kCaretWidth, block_.line_height())).toAlignedRect();
    }
    case Qt::ImSurroundingText:
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
    case Qt::ImCurrentSelection:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor: {
      if (inputMethodHints().testFlag(Qt::ImhSensitiveData)) {
        // A masked field (a password, an API key): the input method sees an
        // empty field with the caret at its start, so the clear text never
        // leaves the host; compositions still arrive as events.
        if (query == Qt::ImCursorPosition || query == Qt::ImAnchorPosition) return 0;
        return QString();
      }
      // Input methods keep their preedit out of the surrounding text, so the
      // marked range is left out and the cursor stands where it began.
      std::string text(host_->ime_text());
      std::size_t cursor = 0, anchor = 0;
      if (auto marked = host_->ime_marked_bytes()) {
        const std::size_t s = std::min(marked->start, text.size());
        const std::size_t e = std::clamp(marked->end, s, text.size());
        text.erase(s, e - s);
        cursor = anchor = ime::utf16_length(std::string_view(text).substr(0, s));
      } else {
        const InputSel sel = host_->input_sel();
        cursor = ime::utf16_length(textinput::char_slice(text, 0, sel.head));
        anchor = ime::utf16_length(textinput::char_slice(text, 0, sel.anchor));
      }
      const QString q = to_qstring(text);
      switch (query) {
        case Qt::ImSurroundingText:
          return q;
        case Qt::ImCursorPosition:
          return static_cast<int>(cursor);
        case Qt::ImAnchorPosition:
          return static_cast<int>(anchor);
        case Qt::ImCurrentSelection:
          return q.mid(static_cast<qsizetype>(std::min(cursor, anchor)),
                       static_cast<qsizetype>(std::max(cursor, anchor) - std::min(cursor, anchor)));
        case Qt::ImTextBeforeCursor:
          return q.left(static_cast<qsizetype>(cursor));
        default:
          return q.mid(static_cast<qsizetype>(cursor));
      }
    }
    default:
      return QWidget::inputMethodQuery(query);
  }
}

namespace widgets {

InputLine* input_line(InputHost* host, std::string text, bool focused, std::size_t anchor, std::size_t head,
                      InputColors colors, QWidget* parent) {
  auto* line = new InputLine(host, parent);
  line->set_state(std::move(text), focused, anchor, head, colors);
  return line;
}

InputLine* input_line(InputHost* host, const QString& text, bool focused, std::size_t anchor,
                      std::size_t head, InputColors colors, QWidget* parent) {
  return input_line(host, text.toStdString(), focused, anchor, head, colors, parent);
}

}  // namespace widgets
}  // namespace orvel_ui
