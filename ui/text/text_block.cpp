#include "ui/text/text_block.hpp"

#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QStyleHints>
#include <QtGui/QTextOption>
#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/text/textinput.hpp"

namespace orvel_ui {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

}  // namespace

QString to_qstring(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

TextBlock::TextBlock() : layout_(std::make_unique<QTextLayout>()) {}
TextBlock::~TextBlock() = default;
TextBlock::TextBlock(TextBlock&&) noexcept = default;
TextBlock& TextBlock::operator=(TextBlock&&) noexcept = default;

void TextBlock::set(std::string text, const QFont& font, qreal width) {
  text_ = std::move(text);
  // The string for Qt is built character by character from our own decoding,
  // so every byte offset we count has an exact UTF-16 twin, invalid bytes
  // included (each is one U+FFFD). Line feeds become line separators, which
  // QTextLayout breaks at.
  qtext_.clear();
  qtext_.reserve(static_cast<qsizetype>(text_.size()));
  byte_to_u16_.assign(text_.size() + 1, kNone);
  u16_to_byte_.clear();
  chars_ = 0;
  for (std::size_t i = 0; i < text_.size();) {
    const utf8::Char ch = utf8::decode(text_, i);
    byte_to_u16_[i] = static_cast<std::size_t>(qtext_.size());
    char32_t v = ch.value == U'\n' ? char32_t{0x2028} : ch.value;
    if (v > 0xFFFF) {
      u16_to_byte_.push_back(i);
      u16_to_byte_.push_back(i);  // the low surrogate maps to the same character
      qtext_.append(QChar(QChar::highSurrogate(v)));
      qtext_.append(QChar(QChar::lowSurrogate(v)));
    } else {
      u16_to_byte_.push_back(i);
      qtext_.append(QChar(static_cast<char16_t>(v)));
    }
    i += ch.size;
    ++chars_;
  }
  byte_to_u16_[text_.size()] = static_cast<std::size_t>(qtext_.size());
  u16_to_byte_.push_back(text_.size());
  relayout(font, width);
}

void TextBlock::relayout(const QFont& font, qreal width) {
  font_ = font;
  width_ = width;
  layout_ = std::make_unique<QTextLayout>(qtext_, font);
  QTextOption option;
  option.setWrapMode(width > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout_->setTextOption(option);
  layout_->setCacheEnabled(true);
  layout_->beginLayout();
  qreal y = 0;
  for (QTextLine line = layout_->createLine(); line.isValid(); line = layout_->createLine()) {
    line.setLineWidth(width > 0 ? width : std::numeric_limits<qreal>::max() / 4);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout_->endLayout();
}

QSizeF TextBlock::size() const {
  qreal w = 0, h = 0;
  for (int k = 0; k < layout_->lineCount(); ++k) {
    const QTextLine line = layout_->lineAt(k);
    w = std::max(w, line.naturalTextWidth());
    h = line.y() + line.height();
  }
  if (layout_->lineCount() == 0) h = line_height();
  return {w, h};
}

qreal TextBlock::natural_width() const {
  TextBlock unwrapped;
  unwrapped.qtext_ = qtext_;
  unwrapped.relayout(font_, 0);
  return unwrapped.size().width();
}

qreal TextBlock::line_height() const {
  if (layout_->lineCount() > 0) return layout_->lineAt(0).height();
  return QFontMetricsF(font_).height();
}

std::size_t TextBlock::utf16_of(std::size_t byte) const {
  byte = std::min(byte, text_.size());
  while (byte > 0 && byte_to_u16_[byte] == kNone) --byte;
  return byte_to_u16_[byte];
}

std::size_t TextBlock::byte_of_utf16(std::size_t utf16) const {
  return u16_to_byte_[std::min(utf16, u16_to_byte_.size() - 1)];
}

std::optional<QPointF> TextBlock::position(std::size_t byte) const {
  if (byte > text_.size() || byte_to_u16_[byte] == kNone) return std::nullopt;
  const int u = static_cast<int>(byte_to_u16_[byte]);
  const QTextLine line = layout_->lineForTextPosition(u);
  if (!line.isValid()) return std::nullopt;
  return QPointF(line.cursorToX(u), line.y());
}

std::size_t TextBlock::nearest_byte(QPointF point) const {
  const int count = layout_->lineCount();
  if (count == 0) return 0;
  int k = 0;
  while (k + 1 < count && point.y() >= layout_->lineAt(k).y() + layout_->lineAt(k).height()) ++k;
  const QTextLine line = layout_->lineAt(k);
  int u = line.xToCursor(point.x());
  // A click past the end of a line that ends in a hard break lands before the
  // break, not after it on the next line.
  const int line_end = line.textStart() + line.textLength();
  if (u == line_end && line_end > 0 && line_end <= qtext_.size() && qtext_[line_end - 1] == QChar(0x2028) &&
      k + 1 < count) {
    u = line_end - 1;
  }
  return byte_of_utf16(static_cast<std::size_t>(std::max(u, 0)));
}

namespace selectable {

std::vector<QRectF> selection_quads(const TextBlock& block, std::size_t start, std::size_t end,
                                    QPointF origin) {
  std::vector<QRectF> out;
  const std::string& text = block.text();
  if (end < start || !utf8::is_boundary(text, start) || !utf8::is_boundary(text, end)) return out;
  const qreal height = block.line_height();
  for (std::size_t i = start; i < end;) {
    const std::size_t j = i + utf8::decode(text, i).size;
    const auto pi = block.position(i);
    const auto pj = block.position(j);
    i = j;
    if (!pi || !pj || pi->y() != pj->y() || pi->x() >= pj->x()) continue;
    if (!out.empty() && out.back().y() == pi->y() + origin.y() &&
        out.back().right() >= pi->x() + origin.x()) {
      out.back().setRight(pj->x() + origin.x());
    } else {
      out.emplace_back(pi->x() + origin.x(), pi->y() + origin.y(), pj->x() - pi->x(), height);
    }
  }
  return out;
}

}  // namespace selectable

int ClickCounter::press(const QMouseEvent& event) {
  const qreal slack = QGuiApplication::styleHints()->startDragDistance();
  if (count_ >= 2 && since_double_.isValid() &&
      since_double_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
      (event.position() - double_at_).manhattanLength() <= slack) {
    return ++count_;
  }
  count_ = 1;
  return count_;
}

int ClickCounter::double_click(const QMouseEvent& event) {
  count_ = 2;
  double_at_ = event.position();
  since_double_.start();
  return count_;
}

std::string key_name(const QKeyEvent& event) {
  const int key = event.key();
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return std::string(1, static_cast<char>('0' + (key - Qt::Key_0)));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return "f" + std::to_string(key - Qt::Key_F1 + 1);
  switch (key) {
    case Qt::Key_Left:
      return "left";
    case Qt::Key_Right:
      return "right";
    case Qt::Key_Up:
      return "up";
    case Qt::Key_Down:
      return "down";
    case Qt::Key_Home:
      return "home";
    case Qt::Key_End:
      return "end";
    case Qt::Key_PageUp:
      return "pageup";
    case Qt::Key_PageDown:
      return "pagedown";
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return "tab";
    case Qt::Key_Enter:
      return "enter";
    case Qt::Key_Return:
      return "return";
    case Qt::Key_Escape:
      return "escape";
    case Qt::Key_Delete:
      return "delete";
    case Qt::Key_Backspace:
      return "backspace";
    case Qt::Key_Space:
      return "space";
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case 0:
    case Qt::Key_unknown:
      return {};
    default:
      break;
  }
  const QString text = event.text();
  if (!text.isEmpty() && text.at(0).isPrint()) return text.toLower().toStdString();
  return {};
}

bool command_held(const QKeyEvent& event) { return (event.modifiers() & Qt::ControlModifier) != 0; }
bool control_held(const QKeyEvent& event) { return (event.modifiers() & Qt::MetaModifier) != 0; }

}  // namespace orvel_ui
