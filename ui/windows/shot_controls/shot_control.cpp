#include "ui/windows/shot_controls/shot_control.hpp"

#include <QtCore/QEvent>
#include <QtGui/QMouseEvent>
#include <utility>

namespace orvel_ui::windows {

ShotControl::ShotControl(QWidget* parent, std::function<void()> action)
    : QWidget(parent), action_(std::move(action)) {
  setAttribute(Qt::WA_Hover);
}

void ShotControl::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && action_) action_();
}

bool ShotControl::event(QEvent* e) {
  if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
  return QWidget::event(e);
}

}  // namespace orvel_ui::windows
