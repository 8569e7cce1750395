// Where the page's lines, the toolbar and the menu lie, and how the window
// draws them.
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/i18n/manager.hpp"
#include "ui/widgets/icon.hpp"
#include "ui/windows/shot_ocr/shot_ocr.hpp"

namespace orvel_ui::windows {

namespace {

QColor rgba(uint32_t v) { return QColor((v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF); }

constexpr double kMenuWidth = 168;
constexpr double kMenuHeight = 68;

}  // namespace

double ShotOcrView::scale() const { return std::max(shot_.width / std::max(place_.width, 1.0), 1.0); }

QSizeF ShotOcrView::page_size() const {
  return {std::max(place_.width, shot_ocr::kMinSide), std::max(place_.height, shot_ocr::kMinSide)};
}

QRectF ShotOcrView::content_rect() const {
  return QRectF(QPointF(0, shot_ocr::kBandHeight), QSizeF(width(), page_size().height()));
}

std::optional<QRectF> ShotOcrView::line_box(size_t i) const {
  if (i >= lines_.size() || translate_) return std::nullopt;
  const OcrLine& line = lines_[i];
  // The recognised box in the shot's pixels, scaled the way the picture is
  // drawn into the page.
  const QSizeF page = page_size();
  const double sx = page.width() / std::max<double>(shot_.width, 1);
  const double sy = page.height() / std::max<double>(shot_.height, 1);
  const QRectF box(line.x * sx, shot_ocr::kBandHeight + line.y * sy, std::max<double>(line.width, 4) * sx,
                   std::max<double>(line.height, 8) * sy);
  if (box.height() < 4 || box.width() < 2) return std::nullopt;
  return box;
}

ShotOcrView::LineFit ShotOcrView::line_fit(size_t i) const {
  LineFit fit;
  fit.font = font();
  const auto box = line_box(i);
  if (!box) {
    fit.font.setPixelSize(12);
    return fit;
  }
  if (const auto chain = wrap_chain(i)) return wrapped_line_fit(*box, chain->first, chain->second);
  const QString text = QString::fromStdString(lines_[i].text);
  // The text's ink is laid onto the recognised box: its height sets the
  // size (lines without ascenders or descenders come out at their source
  // size, not stretched to the box), its width the horizontal scale.
  QFont probe = font();
  probe.setPixelSize(100);
  const QRectF ink100 = QFontMetricsF(probe).tightBoundingRect(text);
  if (ink100.height() < 1 || ink100.width() < 1) {
    fit.font.setPixelSize(std::max(1, static_cast<int>(std::lround(0.82 * box->height()))));
    fit.origin = QPointF(box->left(), box->bottom() - 0.2 * box->height());
    return fit;
  }
  fit.font.setPixelSize(
      std::clamp(static_cast<int>(std::lround(100 * box->height() / ink100.height())), 4, 400));
  const QRectF ink = QFontMetricsF(fit.font).tightBoundingRect(text);
  fit.x_scale = std::clamp(box->width() / std::max(ink.width(), 1.0), 0.25, 4.0);
  fit.origin = QPointF(box->left() - ink.left() * fit.x_scale, box->top() - ink.top());
  return fit;
}

std::optional<std::pair<size_t, size_t>> ShotOcrView::wrap_chain(size_t i) const {
  const auto continues = [this](size_t k) { return k < lines_.size() && lines_[k].wraps; };
  if (!continues(i) && !(i > 0 && continues(i - 1))) return std::nullopt;
  size_t first = i;
  while (first > 0 && continues(first - 1)) --first;
  size_t last = i;
  while (continues(last)) ++last;
  return std::pair{first, std::min(last, lines_.size() - 1)};
}

ShotOcrView::LineFit ShotOcrView::wrapped_line_fit(const QRectF& box, size_t first, size_t last) const {
  // A payload wrapped for display is one text: every line of it in one
  // font at its natural width, so that a short last line is not stretched
  // and a wide one not squeezed. The size is the one at which the ink of
  // the tallest line fills a box's height and the widest line fits its box.
  LineFit fit;
  fit.font = font();
  QFont probe = font();
  probe.setPixelSize(100);
  const QFontMetricsF fm100(probe);
  QString all;
  double widest = 0;
  double narrowest_box = box.width();
  for (size_t k = first; k <= last; ++k) {
    const QString t = QString::fromStdString(lines_[k].text);
    all += t;
    widest = std::max(widest, fm100.horizontalAdvance(t));
    if (const auto b = line_box(k)) narrowest_box = std::min(narrowest_box, b->width());
  }
  const QRectF ink100 = fm100.tightBoundingRect(all);
  double size = ink100.height() >= 1 ? 100 * box.height() / ink100.height() : 0.82 * box.height();
  if (widest >= 1) size = std::min(size, 100 * narrowest_box / widest);
  fit.font.setPixelSize(std::clamp(static_cast<int>(std::floor(size)), 4, 400));
  const QFontMetricsF fm(fit.font);
  const QRectF ink = fm.tightBoundingRect(all);
  // One baseline place in every box, centred on the ink of the whole text.
  const double baseline = box.center().y() - (ink.top() + ink.bottom()) / 2;
  fit.origin = QPointF(box.left(), baseline);
  return fit;
}

namespace {

// UTF-8 character boundaries of `s`, 0 and s.size() included.
std::vector<size_t> boundaries(std::string_view s) {
  std::vector<size_t> out{0};
  for (size_t i = 1; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
  }
  if (!s.empty()) out.push_back(s.size());
  return out;
}

double advance(const QFontMetricsF& fm, std::string_view s, size_t bytes) {
  return fm.horizontalAdvance(QString::fromUtf8(s.data(), static_cast<qsizetype>(std::min(bytes, s.size()))));
}

}  // namespace

size_t ShotOcrView::offset_at(size_t i, double x) const {
  auto box = line_box(i);
  if (!box) return 0;
  const std::string& t = lines_[i].text;
  const LineFit fit = line_fit(i);
  const QFontMetricsF fm(fit.font);
  const double local = (x - fit.origin.x()) / fit.x_scale;
  size_t best = 0;
  double best_d = std::numeric_limits<double>::max();
  for (size_t b : boundaries(t)) {
    const double d = std::abs(advance(fm, t, b) - local);
    if (d < best_d) {
      best_d = d;
      best = b;
    }
  }
  return std::min(best, t.size());
}

std::optional<size_t> ShotOcrView::line_at(QPointF p, double slack) const {
  std::optional<size_t> found;
  for (size_t i = 0; i < lines_.size(); ++i) {
    auto box = line_box(i);
    if (!box) continue;
    if (slack == 0) {
      if (box->contains(p)) found = i;
    } else if (p.y() >= box->top() - slack && p.y() <= box->bottom() + slack) {
      found = i;
    }
  }
  return found;
}

QRectF ShotOcrView::toolbar_button(int index) const {
  const QString label = toggle_label();
  QFont f = font();
  f.setPixelSize(11);
  const double toggle_w = 10 + 12 + 5 + QFontMetricsF(f).horizontalAdvance(label) + 10;
  const double total = toggle_w + 8 + 26 + 8 + 26;
  const double left = (width() - total) / 2;
  const double top = height() - shot_ocr::kToolbarHeight + (shot_ocr::kToolbarHeight - 26) / 2;
  switch (index) {
    case 0:
      return QRectF(left, top, toggle_w, 26);
    case 1:
      return QRectF(left + toggle_w + 8, top, 26, 26);
    default:
      return QRectF(left + toggle_w + 8 + 26 + 8, top, 26, 26);
  }
}

QRectF ShotOcrView::menu_rect() const {
  const QPointF at = shot_ocr::menu_position(menu_position_, width(), height());
  return QRectF(at, QSizeF(kMenuWidth, kMenuHeight));
}

QRectF ShotOcrView::menu_item(int index) const {
  const QRectF m = menu_rect();
  return QRectF(m.left() + 6, m.top() + 6 + 28 * index, kMenuWidth - 12, 28);
}

std::optional<QRect> ShotOcrView::element_rect(QStringView id) const {
  if (id == u"shot-ocr") return rect();
  if (closing_) return std::nullopt;
  if (id == u"ocr-content") return content_rect().toAlignedRect();
  if (id == u"ocr-drag") return QRect(0, 0, width(), static_cast<int>(shot_ocr::kBandHeight));
  if (id == u"ocr-toggle-bg") return toolbar_button(0).toAlignedRect();
  if (id == u"ocr-annotate") return toolbar_button(1).toAlignedRect();
  if (id == u"ocr-close") return toolbar_button(2).toAlignedRect();
  if (menu_open_ != 0) {
    if (id == u"ocr-menu") return menu_rect().toAlignedRect();
    if (id == u"ocr-copy") return menu_item(0).toAlignedRect();
    if (id == u"ocr-copy-all") return menu_item(1).toAlignedRect();
  }
  return View::element_rect(id);
}

void ShotOcrView::sync() { update(); }

void ShotOcrView::paintEvent(QPaintEvent*) {
  if (closing_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF all = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool shown = capture_shown();

  // Panel.
  QPainterPath panel;
  panel.addRoundedRect(all, 8, 8);
  p.fillPath(panel, rgba(0xF5F5F7FF));
  p.save();
  p.setClipPath(panel);

  // Page: the picture, then the line boxes.
  const QRectF content = content_rect();
  const QRectF page(content.topLeft(), page_size());
  if (shown || translate_) {
    const bool translated = translate_ && !shown && !translate_->translated_image.isNull();
    const QImage& picture = translated ? translate_->translated_image : image_;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(page, picture);
  }
  if (!translate_) {
    for (size_t i = 0; i < lines_.size(); ++i) {
      auto box = line_box(i);
      if (!box) continue;
      if (shown) {
        QPainterPath bg;
        bg.addRoundedRect(*box, 2, 2);
        p.fillPath(bg, rgba(0xFFFFFEE0));
      }
      const std::string& t = lines_[i].text;
      const LineFit fit = line_fit(i);
      const QFontMetricsF fm(fit.font);
      if (auto range = shot_ocr::line_selection(selection_, i, t.size())) {
        const double x0 = fit.origin.x() + advance(fm, t, range->first) * fit.x_scale;
        const double x1 = fit.origin.x() + advance(fm, t, range->second) * fit.x_scale;
        p.fillRect(QRectF(x0, box->top(), x1 - x0, box->height()), rgba(0x3B82F659));
      }
      p.save();
      p.translate(fit.origin);
      p.scale(fit.x_scale, 1);
      p.setFont(fit.font);
      p.setPen(rgba(0x1D1D1FFF));
      p.drawText(QPointF(0, 0), QString::fromStdString(t));
      p.restore();
    }
  }

  // Working overlay, or the notice that no service can be asked.
  if (translating() || !notice_.isEmpty()) {
    p.fillRect(content, rgba(0x08080B66));
    QString label = !notice_.isEmpty()
                        ? notice_
                        : i18n::t_arg_shared("shot-translate-working", "lang",
                                             i18n::t(shot_ocr::language_label_id(translate_->target_lang)));
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    const QFontMetricsF fm(f);
    const QSizeF pill(fm.horizontalAdvance(label) + 24, fm.height() + 12);
    const QRectF pr(content.center() - QPointF(pill.width() / 2, pill.height() / 2), pill);
    QPainterPath pp;
    pp.addRoundedRect(pr, pr.height() / 2, pr.height() / 2);
    p.fillPath(pp, rgba(0x1C1C1EF0));
    p.setPen(rgba(0xFFFFFFF2));
    p.drawText(pr, Qt::AlignCenter, label);
  }

  // Drag band with its grip.
  const QRectF grip(width() / 2.0 - 18, shot_ocr::kBandHeight / 2 - 2, 36, 4);
  QPainterPath gp;
  gp.addRoundedRect(grip, 2, 2);
  p.fillPath(gp, rgba(0x00000033));

  // Toolbar.
  const QColor white = rgba(0xFFFFFFF2);
  for (int i = 0; i < 3; ++i) {
    const QRectF b = toolbar_button(i);
    QPainterPath bp;
    bp.addRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(bp, hover_ == i ? rgba(0x1C1C22F0) : rgba(0x08080BD8));
    p.setPen(QPen(rgba(0xFFFFFF22), 1));
    p.drawPath(bp);
  }
  {
    const QRectF b = toolbar_button(0);
    using widgets::Icon;
    const Icon icon = translate_ ? (shown ? Icon::Globe : Icon::Image) : (shown ? Icon::Square : Icon::Image);
    widgets::paint_icon(p, QRectF(b.left() + 10, b.center().y() - 6, 12, 12), icon, white);
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(white);
    p.drawText(QRectF(b.left() + 27, b.top(), b.width() - 37, b.height()), Qt::AlignLeft | Qt::AlignVCenter,
               toggle_label());
    const QRectF a = toolbar_button(1);
    widgets::paint_icon(p, QRectF(a.center() - QPointF(6.5, 6.5), QSizeF(13, 13)), Icon::PencilSimple, white);
    const QRectF c = toolbar_button(2);
    widgets::paint_icon(p, QRectF(c.center() - QPointF(6.5, 6.5), QSizeF(13, 13)), Icon::X, white);
  }
  p.restore();
  p.setPen(QPen(shown ? rgba(0xFFFFFF33) : rgba(0x00000014), 1));
  p.drawPath(panel);

  // Context menu.
  if (menu_open_ != 0) {
    const QRectF m = menu_rect();
    QPainterPath mp;
    mp.addRoundedRect(m, 12, 12);
    p.fillPath(mp, rgba(0x1C1C1EF7));
    p.setPen(QPen(rgba(0xFFFFFF22), 1));
    p.drawPath(mp);
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    const bool copy_enabled = selection_non_empty();
    for (int i = 0; i < 2; ++i) {
      if (hover_ != 3 + i) continue;
      QPainterPath hp;
      hp.addRoundedRect(menu_item(i), 8, 8);
      p.fillPath(hp, rgba(0xFFFFFF18));
    }
    p.setPen(copy_enabled ? white : QColor(255, 255, 255, 102));
    const QRectF c0 = menu_item(0).adjusted(10, 0, -10, 0);
    p.drawText(c0, Qt::AlignLeft | Qt::AlignVCenter, i18n::t("common-copy"));
    p.setPen(white);
    p.drawText(menu_item(1).adjusted(10, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter,
               i18n::t("shot-ocr-copy-all"));
  }
}

}  // namespace orvel_ui::windows
