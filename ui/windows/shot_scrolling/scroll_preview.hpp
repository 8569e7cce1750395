// The live preview of a scrolling capture: a small panel beside the area
// that shows the image stitched so far, newest rows in view. It only reads
// the run's preview slot, which the session's stitcher fills.
#pragma once

#include <QtCore/QRectF>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <cstdint>
#include <memory>

#include "ui/native/window_options.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/shot_scrolling/scroll_bar.hpp"

namespace orvel_ui::windows::shot_scrolling {

// The panel's window and image area, in global points.
struct PreviewLayout {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double inner_width = 0;
  double inner_height = 0;
  friend bool operator==(const PreviewLayout&, const PreviewLayout&) = default;
};

// Vertical runs: a 216-point column right of the area (or inside its right
// edge when there is no room); horizontal runs: a strip under the area's bar
// (or inside its bottom edge). `size` is the image's long side budget (240
// vertical, 120 horizontal).
PreviewLayout scroll_preview_layout(double size, const ScrollArea& area, const QRectF& display,
                                    bool horizontal);

// The bounds of the display that holds the area's centre (else the primary one).
QRectF preview_display_bounds(const ScrollArea& area);

class ShotScrollPreviewView : public View {
  Q_OBJECT

 public:
  ShotScrollPreviewView(AppState& state, ScrollArea area, std::shared_ptr<ScrollPreviewSlot> slot,
                        bool horizontal);

  static WindowOptions window_options(const ScrollArea& area, bool horizontal);

  // Copies the newest image out of the slot; true when it changed.
  bool refresh_preview();

  uint64_t revision() const { return revision_; }
  const QImage& image() const { return image_; }
  bool horizontal() const { return horizontal_; }
  // The image box inside the viewport (view coordinates), empty without an image.
  QRectF image_box() const;

  std::optional<QRect> element_rect(QStringView id) const override;
  void sync() override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PreviewLayout layout() const;

  QPointer<AppState> state_;
  ScrollArea area_;
  std::shared_ptr<ScrollPreviewSlot> slot_;
  QImage image_;           // the last preview copied out of the slot
  uint64_t revision_ = 0;  // its revision; 0 before the first
  QRectF window_frame_;    // the window frame applied last
  bool horizontal_ = false;
  QTimer refresh_;  // 80 ms
};

// The open preview, or null.
ShotScrollPreviewView* current_scroll_preview(AppState& app);

}  // namespace orvel_ui::windows::shot_scrolling
