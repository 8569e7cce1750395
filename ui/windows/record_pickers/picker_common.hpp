// What the three recording source pickers share: the Start button, the
// backdrop still that stands in for a see-through overlay where no compositor
// runs, the theme, and the commit step that stores a chosen source.
#pragma once

#include <cstdint>
#include <functional>

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include "ui/theme/palette.hpp"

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

// The palette of a picker from the theme setting.
theme::ThemePalette picker_palette(const AppState* state);
QColor qcol(const theme::Rgba& c);
// The interface font at a pixel size and weight; "SF Mono" for read-outs.
QFont ui_font(int pixel_size, int weight = QFont::Normal);
QFont mono_font(int pixel_size, int weight = QFont::Normal);

// Takes a still of the capture layer's display `capture_index` off the UI
// thread, leaving the application's own windows out, and hands it to `done`
// on the UI thread while `receiver` lives. The pickers show it beneath their
// dimming where no compositor lets the desktop show through.
void request_backdrop(QWidget* receiver, uint32_t capture_index, std::function<void(QImage)> done);
// Backdrop stills still being taken (a process that ends waits for them).
int backdrops_in_flight();

// Whether windows can be see-through here (a compositor runs, or no X).
bool see_through_windows();

// Stores the chosen source in one update of the state: the error text
// cleared, settings.json saved (a failure is printed and the choice stays),
// observers told. Then removes `picker` and, after the current event, closes
// every source picker and starts the recording or its countdown.
void commit_source(AppState& state, QWidget* picker, const std::function<void(AppState&)>& store);

// Escape or a right click in a picker: a cancel request while the picker
// monitors run (the key loop closes every picker); otherwise nothing.
void request_picker_cancel();

}  // namespace orvel_ui::windows::record_pickers
