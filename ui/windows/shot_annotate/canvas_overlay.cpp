#include "ui/windows/shot_annotate/canvas_overlay.hpp"

#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <algorithm>
#include <cmath>

#include "app/annotate/gestures.hpp"
#include "app/annotate/hit_test.hpp"
#include "app/annotate/live_layers.hpp"
#include "app/annotate/selection.hpp"
#include "ui/windows/shot_annotate/controls.hpp"

namespace orvel_ui::windows::shot_annotate {

namespace {

using orvel_app::OverlayMode;
using orvel_app::annotate::AnnotateTool;
using orvel_app::annotate::DragKind;
using orvel_app::annotate::EditorModel;
using orvel_app::annotate::LiveLabel;
using orvel_app::annotate::LiveRecord;
using orvel_app::annotate::SelectionBox;
using orvel_app::annotate::ViewPoint;
using orvel_app::annotate::ViewRect;

constexpr qreal kFlatten = 0.1;  // px the curves may stray when flattened

QColor qcolor(const orvel_app::annotate::Rgba& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

QPointF at(ViewPoint v, QPointF offset) { return QPointF(v.x, v.y) + offset; }

QPen line_pen(const QColor& c, qreal width) {
  QPen pen(c, std::max(width, 1.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  pen.setMiterLimit(4);
  return pen;
}

// A path stroked open or filled closed, as the live records want it.
void draw_path(QPainter& p, const QPainterPath& path, bool closed, const QColor& c, qreal width) {
  if (path.isEmpty()) return;
  if (closed) {
    p.fillPath(path, c);
  } else {
    p.strokePath(path, line_pen(c, width));
  }
}

// A polyline, dashed segment by segment in the record's stroke style.
void draw_line(QPainter& p, const std::vector<ViewPoint>& pts, const LiveRecord& r, QPointF offset,
               bool closed) {
  const QColor c = qcolor(r.color);
  if (!r.dashed || r.stroke_style == orvel_app::OverlayStrokeStyle::Solid) {
    draw_path(p, polyline_path(pts, false, offset), false, c, r.width);
    if (closed && pts.size() >= 2) {
      draw_path(p, polyline_path({pts.back(), pts.front()}, false, offset), false, c, r.width);
    }
    return;
  }
  QPainterPath dashes;
  const size_t n = closed ? pts.size() : pts.size() - 1;
  for (size_t i = 0; pts.size() >= 2 && i < n; ++i) {
    for (const auto& [a, b] :
         orvel_app::annotate::dash_segments(r.stroke_style, pts[i], pts[(i + 1) % pts.size()], r.width)) {
      dashes.moveTo(at(a, offset));
      dashes.lineTo(at(b, offset));
    }
  }
  draw_path(p, dashes, false, c, r.width);
}

void draw_head(QPainter& p, orvel_app::OverlayArrowHead style, ViewPoint from, ViewPoint tip, const QColor& c,
               qreal width, QPointF offset) {
  const orvel_app::annotate::ArrowHeadPath head =
      orvel_app::annotate::arrow_head_path(style, from, tip, static_cast<float>(width));
  if (head.points.size() < 2) return;
  draw_path(p, polyline_path(head.points, head.closed, offset), head.filled, c, width);
}

void draw_handle(QPainter& p, QPointF centre, qreal size, const QColor& fill, const QColor& ring) {
  p.setPen(QPen(ring, 2));
  p.setBrush(fill);
  p.drawEllipse(centre, size / 2 - 1, size / 2 - 1);
}

}  // namespace

HandleColours handle_colours(const EditorPalette& palette) {
  return {palette.accent, palette.surface, palette.on_accent};
}

QPainterPath polyline_path(const std::vector<ViewPoint>& points, bool closed, QPointF offset) {
  QPainterPath path;
  if (points.size() < 2) return path;
  path.moveTo(at(points.front(), offset));
  for (size_t i = 1; i < points.size(); ++i) path.lineTo(at(points[i], offset));
  if (closed) path.closeSubpath();
  return path;
}

void paint_live_records(QPainter& p, const std::vector<LiveRecord>& records, QPointF offset) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  for (const LiveRecord& r : records) {
    const QColor c = qcolor(r.color);
    switch (r.kind) {
      case LiveRecord::Kind::Polyline:
        draw_line(p, r.points, r, offset, false);
        break;
      case LiveRecord::Kind::Arrow:
        if (r.head == orvel_app::OverlayArrowHead::Taper) {
          draw_path(p,
                    polyline_path(orvel_app::annotate::taper_arrow_outline(r.points, r.width), true, offset),
                    true, c, r.width);
          break;
        }
        draw_line(p, r.points, r, offset, false);
        if (r.points.size() >= 2) {
          draw_head(p, r.head, r.points[r.points.size() - 2], r.points.back(), c, r.width, offset);
          if (r.head == orvel_app::OverlayArrowHead::Both || r.both_ends) {
            const auto style =
                r.head == orvel_app::OverlayArrowHead::Both ? orvel_app::OverlayArrowHead::Filled : r.head;
            draw_head(p, style, r.points[1], r.points[0], c, r.width, offset);
          }
        }
        break;
      case LiveRecord::Kind::Shape: {
        const std::vector<ViewPoint> outline = orvel_app::annotate::shape_outline(r);
        if (r.filled) {
          draw_path(p, polyline_path(outline, true, offset), true, c, r.width);
        } else {
          draw_line(p, outline, r, offset, true);
        }
        break;
      }
      case LiveRecord::Kind::Outline: {
        if (r.filled) {
          draw_path(p, polyline_path(r.points, true, offset), true, c, 1);
        } else {
          LiveRecord thin = r;
          thin.width = 1;
          draw_line(p, r.points, thin, offset, true);
        }
        break;
      }
    }
  }
  p.restore();
}

void paint_live_labels(QPainter& p, const std::vector<LiveLabel>& labels, QPointF offset) {
  p.save();
  p.setRenderHint(QPainter::TextAntialiasing);
  for (const LiveLabel& l : labels) {
    QFont f(QStringLiteral("SF Pro Text"));
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(l.font_px))));
    p.setFont(f);
    p.setPen(qcolor(l.color));
    const QRectF box(l.box.x + offset.x(), l.box.y + offset.y(), std::max(l.box.w, 1.0f),
                     std::max(l.box.h, 1.0f));
    const QString text = QString::fromStdString(l.text);
    if (l.pad_x > 0 || l.pad_y > 0) {
      p.drawText(box.adjusted(l.pad_x, l.pad_y, -l.pad_x, -l.pad_y), Qt::AlignLeft | Qt::AlignVCenter, text);
    } else {
      p.drawText(box, Qt::AlignCenter, text);
    }
  }
  p.restore();
}

std::array<QPointF, 8> box_handle_points(const SelectionBox& b, QPointF offset) {
  const auto& c = b.corners;  // clockwise from the top left
  const auto mid = [&](size_t i, size_t j) {
    return QPointF((c[i].x + c[j].x) / 2, (c[i].y + c[j].y) / 2) + offset;
  };
  return {at(c[0], offset), at(c[1], offset), at(c[3], offset), at(c[2], offset),
          mid(0, 1),        mid(3, 2),        mid(1, 2),        mid(0, 3)};
}

void paint_selection_box(QPainter& p, const SelectionBox& b, QPointF offset, const HandleColours& colours) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const std::vector<ViewPoint> corners(b.corners.begin(), b.corners.end());
  QPen pen(colours.accent, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
  p.strokePath(polyline_path(corners, true, offset), pen);
  if (b.handles) {
    for (const QPointF& h : box_handle_points(b, offset))
      draw_handle(p, h, 16, colours.surface, colours.accent);
  }
  p.restore();
}

void paint_snap_guides(QPainter& p, const std::vector<orvel_app::annotate::GuideLine>& lines,
                       QPointF offset) {
  if (lines.empty()) return;
  p.save();
  p.setPen(QPen(kSnapGuideColour, 1));
  for (const auto& l : lines) p.drawLine(at(l.from, offset), at(l.to, offset));
  p.restore();
}

void paint_arrow_handles(QPainter& p, const std::vector<HandlePoint>& points, QPointF offset,
                         const HandleColours& colours) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  for (const HandlePoint& h : points) {
    if (h.flag) {
      draw_handle(p, at(h.at, offset), 10, colours.surface, colours.accent);
    } else {
      draw_handle(p, at(h.at, offset), 12, colours.accent, colours.on_accent);
    }
  }
  p.restore();
}

void paint_bubble_handles(QPainter& p, const std::vector<HandlePoint>& points, QPointF offset,
                          const HandleColours& colours) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  for (const HandlePoint& h : points) {
    draw_handle(p, at(h.at, offset), h.flag ? 12 : 9, h.flag ? colours.accent : colours.surface,
                colours.accent);
  }
  p.restore();
}

namespace {

bool drawing_new(const EditorModel& m) {
  return m.drag && (m.drag->kind == DragKind::NewLayer || m.drag->kind == DragKind::Stroke ||
                    m.drag->kind == DragKind::Step);
}

const orvel_app::ShotLayer* primary_layer(const EditorModel& m) {
  if (!m.selected_layer || *m.selected_layer >= m.doc.layers().size()) return nullptr;
  return &m.doc.layers()[*m.selected_layer];
}

// The primary layer with the drag applied, when the drag moves it.
orvel_app::ShotLayer primary_live(const EditorModel& m) {
  for (auto& [i, l] : orvel_app::annotate::dragged_layers_live(m)) {
    if (i == *m.selected_layer) return l;
  }
  return *primary_layer(m);
}

}  // namespace

bool selection_boxes_shown(const EditorModel& m) {
  if (drawing_new(m) || m.selected_layer_indices().empty()) return false;
  switch (m.tool) {
    case AnnotateTool::Select:
    case AnnotateTool::Rectangle:
    case AnnotateTool::Ellipse:
    case AnnotateTool::Polygon:
      return true;
    default: {
      const orvel_app::ShotLayer* l = primary_layer(m);
      return l && l->mode == OverlayMode::Text;
    }
  }
}

std::vector<HandlePoint> arrow_handle_points(const EditorModel& m) {
  std::vector<HandlePoint> out;
  if (drawing_new(m) || (m.tool != AnnotateTool::Select && m.tool != AnnotateTool::Arrow)) return out;
  const orvel_app::ShotLayer* l = primary_layer(m);
  if (!l || l->mode != OverlayMode::Arrow) return out;
  const orvel_app::ShotLayer live = primary_live(m);
  const auto [from, to] = orvel_app::overlay::arrow_points(live.layer);
  out.push_back({m.image_to_view(from[0], from[1]), false});
  if (live.layer.path_kind == orvel_app::OverlayPathKind::Curved) {
    for (const orvel_app::OverlayPoint& k : live.layer.content().points)
      out.push_back({m.image_to_view(k[0], k[1]), true});
  }
  out.push_back({m.image_to_view(to[0], to[1]), false});
  return out;
}

std::vector<HandlePoint> bubble_handle_points(const EditorModel& m) {
  std::vector<HandlePoint> out;
  if (drawing_new(m) || !m.selected_layer) return out;
  const auto mids = orvel_app::annotate::text_bubble_box(m, *m.selected_layer);
  if (!mids) return out;
  for (const ViewPoint& v : *mids) out.push_back({v, false});
  if (m.drag && m.drag->kind == DragKind::BubbleTail && m.drag->index == m.selected_layer) {
    out.push_back({m.image_to_view(m.drag->current.x, m.drag->current.y), true});
  } else if (const auto& tail = primary_layer(m)->layer.content().text_tail) {
    out.push_back({m.image_to_view((*tail)[0], (*tail)[1]), true});
  }
  return out;
}

std::optional<SelectionBox> new_shape_box(const EditorModel& m) {
  if (!m.drag || m.drag->kind != DragKind::NewLayer) return std::nullopt;
  const bool shape =
      m.tool == AnnotateTool::Rectangle || m.tool == AnnotateTool::Ellipse || m.tool == AnnotateTool::Polygon;
  const bool erase = m.tool == AnnotateTool::Mosaic && m.style.mosaic_erase;
  if (!shape && !erase) return std::nullopt;
  const orvel_app::OverlayPoint s{m.drag->start.x, m.drag->start.y};
  orvel_app::OverlayPoint e{m.drag->current.x, m.drag->current.y};
  if (shape) {
    e = orvel_app::annotate::constrain_shape_drag(m.tool, m.gesture.alt_held, s, e, m.style.shape,
                                                  m.shot.width, m.shot.height)
            .first;
  }
  SelectionBox b;
  b.box = orvel_app::annotate::mapped_bounds(m.canvas_view(), std::min(s[0], e[0]), std::min(s[1], e[1]),
                                             std::abs(e[0] - s[0]), std::abs(e[1] - s[1]));
  b.box.w = std::max(b.box.w, 1.0f);
  b.box.h = std::max(b.box.h, 1.0f);
  b.handles = shape;
  b.corners = {ViewPoint{b.box.x, b.box.y}, ViewPoint{b.box.x + b.box.w, b.box.y},
               ViewPoint{b.box.x + b.box.w, b.box.y + b.box.h}, ViewPoint{b.box.x, b.box.y + b.box.h}};
  return b;
}

std::optional<ToolMarker> tool_marker(const EditorModel& m, QPointF offset) {
  const bool mosaic = m.tool == AnnotateTool::Mosaic;
  if (m.tool != AnnotateTool::Highlighter && !mosaic) return std::nullopt;
  std::optional<ViewPoint> uv;
  if (m.drag) {
    uv = m.drag->current;
  } else if (m.hover_point) {
    uv = m.hover_point;
  }
  if (!uv) return std::nullopt;
  const ViewPoint pointer = m.image_to_view(uv->x, uv->y);
  const auto& band = m.drag ? m.gesture.drag_band : m.gesture.hover_band;
  ToolMarker out;
  out.mosaic = mosaic;
  const orvel_app::annotate::TextSearchImage searched = orvel_app::annotate::text_search_image(m);
  const float dw = static_cast<float>(std::max<uint32_t>(searched.width, 1));
  const float dh = static_cast<float>(std::max<uint32_t>(searched.height, 1));
  if (band) {
    const ViewRect r = orvel_app::annotate::mapped_bounds(
        m.canvas_view(), static_cast<float>(band->x) / dw, static_cast<float>(band->y) / dh,
        static_cast<float>(band->width) / dw, static_cast<float>(band->height) / dh);
    const qreal h = std::max<qreal>(r.h, 8);
    const qreal w = std::clamp(0.38 * h, 8.0, 36.0);
    const qreal lo = r.x - 2.2 * h + w / 2, hi = r.x + r.w + 2.2 * h - w / 2;
    const qreal x = lo <= hi ? std::clamp<qreal>(pointer.x, lo, hi) : pointer.x;
    out.rect = QRectF(x - w / 2, r.y, w, h).translated(offset);
  } else {
    out.rect = QRectF(pointer.x - 4, pointer.y - 10, 8, 20).translated(offset);
    out.opacity = 0.4;
  }
  return out;
}

void paint_tool_marker(QPainter& p, const ToolMarker& marker) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(marker.opacity);
  if (marker.mosaic) {
    p.setPen(QPen(QColor(17, 17, 17, 204), 1));
    p.setBrush(QColor(44, 44, 44, 112));
  } else {
    p.setPen(QPen(QColor(196, 160, 0, 238), 1));
    p.setBrush(QColor(245, 217, 10, 120));
  }
  const qreal r = marker.rect.height() / 2;
  p.drawRoundedRect(marker.rect, r, r);
  p.restore();
}

}  // namespace orvel_ui::windows::shot_annotate
