#include "ui/windows/flows/append_flow.hpp"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <string>
#include <utility>

#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/capture_visibility.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_services.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows {

void reveal_annotate_editors(AppState& app) {
  for (auto& handle : app.registry.list(WindowGroup::Editors)) {
    if (QWidget* w = reach(handle)) {
      native::show_window(w);
      native::force_window_front(w);
    }
  }
}

void end_append_session(AppState& app) {
  const std::optional<uint64_t> had = std::exchange(app.shot_flow.append_target, std::nullopt);
  app.notify(StateChange::Shot);
  if (had) reveal_annotate_editors(app);
}

bool append_to_target(AppState& app, uint64_t editor, const CapturedShot& shot) {
  auto& append = window_flows().append_to_editor;
  return append && append(app, editor, shot);
}

void run_append_capture_from(AppState& app, LiveSource target, std::optional<FrozenCrop> frozen) {
  if (!ensure_screen_capture_access(app)) {
    end_append_session(app);
    return;
  }
  native::apply_capture_visibility();
  // An appended capture is neither saved nor made smaller.
  orvel_app::settings::Settings copy = *app.settings;
  copy.screenshot.retina_1x = false;
  copy.screenshot.auto_save_to_file = false;
  const std::optional<uint64_t> snapshot = app.shot_flow.append_target;
  QPointer<AppState> state(&app);
  run_in_background(
      &app,
      [copy, target, frozen = std::move(frozen)]() mutable {
        return take_shot(target, std::move(frozen), orvel_core::ShotMode::Area, copy, false);
      },
      [state, snapshot](ShotRunResult r) {
        if (!state) return;
        AppState& app = *state;
        if (!r.shot) {
          dlog::log("shot append capture: err=" + r.error);
          end_append_session(app);
          open_shot_toast(i18n::t("shot-failed"));
          return;
        }
        const std::optional<uint64_t> editor = snapshot ? snapshot : app.shot_flow.append_target;
        app.shot_flow.append_target.reset();
        app.notify(StateChange::Shot);
        if (!editor) {
          reveal_annotate_editors(app);
          present_shot(app, std::move(*r.shot));
          return;
        }
        if (append_to_target(app, *editor, *r.shot)) return;
        // The editor may be busy in its own update: once more after it.
        QTimer::singleShot(0, &app, [state, editor, shot = std::move(*r.shot)]() mutable {
          if (!state) return;
          if (append_to_target(*state, *editor, shot)) return;
          reveal_annotate_editors(*state);
          if (auto& open = window_flows().open_shot_annotate) {
            open(state.data(), std::move(shot));
          } else {
            present_shot(*state, std::move(shot));  // never lose the capture
          }
        });
      });
}

}  // namespace orvel_ui::windows
