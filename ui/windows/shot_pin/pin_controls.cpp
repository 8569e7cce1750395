#include "ui/windows/shot_pin/pin_controls.hpp"

#include <QtCore/QPropertyAnimation>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <cmath>

#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/theme/palette.hpp"
#include "ui/windows/shot_controls/glyphs.hpp"
#include "ui/windows/shot_controls/shot_control.hpp"
#include "ui/windows/shot_pin/shot_pin.hpp"
#include "ui/windows/shot_settings.hpp"

namespace orvel_ui::windows {

namespace {

theme::ThemePalette palette_of(const AppState* app) {
  return theme::choose_palette(settings_of(app).general.theme, theme::system_appearance());
}
QColor slot(const theme::ThemePalette& p, size_t i) { return theme::to_qcolor(p.slot(i)); }

// A 24 x 24 control of the bar, or the opacity track.
class PinBarItem : public QWidget {
 public:
  enum Kind { Drag, ZoomOut, ZoomIn, Track };
  PinBarItem(QWidget* parent, ShotPinView* pin, Kind kind) : QWidget(parent), pin_(pin), kind_(kind) {
    static const char* ids[] = {"pin-drag", "pin-zoom-out", "pin-zoom-in", "pin-opacity-track"};
    setObjectName(QString::fromLatin1(ids[kind]));
    setFixedSize(kind == Track ? 96 : 24, 24);
    setCursor(kind == Drag ? Qt::DragCopyCursor : Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    static const char* labels[] = {"shot-pin-drag", "shot-pin-zoom-out", "shot-pin-zoom-in",
                                   "shot-pin-opacity"};
    setToolTip(i18n::t(labels[kind]));
    setAccessibleName(i18n::t(labels[kind]));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const theme::ThemePalette pal = palette_of(state::app_state_if_any());
    if (kind_ == Track) {
      p.setPen(Qt::NoPen);
      p.setBrush(slot(pal, 3));
      p.drawRoundedRect(QRectF(0, 10, width(), 4), 2, 2);
      p.setBrush(slot(pal, 13));
      const double left = (pin_->opacity() - 0.2) / 0.8 * 84;
      p.drawEllipse(QRectF(left, 6, 12, 12));
      return;
    }
    if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(slot(pal, 3));
      p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    if (kind_ == Drag) {
      paint_glyph(p, Glyph::Hand, QRectF(5, 5, 14, 14), slot(pal, 8));
      return;
    }
    p.setPen(slot(pal, 8));
    p.drawText(QRectF(rect()), Qt::AlignCenter,
               kind_ == ZoomOut ? QStringLiteral("\u2212") : QStringLiteral("\uFF0B"));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) {
      e->ignore();
      return;
    }
    e->accept();
    if (kind_ == Drag) pin_->arm_drag();
    if (kind_ == Track) pin_->set_opacity_from(mapTo(pin_, e->position().toPoint()).x());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    const bool left = e->buttons() & Qt::LeftButton;
    if (kind_ == Drag) pin_->drag_move(left);
    if (kind_ == Track && left) pin_->set_opacity_from(mapTo(pin_, e->position().toPoint()).x());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    if (kind_ == Drag) pin_->disarm_drag();
    if ((kind_ == ZoomOut || kind_ == ZoomIn) && rect().contains(e->position().toPoint()))
      pin_->zoom_by(kind_ == ZoomOut ? 0.8f : 1.25f);
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
    return QWidget::event(e);
  }

 private:
  ShotPinView* pin_;
  Kind kind_;
};

class PinMenuItem : public ShotControl {
 public:
  PinMenuItem(QWidget* parent, const char* id, const char* label_id, bool enabled,
              std::function<void()> action)
      : ShotControl(parent, std::move(action)), label_id_(label_id), enabled_(enabled) {
    setObjectName(QString::fromLatin1(id));
    setFixedSize(188, 30);
    if (enabled_) setCursor(Qt::PointingHandCursor);
    setAccessibleName(i18n::t(label_id_));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const theme::ThemePalette pal = palette_of(state::app_state_if_any());
    if (enabled_ && underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(slot(pal, 4));
      p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(slot(pal, enabled_ ? 8 : 10));
    p.drawText(QRectF(10, 0, width() - 20, height()), Qt::AlignVCenter | Qt::AlignLeft, i18n::t(label_id_));
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }

 private:
  const char* label_id_;
  bool enabled_;
};

class PinMenuScrim : public QWidget {
 public:
  PinMenuScrim(QWidget* parent, ShotPinView* pin) : QWidget(parent), pin_(pin) {
    setObjectName(QStringLiteral("pin-ctx-scrim"));
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), hex_colour("#00000055")); }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) pin_->close_menu();
  }

 private:
  ShotPinView* pin_;
};

class PinMenuPanel : public QWidget {
 public:
  explicit PinMenuPanel(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("pin-ctx-menu")); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const theme::ThemePalette pal = palette_of(state::app_state_if_any());
    p.setPen(QPen(slot(pal, 6), 1));
    p.setBrush(slot(pal, 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillRect(QRectF(6, 70, width() - 12, 1), slot(pal, 5));
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
};

}  // namespace

PinCornerButton::PinCornerButton(QWidget* parent, const char* id, Glyph glyph, QString tip,
                                 std::function<void()> action)
    : ShotControl(parent, std::move(action)), glyph_(glyph) {
  setObjectName(QString::fromLatin1(id));
  setFixedSize(26, 26);
  setCursor(Qt::PointingHandCursor);
  setToolTip(tip);
  setAccessibleName(tip);
}

void PinCornerButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(hex_colour("#FFFFFF22"), 1));
  p.setBrush(underMouse() ? hex_colour("#1C1C22F0") : hex_colour("#08080BD8"));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  paint_glyph(p, glyph_, QRectF(6.5, 6.5, 13, 13), hex_colour("#FFFFFFF2"));
}

void PinCornerButton::mousePressEvent(QMouseEvent* e) {
  // Right presses go on to the pin, which opens no menu over its corners.
  if (e->button() == Qt::LeftButton)
    e->accept();
  else
    e->ignore();
}

PinBar::PinBar(ShotPinView* pin) : QWidget(pin), pin_(pin) {
  setObjectName(QStringLiteral("pin-bar"));
  // padding 6, gap 6: drag 24, zoom out 24, zoom in 24, track 96.
  int x = 6;
  for (auto kind : {PinBarItem::Drag, PinBarItem::ZoomOut, PinBarItem::ZoomIn, PinBarItem::Track}) {
    auto* item = new PinBarItem(this, pin, kind);
    item->move(x, 2);
    x += item->width() + 6;
  }
  setFixedSize(x, 28);
}

void PinBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const theme::ThemePalette pal = palette_of(state::app_state_if_any());
  p.setPen(QPen(slot(pal, 5), 1));
  p.setBrush(slot(pal, 2));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void PinBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton)
    e->accept();
  else
    e->ignore();
}

void PinBar::enterEvent(QEnterEvent*) { pin_->set_bar_hovered(true); }
void PinBar::leaveEvent(QEvent*) { pin_->set_bar_hovered(false); }

PinContextMenu::PinContextMenu(ShotPinView* pin) : QWidget(pin), pin_(pin) {
  setObjectName(QStringLiteral("pin-ctx-root"));
  scrim_ = new PinMenuScrim(this, pin);
  panel_ = new PinMenuPanel(this);
  QPointer<ShotPinView> weak(pin);
  const bool orig = pin->has_original();
  auto* copy = new PinMenuItem(panel_, "pin-copy", "shot-pin-copy", true, [weak] {
    if (weak) weak->copy_image(false);
  });
  auto* copy_orig = new PinMenuItem(panel_, "pin-copy-orig", "shot-pin-copy-original", orig, [weak] {
    if (weak) weak->copy_image(true);
  });
  auto* save = new PinMenuItem(panel_, "pin-save", "shot-pin-save-as", true, [weak] {
    if (weak) weak->save_image_as(false);
  });
  auto* save_orig = new PinMenuItem(panel_, "pin-save-orig", "shot-pin-save-original-as", orig, [weak] {
    if (weak) weak->save_image_as(true);
  });
  // The menu fades in over 220 ms, easing out (1 - (1 - t)^5).
  auto* fade = new QGraphicsOpacityEffect(this);
  fade->setOpacity(0);
  setGraphicsEffect(fade);
  auto* anim = new QPropertyAnimation(fade, "opacity", this);
  anim->setObjectName(QStringLiteral("pin-ctx-in"));
  anim->setDuration(220);
  anim->setStartValue(0.0);
  anim->setEndValue(1.0);
  QEasingCurve curve(QEasingCurve::Custom);
  curve.setCustomType([](qreal t) { return 1 - std::pow(1 - t, 5); });
  anim->setEasingCurve(curve);
  anim->start(QAbstractAnimation::DeleteWhenStopped);
  copy->move(6, 6);
  copy_orig->move(6, 36);
  save->move(6, 75);
  save_orig->move(6, 105);
  panel_->setFixedSize(200, 141);
}

void PinContextMenu::place(QPointF at) {
  setGeometry(pin_->rect());
  scrim_->setGeometry(rect());
  const QPointF pos = pin_menu_position(at.x(), at.y(), width(), height());
  panel_->move(pos.toPoint());
}

}  // namespace orvel_ui::windows
