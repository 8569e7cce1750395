#include "ui/windows/shot_annotate/colour_panel.hpp"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QColorDialog>

#include "app/annotate/colour_targets.hpp"
#include "app/annotate/small_actions.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace annotate = orvel_app::annotate;

namespace {

constexpr const char* kDialogId = "shot-color-dialog";

}  // namespace

QColorDialog* colour_dialog_of(const ShotAnnotateView& view) {
  return view.window() ? view.window()->findChild<QColorDialog*>(kDialogId, Qt::FindDirectChildrenOnly)
                       : nullptr;
}

void open_colour_dialog(ShotAnnotateView& view, annotate::ColorTarget target) {
  const std::optional<annotate::PanelRgb> start = annotate::open_color_panel(view.model(), target);
  if (!start) return;
  auto* dialog = new QColorDialog(view.window());
  dialog->setObjectName(kDialogId);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
  dialog->setModal(false);
  // The starting colour is no pick of the user's: it is set before the
  // preview is connected.
  dialog->setCurrentColor(QColor::fromRgbF(start->r, start->g, start->b));
  QPointer<ShotAnnotateView> guard(&view);
  QObject::connect(dialog, &QColorDialog::currentColorChanged, dialog, [guard](const QColor& c) {
    if (!guard) return;
    annotate::color_panel_preview(guard->model(), annotate::panel_color_text(static_cast<float>(c.redF()),
                                                                             static_cast<float>(c.greenF()),
                                                                             static_cast<float>(c.blueF())));
  });
  // Closed by its window's close button or Escape: the pick is committed.
  QObject::connect(dialog, &QDialog::finished, dialog, [guard] {
    if (guard) annotate::color_panel_closed(guard->model());
  });
  dialog->show();
  dialog->raise();
}

void confirm_hover_color_copied(ShotAnnotateView& view) {
  const auto& at = view.model().hover_color_copied_at;
  if (!at) return;
  using namespace std::chrono;
  // Due 1.2 s after the latest copy; a timer that fires a little early, or
  // finds a newer copy, waits again for the rest.
  const auto left = ceil<milliseconds>(*at + annotate::kHoverCopiedFor - annotate::EditorModel::Clock::now());
  QPointer<ShotAnnotateView> guard(&view);
  QTimer::singleShot(std::max<milliseconds>(left, milliseconds(1)), Qt::PreciseTimer, &view, [guard] {
    if (!guard) return;
    annotate::EditorModel& m = guard->model();
    if (!annotate::expire_hover_color_copied(m, annotate::EditorModel::Clock::now()) &&
        m.hover_color_copied_at)
      confirm_hover_color_copied(*guard);
  });
}

}  // namespace orvel_ui::windows::shot_annotate
