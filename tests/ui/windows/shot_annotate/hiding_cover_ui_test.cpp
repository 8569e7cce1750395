// Whatever the line search finds, a hiding layer covers what the hand drew:
// generated pages (proportional, serif, monospaced and Chinese text from 9
// to 48 px, dark on light and light on dark, on flat colour, gradients and
// photo-like noise, terminals with lines two rows apart, shots taken at 1x
// and at 2x and edited at 1x) and generated drags (boxes with any margin,
// cutting into the ink or standing off it, strokes started on, above,
// below or between lines, either way). Every glyph is drawn on its own, so
// its ink is known: the layer must hold the drawn box (at least the strip
// the mosaic promises) and the whole ink of every glyph that box touches on
// a line it touches (over part of its x-height, or along its ink rows); a
// line whose ascenders, descenders or tops the box only grazes keeps all
// its ink outside the drawn box.
#include <gtest/gtest.h>

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "app/annotate/gestures.hpp"
#include "app/annotate/hit_test.hpp"
#include "app/annotate/tools.hpp"
#include "app/document/layer_edit.hpp"
#include "support/gallery.hpp"
#include "ui/windows/shot_annotate/hiding_support.hpp"

namespace {

using namespace orvel_app;
using namespace orvel_app::annotate;
using hiding_support::bgra_of;

// A pixel belongs to a glyph's ink from this much of the glyph's coverage;
// a box touches the glyph where it holds a pixel of at least the second.
constexpr int kInkAlpha = 110;
constexpr int kTouchAlpha = 160;

enum class Ground { Flat, Gradient, Noise, Terminal };

struct PageKind {
  QString family;
  int px = 16;
  int scale = 1;
  bool bold = false;
  Ground ground = Ground::Flat;
  QColor ink, paper, paper2;
  bool cjk = false;
  bool mono = false;
};

struct Glyph {
  QRect box;  // its ink, image pixels
  int line = 0;
};

struct Page {
  QImage image;
  std::vector<Glyph> glyphs;
  std::vector<QRect> lines;  // each line's ink
  // Each line's core rows (half open): its x-height, the middle three
  // fifths of a Chinese line.
  std::vector<std::pair<int, int>> cores;
  std::vector<int16_t> owner;  // per pixel: the glyph whose ink it is, or -1
  std::vector<uint8_t> solid;  // per pixel: whether the glyph covers it well
  int px = 16;                 // text size in image pixels
  int scale = 1;
};

const char* const kLatinLines[] = {
    "Password reset token Jackson 4417",     "user: harriet.oakley Gabriel Montrose",
    "Account Holloway IBAN GB29 NWBK",       "secret: quintessa; balance $1,280.55",
    "login walter.brennan ERROR at line 15", "Pemberton Okafor Fernsby, Rockwell",
};
const char* const kCjkLines[] = {"银行账户密码 转账记录", "客户身份证号 医疗病历", "登录用户 密钥令牌",
                                 "工资单 税号 地址"};

QImage ground_of(const PageKind& s, int w, int h, std::mt19937& rng) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(s.paper);
  if (s.ground == Ground::Gradient) {
    QPainter p(&img);
    QLinearGradient g(0, 0, w / 3.0, h);
    g.setColorAt(0, s.paper);
    g.setColorAt(1, s.paper2);
    p.fillRect(img.rect(), g);
  } else if (s.ground == Ground::Noise) {
    // Blotches of colour under per-pixel grain, as a photo shows.
    std::normal_distribution<double> grain(0.0, 14.0);
    std::uniform_real_distribution<double> phase(0.0, 6.28);
    const double a = phase(rng), b = phase(rng);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < w; ++x) {
        const double blot = 22.0 * std::sin(x / 37.0 + a) * std::cos(y / 23.0 + b);
        const double n = grain(rng) + blot;
        const auto ch = [&](int c) { return std::clamp(static_cast<int>(c + n), 0, 255); };
        row[x] = qRgb(ch(s.paper.red()), ch(s.paper.green()), ch(s.paper.blue()));
      }
    }
  }
  return img;
}

Page draw_page(const PageKind& s, uint32_t seed) {
  std::mt19937 rng(seed);
  QFont font(s.family);
  const int px = s.px * s.scale;
  font.setPixelSize(px);
  font.setBold(s.bold);
  font.setHintingPreference(QFont::PreferNoHinting);
  const QFontMetrics fm(font);
  // A terminal's lines stand two rows apart, whatever the font's ink.
  const int ink_height = std::max(
      fm.height(), fm.boundingRect(QString::fromUtf8(s.cjk ? kCjkLines[0] : kLatinLines[0])).height());
  const int pitch = s.ground == Ground::Terminal ? ink_height + 2 * s.scale : fm.height() * 3 / 2;
  const int left = 2 * px;
  const int count = 4;
  std::vector<QString> texts;
  for (int i = 0; i < count; ++i) {
    texts.push_back(QString::fromUtf8(s.cjk ? kCjkLines[(seed + i) % std::size(kCjkLines)]
                                            : kLatinLines[(seed + i) % std::size(kLatinLines)]));
  }
  int width = 0;
  for (const QString& t : texts) width = std::max(width, fm.horizontalAdvance(t));
  width += 2 * left;
  const int first = fm.height() + fm.ascent();
  const int height = first + (count - 1) * pitch + fm.descent() + fm.height();
  Page page;
  page.px = px;
  page.scale = s.scale;
  page.image = ground_of(s, width, height, rng);
  page.owner.assign(static_cast<size_t>(width) * height, -1);
  page.solid.assign(static_cast<size_t>(width) * height, 0);
  for (int i = 0; i < count; ++i) {
    const int baseline = first + i * pitch;
    QRect line_ink;
    for (int k = 0; k < texts[i].size(); ++k) {
      const QString ch = texts[i].mid(k, 1);
      if (ch == " ") continue;
      const int x = left + fm.horizontalAdvance(texts[i].left(k));
      // The glyph alone on a clear sheet gives its ink; then it goes on
      // the page.
      const QRect cell = fm.boundingRect(ch).adjusted(-4, -4, 4, 4).translated(x, baseline);
      QImage sheet(cell.size(), QImage::Format_ARGB32_Premultiplied);
      sheet.fill(Qt::transparent);
      {
        QPainter p(&sheet);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        p.setPen(s.ink);
        p.drawText(x - cell.x(), baseline - cell.y(), ch);
      }
      QRect ink;
      for (int y = 0; y < sheet.height(); ++y) {
        for (int c = 0; c < sheet.width(); ++c) {
          if (qAlpha(sheet.pixel(c, y)) < kInkAlpha) continue;
          const int gx = cell.x() + c, gy = cell.y() + y;
          if (gx < 0 || gy < 0 || gx >= width || gy >= height) continue;
          ink |= QRect(gx, gy, 1, 1);
          page.owner[static_cast<size_t>(gy) * width + gx] = static_cast<int16_t>(page.glyphs.size());
          page.solid[static_cast<size_t>(gy) * width + gx] = qAlpha(sheet.pixel(c, y)) >= kTouchAlpha ? 1 : 0;
        }
      }
      if (ink.isEmpty()) continue;
      {
        QPainter p(&page.image);
        p.drawImage(cell.topLeft(), sheet);
      }
      page.glyphs.push_back({ink, i});
      line_ink |= ink;
    }
    page.lines.push_back(line_ink);
    if (s.cjk) {
      page.cores.emplace_back(line_ink.top() + line_ink.height() / 5,
                              line_ink.bottom() + 1 - line_ink.height() / 5);
    } else {
      page.cores.emplace_back(baseline - fm.xHeight(), baseline);
    }
  }
  return page;
}

std::vector<PageKind> page_kinds() {
  const QColor dark(25, 25, 30), white(255, 255, 255);
  std::vector<PageKind> out;
  const struct {
    const char* family;
    bool cjk, mono;
  } families[] = {{"DejaVu Sans", false, false},
                  {"DejaVu Serif", false, false},
                  {"DejaVu Sans Mono", false, true},
                  {"WenQuanYi Micro Hei", true, false}};
  const int sizes[] = {9, 11, 12, 14, 16, 20, 28, 36, 48};
  for (int i = 0; i < 36; ++i) {
    const auto& f = families[static_cast<size_t>(i) % std::size(families)];
    PageKind s;
    s.family = f.family;
    s.cjk = f.cjk;
    s.mono = f.mono;
    s.px = sizes[static_cast<size_t>(i * 5 + i / 9) % std::size(sizes)];
    if (s.cjk) s.px = std::max(s.px, 12);
    s.scale = i % 3 == 2 ? 2 : 1;
    s.bold = i % 5 == 1;
    s.ground = static_cast<Ground>(i % 4);
    switch (s.ground) {
      case Ground::Flat:
        s.ink = i % 8 == 0 ? white : dark;
        s.paper = i % 8 == 0 ? QColor(30, 80, 200) : white;
        break;
      case Ground::Gradient:
        s.ink = white;
        s.paper = QColor(40, 110, 220);
        s.paper2 = QColor(20, 60, 140);
        break;
      case Ground::Noise:
        s.ink = i % 8 == 2 ? QColor(250, 250, 250) : QColor(10, 10, 10);
        s.paper = i % 8 == 2 ? QColor(70, 90, 80) : QColor(175, 165, 150);
        break;
      case Ground::Terminal:
        s.family = f.cjk ? f.family : "DejaVu Sans Mono";
        s.ink = i % 8 == 3 ? QColor(80, 230, 90) : QColor(220, 220, 220);
        s.paper = QColor(16, 18, 16);
        break;
    }
    out.push_back(s);
  }
  return out;
}

// An editor on the page, its canvas showing the page at 1x: a 2x shot
// spreads over half as many view pixels.
std::unique_ptr<EditorModel> editor_for(const Page& page) {
  auto m = hiding_support::editor_on(page.image);
  m->canvas_bounds.record(0.0f, 0.0f, static_cast<float>(page.image.width()) / page.scale,
                          static_cast<float>(page.image.height()) / page.scale);
  return m;
}

PointerInput at(const EditorModel& m, const Page& page, QPointF p) {
  const ViewPoint v = m.image_to_view(static_cast<float>(p.x() / page.image.width()),
                                      static_cast<float>(p.y() / page.image.height()));
  return PointerInput{{v.x, v.y}, {}, 1};
}

void drag(EditorModel& m, const Page& page, QPointF from, QPointF to) {
  canvas_press(m, at(m, page, from));
  for (int i = 1; i <= 10; ++i) canvas_move(m, at(m, page, from + (to - from) * (i / 10.0)));
  canvas_release(m, at(m, page, to));
}

struct Shape {
  QPointF from, to;
  std::string what;
};

// Boxes round a run of glyphs with margins of any size (negative ones cut
// into the ink), strokes started on, above, below or between lines.
std::vector<Shape> shapes_for(const Page& page, std::mt19937& rng) {
  std::vector<Shape> out;
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int s = page.scale;
  for (int k = 0; k < 6; ++k) {
    const int line = pick(0, static_cast<int>(page.lines.size()) - 1);
    std::vector<const Glyph*> on;
    for (const Glyph& g : page.glyphs)
      if (g.line == line) on.push_back(&g);
    const size_t a = static_cast<size_t>(pick(0, static_cast<int>(on.size()) - 1));
    const size_t b = std::min(on.size() - 1, a + static_cast<size_t>(pick(0, 8)));
    const QRect& L = page.lines[static_cast<size_t>(line)];
    const int top = pick(-3, 12) * s, bottom = pick(-3, 12) * s, side = pick(-2, 10) * s;
    const QPointF tl(on[a]->box.left() - side, L.top() - top),
        br(on[b]->box.right() + 1 + side, L.bottom() + 1 + bottom);
    const bool flip = pick(0, 1) == 1;
    out.push_back({flip ? br : tl, flip ? tl : br,
                   "box line " + std::to_string(line) + " margins " + std::to_string(top) + "/" +
                       std::to_string(bottom) + "/" + std::to_string(side)});
  }
  // Boxes along the leading between two lines that cut a thin slice of the
  // ink of each: the descenders of the one above, the tops of the one below.
  for (int k = 0; k < 3; ++k) {
    const int line = pick(0, static_cast<int>(page.lines.size()) - 2);
    const QRect& above = page.lines[static_cast<size_t>(line)];
    const QRect& below = page.lines[static_cast<size_t>(line) + 1];
    const int x = pick(above.left() - 6 * s, (above.left() + above.right()) / 2);
    const double length = pick(40, 320) * s;
    const QPointF tl(x, above.bottom() + 1 - pick(1, 3) * s),
        br(std::min(x + length, page.image.width() - 2.0), below.top() + pick(1, 3) * s);
    const bool flip = pick(0, 1) == 1;
    out.push_back({flip ? br : tl, flip ? tl : br, "leading box below line " + std::to_string(line)});
  }
  for (int k = 0; k < 8; ++k) {
    const int line = pick(0, static_cast<int>(page.lines.size()) - 1);
    const QRect& L = page.lines[static_cast<size_t>(line)];
    // On its ink, on the edge rows, just off it, or in the leading below.
    const int kind = pick(0, 4);
    const double y = kind == 0   ? pick(L.top(), L.bottom())
                     : kind == 1 ? L.top()
                     : kind == 2 ? L.bottom()
                     : kind == 3 ? L.top() - pick(1, 3) * s
                                 : L.bottom() + pick(1, 4) * s;
    const double x = pick(L.left() - 20 * s, L.right() - 4 * s);
    const double length = pick(5, 260) * s;
    const bool leftwards = pick(0, 3) == 0;
    const double end = std::clamp(leftwards ? x - length : x + length, 1.0, page.image.width() - 2.0);
    out.push_back({QPointF(x + 0.5, y + 0.5), QPointF(end + 0.5, y + 0.5 + pick(-2, 2) * s),
                   "stroke line " + std::to_string(line) + " kind " + std::to_string(kind)});
  }
  return out;
}

class HidingCover : public ::testing::TestWithParam<size_t> {
 protected:
  static void SetUpTestSuite() { test_support::gallery::app(); }
};

TEST_P(HidingCover, TheLayerHoldsTheDrawnBoxAndEveryGlyphItTouchesAndNoOtherLine) {
  const size_t index = GetParam();
  const PageKind kind = page_kinds()[index];
  const Page page = draw_page(kind, static_cast<uint32_t>(index * 7 + 1));
  const int w = page.image.width(), h = page.image.height();
  ASSERT_EQ(page.lines.size(), 4u);
  std::mt19937 rng(static_cast<uint32_t>(index + 1000));
  const OverlayMosaicStyle styles[] = {OverlayMosaicStyle::Classic,    OverlayMosaicStyle::Dots,
                                       OverlayMosaicStyle::Stripes,    OverlayMosaicStyle::Solid,
                                       OverlayMosaicStyle::BlurSmooth, OverlayMosaicStyle::BlurSecure};
  size_t n = 0;
  for (const Shape& shape : shapes_for(page, rng)) {
    SCOPED_TRACE(kind.family.toStdString() + " " + std::to_string(kind.px) + " px x" +
                 std::to_string(kind.scale) + " ground " + std::to_string(static_cast<int>(kind.ground)) +
                 ", " + shape.what + " from " + std::to_string(shape.from.x()) + "," +
                 std::to_string(shape.from.y()) + " to " + std::to_string(shape.to.x()) + "," +
                 std::to_string(shape.to.y()));
    auto m = editor_for(page);
    choose_tool(*m, AnnotateTool::Mosaic, nullptr);
    m->style.mosaic_style = styles[n++ % std::size(styles)];
    drag(*m, page, shape.from, shape.to);
    ASSERT_GE(m->doc.layers().size(), 1u) << "the drag adds a layer";
    // The drag's layer: its pieces, one box or a few.
    std::vector<QRectF> pieces;
    std::string where;
    for (const ShotLayer& l : m->doc.layers()) {
      const OverlayRect r =
          shot_annotate::layer_box_px(l.layer, static_cast<float>(w), static_cast<float>(h));
      pieces.emplace_back(r.x, r.y, r.width, r.height);
      where += " " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
               std::to_string(r.height);
    }
    SCOPED_TRACE("layer" + where);
    const auto holds = [&](QPointF p) {
      return std::any_of(pieces.begin(), pieces.end(),
                         [&](const QRectF& b) { return b.adjusted(-0.51, -0.51, 0.51, 0.51).contains(p); });
    };
    const auto holds_rect = [&](const QRectF& r) {
      for (double y = std::floor(r.top()) + 0.5; y < r.bottom(); y += 1.0)
        for (double x = std::floor(r.left()) + 0.5; x < r.right(); x += 1.0)
          if (!holds({x, y})) return false;
      return true;
    };
    // The drawn box, at least the 8 px strip about its middle, within the
    // picture.
    QRectF drawn = QRectF(shape.from, shape.to).normalized();
    if (drawn.height() < 8) drawn.adjust(0, -(8 - drawn.height()) / 2, 0, (8 - drawn.height()) / 2);
    if (drawn.width() < 8) drawn.adjust(-(8 - drawn.width()) / 2, 0, (8 - drawn.width()) / 2, 0);
    drawn &= QRectF(0, 0, w, h);
    EXPECT_TRUE(holds_rect(drawn)) << "the layer holds the drawn box";
    // The glyphs whose ink the box touches, and the lines they stand on.
    std::vector<bool> touched(page.glyphs.size(), false), line_touched(page.lines.size(), false);
    const QRect cells(static_cast<int>(std::floor(drawn.left())), static_cast<int>(std::floor(drawn.top())),
                      static_cast<int>(std::ceil(drawn.right()) - std::floor(drawn.left())),
                      static_cast<int>(std::ceil(drawn.bottom()) - std::floor(drawn.top())));
    for (int y = std::max(cells.top(), 0); y <= std::min(cells.bottom(), h - 1); ++y) {
      for (int x = std::max(cells.left(), 0); x <= std::min(cells.right(), w - 1); ++x) {
        const int16_t g = page.owner[static_cast<size_t>(y) * w + x];
        if (g < 0 || !page.solid[static_cast<size_t>(y) * w + x]) continue;
        touched[static_cast<size_t>(g)] = true;
      }
    }
    // A line is touched where the box overlaps a third of its core rows,
    // or its middle lies on the line's ink rows (a press along the top or
    // bottom ink row), over the line's columns; a box that touches no line
    // so touches the lines whose ink it reaches into. A line whose
    // ascenders, descenders or tops the box only grazes is not touched: its
    // glyphs are covered only where the box was drawn over them. Between
    // the two (a row or two of the core, a middle on the ink's faint edge)
    // the line may be taken or not.
    const double middle = drawn.center().y();
    std::vector<bool> line_allowed(page.lines.size(), false);
    for (size_t l = 0; l < page.lines.size(); ++l) {
      const QRect& L = page.lines[l];
      const double edge = page.scale;
      const bool columns = drawn.left() < L.right() + 1 && L.left() < drawn.right();
      const bool near_columns = drawn.left() < L.right() + 1 + edge && L.left() - edge < drawn.right();
      const auto [c0, c1] = page.cores[l];
      const double core = std::min<double>(drawn.bottom(), c1) - std::max<double>(drawn.top(), c0);
      line_touched[l] =
          columns && ((core > 0 && core * 3 >= c1 - c0) || (middle >= L.top() && middle < L.bottom() + 1));
      line_allowed[l] =
          near_columns && (core > -edge || (middle >= L.top() - edge && middle < L.bottom() + 1 + edge));
    }
    // A box that touches no line, not even in part, touches the lines
    // whose ink it reaches into, and may take a line it comes within a few
    // rows of, or a letter's width before or after (a press just above a
    // line means that line). Where it touches one in part only, it may
    // take the lines whose ink it reaches into.
    if (std::none_of(line_touched.begin(), line_touched.end(), [](bool t) { return t; })) {
      const int edge = page.scale;
      for (size_t l = 0; l < page.lines.size(); ++l)
        line_allowed[l] =
            line_allowed[l] || QRectF(page.lines[l].adjusted(0, -edge, 0, edge)).intersects(drawn);
    }
    if (std::none_of(line_allowed.begin(), line_allowed.end(), [](bool t) { return t; })) {
      const int beside = std::max(3 * page.scale, page.px / 8);
      for (size_t l = 0; l < page.lines.size(); ++l) {
        line_touched[l] = QRectF(page.lines[l]).intersects(drawn);
        line_allowed[l] =
            QRectF(page.lines[l].adjusted(-page.px, -beside, page.px, beside)).intersects(drawn);
      }
    }
    for (size_t g = 0; g < page.glyphs.size(); ++g) {
      if (!touched[g] || !line_touched[static_cast<size_t>(page.glyphs[g].line)]) continue;
      const QRect& b = page.glyphs[g].box;
      EXPECT_TRUE(holds_rect(QRectF(b)))
          << "glyph " << g << " at " << b.x() << "," << b.y() << " " << b.width() << "x" << b.height()
          << " is touched but not covered whole";
    }
    // Ink of an untouched line stays out of the layer beyond the drawn box
    // (and the shot pixel the pointer rounds to).
    const QRectF outer = drawn.adjusted(-page.scale, -page.scale, page.scale, page.scale);
    int foreign = 0;
    for (const QRectF& layer : pieces) {
      for (int y = std::max(static_cast<int>(layer.top()), 0);
           y < std::min(static_cast<int>(std::ceil(layer.bottom())), h); ++y) {
        for (int x = std::max(static_cast<int>(layer.left()), 0);
             x < std::min(static_cast<int>(std::ceil(layer.right())), w); ++x) {
          if (!layer.contains(QPointF(x + 0.5, y + 0.5)) || outer.contains(QPointF(x + 0.5, y + 0.5)))
            continue;
          const int16_t g = page.owner[static_cast<size_t>(y) * w + x];
          if (g >= 0 && !line_allowed[static_cast<size_t>(page.glyphs[static_cast<size_t>(g)].line)])
            ++foreign;
        }
      }
    }
    EXPECT_EQ(foreign, 0) << "ink of a line the box does not touch lies under the layer";
  }
}

INSTANTIATE_TEST_SUITE_P(GeneratedPages, HidingCover, ::testing::Range<size_t>(0, 36));

}  // namespace
