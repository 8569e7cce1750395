// The one-time question whether the application should handle the desktop's
// own screenshot keys (the Print key family) itself.
#pragma once

#include <QtWidgets/QWidget>

#include "ui/view.hpp"
#include "ui/windows/picker_base/picker_host.hpp"

class QLabel;

namespace orvel_ui::windows {

class ShotTakeoverView : public View {
  Q_OBJECT

 public:
  explicit ShotTakeoverView(ShotPickerHost& host, QWidget* parent = nullptr);

  // Re-reads the theme and the permission state.
  void sync() override;
  bool hint_shown() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  // Return takes the marked answer (or the focused one), Escape keeps the
  // desktop's keys.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void answer(bool take_over);

  ShotPickerHost& host_;
  QLabel* title_ = nullptr;
  QLabel* body_ = nullptr;
  QLabel* hint_ = nullptr;
  QWidget* accept_ = nullptr;
  QWidget* keep_ = nullptr;
};

}  // namespace orvel_ui::windows
