// The capture control bar: the floating toolbar at the bottom centre of the
// primary display from which screenshots are taken and recordings started.
//
// `CaptureControlBarView` is the window's root view ("capture-control-bar-
// root"). It follows AppState and re-syncs on every change; a sync places
// the window from the content size (mode, bar style, locale, the rows below
// the tray), brings the tray's chips up to date and shows the crash banner
// and the notices. A 50 ms tick hands over to the record bar when a
// recording starts; in Record mode with speaker notes a 1 s tick keeps them
// in step with the bar. Otherwise an idle bar has no timer: it re-syncs on
// changes of the state, and refreshes the permissions when the device watch
// reports a change of the microphone or camera. In Screenshot mode image files and
// shot packages dropped on the bar open in the annotate editor.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "capture/device_watch.hpp"
#include "capture/ios/ios_device.hpp"
#include "ui/native/window_options.hpp"
#include "ui/view.hpp"
#include "ui/windows/capture_control_bar/dropdown_kind.hpp"
#include "ui/windows/capture_control_bar/metrics.hpp"

class QLabel;
class QHBoxLayout;
class QVBoxLayout;

class QScreen;

namespace orvel_ui {
class AppState;
namespace widgets {
class IconWidget;
}
}  // namespace orvel_ui

namespace orvel_ui::windows::capture_control_bar {

class BarChip;

// The title a task bar or a window list shows for the bar: it names the product.
inline constexpr const char* kBarTitle = "Glimara Capture Bar";

class CaptureControlBarView : public View {
  Q_OBJECT

 public:
  explicit CaptureControlBarView(AppState* state, QWidget* parent = nullptr);
  ~CaptureControlBarView() override;

  // Options of the bar's window for the state's current mode, style and
  // source; bottom centre of the primary display.
  static WindowOptions window_options(const AppState& state);

  AppState* app_state() const { return state_; }
  const std::optional<QSize>& placed_size() const { return placement_.placed_size; }
  uint8_t place_attempts() const { return placement_.attempts; }
  uint64_t placements() const { return placements_; }
  uint64_t syncs() const { return syncs_; }
  // The content size the last sync asked for (extra rows included).
  QSizeF content_size() const { return content_; }
  bool drag_highlight() const { return drag_highlight_; }
  uint32_t tick_count() const { return ticks_; }
  // How often the tick runs now, in ms; 0 when it does not run.
  int tick_interval() const { return tick_timer_.isActive() ? tick_timer_.interval() : 0; }

  // Opens the drop-down of `kind` above the bar (closing any open one), or
  // closes it when `kind` is the open one. `click_x` is the click's
  // horizontal position in the bar window.
  void toggle_dropdown(BarDropdownKind kind, QWidget* chip, qreal click_x);

  // One round of the 50 ms tick (exposed for tests).
  void tick() { advance(1); }

  // The connected iOS devices as the last drop-down toggle listed them;
  // absent until a listing has answered.
  const std::optional<std::vector<orvel_capture::IosDeviceInfo>>& ios_devices() const { return ios_devices_; }

 public slots:
  void sync() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct TrayShape {
    bool labeled = false;
    bool screenshot = true;
    bool clean_chip = false;
    QString locale;
    friend bool operator==(const TrayShape&, const TrayShape&) = default;
  };
  void build_tray(const TrayShape& shape);
  void update_tray();
  void update_rows();
  void place();
  qreal click_x_in_window(QWidget* chip, QPoint pos) const;
  void on_chip(const QString& id, QWidget* chip, QPoint pos);

  QPointer<AppState> state_;
  std::optional<std::vector<orvel_capture::IosDeviceInfo>> ios_devices_;
  Placement placement_;
  // The screen the bar opened on: the pointer's when it opened.
  QPointer<QScreen> home_;
  QSizeF content_;
  uint64_t placements_ = 0;
  uint64_t syncs_ = 0;
  // `steps` rounds of the 50 ms tick at once: the timer ticks every 50 ms
  // only during a take (the hand-over to the record bar); the speaker notes
  // of an idle bar need one wake-up a second, and nothing else does.
  void advance(uint32_t steps);
  void follow_phase();
  QTimer tick_timer_;
  uint32_t ticks_ = 0;
  bool handover_requested_ = false;
  std::unique_ptr<orvel_capture::permissions::DeviceWatch::Listening> devices_;
  bool drag_highlight_ = false;

  std::optional<TrayShape> shape_;
  QWidget* tray_ = nullptr;
  QHBoxLayout* tray_layout_ = nullptr;
  QVBoxLayout* root_layout_ = nullptr;
  std::vector<BarChip*> chips_;
  std::vector<QWidget*> dividers_;
  // Rows below the tray.
  QWidget* banner_holder_ = nullptr;
  QWidget* banner_ = nullptr;
  QLabel* banner_title_ = nullptr;
  QLabel* banner_body_ = nullptr;
  QLabel* restore_label_ = nullptr;
  QLabel* discard_label_ = nullptr;
  QWidget* disk_row_ = nullptr;
  QLabel* disk_text_ = nullptr;
  QWidget* bt_row_ = nullptr;
  QLabel* bt_text_ = nullptr;
  QWidget* error_row_ = nullptr;
  QLabel* error_text_ = nullptr;
  widgets::IconWidget* disk_icon_ = nullptr;
  widgets::IconWidget* bt_icon_ = nullptr;
};

// The bar's chip by element id (null when the tray has no such chip).
BarChip* find_chip(const CaptureControlBarView& bar, const QString& id);

}  // namespace orvel_ui::windows::capture_control_bar
