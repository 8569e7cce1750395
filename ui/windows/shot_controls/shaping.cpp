#include "ui/windows/shot_controls/shaping.hpp"

#include <QtCore/QTimer>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>
#include <QtWidgets/QWidget>

#include "ui/native/window_options.hpp"

namespace orvel_ui::windows {

void shape_window_without_compositor(QWidget* view, const QPainterPath& shape) {
  auto* frame = qobject_cast<WindowFrame*>(view->window());
  if (frame == nullptr || frame->translucent()) return;
  const QRegion region(shape.translated(view->mapTo(frame, QPoint(0, 0))).toFillPolygon().toPolygon());
  if (frame->mask() != region) frame->setMask(region);
  // The frame drops its mask when it is resized, which may happen after the
  // view has laid itself out: the outline is applied once more afterwards.
  QTimer::singleShot(0, frame, [frame, region] {
    if (!frame->translucent() && frame->mask() != region) frame->setMask(region);
  });
}

}  // namespace orvel_ui::windows
