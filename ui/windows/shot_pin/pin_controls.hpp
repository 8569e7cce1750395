// The pin's own controls: the close and edit corner buttons, the bar shown
// while the pointer is over the pin, and the context menu.
#pragma once

#include <QtCore/QPointF>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <functional>

#include "ui/windows/shot_controls/glyphs.hpp"
#include "ui/windows/shot_controls/shot_control.hpp"

namespace orvel_ui::windows {

class ShotPinView;

// The close and edit buttons: fixed dark chips that do not follow the theme.
class PinCornerButton : public ShotControl {
 public:
  PinCornerButton(QWidget* parent, const char* id, Glyph glyph, QString tip, std::function<void()> action);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  Glyph glyph_;
};

// Drag handle, zoom out, zoom in and the opacity track.
class PinBar : public QWidget {
 public:
  explicit PinBar(ShotPinView* pin);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  ShotPinView* pin_;
};

// Copy, copy original, save as and save original as, over a scrim that
// closes the menu when pressed.
class PinContextMenu : public QWidget {
 public:
  explicit PinContextMenu(ShotPinView* pin);
  // Fills the pin and puts the panel at the press point, kept inside.
  void place(QPointF at);

 private:
  ShotPinView* pin_;
  QWidget* scrim_;
  QWidget* panel_;
};

}  // namespace orvel_ui::windows
