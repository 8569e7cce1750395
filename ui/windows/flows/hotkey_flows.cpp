#include "ui/windows/flows/hotkey_flows.hpp"

#include <pthread.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/recording/recording_stage.hpp"
#include "capture/permissions.hpp"
#include "capture/still.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/app_hooks.hpp"
#include "ui/native/capture_visibility.hpp"
#include "ui/native/stacking.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/native/window_options.hpp"
#include "ui/shell/launch.hpp"
#include "ui/shell/pumps.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/flows/recognition_flows.hpp"
#include "ui/windows/flows/timed_shot.hpp"
#include "ui/windows/shot_area_picker/app_state_host.hpp"
#include "ui/windows/shot_area_picker/picker_session.hpp"
#include "ui/windows/shot_takeover/shot_takeover.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/shot_window_picker/shot_window_picker.hpp"

namespace orvel_ui::windows {

namespace {

using orvel_app::settings::Settings;
using orvel_capture::ShotHotkey;
using orvel_capture::ShotHotkeyBinding;

constexpr auto kRepeatWindow = std::chrono::milliseconds(80);

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

// The slots in slot order with the hotkey each fires.
std::array<std::pair<const std::string*, ShotHotkey>, 7> slot_table(const Settings& settings) {
  const auto& s = settings.shortcuts.screenshot;
  return {{{&s.area, ShotHotkey::Area},
           {&s.fullscreen, ShotHotkey::Fullscreen},
           {&s.window, ShotHotkey::Window},
           {&s.previous, ShotHotkey::PreviousArea},
           {&s.scrolling, ShotHotkey::Scrolling},
           {&s.ocr, ShotHotkey::CaptureText},
           {&s.translate, ShotHotkey::Translate}}};
}

struct LastPress {
  std::mutex mutex;
  std::optional<std::pair<ShotHotkey, std::chrono::steady_clock::time_point>> last;
};

LastPress& last_press() {
  static auto* p = new LastPress;
  return *p;
}

bool area_pickers_open_in(const AppState& app, ShotPickMode mode) {
  return !app.registry.list(WindowGroup::ShotAreaPickers).empty() && app.shot_flow.pick_mode == mode;
}

}  // namespace

// ---- registration -----------------------------------------------------------------

std::vector<ShotHotkeyBinding> shot_hotkey_bindings(const Settings& settings) {
  std::vector<ShotHotkeyBinding> out;
  for (const auto& [chord, hotkey] : slot_table(settings)) {
    if (!trim(*chord).empty()) out.push_back({*chord, hotkey});
  }
  return out;
}

std::vector<ShotHotkeyBinding> print_key_bindings() {
  return {{"print", ShotHotkey::Fullscreen},
          {"shift-print", ShotHotkey::Area},
          {"alt-print", ShotHotkey::Window}};
}

std::vector<ShotHotkeyBinding> registered_shot_hotkeys(const Settings& settings) {
  std::vector<ShotHotkeyBinding> out = shot_hotkey_bindings(settings);
  if (settings.screenshot.hotkey_takeover) {
    for (ShotHotkeyBinding& b : print_key_bindings()) out.push_back(std::move(b));
  }
  return out;
}

bool shot_hotkeys_consume(const Settings&) { return true; }

bool is_double_tap_binding(std::string_view chord) {
  const std::string_view t = trim(chord);
  constexpr std::string_view kPrefix = "double-";
  if (t.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    char c = t[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

void start_shot_hotkeys(AppState& app) {
  auto started = orvel_capture::GlobalHotkeys::start(registered_shot_hotkeys(*app.settings),
                                                     shot_hotkeys_consume(*app.settings));
  // The old monitor goes first: its grabs are released before the new ones.
  app.hotkeys.global.reset();
  app.hotkeys.global.emplace(std::move(started.hotkeys));
  // The outcome of every grab change comes back to the UI thread.
  orvel_capture::set_hotkey_grab_listener([] {
    QCoreApplication* qapp = QCoreApplication::instance();
    if (qapp == nullptr) return;
    QMetaObject::invokeMethod(
        qapp,
        [] {
          if (AppState* state = state::app_state_if_any()) take_shot_grab_outcome(*state);
        },
        Qt::QueuedConnection);
  });
  take_shot_grab_outcome(app);
  // The first picker of the process is readied once the tray icon and the
  // capture bar, made on the loop's first turns, are up.
  static bool prepared = false;
  if (!std::exchange(prepared, true)) {
    QTimer::singleShot(0, &app, [] { QTimer::singleShot(0, qApp, prepare_area_pickers); });
  }
  // A fired hotkey wakes the UI thread at once instead of waiting for the
  // pump's next turn: the pickers are to be up within a frame or two of the
  // key. The pump keeps the keep-alive and the recorded chords; its hotkey
  // channel stays empty.
  auto [unused_sender, no_hotkeys] = orvel_base::make_channel<ShotHotkey>();
  pumps::start_hotkey_pump(std::move(no_hotkeys), std::move(started.captured));
  std::thread([fired = std::move(started.fired), keep = std::move(unused_sender)]() mutable {
    pthread_setname_np(pthread_self(), "orvel-hotkey-wake");
    // Ends when the monitor that feeds it is gone.
    while (std::optional<ShotHotkey> hotkey = fired.recv()) {
      QCoreApplication* qapp = QCoreApplication::instance();
      if (qapp == nullptr) continue;
      QMetaObject::invokeMethod(
          qapp,
          [h = *hotkey] {
            if (native::QUITTING.load()) return;
            if (auto& dispatch = window_layer().dispatch_shot_hotkey) dispatch(h);
          },
          Qt::QueuedConnection);
    }
  }).detach();
}

void take_shot_grab_outcome(AppState& app) {
  std::vector<orvel_capture::HotkeyChord> held = orvel_capture::hotkey_chords_held_elsewhere().chords;
  if (held == app.hotkeys.held_elsewhere) return;
  for (const ShotHotkeyBinding& b : registered_shot_hotkeys(*app.settings)) {
    const auto chord = orvel_capture::compile_chord(b.chord, b.hotkey);
    if (!chord || std::ranges::find(held, *chord) == held.end()) continue;
    if (std::ranges::find(app.hotkeys.held_elsewhere, *chord) != app.hotkeys.held_elsewhere.end()) continue;
    dlog::log("shot hotkeys: " + b.chord + " is held by another application; it fires there too");
  }
  app.hotkeys.held_elsewhere = std::move(held);
  app.notify(StateChange::Shortcuts);
}

void rebuild_shot_hotkeys(AppState& app) {
  if (!app.hotkeys.global) return;
  app.hotkeys.global->update(registered_shot_hotkeys(*app.settings), shot_hotkeys_consume(*app.settings));
  app.hotkeys.global->set_capturing(false);
}

void suspend_shot_hotkeys(AppState& app) {
  if (app.hotkeys.global) {
    app.hotkeys.global->update({}, false);
    app.hotkeys.global->set_capturing(false);
  }
  app.hotkeys.captured.reset();
}

void keep_shot_hotkeys_alive(AppState& app) {
  if (app.hotkeys.global) app.hotkeys.global->ensure_alive();
  const auto fresh = orvel_capture::permissions::probe_input_monitoring();
  if (fresh != app.permissions.input_monitoring) {
    app.permissions.input_monitoring = fresh;
    app.notify(StateChange::Permissions);
  }
}

// ---- dispatch ---------------------------------------------------------------------

bool accept_shot_hotkey_press(ShotHotkey hotkey, std::chrono::steady_clock::time_point now) {
  LastPress& p = last_press();
  std::lock_guard lock(p.mutex);
  if (p.last && p.last->first == hotkey && (now < p.last->second || now - p.last->second < kRepeatWindow)) {
    return false;
  }
  p.last = std::pair{hotkey, now};
  return true;
}

void forget_shot_hotkey_presses() {
  LastPress& p = last_press();
  std::lock_guard lock(p.mutex);
  p.last.reset();
}

void shot_previous_area(AppState& app) {
  const auto& r = app.settings->screenshot.last_area;
  if (r && r->width > 0 && r->height > 0) {
    run_shot_capture_from(app, LiveSource::Area{r->x, r->y, r->width, r->height});
  } else {
    open_shot_area_picker_with(app, ShotPickMode::Capture);
  }
}

void start_shot_translate(AppState& app) {
  app.shot_flow.translate_lang_once.reset();
  app.notify(StateChange::Shot);
  open_shot_area_picker_with(app, ShotPickMode::Translate);
}

namespace {

void run_shot_hotkey(AppState& app, ShotHotkey hotkey) {
  switch (hotkey) {
    case ShotHotkey::Area:
      if (area_pickers_open_in(app, ShotPickMode::Capture)) return;
      open_shot_area_picker_with(app, ShotPickMode::Capture);
      return;
    case ShotHotkey::Fullscreen:
      capture_fullscreen_under_pointer(app);
      return;
    case ShotHotkey::Window:
      if (!app.registry.list(WindowGroup::ShotWindowPickers).empty()) return;
      open_shot_window_picker(app);
      return;
    case ShotHotkey::PreviousArea:
      shot_previous_area(app);
      return;
    case ShotHotkey::Scrolling:
      if (area_pickers_open_in(app, ShotPickMode::Scrolling)) return;
      open_shot_area_picker_with(app, ShotPickMode::Scrolling);
      return;
    case ShotHotkey::CaptureText:
      if (area_pickers_open_in(app, ShotPickMode::Ocr)) return;
      open_shot_area_picker_with(app, ShotPickMode::Ocr);
      return;
    case ShotHotkey::Translate:
      if (area_pickers_open_in(app, ShotPickMode::Translate)) return;
      start_shot_translate(app);
      return;
  }
}

}  // namespace

void dispatch_shot_hotkey(AppState& app, ShotHotkey hotkey) {
  const bool ask = !app.settings->screenshot.takeover_prompted;
  if (accept_shot_hotkey_press(hotkey, std::chrono::steady_clock::now())) run_shot_hotkey(app, hotkey);
  // The question does not hold the press up, and comes once the capture has
  // frozen the screen (or started its own still), so it is never in the shot.
  if (ask) open_shot_takeover_prompt(app);
}

// ---- takeover prompt ----------------------------------------------------------------

namespace {

// The question opens with the capture, and the capture may then open an
// editor. A window manager keeps the question's level above it; without one
// the window mapped last lies on top, so each ordinary window of ours that
// shows or comes forward while the question waits sends it back on top,
// once that window's own raise is through.
class QuestionKeeper : public QObject {
 public:
  explicit QuestionKeeper(QWidget* question) : QObject(question), question_(question) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::WindowActivate && type != QEvent::ZOrderChange) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (w == nullptr || !w->isWindow() || w == question_ || !question_ || !question_->isVisible())
      return false;
    if (w->windowType() != Qt::Window && w->windowType() != Qt::Dialog) return false;
    // Windows above the ordinary level are kept in order by the stacking helper.
    if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return false;
    if (pending_) return false;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
      pending_ = false;
      if (question_ && question_->isVisible()) stacking::raise(question_);
    });
    return false;
  }

 private:
  QPointer<QWidget> question_;
  bool pending_ = false;
};

}  // namespace

void open_shot_takeover_prompt(AppState& app) {
  ShotPickerHost& host = flows_host(app);
  app.registry.open_or_focus(
      WindowSlot::Takeover,
      [&host](std::string* error) -> QWidget* {
        WindowOptions o;
        o.title = i18n::t("shot-takeover-title");
        o.min_size = QSize(360, 300);
        o.size = QSize(420, 300);
        o.focus = true;
        o.show = true;
        o.movable = true;
        o.resizable = false;
        o.minimizable = false;
        // Out of the screenshots it asks about; a take records it, as it
        // records every other window of ours.
        o.capture = CaptureVisibility::WhileRecording;
        // Over ordinary windows, as the bars are, and under the pickers; yet
        // no bar: windows opening meanwhile keep their size under it.
        o.level = WindowLevel::Bar;
        o.keep_clear = false;
        auto* view = open_window(std::make_unique<ShotTakeoverView>(host), o);
        if (view == nullptr) {
          *error = "window";
          return nullptr;
        }
        new QuestionKeeper(view->window());
        return view->window();
      },
      "Could not open the screenshot shortcut guide");
}

void maybe_shot_takeover_prompt(AppState& app) {
  if (!app.settings->screenshot.takeover_prompted) open_shot_takeover_prompt(app);
}

void apply_shot_takeover_choice(AppState& app, bool take_over) {
  flows_host(app).apply_shot_takeover_choice(take_over);
}

}  // namespace orvel_ui::windows
