#include "ui/windows/capture_control_bar/drops.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <memory>

#include "app/document/shot_package.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/capture_control_bar/flows.hpp"
#include "ui/windows/capture_control_bar/image_load.hpp"
#include "ui/windows/capture_control_bar/metrics.hpp"
#include "ui/windows/open_gate.hpp"

namespace orvel_ui::windows::capture_control_bar {

namespace {

struct DropTask {
  QPointer<AppState> state;
  std::vector<std::filesystem::path> paths;
  size_t next = 0;
};

void run_next(std::shared_ptr<DropTask> task) {
  if (task->next >= task->paths.size() || !task->state) return;
  std::filesystem::path path = task->paths[task->next++];
  const uint64_t elsewhere = open_gate::windows_elsewhere(*task->state);
  run_in_background(
      task->state.data(),
      [path, elsewhere] { return open_dropped_file(orvel_app::opening::Route::Drop, path, elsewhere); },
      [task, path](std::expected<OpenedShot, orvel_app::opening::Refused> shot) {
        if (shot) {
          open_shot_annotate(*shot);
        } else {
          // The bar's own toast, with why.
          open_shot_toast(
              open_gate::refusal_text(shot.error(), orvel_app::shot_package::is_shot_package_path(path)));
        }
        if (task->next < task->paths.size() && task->state) {
          QTimer::singleShot(kDropSpacingMs, task->state.data(), [task] { run_next(task); });
        }
      });
}

}  // namespace

void handle_drop(AppState& state, const std::vector<std::filesystem::path>& paths) {
  std::vector<std::filesystem::path> kept;
  for (const auto& p : paths)
    if (is_droppable_image(p)) kept.push_back(p);
  if (kept.empty()) {
    open_shot_toast(i18n::t("shot-drop-not-image"));
    return;
  }
  dlog::log("capture_control_bar: drop " + std::to_string(kept.size()) + " image(s) → annotate");
  if (kept.size() > kMaxDroppedFiles) {
    kept.resize(kMaxDroppedFiles);
    open_shot_toast(i18n::t_arg_u32("shot-drop-too-many", "n", uint32_t(kMaxDroppedFiles)));
  }
  auto task = std::make_shared<DropTask>();
  task->state = &state;
  task->paths = std::move(kept);
  run_next(task);
}

}  // namespace orvel_ui::windows::capture_control_bar
