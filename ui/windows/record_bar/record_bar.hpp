// The record bar: the floating bar at the bottom centre of the primary
// display from the countdown of a take until it is saved. It shows the
// countdown, a "preparing" state while capture starts, the running timer with
// the take's size and frame rate, a disk-space warning and a thin meter of
// the recording time the free disk space allows, and carries the take's
// controls (cancel or hide on the left; pause, stop, re-record and discard on
// the right).
//
// `RecordBarView` ("record-bar-root") follows AppState; every sync places the
// window from the content size (at most 12 placements for one size), orders
// it to the front once per Starting/Recording/Paused stretch and brings the
// elements up to date. A 50 ms tick runs the recording controller while a
// take is in progress.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <cstdint>
#include <optional>
#include <utility>

#include "app/settings/screen_rect.hpp"
#include "ui/native/window_options.hpp"
#include "ui/view.hpp"
#include "ui/windows/app_bar_options.hpp"

class QLabel;
class QScreen;
class QHBoxLayout;
class QVBoxLayout;

namespace orvel_ui {
class AppState;
enum class RecordingPhase : uint8_t;
namespace widgets {
class IconWidget;
}
}  // namespace orvel_ui

namespace orvel_ui::windows::record_bar {

inline constexpr const char* kRecordBarTitle = "Orvel Record Bar";
inline constexpr int kBottomGap = 28;

// 0.7 per character below U+0080, 1.0 per other character.
float text_units(const QString& text);

// The screen the take's source lies on (its display, the middle of its area
// or window); the pointer's when the source names none.
QScreen* take_screen(const AppState& state);
// The bar's content size in points, unrounded, for `preparing` (by default
// the current locale's "record-preparing" text).
QSizeF record_bar_content_size(const QString& timer, bool warning_row, bool labeled,
                               const std::optional<QString>& preparing = std::nullopt);
// The widest the folder in the "preparing" text is shown, in pixels of its
// font; a longer path loses its middle.
inline constexpr qreal kPreparingFolderWidth = 220;
// The "preparing" text for the state: why the start waits, while it says.
QString preparing_text(const AppState& state);
// The text width of `text` in the "preparing" text's font, in pixels.
qreal preparing_text_width(const QString& text);
// The same, each side rounded up to a whole point.
QSize bar_size(const QString& timer, bool warning_row, bool labeled);
// "60 fps", "29.5 fps": the shortest decimal form.
QString fps_text(float fps);
// The share of the free-space estimate already recorded: 0.15 without an
// estimate, otherwise clamped to 0.02 .. 1.
double meter_fraction(uint64_t estimated_minutes, uint64_t elapsed_ms);
// Elapsed milliseconds the meter shows for the state's phase.
uint64_t meter_elapsed_ms(const AppState& state);
// Whether the warning row shows for the state: a take warning (system audio
// lost) or the disk warning, while the take starts or runs.
bool warning_row_shown(const AppState& state);
// The row's text: the take warning before the disk warning.
QString warning_text(const AppState& state);

class RecordBarView : public View {
  Q_OBJECT

 public:
  explicit RecordBarView(AppState* state, QWidget* parent = nullptr);
  ~RecordBarView() override;

  // `screen`: the one the take lies on (take_screen); none: the primary one.
  static WindowOptions window_options(bool labeled, QScreen* screen = nullptr);

  AppState* app_state() const { return state_; }
  const std::optional<QSize>& placed_size() const { return placement_.placed_size; }
  uint8_t place_attempts() const { return placement_.attempts; }
  bool ordered_front() const { return ordered_front_; }
  uint64_t placements() const { return placements_; }
  QSizeF content_size() const { return content_; }
  double shown_meter_fraction() const { return meter_; }
  bool meter_shown() const { return meter_shown_; }
  // The colour names of the texts and drawn parts, for tests.
  QColor meter_colour() const { return meter_colour_; }
  QColor dot_colour() const { return dot_colour_; }
  QColor fps_colour() const;

  // One round of the 50 ms tick (exposed for tests).
  void tick();

  std::optional<QRect> element_rect(QStringView id) const override;

 public slots:
  void sync() override;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Shape {
    bool labeled = false;
    int phase = 0;
    bool paused = false;
    friend bool operator==(const Shape&, const Shape&) = default;
  };
  void build(const Shape& shape);
  QLabel* preparing_ = nullptr;
  void place();
  void on_control(const QString& id);

  QPointer<AppState> state_;
  Placement placement_;
  // The source the bar's screen was found for, and that screen.
  struct SourceKey {
    uint8_t kind = 0;  // a CaptureSourceKind
    uint32_t display = 0;
    std::optional<orvel_app::settings::ScreenRect> area;
    std::optional<uint64_t> window;
    friend bool operator==(const SourceKey&, const SourceKey&) = default;
  };
  std::optional<SourceKey> home_key_;
  QPointer<QScreen> home_;
  bool ordered_front_ = false;
  uint64_t placements_ = 0;
  QSizeF content_;
  // What the content size was last measured for, and that size.
  struct SizeInputs {
    QString timer;
    QString preparing;
    bool warning_row = false;
    bool labeled = false;
    friend bool operator==(const SizeInputs&, const SizeInputs&) = default;
  };
  std::optional<std::pair<SizeInputs, QSizeF>> sized_;
  QTimer tick_timer_;
  uint32_t ticks_ = 0;                         // rounds of the tick so far
  bool on_tick_ = false;                       // the sync running is the tick's
  std::optional<uint64_t> estimated_minutes_;  // the minutes the free space allows, as last read
  bool handed_over_ = false;                   // the swap back was asked for in this idle stretch
  double meter_ = 0;
  bool meter_shown_ = false;
  QColor meter_colour_;
  QColor surface_colour_;  // the theme's, as last painted
  QColor dot_colour_;

  std::optional<Shape> shape_;
  QVBoxLayout* root_layout_ = nullptr;
  QWidget* tray_ = nullptr;
  QWidget* warn_row_ = nullptr;
  QLabel* warn_text_ = nullptr;
  widgets::IconWidget* warn_icon_ = nullptr;
  QLabel* timer_ = nullptr;
  QLabel* size_ = nullptr;
  QLabel* fps_ = nullptr;
  QLabel* countdown_ = nullptr;
  QWidget* dot_ = nullptr;
};

// The record bar of the state's record bar window, or null.
RecordBarView* record_bar_view(const AppState& state);

}  // namespace orvel_ui::windows::record_bar
