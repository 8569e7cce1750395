// Open (Ctrl+O) and Restore: a file chosen by the user opens in a new
// editor. A package is a few kilobytes that may name pictures of gigabytes:
// it goes through the opening gate, which measures it from its headers and
// sets aside both its decoding memory and its editor's share of the windows
// budget (which counts the editors already open) before anything is decoded.
#include <QtCore/QPointer>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app/annotate/package.hpp"
#include "app/document/shot_package.hpp"
#include "app/opening/gate.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/open_gate.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

namespace fs = std::filesystem;
using orvel_core::ShotMode;

namespace opening = orvel_app::opening;

// The opens asked for and not yet done, first first; the first is loading.
// UI thread only.
struct OpenRequest {
  QPointer<AppState> state;
  fs::path path;
  opening::Route route = opening::Route::Open;
  std::optional<fs::path> origin;  // a kept package's own document
  // A restored package's own path, asked once it has opened (it may move
  // the file): nothing moves for a package that does not open.
  std::function<fs::path()> settle;
  std::function<void()> opened;  // runs once the editor holds it
};
struct OpenQueue {
  std::deque<OpenRequest> waiting;
  bool loading = false;
};
OpenQueue& open_queue() {
  static OpenQueue queue;
  return queue;
}

void open_next() {
  OpenQueue& queue = open_queue();
  if (queue.loading) return;
  while (!queue.waiting.empty() && !queue.waiting.front().state) queue.waiting.pop_front();
  if (queue.waiting.empty()) return;
  OpenRequest request = std::move(queue.waiting.front());
  queue.waiting.pop_front();
  const QPointer<AppState> state = request.state;
  const fs::path path = request.path;
  const opening::Route route = request.route;
  // What the editors, pins and overlays that came another way hold: the
  // gate counts the rest by their shares.
  const uint64_t elsewhere = open_gate::windows_elsewhere(*state);
  queue.loading = true;
  run_in_background(
      state.data(),
      [path, route, elsewhere] {
        return opening::open(route, path, opening::Use::Editor, elsewhere, open_gate::toolkit_formats());
      },
      [state, path, request = std::move(request)](std::expected<opening::Opened, opening::Refused> opened) {
        open_queue().loading = false;
        const bool package = orvel_app::shot_package::is_shot_package_path(path);
        if (state) {
          if (!opened) {
            const QString said = open_gate::refusal_text(opened.error(), package);
            dlog::log("open " + path.string() + " refused: " + opened.error().message + "; told \"" +
                      said.toStdString() + "\"");
            open_shot_toast(said);
          } else if (opened->package) {
            orvel_app::LoadedShotPackage pkg = std::move(*opened->package);
            pkg.window_share = std::move(opened->share);
            if (request.origin) {
              pkg.path = *request.origin;
              orvel_app::annotate::expect_restored_document(*request.origin);
            } else if (request.settle) {
              pkg.path = request.settle();
            }
            open_shot_annotate_package(*state, std::move(pkg));
            if (request.opened) request.opened();
          } else if (auto shot =
                         open_gate::shot_of(std::move(*opened), ShotMode::Area, std::nullopt, false, path)) {
            open_shot_annotate(*state, std::move(*shot));
          } else {
            open_shot_toast(i18n::t("shot-failed"));
          }
        }
        // The next one decodes once this one's pictures are with its
        // editor, so several kept documents never decode at once.
        open_next();
      });
}

}  // namespace

QString package_refusal_text(const orvel_app::ShotPackageError& error) {
  switch (error.refusal) {
    case orvel_app::PackageRefusal::TooManyLayers:
      return i18n::t_arg("shot-package-too-many-layers", "n",
                         std::to_string(orvel_app::PackageLimits{}.max_layers));
    case orvel_app::PackageRefusal::TooLarge:
      return i18n::t("shot-package-too-large");
    case orvel_app::PackageRefusal::Unreadable:
      break;
  }
  return i18n::t("shot-package-open-failed");
}

void open_file_in_new_editor(AppState& app, const fs::path& path) {
  open_queue().waiting.push_back(
      {QPointer<AppState>(&app), path, opening::Route::Open, std::nullopt, {}, {}});
  open_next();
}

void open_kept_package_as(AppState& app, const fs::path& kept, const fs::path& origin,
                          std::function<void()> opened) {
  open_queue().waiting.push_back(
      {QPointer<AppState>(&app), kept, opening::Route::Restore, origin, {}, std::move(opened)});
  open_next();
}

void restore_kept_package(AppState& app, const fs::path& kept, std::function<fs::path()> settle) {
  open_queue().waiting.push_back(
      {QPointer<AppState>(&app), kept, opening::Route::Restore, std::nullopt, std::move(settle), {}});
  open_next();
}

}  // namespace orvel_ui::windows::shot_annotate
