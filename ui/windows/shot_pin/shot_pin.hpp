// Pinned screenshots: borderless windows that keep one shot floating above
// other windows. A pin moves with the pointer, resizes from any edge or
// corner with its aspect ratio kept, zooms, fades, drags its picture out as a
// PNG file, opens in the editor, and copies or saves its picture (or the
// original capture) from a context menu.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtCore/QRectF>
#include <QtGui/QImage>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "ui/native/window_options.hpp"
#include "ui/view.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"

class QTimer;

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows {

// The edge or corner under the pointer, in the stored byte order.
enum class PinEdge : uint8_t { Top = 0, Bottom, Right, Left, TopRight, TopLeft, BottomRight, BottomLeft };

// ---- pure rules --------------------------------------------------------------

// The edge under (x, y) of a W x H pin; an 8-point band on either side.
std::optional<PinEdge> pin_resize_edge_at(double x, double y, double w, double h);
// Whether (x, y) lies in the close or edit button's zone of a W x H pin.
bool pin_in_corner_zone(double x, double y, double w, double h);
// The window frame after dragging `edge` of the frame `start` (top-left
// origin) to the mouse at `mouse`, keeping `aspect` (width / height).
QRectF pin_resize_frame(const QRectF& start, PinEdge edge, QPointF mouse, double aspect);
// The zoom shown for a W x H content of a display_w x display_h picture.
float pin_zoom_for(double w, double h, uint32_t display_w, uint32_t display_h);
// The content size for `zoom` (at least 80 x 60).
QSizeF pin_size_for_zoom(float zoom, uint32_t display_w, uint32_t display_h);
// The opacity for a pointer at x over the track.
float pin_opacity_at(double x);
// Where the 200 x 148 context menu goes for a press at (x, y) in a W x H pin.
QPointF pin_menu_position(double x, double y, double w, double h);
// The size of a new pin for a picture: fitted into 40 % of the smaller side
// of the display it opens on (480 without one), never enlarged, at least
// 80 x 60.
QSizeF pin_window_size(uint32_t width, uint32_t height, std::optional<QSizeF> display);
// The content size after one zoom step by `factor` from `shown`: each side
// scaled, at least 80 x 60 and at most the size of zoom 4.
QSizeF pin_zoom_step(QSizeF shown, float factor, uint32_t display_w, uint32_t display_h);
// Where a new pin of size `pin` opens: (120, 120) on `screen`, or the first
// step of 28 down and right from there that no open pin has taken and where
// the pin stays whole on the screen; past the screen's foot the steps start
// again at the top, 64 further right each time. Where every such place is
// taken, the first one.
QPoint pin_cascade_origin(const std::vector<QPoint>& taken, const QRect& screen, QSize pin);
// The last opacity set on any pin in this process; 0 until one was set.
float last_pin_opacity();
void set_last_pin_opacity(float opacity);

// The folder of drag-out files: "orvel-pin-drag" in the process's private
// temporary folder (0700); none when it cannot be made.
std::optional<std::filesystem::path> pin_drag_folder();
// Removes drag-out files older than a day (regular files only; links are
// never followed). Runs at the first pin of a process and at every drag.
void prune_pin_drag_files(const std::filesystem::path& folder);
// A save-as answer with no extension gets the default format's, ".png".
std::filesystem::path with_default_extension(std::filesystem::path path);

// ---- the view ----------------------------------------------------------------

class PackedShot;
class PinBar;
class PinContextMenu;
class PinCornerButton;

// A pin's pictures, made before its window: what it shows (at most 2048 px a
// side) and its full picture, packed without loss when that pays (a pin only
// shows the small one, and a large picture would otherwise stay resident for
// as long as it is pinned).
struct PreparedPin {
  CapturedShot shot;  // without its pixels and original once packed
  QImage display;
  std::shared_ptr<const PackedShot> packed;
  bool has_original = false;

  // The picture bytes a pin of it holds.
  size_t held_bytes() const;
};
// Null when the buffer is shorter than width x height x 4. Any thread: a
// large picture takes a while to scale and pack.
std::optional<PreparedPin> prepare_shot_pin(const CapturedShot& shot);

class ShotPinView : public View {
  Q_OBJECT

 public:
  // Null when the buffer is shorter than width x height x 4.
  static std::unique_ptr<ShotPinView> create(AppState* app, const CapturedShot& shot);
  static std::unique_ptr<ShotPinView> create(AppState* app, PreparedPin prepared);
  // A pin of a width x height picture on `screen` (none: the pointer's).
  static WindowOptions window_options(uint32_t width, uint32_t height, QScreen* screen,
                                      QPoint origin = QPoint(120, 120));
  // The screen a pin of `shot` opens on: the one it was taken from, the
  // pointer's for a picture from a file or the clipboard.
  static QScreen* opening_screen(const CapturedShot& shot);
  // The pixels of `shot` to a point of its screen: its scale for a shot of
  // the screen, 1 for a picture from a file or the clipboard.
  static double pixels_per_point(const CapturedShot& shot);

  void sync() override;

  // State, for the controls and tests.
  float opacity() const { return opacity_; }
  float zoom() const { return zoom_; }
  QSizeF base_size() const { return base_; }
  std::optional<PinEdge> resize_edge() const { return resize_edge_; }
  std::optional<QPointF> menu_at() const { return menu_at_; }
  bool hovered() const { return hovered_; }
  bool drag_armed() const { return drag_armed_; }
  // A press is waiting to become a window move once the pointer travels.
  bool move_pending() const { return move_press_.has_value(); }
  bool has_original() const { return has_original_; }
  // The full-resolution picture is held packed (see PackedShot).
  bool packed() const { return packed_ != nullptr; }
  // The picture bytes the pin holds: what it shows, and its full picture
  // packed or not.
  size_t held_bytes() const;
  // The pin counts itself in the windows budget through its share.
  bool holds_window_share() const { return window_share_ != nullptr; }
  // The picture shown, in window units: its pixels over the shot's pixels
  // per point, so that a shot of a 2x screen pins at the size it had there.
  uint32_t display_width() const { return in_points(image_.width()); }
  uint32_t display_height() const { return in_points(image_.height()); }
  uint32_t pixel_width() const { return pixel_width_; }
  uint32_t pixel_height() const { return pixel_height_; }

  // Actions.
  void close_pin();
  void edit();
  void zoom_by(float factor);
  void set_opacity_from(double x);
  void open_menu(QPointF at);
  void close_menu();
  void copy_image(bool original);
  void save_image_as(bool original);
  void arm_drag();
  void disarm_drag();
  void drag_move(bool left_held);
  void begin_resize(PinEdge edge);
  void resize_step();
  void end_resize();
  void set_bar_hovered(bool hovered);

 signals:
  void drag_started(const QString& path);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  ShotPinView(AppState* app, PreparedPin prepared);
  QSizeF content() const;
  void update_cursor();
  // The picture handed on by copy, save and drag: its bytes, size and scale.
  struct Source {
    SharedPixels pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    double scale = 1;
  };
  std::optional<Source> source(bool original) const;
  // The pin's full picture with its original, unpacked when held packed;
  // none when memory for it cannot be had.
  std::optional<CapturedShot> full_shot() const;

  QPointer<AppState> app_;
  CaptureRect capture_rect_;
  std::shared_ptr<const CapturedShot> original_;  // when not packed
  QImage image_;                                  // at most 2048 on its longer side
  SharedPixels pixels_;                           // full resolution, when not packed
  // The full picture and its original, packed; unpacked for copy, save,
  // drag and edit.
  std::shared_ptr<const PackedShot> packed_;
  bool has_original_ = false;
  uint32_t pixel_width_ = 0;
  uint32_t pixel_height_ = 0;
  // The shot's pixels per point (1 for a picture from a file or the clipboard).
  double pixels_per_point_ = 1.0;
  uint32_t in_points(int pixels) const {
    return static_cast<uint32_t>(std::max(1L, std::lround(pixels / pixels_per_point_)));
  }
  ShotMode mode_ = ShotMode::Area;
  // Its picture's share of the windows budget, when it was opened from a file.
  std::shared_ptr<const void> window_share_;
  float opacity_ = 0.8f;
  float zoom_ = 1.0f;
  QSizeF base_;  // the content size the pin keeps; empty until shown
  QRectF resize_start_;
  std::optional<PinEdge> resize_edge_;
  std::optional<QPointF> pointer_;
  std::optional<QPointF> menu_at_;
  std::optional<QPointF> move_press_;  // global point of a press that may become a window move
  std::optional<QPointF> hand_at_;     // while the pin follows the hand: the pointer's place in the window
  bool hovered_ = false;
  bool bar_hovered_ = false;
  bool configured_ = false;
  bool drag_armed_ = false;
  bool dragging_ = false;
  QTimer* resize_poll_ = nullptr;
  PinCornerButton* close_ = nullptr;
  PinCornerButton* edit_ = nullptr;
  PinBar* bar_ = nullptr;
  PinContextMenu* menu_ = nullptr;
};

// Opens a pin of the shot and registers it; null when the shot has no
// complete picture.
ShotPinView* open_shot_pin_with(AppState* app, const CapturedShot& shot);
ShotPinView* open_shot_pin_with(AppState* app, PreparedPin prepared);
// Drops pins whose window is gone from the registry.
void prune_shot_pins(AppState* app);
// The picture bytes the open pins hold together.
size_t shot_pins_held_bytes(AppState* app);

}  // namespace orvel_ui::windows
