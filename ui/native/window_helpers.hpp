// Window behaviour that Qt does not offer by itself, on X11: levels and
// ordering, where the small windows go, capture visibility (see
// capture_visibility.hpp), click-through holes and dragging a file out.
//
// Every helper takes any widget of the window it acts on and works on its
// top-level window; every helper does nothing off the UI thread and reports
// no error. Geometry is in global logical pixels with a top-left origin.
//
// Typical uses: a toast view calls place_toast_window(this) once it has its
// size; the capture bar calls style_bar_window(this, w, h) whenever its
// content size changes; the area picker calls set_overlay_hole(this, rect)
// while it captures through its own window.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QRect>
#include <QtCore/QRectF>
#include <QtCore/QStringView>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "ui/native/window_position.hpp"

class QImage;
class QMimeData;
class QScreen;
class QWidget;

namespace orvel_ui::native {

// The X window of the capture bar or record bar, 0 until one was styled.
inline std::atomic<int64_t> BAR_WINDOW_NUMBER{0};

// Ordering and visibility.
void force_window_front(QWidget* window);      // shown, raised within its level, activated
void order_front_regardless(QWidget* window);  // shown and raised without taking the focus
void show_window(QWidget* window);             // shown, raised, activated
void hide_window(QWidget* window);
void hide_window_click_through(QWidget* window);  // hidden, and lets the pointer through when shown again
void send_window_to_back(QWidget* window);        // normal level, below the application's other windows
void set_normal_level(QWidget* window);
void hide_title_bar(QWidget* window);  // frameless from now on
// Starts moving the window with the pointer held down on it; false when no
// button is down or the window manager cannot.
bool begin_window_drag(QWidget* window);

// Placement and styling.
void place_badge_window(QWidget* window, const QRectF& rect);
void place_toast_window(QWidget* window);
void place_shot_overlay_window(QWidget* window, int corner, double offset);
void style_bar_window(QWidget* window, double width, double height);
void fit_dropdown_window(QWidget* window, double width, double height);
void set_window_frame_top_left(QWidget* window, double x, double y, double width, double height);
std::optional<QRectF> window_frame_top_left(const QWidget* window);
std::optional<QRectF> screen_bounds_at(double x, double y);
// Gives every window titled exactly `title` the background colour (0..1).
void tint_named_window(QStringView title, double red, double green, double blue);

// Whole-application passes.
// Every full-screen picker: fitted to its display, shown above everything,
// accepting the pointer, and given the keyboard focus.
void activate_overlay_windows();
// Every window titled exactly "Orvel Shot Overlay": hidden and click-through.
void hide_shot_overlay_windows();

// A click-through hole in a window: clicks inside `hole` (global
// coordinates) reach the windows beneath, clicks elsewhere the window; none
// removes it. While synthetic input is being posted (the scroll driver's
// passthrough depth is above 0) the whole window lets the pointer through.
// The hole follows the window when it moves and is forgotten when the window
// is destroyed.
void set_overlay_hole(QWidget* window, std::optional<QRect> hole);
std::optional<QRect> overlay_hole(const QWidget* window);
std::size_t overlay_hole_count();

// Drags the file at `path` out of the application (a copy; what the drag
// offers is `file_drag_mime`): while a button is held. Blocks in a nested
// event loop until the drop; returns whether a drag ran.
bool begin_file_drag(QWidget* source, const std::filesystem::path& path);
std::unique_ptr<QMimeData> file_drag_mime(const std::filesystem::path& path);

QString window_title(const QWidget* window);
QScreen* main_screen();
QByteArray png_data(const QImage& image);

}  // namespace orvel_ui::native
