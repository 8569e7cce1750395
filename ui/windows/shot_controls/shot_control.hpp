// The small clickable control of the shot windows.
#pragma once

#include <QtWidgets/QWidget>
#include <functional>

class QEvent;
class QMouseEvent;

namespace orvel_ui::windows {

// A small control of the shot windows that runs its action when a left
// press is released over it, and repaints as the pointer enters and leaves.
class ShotControl : public QWidget {
 public:
  ShotControl(QWidget* parent, std::function<void()> action);

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  bool event(QEvent* e) override;

 private:
  std::function<void()> action_;
};

}  // namespace orvel_ui::windows
