#include "ui/windows/shot_annotate/recovery.hpp"

#include <pthread.h>

#include <QtCore/QPointer>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/annotate/package.hpp"
#include "app/document/shot_package.hpp"
#include "core/folders.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/launch.hpp"
#include "ui/windows/shot/app_settings.hpp"
#include "ui/windows/shot_annotate/controls.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/outputs.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace fs = std::filesystem;
using orvel_app::annotate::PackageRequest;

void keep_unsaved_documents(AppState& app) {
  keep_unsaved_documents_in(app, orvel_app::annotate::recovery_folder());
}

void keep_unsaved_documents_in(AppState& app, const fs::path& folder) {
  std::vector<PackageRequest> requests;
  const auto settings = settings_of(&app);
  for (const auto& h : annotate_window_list(app)) {
    ShotAnnotateView* view = annotate_view_of(h.data());
    if (view == nullptr) continue;
    // Text still being typed is part of the work.
    end_pending_edits(*view);
    if (!view->model().has_unsaved_edits()) continue;
    requests.push_back(
        orvel_app::annotate::take_package_request(view->model(), {}, view->captured_shot().mode, settings));
  }
  if (requests.empty()) return;
  dlog::log("quit: keeping " + std::to_string(requests.size()) + " unsaved documents");
  // Its own thread: encoding may take a while, and the quit waits for it
  // (at most its save limit) as it waits for a take being written.
  shell::save_started();
  std::thread writer([requests = std::move(requests), folder] {
    for (const PackageRequest& r : requests) (void)orvel_app::annotate::write_recovery_package(r, folder);
    shell::save_finished();
  });
  pthread_setname_np(writer.native_handle(), "orvel-keep-docs");
  writer.detach();
}

namespace {

// Moves a kept package next to the user's screenshots, so that saving the
// restored document does not write into the recovery folder; where it cannot
// move, it opens where it is.
fs::path settle_restored(const fs::path& kept, const fs::path& folder) {
  if (orvel_core::folders::create_dirs(folder)) return kept;
  const fs::path target = orvel_app::shot_package::next_snip_path(folder);
  std::error_code ec;
  fs::rename(kept, target, ec);
  if (!ec) return target;
  if (!fs::copy_file(kept, target, ec) || ec) return kept;
  fs::remove(kept, ec);
  return target;
}

}  // namespace

void offer_recovered_documents(AppState& app) {
  const std::vector<fs::path> kept =
      orvel_app::annotate::recovered_packages(orvel_app::annotate::recovery_folder());
  if (kept.empty()) return;
  dlog::log("launch: offering " + std::to_string(kept.size()) + " recovered documents");
  auto* box = new QMessageBox;
  box->setObjectName("shot-recovered-prompt");
  box->setPalette(dialog_palette());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Question);
  box->setWindowTitle(i18n::t("shot-recovered-title"));
  box->setText(i18n::t_count("shot-recovered-text", kept.size()));
  box->setInformativeText(i18n::t("shot-recovered-detail"));
  QPushButton* restore = box->addButton(i18n::t("shot-recovered-restore"), QMessageBox::AcceptRole);
  QPushButton* discard = box->addButton(i18n::t("shot-recovered-discard"), QMessageBox::DestructiveRole);
  restore->setObjectName("shot-recovered-restore");
  discard->setObjectName("shot-recovered-discard");
  box->setDefaultButton(restore);
  QPointer<AppState> state(&app);
  QObject::connect(box, &QMessageBox::finished, box, [box, state, restore, discard, kept] {
    QAbstractButton* chosen = box->clickedButton();
    if (chosen == discard) {
      for (const fs::path& p : kept) {
        std::error_code ec;
        fs::remove(p, ec);
      }
      dlog::log("launch: recovered documents discarded");
    } else if (chosen == restore && state) {
      const fs::path folder = settings_of(state.data()).screenshot.screenshot_dir();
      for (const fs::path& p : kept) open_file_in_new_editor(*state, settle_restored(p, folder));
      dlog::log("launch: recovered documents restored");
    }
  });
  box->open();
}

}  // namespace orvel_ui::windows::shot_annotate
