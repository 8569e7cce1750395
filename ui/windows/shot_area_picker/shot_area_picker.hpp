// The full-screen area picker of screenshots: one per display, showing the
// frozen still of its display taken as it opened, in which the user drags,
// moves and adjusts a box, reads colours through the loupe, opens the pause
// menu by resting, and hands the box with its frozen pixels to the flow of
// the picker's mode.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "capture/still.hpp"
#include "ui/theme/palette.hpp"
#include "ui/view.hpp"
#include "ui/windows/picker_base/picker_host.hpp"
#include "ui/windows/picker_base/selection_geometry.hpp"
#include "ui/windows/shot_dwell/dwell_model.hpp"
#include "ui/windows/shot_fixed_size/fixed_size_host.hpp"

namespace orvel_ui::windows {
namespace shot_dwell {
class DwellHost;
class DwellMenu;
}  // namespace shot_dwell
namespace shot_fixed_size {
class FixedSizePanel;
class FixedSizeManagerOverlay;
}  // namespace shot_fixed_size

using shot_fixed_size::FixedSizeEditor;

class ShotAreaPickerView : public View, public shot_fixed_size::FixedSizeHost {
  Q_OBJECT

 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    // Take the still of the display and run the 16 ms poll; tests and the
    // benchmark hand a still over themselves.
    bool start_tasks = true;
    // The still options handed to the capture layer.
    orvel_capture::macos::snapshot::StillOptions still_options{};
    // The display's position in the capture layer's display list; none for
    // the display at the picker's origin, looked up when the picker takes
    // its still (most pickers are handed theirs, and the look-up is a round
    // trip to the server before the first frame).
    std::optional<uint32_t> capture_display_index;
    // The whole desktop in global points, for keeping fixed boxes on it.
    QRect virtual_desktop;
    // What the capture started from this picker does with its shot, as its
    // opener asked.
    std::optional<AfterCaptureAction> after_capture;
  };

  ShotAreaPickerView(ShotPickerHost& host, ShotPickMode mode, uint32_t display_index,
                     std::optional<InitialBox> initial_box, QPointF display_origin, Options options,
                     QWidget* parent = nullptr);
  ~ShotAreaPickerView() override;

  // Operations of the picker (sizes are the widget's).
  std::optional<PickRect> selection_rect() const override;
  void finish_selection();
  void save_last_area();
  void set_capturing(bool capturing);
  bool copy_hover_color();
  void nudge_selection(shot_area_picker::NudgeDirection dir, bool fine);
  void drag_edge_to(QPointF p);
  void set_box_from_capture_rect(int32_t x, int32_t y, uint32_t width, uint32_t height);
  void apply_fixed_preset(const orvel_app::settings::FixedSizePreset& preset);
  void apply_default_fixed_preset();
  void apply_dwell(shot_dwell::DwellAction action);
  // Escape's step back: closes the preset manager or the fixed-size form,
  // lets go of a grabbed edge, goes back one menu page or closes the menu,
  // else drops the box. False when there was nothing to step back from (no
  // box, or a capture that runs), so Escape cancels the pick.
  bool escape_step();

  // The fixed-size form and the preset manager overlay.
  void begin_fixed_field(shot_fixed_size::FixedField field) override;
  void load_fixed_preset(const std::string& id) override;
  void apply_fixed_editor() override;
  void remove_fixed_preset(const std::string& id) override;
  void begin_save_fixed_preset() override;
  FixedSizeEditor* fixed_form() override { return fixed_editor_ ? &*fixed_editor_ : nullptr; }
  void cancel_fixed_editor() override;
  void open_fixed_manager() override;
  void close_fixed_manager() override;
  void set_default_fixed_preset(std::optional<std::string> id) override;
  void fixed_changed() override { sync(); }

  // Starts the still task and the 16 ms poll (once).
  void start_tasks();
  // The still arrived (or a test hands one over).
  void set_frozen_still(shot_area_picker::FrozenStill still);
  // One tick of the 16 ms poll; `shift` is the Shift key state.
  void poll_tick(bool shift, Clock::time_point now = Clock::now());
  // Re-derives what is shown and repaints.
  void sync() override;

  // Where a drawn element lies, by its id ("shot-loupe", "shot-fixed-check",
  // "shot-size-readout", "shot-hint", "shot-selection", or a menu row).
  std::optional<QRectF> element_rect(std::string_view id) const;
  // The hint and loupe texts as last drawn.
  QString hint_text() const;
  QString loupe_color_text() const;
  QString loupe_position_text() const;
  bool loupe_copied_shown() const;

  // State, for the flows, tests and the benchmark.
  ShotPickMode mode() const { return mode_; }
  QPointF display_origin() const { return display_origin_; }
  uint32_t display_index() const { return display_index_; }
  bool dragging() const { return dragging_; }
  bool selection_done() const { return selection_done_; }
  bool fixed_box() const { return fixed_box_; }
  bool scroll_locked() const { return scroll_locked_; }
  bool capturing() const { return capturing_; }
  bool manager_open() const { return manager_open_; }
  shot_dwell::MenuPage menu_page() const { return menu_page_; }
  QPointF menu_anchor() const { return menu_anchor_; }
  shot_area_picker::ColorFormat color_format() const { return color_format_; }
  std::optional<shot_area_picker::BoxEdge> grabbed_edge() const { return grabbed_edge_; }
  std::optional<QPointF> sel_start() const { return sel_start_; }
  std::optional<QPointF> sel_end() const { return sel_end_; }
  std::optional<QPointF> hover() const { return hover_; }
  const std::optional<FixedSizeEditor>& fixed_editor() const { return fixed_editor_; }
  bool has_still() const { return frozen_.has_value(); }
  // The dim over a still with nothing boxed, and whether the picker shows
  // just that: its still, dimmed whole (the hint aside).
  static constexpr float kWholeDim = 0.4f;
  bool shows_still_dimmed_whole() const { return frozen_.has_value() && !shown_box() && !capturing_; }
  // Whether this picker has been painted whole since it was last shown.
  bool painted_whole_since_shown() const { return painted_whole_; }
  const std::optional<shot_area_picker::FrozenStill>& frozen_still() const { return frozen_; }
  void set_hover(QPointF p) { hover_ = p; }
  // What this picker's capture does with its shot: the opener's action, or
  // the one chosen here (the annotator for a dragged box, a menu row's).
  std::optional<AfterCaptureAction> after_capture() const { return after_capture_; }
  void set_after_capture(std::optional<AfterCaptureAction> a) { after_capture_ = a; }

  // The frozen pixels under a capture rectangle (global points) that
  // reaches past this picker's display, from the stills of every display
  // it crosses; set by the session that opened the pickers.
  std::function<std::optional<FrozenCrop>(const PickRect&)> joined_crop;
  // The box in global points, while this picker has one.
  std::optional<QRectF> global_box() const;
  // The box another display's picker is drawing (global points), for the
  // part of it that lies on this display; none when there is none. Shown
  // only while this picker has no box of its own.
  void show_box_elsewhere(std::optional<QRectF> global);

 signals:
  // The view asked for its window to go away (commit or self-timer).
  void window_removed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  // Nothing drawn depends on the focus: a widget's own handling repaints it
  // whole, and the focus comes just as the server shows the picker.
  void focusInEvent(QFocusEvent*) override {}
  void focusOutEvent(QFocusEvent*) override {}

 private:
  shot_area_picker::ViewMapping mapping() const;
  std::optional<QRectF> box() const;
  // The box drawn: this picker's own, else its part of another display's.
  std::optional<QRectF> shown_box() const;
  std::optional<shot_area_picker::BoxEdge> hovered_edge() const;
  // The size label's text and where it is drawn; none while nothing is boxed
  // or the capture is under way.
  std::optional<std::pair<QString, QRectF>> size_label() const;
  std::optional<QPointF> loupe_point() const;
  theme::ThemePalette palette() const;
  shot_dwell::DwellMenuInputs menu_inputs() const;
  QString compute_hint() const;
  void apply_initial_box();
  void close_menu() { menu_page_ = shot_dwell::MenuPage::Closed; }
  void apply_shift_rule(QPointF q, bool shift);
  void remove_window();
  void start_still_task(uint64_t settle_ms);
  void start_poll_task();
  void update_cursor();
  void draw_loupe(class QPainter& p, QPointF point, const theme::ThemePalette& pal);
  QRegion decor_region() const;
  void mark_full() { full_dirty_ = true; }

  ShotPickerHost& host_;
  Options options_;
  std::optional<FixedSizeEditor> fixed_editor_;
  std::optional<float> aspect_lock_;
  shot_dwell::DwellTracker dwell_;
  std::optional<Clock::time_point> copied_at_;
  std::optional<shot_area_picker::FrozenStill> frozen_;
  QImage frozen_image_;
  QPointF display_origin_;
  uint32_t display_index_ = 0;
  std::optional<QPointF> sel_start_, sel_end_, move_anchor_, hover_;
  std::optional<InitialBox> initial_box_;
  std::optional<QRectF> elsewhere_;  // global points
  QPointF menu_anchor_;
  shot_dwell::MenuPage menu_page_ = shot_dwell::MenuPage::Closed;
  bool dragging_ = false, moving_ = false, focused_once_ = false, scroll_locked_ = false, capturing_ = false,
       selection_done_ = false, fixed_box_ = false, manager_open_ = false, edge_dragging_ = false,
       shift_down_ = false;
  shot_area_picker::ColorFormat color_format_ = shot_area_picker::ColorFormat::Rgb;
  std::optional<shot_area_picker::BoxEdge> grabbed_edge_;
  ShotPickMode mode_;
  std::optional<AfterCaptureAction> after_capture_;
  bool removed_ = false;
  bool tasks_started_ = false;
  uint64_t settle_ms_ = 0;

  QTimer poll_;
  std::unique_ptr<shot_dwell::DwellHost> dwell_host_;  // the pause menu's side of this view
  shot_dwell::DwellMenu* menu_ = nullptr;
  shot_fixed_size::FixedSizePanel* fixed_panel_ = nullptr;
  shot_fixed_size::FixedSizeManagerOverlay* fixed_manager_ = nullptr;
  // What the last paint showed, for tests.
  QString hint_;
  QString loupe_color_;
  QString loupe_pos_;
  bool loupe_copied_ = false;
  std::optional<QRectF> loupe_rect_;
  // What the last sync drew besides the backdrop and the dim, so that a
  // pointer move repaints only around the box and the loupe.
  QRegion last_decor_;
  QRect last_box_rect_;  // the box as last painted, to repaint what moved in or out of it
  bool had_box_ = false;
  QString last_hint_;
  bool full_dirty_ = true;
  bool painted_whole_ = false;         // since the last show
  bool show_repaint_pending_ = false;  // Qt's repaint after the last show is yet to come
};

// The memory of closed pickers' stills, for the next stills to be read into:
// a fresh screen-sized buffer is thousands of pages to fault in while the
// user waits for the picker. At most one per display is kept. Safe from any
// thread; an empty vector when none is kept.
std::vector<uint8_t> take_spare_still_memory();
void keep_spare_still_memory(std::vector<uint8_t> bytes);

// The magnified 120 x 120 BGRA view of the still around a view point.
std::vector<uint8_t> loupe_magnify(const shot_area_picker::FrozenStill& still, QPointF p, double view_w,
                                   double view_h);

}  // namespace orvel_ui::windows
