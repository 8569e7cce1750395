// The recording area picker: a dimmed overlay over the primary display on
// which the user drags the rectangle to record. It shows the live selection
// with its size and global position and, once the selection is large enough
// and the button is released, a Start button under it. Start, Return or
// Enter stores the area and starts the recording; Escape or a right click
// cancels through the picker key loop.
#pragma once

#include <QtCore/QPointF>
#include <optional>

#include "ui/windows/record_pickers/geometry.hpp"
#include "ui/windows/record_pickers/picker_common.hpp"

namespace orvel_ui::windows::record_pickers {

class AreaPickerView : public PickerOverlay {
  Q_OBJECT

 public:
  explicit AreaPickerView(AppState* state, QWidget* parent = nullptr);

  static WindowOptions window_options();

  // Stores the selection and starts the recording when it is large enough;
  // otherwise sets the minimum-size error, says it beside the drawn box
  // (where the user looks: the bar lies under the picker) and stays.
  void confirm() override;
  // The minimum-size message shown beside the box, until the next press.
  const QString& size_message() const { return size_message_; }
  // Where that message is drawn, in view points; none while none is shown.
  std::optional<QRectF> size_message_rect() const;
  // The selection in global points (none without both drag points).
  std::optional<PickRect> selection() const;
  // The selection in view points.
  std::optional<QRectF> selection_view_rect() const;
  bool dragging() const { return dragging_; }
  // The content's origin in global points.
  QPointF origin() const;

  // Re-reads the state and repaints.
  void sync();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::optional<QPointF> start_;    // where the drag began (view points)
  std::optional<QPointF> current_;  // the drag's other corner
  bool dragging_ = false;
  QString size_message_;
};

}  // namespace orvel_ui::windows::record_pickers
