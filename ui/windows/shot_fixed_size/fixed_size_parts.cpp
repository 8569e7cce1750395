#include "ui/windows/shot_fixed_size/fixed_size_parts.hpp"

#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <cmath>

#include "ui/widgets/icon.hpp"

namespace orvel_ui::windows::shot_fixed_size::parts {

QFont ui_font(qreal size, int weight, bool mono) {
  QFont f(mono ? "SF Mono" : "SF Pro Text");
  f.setPixelSize(static_cast<int>(size));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

QColor slot(const theme::ThemePalette& pal, size_t index) { return theme::to_qcolor(pal.slot(index)); }

ButtonLook quiet_look(const theme::ThemePalette& pal) {
  ButtonLook look;
  look.hover_fill = slot(pal, 3);
  look.text = slot(pal, 9);
  look.font = ui_font(13);
  return look;
}

ButtonLook accent_look(const theme::ThemePalette& pal) {
  ButtonLook look;
  look.fill = slot(pal, 13);
  look.hover_fill = slot(pal, 14);
  look.text = slot(pal, 12);
  look.font = ui_font(13, QFont::Medium);
  return look;
}

// ---- text ---------------------------------------------------------------------

TextItem::TextItem(QString text, QFont font, QColor colour, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), colour_(colour) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(text_);
}

QSize TextItem::sizeHint() const {
  const QFontMetricsF fm(font_);
  return QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(text_))) + 1,
               static_cast<int>(std::ceil(fm.height())));
}

QSize TextItem::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void TextItem::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setOpacity(opacity_);
  p.setFont(font_);
  p.setPen(colour_);
  const QString shown = QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, width());
  p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
}

WrapText::WrapText(QString text, QFont font, QColor colour, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), colour_(colour) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(text_);
  QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
  sp.setHeightForWidth(true);
  setSizePolicy(sp);
}

int WrapText::heightForWidth(int width) const {
  const QFontMetricsF fm(font_);
  return static_cast<int>(
      std::ceil(fm.boundingRect(QRectF(0, 0, std::max(width, 1), 10000), Qt::TextWordWrap, text_).height()));
}

QSize WrapText::sizeHint() const { return QSize(240, heightForWidth(240)); }

void WrapText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font_);
  p.setPen(colour_);
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
}

// ---- clickable ------------------------------------------------------------------

Pressable::Pressable(const QString& id, std::function<void()> click, QWidget* parent)
    : QWidget(parent), click_(std::move(click)) {
  setObjectName(id);
  setAttribute(Qt::WA_Hover);
  if (click_) setCursor(Qt::PointingHandCursor);
}

void Pressable::click() {
  if (click_) click_();
}

void Pressable::mousePressEvent(QMouseEvent* e) {
  // The press stops here, whether or not the element takes clicks, so that
  // the selection surface beneath never starts a box.
  e->accept();
}

void Pressable::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }

void Pressable::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) click();
}

Button::Button(const QString& id, QString text, std::optional<Icon> icon, qreal icon_size, QColor icon_colour,
               ButtonLook look, std::function<void()> click, QWidget* parent)
    : Pressable(id, std::move(click), parent),
      text_(std::move(text)),
      icon_(icon),
      icon_size_(icon_size),
      icon_colour_(icon_colour),
      look_(std::move(look)) {
  setAccessibleName(text_.isEmpty() ? id : text_);
  setFixedSize(sizeHint());
}

QSize Button::sizeHint() const {
  if (look_.square) return QSize(look_.height, look_.height);
  const QFontMetricsF fm(look_.font);
  qreal w = 2 * look_.pad_x;
  if (!text_.isEmpty()) w += fm.horizontalAdvance(text_);
  if (icon_) w += (text_.isEmpty() ? 0 : 4) + icon_size_;
  return QSize(static_cast<int>(std::ceil(w)), look_.height);
}

void Button::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(look_.opacity);
  const bool hover = hovered();
  const QColor fill = hover && look_.hover_fill ? *look_.hover_fill : look_.fill;
  if (fill.alpha() > 0 || look_.border) {
    p.setPen(look_.border ? QPen(*look_.border, 1) : QPen(Qt::NoPen));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), look_.radius, look_.radius);
  }
  const QColor fg = hover && look_.hover_text ? *look_.hover_text : look_.text;
  if (text_.isEmpty() && icon_) {
    const QRectF r((width() - icon_size_) / 2, (height() - icon_size_) / 2, icon_size_, icon_size_);
    widgets::paint_icon(p, r, *icon_, icon_colour_);
    return;
  }
  p.setFont(look_.font);
  p.setPen(fg);
  const QFontMetricsF fm(look_.font);
  const qreal tw = fm.horizontalAdvance(text_);
  const qreal total = tw + (icon_ ? 4 + icon_size_ : 0);
  const qreal x = look_.square ? (width() - total) / 2 : std::max<qreal>(look_.pad_x, (width() - total) / 2);
  p.drawText(QRectF(x, 0, tw + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
  if (icon_) {
    const QRectF r(x + tw + 4, (height() - icon_size_) / 2, icon_size_, icon_size_);
    widgets::paint_icon(p, r, *icon_, icon_colour_);
  }
}

CheckBox::CheckBox(const QString& id, bool checked, const theme::ThemePalette& pal, qreal opacity,
                   std::function<void()> click, int area_height, QWidget* parent)
    : Pressable(id, std::move(click), parent), checked_(checked), pal_(pal), opacity_(opacity) {
  setFixedSize(18, std::max(area_height, 18));
  setAccessibleName(id);
}

void CheckBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity_);
  const qreal top = (height() - 18) / 2.0;
  const QRectF r = QRectF(0, top, 18, 18).adjusted(0.5, 0.5, -0.5, -0.5);
  if (checked_) {
    p.setPen(QPen(slot(pal_, 13), 1));
    p.setBrush(slot(pal_, 13));
    p.drawRoundedRect(r, 4, 4);
    widgets::paint_icon(p, QRectF(3, top + 3, 12, 12), Icon::Check, Qt::white);
  } else {
    p.setPen(QPen(slot(pal_, 6), 1));
    p.setBrush(slot(pal_, 1));
    p.drawRoundedRect(r, 4, 4);
  }
}

// ---- containers -------------------------------------------------------------------

Card::Card(const QString& id, QColor fill, QColor border, qreal radius, QWidget* parent)
    : QWidget(parent), fill_(fill), border_(border), radius_(radius) {
  setObjectName(id);
}

void Card::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(border_, 1));
  p.setBrush(fill_);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

void Card::mousePressEvent(QMouseEvent* e) { e->accept(); }

RuledRow::RuledRow(QColor rule, QWidget* parent) : QWidget(parent), rule_(rule) {}

void RuledRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRectF(0, height() - 1, width(), 1), rule_);
}

FilledBox::FilledBox(const QString& id, QColor fill, qreal radius, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius) {
  setObjectName(id);
}

void FilledBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fill_);
  p.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

Scrim::Scrim(const QString& id, QColor dim, QWidget* parent) : QWidget(parent), dim_(dim) {
  setObjectName(id);
  setMouseTracking(true);
  setAttribute(Qt::WA_NoMousePropagation);
}

void Scrim::add_shadowed(QWidget* w, Shadow shadow) { shadowed_.emplace_back(w, shadow); }

void paint_shadow(QPainter& p, const QRectF& rect, const Scrim::Shadow& s) {
  // A Gaussian-looking falloff from stacked translucent rounded rectangles:
  // each ring adds a little of the total alpha, the outermost the least.
  constexpr int kRings = 12;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF base = rect.translated(0, s.dy);
  for (int i = kRings; i >= 1; --i) {
    const qreal spread = s.blur / 2 * i / kRings;
    const qreal a = s.alpha * 2.0 / (kRings + 1) * (1.0 - static_cast<qreal>(i - 1) / kRings);
    p.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(std::clamp(a, 0.0, 1.0))));
    p.drawRoundedRect(base.adjusted(-spread, -spread, spread, spread), s.radius + spread, s.radius + spread);
  }
  p.restore();
}

void Scrim::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), dim_);
  for (const auto& [w, shadow] : shadowed_) {
    if (w == nullptr || !w->isVisible()) continue;
    paint_shadow(p, QRectF(w->geometry()), shadow);
  }
}

void Scrim::mousePressEvent(QMouseEvent* e) { e->accept(); }
void Scrim::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }
void Scrim::mouseMoveEvent(QMouseEvent* e) { e->accept(); }
void Scrim::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }
void Scrim::wheelEvent(QWheelEvent* e) { e->accept(); }

}  // namespace orvel_ui::windows::shot_fixed_size::parts
