#include "ui/windows/shot_annotate/style_menus.hpp"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <array>
#include <cmath>

#include "app/annotate/live_layers.hpp"
#include "app/annotate/step_props.hpp"
#include "app/annotate/style_edit.hpp"
#include "app/document/overlay_geometry.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace annotate = orvel_app::annotate;
using orvel_app::OverlayArrowHead;
using orvel_app::OverlayHighlightStyle;
using orvel_app::OverlayMosaicStyle;
using orvel_app::OverlayPathKind;
using orvel_app::OverlayStrokeStyle;

namespace {

QPen stroke_pen(const QColor& c, qreal width) {
  QPen pen(c, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(4);
  return pen;
}

void stroke_line(QPainter& p, const QColor& c, qreal width, QPointF a, QPointF b) {
  p.setPen(stroke_pen(c, width));
  p.setBrush(Qt::NoBrush);
  p.drawLine(a, b);
}

void fill_polygon(QPainter& p, const QColor& c, std::initializer_list<QPointF> pts) {
  QPainterPath path;
  bool first = true;
  for (QPointF q : pts) {
    if (first) {
      path.moveTo(q);
      first = false;
    } else {
      path.lineTo(q);
    }
  }
  path.closeSubpath();
  p.fillPath(path, c);
}

void fill_circle(QPainter& p, const QColor& c, QPointF centre, qreal r) {
  // A closed 24-point polygon, as the canvas draws dots.
  QPainterPath path;
  const std::vector<annotate::ViewPoint> pts = annotate::circle_polygon(
      {static_cast<float>(centre.x()), static_cast<float>(centre.y())}, static_cast<float>(r));
  for (size_t i = 0; i < pts.size(); ++i) {
    const QPointF q(pts[i].x, pts[i].y);
    if (i == 0) {
      path.moveTo(q);
    } else {
      path.lineTo(q);
    }
  }
  path.closeSubpath();
  p.fillPath(path, c);
}

struct Named {
  const char* name;
  const char* label;
};

}  // namespace

// ---- previews -------------------------------------------------------------------------------

void paint_stroke_style_preview(QPainter& p, const QRectF& r, const QColor& c, OverlayStrokeStyle s) {
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = std::clamp<qreal>(r.width(), 8, 240);
  const qreal m = r.y() + r.height() / 2;
  const annotate::ViewPoint from{static_cast<float>(r.x() + 4), static_cast<float>(m)};
  const annotate::ViewPoint to{static_cast<float>(r.x() + w - 4), static_cast<float>(m)};
  QPainterPath path;
  for (const auto& [a, b] : annotate::dash_segments(s, from, to, 2.2f)) {
    path.moveTo(a.x, a.y);
    path.lineTo(b.x, b.y);
  }
  p.strokePath(path, stroke_pen(c, 2.2));
}

void paint_path_kind_preview(QPainter& p, const QRectF& r, const QColor& c, OverlayPathKind k) {
  p.setRenderHint(QPainter::Antialiasing);
  const qreal m = r.y() + r.height() / 2;
  const QPointF p0(r.x() + 6, m), p2(r.right() - 6, m);
  if (k == OverlayPathKind::Straight) {
    stroke_line(p, c, 2, p0, p2);
    return;
  }
  const QPointF p1((p0.x() + p2.x()) / 2, m - 7);
  QPainterPath path(p0);
  for (int i = 1; i <= 8; ++i) {
    const qreal t = i / 8.0;
    path.lineTo((1 - t) * (1 - t) * p0 + 2 * t * (1 - t) * p1 + t * t * p2);
  }
  p.strokePath(path, stroke_pen(c, 2));
}

void paint_arrow_head_preview(QPainter& p, const QRectF& r, const QColor& c, OverlayArrowHead h) {
  p.setRenderHint(QPainter::Antialiasing);
  const qreal m = r.y() + r.height() / 2;
  const QPointF s(r.x() + 8, m), t(r.right() - 8, m);
  const qreal len = std::max<qreal>(std::hypot(t.x() - s.x(), t.y() - s.y()), 1);
  const QPointF u((t.x() - s.x()) / len, (t.y() - s.y()) / len);
  const QPointF n(u.y(), -u.x());
  if (h == OverlayArrowHead::Taper) {
    const std::array<orvel_app::OverlayPoint, 2> pts{
        {{static_cast<float>(s.x()), static_cast<float>(s.y())},
         {static_cast<float>(t.x()), static_cast<float>(t.y())}}};
    const std::vector<orvel_app::OverlayPoint> outline = orvel_app::overlay::taper_arrow_polygon(pts, 3.0f);
    if (outline.size() < 3) return;
    QPainterPath path;
    path.moveTo(outline[0][0], outline[0][1]);
    for (size_t i = 1; i < outline.size(); ++i) path.lineTo(outline[i][0], outline[i][1]);
    path.closeSubpath();
    p.fillPath(path, c);
    return;
  }
  stroke_line(p, c, 2, s, t);
  switch (h) {
    case OverlayArrowHead::None:
    case OverlayArrowHead::Taper:
      return;
    case OverlayArrowHead::Open:
    case OverlayArrowHead::Stick: {
      const qreal half = 9 * (h == OverlayArrowHead::Open ? 0.55 : 0.38);
      QPainterPath path(t - 9 * u + half * n);
      path.lineTo(t);
      path.lineTo(t - 9 * u - half * n);
      p.strokePath(path, stroke_pen(c, 2));
      return;
    }
    case OverlayArrowHead::Diamond:
      fill_polygon(p, c, {t, t - 9 * u + 4.5 * n, t - 12.6 * u, t - 9 * u - 4.5 * n});
      return;
    case OverlayArrowHead::Circle:
      fill_circle(p, c, t, 2.8);
      return;
    case OverlayArrowHead::Filled:
    case OverlayArrowHead::Both:
      fill_polygon(p, c, {t, t - 9 * u + 4.5 * n, t - 9 * u - 4.5 * n});
      return;
  }
}

void paint_brush_preview(QPainter& p, const QRectF& r, const QColor& c, OverlayHighlightStyle s) {
  p.setRenderHint(QPainter::Antialiasing);
  const qreal m = r.y() + r.height() / 2;
  switch (s) {
    case OverlayHighlightStyle::Marker:
      stroke_line(p, c, 7, QPointF(r.x() + 6, m), QPointF(r.right() - 6, m));
      return;
    case OverlayHighlightStyle::Soft:
      stroke_line(p, c, 10, QPointF(r.x() + 6, m), QPointF(r.right() - 6, m));
      return;
    case OverlayHighlightStyle::Chisel:
      p.fillRect(QRectF(r.x() + 6, m - 5, r.width() - 12, 10), c);
      return;
    case OverlayHighlightStyle::Rect:
    case OverlayHighlightStyle::Spotlight:
      p.fillRect(QRectF(r.x() + 8, r.y() + 4, r.width() - 16, r.height() - 8), c);
      return;
  }
}

void paint_mosaic_preview(QPainter& p, const QRectF& r, const QColor& c, OverlayMosaicStyle s) {
  p.setRenderHint(QPainter::Antialiasing);
  const qreal l = r.x() + 4, t0 = r.y() + 4;
  const qreal w = std::max<qreal>(r.width() - 8, 4), h = std::max<qreal>(r.height() - 8, 4);
  const QRectF box(l, t0, w, h);
  switch (s) {
    case OverlayMosaicStyle::Classic: {
      int row = 0;
      for (qreal y = t0; y < t0 + h; y += 5, ++row) {
        int col = 0;
        for (qreal x = l; x < l + w; x += 5, ++col) {
          if ((row + col) % 2 == 0) p.fillRect(QRectF(x, y, 5, 5).intersected(box), c);
        }
      }
      return;
    }
    case OverlayMosaicStyle::Dots:
      for (int k = 0; k < 4; ++k) {
        fill_circle(p, c, QPointF(l + 8 + 14 * k, t0 + 6), 2.4);
        fill_circle(p, c, QPointF(l + 8 + 14 * k, t0 + 16), 2.4);
      }
      return;
    case OverlayMosaicStyle::Stripes:
      for (qreal y = t0; y < t0 + h; y += 10) p.fillRect(QRectF(l, y, w, 3), c);
      return;
    case OverlayMosaicStyle::Solid:
      p.fillRect(box, c);
      return;
    case OverlayMosaicStyle::BlurSmooth:
      fill_circle(p, c, QPointF(l + 0.32 * w, t0 + 0.52 * h), 7);
      fill_circle(p, c, QPointF(l + 0.52 * w, t0 + 0.48 * h), 9);
      fill_circle(p, c, QPointF(l + 0.72 * w, t0 + 0.5 * h), 6.5);
      return;
    case OverlayMosaicStyle::BlurSecure: {
      constexpr std::array<std::array<qreal, 2>, 8> kBlocks{
          {{0, 0}, {30, 13.2}, {5, 11}, {35, 8.8}, {10, 6.6}, {40, 4.4}, {15, 2.2}, {45, 0}}};
      for (const auto& d : kBlocks) p.fillRect(QRectF(l + d[0], t0 + d[1], 7, 5), c);
      return;
    }
  }
}

void paint_step_marker_preview(QPainter& p, const QRectF& r, const QColor& c, bool square, bool filled) {
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = r.center();
  if (square) {
    const QRectF sq(centre.x() - 7, centre.y() - 7, 14, 14);
    if (filled) {
      p.fillRect(sq, c);
    } else {
      QPainterPath path;
      path.addRect(sq);
      p.strokePath(path, stroke_pen(c, 1.8));
    }
    return;
  }
  if (filled) {
    fill_circle(p, c, centre, 8);
    return;
  }
  QPainterPath path;
  for (int i = 0; i < 24; ++i) {
    const qreal a = i * M_PI / 12;
    const QPointF q(centre.x() + 8 * std::cos(a), centre.y() + 8 * std::sin(a));
    if (i == 0) {
      path.moveTo(q);
    } else {
      path.lineTo(q);
    }
  }
  path.closeSubpath();
  p.strokePath(path, stroke_pen(c, 1.8));
}

// ---- menus -----------------------------------------------------------------------------------

namespace {

// Fills a preview menu from its table: `values[i]` is named `names[i]`.
template <class V, size_t N, class Paint, class Choose>
void fill_menu(PanelDropdown& dd, const char* prefix, const std::array<V, N>& values,
               const std::array<Named, N>& names, V shown, QSize row_size, QSize chip_size, Paint paint,
               Choose choose, bool chip_label) {
  std::vector<PanelDropdown::Option> options;
  std::optional<size_t> shown_at;
  for (size_t i = 0; i < N; ++i) {
    const V v = values[i];
    if (v == shown) shown_at = i;
    options.push_back(PanelDropdown::Option{
        QString::fromLatin1(prefix) + QString::fromLatin1(names[i].name),
        i18n::t(names[i].label),
        [paint, v](QPainter& p, const QRectF& r, const QColor& c) { paint(p, r, c, v); },
        row_size,
        v == shown,
        [choose, v] { choose(v); },
    });
  }
  dd.set_chip(
      chip_label && shown_at ? i18n::t(names[*shown_at].label) : QString(),
      [paint, shown](QPainter& p, const QRectF& r, const QColor& c) { paint(p, r, c, shown); }, chip_size);
  dd.set_options(std::move(options));
}

}  // namespace

void stroke_style_menu(PanelDropdown& dd, ShotAnnotateView& view, bool labelled) {
  using S = OverlayStrokeStyle;
  static constexpr std::array<S, 7> kValues{S::Solid,  S::Dashed,  S::LongDash,  S::ShortDash,
                                            S::Dotted, S::DashDot, S::DashDotDot};
  static constexpr std::array<Named, 7> kNames{{{"Solid", "editor-line-solid"},
                                                {"Dashed", "editor-line-dashed"},
                                                {"LongDash", "editor-line-long-dash"},
                                                {"ShortDash", "editor-line-short-dash"},
                                                {"Dotted", "editor-line-dotted"},
                                                {"DashDot", "editor-line-dash-dot"},
                                                {"DashDotDot", "editor-line-dash-dot-dot"}}};
  fill_menu(
      dd, "shot-stroke-", kValues, kNames, annotate::shown_stroke_style(view.model()), QSize(88, 18),
      QSize(64, 18), paint_stroke_style_preview,
      [&view](S v) { annotate::choose_stroke_style(view.model(), v); }, labelled);
}

void path_kind_menu(PanelDropdown& dd, ShotAnnotateView& view) {
  using K = OverlayPathKind;
  static constexpr std::array<K, 2> kValues{K::Straight, K::Curved};
  static constexpr std::array<Named, 2> kNames{
      {{"Straight", "shot-line-straight"}, {"Curved", "shot-line-curved"}}};
  fill_menu(
      dd, "shot-path-", kValues, kNames, annotate::shown_path_kind(view.model()), QSize(88, 18),
      QSize(64, 18), paint_path_kind_preview, [&view](K v) { annotate::choose_path_kind(view.model(), v); },
      false);
}

void arrow_head_menu(PanelDropdown& dd, ShotAnnotateView& view) {
  using H = OverlayArrowHead;
  static constexpr std::array<H, 7> kValues{H::None,  H::Stick,   H::Open,  H::Filled,
                                            H::Taper, H::Diamond, H::Circle};
  static constexpr std::array<Named, 7> kNames{{{"None", "editor-arrow-none"},
                                                {"Stick", "editor-arrow-stick"},
                                                {"Open", "editor-arrow-open"},
                                                {"Filled", "editor-arrow-filled"},
                                                {"Taper", "editor-arrow-taper"},
                                                {"Diamond", "editor-arrow-diamond"},
                                                {"Circle", "editor-arrow-circle"}}};
  fill_menu(
      dd, "shot-head-", kValues, kNames, annotate::shown_arrow_head(view.model()), QSize(96, 22),
      QSize(72, 22), paint_arrow_head_preview, [&view](H v) { annotate::choose_arrow_head(view.model(), v); },
      false);
}

void brush_menu(PanelDropdown& dd, ShotAnnotateView& view) {
  using B = OverlayHighlightStyle;
  static constexpr std::array<B, 4> kValues{B::Marker, B::Chisel, B::Soft, B::Rect};
  static constexpr std::array<Named, 4> kNames{{{"Marker", "shot-highlight-marker"},
                                                {"Chisel", "shot-highlight-chisel"},
                                                {"Soft", "shot-highlight-soft"},
                                                {"Rect", "shot-highlight-rect"}}};
  fill_menu(
      dd, "shot-hl-", kValues, kNames, annotate::shown_highlight_style(view.model()), QSize(88, 22),
      QSize(64, 22), paint_brush_preview, [&view](B v) { annotate::choose_highlight_style(view.model(), v); },
      true);
}

void mosaic_style_menu(PanelDropdown& dd, ShotAnnotateView& view) {
  using M = OverlayMosaicStyle;
  static constexpr std::array<M, 6> kValues{M::Classic, M::Dots,       M::Stripes,
                                            M::Solid,   M::BlurSmooth, M::BlurSecure};
  static constexpr std::array<Named, 6> kNames{{{"Classic", "shot-mosaic-classic"},
                                                {"Dots", "shot-mosaic-dots"},
                                                {"Stripes", "shot-mosaic-stripes"},
                                                {"Solid", "shot-mosaic-solid"},
                                                {"BlurSmooth", "shot-mosaic-blur-smooth"},
                                                {"BlurSecure", "shot-mosaic-blur-secure"}}};
  fill_menu(
      dd, "shot-mosaic-", kValues, kNames, annotate::shown_mosaic_style(view.model()), QSize(72, 22),
      QSize(52, 22), paint_mosaic_preview, [&view](M v) { annotate::choose_mosaic_style(view.model(), v); },
      true);
}

void step_shape_menu(PanelDropdown& dd, ShotAnnotateView& view) {
  using annotate::StepShape;
  static constexpr std::array<StepShape, 2> kValues{StepShape::Circle, StepShape::Square};
  static constexpr std::array<Named, 2> kNames{
      {{"Circle", "shot-step-shape-circle"}, {"Square", "shot-step-shape-square"}}};
  // Style = shape x 2 + outline: the shape menu keeps the fill as it is.
  const auto style = static_cast<uint8_t>(annotate::step_target_style(view.model()));
  const bool filled = (style & 1u) == 0;
  dd.set_row_height(32);
  fill_menu(
      dd, "shot-step-shape-", kValues, kNames, static_cast<StepShape>(style >> 1), QSize(36, 22),
      QSize(28, 22),
      [filled](QPainter& p, const QRectF& r, const QColor& c, StepShape s) {
        paint_step_marker_preview(p, r, c, s == StepShape::Square, filled);
      },
      [&view](StepShape s) {
        annotate::choose_step_shape(view.model(), s);
        view.remember_tool_prefs();
      },
      false);
}

}  // namespace orvel_ui::windows::shot_annotate
