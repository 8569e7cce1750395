// The canvas's checkerboard kept as an image: under the painter's clip and
// offset, at pixel densities 1 and 2, it covers the same pixels in the same
// colours as the cells painted one by one, for frames at fractional places
// and sizes, larger than the canvas or small enough for cells under 16 px;
// moved by whole pixels it is drawn again only when its size changes.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "ui/windows/shot_annotate/canvas.hpp"

namespace {

using orvel_ui::windows::shot_annotate::CheckerCache;
using orvel_ui::windows::shot_annotate::paint_checker_cells;

constexpr QSize kCanvas(320, 200);

// The canvas painted as its paint event does: its colour, then the frame's
// checkerboard inside the frame's rounded clip, drawn through `draw`.
template <class Draw>
QImage painted(const QRectF& frame, qreal ratio, Draw draw) {
  QImage img(kCanvas * ratio, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(ratio);
  img.fill(QColor(30, 30, 34));
  QPainter p(&img);
  QPainterPath clip;
  clip.addRoundedRect(frame, 4, 4);
  p.setClipPath(clip);
  draw(p, frame, frame.intersected(QRectF(QPointF(0, 0), QSizeF(kCanvas))));
  return img;
}

QImage by_cells(const QRectF& frame, qreal ratio) {
  return painted(frame, ratio,
                 [](QPainter& p, const QRectF& f, const QRectF& s) { paint_checker_cells(p, f, s); });
}

TEST(CanvasChecker, TheKeptImageCoversThePixelsTheCellsDo) {
  const QRectF frames[] = {
      {10, 12, 300, 170},          // whole pixels, 16 px cells
      {10.4, 7.6, 250.3, 140.7},   // fractional place and size
      {-40.5, -30.25, 700, 420},   // zoomed in past the canvas
      {60.75, 50.5, 180.2, 90.9},  // cells of 8 px
      {33.3, 20.1, 290.6, 171.7},  // cells of 9.08 px
  };
  for (const qreal ratio : {1.0, 2.0}) {
    CheckerCache cache;
    for (const QRectF& frame : frames) {
      const QImage kept = painted(
          frame, ratio, [&](QPainter& p, const QRectF& f, const QRectF& s) { cache.paint(p, f, s, ratio); });
      EXPECT_EQ(kept, by_cells(frame, ratio)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                              << frame.height() << " at " << ratio;
    }
  }
}

TEST(CanvasChecker, AFrameMovedByWholePixelsReusesItsImage) {
  CheckerCache cache;
  const auto draw = [&](const QRectF& frame) {
    return painted(frame, 1.0,
                   [&](QPainter& p, const QRectF& f, const QRectF& s) { cache.paint(p, f, s, 1.0); });
  };
  const QRectF frame(20.5, 15.25, 200.5, 120.75);
  EXPECT_EQ(draw(frame), by_cells(frame, 1.0));
  EXPECT_EQ(cache.drawn(), 1u);
  const QRectF moved = frame.translated(37, -5);
  EXPECT_EQ(draw(moved), by_cells(moved, 1.0));
  EXPECT_EQ(cache.drawn(), 1u) << "a frame that keeps its size and place within a pixel";
  const QRectF grown(20.5, 15.25, 230.5, 120.75);
  EXPECT_EQ(draw(grown), by_cells(grown, 1.0));
  EXPECT_EQ(cache.drawn(), 2u);
  // At a fractional density the cells are painted where they are.
  const QRectF odd(11.5, 9.5, 150, 100);
  const QImage kept =
      painted(odd, 1.5, [&](QPainter& p, const QRectF& f, const QRectF& s) { cache.paint(p, f, s, 1.5); });
  EXPECT_EQ(kept, by_cells(odd, 1.5));
  EXPECT_EQ(cache.drawn(), 2u);
}

}  // namespace
