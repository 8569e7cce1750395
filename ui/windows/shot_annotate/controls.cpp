#include "ui/windows/shot_annotate/controls.hpp"

#include <QtGui/QEnterEvent>
#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include "ui/shell/app_state.hpp"
#include "ui/widgets/tooltips.hpp"
#include "ui/windows/shot_settings.hpp"

namespace orvel_ui::windows::shot_annotate {

EditorPalette EditorPalette::from(const theme::ThemePalette& p) {
  using theme::to_qcolor;
  EditorPalette e;
  e.bg = to_qcolor(p.window_bg);
  e.surface = to_qcolor(p.surface);
  e.hover = to_qcolor(p.fill_subtle);
  e.fill = to_qcolor(p.fill_control);
  e.border = to_qcolor(p.border);
  e.border_strong = to_qcolor(p.border_strong);
  e.text = to_qcolor(p.text_primary);
  e.text2 = to_qcolor(p.text_secondary);
  e.text3 = to_qcolor(p.text_tertiary);
  e.on_accent = to_qcolor(p.on_accent);
  e.accent = to_qcolor(p.accent);
  e.accent_hover = to_qcolor(p.accent_hover);
  e.accent_soft = to_qcolor(p.accent_soft);
  e.danger = to_qcolor(p.danger);
  e.success = to_qcolor(p.success);
  return e;
}

EditorPalette EditorPalette::current() {
  return from(theme::palette_for(settings_of(state::app_state_if_any()).general.theme));
}

namespace {

constexpr int kMenuRadius = 10;

QString css(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

}  // namespace

EditorMenu::EditorMenu(QWidget* parent, const EditorPalette& p) : QMenu(parent) {
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setStyleSheet(
      QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: %3px; padding: 6px;"
                     " font-size: 13px; }"
                     "QMenu::item { color: %4; background: transparent; padding: 7px 14px;"
                     " border-radius: 8px; }"
                     "QMenu::item:selected { background: %5; }"
                     "QMenu::item:checked { color: %7; }"
                     "QMenu::item:disabled { color: %6; }")
          .arg(css(p.surface), css(p.border))
          .arg(kMenuRadius)
          .arg(css(p.text), css(p.fill), css(p.text3), css(p.accent)));
}

void EditorMenu::resizeEvent(QResizeEvent* e) {
  QMenu::resizeEvent(e);
  widgets::round_without_compositor(this, kMenuRadius);
}

QPalette dialog_palette() {
  return theme::dialog_palette(theme::palette_for(settings_of(state::app_state_if_any()).general.theme));
}

QWidget* editor_tip(const QString& text) {
  return ShotTip::view(text, theme::palette_for(settings_of(state::app_state_if_any()).general.theme));
}

void paint_slider(QPainter& p, const QSize& size, float fraction, const EditorPalette& palette) {
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = size.width();
  const qreal mid = size.height() / 2.0;
  p.setPen(Qt::NoPen);
  p.setBrush(palette.fill);
  p.drawRoundedRect(QRectF(0, mid - 2, w, 4), 2, 2);
  p.setBrush(palette.accent);
  p.drawRoundedRect(QRectF(0, mid - 2, fraction * w, 4), 2, 2);
  p.setPen(QPen(palette.accent, 2));
  p.setBrush(palette.on_accent);
  p.drawEllipse(QPointF(std::clamp<qreal>(fraction * w, 7, w - 7), mid), 6, 6);
}

EditorButton::EditorButton(QWidget* parent, const QString& id, widgets::Icon icon,
                           std::function<void()> press)
    : QWidget(parent), icon_(icon), press_(std::move(press)), palette_(EditorPalette::current()) {
  setObjectName(id);
  setFixedSize(32, 32);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

void EditorButton::set_label(const QString& text) {
  if (label_ == text) return;
  label_ = text;
  if (accessibleName().isEmpty() || accessibleName() == toolTip()) setAccessibleName(text);
  update();
}

void EditorButton::set_tip(const QString& tip) {
  setToolTip(enabled_ ? tip : QString());
  setAccessibleName(label_.isEmpty() ? tip : label_);
}

void EditorButton::set_active(bool active) {
  if (active_ == active) return;
  active_ = active;
  update();
}

void EditorButton::set_enabled_look(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (!enabled) setToolTip(QString());
  update();
}

void EditorButton::set_box(int width, int height, int radius, int icon_px) {
  radius_ = radius;
  icon_px_ = icon_px;
  has_icon_ = icon_px > 0;
  if (width <= 0) {
    QFont f = font();
    f.setPixelSize(11);
    const qreal text_w = QFontMetricsF(f).horizontalAdvance(label_);
    width = static_cast<int>(std::ceil(text_w)) + 20 + (has_icon_ ? icon_px + 6 : 0);
  }
  setFixedSize(width, height);
}

void EditorButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor fill = Qt::transparent;
  if (filled_) fill = palette_.hover;
  if (active_) fill = palette_.accent_soft;
  if (enabled_ && hovered_ && !active_) fill = filled_ ? palette_.fill : palette_.hover;
  p.setPen(bordered_ ? QPen(accent_border_ ? palette_.accent : palette_.border, 1) : Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(box, radius_, radius_);
  const QColor ink = ink_ ? *ink_ : !enabled_ ? palette_.text3 : active_ ? palette_.accent : palette_.text2;
  qreal x = 0;
  qreal right = width() - 8;
  if (has_icon_ && trailing_icon_ && !label_.isEmpty()) {
    const qreal ix = width() - 8 - icon_px_;
    widgets::paint_icon(p, QRectF(ix, (height() - icon_px_) / 2.0, icon_px_, icon_px_), icon_, ink);
    x = 8;
    right = ix - 6;
  } else if (has_icon_) {
    const qreal ix = label_.isEmpty() ? (width() - icon_px_) / 2.0 : 10.0;
    widgets::paint_icon(p, QRectF(ix, (height() - icon_px_) / 2.0, icon_px_, icon_px_), icon_, ink);
    x = ix + icon_px_ + 6;
  } else {
    x = 10;
  }
  if (!label_.isEmpty()) {
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(enabled_ ? palette_.text : palette_.text3);
    const QRectF text_box(x, 0, std::max<qreal>(right - x, 0), height());
    p.drawText(text_box, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(f).elidedText(label_, Qt::ElideRight, text_box.width()));
  }
}

void EditorButton::mousePressEvent(QMouseEvent* event) {
  // The press stays here: it is not a press on the window behind.
  event->accept();
  if (event->button() == Qt::LeftButton) pressed_ = true;
}

void EditorButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const bool was = std::exchange(pressed_, false);
  if (was && enabled_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
      press_) {
    press_();
  }
}

void EditorButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void EditorButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

}  // namespace orvel_ui::windows::shot_annotate
