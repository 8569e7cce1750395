#include "ui/windows/shot_annotate/outputs.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_record/clipboard.hpp"
#include "ui/windows/shot_settings.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace orvel_ui::windows::shot_annotate {

using namespace orvel_app::annotate;

namespace {

constexpr int kCloseFirstMs = 32;
constexpr int kCloseAgainMs = 120;
// How long the toast, the editor's refresh or its closing wait once a copy
// is on the clipboard. A clipboard manager fetches a new image at once, and a 4K PNG
// goes in a dozen pieces, each served by this thread between its other
// events; opening the toast and repainting the panels meanwhile had held
// the fetch up by as much as the encoding took. The toast comes no later
// than a person notices.
constexpr int kAfterClipboardMs = 50;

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
  QPointer<ShotAnnotateView> editor(&view);
  // The choice is remembered at once; the settings file, which is synced to
  // disk, is written only when the choice changed, and after the clipboard
  // holds the picture: a busy disk never holds up the paste.
  bool remember = false;
  if (AppState* app = view.app()) {
    remember =
        app->settings->screenshot.annotate_done_action != orvel_app::settings::AnnotateDoneAction::Copy;
    app->settings.change_unwritten([](orvel_app::settings::Settings& s) {
      s.screenshot.annotate_done_action = orvel_app::settings::AnnotateDoneAction::Copy;
    });
  }
  QPointer<AppState> state(view.app());
  // Received by the application: the clipboard and the toast still happen
  // when the editor is closed before the job ends.
  run_in_background(
      application(), [s = std::move(*snapshot)] { return encode_output_png(s, look_functions()); },
      [editor, revision, state, remember](std::optional<std::string> png) {
        // The clipboard first; the rest waits until a reader that asks at
        // once has had the picture.
        if (png) put_output_on_clipboard(*png);
        QTimer::singleShot(
            kAfterClipboardMs, application(), [editor, revision, state, remember, ok = png.has_value()] {
              if (editor && ok) editor->model().output_revision = revision;
              if (editor) finish_output(*editor, ok ? std::nullopt : std::optional(i18n::t("shot-failed")));
              open_shot_toast(i18n::t(ok ? "shot-copied" : "shot-failed"));
              if (remember && state) state->settings.write();
            });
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
        if (png) put_output_on_clipboard(*png);
        QTimer::singleShot(kAfterClipboardMs, application(), [state, id, ok = png.has_value()] {
          if (ok) open_shot_toast(i18n::t("shot-copied"));
          if (state) close_shot_annotate(*state, id, 2);
        });
      });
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
        QTimer::singleShot(kAfterClipboardMs, application(), [] { open_shot_toast(i18n::t("shot-copied")); });
      });
}

}  // namespace orvel_ui::windows::shot_annotate
