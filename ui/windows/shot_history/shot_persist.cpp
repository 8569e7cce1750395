#include "ui/windows/shot_history/shot_persist.hpp"

#include <QtCore/QPointer>
#include <string>
#include <utility>

#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_settings.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows {

void persist_shot_async(QObject* receiver, AppState* app, const CapturedShot& shot,
                        std::function<void(std::optional<std::filesystem::path>)> done) {
  struct Outcome {
    std::optional<std::filesystem::path> path;
    std::string error;
  };
  const auto settings = settings_of(app);
  const std::filesystem::path folder = settings.screenshot.screenshot_dir();
  auto persist = capture_services().persist_shot;
  QPointer<AppState> state(app);
  run_in_background(
      receiver,
      [settings, shot, persist] {
        Outcome o;
        o.path = persist ? persist(settings, shot, &o.error) : std::nullopt;
        return o;
      },
      [done = std::move(done), state, pixels = shot.pixels, folder, complete = shot.complete()](Outcome o) {
        if (!o.path) {
          dlog::log("shot persist: err=" + o.error);
          if (complete && !o.error.empty()) {
            // The folder refused the file: say which and why, as the
            // automatic save does.
            const QString shown = folder_for_people(folder);
            open_shot_toast_with_path(
                QString::fromStdString(
                    i18n::lookup("shot-save-failed", {{"folder", shown.toStdString()}, {"error", o.error}})),
                shown);
          } else {
            open_shot_toast(i18n::t("shot-failed"));
          }
        } else if (state) {
          state->latest_shot.saved(pixels, *o.path);
          reload_open_history(state);
        }
        done(std::move(o.path));
      });
}

}  // namespace orvel_ui::windows
