// The recording area picker: a dimmed overlay over the primary display on
// which the user drags the rectangle to record. It shows the live selection
// with its size and global position and, once the selection is large enough
// and the button is released, a Start button under it. Start, Return or
// Enter stores the area and starts the recording; Escape or a right click
// cancels through the picker key loop.
#pragma once

#include <optional>

#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include "ui/window_options.hpp"
#include "ui/windows/record_pickers/geometry.hpp"

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows::record_pickers {

class StartButton;

inline constexpr const char* kOverlayTitle = "Orvel Overlay";

class AreaPickerView : public QWidget {
  Q_OBJECT

 public:
  explicit AreaPickerView(AppState* state, QWidget* parent = nullptr);

  static WindowOptions window_options();

  // Stores the selection and starts the recording when it is large enough;
  // otherwise sets the minimum-size error and stays.
  void confirm();
  // The selection in global points (none without both drag points).
  std::optional<PickRect> selection() const;
  // The selection in view points.
  std::optional<QRectF> selection_view_rect() const;
  bool dragging() const { return dragging_; }
  void set_backdrop(const QImage& image);
  StartButton* start_button() const { return start_button_; }
  // The content's origin in global points.
  QPointF origin() const;

  // Re-reads the state and repaints.
  void sync();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QPointer<AppState> state_;
  std::optional<QPointF> start_;    // where the drag began (view points)
  std::optional<QPointF> current_;  // the drag's other corner
  bool dragging_ = false;
  bool focused_once_ = false;
  QImage backdrop_;  // the display as it was, where nothing shows through
  StartButton* start_button_ = nullptr;
};

}  // namespace orvel_ui::windows::record_pickers
