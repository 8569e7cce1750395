#include "ui/windows/shot_annotate/editor_actions.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include "app/annotate/small_actions.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/recognition_flows.hpp"
#include "ui/windows/shot_annotate/colour_panel.hpp"
#include "ui/windows/shot_annotate/outputs.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace annotate = orvel_app::annotate;

bool copy_hover_color(ShotAnnotateView& view) {
  const bool copied = annotate::copy_hover_color(view.model(), [](const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard);
  });
  // The read-out goes back to its hint once the confirmation is over.
  if (copied) confirm_hover_color_copied(view);
  return copied;
}

void start_ocr(ShotAnnotateView& view) {
  annotate::EditorModel& m = view.model();
  if (m.output_busy) return;
  end_pending_edits(view);
  m.output_busy = true;
  // An older notice gives way to the working text while recognition runs.
  m.notice.reset();
  m.mark(annotate::kDirtyPanels);
  m.notify();
  // The picture as it is now, with the shot's place on the screen, for the
  // window that shows the lines over it.
  CapturedShot shot = view.captured_shot();
  shot.pixels = m.shot.pixels;
  shot.width = m.shot.width;
  shot.height = m.shot.height;
  shot.rect = m.shot.rect;
  shot.original.reset();
  QPointer<ShotAnnotateView> editor(&view);
  QPointer<AppState> app(view.app());
  // Received by the application: the result is shown even when the editor
  // has been closed meanwhile.
  run_in_background(
      QCoreApplication::instance(),
      [pixels = m.shot.pixels, w = m.shot.width, h = m.shot.height] {
        return annotate::ocr_layout_job(pixels, w, h);
      },
      [editor, app, shot](orvel_app::vision_ocr::CaptureResult<OcrLayout> result) {
        if (editor) {
          editor->model().output_busy = false;
          editor->model().mark(annotate::kDirtyPanels);
          editor->model().notify();
        }
        switch (annotate::ocr_outcome(result)) {
          case annotate::OcrOutcome::Failed:
            dlog::log("annotate ocr: " + result.error().text());
            open_shot_toast(i18n::t("shot-failed"));
            return;
          case annotate::OcrOutcome::Empty:
            open_shot_toast(i18n::t("shot-ocr-empty"));
            return;
          case annotate::OcrOutcome::Layout:
            if (app) open_shot_ocr(*app, shot, *result);
            return;
        }
      });
}

}  // namespace orvel_ui::windows::shot_annotate
