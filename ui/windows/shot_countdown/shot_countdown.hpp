// The self-timer's pill: counts down the seconds of a timed screenshot,
// cancels on Escape, and starts the capture of its target when time is up.
#pragma once

#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <optional>

#include "ui/view.hpp"
#include "ui/windows/picker_base/picker_host.hpp"

namespace orvel_ui::windows {

class ShotCountdownView : public View {
  Q_OBJECT

 public:
  // `secs` is already 1..60; `generation` is the host's countdown generation now.
  ShotCountdownView(ShotPickerHost& host, uint32_t secs, uint64_t generation,
                    std::optional<AfterCaptureAction> pending,
                    std::optional<orvel_capture::LiveSource> target, QWidget* parent = nullptr);

  uint32_t secs_left() const { return secs_left_; }
  QString text() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void tick();
  void shape_to_pill();

  ShotPickerHost& host_;
  std::optional<orvel_capture::LiveSource> target_;
  uint64_t generation_;
  uint32_t secs_left_;
  std::optional<AfterCaptureAction> pending_;
  QTimer timer_;
};

}  // namespace orvel_ui::windows
