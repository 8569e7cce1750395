// One control of the bar's tray, drawn by itself: a chip with an icon, an
// optional label under it and an optional chevron, or a round button. Its
// look is set from the bar's sync; a click reports where it happened.
#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>
#include <functional>

#include "icons/kind.hpp"

namespace orvel_ui::windows::capture_control_bar {

struct ChipLook {
  QSizeF size;
  qreal radius = 8;
  QColor background = Qt::transparent;
  QColor hover_background = Qt::transparent;
  qreal hover_opacity = 1.0;  // opacity while hovered (round buttons 0.88)
  qreal opacity = 1.0;
  orvel_icons::kind::Icon icon = orvel_icons::kind::Icon::X;
  qreal icon_size = 16;
  QColor colour;
  QString label;          // empty: icon alone
  qreal label_width = 0;  // width of the icon-and-label column
  qreal text_size = 10;
  bool chevron = false;
  friend bool operator==(const ChipLook&, const ChipLook&) = default;
};

class BarChip : public QWidget {
 public:
  BarChip(const QString& id, QWidget* parent = nullptr);
  void set_look(const ChipLook& look);
  const ChipLook& look() const { return look_; }
  bool hovered() const { return hovered_; }
  std::function<void(QPoint)> on_click;  // position in the chip

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ChipLook look_;
  bool hovered_ = false;
  bool pressed_ = false;
};

}  // namespace orvel_ui::windows::capture_control_bar
