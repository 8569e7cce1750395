#include "ui/native/monitors.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "capture/input_monitor.hpp"
#include "capture/keymap.hpp"
#include "capture/x11/connection.hpp"
#include "ui/background.hpp"
#include "ui/native/x11.hpp"

namespace orvel_ui::native {

namespace {

bool on_ui_thread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

struct Chords {
  std::array<std::mutex, 2> mutex;
  std::array<std::string, 2> text;
};

Chords& chords() {
  static Chords c;
  return c;
}

std::string lower_ascii(std::string_view s) { return orvel_base::text::ascii_lower(s); }

char32_t lower_letter(char32_t c) { return (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c; }

// The chord matcher: a digit or letter with the modifiers held.
bool match_chord(const PickerInput& in) {
  if (in.kind != PickerInput::Kind::KeyDown) return false;
  const char32_t c = lower_letter(in.character);
  if (!((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z'))) return false;
  std::string chord;
  if (in.ctrl) chord += "ctrl-";
  if (in.alt) chord += "alt-";
  if (in.cmd) chord += "cmd-";
  if (in.shift) chord += "shift-";
  chord += static_cast<char>(c);
  for (int i = 0; i < 2; ++i) {
    if (chord == picker_chord(i)) {
      PICKER_CHORD_HIT.store(static_cast<uint32_t>(i + 1), std::memory_order_release);
      return true;
    }
  }
  return false;
}

bool plain(const PickerInput& in) { return !in.cmd && !in.alt && !in.ctrl; }

// The letter matcher: one of the picker letters without Ctrl, Alt or Super.
// They are the pause menu's letters that act without the menu too (L
// translates the window under the window picker's pointer); caught here,
// they reach the pickers whichever window the keys went to.
bool match_letter(const PickerInput& in) {
  if (in.kind != PickerInput::Kind::KeyDown || !plain(in)) return false;
  const char32_t c = lower_letter(in.character);
  switch (c) {
    case U'c':
    case U'd':
    case U'f':
    case U'l':
    case U'q':
    case U's':
    case U't':
      PICKER_LETTER.store(static_cast<uint32_t>(c), std::memory_order_release);
      return true;
    default:
      return false;
  }
}

std::optional<uint32_t> nudge_code(const PickerInput& in) {
  if (in.kind != PickerInput::Kind::KeyDown || !plain(in)) return std::nullopt;
  uint32_t code = 0;
  switch (in.key) {
    case PickerInput::Key::Left:
      code = kNudgeLeft;
      break;
    case PickerInput::Key::Right:
      code = kNudgeRight;
      break;
    case PickerInput::Key::Up:
      code = kNudgeUp;
      break;
    case PickerInput::Key::Down:
      code = kNudgeDown;
      break;
    default:
      return std::nullopt;
  }
  return code | (in.shift ? kNudgeShift : 0);
}

bool cancels(const PickerInput& in) {
  return (in.kind == PickerInput::Kind::KeyDown && in.key == PickerInput::Key::Escape) ||
         (in.kind == PickerInput::Kind::RightMouseDown && !in.in_ocr_window);
}

std::function<bool(const QWindow*, QPoint)>& status_button_test() {
  static std::function<bool(const QWindow*, QPoint)> test;
  return test;
}

// Whether `window` is the status item's button. In an XEmbed tray the icon
// is a small window of our own, so its clicks pass the application's event
// filter like any other; the whole window is the button. (A tray that
// speaks StatusNotifierItem sends its clicks over D-Bus and none of them
// reaches the filter.)
bool on_status_button(const QWindow* window, QPoint global) {
  if (const auto& test = status_button_test()) return test(window, global);
  if (window == nullptr) return false;
  for (const QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowHandle() == window) return w->inherits("QSystemTrayIconSys");
  }
  return false;
}

// ---- turning Qt events into picker input -----------------------------------

// The server's keyboard map, read when a picker first sees a key.
std::optional<orvel_capture::Keymap>& picker_keymap() {
  static std::optional<orvel_capture::Keymap> keymap;
  return keymap;
}

// The character of the key itself, as chords name it: the 2 of Shift+2,
// not the @ it types. Both monitors then name a key alike.
char32_t base_character(const QKeyEvent* e) {
  xcb_connection_t* c = x11::connection();
  const quint32 keycode = e->nativeScanCode();
  if (c == nullptr || keycode < 8 || keycode > 255) return 0;
  auto& keymap = picker_keymap();
  if (!keymap) keymap = orvel_capture::Keymap::load(c);
  const std::string name = orvel_capture::keycode_name(keymap->code_of(static_cast<xcb_keycode_t>(keycode)));
  return name.size() == 1 ? static_cast<char32_t>(static_cast<unsigned char>(name[0])) : 0;
}

char32_t key_character(const QKeyEvent* e) {
  if (const char32_t base = base_character(e); base != 0) return base;
  const int k = e->key();
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<char32_t>(U'a' + (k - Qt::Key_A));
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<char32_t>(U'0' + (k - Qt::Key_0));
  const QString text = e->text();
  if (text.isEmpty()) return 0;
  const QList<uint> scalars = text.toUcs4();
  return scalars.isEmpty() ? 0 : static_cast<char32_t>(scalars.front());
}

PickerInput::Key key_kind(int key) {
  switch (key) {
    case Qt::Key_Escape:
      return PickerInput::Key::Escape;
    case Qt::Key_Left:
      return PickerInput::Key::Left;
    case Qt::Key_Right:
      return PickerInput::Key::Right;
    case Qt::Key_Up:
      return PickerInput::Key::Up;
    case Qt::Key_Down:
      return PickerInput::Key::Down;
    default:
      return PickerInput::Key::Other;
  }
}

std::optional<PickerInput> from_qt(const QObject* target, const QEvent* event) {
  PickerInput in;
  const auto* window = qobject_cast<const QWindow*>(target);
  if (event->type() == QEvent::KeyPress) {
    const auto* k = static_cast<const QKeyEvent*>(event);
    in.kind = PickerInput::Kind::KeyDown;
    in.key = key_kind(k->key());
    in.character = key_character(k);
    const Qt::KeyboardModifiers m = k->modifiers();
    in.cmd = m.testFlag(Qt::ControlModifier);
    in.alt = m.testFlag(Qt::AltModifier);
    in.ctrl = m.testFlag(Qt::MetaModifier);
    in.shift = m.testFlag(Qt::ShiftModifier);
    return in;
  }
  if (event->type() == QEvent::MouseButtonPress) {
    const auto* m = static_cast<const QMouseEvent*>(event);
    if (m->button() != Qt::RightButton) return std::nullopt;
    in.kind = PickerInput::Kind::RightMouseDown;
    const QPoint global = m->globalPosition().toPoint();
    in.in_ocr_window = ocr_window_for(window, global) != nullptr;
    in.on_status_button = on_status_button(window, global);
    return in;
  }
  return std::nullopt;
}

// The local monitors: one application-wide filter per slot. Events are
// looked at once, where they enter the application (their QWindow).
class PickerFilter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!watched->isWindowType()) return false;
    const auto input = from_qt(watched, event);
    if (!input) return false;
    return handle_local_picker_input(*input) == Verdict::Swallow;
  }
};

class OcrFilter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!watched->isWindowType() || event->type() != QEvent::MouseButtonPress) return false;
    const auto* m = static_cast<const QMouseEvent*>(event);
    if (m->button() != Qt::RightButton) return false;
    const auto* window = static_cast<const QWindow*>(watched);
    const QPoint global = m->globalPosition().toPoint();
    QWidget* ocr = ocr_window_for(window, global);
    if (ocr == nullptr) return false;
    // The point in the OCR window's own coordinates (top-left origin).
    const QPointF local =
        (ocr->windowHandle() == window) ? m->position() : QPointF(ocr->mapFromGlobal(global));
    OCR_RIGHT_CLICK_X.store(static_cast<float>(local.x()), std::memory_order_release);
    OCR_RIGHT_CLICK_Y.store(static_cast<float>(local.y()), std::memory_order_release);
    OCR_RIGHT_CLICK.store(true, std::memory_order_release);
    return true;
  }
};

// ---- the global monitor ------------------------------------------------------

// The modifiers held right now, from the server (raw key events carry none).
void held_modifiers(PickerInput& in) {
  auto conn = orvel_capture::x11::Connection::shared();
  if (!conn) return;
  xcb_connection_t* c = conn->xcb();
  xcb_query_pointer_reply_t* p = xcb_query_pointer_reply(c, xcb_query_pointer(c, conn->root()), nullptr);
  if (p == nullptr) return;
  in.shift = (p->mask & XCB_MOD_MASK_SHIFT) != 0;
  in.cmd = (p->mask & XCB_MOD_MASK_CONTROL) != 0;
  in.alt = (p->mask & XCB_MOD_MASK_1) != 0;
  in.ctrl = (p->mask & XCB_MOD_MASK_4) != 0;
  std::free(p);
}

std::optional<PickerInput> from_capture(const orvel_capture::CaptureEvent& ev) {
  PickerInput in;
  if (const auto* k = ev.get_if<orvel_capture::CaptureEvent::KeyPress>()) {
    if (orvel_capture::is_modifier_name(k->key)) return std::nullopt;
    in.kind = PickerInput::Kind::KeyDown;
    if (k->key == "escape") in.key = PickerInput::Key::Escape;
    if (k->key == "arrow_left") in.key = PickerInput::Key::Left;
    if (k->key == "arrow_right") in.key = PickerInput::Key::Right;
    if (k->key == "arrow_up") in.key = PickerInput::Key::Up;
    if (k->key == "arrow_down") in.key = PickerInput::Key::Down;
    if (k->key.size() == 1) in.character = static_cast<unsigned char>(k->key[0]);
    held_modifiers(in);
    return in;
  }
  if (const auto* c = ev.get_if<orvel_capture::CaptureEvent::Click>()) {
    if (c->button != orvel_capture::MouseButton::Right) return std::nullopt;
    in.kind = PickerInput::Kind::RightMouseDown;
    in.in_ocr_window = false;  // settled on the UI thread, see below
    return in;
  }
  return std::nullopt;
}

struct Slots {
  std::unique_ptr<PickerFilter> local;
  std::shared_ptr<orvel_capture::EventMonitor> global;
  uint64_t generation = 0;  // of the latest install; a monitor of an older one is stopped
  std::unique_ptr<OcrFilter> ocr;
};

Slots& monitor_slots() {
  static Slots s;
  return s;
}

}  // namespace

void set_picker_chord(int index, std::string_view chord) {
  if (index < 0 || index > 1) return;
  Chords& c = chords();
  std::string normal = normalize_shortcut(chord);
  std::lock_guard lock(c.mutex[static_cast<size_t>(index)]);
  c.text[static_cast<size_t>(index)] = std::move(normal);
}

std::string picker_chord(int index) {
  if (index < 0 || index > 1) return {};
  Chords& c = chords();
  std::lock_guard lock(c.mutex[static_cast<size_t>(index)]);
  return c.text[static_cast<size_t>(index)];
}

namespace {

std::string unicode_lower(std::string_view v) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(v.data(), static_cast<int32_t>(v.size())));
  std::string out;
  // The root locale's rules: a Turkish process locale must not turn I into ı.
  u.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

std::string normalize_key_name(std::string_view name) {
  // ASCII case only: a key's own name keeps its other letters as they are.
  const std::string k = lower_ascii(orvel_base::text::trim_unicode(name));
  if (k == "cmd" || k == "command" || k == "super" || k == "platform" || k == "win") return "cmd";
  if (k == "alt" || k == "option") return "alt";
  if (k == "ctrl" || k == "control") return "ctrl";
  if (k == "caps" || k == "capslock" || k == "caps_lock") return "caps_lock";
  return k;
}

std::string normalize_shortcut(std::string_view chord) {
  using orvel_base::text::trim_unicode;
  const std::string_view text = trim_unicode(chord);
  constexpr std::string_view kDouble = "double-";
  if (text.size() >= kDouble.size() &&
      orvel_base::text::equals_ignoring_ascii_case(text.substr(0, kDouble.size()), kDouble)) {
    const std::string_view rest = trim_unicode(text.substr(kDouble.size()));
    if (rest.empty() || rest.find('-') != std::string_view::npos) return {};
    return std::string(kDouble) + normalize_key_name(rest);
  }
  bool fn = false, ctrl = false, alt = false, cmd = false, shift = false;
  std::string key;
  for (const std::string_view word : orvel_base::text::chord_words(text)) {
    // Chord tokens are compared in full Unicode lower case.
    const std::string part = unicode_lower(trim_unicode(word));
    if (part.empty()) continue;
    if (part == "fn") {
      fn = true;
    } else if (part == "ctrl" || part == "control") {
      ctrl = true;
    } else if (part == "alt" || part == "option") {
      alt = true;
    } else if (part == "cmd" || part == "command" || part == "super" || part == "win" || part == "platform") {
      cmd = true;
    } else if (part == "shift") {
      shift = true;
    } else {
      key = part;
    }
  }
  if (key.empty()) return {};
  std::string out;
  if (fn) out += "fn-";
  if (ctrl) out += "ctrl-";
  if (alt) out += "alt-";
  if (cmd) out += "cmd-";
  if (shift) out += "shift-";
  return out + key;
}

namespace {

struct NudgeQueue {
  std::mutex mutex;
  std::vector<uint32_t> codes;
};

NudgeQueue& nudge_queue() {
  static NudgeQueue q;
  return q;
}

std::function<bool()>& escape_step() {
  static std::function<bool()> step;
  return step;
}

// Escape that the open pickers take as a step back instead of a cancel.
bool escape_steps_back(const PickerInput& in) {
  return in.kind == PickerInput::Kind::KeyDown && in.key == PickerInput::Key::Escape && escape_step() &&
         escape_step()();
}

}  // namespace

void push_picker_nudge(uint32_t code) {
  NudgeQueue& q = nudge_queue();
  std::lock_guard lock(q.mutex);
  q.codes.push_back(code);
  PICKER_NUDGE.store(code, std::memory_order_release);
}

std::vector<uint32_t> take_picker_nudges() {
  NudgeQueue& q = nudge_queue();
  std::lock_guard lock(q.mutex);
  PICKER_NUDGE.store(0, std::memory_order_release);
  return std::exchange(q.codes, {});
}

void set_picker_escape_step(std::function<bool()> step) { escape_step() = std::move(step); }

Verdict handle_local_picker_input(const PickerInput& in) {
  if (!PICKER_MONITORS_ACTIVE.load(std::memory_order_acquire) ||
      PICKER_DIALOG_OPEN.load(std::memory_order_acquire))
    return Verdict::Pass;
  if (escape_steps_back(in)) return Verdict::Swallow;
  if (cancels(in)) {
    PICKER_CANCEL.store(true, std::memory_order_release);
    // The status item's menu still opens.
    return in.on_status_button ? Verdict::Pass : Verdict::Swallow;
  }
  if (match_chord(in) || match_letter(in)) return Verdict::Swallow;
  if (auto code = nudge_code(in)) {
    push_picker_nudge(*code);
    return Verdict::Swallow;
  }
  return Verdict::Pass;
}

void handle_global_picker_input(const PickerInput& in) {
  if (!PICKER_MONITORS_ACTIVE.load(std::memory_order_acquire) ||
      PICKER_DIALOG_OPEN.load(std::memory_order_acquire))
    return;
  if (escape_steps_back(in)) return;
  if (cancels(in)) {
    PICKER_CANCEL.store(true, std::memory_order_release);
    return;
  }
  if (match_chord(in) || match_letter(in)) return;
  if (auto code = nudge_code(in)) push_picker_nudge(*code);
}

void install_picker_monitors() {
  remove_picker_monitors();
  PICKER_MONITORS_ACTIVE.store(true, std::memory_order_release);
  if (!on_ui_thread()) return;
  picker_keymap().reset();  // the keyboard may have changed since the last picker
  Slots& s = monitor_slots();
  s.local = std::make_unique<PickerFilter>();
  QCoreApplication::instance()->installEventFilter(s.local.get());
  // Input aimed at other applications: reported by the input monitor on its
  // threads, handled here on the UI thread, and only while none of our
  // windows has the focus (the local filter has seen those already). The
  // monitor starts on the thread pool (opening its connection takes a few
  // milliseconds, more on a busy machine), so the picker opens at once.
  const uint64_t generation = ++s.generation;
  work_pool().start([generation] {
    auto monitor = std::make_shared<orvel_capture::EventMonitor>(orvel_capture::spawn_event_monitor(
        orvel_capture::ClockInstant::now(),
        [](orvel_capture::CaptureEvent ev) {
          auto input = from_capture(ev);
          QCoreApplication* app = QCoreApplication::instance();
          if (!input || app == nullptr) return;
          QMetaObject::invokeMethod(
              app,
              [in = *input]() mutable {
                if (QGuiApplication::focusWindow() != nullptr) return;
                if (in.kind == PickerInput::Kind::RightMouseDown)
                  in.in_ocr_window = ocr_window_for(nullptr, QCursor::pos()) != nullptr;
                handle_global_picker_input(in);
              },
              Qt::QueuedConnection);
        },
        {}));
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [generation, monitor] {
          Slots& slots_now = monitor_slots();
          if (generation == slots_now.generation && PICKER_MONITORS_ACTIVE.load(std::memory_order_acquire)) {
            slots_now.global = monitor;
          } else {
            // The pickers closed while it started.
            work_pool().start([monitor] { monitor->stop(); });
          }
        },
        Qt::QueuedConnection);
  });
}

void remove_picker_monitors() {
  PICKER_MONITORS_ACTIVE.store(false, std::memory_order_release);
  PICKER_DIALOG_OPEN.store(false, std::memory_order_release);
  PICKER_CANCEL.store(false, std::memory_order_release);
  PICKER_CHORD_HIT.store(0, std::memory_order_release);
  take_picker_nudges();
  PICKER_LETTER.store(0, std::memory_order_release);
  if (!on_ui_thread()) return;
  Slots& s = monitor_slots();
  s.local.reset();  // a deleted filter leaves the application's list
  ++s.generation;   // a monitor still starting is stopped when it arrives
  if (s.global) {
    // Stopping the input monitor waits for its threads (some 50 ms): that
    // happens on the thread pool, not on the UI thread while a picker closes.
    // Nothing it still reports counts, since the monitors are inactive.
    work_pool().start([monitor = std::move(s.global)] { monitor->stop(); });
    s.global.reset();
  }
}

bool global_picker_monitor_running() { return monitor_slots().global != nullptr; }

void install_right_click_monitor() {
  if (!on_ui_thread()) return;
  Slots& s = monitor_slots();
  if (s.ocr) return;
  s.ocr = std::make_unique<OcrFilter>();
  QCoreApplication::instance()->installEventFilter(s.ocr.get());
}

QWidget* ocr_window_for(const QWindow* window, QPoint global) {
  static const QString title = QStringLiteral("Orvel Shot OCR");
  const auto windows = QApplication::topLevelWidgets();
  for (QWidget* w : windows) {
    if (w->windowTitle() == title && window != nullptr && w->windowHandle() == window) return w;
  }
  for (QWidget* w : windows) {
    if (w->windowTitle() == title && w->isVisible() && w->frameGeometry().contains(global)) return w;
  }
  return nullptr;
}

void set_status_button_test(std::function<bool(const QWindow*, QPoint)> test) {
  status_button_test() = std::move(test);
}

}  // namespace orvel_ui::native
