#include "ui/shell/keymap.hpp"

#include <xcb/xcb.h>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>

#include "base/text.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/x11.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/launch.hpp"
#include "ui/shell/menus.hpp"
#include "ui/shell/status_item.hpp"

namespace orvel_ui {

namespace {

using actions::ActionType;

std::string lower(std::string_view s) { return orvel_base::text::ascii_lower(s); }

std::optional<int> named_key(const std::string& key) {
  static const std::map<std::string, int> keys = {
      {"space", Qt::Key_Space},   {"left", Qt::Key_Left},
      {"right", Qt::Key_Right},   {"up", Qt::Key_Up},
      {"down", Qt::Key_Down},     {"backspace", Qt::Key_Backspace},
      {"delete", Qt::Key_Delete}, {"enter", Qt::Key_Return},
      {"return", Qt::Key_Return}, {"escape", Qt::Key_Escape},
      {"esc", Qt::Key_Escape},    {"tab", Qt::Key_Tab},
      {"home", Qt::Key_Home},     {"end", Qt::Key_End},
      {"pageup", Qt::Key_PageUp}, {"pagedown", Qt::Key_PageDown},
      {"insert", Qt::Key_Insert},
  };
  if (auto it = keys.find(key); it != keys.end()) return it->second;
  if (key.size() > 1 && key[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < key.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(key[i]))) return std::nullopt;
      n = n * 10 + (key[i] - '0');
    }
    if (n >= 1 && n <= 35) return Qt::Key_F1 + (n - 1);
    return std::nullopt;
  }
  if (key.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(key[0]);
    // Printable ASCII: Qt's key codes are the upper-case characters.
    if (c > 0x20 && c < 0x7f) return orvel_base::text::ascii_upper(static_cast<char>(c));
  }
  return std::nullopt;
}

struct Row {
  std::string chord;
  ActionType action;
  bool editor = false;
};

struct Keymap {
  std::vector<KeyBinding> bindings;
  bool suspended = false;
  bool filter_installed = false;
};

Keymap& keymap() {
  static Keymap* k = new Keymap;
  return *k;
}

// The Qt key of the first-level symbol of X keycode `scancode` (printable
// ASCII symbols only); none off X11. Asked once per keycode.
std::optional<Qt::Key> first_level_key(quint32 scancode) {
  static std::map<quint32, std::optional<Qt::Key>> cache;
  if (scancode < 8 || scancode > 255) return std::nullopt;
  if (auto it = cache.find(scancode); it != cache.end()) return it->second;
  xcb_connection_t* c = native::x11::connection();
  if (!c) return std::nullopt;
  std::optional<Qt::Key> result;
  auto cookie = xcb_get_keyboard_mapping(c, static_cast<xcb_keycode_t>(scancode), 1);
  if (xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(c, cookie, nullptr)) {
    if (xcb_get_keyboard_mapping_keysyms_length(reply) > 0) {
      const xcb_keysym_t sym = xcb_get_keyboard_mapping_keysyms(reply)[0];
      if (sym > 0x20 && sym < 0x7f)
        result = static_cast<Qt::Key>(orvel_base::text::ascii_upper(static_cast<char>(sym)));
    }
    std::free(reply);
  }
  cache[scancode] = result;
  return result;
}

// Looks at every key press of the application before its windows do: a
// press that matches a binding without a context runs the binding's action
// and goes no further. (Qt's own shortcuts need a visible owner widget; the
// bindings belong to the application, not to one of its windows.)
class KeyFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::Key code = static_cast<Qt::Key>(key->key());
    if (code == Qt::Key_unknown || code == Qt::Key_Control || code == Qt::Key_Shift || code == Qt::Key_Alt ||
        code == Qt::Key_Meta)
      return false;
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const QKeySequence pressed(QKeyCombination(mods, code));
    // With Shift held, X reports the shifted symbol ("$" for Shift+4) while
    // chords name the key ("shift-cmd-4"): compare the key's first level too.
    std::optional<QKeySequence> unshifted;
    if (mods.testFlag(Qt::ShiftModifier)) {
      if (auto base = first_level_key(key->nativeScanCode()); base && *base != code)
        unshifted = QKeySequence(QKeyCombination(mods, *base));
    }
    for (const KeyBinding& b : keymap().bindings) {
      if (b.context || (b.keys != pressed && b.keys != unshifted)) continue;
      // A binding whose action has no handler lets the key through.
      if (!actions::has_handler(b.action)) return false;
      key->accept();
      actions::dispatch(b.action);
      return true;
    }
    return false;
  }
};

void remove_all() { keymap().bindings.clear(); }

void install(std::vector<KeyBinding> bindings) {
  Keymap& k = keymap();
  if (!k.filter_installed && QCoreApplication::instance()) {
    QCoreApplication::instance()->installEventFilter(new KeyFilter(QCoreApplication::instance()));
    k.filter_installed = true;
  }
  // Editor bindings are kept but never fire: no view declares that context.
  k.bindings = std::move(bindings);
}

}  // namespace

bool is_double_tap_binding(std::string_view chord) {
  return chord.size() >= 7 && lower(chord.substr(0, 7)) == "double-";
}

std::optional<QKeySequence> chord_to_keys(std::string_view text) {
  const std::string chord = lower(orvel_base::text::trim_unicode(text));
  if (chord.empty() || is_double_tap_binding(chord)) return std::nullopt;
  // The key is the last word; "cmd--" binds the minus key itself. A "-" at
  // the end after a word ends nothing ("cmd-a-" is Ctrl+A).
  std::vector<std::string_view> words = orvel_base::text::chord_words(chord);
  if (words.back().empty()) words.pop_back();
  if (words.empty()) return std::nullopt;
  int mods = 0;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string_view w = words[i];
    if (w == "cmd" || w == "command" || w == "super") {
      mods |= Qt::ControlModifier;
    } else if (w == "ctrl" || w == "control") {
      mods |= Qt::MetaModifier;
    } else if (w == "alt" || w == "option" || w == "opt") {
      mods |= Qt::AltModifier;
    } else if (w == "shift") {
      mods |= Qt::ShiftModifier;
    } else {
      return std::nullopt;
    }
  }
  auto key = named_key(std::string(words.back()));
  if (!key) return std::nullopt;
  return QKeySequence(QKeyCombination(Qt::KeyboardModifiers(mods), static_cast<Qt::Key>(*key)));
}

std::vector<KeyBinding> keymap_bindings(const orvel_app::settings::ShortcutSettings& sc) {
  const auto& r = sc.recording;
  const auto& e = sc.editing;
  const auto& s = sc.screenshot;
  const Row rows[] = {
      {r.start, ActionType::NewRecording},
      {r.stop, ActionType::StopRecording},
      {r.pause, ActionType::PauseRecording},
      {r.cancel, ActionType::CancelRecording},
      {r.restart, ActionType::RestartRecording},
      {r.hide, ActionType::HideRecordBar},
      {r.settings, ActionType::OpenSettings},
      {r.new_recording, ActionType::NewRecording},
      {s.area, ActionType::ScreenshotArea},
      {s.fullscreen, ActionType::ScreenshotFullscreen},
      {s.window, ActionType::ScreenshotWindow},
      {s.previous, ActionType::ScreenshotPreviousArea},
      {s.scrolling, ActionType::ScrollingCapture},
      {s.ocr, ActionType::CaptureText},
      {s.translate, ActionType::TranslateText},
      {"cmd-q", ActionType::QuitApp},
      {"cmd-alt-shift-k", ActionType::ShotUiWindows},
      {"cmd-alt-shift-l", ActionType::ShowHome},
      {e.undo, ActionType::UndoEdit, true},
      {e.redo, ActionType::RedoEdit, true},
      {e.split_before, ActionType::SplitBeforePlayhead, true},
      {e.split, ActionType::SplitAtPlayhead, true},
      {e.split_after, ActionType::SplitAfterPlayhead, true},
      {"cmd-s", ActionType::SaveProject, true},
      {"cmd-w", ActionType::CloseProject, true},
  };
  std::vector<KeyBinding> out;
  for (const Row& row : rows) {
    const std::string chord(orvel_base::text::trim_unicode(row.chord));
    // A chord the parser rejects (a hand-edited file) loses its row only.
    auto keys = chord_to_keys(chord);
    if (!keys) continue;
    out.push_back(KeyBinding{chord, row.action,
                             row.editor ? std::optional<std::string>("Editor") : std::nullopt, *keys});
  }
  return out;
}

void apply_keymap() {
  AppState& s = state::app_state();
  const auto shortcuts = s.settings->shortcuts;
  remove_all();
  install(keymap_bindings(shortcuts));
  keymap().suspended = false;
  menus::set_menus(menus::app_menus(), menus::dock_menu_items());
  status_item::refresh_from_settings();
  if (auto& rebuild = window_layer().rebuild_shot_hotkeys) rebuild(true);
}

void suspend_keymap() {
  (void)state::app_state();
  remove_all();
  keymap().suspended = true;
  if (auto& rebuild = window_layer().rebuild_shot_hotkeys) rebuild(false);
  menus::set_menus(menus::capture_menus(), {});
  // No chords in the tray menu while the shortcuts are suspended.
  status_item::rebuild_menu({});
}

void install_language_step() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  i18n::on_apply([](const std::optional<std::string>& requested) {
    AppState* s = state::app_state_if_any();
    if (!s) return;
    s->refresh_preflight_warnings();
    apply_keymap();
    s->settings.change([&requested](orvel_app::settings::Settings& st) { st.general.locale = requested; },
                       StateChange::Appearance | StateChange::Bar);
  });
}

const std::vector<KeyBinding>& current_bindings() { return keymap().bindings; }

bool keymap_suspended() { return keymap().suspended; }

QKeySequence bound_keys(ActionType action) {
  for (const KeyBinding& b : keymap().bindings) {
    if (b.action == action && !b.context) return b.keys;
  }
  return {};
}

}  // namespace orvel_ui
