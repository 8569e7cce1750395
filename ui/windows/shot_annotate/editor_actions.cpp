#include "ui/windows/shot_annotate/editor_actions.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include "app/annotate/small_actions.hpp"
#include "app/ocr/vision_ocr.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/colour_panel.hpp"
#include "ui/windows/shot_annotate/outputs.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_ocr/shot_ocr.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"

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

namespace {

// Where the OCR window lays the recognised lines: over the shot as the
// canvas shows it, within the canvas and the editor's screen, whatever
// place on the screen the shot was once captured from.
CaptureRect ocr_rect(ShotAnnotateView& view) {
  const annotate::EditorModel& m = view.model();
  QWidget& canvas = view.canvas();
  QRectF area(QPointF(canvas.mapToGlobal(QPoint(0, 0))), QSizeF(canvas.size()));
  if (const QScreen* screen = view.screen()) area = area.intersected(QRectF(screen->availableGeometry()));
  QRectF picture;
  if (const auto r = m.image_view_rect()) {
    picture = QRectF(QPointF(view.mapToGlobal(QPoint(0, 0))) + QPointF(r->x, r->y), QSizeF(r->w, r->h));
    // A look frames the shot: its card is what the lines lie over.
    if (const auto in = m.canvas_view().inset) {
      picture = QRectF(picture.x() + in->x * picture.width(), picture.y() + in->y * picture.height(),
                       in->w * picture.width(), in->h * picture.height());
    }
  }
  return shot_ocr::rect_over(picture, area, m.shot.width, m.shot.height);
}

}  // namespace

void start_ocr(ShotAnnotateView& view) {
  annotate::EditorModel& m = view.model();
  if (m.output_busy) return;
  end_pending_edits(view);
  m.output_busy = true;
  // An older notice gives way to the working text while recognition runs.
  m.notice.reset();
  m.mark(annotate::kDirtyPanels);
  m.notify();
  // The picture as it is now, placed over the editor's canvas, for the
  // window that shows the lines over it.
  CapturedShot shot = view.captured_shot();
  shot.pixels = m.shot.pixels;
  shot.width = m.shot.width;
  shot.height = m.shot.height;
  shot.rect = ocr_rect(view);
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
      [editor, app, shot](orvel_app::vision_ocr::CaptureResult<orvel_app::vision_ocr::OcrLayout> result) {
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
            if (const auto& open = window_flows().open_shot_ocr; app && open) open(*app, shot, *result);
            return;
        }
      });
}

}  // namespace orvel_ui::windows::shot_annotate
