// The settings window: a sidebar with a tab for every page, a scrolling body
// that shows one page, the shortcut conflict dialog over everything, and a
// notice while settings.json cannot be written.
//
// The view keeps no copy of the settings: every page reads AppState's, and
// every control changes them through the settings record, written at once
// (`change`), except typing in a text field, which is written when the edit
// ends or 300 ms after the last key. The text being edited, the
// shortcut capture and the page shown are the view's own state.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QBoxLayout>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/text/input_line.hpp"
#include "ui/theme/palette.hpp"
#include "ui/view.hpp"
#include "ui/windows/settings/settings_model.hpp"

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows::settings_window {

class Page;
class TextLabel;
class ConflictDialog;
class TabButton;
class FieldBox;

struct ShortcutConflict {
  std::string chord;  // as pressed
  ShortcutAction action;
  ShortcutAction owner;
};

// How long typing waits before the text is written.
inline constexpr int kTypingSaveDelayMs = 300;
// Two presses of one modifier within this are a double tap.
inline constexpr std::chrono::milliseconds kDoubleTapWindow{500};

class SettingsView : public View, public InputHost {
  Q_OBJECT

 public:
  // The width the window is laid out for (its least width where the screen
  // has room for it).
  static constexpr int kLeastWidth = 720;

  explicit SettingsView(AppState* app, QWidget* parent = nullptr);
  ~SettingsView() override;

  void sync() override;

  // ---- pages --------------------------------------------------------------------
  SettingsPage page() const { return page_; }
  // The window opened on a page: the Screenshot page also shows the
  // screenshot group of the shortcuts.
  void open_on_page(SettingsPage page);
  // A tab click: cancels a capture, commits the field, ends every edit.
  void switch_page(SettingsPage page);
  uint8_t shortcut_group() const { return shortcut_group_; }
  void set_shortcut_group(uint8_t group);
  // The overlay-corner menu of the Screenshots page; leaving the page closes it.
  bool corner_menu_open() const { return corner_menu_open_; }
  void set_corner_menu_open(bool open);
  const theme::ThemePalette& current_palette() const { return palette_; }

  // ---- changes --------------------------------------------------------------------
  AppState* app() const { return app_; }
  // Changes AppState's settings, writes them and notifies.
  void change(const std::function<void(orvel_app::settings::Settings&)>& edit);
  // Writes a text change that is still waiting (the edit ended, the window
  // closes).
  void flush_typing();
  bool typing_save_pending() const { return typing_save_.isActive(); }

  // ---- text fields ---------------------------------------------------------------
  enum class Group : uint8_t { None, Transcription, Ai, Advanced };
  Group edited_group() const;
  std::optional<AiField> ai_editing() const { return ai_editing_; }
  std::optional<AdvancedField> advanced_editing() const { return advanced_editing_; }
  bool transcription_editing() const { return transcription_editing_; }
  const std::string& edit_buffer() const;
  InputSel selection() const { return sel_; }
  std::optional<ime::ByteRange> marked_range() const { return marked_; }
  bool reveal_ai_key() const { return reveal_ai_key_; }
  bool reveal_advanced_secret() const { return reveal_advanced_; }
  bool reveal_transcription_key() const { return reveal_transcription_; }
  void toggle_ai_reveal();
  void toggle_advanced_reveal();
  void toggle_transcription_reveal();

  void focus_ai_field(AiField field);
  void focus_proxy_field(AdvancedField field);
  void focus_transcription_key();
  // A field box's click: begin editing, select all on a double click.
  void click_field(Group group, uint8_t field, int click_count);
  // The keyboard came to a field (Tab, or Return on its box): editing begins
  // with the caret after the text, and once it ends (Return, Escape) the box
  // keeps the keyboard, so that Tab goes on from there.
  void enter_field(Group group, uint8_t field);
  void replace_field_text(std::optional<ime::Utf16Range> range, std::string_view text, bool composing);
  // Writes the edited text into AppState's settings (the file follows).
  void commit_field();
  void end_edit();
  // The window's editing keys for the field (20.105); true when taken.
  bool field_key(std::string_view key, bool shift, bool command, bool control);

  // ---- shortcut capture -----------------------------------------------------------
  std::optional<ShortcutAction> capturing() const { return capturing_; }
  const std::optional<ShortcutConflict>& conflict() const { return conflict_; }
  void begin_capture(ShortcutAction action);
  void cancel_capture();
  // One key-down while no field is edited: `key` as key names go, `held` the
  // modifiers held; true when the capture took it.
  bool capture_key(std::string_view key, const HeldKeys& held,
                   std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  void save_shortcut(const std::string& chord);
  void use_conflict_chord_here();
  void reset_shortcuts();

  // ---- InputHost ----------------------------------------------------------------------
  void set_input_sel(std::size_t anchor, std::size_t head) override;
  InputSel input_sel() const override { return sel_; }
  bool input_dragging() const override { return pointer_selecting_; }
  void set_input_dragging(bool dragging) override { pointer_selecting_ = dragging; }
  void set_input_clicked() override;
  void input_notify() override;
  bool input_key(std::string_view key, bool shift, bool command) override;
  bool input_accepts_text() const override { return edited_group() != Group::None; }
  std::optional<std::string> ime_text_for_range(ime::Utf16Range range, ime::Utf16Range* actual) override;
  ime::Utf16Selection ime_selected_range() const override;
  std::optional<ime::Utf16Range> ime_marked_range() const override;
  void ime_unmark() override { marked_ = std::nullopt; }
  void ime_replace_text(std::optional<ime::Utf16Range> range, std::string_view text) override;
  void ime_replace_and_mark(std::optional<ime::Utf16Range> range, std::string_view text) override;
  void ime_replace_and_mark(std::optional<ime::Utf16Range> range, std::string_view text,
                            std::optional<ime::Utf16Range> selected) override;
  std::string_view ime_text() const override { return edit_buffer(); }
  std::optional<ime::ByteRange> ime_marked_bytes() const override { return marked_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  Page* page_widget(SettingsPage page);
  std::string* buffer();
  size_t max_chars() const;
  void end_every_edit();
  void load_field(Group group, uint8_t field);
  void begin_edit(Group group, uint8_t field, int click_count, bool by_pointer);
  // The box of the field being edited, if it is shown.
  FieldBox* edited_box() const;
  void after_capture();
  void take_recorded_chord();
  void schedule_typing_save();

  QPointer<AppState> app_;
  theme::ThemePalette palette_ = theme::ThemePalette::dark();
  bool palette_applied_ = false;
  SettingsPage page_ = SettingsPage::Screenshot;
  uint8_t shortcut_group_ = 0;
  bool corner_menu_open_ = false;

  // Text fields.
  bool transcription_editing_ = false;
  std::optional<AiField> ai_editing_;
  std::optional<AdvancedField> advanced_editing_;
  std::string transcription_edit_, ai_edit_, advanced_edit_;
  InputSel sel_{};
  std::optional<ime::ByteRange> marked_;
  bool pointer_selecting_ = false;
  bool pointer_placed_selection_ = false;
  bool keyboard_edit_ = false;  // the edit began by the keyboard
  bool reveal_transcription_ = false, reveal_ai_key_ = false, reveal_advanced_ = false;
  QTimer typing_save_;

  // Shortcut capture.
  std::optional<ShortcutAction> capturing_;
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> pending_double_tap_;
  std::optional<ShortcutConflict> conflict_;

  // Widgets.
  QWidget* sidebar_ = nullptr;      // "settings-tabs", the column of tabs
  QWidget* tabs_scroll_ = nullptr;  // scrolls the tabs when the window is short
  TabButton* tabs_[kPageCount] = {};
  QWidget* body_ = nullptr;        // the scroll area "settings-body"
  QWidget* body_inner_ = nullptr;  // the column holding the pages
  QBoxLayout* row_ = nullptr;      // the tabs beside the pages
  TextLabel* notice_ = nullptr;    // "settings-save-failed"
  ConflictDialog* dialog_ = nullptr;
  Page* pages_[kPageCount] = {};
  bool syncing_ = false;
};

// The chord as users here read it ("Ctrl+Shift+4", "Alt×2").
QString chord_label(std::string_view chord);

// The settings view of a window opened by `open_settings`, or null.
SettingsView* settings_view_of(QWidget* window);

}  // namespace orvel_ui::windows::settings_window
