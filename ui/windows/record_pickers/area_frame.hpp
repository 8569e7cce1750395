// The area guide frame: a thin click-through window that marks on screen
// what is being recorded, a red frame just outside a recorded area (with its
// size in a badge) or four corner marks on a recorded display. It is left out
// of the application's captures unless the bar is to show in recordings, and
// only its drawn parts are part of the window, so what lies inside the frame
// stays visible and reachable even where no compositor runs.
//
// The view follows the application state and removes itself at the first
// sync where no guide is wanted (an area picker is open, the take is over,
// the source is a window).
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QRegion>
#include <QtWidgets/QWidget>
#include <cstdint>

#include "ui/view.hpp"
#include "ui/windows/record_pickers/geometry.hpp"

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows::record_pickers {

inline constexpr const char* kGuideTitle = "Orvel Area Guide";

class AreaFrameView : public View {
  Q_OBJECT

 public:
  AreaFrameView(AppState* state, bool corners_only, uint32_t width, uint32_t height, bool highlight = false);

  // A guide window for `rect` (global points): shown at once without taking
  // the focus, click-through, above other windows, out of captures by the
  // bar's rule. Returns the window (it is its own top-level widget).
  static AreaFrameView* open(AppState* state, const PickRect& rect, bool flush, bool highlight = false);

  // The show rule; removes the window when no guide is wanted.
  void sync() override;
  // Whether the state asks for a recording guide right now.
  static bool wanted(const AppState& state);

  bool corners_only() const { return corners_only_; }
  bool hidden_once() const { return hidden_once_; }
  QString badge_text() const;
  // The window's visible (and only) parts, in view coordinates.
  QRegion drawn_region() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QRectF badge_rect() const;
  void apply_shape();

  QPointer<AppState> state_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  bool hidden_once_ = false;
  bool corners_only_ = false;
  bool highlight_ = false;
};

// Hides every window titled exactly "Orvel Area Guide" and makes it let the
// pointer through, whether or not it is registered.
void hide_guide_windows();

}  // namespace orvel_ui::windows::record_pickers
