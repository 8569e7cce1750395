// The highlighter on the real editor: a page of nine lines of text in
// several faces and sizes (48 px bold down to 12 px), each dragged over with
// the mouse along its top ink row, through its middle or along its bottom
// ink row, at 1x and 2x, in the marker and the box brush, and a drag over
// the blank part of the page. The picture Ctrl+C copies is compared with
// the page: every line gets a mark whose band covers the line and stays on
// it, and the blank area gets a band as wide as the size preset.
#include <QtGui/QClipboard>
#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <algorithm>
#include <string>
#include <vector>

#include "app/annotate/selection.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/hiding_support.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_app::OverlayHighlightStyle;
using orvel_app::OverlayMode;
using orvel_app::annotate::AnnotateTool;
using orvel_app::annotate::EditorModel;
using picker_test::wait_for;
using namespace editor_test;

struct LineSpec {
  const char* text;
  const char* family;
  int px;
  bool bold;
};

// The three 48 px bold lines a bottom-row press used to leave unmarked
// first, then lines users mark in documents and forms.
const LineSpec kLines[] = {
    {"Medical record Thompson", "DejaVu Sans", 48, true},
    {"Salary bonus Kingsley", "DejaVu Sans", 48, true},
    {"Invoice Brightwater", "DejaVu Sans", 48, true},
    {"Shipment Rockwell Harbor", "DejaVu Sans", 24, false},
    {"Private location Winchester", "DejaVu Serif", 22, false},
    {"Approve payment today", "DejaVu Sans", 20, true},
    {"Gabriel Montrose", "DejaVu Sans Mono", 16, false},
    {"Password Holloway Fernsby", "DejaVu Sans", 14, false},
    {"Home address Thistlewood Lane", "DejaVu Sans", 12, false},
};

struct Line {
  QRect ink;  // image pixels
  int baseline = 0;
  int x_height = 0;
  int region_top = 0, region_bottom = 0;  // the rows up to half-way to its neighbours
};

struct Page {
  QImage image;
  std::vector<Line> lines;
  QRect blank;  // a part of the page with nothing on it
};

Page draw_page(int scale) {
  Page page;
  const int width = 900 * scale;
  std::vector<int> baselines;
  int y = 24 * scale;
  std::vector<QFont> fonts;
  for (const LineSpec& l : kLines) {
    QFont font(l.family);
    font.setPixelSize(l.px * scale);
    font.setBold(l.bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    const QFontMetrics fm(font);
    y += fm.ascent();
    baselines.push_back(y);
    y += fm.descent() + fm.height();
    fonts.push_back(font);
  }
  const int blank_top = y + 10 * scale;
  page.image = QImage(width, blank_top + 150 * scale, QImage::Format_ARGB32);
  page.image.fill(Qt::white);
  page.blank = QRect(0, blank_top, width, page.image.height() - blank_top);
  for (size_t i = 0; i < std::size(kLines); ++i) {
    QImage sheet(page.image.size(), QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::transparent);
    {
      QPainter p(&sheet);
      p.setRenderHint(QPainter::TextAntialiasing);
      p.setFont(fonts[i]);
      p.setPen(QColor(25, 25, 30));
      p.drawText(40 * scale, baselines[i], QString::fromUtf8(kLines[i].text));
    }
    Line line;
    for (int r = 0; r < sheet.height(); ++r)
      for (int c = 0; c < sheet.width(); ++c)
        if (qAlpha(sheet.pixel(c, r)) >= 110) line.ink |= QRect(c, r, 1, 1);
    line.baseline = baselines[i];
    line.x_height = QFontMetrics(fonts[i]).xHeight();
    QPainter(&page.image).drawImage(0, 0, sheet);
    page.lines.push_back(line);
  }
  for (size_t i = 0; i < page.lines.size(); ++i) {
    Line& l = page.lines[i];
    l.region_top = i == 0 ? 0 : (page.lines[i - 1].ink.bottom() + l.ink.top()) / 2;
    l.region_bottom = i + 1 == page.lines.size() ? page.blank.top() - 1
                                                 : (l.ink.bottom() + page.lines[i + 1].ink.top()) / 2;
  }
  return page;
}

int change(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The rows, between `top` and `bottom`, where most of the paper between
// columns x0 and x1 is marked: a row counts when at least half of its
// paper pixels (those light on the page) changed by more than `least`.
// First and last; -1 when no row is marked.
std::pair<int, int> marked_rows(const QImage& page, const QImage& out, int x0, int x1, int top, int bottom,
                                int least = 40) {
  int first = -1, last = -1;
  for (int y = std::max(top, 0); y <= std::min(bottom, page.height() - 1); ++y) {
    int paper = 0, marked = 0;
    for (int x = x0; x <= x1; ++x) {
      if (qGray(page.pixel(x, y)) < 200) continue;
      ++paper;
      marked += change(page.pixel(x, y), out.pixel(x, y)) > least ? 1 : 0;
    }
    if (paper > 0 && marked * 2 >= paper) {
      if (first < 0) first = y;
      last = y;
    }
  }
  return {first, last};
}

enum class Row { Top, Middle, Bottom };

const char* row_name(Row r) {
  switch (r) {
    case Row::Top:
      return "top ink row";
    case Row::Middle:
      return "middle";
    case Row::Bottom:
      return "bottom ink row";
  }
  return "";
}

const char* brush_name(OverlayHighlightStyle b) {
  switch (b) {
    case OverlayHighlightStyle::Rect:
      return "box";
    case OverlayHighlightStyle::Marker:
      return "marker";
    case OverlayHighlightStyle::Chisel:
      return "chisel";
    case OverlayHighlightStyle::Soft:
      return "soft";
    case OverlayHighlightStyle::Spotlight:
      return "spotlight";
  }
  return "";
}

class HighlighterX11 : public EditorX11Fixture {
 protected:
  void SetUp() override {
    EditorX11Fixture::SetUp();
    i18n::init("en-US");
  }

  static QImage copied(ShotAnnotateView* v) {
    orvel_app::annotate::deselect_all(v->model());
    QGuiApplication::clipboard()->clear();
    chord("c");
    QImage img;
    wait_for([&] { return !v->model().output_busy && !(img = clipboard_png()).isNull(); },
             std::chrono::seconds(30));
    return img.convertToFormat(QImage::Format_ARGB32);
  }
};

TEST_F(HighlighterX11, MarksEveryLineItIsPressedOnAndDrawsOnBlankAreas) {
  struct Case {
    OverlayHighlightStyle brush;
    Row row;
    int scale;
  };
  const Case cases[] = {
      {OverlayHighlightStyle::Marker, Row::Bottom, 1}, {OverlayHighlightStyle::Marker, Row::Top, 1},
      {OverlayHighlightStyle::Marker, Row::Middle, 1}, {OverlayHighlightStyle::Marker, Row::Bottom, 2},
      {OverlayHighlightStyle::Marker, Row::Top, 2},    {OverlayHighlightStyle::Rect, Row::Bottom, 1},
      {OverlayHighlightStyle::Rect, Row::Middle, 2},   {OverlayHighlightStyle::Rect, Row::Top, 2},
      {OverlayHighlightStyle::Soft, Row::Bottom, 2},   {OverlayHighlightStyle::Chisel, Row::Top, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(brush_name(c.brush)) + ", " + row_name(c.row) + ", " + std::to_string(c.scale) +
                 "x");
    const Page page = draw_page(c.scale);
    const int W = page.image.width(), H = page.image.height();
    CapturedShot shot;
    shot.pixels = share_pixels(hiding_support::bgra_of(page.image));
    shot.width = static_cast<uint32_t>(W);
    shot.height = static_cast<uint32_t>(H);
    shot.rect = {0, 0, static_cast<double>(W) / c.scale, static_cast<double>(H) / c.scale};
    ShotAnnotateView* v = open_placed(shot);
    ASSERT_NE(v, nullptr);
    EditorModel& m = v->model();
    m.look = {};
    ASSERT_TRUE(wait_for([&] { return v->composes_done() >= 1; }));
    ASSERT_TRUE(click_until(centre_of(v, u"shot-tool-highlighter"),
                            [&] { return m.tool == AnnotateTool::Highlighter; }));
    m.style.highlight_style = c.brush;
    const float preset = m.style.stroke_px;
    ASSERT_TRUE(activate(v));
    const auto point = [&](double x, double y) {
      return at(v, static_cast<float>(x / W), static_cast<float>(y / H));
    };
    // Every line, from a little into its first word to its end.
    std::vector<std::pair<int, int>> spans;
    for (size_t i = 0; i < page.lines.size(); ++i) {
      SCOPED_TRACE(kLines[i].text);
      const QRect ink = page.lines[i].ink;
      const double y = c.row == Row::Top      ? ink.top() + 0.5
                       : c.row == Row::Bottom ? ink.bottom() + 0.5
                                              : page.lines[i].baseline - page.lines[i].x_height / 2.0;
      const double x0 = ink.left() + 3.0 * c.scale, x1 = ink.right() - 1.0;
      const size_t before = m.doc.layers().size();
      drag(v, point(x0, y), point(x1, y), 8);
      ASSERT_TRUE(wait_for([&] { return !m.drag && m.doc.layers().size() == before + 1; }))
          << "the press marked nothing";
      EXPECT_EQ(m.doc.layers().back().mode, OverlayMode::Highlighter);
      spans.emplace_back(static_cast<int>(x0), static_cast<int>(x1));
    }
    // The blank part of the page.
    const double blank_y = page.blank.center().y();
    const double bx0 = W * 0.15, bx1 = W * 0.6;
    const size_t before = m.doc.layers().size();
    drag(v, point(bx0, blank_y), point(bx1, blank_y), 8);
    ASSERT_TRUE(wait_for([&] { return !m.drag && m.doc.layers().size() == before + 1; }))
        << "a drag on blank paper drew nothing";

    const QImage out = copied(v);
    ASSERT_EQ(out.size(), page.image.size());
    for (size_t i = 0; i < page.lines.size(); ++i) {
      SCOPED_TRACE(kLines[i].text);
      const Line& l = page.lines[i];
      // The middle half of the dragged columns: the ends of a round marker
      // taper.
      const int quarter = (spans[i].second - spans[i].first) / 4;
      const auto [top, bottom] = marked_rows(page.image, out, spans[i].first + quarter,
                                             spans[i].second - quarter, l.region_top, l.region_bottom);
      ASSERT_GE(top, 0) << "nothing of the line is marked";
      // The band covers the line's small letters, from the baseline up to
      // the x-height, and at least two thirds of its ink's height; it does
      // not reach half-way to the neighbouring lines.
      const int x_top = l.baseline - l.x_height;
      EXPECT_LE(top, x_top) << "the mark starts below the small letters' tops";
      EXPECT_GE(bottom, l.baseline - 1) << "the mark ends above the baseline";
      EXPECT_GE((bottom - top + 1) * 3, l.ink.height() * 2)
          << "rows " << top << ".." << bottom << " of ink " << l.ink.top() << ".." << l.ink.bottom();
      EXPECT_GT(top, l.region_top);
      EXPECT_LT(bottom, l.region_bottom);
    }
    // On the blank paper, a band as wide as the size preset: its body, the
    // rows painted at least 60 % as strongly as the strongest (the soft
    // brush fades out beyond it; the chisel's nib adds its round ends).
    const int q = static_cast<int>((bx1 - bx0) / 4);
    const int bx = static_cast<int>(bx0) + q, bxe = static_cast<int>(bx1) - q;
    int strongest = 0;
    for (int y = page.blank.top(); y < H; ++y)
      strongest = std::max(strongest, change(page.image.pixel(bx, y), out.pixel(bx, y)));
    const auto [btop, bbottom] =
        marked_rows(page.image, out, bx, bxe, page.blank.top(), H - 1, std::max(40, strongest * 6 / 10));
    ASSERT_GE(btop, 0) << "nothing is marked on the blank paper";
    EXPECT_NEAR(bbottom - btop + 1, preset, c.brush == OverlayHighlightStyle::Chisel ? 4.0 : 2.0)
        << "rows " << btop << ".." << bbottom;
    EXPECT_NEAR((btop + bbottom) / 2.0, blank_y, 2.0 * c.scale) << "the band follows the drag";
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
