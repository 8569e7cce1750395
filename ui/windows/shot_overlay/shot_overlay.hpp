// The shot overlay: after a capture, a small borderless window in a corner of
// the display the shot was taken on shows a thumbnail of the shot; hovering it
// shows a blurred, lightened backdrop under five actions (pin, close,
// annotate, copy, save), and the thumbnail can be dragged out as a file.
// Several overlays stack outwards from the corner, newest nearest to it, and
// each closes itself after the configured number of unhovered seconds.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QSizeF>
#include <QtGui/QImage>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/background.hpp"
#include "ui/native/window_options.hpp"
#include "ui/view.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_record/pixels.hpp"

class QTimer;

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows {

// ---- geometry and pictures (pure) -----------------------------------------

inline constexpr double kOverlayWindowWidth = 232;
inline constexpr double kOverlayCompactHeight = 156;
inline constexpr double kOverlayMargin = 16;
inline constexpr double kOverlayStackGap = 10;

struct OverlaySize {
  double thumb_width = 0;  // fitted thumbnail
  double thumb_height = 0;
  bool compact = false;      // the thumbnail does not fill a 176 x 96 box
  double window_height = 0;  // 156 when compact, else thumb height + 16
  // The card: the fitted thumbnail, or the 200 x 140 box when compact.
  double card_width() const { return compact ? 200 : thumb_width; }
  double card_height() const { return compact ? 140 : thumb_height; }
};
OverlaySize overlay_size(uint32_t width, uint32_t height);

// Where a new overlay opens on a display with `bounds` (y downwards).
QPointF overlay_origin(const QRectF& bounds, int corner, double window_height, double offset);

// Where each overlay of a stack goes on a screen area of `area` points, for
// their window heights from the newest (nearest the corner) to the oldest:
// the column (0 at the corner's edge, each further one a window width and a
// gap inwards) and the offset from the corner's horizontal edge. A column
// starts over at the corner's edge when the next window would leave the
// screen; an overlay for which no column is left gets none.
struct OverlaySlot {
  int column = 0;
  double offset = 0;
};
std::vector<std::optional<OverlaySlot>> overlay_slots(const std::vector<double>& heights, QSizeF area);

// The thumbnail source of a shot: 1x when asked, the top of a tall shot
// cropped to the 200 : 140 ratio, then at most 2048 on its longer side.
Bgra overlay_thumb_source(const CapturedShot& shot, bool retina_1x);

// The hover backdrop: at most 360 wide, Gaussian blur (sd 12), 32 % of the
// picture over 68 % of grey 238.
Bgra overlay_backdrop(const Bgra& image);

// ---- the view ---------------------------------------------------------------

class ShotOverlayCard;
class OverlayButton;
class PackedShot;

class ShotOverlayView : public View {
  Q_OBJECT

 public:
  ShotOverlayView(AppState* app, CapturedShot shot, uint64_t id, double offset);
  ~ShotOverlayView() override;

  // The options of a new overlay for a shot of width x height pixels whose
  // capture centre is (x, y) in global coordinates.
  static WindowOptions window_options(uint32_t width, uint32_t height, int corner, double x, double y,
                                      double offset);

  void sync() override;
  std::optional<QRect> element_rect(QStringView id) const override;

  // State, read by the stacking and by tests. The shot's pixels are let go
  // once its packed form and the card's picture are made (`packed()`); the
  // actions unpack it when they hand it on.
  const CapturedShot& shot() const { return shot_; }
  bool packed() const { return packed_ != nullptr; }
  uint64_t id() const { return id_; }
  double offset() const { return offset_; }
  void set_offset(double offset) { offset_ = offset; }
  float appear() const { return appear_; }
  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }
  bool placed() const { return placed_; }
  bool closing() const { return closing_; }
  // What the card shows when not hovered: the shot's thumbnail, then the
  // card drawn from it once at the window's pixels.
  const QImage& thumb() const { return card_picture_.isNull() ? thumb_ : card_picture_; }
  // Null until the thread pool has made it, shortly after the window opens.
  const QImage& backdrop() const { return backdrop_; }
  const OverlaySize& size_rule() const { return size_; }

  // The actions of the buttons and gestures.
  void set_hovered(bool hovered);
  void press();
  void release();
  void drag_move(bool left_held);
  void pin();
  void close_overlay();
  void annotate();
  void copy();
  void save();

  // The saved file of the shot: saves it once (off the UI thread), and every
  // later caller gets the same file. `done` runs on the UI thread.
  void persisted_path(std::function<void(std::optional<std::filesystem::path>)> done);

  // Replaces the pictures (the preview compose delivers here).
  void set_images(QImage thumb, QImage backdrop);

 signals:
  // A drag-out has started (or would have: tests observe this).
  void drag_started(const QString& path);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class ShotOverlayCard;

  void layout_card();
  // Whether the card shows the whole picture (else it fills the card).
  bool contains_picture() const { return !size_.compact || shot_.baked; }
  // Off the UI thread: the card's picture and the packed shot; then the
  // pixels are let go.
  void pack_shot();
  void start_countdown(uint32_t secs);
  // Calls `use` on the UI thread with the whole shot: at once while its
  // pixels are still in memory anywhere, else once it is unpacked off the UI
  // thread (also after this overlay has closed).
  void with_shot(std::function<void(CapturedShot)> use);
  // Copies the whole shot (with the opening look) as a PNG, off the UI thread.
  static void copy_whole_shot(QPointer<AppState> app, CapturedShot shot);

  QPointer<AppState> app_;
  CapturedShot shot_;
  uint64_t id_ = 0;
  QImage thumb_;
  QImage backdrop_;
  // The card's unhovered picture at the window's pixels, drawn from the
  // thumbnail exactly as the card would draw it: what remains of the
  // shot's picture once it is packed.
  QImage card_picture_;
  // The shot packed, once its pixels have been let go.
  std::shared_ptr<const PackedShot> packed_;
  // The pixels let go, while another holder (the latest shot, the
  // clipboard) keeps them: handed on without unpacking.
  std::weak_ptr<const std::vector<uint8_t>> frame_at_hand_;
  std::weak_ptr<const CapturedShot> original_at_hand_;
  // Bumped when the pictures are replaced: drops a backdrop made for older ones.
  Generation pictures_;
  double offset_ = 0;
  float appear_ = 0;
  bool hovered_ = false;
  bool pressed_ = false;
  bool placed_ = false;
  bool closing_ = false;
  OverlaySize size_;
  ShotOverlayCard* card_ = nullptr;
  std::vector<OverlayButton*> buttons_;
  // Saving once: callers waiting for the save in flight.
  bool saving_ = false;
  std::vector<std::function<void(std::optional<std::filesystem::path>)>> save_waiters_;
};

// ---- the overlays of the application ---------------------------------------

// Opens an overlay for `shot`, registers it in the state and re-stacks.
ShotOverlayView* open_shot_overlay(AppState& app, CapturedShot shot);
// Closes the overlay numbered `id`; `retries` is kept for the deferred form
// of the flows (a view is never busy here). A number no overlay has closes
// nothing.
void close_shot_overlay(AppState& app, uint64_t id, int retries = 2);
// Drops overlays whose window is gone; closes those marked closing.
void prune_shot_overlays(AppState& app);
// Writes every open overlay's stack offset and places its window.
void layout_shot_overlays(AppState& app);
// The views of the registered overlays, oldest first.
std::vector<ShotOverlayView*> shot_overlay_views(const AppState& app);

}  // namespace orvel_ui::windows
