#include "ui/windows/capture_control_bar/dropdown_rows.hpp"

#include <QtGui/QFontMetricsF>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "ui/widgets/icon.hpp"

namespace orvel_ui::windows::capture_control_bar {

namespace {
using orvel_icons::kind::Icon;
using theme::to_qcolor;

QFont px_font(const QFont& base, int px) {
  QFont f = base;
  f.setPixelSize(px);
  return f;
}
}  // namespace

MenuRow::MenuRow(const QString& id, Style style, const theme::ThemePalette& palette, QWidget* parent)
    : QWidget(parent), style_(style), palette_(palette) {
  setObjectName(id);
  if (style != Style::Text) setCursor(Qt::PointingHandCursor);
  int h = style == Style::Recording ? 36 : style == Style::Shot ? 68 : 28;
  setFixedHeight(h);
  setMinimumWidth(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MenuRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A row that cannot be chosen here is drawn faded, never lit.
  if (!isEnabled()) p.setOpacity(0.4);
  QRectF r(rect());
  const bool lit = isEnabled() && (hovered_ || keyed);
  const bool hl = lit && style_ != Style::Shot && style_ != Style::Text;
  QColor text = hl ? QColor(Qt::white) : to_qcolor(palette_.text_primary);
  QColor tertiary = hl ? QColor(Qt::white) : to_qcolor(palette_.text_tertiary);
  if (hl) {
    QPainterPath path;
    path.addRoundedRect(r, 6, 6);
    p.fillPath(path, kRowHighlight);
  }
  if (style_ == Style::Shot && (selected || lit)) {
    QPainterPath path;
    path.addRoundedRect(r, 8, 8);
    p.fillPath(path, to_qcolor(palette_.fill_control));
  }
  p.setPen(text);
  if (style_ == Style::Text) {
    p.setFont(px_font(font(), 13));
    p.setPen(to_qcolor(palette_.text_tertiary));
    QRectF tr = r.adjusted(10, 0, -10, 0);
    p.drawText(tr, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(p.font()).elidedText(label, Qt::ElideRight, tr.width()));
    return;
  }
  if (style_ == Style::Check || style_ == Style::Action) {
    QRectF inner = r.adjusted(10, 0, -10, 0);
    if (style_ == Style::Check) {
      if (checked) {
        widgets::paint_icon(p, QRectF(inner.left() + 1, (r.height() - 12) / 2, 12, 12), Icon::Check,
                            hl ? QColor(Qt::white) : to_qcolor(palette_.text_primary));
      }
      inner.setLeft(inner.left() + 14 + 8);
    }
    if (with_chevron) {
      QRectF slot(inner.right() - 14, (r.height() - 14) / 2, 14, 14);
      widgets::paint_icon(p, slot.adjusted(1, 1, -1, -1), Icon::CaretRight,
                          hl ? QColor(Qt::white) : to_qcolor(palette_.text_secondary));
      inner.setRight(inner.right() - 14 - 8);
    }
    p.setFont(px_font(font(), 13));
    p.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(p.font()).elidedText(label, Qt::ElideRight, inner.width()));
    return;
  }
  if (style_ == Style::Recording) {
    QRectF inner = r.adjusted(10, 0, -10, 0);
    QFont f13 = px_font(font(), 13), f11 = px_font(font(), 11);
    QFontMetricsF m13(f13), m11(f11);
    qreal total = m13.height() + m11.height();
    qreal y = (r.height() - total) / 2;
    p.setFont(f13);
    p.drawText(QRectF(inner.left(), y, inner.width(), m13.height()), Qt::AlignLeft | Qt::AlignVCenter,
               m13.elidedText(label, Qt::ElideRight, inner.width()));
    p.setFont(f11);
    p.setPen(tertiary);
    p.drawText(QRectF(inner.left(), y + m13.height(), inner.width(), m11.height()),
               Qt::AlignLeft | Qt::AlignVCenter, m11.elidedText(detail, Qt::ElideRight, inner.width()));
    return;
  }
  // Recent screenshot: thumbnail box, then two lines.
  QRectF box(8, (r.height() - 60) / 2, 96, 60);
  QPainterPath clip;
  clip.addRoundedRect(box, 6, 6);
  p.fillPath(clip, to_qcolor(palette_.fill_subtle));
  if (thumbnail && !thumbnail->isNull()) {
    p.save();
    p.setClipPath(clip);
    QSizeF s = QSizeF(thumbnail->size()).scaled(box.size(), Qt::KeepAspectRatio);
    QRectF target(box.center().x() - s.width() / 2, box.center().y() - s.height() / 2, s.width(), s.height());
    p.drawImage(target, *thumbnail);
    p.restore();
  }
  QRectF col(box.right() + 10, 0, std::max(0.0, r.width() - box.right() - 10 - 8), r.height());
  QFont f13 = px_font(font(), 13), f11 = px_font(font(), 11);
  QFontMetricsF m13(f13), m11(f11);
  qreal total = m13.height() + 2 + m11.height();
  qreal y = (r.height() - total) / 2;
  p.setFont(f13);
  p.setPen(to_qcolor(palette_.text_primary));
  p.drawText(QRectF(col.left(), y, col.width(), m13.height()), Qt::AlignLeft | Qt::AlignVCenter,
             m13.elidedText(label, Qt::ElideRight, col.width()));
  p.setFont(f11);
  p.setPen(to_qcolor(palette_.text_tertiary));
  p.drawText(QRectF(col.left(), y + m13.height() + 2, col.width(), m11.height()),
             Qt::AlignLeft | Qt::AlignVCenter, m11.elidedText(detail, Qt::ElideRight, col.width()));
}

void MenuRow::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
  if (on_enter) {
    auto f = on_enter;
    f();
  }
}

void MenuRow::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void MenuRow::mousePressEvent(QMouseEvent* e) { e->accept(); }

void MenuRow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()) || !on_click) return;
  auto f = on_click;
  f();
}

PanelFrame::PanelFrame(const QString& id, const theme::ThemePalette& palette, QWidget* parent)
    : QWidget(parent), palette_(palette) {
  setObjectName(id);
}

void PanelFrame::paintEvent(QPaintEvent*) {
  if (!painted) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(r, 12, 12);
  p.fillPath(path, to_qcolor(palette_.surface_glass));
  p.setPen(QPen(to_qcolor(palette_.border_muted), 1));
  p.drawPath(path);
}

// The click shield: presses inside the panel stop here.
void PanelFrame::mousePressEvent(QMouseEvent* e) { e->accept(); }

void PanelFrame::leaveEvent(QEvent*) {
  if (on_leave) on_leave();
}

namespace {
class Line : public QWidget {
 public:
  Line(QColor c, QWidget* parent) : QWidget(parent), c_(c) { setFixedHeight(9); }
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRectF(4, 4, width() - 8, 1), c_); }

 private:
  QColor c_;
};
}  // namespace

QWidget* menu_divider(const theme::ThemePalette& palette, QWidget* parent) {
  return new Line(to_qcolor(palette.border), parent);
}

QWidget* dropdown_caption(const QString& text, const theme::ThemePalette& palette, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QStringLiteral("dropdown-caption"));
  QFont f = l->font();
  f.setPixelSize(12);
  l->setFont(f);
  l->setWordWrap(true);
  l->setContentsMargins(10, 8, 10, 8);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, to_qcolor(palette.text_tertiary));
  l->setPalette(pal);
  return l;
}

}  // namespace orvel_ui::windows::capture_control_bar
