// The scrolling-capture control bar and the run it drives.
//
// After an area was picked for a scrolling capture a small pill opens under
// it: "Area selected" with Start Capture, Manual and Cancel; during a run
// "Scrolling…" (or the manual hint) with Stop (or Done) and Cancel. The bar
// owns the current run's shared flags. A run focuses the window under the
// area, scrolls it through the capture layer (or watches the user scroll),
// stitches the frames on a worker and, back on the UI thread, hands the tall
// image to the normal shot presentation, falls back to manual scrolling when
// nothing moved, or reports the problem in the bar.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/scrolling/scroll_session.hpp"
#include "ui/native/window_options.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/picker_base/picker_host.hpp"

namespace orvel_ui::windows::shot_scrolling {

using ScrollArea = orvel_app::screenshot::ScrollArea;
using ScrollPreviewSlot = orvel_app::scrolling::PreviewSlot;

enum class ScrollBarMode : uint8_t { Ready = 0, Auto = 1, Manual = 2 };

// What a run shares with its bar: `stop` ends the session at its next check
// (Stop, Done, Cancel, a newer run); `paused` is only mirrored by the bar.
struct ScrollRunFlags {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> paused{false};
};

// The bar's window is above the pickers (which are at the overlay level).
inline constexpr WindowLevel kScrollLevel = static_cast<WindowLevel>(27);

// The longest stitched image a run asks for, in pixels.
inline constexpr uint32_t kMaxStitchedPx = 32768;

// Where the bar goes for `area` on a screen with bounds `screen`: 8 under
// the area when a `height`-high bar fits above the screen's bottom margin,
// else 8 above it (never above the screen's top margin); centred on the
// area and kept inside the screen sideways.
QRect scroll_bar_frame(const ScrollArea& area, const QRect& screen, int width, int height);

class ShotScrollBarView : public View {
  Q_OBJECT

 public:
  static constexpr int kWidth = 360;
  static constexpr int kHeight = 48;

  // `autostart` starts a run 80 ms after creation: automatic with
  // `autoscroll`, else manual. The stitched shot does `after_capture`.
  ShotScrollBarView(AppState& state, ScrollArea area, bool autostart, bool autoscroll,
                    std::optional<AfterCaptureAction> after_capture = std::nullopt);
  ~ShotScrollBarView() override;

  static WindowOptions window_options(const ScrollArea& area);

  // Begins a run (retiring an earlier one).
  void start(bool manual);
  // Start Capture: an automatic run when scrolling can be driven.
  void start_auto();
  // Manual: a run that follows the user's own scrolling.
  void start_manual();
  // Stop and Done: the session ends at its next check and its result is used.
  void stop_run();
  // Cancel and Escape: the run is retired, the bar closes, the flow ends.
  void cancel();
  // Retires the run at once (the bar is closing): its outcome is dropped.
  void end_run() { retire_run(); }
  // Back to Ready with a message (fallback and errors); the run is dropped.
  void reset_to_ready(const QString& status);

  ScrollBarMode mode() const { return mode_; }
  const std::optional<QString>& status() const { return status_; }
  bool paused() const { return paused_; }
  const ScrollArea& area() const { return area_; }
  const std::shared_ptr<std::atomic<bool>>& run_alive() const { return run_alive_; }
  const std::shared_ptr<ScrollRunFlags>& run_flags() const { return run_flags_; }
  // The state text the bar shows now.
  QString state_text() const;

  void sync() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void tick();
  void retire_run();
  void place_window();
  void layout_children();

  QPointer<AppState> state_;
  ScrollArea area_;
  std::optional<AfterCaptureAction> after_capture_;
  std::optional<QString> status_;                 // shown instead of the state text in Ready and Manual
  std::shared_ptr<std::atomic<bool>> run_alive_;  // the current run's alive flag
  std::shared_ptr<ScrollRunFlags> run_flags_;     // the current run's flags
  bool paused_ = false;                           // mirror of run_flags_->paused
  bool placed_ = false;                           // the first sync placed the window
  ScrollBarMode mode_ = ScrollBarMode::Ready;
  QTimer tick_;                  // 40 ms mirror of the paused flag
  QRectF pill_;                  // the drawn pill
  QRectF label_;                 // the state label inside it
  QWidget* start_ = nullptr;     // "shot-scroll-start"
  QWidget* manual_ = nullptr;    // "shot-scroll-manual"
  QWidget* cancel_ = nullptr;    // "shot-scroll-cancel"
  QWidget* stop_ = nullptr;      // "shot-scroll-stop"
  QWidget* done_ = nullptr;      // "shot-scroll-done"
  QWidget* cancel_m_ = nullptr;  // "shot-scroll-cancel-m"
};

// The open bar, or null.
ShotScrollBarView* current_scroll_bar(AppState& app);

}  // namespace orvel_ui::windows::shot_scrolling
