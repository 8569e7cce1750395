// Painting of the picker: the still, the dim, the box with its read-outs,
// the hint and the loupe.
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_area_picker/picker_detail.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"

namespace orvel_ui::windows {

using namespace shot_area_picker;
using shot_dwell::ActionCode;
using shot_dwell::DwellAction;
using shot_dwell::MenuPage;
using theme::to_qcolor;

namespace {

constexpr theme::Rgba kSelectionFill{91 / 255.0f, 140 / 255.0f, 1.0f, 26 / 255.0f};

}  // namespace

std::vector<uint8_t> loupe_magnify(const FrozenStill& s, QPointF p, double view_w, double view_h) {
  std::vector<uint8_t> out(120 * 120 * 4, 0);
  if (s.width < 2 || s.height < 2 || !s.complete()) return out;
  const double sx = std::max(s.width / std::max(view_w, 1.0), 1.0);
  const double sy = std::max(s.height / std::max(view_h, 1.0), 1.0);
  const double side = std::min({std::max(std::max(sx, sy) * 24, 1.0), double(s.width), double(s.height)});
  const double left = std::clamp(p.x() * sx - side / 2, 0.0, std::max(s.width - side, 0.0));
  const double top = std::clamp(p.y() * sy - side / 2, 0.0, std::max(s.height - side, 0.0));
  uint32_t cols[120];
  for (int i = 0; i < 120; ++i) {
    cols[i] = static_cast<uint32_t>(
        std::clamp(std::floor(left + side * (i + 0.5) / 120), 0.0, double(s.width - 1)));
  }
  for (int n = 0; n < 120; ++n) {
    const auto row = static_cast<uint32_t>(
        std::clamp(std::floor(top + side * (n + 0.5) / 120), 0.0, double(s.height - 1)));
    const uint32_t* src = reinterpret_cast<const uint32_t*>(s.bgra.data() + size_t{row} * s.width * 4);
    uint32_t* dst = reinterpret_cast<uint32_t*>(out.data() + static_cast<size_t>(n) * 120 * 4);
    for (int i = 0; i < 120; ++i) dst[i] = src[cols[i]];
  }
  return out;
}

void ShotAreaPickerView::draw_loupe(QPainter& p, QPointF pt, const theme::ThemePalette& pal) {
  loupe_rect_.reset();
  loupe_color_.clear();
  loupe_pos_.clear();
  loupe_copied_ = false;
  const double W = width(), H = height();
  if (!frozen_ || pt.x() < 0 || pt.y() < 0 || pt.x() >= std::max(W, 1.0) || pt.y() >= std::max(H, 1.0) ||
      frozen_->width < 2 || frozen_->height < 2 || !frozen_->complete()) {
    return;
  }
  const ViewMapping m = mapping();
  const auto [col, row] = pixel_at(m, pt);
  const uint8_t* px = frozen_->bgra.data() + (size_t{row} * frozen_->width + col) * 4;
  const uint8_t r = px[2], g = px[1], b = px[0];
  const double e = 78;
  double left = pt.x() + 20;
  if (pt.x() + 148 + 28 > W) left = pt.x() - 148 - 20;
  left = std::max(left, 4.0);
  double top = pt.y() + 20;
  if (pt.y() + 120 + e + 16 > H) top = pt.y() - 120 - e - 8;
  top = std::max(top, 4.0);
  // The column is centred on its widest item; the magnifier is 120 wide.
  const double col_w = 148;
  const double mag_left = left + (col_w - 120) / 2;

  std::vector<uint8_t> mag = loupe_magnify(*frozen_, pt, W, H);
  const QImage img(mag.data(), 120, 120, 120 * 4, QImage::Format_RGB32);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath circle;
  circle.addEllipse(QRectF(mag_left, top, 120, 120));
  p.setClipPath(circle);
  p.drawImage(QPointF(mag_left, top), img);
  p.setClipping(false);
  p.setPen(QPen(QColor(255, 255, 255, 230), 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(mag_left + 1, top + 1, 118, 118));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgbF(1, 1, 1, 0.8f));
  p.drawRect(QRectF(mag_left + 60, top, 1, 120));
  p.drawRect(QRectF(mag_left, top + 60, 120, 1));

  const double gx =
      frozen_->width / std::max(frozen_->scale, 1.0) * (pt.x() / std::max(W, 1.0)) + display_origin_.x();
  const double gy =
      frozen_->height / std::max(frozen_->scale, 1.0) * (pt.y() / std::max(H, 1.0)) + display_origin_.y();
  loupe_pos_ = QString("%1, %2").arg(round_i32(gx)).arg(round_i32(gy));
  const QFont mono = ui_font(10, QFont::Normal, true);
  const QFontMetricsF fm(mono);
  double y = top + 120 + 4;
  auto chip = [&](double w) {
    const QRectF c(left + (col_w - w) / 2, y, w, fm.height() + 4);
    p.setPen(Qt::NoPen);
    p.setBrush(to_qcolor(pal.surface));
    p.drawRoundedRect(c, 4, 4);
    return c;
  };
  const QRectF pos = chip(fm.horizontalAdvance(loupe_pos_) + 12);
  p.setFont(mono);
  p.setPen(to_qcolor(pal.text_primary));
  p.drawText(pos, Qt::AlignCenter, loupe_pos_);
  y = pos.bottom() + 4;

  loupe_color_ = QString::fromStdString(color_text(color_format_, r, g, b));
  const QRectF cc = chip(10 + 6 + fm.horizontalAdvance(loupe_color_) + 12);
  const QRectF swatch(cc.left() + 6, cc.center().y() - 5, 10, 10);
  p.setPen(QPen(to_qcolor(pal.border_strong), 1));
  p.setBrush(QColor(r, g, b));
  p.drawRoundedRect(swatch, 2, 2);
  p.setPen(to_qcolor(pal.text_primary));
  p.drawText(QRectF(swatch.right() + 6, cc.top(), cc.width(), cc.height()), Qt::AlignVCenter | Qt::AlignLeft,
             loupe_color_);
  y = cc.bottom() + 4;

  loupe_copied_ = copied_at_ && Clock::now() - *copied_at_ < std::chrono::milliseconds(1200);
  QFont hint_font = ui_font(10);
  p.setFont(hint_font);
  p.setPen(to_qcolor(loupe_copied_ ? pal.success : pal.text_secondary));
  const QString hint = i18n::t(loupe_copied_ ? "shot-picker-color-copied" : "shot-picker-color-hint");
  const double hw = QFontMetricsF(hint_font).horizontalAdvance(hint);
  const QRectF hr(left + (col_w - hw) / 2, y, hw, QFontMetricsF(hint_font).height());
  p.drawText(hr, Qt::AlignCenter, hint);
  p.restore();
  loupe_rect_ = QRectF(left, top, col_w, hr.bottom() - top).united(hr);
}

void ShotAreaPickerView::paintEvent(QPaintEvent* event) {
  if (QRegion(rect()).subtracted(event->region()).isEmpty()) painted_whole_ = true;
  QPainter p(this);
  const double W = width(), H = height();
  const theme::ThemePalette pal = palette();
  const QRectF all(0, 0, W, H);
  // Only the exposed rectangles are copied and dimmed: a pointer move
  // exposes little of a 4K display.
  const QRegion dirty = event->region();
  const auto fill = [&](const QRectF& area, const QColor& c) {
    for (const QRect& r : dirty) {
      const QRectF part = area.intersected(QRectF(r));
      if (!part.isEmpty()) p.fillRect(part, c);
    }
  };
  if (!frozen_image_.isNull()) {
    const bool same_size = frozen_image_.width() == width() && frozen_image_.height() == height();
    if (same_size) {
      for (const QRect& r : dirty) p.drawImage(r, frozen_image_, r);
    } else {
      p.drawImage(all, frozen_image_);
    }
  } else {
    // No still (yet): a darkened screen; without a compositor the desktop
    // cannot show through, so the dim is drawn over black.
    fill(all, QColor(0, 0, 0, 255));
    fill(all, QColor::fromRgbF(0, 0, 0, 1.0f / 3));
  }
  // Another display's box is drawn here too, where it reaches onto this
  // display, so that the user sees the whole of what a drag across both
  // takes; its size label and handles stay with the picker that owns it.
  const std::optional<QRectF> own = box();
  const std::optional<QRectF> b = shown_box();
  const double dim = capturing_ ? 184.0 / 255.0 : 0.6;
  if (!b && !frozen_image_.isNull()) {
    fill(all, QColor::fromRgbF(0, 0, 0, kWholeDim));
  } else if (b) {
    const QColor band = QColor::fromRgbF(0, 0, 0, static_cast<float>(dim));
    const double x0 = b->left(), y0 = b->top(), x1 = b->right(), y1 = b->bottom(), h = b->height();
    fill(QRectF(0, 0, W, std::max(y0, 0.0)), band);
    fill(QRectF(0, y0, std::max(x0, 0.0), std::max(h, 0.0)), band);
    fill(QRectF(x1, y0, std::max(W - x1, 0.0), h), band);
    fill(QRectF(0, y1, W, std::max(H - y1, 0.0)), band);
  }
  p.setRenderHint(QPainter::Antialiasing);
  hint_.clear();
  if (!capturing_) {
    hint_ = compute_hint();
    const QFont f = ui_font(12);
    const QFontMetricsF fm(f);
    const double tw = fm.horizontalAdvance(hint_);
    const QRectF pill = mode_ == ShotPickMode::Append
                            ? QRectF((W - (tw + 28)) / 2, 20, tw + 28, fm.height() + 16)
                            : QRectF(24, 24, tw + 28, fm.height() + 16);
    if (mode_ == ShotPickMode::Append) {
      p.setPen(QPen(to_qcolor(pal.accent), 1));
      p.setBrush(to_qcolor(pal.accent_soft));
    } else {
      p.setPen(Qt::NoPen);
      p.setBrush(to_qcolor(pal.surface));
    }
    p.drawRoundedRect(pill, 8, 8);
    p.setFont(f);
    p.setPen(to_qcolor(mode_ == ShotPickMode::Append ? pal.accent : pal.text_primary));
    p.drawText(pill, Qt::AlignCenter, hint_);
  }
  if (b) {
    p.setPen(QPen(to_qcolor(pal.accent), 2));
    p.setBrush(capturing_ ? QBrush(Qt::NoBrush) : QBrush(to_qcolor(kSelectionFill)));
    p.drawRect(*b);
    if (own && !capturing_) {
      const QFont f = ui_font(11, QFont::Normal, true);
      const auto [size, ro] = *size_label();
      p.setPen(Qt::NoPen);
      p.setBrush(to_qcolor(pal.surface));
      p.drawRoundedRect(ro, 6, 6);
      p.setFont(f);
      p.setPen(to_qcolor(pal.text_primary));
      p.drawText(ro, Qt::AlignCenter, size);
      const std::optional<BoxEdge> he = hovered_edge();
      if (he && he != grabbed_edge_) p.fillRect(edge_bar_rect(*he, *b, 3), QColor::fromRgbF(1, 1, 1, 0.8f));
      if (grabbed_edge_) p.fillRect(edge_bar_rect(*grabbed_edge_, *b, 4), to_qcolor(pal.accent));
    }
    if (own && fixed_box_ && !dragging_ && !capturing_ && !edge_dragging_) {
      const QPointF o = check_button_origin(b->bottomRight(), W, H);
      const QRectF btn(o, QSizeF(32, 32));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgbF(0, 0, 0, 0.35f));
      p.drawEllipse(btn.translated(0, 4).adjusted(-2, -2, 2, 2));
      p.setBrush(to_qcolor(pal.accent));
      p.drawEllipse(btn);
      p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({btn.topLeft() + QPointF(10, 16.5), btn.topLeft() + QPointF(14.5, 21),
                                btn.topLeft() + QPointF(22, 12)}));
    }
  }
  if (auto lp = loupe_point()) {
    draw_loupe(p, *lp, pal);
  } else {
    loupe_rect_.reset();
  }
}

bool ShotAreaPickerView::event(QEvent* event) {
  if (event->type() == QEvent::Show) {
    painted_whole_ = false;
    show_repaint_pending_ = true;
  } else if (event->type() == QEvent::UpdateLater && std::exchange(show_repaint_pending_, false) &&
             painted_whole_) {
    // Qt repaints every widget it shows, whole, once the show is through.
    // The window's exposure has usually painted the picker whole by then,
    // and that second paint of a whole screen of still and dim held up the
    // picker's first frame. A change since the paint asked for its own.
    return true;
  }
  return View::event(event);
}

std::optional<std::pair<QString, QRectF>> ShotAreaPickerView::size_label() const {
  const std::optional<QRectF> b = box();
  if (!b || capturing_) return std::nullopt;
  const QFontMetricsF fm(ui_font(11, QFont::Normal, true));
  const QString size = QString("%1×%2").arg(round_u32(b->width())).arg(round_u32(b->height()));
  const QSizeF label(fm.horizontalAdvance(size) + 16, fm.height() + 6);
  return std::pair{size, size_label_rect(*b, label, width(), height())};
}

}  // namespace orvel_ui::windows
