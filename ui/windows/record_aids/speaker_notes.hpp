// The speaker notes: a small floating panel beside the record bar with the
// user's prompter text, kept in the recording settings (`speaker_notes`) and
// never part of a recording.
//
// The view owns the text as UTF-8 with its selection and the input method's
// marked range in bytes. Three kinds of offsets meet here: bytes (what the
// view stores), characters (the text field's selection, `InputSel`) and
// UTF-16 code units (the input methods' ranges); the conversions keep every
// offset on a character boundary.
//
// Every edit goes into the settings copy at once; the file is written at
// most once per 300 ms while the user types, and always when the panel hides,
// closes or the application quits, so nothing typed is lost and a burst of
// keystrokes is one write.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QTimer>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ui/native/window_options.hpp"
#include "ui/text/ime.hpp"
#include "ui/text/input_line.hpp"
#include "ui/view.hpp"

class QLabel;
class QScrollArea;

namespace orvel_ui {
class AppState;
namespace selectable {
class SelectableText;
}
namespace widgets {
class IconWidget;
}
}  // namespace orvel_ui

namespace orvel_ui::windows::speaker_notes {

inline constexpr int kPanelWidth = 280;
inline constexpr int kPanelHeight = 360;
// The longest the settings file lags behind the notes while typing.
inline constexpr int kSaveDelayMs = 300;

// (start, end) in UTF-16 units to bytes: a bound inside a surrogate pair
// moves after that character, bounds past the end give the length; an empty
// text gives (0, 0).
ime::ByteRange utf16_range_to_bytes(std::string_view text, std::size_t start, std::size_t end);
// The inverse walk: a byte inside a character counts that whole character.
ime::Utf16Range bytes_to_utf16_range(std::string_view text, std::size_t start, std::size_t end);

// Where the panel opens on a display: beside the record bar's slot at the
// bottom centre, right of it when it fits, else left of it, never closer
// than 12 points to the display's left or top edge.
QPoint panel_origin(QRect display);
// Where the panel stands beside a bar whose frame is `bar` on `display`:
// level with the bar's bottom edge, 12 points right of it when the panel fits
// there, else 12 points left of it; when neither side has room, 12 points
// above it, centred on it. Always at least 12 points inside the display.
QPoint panel_origin_beside(QRect display, QRect bar);

class SpeakerNotesView : public View, public InputHost {
  Q_OBJECT

 public:
  explicit SpeakerNotesView(AppState* state, QWidget* parent = nullptr);
  ~SpeakerNotesView() override;

  // Beside the record bar's slot on `screen` (none: the pointer's).
  static WindowOptions window_options(QScreen* screen);

  const std::string& text() const { return text_; }
  ime::ByteRange selection() const { return selection_; }
  std::optional<ime::ByteRange> marked_range() const { return marked_; }
  // The selection as character counts, each end clamped to the text.
  std::pair<std::size_t, std::size_t> selection_chars() const;
  // Whether the editor has the keyboard focus.
  bool editor_focused() const;
  // Whether an edit still waits for its write to settings.json.
  bool save_pending() const { return save_pending_; }

  // Replaces the marked range, else the selection, by `text`; caret after
  // it; the composition ends; the notes are saved.
  void insert_text(std::string_view text);
  // Copies the notes into the settings and schedules the write.
  void save_notes();
  // Writes a scheduled save now.
  void flush_notes();
  // Escape and the close button: the setting `show_speaker_notes` goes off,
  // the panel goes away.
  void hide_speaker_notes();
  // The panel's key handling (the editor's keys that are not text, and keys
  // that reach the panel itself); true when the key was taken.
  bool notes_key_down(std::string_view key, bool command);
  // Gives the editor the keyboard focus (a press anywhere in the panel).
  void focus_editor();

  std::optional<QRect> element_rect(QStringView id) const override;

  // ---- InputHost -----------------------------------------------------------
  void set_input_sel(std::size_t anchor, std::size_t head) override;
  InputSel input_sel() const override;
  bool input_dragging() const override { return drag_selecting_; }
  void set_input_dragging(bool dragging) override { drag_selecting_ = dragging; }
  void set_input_clicked() override {}
  void input_notify() override { sync(); }
  bool input_key(std::string_view key, bool shift, bool command) override;
  bool input_accepts_text() const override { return true; }
  std::optional<std::string> ime_text_for_range(ime::Utf16Range range, ime::Utf16Range* actual) override;
  ime::Utf16Selection ime_selected_range() const override;
  std::optional<ime::Utf16Range> ime_marked_range() const override;
  void ime_unmark() override { marked_.reset(); }
  void ime_replace_text(std::optional<ime::Utf16Range> range, std::string_view text) override;
  void ime_replace_and_mark(std::optional<ime::Utf16Range> range, std::string_view text) override;
  void ime_replace_and_mark(std::optional<ime::Utf16Range> range, std::string_view text,
                            std::optional<ime::Utf16Range> selected) override;
  std::string_view ime_text() const override { return text_; }
  std::optional<ime::ByteRange> ime_marked_bytes() const override { return marked_; }

 public slots:
  void sync() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The byte range a replacement acts on: the given UTF-16 range, else the
  // marked range, else the selection; clamped to the text.
  ime::ByteRange replacement_target(std::optional<ime::Utf16Range> range) const;
  void edited();
  void scroll_to_caret();

  // Composition of the input method inside `text_`, in bytes.
  std::optional<ime::ByteRange> marked_;
  // The notes.
  std::string text_;
  QPointer<AppState> state_;
  // start <= end, both on character boundaries; start == end is the caret.
  ime::ByteRange selection_;
  // A press in the text is extending the selection.
  bool drag_selecting_ = false;
  // The character ends last handed to set_input_sel, so that a drag keeps
  // extending from where it began although the stored range has no direction.
  InputSel last_sel_;
  bool save_pending_ = false;
  QTimer save_timer_;
  QTimer tick_timer_;

  QWidget* header_ = nullptr;
  widgets::IconWidget* lock_ = nullptr;
  selectable::SelectableText* title_ = nullptr;
  QLabel* not_exported_ = nullptr;
  QWidget* close_ = nullptr;
  widgets::IconWidget* close_icon_ = nullptr;
  QScrollArea* body_ = nullptr;
  QWidget* page_ = nullptr;
  InputLine* editor_ = nullptr;
};

}  // namespace orvel_ui::windows::speaker_notes
