// What the text field and the selectable label share: a UTF-8 text laid out
// with QTextLayout (wrapping at a width, hard breaks at line feeds), with byte
// offsets mapped to positions and back; the click counter that tells single,
// double and triple clicks apart; and our key names for Qt's key events.
#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtGui/QTextLayout>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QKeyEvent;
class QMouseEvent;

namespace orvel_ui {

class TextBlock {
 public:
  TextBlock();
  ~TextBlock();
  TextBlock(TextBlock&&) noexcept;
  TextBlock& operator=(TextBlock&&) noexcept;

  // Lays `text` out in `font`, wrapping at `width` (none when width <= 0).
  void set(std::string text, const QFont& font, qreal width);
  void relayout(const QFont& font, qreal width);

  const std::string& text() const { return text_; }
  const QString& qtext() const { return qtext_; }
  const QTextLayout& layout() const { return *layout_; }
  std::size_t chars() const { return chars_; }

  // The size of the laid out text: its widest line and all its lines.
  QSizeF size() const;
  // The width the text takes on one line per hard break, unwrapped.
  qreal natural_width() const;
  qreal line_height() const;

  // The point before byte `byte` (the top of its line), or nothing when the
  // byte is not a character boundary.
  std::optional<QPointF> position(std::size_t byte) const;
  // The character boundary (in bytes) nearest to `point`, inside the text or
  // outside it.
  std::size_t nearest_byte(QPointF point) const;

  std::size_t utf16_of(std::size_t byte) const;
  std::size_t byte_of_utf16(std::size_t utf16) const;

 private:
  std::string text_;
  QString qtext_;
  std::size_t chars_ = 0;
  std::vector<std::size_t> byte_to_u16_;  // at every character boundary; others hold npos
  std::vector<std::size_t> u16_to_byte_;
  std::unique_ptr<QTextLayout> layout_;
  QFont font_;
  qreal width_ = 0;
};

namespace selectable {
// The highlight rectangles of bytes [start, end) of the block's text, one per
// visual line of a contiguous run, offset by `origin`. Empty when end < start
// or either is not a character boundary. Line breaks and the character at a
// soft wrap add nothing.
std::vector<QRectF> selection_quads(const TextBlock& block, std::size_t start, std::size_t end,
                                    QPointF origin = {});
}  // namespace selectable

// Counts clicks the way the pointer listeners want them: Qt reports the
// second click of a double click as its own event and the third as a plain
// press again.
class ClickCounter {
 public:
  // Returns 1 for a press, 3 (or more) for a press that follows a double
  // click closely enough in time and place.
  int press(const QMouseEvent& event);
  int double_click(const QMouseEvent& event);

 private:
  QElapsedTimer since_double_;
  QPointF double_at_;
  int count_ = 0;
};

// Our name of a key press: lower-case letters and digits, "left", "right",
// "up", "down", "home", "end", "pageup", "pagedown", "tab", "enter",
// "return", "escape", "delete", "backspace", "space", "f1"...; the typed text
// for other keys; "" for a modifier on its own.
std::string key_name(const QKeyEvent& event);
// The command modifier (Ctrl here) and the control modifier (the Meta key).
bool command_held(const QKeyEvent& event);
bool control_held(const QKeyEvent& event);

QString to_qstring(std::string_view utf8);

}  // namespace orvel_ui
