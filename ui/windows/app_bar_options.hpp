// The window both app bars (the capture control bar and the record bar) open
// in: a movable pop-up panel without a title bar on a blurred, rounded
// background, seen in captures only with the bar, centred `bottom_gap`
// pixels above the bottom of the work area of the screen it belongs to.
#pragma once

#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "ui/native/window_options.hpp"

class QColor;
class QPainter;
class QScreen;
class QWidget;

namespace orvel_ui::theme {
struct ThemePalette;
}

namespace orvel_ui::windows {

// `screen` is the one the bar belongs to; none: the primary screen.
WindowOptions app_bar_options(const QString& title, WindowLevel level, QSizeF size, QSize min_size,
                              int bottom_gap, QScreen* screen = nullptr);

// Where a bar's window goes when its content becomes `size`: its bottom edge
// and horizontal centre stay where they were, so rows such as the crash
// banner grow it upwards, and the whole window stays inside `available` (the
// screen's area outside panels) as far as it fits. An empty `available`
// keeps the bottom edge and centre only.
QRect bar_frame_for_size(const QRect& current, QSize size, const QRect& available);

// Where the bar in `window` goes at `size`: bottom centre of the work area
// of `home` (the screen the bar belongs to; none: the primary screen),
// `bottom_gap` above its edge, and whole on that area, until the user drags
// it; then where the user left it, kept on the screen it was left on. The
// window's own geometry is not the anchor before a drag: under load it can
// still be one the window manager has not confirmed.
QRect app_bar_frame(const QWidget* window, QSize size, int bottom_gap, const QScreen* home = nullptr);

// Sizes the bar's `window` to `size` and puts it where `app_bar_frame` says.
void place_app_bar(QWidget* window, QSize size, int bottom_gap, const QScreen* home = nullptr);

// How often a bar places its window again for one content size while the
// window manager has not yet given the window that size.
inline constexpr int kMaxPlaceAttempts = 12;

// Width and height rounded to whole points and clamped to 0..65535.
QSize round_size(QSizeF size);

// A bar's placement bookkeeping for one content size.
struct Placement {
  std::optional<QSize> placed_size;
  uint8_t attempts = 0;
  bool recheck_pending = false;  // a render that looks again whether the window took the size is due
  // True when the window must be placed now: the content size changed, or it
  // did not and the window has not settled at it yet (up to kMaxPlaceAttempts).
  bool step(QSize wanted, bool settled);
};

// Whether the bar `view` and its window both have the size `wanted`. The
// view alone filling its window is not enough: a window the window manager
// has not yet given the size (or gave another) holds the view at its own.
bool bar_settled(const QWidget& view, QSize wanted);

// The placement step a bar runs at each render, for its content size
// `content`: when `placement` says the window must be placed, `log` is told
// whether it had settled, the window is sized and put where
// `place_app_bar` says (the view itself when it has no window of its own),
// and `render` runs once a frame later to look again. True when it placed.
bool place_bar(QWidget& view, Placement& placement, QSizeF content, int bottom_gap, const QScreen* home,
               const std::function<void(bool settled)>& log, std::function<void()> render);

// Paints a bar's background over the whole of `bar`: the glass fill in a
// frame rounded by 16 points under a 1 px `border`. `inside`, when set,
// paints what the frame clips (the record bar's level meter) before the
// border goes on top.
void paint_bar_frame(QWidget& bar, const theme::ThemePalette& palette, const QColor& border,
                     const std::function<void(QPainter&)>& inside = {});

}  // namespace orvel_ui::windows
