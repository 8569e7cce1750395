#include "ui/windows/shot_annotate/outputs.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/window/window_helpers.hpp"
#include "ui/windows/shot/app_settings.hpp"
#include "ui/windows/shot/clipboard.hpp"
#include "ui/windows/shot_annotate/export_dialog.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/top_bar.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace orvel_ui::windows::shot_annotate {

using namespace orvel_app::annotate;

namespace {

constexpr int kCloseFirstMs = 32;
constexpr int kCloseAgainMs = 120;

// Closes the editor after 32 ms and once more 120 ms later: a close that
// lands while the window manager still maps or unmaps it is repeated.
void spawn_post_copy_task(AppState* app, uint64_t editor_id) {
  QPointer<AppState> state(app);
  QTimer::singleShot(kCloseFirstMs, app, [state, editor_id] {
    if (!state) return;
    close_shot_annotate(*state, editor_id, 2);
    QTimer::singleShot(kCloseAgainMs, state.data(), [state, editor_id] {
      if (state) close_shot_annotate(*state, editor_id, 2);
    });
  });
}

QObject* application() { return QCoreApplication::instance(); }

}  // namespace

void end_pending_edits(ShotAnnotateView& view) {
  if (view.end_pending_edits) view.end_pending_edits();
}

std::optional<OutputSnapshot> begin_output(ShotAnnotateView& view) {
  EditorModel& m = view.model();
  if (m.output_busy) return std::nullopt;
  end_pending_edits(view);
  m.output_busy = true;
  m.mark(kDirtyPanels);
  m.notify();
  return take_output_snapshot(m);
}

void finish_output(ShotAnnotateView& view, std::optional<QString> status) {
  EditorModel& m = view.model();
  m.output_busy = false;
  if (status) m.notice = status->toStdString();
  m.mark(kDirtyPanels);
  m.notify();
}

void put_output_on_clipboard(const std::string& png) {
  put_png_on_clipboard(QByteArray(png.data(), static_cast<qsizetype>(png.size())));
}

void copy_image(ShotAnnotateView& view) {
  std::optional<OutputSnapshot> snapshot = begin_output(view);
  if (!snapshot) return;
  const uint64_t revision = view.model().revision;
  if (AppState* app = view.app()) {
    app->settings.screenshot.annotate_done_action = orvel_app::settings::AnnotateDoneAction::Copy;
    app->save_settings();
    app->notify();
  }
  QPointer<ShotAnnotateView> editor(&view);
  // Received by the application: the clipboard and the toast still happen
  // when the editor is closed before the job ends.
  run_in_background(
      application(), [s = std::move(*snapshot)] { return encode_output_png(s, look_functions()); },
      [editor, revision](std::optional<std::string> png) {
        if (editor && png) editor->model().output_revision = revision;
        if (editor) finish_output(*editor, png ? std::nullopt : std::optional(i18n::t("shot-failed")));
        if (!png) {
          open_shot_toast(i18n::t("shot-failed"));
          return;
        }
        put_output_on_clipboard(*png);
        open_shot_toast(i18n::t("shot-copied"));
      });
}

void close_with_auto_copy(ShotAnnotateView& view) {
  EditorModel& m = view.model();
  AppState* app = view.app();
  if (QWidget* w = view.window()) native::hide_window(w);
  if (app == nullptr) return;
  const uint64_t id = view.editor_id();
  if (m.output_busy) {
    // The running output keeps its own result; the release hook may still
    // copy when the editor goes away.
    spawn_post_copy_task(app, id);
    return;
  }
  // The same test as the release hook's, so that a turn or flip alone is
  // copied whichever way the editor is closed.
  if (m.close_handled || !settings_of(app).screenshot.auto_copy_on_annotate_close ||
      !has_content_to_copy(m)) {
    m.close_handled = true;
    spawn_post_copy_task(app, id);
    return;
  }
  m.output_busy = true;
  m.close_handled = true;
  OutputSnapshot snapshot = take_output_snapshot(m);
  spawn_post_copy_task(app, id);
  QPointer<AppState> state(app);
  run_in_background(
      app, [s = std::move(snapshot)] { return encode_output_png(s, look_functions()); },
      [state, id](std::optional<std::string> png) {
        if (png) {
          put_output_on_clipboard(*png);
          open_shot_toast(i18n::t("shot-copied"));
        }
        if (state) close_shot_annotate(*state, id, 2);
      });
}

namespace {

constexpr const char* kClosePrompt = "shot-close-prompt";

// The name the question gives the document: its package's file, else the
// file the shot was saved to.
QString document_name(ShotAnnotateView& view) {
  const EditorModel& m = view.model();
  std::filesystem::path path;
  if (m.package_path) {
    path = *m.package_path;
  } else if (view.captured_shot().saved_path) {
    path = *view.captured_shot().saved_path;
  }
  return QString::fromStdString(path.filename().string());
}

}  // namespace

bool request_close(ShotAnnotateView& view) {
  EditorModel& m = view.model();
  QWidget* window = view.window();
  if (window != nullptr) {
    if (auto* open = window->findChild<QMessageBox*>(kClosePrompt)) {
      open->raise();
      open->activateWindow();
      return true;
    }
  }
  // A text still being typed counts as an edit: it is committed first, so
  // that the question (or the copy made on closing) sees it.
  if (!m.output_busy) end_pending_edits(view);
  if (m.output_busy || !m.has_unsaved_edits() || window == nullptr) {
    close_with_auto_copy(view);
    return true;
  }
  const QString name = document_name(view);
  auto* box = new QMessageBox(window);
  box->setObjectName(kClosePrompt);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(i18n::t("shot-annotate-title"));
  box->setText(name.isEmpty() ? i18n::t("shot-close-save-untitled")
                              : i18n::t_arg("shot-close-save", "name", name.toStdString()));
  box->setInformativeText(i18n::t("shot-close-save-detail"));
  QPushButton* save = box->addButton(i18n::t("shot-save"), QMessageBox::AcceptRole);
  QPushButton* discard = box->addButton(i18n::t("shot-close-dont-save"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(i18n::t("common-cancel"), QMessageBox::RejectRole);
  save->setObjectName("shot-close-save");
  discard->setObjectName("shot-close-discard");
  cancel->setObjectName("shot-close-cancel");
  box->setDefaultButton(save);
  box->setEscapeButton(cancel);
  QPointer<ShotAnnotateView> editor(&view);
  QObject::connect(box, &QMessageBox::finished, box, [box, editor, save, discard] {
    if (!editor) return;
    QAbstractButton* chosen = box->clickedButton();
    if (chosen == save) {
      // The package is written (asking for a place when it has none) and
      // the editor closes once it is.
      editor->model().close_after_save = true;
      save_package(*editor);
    } else if (chosen == discard) {
      close_with_auto_copy(*editor);
    }
  });
  box->open();
  return true;
}

namespace {

// Watches the editor's window for a close the editor did not start.
class CloseGuard : public QObject {
 public:
  explicit CloseGuard(ShotAnnotateView& view) : QObject(&view), view_(&view) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close || !view_ || watched != view_->window()) return false;
    // Only the window manager's close is asked about: the registry's own
    // closing (after a close that was asked or needed no question) and the
    // application's quit go through.
    if (!event->spontaneous() || view_->window()->property("orvel_removed").toBool() ||
        QCoreApplication::closingDown())
      return false;
    EditorModel& m = view_->model();
    if (m.close_handled || m.output_busy) return false;
    end_pending_edits(*view_);
    if (!m.has_unsaved_edits()) return false;
    event->ignore();
    request_close(*view_);
    return true;
  }

 private:
  QPointer<ShotAnnotateView> view_;
};

}  // namespace

void guard_window_close(ShotAnnotateView& view) {
  if (QWidget* w = view.window(); w != nullptr && w != &view) w->installEventFilter(new CloseGuard(view));
}

void close_after_saving(ShotAnnotateView& view, bool saved) {
  EditorModel& m = view.model();
  if (!std::exchange(m.close_after_save, false) || !saved) return;
  close_with_auto_copy(view);
}

void release_copy(ShotAnnotateView& view) {
  const EditorModel& m = view.model();
  if (m.close_handled || view.app() == nullptr) return;
  if (!settings_of(view.app()).screenshot.auto_copy_on_annotate_close) return;
  if (!has_content_to_copy(m)) return;
  run_in_background(
      application(), [s = take_output_snapshot(m)] { return encode_output_png(s, look_functions()); },
      [](std::optional<std::string> png) {
        if (!png) return;
        put_output_on_clipboard(*png);
        open_shot_toast(i18n::t("shot-copied"));
      });
}

bool output_key(ShotAnnotateView& view, int key, Qt::KeyboardModifiers mods) {
  if (ExportDialog* dialog = ExportDialog::find(view); dialog && dialog->is_open()) {
    if (mods == Qt::NoModifier && key == Qt::Key_Escape) dialog->close_dialog();
    if (mods == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter)) run_export(view);
    return true;
  }
  if (mods != Qt::ControlModifier) return false;
  switch (key) {
    case Qt::Key_O:
      view.model().open_menu = kMenuNone;
      prompt_open_file(view);
      return true;
    case Qt::Key_E:
      view.model().open_menu = kMenuNone;
      ExportDialog::of(view)->open_from_settings();
      return true;
    case Qt::Key_S:
      view.model().open_menu = kMenuNone;
      save_package(view);
      return true;
    case Qt::Key_C:
      // With layers selected the key router copies them as layers.
      if (!view.model().selected_layer_indices().empty()) return false;
      view.model().open_menu = kMenuNone;
      copy_image(view);
      return true;
    case Qt::Key_W:
      request_close(view);
      return true;
    default:
      return false;
  }
}

void sync_outputs(ShotAnnotateView& view, TopBar& top_bar, const EditorPalette& palette) {
  EditorModel& m = view.model();
  FileMenu* menu = m.open_menu == kMenuFile ? FileMenu::of(view) : FileMenu::find(view);
  if (menu) menu->sync(palette, top_bar.mapTo(&view, top_bar.file_menu_anchor()));
  if (ExportDialog* dialog = ExportDialog::find(view); dialog && dialog->is_open()) {
    dialog->setGeometry(view.rect());
    dialog->raise();
    dialog->sync();
  }
}

}  // namespace orvel_ui::windows::shot_annotate
