#include "ui/windows/shot_scrolling/shot_scrolling.hpp"

#include <QtCore/QTimer>
#include <cstdio>

#include "app/recording/recording_stage.hpp"
#include "capture/scroll_driver.hpp"
#include "capture/windows.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/window_error.hpp"
#include "ui/windows/registry.hpp"
#include "ui/windows/shot_scrolling/scroll_preview.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows::shot_scrolling {

namespace {

// The bar and the preview sit above the full-screen pickers, which are
// outside the window manager's reach: they are kept out of it as well, so
// that no manager's stacking puts them under the pickers.
template <class V>
V* open_above_pickers(std::unique_ptr<V> view, WindowOptions options) {
  const bool show = options.show;
  options.show = false;
  V* v = open_window(std::move(view), options);
  if (v == nullptr) return nullptr;
  QWidget* frame = v->window();
  frame->setWindowFlag(Qt::X11BypassWindowManagerHint, true);
  if (show) native::order_front_regardless(frame);
  return v;
}

void reactivate_scroll_target() {
  const int32_t pid = orvel_capture::last_scroll_target_pid();
  if (pid > 0) orvel_capture::activate_app(pid);
}

}  // namespace

void open_shot_scroller_ex(AppState& app, const ScrollArea& area, bool start, bool autoscroll,
                           std::optional<AfterCaptureAction> after_capture) {
  orvel_capture::remember_scroll_zorder_if_empty();
  // A capture that focuses nothing must not bring back an earlier target.
  orvel_capture::forget_scroll_target_pid();
  close_shot_scroll_bar(app);
  auto* bar =
      open_above_pickers(std::make_unique<ShotScrollBarView>(app, area, start, autoscroll, after_capture),
                         ShotScrollBarView::window_options(area));
  if (bar == nullptr) {
    std::fprintf(stderr, "Could not open the scrolling capture bar: %s\n", last_window_error().c_str());
    return;
  }
  app.registry.open(WindowSlot::ShotScrollBar, bar->window());
  bar->sync();
  app.notify(StateChange::Windows);
}

void close_shot_scroll_preview(AppState& app) { app.registry.close(WindowSlot::ShotScrollPreview); }

void close_shot_scroll_bar(AppState& app) {
  // The run goes with its bar, now rather than when the window is deleted.
  if (ShotScrollBarView* bar = current_scroll_bar(app)) bar->end_run();
  app.registry.close(WindowSlot::ShotScrollBar);
  close_shot_scroll_preview(app);
}

void open_shot_scroll_preview(AppState& app, const ScrollArea& area, std::shared_ptr<ScrollPreviewSlot> slot,
                              bool horizontal) {
  close_shot_scroll_preview(app);
  auto* preview =
      open_above_pickers(std::make_unique<ShotScrollPreviewView>(app, area, std::move(slot), horizontal),
                         ShotScrollPreviewView::window_options(area, horizontal));
  if (preview == nullptr) {
    std::fprintf(stderr, "Could not open the scrolling capture preview: %s\n", last_window_error().c_str());
    return;
  }
  // The panel has nothing to press, and near a display's edge it lies over
  // the area: the wheel steps posted at the area's centre must reach the
  // window below it.
  QWidget* frame = preview->window();
  frame->setWindowFlag(Qt::WindowTransparentForInput, true);
  native::order_front_regardless(frame);
  app.registry.open(WindowSlot::ShotScrollPreview, preview->window());
  preview->sync();
}

void close_shot_scroller(AppState& app) {
  close_shot_scroll_bar(app);
  if (auto& close = window_flows().close_shot_pickers) close(app);
  orvel_capture::forget_scroll_zorder();
  orvel_app::recording_stage::restore_if_shot_owned();
  reactivate_scroll_target();
  // Closing our windows can hand the focus around once more; the target
  // gets it back after that has settled.
  QTimer::singleShot(0, &app, [] { reactivate_scroll_target(); });
  app.notify(StateChange::Windows | StateChange::Shot);
}

}  // namespace orvel_ui::windows::shot_scrolling
