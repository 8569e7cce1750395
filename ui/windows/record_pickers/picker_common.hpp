// What the three recording source pickers share: the overlay window and its
// keys, the Start button, the backdrop still that stands in for a see-through
// overlay where no compositor runs, the theme, and the commit step that
// stores a chosen source.
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>

#include "app/settings/settings.hpp"
#include "ui/native/window_options.hpp"
#include "ui/theme/palette.hpp"
#include "ui/view.hpp"

class QPainter;
class QScreen;

namespace orvel_ui {
class AppState;
}

namespace orvel_ui::windows::record_pickers {

// "Start": a pill with a red disc holding the play icon and the label. A
// press on it stays with it (it never reaches the picker beneath); a click
// emits clicked().
class StartButton : public QWidget {
  Q_OBJECT

 public:
  StartButton(const QString& element_id, QWidget* parent);
  void set_palette(const theme::ThemePalette& pal);
  QSize sizeHint() const override;
  bool hovered() const { return hovered_; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  theme::ThemePalette pal_ = theme::ThemePalette::dark();
  bool pressed_ = false;
  bool hovered_ = false;
};

inline constexpr const char* kOverlayTitle = "Orvel Overlay";

// A full-screen picker overlay on `screen` (none: placed by the caller).
WindowOptions overlay_window_options(QScreen* screen, const QString& title);

// The root view of a source picker window. Return or Enter confirms, Escape
// cancels every picker, the first show takes the keyboard; the backdrop still
// (where one is taken) is drawn beneath whatever the picker dims.
class PickerOverlay : public View {
  Q_OBJECT

 public:
  // The overlay of the display the capture layer lists as `display_id`.
  static WindowOptions window_options(QScreen* screen, uint32_t display_id);

  // Stores the picked source and starts the recording, when there is one.
  virtual void confirm() = 0;
  void set_backdrop(const QImage& image);
  StartButton* start_button() const { return start_button_; }

 protected:
  PickerOverlay(AppState* state, QWidget* parent);
  // Creates the Start button, which confirms.
  void add_start_button(const QString& element_id);
  // The backdrop still, or black where no desktop shows through.
  void paint_backdrop(QPainter& p) const;
  // Escape or a right press: asks the key loop to close every picker.
  void cancel();

  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

  QPointer<AppState> state_;
  StartButton* start_button_ = nullptr;

 private:
  QImage backdrop_;
  bool focused_once_ = false;
};

// The palette of a picker from the theme setting.
theme::ThemePalette picker_palette(const AppState* state);
QColor qcol(const theme::Rgba& c);
// The interface font at a pixel size and weight; "SF Mono" for read-outs.
QFont ui_font(int pixel_size, int weight = QFont::Normal);
QFont mono_font(int pixel_size, int weight = QFont::Normal);
// A rounded chip of text with its top-left at `at` (the pickers' hints);
// returns its rectangle.
QRectF draw_chip(QPainter& p, QPointF at, const QString& text, const QFont& font, const QColor& fill,
                 const QColor& ink);

// Takes a still of the capture layer's display `capture_index` off the UI
// thread, leaving the application's own windows out, and hands it to `done`
// on the UI thread while `receiver` lives. The pickers show it beneath their
// dimming where no compositor lets the desktop show through.
void request_backdrop(QWidget* receiver, uint32_t capture_index, std::function<void(QImage)> done);
// The display `capture_index` as it is now, for a picker about to open over
// it; null when the capture fails. Taken before the picker maps, it shows
// the desktop, not the picker's own black.
QImage desktop_still(uint32_t capture_index);
// Backdrop stills still being taken (a process that ends waits for them).
int backdrops_in_flight();

// Whether windows can be see-through here (a compositor runs, or no X).
bool see_through_windows();

// Stores the chosen source in one change of the settings, with the error
// text cleared (a failed save is printed and the choice stays). Then removes
// `picker` and, after the current event, closes every source picker and
// starts the recording or its countdown.
void commit_source(AppState& state, QWidget* picker,
                   const std::function<void(orvel_app::settings::Settings&)>& store);

// Escape or a right click in a picker: a cancel request while the picker
// monitors run (the key loop closes every picker); otherwise nothing.
void request_picker_cancel();

}  // namespace orvel_ui::windows::record_pickers
