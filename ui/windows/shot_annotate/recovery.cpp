#include "ui/windows/shot_annotate/recovery.hpp"

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/annotate/package.hpp"
#include "app/document/shot_package.hpp"
#include "core/files.hpp"
#include "core/folders.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/question_box.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/folder_question.hpp"
#include "ui/shell/folder_watch.hpp"
#include "ui/shell/launch.hpp"
#include "ui/windows/shot_annotate/controls.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/outputs.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_settings.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace fs = std::filesystem;
using orvel_app::annotate::PackageRequest;

void keep_unsaved_documents(AppState& app) {
  keep_unsaved_documents_in(app, orvel_app::annotate::recovery_folders());
}

void keep_unsaved_documents_in(AppState& app, const std::vector<fs::path>& folders) {
  std::vector<PackageRequest> requests;
  // For each request, the package save under way of the very same edits,
  // when there is one: once it is written whole the document is saved, and
  // keeping it too would offer saved work back at the next start.
  std::vector<std::optional<std::shared_future<bool>>> saving;
  const auto settings = settings_of(&app);
  for (const auto& h : annotate_window_list(app)) {
    ShotAnnotateView* view = annotate_view_of(h.data());
    if (view == nullptr) continue;
    // Text still being typed is part of the work.
    end_pending_edits(*view);
    if (!view->model().has_unsaved_edits()) continue;
    PackageRequest r =
        orvel_app::annotate::take_package_request(view->model(), {}, view->captured_shot().mode, settings);
    if (view->model().package_path) r.origin = fs::path(*view->model().package_path);
    requests.push_back(std::move(r));
    const auto under_way = package_save_under_way(*view);
    if (under_way && under_way->revision == view->model().revision && !view->model().look_unrecorded()) {
      saving.emplace_back(under_way->written);
    } else {
      saving.emplace_back(std::nullopt);
    }
  }
  if (requests.empty()) return;
  dlog::log("quit: keeping " + std::to_string(requests.size()) + " unsaved documents");
  // On the pool for jobs that may wait: encoding may take a while and the
  // disk may stall, and the quit waits for it (at most its save limit) as it
  // waits for a take being written.
  shell::save_started();
  wait_pool().start([requests = std::move(requests), saving = std::move(saving), folders]() mutable {
    const shell::SaveEnds ends;
    std::vector<PackageRequest> unsaved;
    // A save into a folder that stopped answering may never end: past this
    // its document is kept here as well, while the quit still has the time.
    const auto given_up = std::chrono::steady_clock::now() + shell::kUnderWaySaveWait;
    for (size_t i = 0; i < requests.size(); ++i) {
      bool saved = false;
      const bool waited = saving[i] && saving[i]->valid();
      const bool ended = waited && saving[i]->wait_until(given_up) == std::future_status::ready;
      if (ended) {
        try {
          saved = saving[i]->get();
        } catch (const std::future_error&) {
          // The save's job ended without a word: it did not write.
        }
      }
      if (saved) {
        dlog::log("quit: a document's save ended whole, it is not kept");
        continue;
      }
      if (waited && !ended) dlog::log("quit: a document's save did not end in time, it is kept");
      unsaved.push_back(std::move(requests[i]));
    }
    if (unsaved.empty()) return;
    const auto outcome = orvel_app::annotate::keep_documents(std::move(unsaved), folders);
    dlog::log("quit: kept " + std::to_string(outcome.kept) + " documents, " + std::to_string(outcome.lost) +
              " could not be kept");
  });
}

namespace {

// Moves a kept package next to the user's screenshots, so that saving the
// restored document does not write into the recovery folder; where it cannot
// move, it opens where it is. Asked on the folder pool: the pictures folder
// may be a share that stopped answering.
fs::path settle_restored(const fs::path& kept, const fs::path& folder) {
  if (orvel_core::folders::create_dirs(folder)) return kept;
  // Never over a file of that name, however new: another copy of the
  // program may have saved there in the same second.
  auto moved = orvel_core::files::move_new_named(kept, folder, [&](int n) {
    return n > 100 ? std::string() : orvel_app::shot_package::next_snip_path(folder).filename().string();
  });
  if (moved) return *moved;
  return kept;
}

// The restored document's editor (it opens from where it was kept) follows
// its package once the move has landed; a pictures folder that does not
// answer in time is said, and the document stays where it was kept until
// the folder answers.
void settle_after_opening(AppState& app, const fs::path& kept, const fs::path& folder) {
  auto landed = std::make_shared<std::atomic<bool>>(false);
  run_on(
      shell::folder_pool(), &app, [kept, folder] { return settle_restored(kept, folder); },
      [state = QPointer<AppState>(&app), kept, landed](const fs::path& moved) {
        landed->store(true);
        if (!state || moved == kept) return;
        for (const auto& h : annotate_window_list(*state)) {
          ShotAnnotateView* view = annotate_view_of(h.data());
          if (view == nullptr || view->model().package_path != kept.string()) continue;
          view->model().package_path = moved.string();
          view->model().mark(orvel_app::annotate::kDirtyPanels);
          view->model().notify();
        }
      });
  QTimer::singleShot(shell::kFolderAnswerLimit, &app, [landed, folder] {
    if (landed->load()) return;
    const std::string words =
        i18n::lookup("shot-restore-folder-silent", {{"folder", folder_for_people(folder).toStdString()}});
    dlog::log("launch: told \"" + words + "\"");
    open_shot_notice(QString::fromStdString(words));
  });
}

}  // namespace

namespace {

// Says how many documents of the last session could not be kept, and which
// recovery folders could not be read, with where to look.
void tell_what_was_lost(const orvel_app::annotate::FoundDocuments& found,
                        const std::vector<fs::path>& folders) {
  if (found.not_kept == 0 && found.unreadable.empty()) return;
  QStringList lines;
  if (found.not_kept > 0) {
    const fs::path where = found.note_folder.value_or(folders.front());
    lines << QString::fromStdString(
        i18n::lookup("shot-recovered-lost",
                     i18n::Args{{"count", std::to_string(found.not_kept)}, {"folder", where.string()}}));
  }
  for (const fs::path& folder : found.unreadable)
    lines << QString::fromStdString(
        i18n::lookup("shot-recovered-unreadable", i18n::Args{{"folder", folder.string()}}));
  dlog::log("launch: " + std::to_string(found.not_kept) + " documents were not kept, " +
            std::to_string(found.unreadable.size()) + " recovery folders cannot be read");
  auto* box = new QMessageBox;
  box->setObjectName("shot-recovered-lost");
  box->setPalette(dialog_palette());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(i18n::t("shot-recovered-title"));
  box->setText(lines.join("\n\n"));
  QPushButton* ok = box->addButton(QMessageBox::Ok);
  setup_question(box, ok, ok);
  box->open();
  // Said once: the notes go, an unreadable folder is said again until it
  // can be read.
  orvel_app::annotate::forget_not_kept(folders);
}

}  // namespace

namespace {

// How long the start looks for what saves cut short left beside the user's
// files before it offers what the recovery folders hold: those files may be
// on a share that no longer answers.
constexpr std::chrono::milliseconds kCutShortLookLimit{1500};

void offer_found_documents(AppState& app, const orvel_app::annotate::FoundDocuments& found,
                           const std::vector<fs::path>& folders);

}  // namespace

void offer_recovered_documents(AppState& app) {
  const std::vector<fs::path> folders = orvel_app::annotate::recovery_folders();
  // The folders are read off the UI thread: a save cut short names a folder
  // of the user's, and the recovery folders may be on a network home.
  run_on(
      wait_pool(), &app,
      [folders] {
        // What a save cut short left is offered with the documents kept. A
        // look held up in a silent folder goes on by itself: what it finds
        // later is kept, and offered at the next start.
        auto adopted = std::make_shared<std::promise<size_t>>();
        std::future<size_t> looked = adopted->get_future();
        shell::folder_pool().start(
            [folders, adopted] { adopted->set_value(orvel_app::annotate::adopt_cut_short_saves(folders)); });
        if (looked.wait_for(kCutShortLookLimit) != std::future_status::ready) {
          dlog::log("launch: a folder of a save cut short is not answering");
        } else if (const size_t n = looked.get(); n > 0) {
          dlog::log("launch: " + std::to_string(n) + " documents of saves cut short");
        }
        orvel_app::annotate::FoundDocuments found = orvel_app::annotate::find_kept_documents(folders);
        // Now, while the disk has room: the end of this session may find none.
        orvel_app::annotate::prepare_keeping_note(folders);
        return found;
      },
      [state = QPointer<AppState>(&app), folders](const orvel_app::annotate::FoundDocuments& found) {
        if (state) offer_found_documents(*state, found, folders);
      });
}

namespace {

void offer_found_documents(AppState& app, const orvel_app::annotate::FoundDocuments& found,
                           const std::vector<fs::path>& folders) {
  tell_what_was_lost(found, folders);
  const std::vector<fs::path>& kept = found.packages;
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
  // Escape leaves the question for the next start, and the documents kept.
  setup_question(box, restore, nullptr);
  QPointer<AppState> state(&app);
  QObject::connect(box, &QMessageBox::finished, box, [box, state, restore, discard, kept] {
    QAbstractButton* chosen = box->clickedButton();
    if (chosen == discard) {
      for (const fs::path& p : kept) orvel_app::annotate::remove_kept(p);
      dlog::log("launch: recovered documents discarded");
    } else if (chosen == restore && state) {
      const fs::path folder = settings_of(state.data()).screenshot.screenshot_dir();
      for (const fs::path& p : kept) {
        if (const auto origin = orvel_app::annotate::kept_origin(p)) {
          open_kept_package_as(*state, p, *origin, [p] { orvel_app::annotate::remove_kept(p); });
        } else {
          restore_kept_package(*state, p, [state, p, folder] {
            if (state) settle_after_opening(*state, p, folder);
            return p;
          });
        }
      }
      dlog::log("launch: recovered documents restored");
    }
  });
  box->open();
}

}  // namespace

}  // namespace orvel_ui::windows::shot_annotate
