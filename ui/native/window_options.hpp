// How every top-level window of the application opens.
//
// A window is described once by a `WindowOptions` record and opened by
// `open_window` with its root view:
//
//   orvel_ui::WindowOptions o;
//   o.title = "Orvel Record Bar";
//   o.title_bar = false;
//   o.kind = orvel_ui::WindowKind::PopUp;
//   o.level = orvel_ui::WindowLevel::Bar;
//   o.background = orvel_ui::WindowBackground::Blurred;
//   o.capture = orvel_ui::CaptureVisibility::WithBar;
//   o.bounds = QRect(x, y, w, h);
//   o.min_size = QSize(w, h);
//   RecordBarView* bar = orvel_ui::open_window(std::make_unique<RecordBarView>(...), o);
//
// The view becomes the only child of a `WindowFrame` (its top-level widget,
// `bar->window()`), which paints the background, moves the window when its
// background is dragged, keeps the level through the stacking helper
// (ui/native/stacking.hpp) and keeps the window out of the application's own
// captures by the capture rule (ui/native/window_helpers.hpp). Closing the
// frame deletes it with its view.
#pragma once

#include <QtCore/QList>
#include <QtCore/QMargins>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>

class QScreen;

namespace orvel_ui {

// Normal: an ordinary application window (in the taskbar, takes focus on
// click). PopUp: a tool panel that stays out of the taskbar and does not take
// the focus when it appears.
enum class WindowKind { Normal, PopUp };

// Opaque: the palette's window colour. Transparent: nothing (the view paints
// every pixel it wants). Blurred: a translucent rounded panel; without a
// compositor an opaque panel with a shaped edge.
enum class WindowBackground { Opaque, Transparent, Blurred };

// Stacking levels; a window of a higher level stays above every window of a
// lower one. Bar: the capture control bar and the record bar. Overlay:
// overlays, toasts, badges, dropdowns and pickers.
// RecordBar: a take's record bar, above even the screenshot pickers opened
// during the take, so that the take never runs unnoticed. Dialog: a dialog
// that asks something of the user over the pickers (a preset's name).
enum class WindowLevel : int { Normal = 0, Bar = 25, Overlay = 26, RecordBar = 27, Dialog = 28 };

// When the application's own captures and recordings show the window.
// Always: like any window. WithBar: while the bar belongs in the recording
// (BAR_IN_CAPTURE). WhileRecording: only while a recording is active
// (RECORDING_ACTIVE); otherwise the window never shows in a screenshot.
// Never: kept out of every capture (aids meant for the user's eyes only).
enum class CaptureVisibility { Always, WithBar, WhileRecording, Never };

struct WindowOptions {
  QString title;                // the window title; also its accessible name
  bool title_bar = true;        // false: frameless
  std::optional<QRect> bounds;  // global logical pixels; none: centred on `display`
  std::optional<QSize> size;    // content size without bounds; none: what the view asks for
  QScreen* display = nullptr;   // the screen it belongs to; none: the pointer's (pointer_screen)
  QSize min_size;               // minimum content size
  bool focus = true;            // take the keyboard focus when opened
  bool show = true;             // shown at once
  bool movable = true;          // dragging the background moves a frameless window
  bool resizable = false;
  bool minimizable = false;
  WindowKind kind = WindowKind::Normal;
  WindowBackground background = WindowBackground::Opaque;
  WindowLevel level = WindowLevel::Normal;
  // A full-screen picker: an override-redirect window covering `display`
  // exactly, above everything, outside the window manager's reach.
  bool full_screen_picker = false;
  CaptureVisibility capture = CaptureVisibility::Always;
  qreal corner_radius = 12;  // of Blurred backgrounds
  // Escape, and Ctrl+W, close the window when nothing in it takes the key.
  bool escape_closes = false;
  // Windows of the normal level open clear of a window at the bars' level,
  // as it stays above them. A question raised to that level only to stay in
  // sight is no bar: others keep their size and may lie under it.
  bool keep_clear = true;
};

// The top-level widget that holds a view.
class WindowFrame : public QWidget {
  Q_OBJECT

 public:
  explicit WindowFrame(const WindowOptions& options);
  const WindowOptions& options() const { return options_; }
  // The root view (the frame's only child).
  QWidget* view() const { return view_; }
  void set_view(QWidget* view);

  // Rounds the corners of the background (and of the window's shape when no
  // compositor runs).
  void set_corner_radius(qreal radius);

  // Whether the background is painted translucent (a compositor runs).
  bool translucent() const { return translucent_; }

  // Whether the user has dragged the window since it opened.
  bool moved_by_user() const { return moved_by_user_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // What no widget of the window took: Return presses the focused button,
  // else the default one; Escape and Ctrl+W close a window that asks so.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void update_shape();

  WindowOptions options_;
  QWidget* view_ = nullptr;
  bool translucent_ = false;
  bool dragging_ = false;
  bool moved_by_user_ = false;
  QPoint drag_offset_;  // from the frame's top-left corner to the pointer
};

// Opens a top-level window holding `view`; returns the view (owned by its
// window from now on). UI thread only.
QWidget* open_window_widget(std::unique_ptr<QWidget> view, const WindowOptions& options);

template <class V>
V* open_window(std::unique_ptr<V> view, const WindowOptions& options) {
  return static_cast<V*>(open_window_widget(std::unique_ptr<QWidget>(view.release()), options));
}

// The application's screens less any that holds another whole: the
// automatic monitor of an output that monitors were made for parts of
// (xrandr --setmonitor) spans them and is no screen of its own; the
// capture layer's display list leaves it out the same way.
QList<QScreen*> desktop_screens();

// The screen under the pointer, else the primary one; none without screens.
// Every window that belongs to no screen of its own (a shot's, a take's, a
// picker's) opens there: the user is looking where the pointer is.
QScreen* pointer_screen();

// The screen holding the middle of `area` (global logical pixels), else the
// pointer's: where a window about that area opens.
QScreen* screen_holding(const QRectF& area);

// The frame the window manager puts round a titled window: read from a
// framed window of the application when one is shown, else a title bar's
// worth.
QMargins expected_window_frame();

// Every window opens within the work area of its screen, clear of the
// application's bars (open_window does that with the frame it expects);
// once the window manager has framed it, a window still where it opened
// that reaches past the area or under a bar is brought back within.
// Whether it moved.
bool fit_window_to_screen(QWidget* window);

// The window options a window was opened with; none for a window that was
// not opened through open_window.
const WindowOptions* window_options_of(const QWidget* widget);

// Resizes a window's content to `size`, also when it is not user-resizable.
void resize_window(QWidget* widget, QSize size);

// Sizes and places a window's content in one request to the window manager.
// A resize followed by a move can reach it as two requests, and under load
// it may answer the second with the old size: the window then stays at its
// new place with its old size.
void set_window_geometry(QWidget* widget, QRect frame);

// The view of type V held by a window that `open_window` opened: `window` is
// its frame, or the view itself when it has none. Null for no window or
// another kind of view.
template <typename V>
V* view_in(QWidget* window) {
  if (window == nullptr) return nullptr;
  if (auto* frame = qobject_cast<WindowFrame*>(window)) return qobject_cast<V*>(frame->view());
  return qobject_cast<V*>(window);
}

}  // namespace orvel_ui
