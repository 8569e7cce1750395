// Opening editor windows, their group in the window registry
// (WindowGroup::Editors), and the way back to the app bar when the last editor has gone.
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <cstdio>
#include <limits>

#include "app/document/shot_package.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/app_hooks.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/window_error.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/registry.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows {

namespace {

constexpr uint32_t kMaxShotHeight = 16384;
constexpr int kOpenWaitMs = 48;
constexpr int kSettleWaitMs = 32;

bool contains(const WindowList& list, const QWidget* w) {
  return std::any_of(list.begin(), list.end(), [w](const QPointer<QWidget>& h) { return h.data() == w; });
}

// The application's editor windows that exist now, in window order.
WindowList live_editor_windows() {
  WindowList out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->property("orvel_removed").toBool()) continue;
    if (view_in<ShotAnnotateView>(w) != nullptr) out.emplace_back(w);
  }
  return out;
}

// The Dock rule: the application stays in the taskbar while an editor is open.
void apply_dock_rule(AppState& app) {
  native::set_dock_icon_hidden(app.settings->general.hide_dock_icon &&
                               app.registry.list(WindowGroup::Editors).empty());
}

void remove_window(QWidget* w) {
  w->setProperty("orvel_removed", true);
  // The window gives its share of the windows budget back as it goes, not
  // once Qt gets round to deleting it: a picture opened the moment after
  // the editor closed must find the room.
  if (ShotAnnotateView* v = view_in<ShotAnnotateView>(w)) v->captured_shot().window_share.reset();
  native::hide_window(w);
  w->close();
  w->deleteLater();
}

}  // namespace

ShotAnnotateView* annotate_view_of(QWidget* window) { return view_in<ShotAnnotateView>(window); }

WindowList annotate_window_list(const AppState& app) {
  WindowList out = app.registry.list(WindowGroup::Editors);
  for (const auto& h : live_editor_windows()) {
    if (!contains(out, h.data())) out.push_back(h);
  }
  return out;
}

void register_open_annotate_windows(AppState& app) {
  app.registry.list(WindowGroup::Editors) = annotate_window_list(app);
}

void sync_annotate_windows(AppState& app) {
  const WindowList live = live_editor_windows();
  WindowList kept;
  for (const auto& h : app.registry.list(WindowGroup::Editors)) {
    QWidget* w = reach(h);
    if ((w != nullptr || contains(live, h.data())) && !contains(kept, h.data()) && !h.isNull())
      kept.push_back(h);
  }
  for (const auto& h : live) {
    if (!contains(kept, h.data())) kept.push_back(h);
  }
  app.registry.list(WindowGroup::Editors) = std::move(kept);
}

void return_to_app_bar_if_idle(AppState& app) {
  sync_annotate_windows(app);
  if (!app.registry.list(WindowGroup::Editors).empty()) return;
  if (phase_in_take(app.take.phase())) return;
  app.take.show_bar();
  capture_control_bar::open_record_bar(app);
  app.notify(StateChange::Bar | StateChange::Windows);
}

ShotAnnotateView* open_annotate_window(AppState& app, const CapturedShot& shot,
                                       const orvel_app::LoadedShotPackage* package,
                                       const WindowOpener& opener,
                                       std::shared_ptr<const PreparedDisplay> prepared) {
  sync_annotate_windows(app);
  if (app.serials.editor < std::numeric_limits<uint64_t>::max()) ++app.serials.editor;
  const uint64_t id = app.serials.editor;
  const int n = static_cast<int>(app.registry.list(WindowGroup::Editors).size());
  auto view = std::make_unique<ShotAnnotateView>(&app, shot, id, package != nullptr, std::move(prepared));
  if (package) view->apply_package(*package);
  ShotAnnotateView* opened = static_cast<ShotAnnotateView*>(
      opener(std::unique_ptr<QWidget>(view.release()),
             ShotAnnotateView::window_options(n, ShotAnnotateView::opening_screen(shot))));
  if (opened == nullptr) {
    const std::string error =
        last_window_error().empty() ? std::string("window not found") : last_window_error();
    std::fprintf(stderr, "Could not open the editor: %s\n", error.c_str());
    // The user asked for an editor: say that it failed instead of nothing.
    open_shot_toast(i18n::t("shot-failed"));
    return nullptr;
  }
  QWidget* window = opened->window();
  shot_annotate::guard_window_close(*opened);
  native::set_normal_level(window);
  native::force_window_front(window);
  app.registry.list(WindowGroup::Editors).emplace_back(window);
  app.notify(StateChange::Windows);
  QTimer::singleShot(0, window, [window] { window->activateWindow(); });
  // The window manager frames the window after it is shown: once the frame
  // is known, a window that reaches past the work area is brought within it.
  for (int ms : {200, 700, 2000}) {
    QTimer::singleShot(ms, window, [window] { ShotAnnotateView::fit_to_screen(window); });
  }
  return opened;
}

void open_shot_annotate(AppState& app, CapturedShot shot,
                        std::shared_ptr<const orvel_app::LoadedShotPackage> package) {
  sync_annotate_windows(app);
  if (shot.height > kMaxShotHeight) {
    open_shot_toast(i18n::t("shot-annotate-too-tall"));
    return;
  }
  native::hide_shot_overlay_windows();
  if (QWidget* settings = app.registry.find(WindowSlot::Settings)) native::send_window_to_back(settings);
  capture_control_bar::close_bar_dropdown(app);
  capture_control_bar::close_capture_control_bar(app, 2);
  CapturedShot latest = shot;
  latest.window_share.reset();  // the editor's, not the latest shot's
  app.latest_shot.set(std::move(latest));
  app.notify(LatestShot::kChanges | StateChange::Windows);
  // The shot is trimmed and its display image scaled during the opening
  // wait, not after it.
  std::shared_ptr<const PreparedDisplay> prepared = prepare_display(shot, package == nullptr);
  QPointer<AppState> state(&app);
  QTimer::singleShot(
      kOpenWaitMs, &app, [state, shot = std::move(shot), package = std::move(package), prepared] {
        if (!state) return;
        const bool opened =
            open_annotate_window(*state, shot, package.get(), open_window_widget, prepared) != nullptr;
        QTimer::singleShot(kSettleWaitMs, state.data(), [state, opened] {
          if (!state) return;
          if (opened) {
            sync_annotate_windows(*state);
            apply_dock_rule(*state);
          } else {
            return_to_app_bar_if_idle(*state);
          }
        });
      });
}

void open_shot_annotate_package(AppState& app, orvel_app::LoadedShotPackage package) {
  CapturedShot shot;
  shot.saved_path = package.path;
  // The decoded picture itself, not a copy beside it: the editor's share
  // counts it once.
  shot.pixels = share_pixels(std::move(package.base_image));
  package.base_image = {};
  shot.width = package.base_width;
  shot.height = package.base_height;
  shot.rect = package.project.meta.capture_rect.value_or(CaptureRect{});
  shot.mode = package.project.meta.mode;
  shot.window_share = std::move(package.window_share);
  open_shot_annotate(app, std::move(shot),
                     std::make_shared<const orvel_app::LoadedShotPackage>(std::move(package)));
}

void start_annotate_append(AppState& app, uint64_t editor_id) {
  register_open_annotate_windows(app);
  app.shot_flow.append_target = editor_id;
  hide_shot_annotate(app, editor_id, 2);
  if (const auto& open = window_flows().open_area_picker_to_append) open(app);
}

void hide_shot_annotate(AppState& app, uint64_t editor_id, uint8_t retries) {
  register_open_annotate_windows(app);
  bool found = false;
  for (const auto& h : annotate_window_list(app)) {
    QWidget* w = reach(h);
    ShotAnnotateView* v = annotate_view_of(w);
    if (v == nullptr || v->editor_id() != editor_id) continue;
    native::hide_window(w);
    found = true;
  }
  if (!found && retries > 0) {
    QPointer<AppState> state(&app);
    QTimer::singleShot(0, &app, [state, editor_id, retries] {
      if (state) hide_shot_annotate(*state, editor_id, retries - 1);
    });
  }
}

void close_shot_annotate(AppState& app, uint64_t editor_id, uint8_t retries) {
  const WindowList copy = app.registry.list(WindowGroup::Editors);
  WindowList kept;
  bool retry = false;
  for (const auto& h : copy) {
    QWidget* w = reach(h);
    if (w == nullptr) {
      if (retries > 0 && !h.isNull()) {
        kept.push_back(h);
        retry = true;
      }
      continue;
    }
    ShotAnnotateView* v = annotate_view_of(w);
    if (v == nullptr || v->editor_id() != editor_id) {
      kept.push_back(h);
      continue;
    }
    remove_window(w);
  }
  app.registry.list(WindowGroup::Editors) = std::move(kept);
  if (retry) {
    QPointer<AppState> state(&app);
    QTimer::singleShot(0, &app, [state, editor_id, retries] {
      if (state) close_shot_annotate(*state, editor_id, retries - 1);
    });
    return;
  }
  apply_dock_rule(app);
  return_to_app_bar_if_idle(app);
}

void unregister_shot_annotate(AppState& app, uint64_t editor_id) {
  WindowList kept;
  for (const auto& h : app.registry.list(WindowGroup::Editors)) {
    QWidget* w = reach(h);
    ShotAnnotateView* v = annotate_view_of(w);
    if (v != nullptr && v->editor_id() != editor_id) kept.push_back(h);
  }
  app.registry.list(WindowGroup::Editors) = std::move(kept);
  apply_dock_rule(app);
  return_to_app_bar_if_idle(app);
}

bool append_to_editor(AppState& app, uint64_t editor_id, const CapturedShot& shot) {
  for (const auto& h : annotate_window_list(app)) {
    QWidget* w = reach(h);
    ShotAnnotateView* v = annotate_view_of(w);
    if (v == nullptr || v->editor_id() != editor_id) continue;
    v->append_capture(shot);
    native::show_window(w);
    native::force_window_front(w);
    return true;
  }
  return false;
}

}  // namespace orvel_ui::windows
