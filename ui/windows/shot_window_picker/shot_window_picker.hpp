// The window screenshot overlay: one per display, all following the global
// pointer so that they agree on the hovered window; the window (or, with
// Shift or the scroll wheel, the control inside it) under the pointer stays
// clear while the rest is dimmed, and a click captures it.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/sources.hpp"
#include "ui/view.hpp"
#include "ui/windows/picker_base/picker_grab.hpp"
#include "ui/windows/picker_base/picker_host.hpp"
#include "ui/windows/picker_base/selection_geometry.hpp"

namespace orvel_ui::windows {

struct ElementFrame {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ElementFrame&, const ElementFrame&) = default;
};

// The window a click at (px, py) means: the front-most containing window of
// the list, the smaller one among equals. Exposed for tests.
std::optional<uint64_t> window_hit_in(const std::vector<orvel_capture::WindowInfo>& windows, double px,
                                      double py);

// Backdrop stills still being taken on their own threads; a process must not
// end while one is (the capture still uses the process's X state).
int window_picker_stills_in_flight();

class ShotWindowPickerView : public View {
  Q_OBJECT

 public:
  ShotWindowPickerView(ShotPickerHost& host, QPointF display_origin, bool start_tasks = true,
                       QWidget* parent = nullptr);

  bool track_pointer();
  std::optional<std::pair<orvel_capture::LiveSource, PickRect>> target_under_cursor() const;
  void save_last_area(const PickRect& r);
  void capture_under_cursor();
  // Hands the window (or control) under the pointer to the flow of `mode`.
  void pick_under_cursor(ShotPickMode mode);
  void step_element(bool inward);
  // What a capture from this picker does with its shot, as its opener asked.
  std::optional<AfterCaptureAction> after_capture() const { return after_capture_; }
  void set_after_capture(std::optional<AfterCaptureAction> a) { after_capture_ = a; }

  // The window list (tests may replace it) and the backdrop still.
  void set_windows(std::vector<orvel_capture::WindowInfo> windows) { windows_ = std::move(windows); }
  void set_backdrop(shot_area_picker::FrozenStill still);
  void start_tasks();

  std::optional<uint64_t> hovered_window() const { return hovered_window_; }
  std::optional<ElementFrame> element_rect_frame() const { return element_rect_; }
  const std::vector<orvel_capture::WindowInfo>& windows() const { return windows_; }
  bool has_backdrop() const { return !backdrop_.isNull(); }
  QString hint_text() const;
  // Whether the hint pill asks for accessibility access.
  bool a11y_hint_shown() const;
  // The highlight in view points ("shot-window-highlight"), the hint pill ("shot-window-hint").
  std::optional<QRectF> element_rect(std::string_view id) const;

 signals:
  void window_removed();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  std::optional<uint64_t> hit_test() const;
  std::optional<QRectF> highlight_global() const;
  void clear_element_state();
  const orvel_capture::WindowInfo* find_window(uint64_t id) const;
  // A control lookup got no answer (`scrolled`: the wheel asked); true when
  // the hint changes or the wheel asked.
  bool note_no_answer(bool scrolled);
  void note_answer();

  ShotPickerHost& host_;
  std::optional<uint64_t> hovered_window_;
  std::optional<ElementFrame> element_rect_;
  std::optional<std::tuple<int32_t, int32_t, uint64_t>> element_probe_;
  std::vector<orvel_capture::WindowInfo> windows_;
  std::vector<ElementFrame> element_chain_;
  size_t chain_index_ = 0;
  QPointF display_origin_;
  float scroll_accum_ = 0;
  bool shift_down_ = false;
  bool a11y_missing_ = false;  // the last control lookup got no accessibility answer
  bool a11y_needed_ = false;   // a scroll was tried without one
  bool removed_ = false;
  bool started_ = false;
  std::optional<AfterCaptureAction> after_capture_;
  QImage backdrop_;
  QTimer pointer_task_;
};

// One open set of window pickers with their grab and key loop.
class ShotWindowPickerSession : public QObject {
  Q_OBJECT

 public:
  // A capture from the pickers does `after_capture` with its shot.
  ShotWindowPickerSession(ShotPickerHost& host, bool start_tasks = true,
                          std::optional<AfterCaptureAction> after_capture = std::nullopt);
  ~ShotWindowPickerSession() override;
  void close();
  bool open() const { return open_; }
  std::vector<ShotWindowPickerView*> views() const;
  const PickerGrab& grab() const { return grab_; }

 private:
  void tick();

  ShotPickerHost& host_;
  std::vector<QPointer<ShotWindowPickerView>> views_;
  PickerGrab grab_;
  QTimer loop_;
  bool open_ = true;
};

}  // namespace orvel_ui::windows
