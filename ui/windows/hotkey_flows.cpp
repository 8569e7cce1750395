#include "ui/windows/hotkey_flows.hpp"

#include <pthread.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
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
#include "ui/native/window_helpers.hpp"
#include "ui/shell/launch.hpp"
#include "ui/shell/pumps.hpp"
#include "ui/window_options.hpp"
#include "ui/windows/flows.hpp"
#include "ui/windows/recognition_flows.hpp"
#include "ui/windows/shot_area_picker/app_state_host.hpp"
#include "ui/windows/shot_area_picker/picker_session.hpp"
#include "ui/windows/shot_overlay/shot_toast.hpp"
#include "ui/windows/shot_takeover/shot_takeover.hpp"
#include "ui/windows/shot_window_picker/shot_window_picker.hpp"
#include "ui/windows/timed_shot.hpp"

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

// The host the flows' own windows (the takeover prompt, the window pickers,
// the countdown) talk to: the application state plus the flows.
class HotkeyFlowsHost final : public AppStatePickerHost {
 public:
  using AppStatePickerHost::AppStatePickerHost;

  AppState& app() { return app_; }

  void close_shot_pickers() override { windows::close_shot_pickers(app_); }
  void run_selection(ShotPickMode mode, const orvel_capture::LiveSource& target,
                     std::optional<FrozenCrop> crop) override {
    captured_session = session;
    windows::close_shot_pickers(app_);
    if (!run_pick_mode(app_, mode, target, std::move(crop))) {
      dlog::log("shot selection: mode " + std::to_string(static_cast<int>(mode)) + " is not available");
    }
  }
  void open_shot_scroller(const PickRect&) override {
    dlog::log("shot scroller: the scrolling capture is not available");
  }
  void start_timed_shot_target(uint32_t secs, std::optional<orvel_capture::LiveSource> target,
                               std::optional<AfterCaptureAction> pending) override {
    windows::start_timed_shot_target(app_, secs, std::move(target), pending);
  }
  void open_shot_area_picker_with(ShotPickMode mode, std::optional<InitialBox> box) override {
    windows::open_shot_area_picker_with(app_, mode, box);
  }
  void capture_fullscreen_on() override { capture_fullscreen_under_pointer(app_); }
  void cancel_timed_shot() override { windows::cancel_timed_shot(app_); }
  void close_shot_countdown() override { windows::close_shot_countdown(app_); }
  void apply_shot_takeover_choice(bool take_over) override {
    windows::apply_shot_takeover_choice(app_, take_over);
  }

  // The window-picker session open now (counted from 1), and the last one
  // that handed a target to a capture.
  uint64_t session = 0;
  uint64_t captured_session = 0;
};

struct FlowsState {
  std::unique_ptr<HotkeyFlowsHost> host;
  const AppState* host_app = nullptr;
  QPointer<ShotWindowPickerSession> window_pickers;
};

// Lives as long as the process, like the area pickers' session.
FlowsState& flows_state() {
  static auto* s = new FlowsState;
  return *s;
}

HotkeyFlowsHost& host_for(AppState& app) {
  FlowsState& s = flows_state();
  if (!s.host || s.host_app != &app) {
    s.host = std::make_unique<HotkeyFlowsHost>(app);
    s.host_app = &app;
  }
  return *s.host;
}

bool area_pickers_open_in(const AppState& app, ShotPickMode mode) {
  return !app.shot_area_pickers.empty() && app.shot_pick_mode == mode;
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
  auto started = orvel_capture::GlobalHotkeys::start(registered_shot_hotkeys(app.settings),
                                                     shot_hotkeys_consume(app.settings));
  // The old monitor goes first: its grabs are released before the new ones.
  app.shot_hotkeys.reset();
  app.shot_hotkeys.emplace(std::move(started.hotkeys));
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
            if (auto& dispatch = pumps::window_calls().dispatch_shot_hotkey) dispatch(h);
          },
          Qt::QueuedConnection);
    }
  }).detach();
}

void rebuild_shot_hotkeys(AppState& app) {
  if (!app.shot_hotkeys) return;
  app.shot_hotkeys->update(registered_shot_hotkeys(app.settings), shot_hotkeys_consume(app.settings));
  app.shot_hotkeys->set_capturing(false);
}

void suspend_shot_hotkeys(AppState& app) {
  if (app.shot_hotkeys) {
    app.shot_hotkeys->update({}, false);
    app.shot_hotkeys->set_capturing(false);
  }
  app.captured_shortcut.reset();
}

void keep_shot_hotkeys_alive(AppState& app) {
  if (app.shot_hotkeys) app.shot_hotkeys->ensure_alive();
  const auto fresh = orvel_capture::permissions::probe_input_monitoring();
  if (fresh != app.permissions.input_monitoring) {
    app.permissions.input_monitoring = fresh;
    app.notify();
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
  const auto& r = app.settings.screenshot.last_area;
  if (r && r->width > 0 && r->height > 0) {
    run_shot_capture_from(app, ShotTarget::Area{r->x, r->y, r->width, r->height});
  } else {
    open_shot_area_picker_with(app, ShotPickMode::Capture);
  }
}

void start_shot_translate(AppState& app) {
  app.translate_lang_once = 5;
  app.notify();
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
      if (!app.shot_window_pickers.empty()) return;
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
  const bool ask = !app.settings.screenshot.takeover_prompted;
  if (accept_shot_hotkey_press(hotkey, std::chrono::steady_clock::now())) run_shot_hotkey(app, hotkey);
  // The question does not hold the press up, and comes once the capture has
  // frozen the screen (or started its own still), so it is never in the shot.
  if (ask) open_shot_takeover_prompt(app);
}

// ---- picking session ------------------------------------------------------------------

std::vector<std::pair<QPoint, shot_area_picker::FrozenStill>> freeze_displays(const AppState& app,
                                                                              ShotPickMode mode) {
  std::vector<std::pair<QPoint, shot_area_picker::FrozenStill>> out;
  const bool settles =
      app.settings.screenshot.clean_desktop &&
      (mode == ShotPickMode::Capture || mode == ShotPickMode::Scrolling || mode == ShotPickMode::Append);
  if (settles) return out;
  orvel_capture::macos::snapshot::StillOptions options;
  options.include_menu_bar = app.settings.recording.include_menu_bar;
  options.exclude_own_windows = !app.settings.screenshot.include_orvel;
  options.window_alone = true;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QPoint origin = screen->geometry().topLeft();
    auto still = orvel_capture::macos::snapshot::capture_still(
        orvel_capture::LiveSource::Display{capture_display_index_at(origin)}, options);
    if (!still) continue;
    const double scale = std::max(still->width / std::max(still->rect.width, 1.0), 1.0);
    out.emplace_back(
        origin, shot_area_picker::FrozenStill{std::move(still->bgra), still->width, still->height, scale});
  }
  return out;
}

// ---- takeover prompt ----------------------------------------------------------------

void open_shot_takeover_prompt(AppState& app) {
  HotkeyFlowsHost& host = host_for(app);
  open_or_focus(
      app.takeover_window,
      [&host](std::string* error) -> QWidget* {
        WindowOptions o;
        o.title = i18n::t("shot-takeover-title");
        o.min_size = QSize(360, 300);
        QScreen* primary = QGuiApplication::primaryScreen();
        o.display = primary;
        if (primary != nullptr) {
          const QRect d = primary->availableGeometry();
          o.bounds = QRect(d.x() + (d.width() - 420) / 2, d.y() + (d.height() - 300) / 2, 420, 300);
        }
        o.focus = true;
        o.show = true;
        o.movable = true;
        o.resizable = false;
        o.minimizable = false;
        // A question to the user, never part of what is captured.
        o.capture = CaptureVisibility::Never;
        auto* view = open_window(std::make_unique<ShotTakeoverView>(host), o);
        if (view == nullptr) {
          *error = "window";
          return nullptr;
        }
        return view->window();
      },
      "打开截图快捷键引导失败");
}

void maybe_shot_takeover_prompt(AppState& app) {
  if (!app.settings.screenshot.takeover_prompted) open_shot_takeover_prompt(app);
}

void apply_shot_takeover_choice(AppState& app, bool take_over) {
  app.settings.screenshot.hotkey_takeover = take_over;
  app.settings.screenshot.takeover_prompted = true;
  app.save_settings();
  close_registered(app.takeover_window);
  app.notify();
  // After the current event: the answer's grabs (or their release) follow at once.
  QPointer<AppState> state(&app);
  QTimer::singleShot(0, &app, [state, take_over] {
    if (!state) return;
    rebuild_shot_hotkeys(*state);
    if (take_over) tell_print_keys_held_elsewhere(*state);
  });
}

namespace {

// "alt-print" as the key reads on the keyboard: "Alt+Print".
QString chord_label(std::string_view chord) {
  QStringList parts;
  for (const QString& part :
       QString::fromUtf8(chord.data(), static_cast<qsizetype>(chord.size())).split('-')) {
    if (part.isEmpty()) continue;
    parts << part.left(1).toUpper() + part.mid(1);
  }
  return parts.join('+');
}

}  // namespace

void tell_print_keys_held_elsewhere(AppState& app) {
  if (!app.shot_hotkeys) return;
  // The hotkey thread changes its grabs on its own turn: wait for the change
  // that follows this update (at most a few seconds).
  const uint64_t before = orvel_capture::hotkey_chords_held_elsewhere().changes;
  auto* poll = new QTimer(&app);
  poll->setInterval(50);
  auto turns = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, &app, [poll, turns, before] {
    const auto held = orvel_capture::hotkey_chords_held_elsewhere();
    if (held.changes == before && ++*turns < 60) return;
    poll->stop();
    poll->deleteLater();
    QStringList names;
    for (const auto& binding : print_key_bindings()) {
      const auto compiled = orvel_capture::compile_bindings({binding});
      if (compiled.size() == 1 && std::ranges::find(held.chords, compiled.front()) != held.chords.end())
        names << chord_label(binding.chord);
    }
    if (names.isEmpty()) return;
    dlog::log("shot hotkeys: held by another program: " + names.join(", ").toStdString());
    open_shot_toast(
        i18n::t_arg_shared("shot-takeover-key-held", "key", names.join(i18n::t("list-separator"))));
  });
  poll->start();
}

// ---- window picker ----------------------------------------------------------------------

void end_shot_window_picker_session(AppState& app) {
  FlowsState& s = flows_state();
  if (ShotWindowPickerSession* session = s.window_pickers.data()) {
    s.window_pickers.clear();
    session->close();  // releases the grab, hides and deletes its windows
    session->deleteLater();
  }
  app.shot_window_pickers.clear();
}

void open_shot_window_picker(AppState& app) {
  if (!ensure_screen_capture_access(app)) return;
  close_shot_pickers(app);
  native::apply_capture_visibility();
  {
    orvel_app::settings::StageOptions options;
    if (app.settings.screenshot.clean_desktop) {
      options = app.settings.recording.stage_options();
      options.hide_desktop_icons = true;
    }
    orvel_app::recording_stage::apply_for_screenshot(options);
  }
  HotkeyFlowsHost& host = host_for(app);
  const uint64_t number = ++host.session;
  auto* session = new ShotWindowPickerSession(host);
  flows_state().window_pickers = session;
  for (ShotWindowPickerView* v : session->views()) app.shot_window_pickers.emplace_back(v->window());
  app.notify();
  if (app.shot_window_pickers.empty()) {
    end_shot_window_picker_session(app);
    orvel_app::recording_stage::restore_if_shot_owned();
    return;
  }
  // Every way out of the session ends in close_shot_pickers; one that did not
  // start a capture takes back the one-shot choices and the clean desktop.
  QPointer<AppState> state(&app);
  QObject::connect(session, &QObject::destroyed, &app, [state, number] {
    if (!state) return;
    if (host_for(*state).captured_session == number) return;
    state->pending_after_capture.reset();
    state->ocr_keep_linebreaks = true;
    state->notify();
    orvel_app::recording_stage::restore_if_shot_owned();
  });
}

ShotPickerHost& flows_host(AppState& app) { return host_for(app); }

// ---- installation ---------------------------------------------------------------------------

void install_hotkey_flows() {
  auto& services = shell::launch_services();
  services.start_shot_hotkeys = [] {
    if (AppState* s = state::app_state_if_any()) start_shot_hotkeys(*s);
  };
  services.rebuild_shot_hotkeys = [](bool on) {
    AppState* s = state::app_state_if_any();
    if (!s) return;
    if (on) {
      rebuild_shot_hotkeys(*s);
    } else {
      suspend_shot_hotkeys(*s);
    }
  };
  pumps::window_calls().keep_shot_hotkeys_alive = [] {
    if (AppState* s = state::app_state_if_any()) keep_shot_hotkeys_alive(*s);
  };
}

}  // namespace orvel_ui::windows
