// The settings view's text fields, its key handling and the shortcut capture.
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>

#include "base/text.hpp"
#include "ui/dlog.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/keymap.hpp"
#include "ui/text/selectable.hpp"
#include "ui/text/text_block.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/windows/settings/persist.hpp"
#include "ui/windows/settings/settings_view.hpp"
#include "ui/windows/settings/settings_widgets.hpp"

namespace orvel_ui::windows::settings_window {

namespace s = orvel_app::settings;

namespace {

void set_clipboard(const std::string& text) {
  if (QClipboard* cb = QGuiApplication::clipboard()) cb->setText(QString::fromStdString(text));
}

}  // namespace

// ---- the edited field -------------------------------------------------------------------

SettingsView::Group SettingsView::edited_group() const {
  if (transcription_editing_) return Group::Transcription;
  if (ai_editing_) return Group::Ai;
  if (advanced_editing_) return Group::Advanced;
  return Group::None;
}

const std::string& SettingsView::edit_buffer() const {
  static const std::string kEmpty;
  switch (edited_group()) {
    case Group::Transcription:
      return transcription_edit_;
    case Group::Ai:
      return ai_edit_;
    case Group::Advanced:
      return advanced_edit_;
    case Group::None:
      break;
  }
  return kEmpty;
}

std::string* SettingsView::buffer() {
  switch (edited_group()) {
    case Group::Transcription:
      return &transcription_edit_;
    case Group::Ai:
      return &ai_edit_;
    case Group::Advanced:
      return &advanced_edit_;
    case Group::None:
      break;
  }
  return nullptr;
}

size_t SettingsView::max_chars() const {
  switch (edited_group()) {
    case Group::Transcription:
      return 128;
    case Group::Ai:
      return *ai_editing_ == AiField::Key ? 256 : 200;
    case Group::Advanced:
      if (*advanced_editing_ == AdvancedField::Port) return 5;
      if (*advanced_editing_ == AdvancedField::Password || *advanced_editing_ == AdvancedField::UnsplashKey)
        return 128;
      return 200;
    case Group::None:
      break;
  }
  return 0;
}

void SettingsView::end_every_edit() {
  ai_editing_.reset();
  advanced_editing_.reset();
  transcription_editing_ = false;
  reveal_ai_key_ = reveal_advanced_ = reveal_transcription_ = false;
  marked_.reset();
}

void SettingsView::load_field(Group group, uint8_t field) {
  if (!app_) return;
  const s::Settings& st = *app_->settings;
  std::string loaded;
  if (group == Group::Transcription) {
    loaded = st.transcription.elevenlabs_api_key;
    transcription_editing_ = true;
  } else if (group == Group::Ai) {
    const auto f = static_cast<AiField>(field);
    loaded = f == AiField::Key     ? st.ai_chat.api_key
             : f == AiField::Model ? st.ai_chat.model
                                   : st.ai_chat.base_url;
    ai_editing_ = f;
  } else if (group == Group::Advanced) {
    const auto f = static_cast<AdvancedField>(field);
    const auto& px = st.advanced.proxy;
    switch (f) {
      case AdvancedField::Host:
        loaded = px.host;
        break;
      case AdvancedField::Port:
        loaded = px.port == 0 ? std::string() : std::to_string(px.port);
        break;
      case AdvancedField::Username:
        loaded = px.username;
        break;
      case AdvancedField::Password:
        loaded = px.password;
        break;
      case AdvancedField::UnsplashKey:
        loaded = st.advanced.unsplash_access_key;
        break;
    }
    advanced_editing_ = f;
  }
  if (std::string* b = buffer()) *b = loaded;
  const size_t n = char_count(loaded);
  if (pointer_placed_selection_) {
    sel_.anchor = std::min(sel_.anchor, n);
    sel_.head = std::min(sel_.head, n);
  } else {
    sel_ = {n, n};
  }
  pointer_placed_selection_ = false;
}

namespace {
bool same_field(SettingsView::Group group, uint8_t field, SettingsView::Group edited,
                std::optional<AiField> ai, std::optional<AdvancedField> adv) {
  if (group != edited) return false;
  if (group == SettingsView::Group::Ai) return ai && static_cast<uint8_t>(*ai) == field;
  if (group == SettingsView::Group::Advanced) return adv && static_cast<uint8_t>(*adv) == field;
  return group == SettingsView::Group::Transcription;
}
}  // namespace

void SettingsView::click_field(Group group, uint8_t field, int click_count) {
  keyboard_edit_ = false;
  begin_edit(group, field, click_count, true);
}

void SettingsView::enter_field(Group group, uint8_t field) {
  pointer_placed_selection_ = false;
  begin_edit(group, field, 1, false);
  keyboard_edit_ = true;
}

FieldBox* SettingsView::edited_box() const {
  for (FieldBox* box : findChildren<FieldBox*>())
    if (box->edited() && box->isVisible()) return box;
  return nullptr;
}

void SettingsView::begin_edit(Group group, uint8_t field, int click_count, bool by_pointer) {
  if (same_field(group, field, edited_group(), ai_editing_, advanced_editing_)) {
    pointer_placed_selection_ = false;
  } else {
    commit_field();
    flush_typing();
    end_every_edit();
    load_field(group, field);
  }
  if (click_count >= 2) sel_ = {0, char_count(edit_buffer())};
  // The keys go to the field's line from now on.
  if (by_pointer) {
    for (FieldBox* box : findChildren<FieldBox*>()) {
      if (box->isVisible() && box->underMouse()) box->line()->setFocus(Qt::MouseFocusReason);
    }
  }
  sync();
  if (FieldBox* box = edited_box(); box && !box->line()->hasFocus())
    box->line()->setFocus(by_pointer ? Qt::OtherFocusReason : Qt::TabFocusReason);
}

void SettingsView::focus_ai_field(AiField field) { click_field(Group::Ai, static_cast<uint8_t>(field), 1); }
void SettingsView::focus_proxy_field(AdvancedField field) {
  click_field(Group::Advanced, static_cast<uint8_t>(field), 1);
}
void SettingsView::focus_transcription_key() { click_field(Group::Transcription, 0, 1); }

void SettingsView::toggle_ai_reveal() {
  reveal_ai_key_ = !reveal_ai_key_;
  sync();
}
void SettingsView::toggle_advanced_reveal() {
  reveal_advanced_ = !reveal_advanced_;
  sync();
}
void SettingsView::toggle_transcription_reveal() {
  reveal_transcription_ = !reveal_transcription_;
  sync();
}

void SettingsView::replace_field_text(std::optional<ime::Utf16Range> range, std::string_view text,
                                      bool composing) {
  std::string* b = buffer();
  if (!b) return;
  const bool port = edited_group() == Group::Advanced && *advanced_editing_ == AdvancedField::Port;
  const std::string prepared = port ? port_digits(text) : single_line(text);
  const ime::ReplaceResult r =
      ime::apply_replace(*b, range, marked_, sel_.anchor, sel_.head, prepared, composing, max_chars());
  sel_ = {r.anchor, r.head};
  marked_ = r.marked;
  if (!composing) commit_field();
  sync();
}

void SettingsView::commit_field() {
  if (!app_) return;
  const Group g = edited_group();
  if (g == Group::None) return;
  const std::string value = trim_unicode(edit_buffer());
  // Typing is written once it pauses or the edit ends, not per key.
  schedule_typing_save();
  app_->settings.change_unwritten([&](s::Settings& st) {
    if (g == Group::Transcription) {
      st.transcription.elevenlabs_api_key = value;
    } else if (g == Group::Ai) {
      (*ai_editing_ == AiField::Key     ? st.ai_chat.api_key
       : *ai_editing_ == AiField::Model ? st.ai_chat.model
                                        : st.ai_chat.base_url) = value;
    } else {
      auto& px = st.advanced.proxy;
      switch (*advanced_editing_) {
        case AdvancedField::Host:
          px.host = value;
          break;
        case AdvancedField::Port:
          px.port = parse_port(value);
          break;
        case AdvancedField::Username:
          px.username = value;
          break;
        case AdvancedField::Password:
          px.password = value;
          break;
        case AdvancedField::UnsplashKey:
          st.advanced.unsplash_access_key = value;
          break;
      }
    }
  });
}

void SettingsView::end_edit() {
  FieldBox* box = keyboard_edit_ ? edited_box() : nullptr;
  keyboard_edit_ = false;
  end_every_edit();
  flush_typing();
  if (box) {
    box->setFocus(Qt::OtherFocusReason);
  } else {
    setFocus(Qt::OtherFocusReason);
  }
  sync();
}

bool SettingsView::field_key(std::string_view key, bool shift, bool command, bool control) {
  std::string* b = buffer();
  if (!b) return false;
  if (command && key.size() == 1) {
    const char k = orvel_base::text::ascii_lower(key[0]);
    bool label_copied = false;
    if (k == 'a') {
      sel_ = {0, char_count(*b)};
    } else if (k == 'c') {
      if (auto label = selectable::selected_label(); label && !label->empty()) {
        set_clipboard(*label);
        label_copied = true;
      } else {
        const size_t n = char_count(*b);
        const size_t from = std::min({sel_.anchor, sel_.head, n}),
                     to = std::min(std::max(sel_.anchor, sel_.head), n);
        const std::string part(textinput::char_slice(*b, from, to));
        if (!part.empty()) set_clipboard(part);
      }
    } else if (k == 'x') {
      const size_t n = char_count(*b);
      const size_t from = std::min({sel_.anchor, sel_.head, n}),
                   to = std::min(std::max(sel_.anchor, sel_.head), n);
      const std::string part(textinput::char_slice(*b, from, to));
      if (!part.empty()) {
        set_clipboard(part);
        textinput::delete_backward(*b, sel_);
        commit_field();
      }
    } else if (k == 'v') {
      if (auto line = textinput::clipboard_line()) {
        marked_.reset();
        replace_field_text(std::nullopt, *line, false);
      }
    } else {
      return true;
    }
    if (!label_copied) marked_.reset();
    sync();
    return true;
  }
  if (!ime::is_text_control_key(key, command, control)) return false;
  if (command && key != "enter" && key != "return" && key != "escape" && key != "backspace" &&
      key != "delete")
    return true;
  if (((key == "left" || key == "right") && !control) || (control && (key == "b" || key == "f"))) {
    const bool left = key == "left" || key == "b";
    widgets::input_move_caret(*b, sel_, left ? widgets::CaretDirection::Left : widgets::CaretDirection::Right,
                              shift);
    marked_.reset();
    sync();
  } else if (key == "enter" || key == "return") {
    commit_field();
    end_edit();
  } else if (key == "escape") {
    end_edit();
  } else if (key == "backspace" || key == "delete") {
    if (marked_) {
      replace_field_text(ime::bytes_to_utf16_range(*b, *marked_), "", false);
    } else {
      if (key == "backspace") {
        textinput::delete_backward(*b, sel_);
      } else {
        textinput::delete_forward(*b, sel_);
      }
      marked_.reset();
      commit_field();
      sync();
    }
  }
  return true;
}

// ---- InputHost ------------------------------------------------------------------------

void SettingsView::set_input_sel(std::size_t anchor, std::size_t head) { sel_ = {anchor, head}; }

void SettingsView::set_input_clicked() {
  marked_.reset();
  pointer_placed_selection_ = true;
}

void SettingsView::input_notify() { sync(); }

bool SettingsView::input_key(std::string_view key, bool shift, bool command) {
  const bool control = (QGuiApplication::keyboardModifiers() & Qt::MetaModifier) != 0;
  return field_key(key, shift, command, control);
}

std::optional<std::string> SettingsView::ime_text_for_range(ime::Utf16Range range, ime::Utf16Range* actual) {
  const std::string& text = edit_buffer();
  if (edited_group() == Group::None) return std::nullopt;
  const ime::ByteRange bytes = ime::utf16_range_to_bytes(text, range);
  const ime::Utf16Range back = ime::bytes_to_utf16_range(text, bytes);
  if (back != range) return std::nullopt;
  if (actual) *actual = back;
  return text.substr(bytes.start, bytes.end - bytes.start);
}

ime::Utf16Selection SettingsView::ime_selected_range() const {
  return ime::selection(edit_buffer(), sel_.anchor, sel_.head);
}

std::optional<ime::Utf16Range> SettingsView::ime_marked_range() const {
  if (!marked_ || edited_group() == Group::None) return std::nullopt;
  return ime::bytes_to_utf16_range(edit_buffer(), *marked_);
}

void SettingsView::ime_replace_text(std::optional<ime::Utf16Range> range, std::string_view text) {
  replace_field_text(range, text, false);
}

void SettingsView::ime_replace_and_mark(std::optional<ime::Utf16Range> range, std::string_view text) {
  replace_field_text(range, text, true);
}

void SettingsView::ime_replace_and_mark(std::optional<ime::Utf16Range> range, std::string_view text,
                                        std::optional<ime::Utf16Range> selected) {
  replace_field_text(range, text, true);
  if (selected && marked_) {
    // Counted from the start of the composition.
    const std::string& b = edit_buffer();
    const size_t start_units = ime::bytes_to_utf16_range(b, *marked_).start + selected->start;
    const ime::ByteRange at = ime::utf16_range_to_bytes(b, {start_units, start_units});
    const size_t c = utf8::chars_before(b, at.start);
    sel_ = {c, c};
    sync();
  }
}

// ---- keys ---------------------------------------------------------------------------------

namespace {

// The key a chord names for a press: the unshifted key of a US layout for the
// symbols Shift makes, the modifier's word for a modifier pressed alone.
std::string chord_key_name(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Shift:
      return "shift";
    case Qt::Key_Control:
      return "cmd";
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
      return "alt";
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
      return "ctrl";
    case Qt::Key_CapsLock:
      return "caps_lock";
    default:
      break;
  }
  static constexpr std::pair<int, const char*> kShifted[] = {
      {Qt::Key_Exclam, "1"},     {Qt::Key_At, "2"},          {Qt::Key_NumberSign, "3"},
      {Qt::Key_Dollar, "4"},     {Qt::Key_Percent, "5"},     {Qt::Key_AsciiCircum, "6"},
      {Qt::Key_Ampersand, "7"},  {Qt::Key_Asterisk, "8"},    {Qt::Key_ParenLeft, "9"},
      {Qt::Key_ParenRight, "0"}, {Qt::Key_Underscore, "-"},  {Qt::Key_Plus, "="},
      {Qt::Key_BraceLeft, "["},  {Qt::Key_BraceRight, "]"},  {Qt::Key_Bar, "\\"},
      {Qt::Key_Colon, ";"},      {Qt::Key_QuoteDbl, "'"},    {Qt::Key_Less, ","},
      {Qt::Key_Greater, "."},    {Qt::Key_Question, "/"},    {Qt::Key_AsciiTilde, "`"},
      {Qt::Key_Minus, "-"},      {Qt::Key_Equal, "="},       {Qt::Key_Comma, ","},
      {Qt::Key_Period, "."},     {Qt::Key_Slash, "/"},       {Qt::Key_Semicolon, ";"},
      {Qt::Key_Apostrophe, "'"}, {Qt::Key_BracketLeft, "["}, {Qt::Key_BracketRight, "]"},
      {Qt::Key_Backslash, "\\"}, {Qt::Key_QuoteLeft, "`"}};
  for (const auto& [k, name] : kShifted)
    if (event.key() == k) return name;
  return key_name(event);
}

HeldKeys held_of(const QKeyEvent& event) {
  const Qt::KeyboardModifiers m = event.modifiers();
  HeldKeys h;
  h.cmd = (m & Qt::ControlModifier) != 0;
  h.alt = (m & Qt::AltModifier) != 0;
  h.ctrl = (m & Qt::MetaModifier) != 0;
  h.shift = (m & Qt::ShiftModifier) != 0;
  return h;
}

}  // namespace

void SettingsView::keyPressEvent(QKeyEvent* event) {
  if (edited_group() != Group::None) {
    const std::string key = key_name(*event);
    const bool command = command_held(*event);
    if (field_key(key, (event->modifiers() & Qt::ShiftModifier) != 0, command, control_held(*event))) {
      event->accept();
      return;
    }
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isPrint()) {
      replace_field_text(std::nullopt, text.toStdString(), false);
      event->accept();
      return;
    }
    event->ignore();
    return;
  }
  if (event->isAutoRepeat() && (capturing_ || conflict_)) {
    event->accept();
    return;
  }
  if (capture_key(chord_key_name(*event), held_of(*event))) {
    event->accept();
  } else {
    View::keyPressEvent(event);
  }
}

// ---- shortcut capture ----------------------------------------------------------------------

void SettingsView::begin_capture(ShortcutAction action) {
  pending_double_tap_.reset();
  conflict_.reset();
  capturing_ = action;
  if (state::app_state_if_any()) suspend_keymap();
  if (app_ && takes_double_tap(action)) {
    app_->hotkeys.captured.reset();
    if (app_->hotkeys.global) {
      app_->hotkeys.global->set_capturing(true);
      app_->hotkeys.capture_seq = app_->hotkeys.global->capture_generation();
    }
  }
  setFocus(Qt::OtherFocusReason);
  sync();
}

void SettingsView::after_capture() {
  capturing_.reset();
  pending_double_tap_.reset();
  conflict_.reset();
  if (state::app_state_if_any()) apply_keymap();
  sync();
}

void SettingsView::cancel_capture() { after_capture(); }

bool SettingsView::capture_key(std::string_view key, const HeldKeys& held,
                               std::chrono::steady_clock::time_point now) {
  const bool active = capturing_ || conflict_;
  if (key == "escape") {
    if (active) cancel_capture();
    return active;
  }
  if (conflict_ || !capturing_) return active;
  if (key.empty()) return true;
  if (is_modifier_key_name(key)) {
    if (!takes_double_tap(*capturing_)) return true;
    const std::string candidate = "double-" + normalize_key_name(key);
    if (pending_double_tap_ && pending_double_tap_->first == candidate &&
        now - pending_double_tap_->second <= kDoubleTapWindow) {
      pending_double_tap_.reset();
      save_shortcut(candidate);
    } else {
      pending_double_tap_ = std::make_pair(candidate, now);
    }
    return true;
  }
  pending_double_tap_.reset();
  save_shortcut(chord_text(held, key));
  return true;
}

void SettingsView::take_recorded_chord() {
  if (!app_ || !capturing_ || conflict_ || !app_->hotkeys.captured) return;
  const std::string chord = *app_->hotkeys.captured;
  app_->hotkeys.captured.reset();
  // Saved after the current notification has reached every observer.
  QMetaObject::invokeMethod(
      this, [this, chord] { save_shortcut(chord); }, Qt::QueuedConnection);
}

void SettingsView::save_shortcut(const std::string& chord) {
  if (conflict_ || !capturing_ || chord.empty() || chord == kReservedChord || !app_) return;
  const ShortcutAction action = *capturing_;
  if (auto owner = shortcut_owner(app_->settings->shortcuts, action, chord)) {
    conflict_ = ShortcutConflict{chord, action, *owner};
    sync();
    return;
  }
  dlog::log("settings: shortcut " + std::string(shortcut_label_id(action)) + " set to " + chord);
  change([&](s::Settings& st) { set_chord(st.shortcuts, action, chord); });
  after_capture();
}

void SettingsView::use_conflict_chord_here() {
  if (!conflict_ || !app_) return;
  const ShortcutConflict c = *conflict_;
  change([&](s::Settings& st) {
    set_chord(st.shortcuts, c.owner, "");
    set_chord(st.shortcuts, c.action, c.chord);
  });
  after_capture();
}

void SettingsView::reset_shortcuts() {
  change([](s::Settings& st) { st.shortcuts = s::ShortcutSettings{}; });
  if (state::app_state_if_any()) apply_keymap();
}

}  // namespace orvel_ui::windows::settings_window
