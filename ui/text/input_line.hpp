// The text field element: draws a field's text, its selection and its caret,
// turns the mouse into selections, and hands typed text and input-method
// compositions to the view that owns the field. It keeps no editing state:
// the owning view (its host) holds the text, the selection in characters and
// the drag and clicked flags, and brings the element up to date with
// set_state() whenever it syncs.
#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/text/ime.hpp"
#include "ui/text/text_block.hpp"
#include "ui/text/textinput.hpp"

namespace orvel_ui {

// The two theme colours a field uses.
struct InputColors {
  QColor accent;               // the caret
  QColor selection;            // the selection highlight
  static InputColors dark();   // #9B8CFF; #9B8CFF at alpha 0x66
  static InputColors light();  // #6C5CE7; #6C5CE7 at alpha 0x59
};

// What a view that owns fields does for the element.
class InputHost {
 public:
  virtual ~InputHost() = default;

  virtual void set_input_sel(std::size_t anchor, std::size_t head) = 0;
  virtual InputSel input_sel() const = 0;
  virtual bool input_dragging() const = 0;
  virtual void set_input_dragging(bool dragging) = 0;
  // Raised when a press placed the selection; the host clears it.
  virtual void set_input_clicked() = 0;
  // The host re-renders (calls set_state on its elements) after a change.
  virtual void input_notify() = 0;
  // A key-down that the element does not turn into text (editing keys and
  // command chords): true when the host handled it.
  virtual bool input_key(std::string_view key, bool shift, bool command) {
    (void)key, (void)shift, (void)command;
    return false;
  }

  // Typed text and input methods, answered for the host's active field.
  // Hosts that take no typing keep these defaults.
  virtual bool input_accepts_text() const { return false; }
  // The text of a UTF-16 range, and the range really used; nothing when the
  // range does not fall on characters.
  virtual std::optional<std::string> ime_text_for_range(ime::Utf16Range range, ime::Utf16Range* actual);
  virtual ime::Utf16Selection ime_selected_range() const { return {}; }
  virtual std::optional<ime::Utf16Range> ime_marked_range() const { return std::nullopt; }
  virtual void ime_unmark() {}
  virtual void ime_replace_text(std::optional<ime::Utf16Range> range, std::string_view text);
  virtual void ime_replace_and_mark(std::optional<ime::Utf16Range> range, std::string_view text);
  // The same, with where the input method puts the caret (or selection)
  // inside the new composition, in UTF-16 units of `text`. Hosts that do not
  // place it keep the caret after the composition.
  virtual void ime_replace_and_mark(std::optional<ime::Utf16Range> range, std::string_view text,
                                    std::optional<ime::Utf16Range> selected) {
    (void)selected;
    ime_replace_and_mark(range, text);
  }
  // The host's text and marked range, for the input method's queries.
  virtual std::string_view ime_text() const { return {}; }
  virtual std::optional<ime::ByteRange> ime_marked_bytes() const { return std::nullopt; }
};

// One field's editable state, with the answers the platform's text input
// expects; a host with fields keeps one per field (or one for the active
// field) and forwards to it.
struct TextField {
  std::string text;
  InputSel sel;
  std::optional<ime::ByteRange> marked;
  std::size_t max_chars = textinput::kNoLimit;
  // False for fields that take a composition as plain text at once.
  bool allow_marking = true;
  // Keeps only what the field accepts (digits, say) of incoming text.
  std::function<std::string(std::string_view)> filter;

  std::optional<std::string> text_for_range(ime::Utf16Range range, ime::Utf16Range* actual) const;
  ime::Utf16Selection selected_range() const { return ime::selection(text, sel.anchor, sel.head); }
  std::optional<ime::Utf16Range> marked_range() const;
  void replace(std::optional<ime::Utf16Range> range, std::string_view insert, bool mark);

  // The editing keys and command chords of a field's key-down handler:
  // backspace, delete, left, right, home, end (shift extends), and Ctrl+A,
  // C, X, V. True when the key was one of them.
  bool handle_key(std::string_view key, bool shift, bool command);
};

// A host with one field, for views that need nothing more, and for tests.
class TextFieldHost : public InputHost {
 public:
  TextField field;
  bool dragging = false;
  bool clicked = false;
  std::function<void()> on_change;  // called by input_notify

  void set_input_sel(std::size_t anchor, std::size_t head) override;
  InputSel input_sel() const override { return field.sel; }
  bool input_dragging() const override { return dragging; }
  void set_input_dragging(bool d) override { dragging = d; }
  void set_input_clicked() override { clicked = true; }
  void input_notify() override {
    if (on_change) on_change();
  }
  bool input_accepts_text() const override { return true; }
  bool input_key(std::string_view key, bool shift, bool command) override;
  std::optional<std::string> ime_text_for_range(ime::Utf16Range range, ime::Utf16Range* actual) override {
    return field.text_for_range(range, actual);
  }
  ime::Utf16Selection ime_selected_range() const override { return field.selected_range(); }
  std::optional<ime::Utf16Range> ime_marked_range() const override { return field.marked_range(); }
  void ime_unmark() override { field.marked.reset(); }
  void ime_replace_text(std::optional<ime::Utf16Range> range, std::string_view text) override {
    field.replace(range, text, false);
  }
  void ime_replace_and_mark(std::optional<ime::Utf16Range> range, std::string_view text) override {
    field.replace(range, text, true);
  }
  std::string_view ime_text() const override { return field.text; }
  std::optional<ime::ByteRange> ime_marked_bytes() const override { return field.marked; }
};

class InputLine : public QWidget {
  Q_OBJECT

 public:
  explicit InputLine(InputHost* host, QWidget* parent = nullptr);

  // What the host's sync hands the element: the text (or a placeholder),
  // whether this field is the active one, and the selection in characters
  // (clamped to the text).
  void set_state(std::string text, bool focused, std::size_t anchor, std::size_t head, InputColors colors);
  void set_state(const QString& text, bool focused, std::size_t anchor, std::size_t head, InputColors colors);

  const std::string& text() const { return block_.text(); }
  const TextBlock& block() const { return block_; }
  bool focused() const { return focused_; }
  InputSel selection() const { return {anchor_, head_}; }
  const InputColors& colors() const { return colors_; }

  // Where things are drawn, in the widget's coordinates.
  QPointF text_origin() const;
  std::optional<QRectF> caret_rect() const;
  std::vector<QRectF> selection_rects() const;
  // The character nearest to a point in the widget.
  std::size_t char_at(QPointF point) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 signals:
  // A press placed the selection (after the host was told); hosts that start
  // editing the field on a press connect here.
  void pressed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void press(QMouseEvent* event, int clicks);

  InputHost* host_;
  TextBlock block_;
  bool focused_ = false;
  std::size_t anchor_ = 0;
  std::size_t head_ = 0;
  InputColors colors_ = InputColors::dark();
  ClickCounter clicks_;
};

namespace widgets {
// A field element for `host`, 11 px text, vertically centred in its row.
InputLine* input_line(InputHost* host, std::string text, bool focused, std::size_t anchor, std::size_t head,
                      InputColors colors, QWidget* parent = nullptr);
InputLine* input_line(InputHost* host, const QString& text, bool focused, std::size_t anchor,
                      std::size_t head, InputColors colors, QWidget* parent = nullptr);
}  // namespace widgets

}  // namespace orvel_ui
