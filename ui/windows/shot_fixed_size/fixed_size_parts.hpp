// The small painted elements the fixed-size panel, the preset manager
// overlay and window, and the naming dialog are built from: text lines,
// clickable buttons and boxes, and the dimming scrim with its card. Each
// interactive element carries its element id as objectName and its label as
// accessible name.
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "icons/kind.hpp"
#include "ui/theme/palette.hpp"

namespace orvel_ui::windows::shot_fixed_size::parts {

using orvel_icons::kind::Icon;

QFont ui_font(qreal size, int weight = QFont::Normal, bool mono = false);
QColor slot(const theme::ThemePalette& pal, size_t index);

// One line of text in one font and colour, elided on the right when narrow.
class TextItem : public QWidget {
 public:
  TextItem(QString text, QFont font, QColor colour, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  void set_opacity(qreal o) { opacity_ = o; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QFont font_;
  QColor colour_;
  qreal opacity_ = 1;
};

// A text that wraps onto as many lines as its width needs.
class WrapText : public QWidget {
 public:
  WrapText(QString text, QFont font, QColor colour, QWidget* parent = nullptr);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QFont font_;
  QColor colour_;
};

// Something clickable: a left press stops on it (nothing beneath sees it),
// and a left release over it is the click.
class Pressable : public QWidget {
 public:
  Pressable(const QString& id, std::function<void()> click, QWidget* parent = nullptr);
  // Without a click the element shows the default cursor and takes no clicks.
  bool clickable() const { return static_cast<bool>(click_); }
  // What a click would do (tests call it to click without a pointer).
  void click();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool hovered() const { return underMouse() && clickable(); }

 private:
  std::function<void()> click_;
};

struct ButtonLook {
  QColor fill = Qt::transparent;
  std::optional<QColor> hover_fill;
  QColor text;
  std::optional<QColor> hover_text;
  std::optional<QColor> border;
  QFont font;
  qreal radius = 8;
  qreal pad_x = 16;
  int height = 36;
  qreal opacity = 1;
  // A square button of `height` (icon buttons).
  bool square = false;
};

// A quiet text button (Cancel, Close): no fill until hovered.
ButtonLook quiet_look(const theme::ThemePalette& pal);
// The accent button that confirms (Apply, Save).
ButtonLook accent_look(const theme::ThemePalette& pal);

// A rounded button with a text, an icon, or a text followed by an icon.
class Button : public Pressable {
 public:
  Button(const QString& id, QString text, std::optional<Icon> icon, qreal icon_size, QColor icon_colour,
         ButtonLook look, std::function<void()> click, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  std::optional<Icon> icon_;
  qreal icon_size_;
  QColor icon_colour_;
  ButtonLook look_;
};

// The 18 x 18 box of a checkbox.
class CheckBox : public Pressable {
 public:
  // The element is `area_height` tall with the box centred in it.
  CheckBox(const QString& id, bool checked, const theme::ThemePalette& pal, qreal opacity,
           std::function<void()> click, int area_height = 18, QWidget* parent = nullptr);
  bool checked() const { return checked_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool checked_;
  theme::ThemePalette pal_;
  qreal opacity_;
};

// A card with a rounded border; the scrim below draws its shadow.
class Card : public QWidget {
 public:
  Card(const QString& id, QColor fill, QColor border, qreal radius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QColor fill_, border_;
  qreal radius_;
};

// A header row: a 1 px rule along its bottom.
class RuledRow : public QWidget {
 public:
  RuledRow(QColor rule, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor rule_;
};

// A plain rounded fill behind its children (list rows).
class FilledBox : public QWidget {
 public:
  FilledBox(const QString& id, QColor fill, qreal radius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_;
  qreal radius_;
};

// Dims everything beneath it and swallows the pointer, so that nothing
// beneath is pressed or hovered; it draws the shadow of its card.
class Scrim : public QWidget {
 public:
  struct Shadow {
    qreal alpha = 0.4;
    qreal dy = 12;
    qreal blur = 32;
    qreal radius = 12;
  };
  Scrim(const QString& id, QColor dim, QWidget* parent = nullptr);
  void add_shadowed(QWidget* w, Shadow shadow);
  void clear_shadowed() { shadowed_.clear(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  QColor dim_;
  std::vector<std::pair<QPointer<QWidget>, Shadow>> shadowed_;
};

// Draws a soft drop shadow of a rounded rectangle.
void paint_shadow(class QPainter& p, const QRectF& rect, const Scrim::Shadow& shadow);

}  // namespace orvel_ui::windows::shot_fixed_size::parts
