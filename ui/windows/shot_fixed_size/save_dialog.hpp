// The dialog that names a new fixed-size preset. It is an ordinary window:
// while it is open it lies right above the area pickers (whose scrim still
// covers every other window), and they let go of the keyboard and the
// pointer and their key monitors stand aside, so that typing, Escape and
// the arrows reach the dialog; every way it closes puts the pickers back in
// front with their grab.
#pragma once

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QWidget>
#include <optional>
#include <string>

class QKeyEvent;

#include "app/settings/screenshot.hpp"
#include "ui/text/input_line.hpp"
#include "ui/theme/palette.hpp"
#include "ui/view.hpp"
#include "ui/windows/picker_base/picker_host.hpp"

namespace orvel_ui {
struct WindowOptions;
}

namespace orvel_ui::windows::shot_fixed_size {

namespace parts {
class Button;
class TextItem;
}  // namespace parts

// The longest name the field takes, in characters.
inline constexpr std::size_t kPresetNameMax = 64;

class FixedSizeSaveNameView : public View, public InputHost {
  Q_OBJECT

 public:
  FixedSizeSaveNameView(ShotPickerHost& host, orvel_app::settings::FixedSizePreset preset,
                        QWidget* parent = nullptr);
  // Its release puts the pickers back, however the window closed.
  ~FixedSizeSaveNameView() override;

  static WindowOptions window_options();

  // The edit routine every typed, composed or pasted text goes through:
  // line breaks dropped, at most 64 characters kept, caret after the
  // insertion, marked when `mark` and something went in; clears the error.
  void replace_name_range(std::optional<ime::Utf16Range> range, std::string_view text, bool mark);
  // Stores the named preset (blank: shows the error and stores nothing),
  // loads it into every open picker form and closes the dialog.
  void save();
  // Closes without storing.
  void cancel();
  void sync() override;

  const std::string& name_text() const { return name_text_; }
  InputSel sel() const { return sel_; }
  std::optional<ime::ByteRange> marked() const { return marked_; }
  bool name_error() const { return name_error_; }
  const orvel_app::settings::FixedSizePreset& preset() const { return preset_; }
  InputLine* field() const { return line_; }

  // InputHost
  void set_input_sel(std::size_t anchor, std::size_t head) override;
  InputSel input_sel() const override { return sel_; }
  bool input_dragging() const override { return dragging_; }
  void set_input_dragging(bool d) override { dragging_ = d; }
  void set_input_clicked() override {}
  void input_notify() override { sync(); }
  bool input_accepts_text() const override { return true; }
  std::optional<std::string> ime_text_for_range(ime::Utf16Range range, ime::Utf16Range* actual) override;
  ime::Utf16Selection ime_selected_range() const override;
  std::optional<ime::Utf16Range> ime_marked_range() const override;
  void ime_unmark() override { marked_.reset(); }
  void ime_replace_text(std::optional<ime::Utf16Range> range, std::string_view text) override {
    replace_name_range(range, text, false);
  }
  void ime_replace_and_mark(std::optional<ime::Utf16Range> range, std::string_view text) override {
    replace_name_range(range, text, true);
  }
  std::string_view ime_text() const override { return name_text_; }
  std::optional<ime::ByteRange> ime_marked_bytes() const override { return marked_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The key table; true when the key was taken.
  bool key_down(const QKeyEvent& event);
  void close_window();
  void rebuild_save_button();

  ShotPickerHost& host_;
  orvel_app::settings::FixedSizePreset preset_;
  std::string name_text_;
  InputSel sel_;
  std::optional<ime::ByteRange> marked_;
  bool dragging_ = false;
  bool name_error_ = false;
  bool closing_ = false;
  theme::ThemePalette palette_ = theme::ThemePalette::dark();
  InputLine* line_ = nullptr;
  QWidget* field_box_ = nullptr;
  parts::TextItem* error_ = nullptr;
  parts::Button* save_ = nullptr;
  QHBoxLayout* buttons_ = nullptr;
  std::optional<bool> save_enabled_;
};

// Opens the dialog for `preset` (a dialog already open closes first).
void open_fixed_size_save_dialog(ShotPickerHost& host, const orvel_app::settings::FixedSizePreset& preset);
// Puts the pickers back in front with their keys and grab; harmless when
// nothing was lowered.
void restore_shot_picker_level(ShotPickerHost& host);

}  // namespace orvel_ui::windows::shot_fixed_size
