// The recording window picker: one overlay per display. The window under the
// pointer stays clear while the rest is dimmed; it is outlined, named, sized
// and offered with a Start button. A press anywhere, Start, Return or Enter
// records the pointed window (or, away from every window, the one hovered
// last); Escape or a right click cancels.
#pragma once

#include <QtCore/QTimer>
#include <optional>
#include <vector>

#include "capture/sources.hpp"
#include "ui/windows/record_pickers/picker_common.hpp"

namespace orvel_ui::windows::record_pickers {

class WindowPickerView : public PickerOverlay {
  Q_OBJECT

 public:
  // `display_origin`: the top-left of this overlay's display in global points.
  WindowPickerView(AppState* state, QPointF display_origin, bool start_tasks = true,
                   QWidget* parent = nullptr);

  // One tracking round: the hovered window follows the pointer; true when it changed.
  bool track_pointer();
  // Re-reads the window list, then tracks once and repaints.
  void refresh_window_list();
  // Records the pointed (or last hovered) window; nothing without one.
  void confirm() override;

  std::optional<uint64_t> hovered() const { return hovered_; }
  const std::vector<orvel_capture::WindowInfo>& windows() const { return windows_; }
  void set_windows(std::vector<orvel_capture::WindowInfo> list) { windows_ = std::move(list); }
  // Points the picker at a listed window (tests, the gallery).
  void set_hovered(std::optional<uint64_t> id);
  // The highlight frame in view points ("window-highlight"), when a window is hovered.
  std::optional<QRectF> highlight_rect() const;
  QString hint_text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::optional<uint64_t> under_pointer() const;
  const orvel_capture::WindowInfo* find(uint64_t id) const;
  void place_controls();

  std::optional<uint64_t> hovered_;  // always a window of windows_
  std::vector<orvel_capture::WindowInfo> windows_;
  QPointF display_origin_;
  QTimer tracking_;  // 16 ms
  QRectF chip_;      // the label chip of the last layout, view points
};

}  // namespace orvel_ui::windows::record_pickers
