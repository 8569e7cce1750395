// The mosaic hides what it is dragged over, on a real X server with openbox:
// lines of text rendered at several sizes and scales, a drag along a line
// from its very first glyph or a box across two lines, and the copied
// picture read back by the text recogniser. No word may survive, and nothing
// outside the layer's box may change.
#include <QtGui/QClipboard>
#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "app/annotate/hit_test.hpp"
#include "app/annotate/pending_hiding.hpp"
#include "app/annotate/selection.hpp"
#include "app/ocr/vision_ocr.hpp"
#include "app/redaction/text_band.hpp"
#include "base/text.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/hiding_support.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_app::OverlayMosaicStyle;
using orvel_app::annotate::AnnotateTool;
using orvel_app::annotate::EditorModel;
using orvel_app::annotate::hiding_growth_pending;
using picker_test::wait_for;
using namespace editor_test;

constexpr const char* kWords[] = {"line", "ERROR", "module"};

// The ink of the text in a shot: rows and columns holding a pixel darker than
// the white page.
struct Ink {
  int left = -1, right = -1, top = -1, bottom = -1;
};

// A white shot with `lines` lines of dark text `font_px` high, the first
// baseline at 2.2 line heights, the next 1.8 line heights below.
struct TextShot {
  CapturedShot shot;
  std::vector<Ink> lines;
  std::vector<int> x_mid;  // the row through the middle of each line's small letters
};

Ink ink_of(const QImage& img, int y0, int y1) {
  Ink ink;
  for (int y = std::max(y0, 0); y < std::min(y1, img.height()); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      if (qGray(row[x]) > 200) continue;
      if (ink.top < 0) ink.top = y;
      ink.bottom = y;
      ink.left = ink.left < 0 ? x : std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
    }
  }
  return ink;
}

TextShot text_shot(int font_px, const std::vector<QString>& texts) {
  QFont font("DejaVu Sans");
  font.setPixelSize(font_px);
  const QFontMetrics fm(font);
  const int pitch = fm.height() * 18 / 10;
  int width = 0;
  for (const QString& t : texts) width = std::max(width, fm.horizontalAdvance(t));
  width += 2 * font_px + 40;
  const int first = fm.height() * 22 / 10;
  const int height = std::max(first + pitch * static_cast<int>(texts.size()), 3 * fm.height() * 2);
  QImage img(width, height, QImage::Format_ARGB32);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(QColor(30, 30, 30));
    for (size_t i = 0; i < texts.size(); ++i)
      p.drawText(font_px + 20, first + pitch * static_cast<int>(i), texts[i]);
  }
  TextShot out;
  for (size_t i = 0; i < texts.size(); ++i) {
    const int base = first + pitch * static_cast<int>(i);
    out.lines.push_back(ink_of(img, base - fm.ascent() - 2, base + fm.descent() + 2));
    out.x_mid.push_back(base - fm.xHeight() / 2);
  }
  std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    std::memcpy(&px[static_cast<size_t>(y) * width * 4], img.constScanLine(y), width * 4);
  out.shot.pixels = share_pixels(std::move(px));
  out.shot.width = static_cast<uint32_t>(width);
  out.shot.height = static_cast<uint32_t>(height);
  out.shot.rect = {0, 0, static_cast<double>(width), static_cast<double>(height)};
  return out;
}

// The words of kWords the recogniser reads in a BGRA picture.
std::vector<std::string> words_read(const std::vector<uint8_t>& bgra, uint32_t w, uint32_t h) {
  auto text = orvel_app::vision_ocr::recognize_text(bgra, w, h);
  std::vector<std::string> found;
  if (!text) return {"(recogniser failed)"};
  const std::string lower = orvel_base::text::ascii_lower(*text);
  for (const char* word : kWords) {
    if (lower.find(orvel_base::text::ascii_lower(word)) != std::string::npos) found.push_back(word);
  }
  return found;
}

using hiding_support::bgra_of;

// The first glyph's stem: the middle of the first run of inked columns on
// the row `y`.
int first_stem_x(const CapturedShot& s, const Ink& ink, int y) {
  const uint8_t* row = s.pixels->data() + static_cast<size_t>(y) * s.width * 4;
  int x = ink.left;
  while (x <= ink.right && row[x * 4 + 1] > 200) ++x;
  int end = x;
  while (end <= ink.right && row[end * 4 + 1] <= 200) ++end;
  return (x + end) / 2;
}

struct HideCase {
  int text_px;  // the text's size at 1x
  int scale;    // 1x or 2x shot
  OverlayMosaicStyle style;
};

std::string case_name(const ::testing::TestParamInfo<HideCase>& info) {
  const HideCase& c = info.param;
  return std::to_string(c.text_px) + "px_" + std::to_string(c.scale) + "x_" +
         (c.style == OverlayMosaicStyle::Classic ? "mosaic" : "blur");
}

class HidingBase : public editor_test::EditorX11Fixture {
 protected:
  void SetUp() override {
    EditorX11Fixture::SetUp();
    i18n::init("en-US");
  }

  // An editor on `shot` with no look, its mosaic tool chosen by a click in
  // `style`, active for the drag; null when any step does not happen.
  ShotAnnotateView* open_with_mosaic(const CapturedShot& shot, OverlayMosaicStyle style) {
    ShotAnnotateView* v = open_placed(shot);
    if (v == nullptr) return nullptr;
    EditorModel& m = v->model();
    m.look = {};
    if (!wait_for([&] { return v->composes_done() >= 1; })) return nullptr;
    if (!click_until(centre_of(v, u"shot-tool-mosaic"), [&] { return m.tool == AnnotateTool::Mosaic; }))
      return nullptr;
    m.style.mosaic_style = style;
    return activate(v) ? v : nullptr;
  }

  // The picture Ctrl+C copies. With the new layer selected Ctrl+C would copy
  // the layer, and an earlier case's picture may still be on the clipboard.
  static QImage copied(ShotAnnotateView* v) {
    orvel_app::annotate::deselect_all(v->model());
    QGuiApplication::clipboard()->clear();
    chord("c");
    QImage img;
    wait_for([&] { return !v->model().output_busy && !(img = clipboard_png()).isNull(); },
             std::chrono::seconds(20));
    return img;
  }

  // Pixels of `img` that differ from the shot outside `box` (image px),
  // widened by one pixel for the box's own rounding.
  static size_t changed_outside(const QImage& img, const CapturedShot& shot, orvel_app::OverlayRect box) {
    size_t changed = 0;
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) {
        if (x >= box.x - 1 && x <= box.x + box.width + 1 && y >= box.y - 1 && y <= box.y + box.height + 1)
          continue;
        const uint8_t* p = shot.pixels->data() + (static_cast<size_t>(y) * shot.width + x) * 4;
        if (img.pixel(x, y) != qRgb(p[2], p[1], p[0])) ++changed;
      }
    }
    return changed;
  }
};

class HidingX11 : public HidingBase, public ::testing::WithParamInterface<HideCase> {};

// A drag along the line from its first glyph to its end: the layer takes
// the line's whole height, no word is read back from the copied picture and
// nothing outside the layer changes.
TEST_P(HidingX11, ADragAlongALineHidesEveryWordOfIt) {
  const HideCase c = GetParam();
  const TextShot t = text_shot(c.text_px * c.scale, {"line 15: ERROR at module_15.cpp:115"});
  const Ink& ink = t.lines[0];
  ASSERT_GE(ink.top, 0);
  ASSERT_EQ(words_read(std::vector<uint8_t>(*t.shot.pixels), t.shot.width, t.shot.height).size(), 3u)
      << "the recogniser reads the text before it is hidden";

  ShotAnnotateView* v = open_with_mosaic(t.shot, c.style);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  const float W = static_cast<float>(t.shot.width), H = static_cast<float>(t.shot.height);
  const int press_x = first_stem_x(t.shot, ink, t.x_mid[0]);
  drag(v, at(v, (press_x + 0.5f) / W, (t.x_mid[0] + 0.5f) / H),
       at(v, (ink.right + 3.0f) / W, (t.x_mid[0] + 0.5f) / H), 10);
  ASSERT_TRUE(wait_for([&] { return !m.doc.layers().empty() && !m.drag && !hiding_growth_pending(m); },
                       std::chrono::seconds(30)));
  const orvel_app::OverlayRect box = hiding_support::layers_bounds(m, W, H);
  EXPECT_LE(box.y, ink.top) << "the mosaic reaches the line's top";
  EXPECT_GE(box.y + box.height, ink.bottom + 1) << "the mosaic reaches the line's bottom";
  EXPECT_GE(box.x + box.width, ink.right) << "the mosaic runs to the line's end";

  const QImage img = copied(v);
  ASSERT_FALSE(img.isNull());
  ASSERT_EQ(img.width(), static_cast<int>(t.shot.width));
  EXPECT_EQ(changed_outside(img, t.shot, box), 0u) << "the pixels outside the layer stay as they were";
  EXPECT_EQ(words_read(bgra_of(img), t.shot.width, t.shot.height), std::vector<std::string>{})
      << "words read back from the copied picture";
}

INSTANTIATE_TEST_SUITE_P(
    SizesAndScales, HidingX11,
    ::testing::Values(
        HideCase{12, 1, OverlayMosaicStyle::Classic}, HideCase{24, 1, OverlayMosaicStyle::Classic},
        HideCase{40, 1, OverlayMosaicStyle::Classic}, HideCase{12, 2, OverlayMosaicStyle::Classic},
        HideCase{24, 2, OverlayMosaicStyle::Classic}, HideCase{40, 2, OverlayMosaicStyle::Classic},
        HideCase{12, 1, OverlayMosaicStyle::BlurSmooth}, HideCase{24, 1, OverlayMosaicStyle::BlurSmooth},
        HideCase{40, 1, OverlayMosaicStyle::BlurSmooth}, HideCase{12, 2, OverlayMosaicStyle::BlurSmooth},
        HideCase{24, 2, OverlayMosaicStyle::BlurSmooth}, HideCase{40, 2, OverlayMosaicStyle::BlurSmooth}),
    case_name);

class HidingLinesX11 : public HidingBase {};

// A box dragged from the first line into the second covers both lines
// whole; a press anywhere on a line finds the line's whole height.
TEST_F(HidingLinesX11, ABoxAcrossTwoLinesHidesBothWhole) {
  const TextShot t = text_shot(40, {"line 15: ERROR at module_15.cpp:115", "line 16: module ERROR again"});
  for (size_t i = 0; i < t.lines.size(); ++i) {
    const Ink& ink = t.lines[i];
    for (int x : {first_stem_x(t.shot, ink, t.x_mid[i]), (ink.left + ink.right) / 2, ink.right - 2}) {
      const auto band =
          orvel_app::text_band::detect_text_band(*t.shot.pixels, t.shot.width, t.shot.height, x, t.x_mid[i]);
      SCOPED_TRACE("line " + std::to_string(i) + " press at x " + std::to_string(x));
      if (!band) continue;  // a press between glyphs finds no line
      EXPECT_LE(static_cast<int>(band->y), ink.top);
      EXPECT_GE(static_cast<int>(band->y + band->height), ink.bottom + 1);
    }
  }

  ShotAnnotateView* v = open_with_mosaic(t.shot, OverlayMosaicStyle::Classic);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  const float W = static_cast<float>(t.shot.width), H = static_cast<float>(t.shot.height);
  const int press_x = first_stem_x(t.shot, t.lines[0], t.x_mid[0]);
  drag(v, at(v, (press_x + 0.5f) / W, (t.x_mid[0] + 0.5f) / H),
       at(v, (t.lines[0].right + 3.0f) / W, (t.x_mid[1] + 0.5f) / H), 10);
  ASSERT_TRUE(wait_for([&] { return !m.doc.layers().empty() && !m.drag && !hiding_growth_pending(m); },
                       std::chrono::seconds(30)));
  const orvel_app::OverlayRect box = hiding_support::layers_bounds(m, W, H);
  EXPECT_LE(box.y, t.lines[0].top) << "the box reaches the first line's top";
  EXPECT_GE(box.y + box.height, t.lines[1].bottom + 1) << "the box reaches the second line's bottom";

  const QImage img = copied(v);
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(changed_outside(img, t.shot, box), 0u);
  EXPECT_EQ(words_read(bgra_of(img), t.shot.width, t.shot.height), std::vector<std::string>{});
}

// A user presses a little before the line, not on it, and in the middle of
// the line stand a coloured tag with its own white text and a round avatar,
// both taller than the text: the drag still snaps to the line, the marks do
// not shrink the hiding size, and neither the mosaic nor the blur leaves a
// word readable.
TEST_F(HidingLinesX11, APressBeforeALineWithATagInItHidesEveryWord) {
  QFont font("DejaVu Sans");
  font.setPixelSize(40);
  const QFontMetrics fm(font);
  const QString first = "line 15: ERROR", second = "at module_15.cpp:115";
  const int left = 60, baseline = fm.height() * 2;
  const int tag_x = left + fm.horizontalAdvance(first) + 16, tag_w = 110;
  const int avatar = fm.height() + 12, avatar_x = tag_x + tag_w + 12;
  const int second_x = avatar_x + avatar + 16;
  const int width = second_x + fm.horizontalAdvance(second) + 60, height = fm.height() * 4;
  QImage page(width, height, QImage::Format_ARGB32);
  page.fill(Qt::white);
  QPainter p(&page);
  p.setRenderHint(QPainter::Antialiasing);
  p.setFont(font);
  p.setPen(QColor(30, 30, 30));
  p.drawText(left, baseline, first);
  p.drawText(second_x, baseline, second);
  const Ink ink = ink_of(page, 0, height);  // the text's, before the marks
  ASSERT_GE(ink.top, 0);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(210, 40, 60));
  p.drawRoundedRect(QRectF(tag_x, baseline - fm.ascent() - 8, tag_w, fm.ascent() + fm.descent() + 16), 8, 8);
  p.setBrush(QColor(40, 110, 220));
  p.drawEllipse(QRectF(avatar_x, baseline - fm.ascent() - 6, avatar, avatar));
  p.setPen(Qt::white);
  QFont small = font;
  small.setPixelSize(22);
  p.setFont(small);
  p.drawText(tag_x + 20, baseline - 8, "NEW");
  p.end();
  CapturedShot shot;
  shot.pixels = share_pixels(bgra_of(page));
  shot.width = static_cast<uint32_t>(width);
  shot.height = static_cast<uint32_t>(height);
  shot.rect = {0, 0, static_cast<double>(width), static_cast<double>(height)};
  ASSERT_EQ(words_read(*shot.pixels, shot.width, shot.height).size(), 3u);
  const int row = baseline - fm.xHeight() / 2;
  const float W = static_cast<float>(width), H = static_cast<float>(height);

  for (const OverlayMosaicStyle style : {OverlayMosaicStyle::Classic, OverlayMosaicStyle::BlurSmooth}) {
    SCOPED_TRACE(style == OverlayMosaicStyle::Classic ? "mosaic" : "blur");
    ShotAnnotateView* v = open_with_mosaic(shot, style);
    ASSERT_NE(v, nullptr);
    EditorModel& m = v->model();
    drag(v, at(v, (ink.left - 8 + 0.5f) / W, (row + 0.5f) / H),
         at(v, (ink.right + 3.0f) / W, (row + 0.5f) / H), 10);
    ASSERT_TRUE(wait_for([&] { return !m.doc.layers().empty() && !m.drag && !hiding_growth_pending(m); },
                         std::chrono::seconds(30)));
    const orvel_app::OverlayRect box = hiding_support::layers_bounds(m, W, H);
    EXPECT_LE(box.y, ink.top) << "the layer reaches the line's top";
    EXPECT_GE(box.y + box.height, ink.bottom + 1) << "the layer reaches the line's bottom";
    EXPECT_LE(box.x, ink.left) << "the layer starts at the first letter";
    EXPECT_GE(box.x + box.width, ink.right) << "the layer runs to the line's end";
    const QImage img = copied(v);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(changed_outside(img, shot, box), 0u) << "the pixels outside the layer stay as they were";
    EXPECT_EQ(words_read(bgra_of(img), shot.width, shot.height), std::vector<std::string>{})
        << "words read back from the copied picture";
  }
}

}  // namespace

namespace {

// Three terminal lines 20 px apart in a monospaced font: a drag pressed
// inside the middle line's long word, in every style that hides by cells,
// hides the whole word in the copied picture and leaves the pixels of the
// lines above and below as they were.
TEST_F(HidingLinesX11, ATerminalLineHidesWithoutTouchingItsNeighbours) {
  QFont font("DejaVu Sans Mono");
  font.setPixelSize(16);
  const QFontMetrics fm(font);
  const QString texts[] = {"login: module walter.brennan", "user: harriet.oakley ERROR",
                           "line Montrose 4471"};
  const int width = 520, height = 120, left = 16, first = 36;
  QImage page(width, height, QImage::Format_ARGB32);
  page.fill(Qt::white);
  {
    QPainter p(&page);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(QColor(20, 20, 20));
    for (int i = 0; i < 3; ++i) p.drawText(left, first + 20 * i, texts[i]);
  }
  // Each neighbour's ink: the pixels off white between the rows that part
  // it from the middle line.
  const int mid_base = first + 20;
  const Ink middle = ink_of(page, mid_base - fm.ascent() + 1, mid_base + fm.descent());
  ASSERT_GE(middle.top, 0);
  CapturedShot shot;
  shot.pixels = share_pixels(bgra_of(page));
  shot.width = static_cast<uint32_t>(width);
  shot.height = static_cast<uint32_t>(height);
  shot.rect = {0, 0, static_cast<double>(width), static_cast<double>(height)};
  const int press_x = left + fm.horizontalAdvance("user: harr");
  const int row = mid_base - fm.xHeight() / 2;
  const float W = static_cast<float>(width), H = static_cast<float>(height);

  for (const OverlayMosaicStyle style : {OverlayMosaicStyle::Classic, OverlayMosaicStyle::Dots}) {
    SCOPED_TRACE(style == OverlayMosaicStyle::Classic ? "mosaic" : "dots");
    ShotAnnotateView* v = open_with_mosaic(shot, style);
    ASSERT_NE(v, nullptr);
    EditorModel& m = v->model();
    drag(v, at(v, (press_x + 0.5f) / W, (row + 0.5f) / H), at(v, (middle.right + 3.0f) / W, (row + 0.5f) / H),
         10);
    ASSERT_TRUE(wait_for([&] { return !m.doc.layers().empty() && !m.drag && !hiding_growth_pending(m); },
                         std::chrono::seconds(30)));
    const QImage img = copied(v);
    ASSERT_FALSE(img.isNull());
    size_t neighbours_changed = 0;
    for (int y = 0; y < height; ++y) {
      if (y >= middle.top && y <= middle.bottom) continue;
      for (int x = 0; x < width; ++x) {
        if (qGray(page.pixel(x, y)) <= 200 && img.pixel(x, y) != page.pixel(x, y)) ++neighbours_changed;
      }
    }
    EXPECT_EQ(neighbours_changed, 0u) << "ink of the lines above and below changed";
    const auto text = orvel_app::vision_ocr::recognize_text(bgra_of(img), shot.width, shot.height);
    ASSERT_TRUE(text);
    const std::string lower = orvel_base::text::ascii_lower(*text);
    for (const char* piece : {"harri", "arrie", "rriet", "oakle", "error"})
      EXPECT_EQ(lower.find(piece), std::string::npos) << piece << " read back from: " << lower;
    EXPECT_NE(lower.find("montrose"), std::string::npos) << "the line below stays readable: " << lower;
  }
}

}  // namespace

namespace {

// The cases users met where a hiding drag left words readable, each in the
// real editor, the picture copied with Ctrl+C and read back: a box drawn
// tight around a line, a press on a line's bottom ink row, a drag along the
// leading between two close lines, text on photo-like noise, a 2x page too
// wide for the display image, and a green terminal pressed inside a word
// and on a line's top ink row.
struct UserCase {
  const char* name;
  const char* family;
  int px;
  QColor ink, paper;
  bool noise;
  int pitch;  // rows between baselines; 0: 1.5 line heights
  int width;
  std::vector<QString> lines;
  // The drag, from the line `line`: 0 box 3 px around its ink, 1 along its
  // bottom ink row, 2 along the leading below it, 3 along its middle from
  // before its first letter, 4 from the middle of `word` rightwards, 5
  // along its top ink row, 6 a box along the leading below it that cuts
  // two rows of its ink and two of the next line's.
  int kind;
  size_t line;
  QString word;
  std::vector<QString> hidden;  // no piece of these may be read back
  std::vector<QString> kept;    // these stay readable
};

const UserCase kUserCases[] = {
    {"tight_box",
     "DejaVu Sans",
     16,
     QColor(25, 25, 25),
     Qt::white,
     false,
     0,
     600,
     {"Password reset token Jackson", "Nothing here is touched"},
     0,
     0,
     {},
     {"Password", "reset", "token", "Jackson"},
     {"Nothing", "touched"}},
    {"bottom_row_12",
     "DejaVu Sans",
     12,
     QColor(25, 25, 25),
     Qt::white,
     false,
     0,
     500,
     {"Customer Pemberton Okafor", "Shipment Rockwell Harbor"},
     1,
     0,
     {},
     {"Customer", "Pemberton", "Okafor"},
     {"Shipment"}},
    {"bottom_row_14",
     "DejaVu Sans",
     14,
     QColor(25, 25, 25),
     Qt::white,
     false,
     0,
     500,
     {"Account Holloway Fernsby", "Shipment Rockwell Harbor"},
     1,
     0,
     {},
     {"Account", "Holloway", "Fernsby"},
     {"Shipment"}},
    {"leading",
     "DejaVu Sans",
     14,
     QColor(25, 25, 25),
     Qt::white,
     false,
     19,
     500,
     {"Customer Pemberton Okafor", "Account Holloway Fernsby"},
     2,
     0,
     {},
     {"Holloway", "Fernsby"},
     {}},
    {"leading_box",
     "DejaVu Sans",
     16,
     QColor(25, 25, 25),
     Qt::white,
     false,
     0,
     600,
     {"Nothing here is touched", "Password reset token Jackson", "Account Holloway Fernsby",
      "Shipment Rockwell Harbor"},
     6,
     1,
     {},
     // The box reaches the descender of the J and the tops of the next
     // line: the words of the line above that stand on the baseline are
     // not touched.
     {"Jackson", "Account", "Holloway", "Fernsby"},
     {"Nothing", "Shipment", "Password", "reset"}},
    {"noise",
     "DejaVu Sans",
     16,
     QColor(10, 10, 10),
     QColor(175, 165, 150),
     true,
     0,
     600,
     {"Password reset token Jackson", "Nothing here is touched"},
     3,
     0,
     {},
     {"Password", "reset", "token", "Jackson"},
     {}},
    {"wide_2x",
     "DejaVu Sans",
     32,
     QColor(255, 255, 255),
     QColor(30, 90, 200),
     false,
     0,
     2400,
     {"Password reset token Jackson", "Account Holloway Fernsby"},
     4,
     0,
     "reset",
     {"reset", "token", "Jackson"},
     {"Holloway"}},
    {"terminal_word",
     "DejaVu Sans Mono",
     16,
     QColor(80, 230, 90),
     QColor(16, 18, 16),
     false,
     20,
     520,
     {"login: walter.brennan", "name: Gabriel Montrose", "user: harriet.oakley"},
     4,
     1,
     "Montrose",
     {"Montrose"},
     {"walter", "harriet"}},
    {"terminal_top_row",
     "DejaVu Sans Mono",
     16,
     QColor(80, 230, 90),
     QColor(16, 18, 16),
     false,
     20,
     520,
     {"login: walter.brennan", "user: harriet.oakley", "name: Gabriel Montrose"},
     5,
     1,
     {},
     {"harriet"},
     {"walter", "Montrose"}},
};

class HidingUserCasesX11 : public HidingBase, public ::testing::WithParamInterface<UserCase> {};

TEST_P(HidingUserCasesX11, NoTouchedWordIsReadBackFromTheCopy) {
  const UserCase& c = GetParam();
  QFont font(c.family);
  font.setPixelSize(c.px);
  const QFontMetrics fm(font);
  const int pitch = c.pitch > 0 ? c.pitch : fm.height() * 3 / 2;
  const int left = 24, first = fm.height() + fm.ascent();
  const int height = first + pitch * static_cast<int>(c.lines.size()) + fm.height();
  QImage page(c.width, height, QImage::Format_ARGB32);
  page.fill(c.paper);
  if (c.noise) {
    std::mt19937 rng(7);
    std::normal_distribution<double> grain(0.0, 14.0);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const double n = grain(rng) + 22.0 * std::sin(x / 37.0) * std::cos(y / 23.0);
        const auto ch = [&](int v) { return std::clamp(static_cast<int>(v + n), 0, 255); };
        page.setPixel(x, y, qRgb(ch(c.paper.red()), ch(c.paper.green()), ch(c.paper.blue())));
      }
    }
  }
  {
    QPainter p(&page);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(c.ink);
    for (size_t i = 0; i < c.lines.size(); ++i)
      p.drawText(left, first + pitch * static_cast<int>(i), c.lines[i]);
  }
  // The line's ink: pixels far from the paper within its rows.
  const int base = first + pitch * static_cast<int>(c.line);
  int top = -1, bottom = -1, ink_left = c.width, ink_right = -1;
  for (int y = base - fm.ascent(); y <= base + fm.descent(); ++y) {
    for (int x = 0; x < c.width; ++x) {
      const QRgb px = page.pixel(x, y);
      if (std::abs(qGray(px) - qGray(c.ink.rgb())) > 60) continue;
      if (top < 0) top = y;
      bottom = y;
      ink_left = std::min(ink_left, x);
      ink_right = std::max(ink_right, x);
    }
  }
  ASSERT_GE(top, 0);
  const std::vector<uint8_t> before = bgra_of(page);
  for (const QString& w : c.hidden) {
    ASSERT_EQ(hiding_support::words_read(before, c.width, height, {w}).size(), 1u)
        << w.toStdString() << " is readable before";
  }
  // The drag, in image pixels.
  QPointF from, to;
  const int mid = base - fm.xHeight() / 2;
  const int word_x = left + fm.horizontalAdvance(c.lines[c.line].left(c.lines[c.line].indexOf(c.word))) +
                     fm.horizontalAdvance(c.word) / 2;
  switch (c.kind) {
    case 0:
      from = {ink_left - 3.0, top - 3.0}, to = {ink_right + 4.0, bottom + 4.0};
      break;
    case 1:
      from = {ink_left + 1.0, bottom + 0.5}, to = {ink_right + 4.0, bottom + 0.5};
      break;
    case 2:
      from = {ink_left - 2.0, base + fm.descent() + (pitch - fm.height()) / 2.0},
      to = {ink_right + 4.0, base + fm.descent() + (pitch - fm.height()) / 2.0};
      break;
    case 3:
      from = {ink_left - 8.0, mid + 0.5}, to = {ink_right + 4.0, mid + 0.5};
      break;
    case 4:
      from = {word_x + 0.5, mid + 0.5}, to = {ink_right + 4.0, mid + 0.5};
      break;
    case 5:
      from = {ink_left + 30.0, top + 0.5}, to = {ink_right + 4.0, top + 0.5};
      break;
    default: {
      // The next line's top ink row.
      int next_top = -1;
      for (int y = bottom + 1; y < height && next_top < 0; ++y) {
        for (int x = 0; x < c.width; ++x) {
          if (std::abs(qGray(page.pixel(x, y)) - qGray(c.ink.rgb())) <= 60) {
            next_top = y;
            break;
          }
        }
      }
      from = {ink_left - 4.0, bottom - 1.0}, to = {ink_right + 4.0, next_top + 2.0};
      break;
    }
  }
  CapturedShot shot;
  shot.pixels = share_pixels(std::vector<uint8_t>(before));
  shot.width = static_cast<uint32_t>(c.width);
  shot.height = static_cast<uint32_t>(height);
  shot.rect = {0, 0, static_cast<double>(c.width), static_cast<double>(height)};
  const float W = static_cast<float>(c.width), H = static_cast<float>(height);
  for (const OverlayMosaicStyle style : {OverlayMosaicStyle::Classic, OverlayMosaicStyle::BlurSecure}) {
    SCOPED_TRACE(style == OverlayMosaicStyle::Classic ? "mosaic" : "blur");
    ShotAnnotateView* v = open_with_mosaic(shot, style);
    ASSERT_NE(v, nullptr);
    EditorModel& m = v->model();
    drag(v, at(v, from.x() / W, from.y() / H), at(v, to.x() / W, to.y() / H), 10);
    ASSERT_TRUE(wait_for([&] { return !m.doc.layers().empty() && !m.drag && !hiding_growth_pending(m); },
                         std::chrono::seconds(30)));
    const QImage img = copied(v);
    ASSERT_FALSE(img.isNull());
    ASSERT_EQ(img.width(), c.width);
    const std::vector<uint8_t> after = bgra_of(img);
    EXPECT_EQ(hiding_support::words_read(after, c.width, height, c.hidden), std::vector<std::string>{})
        << "read back from the copy";
    for (const QString& w : c.kept)
      EXPECT_EQ(hiding_support::words_read(after, c.width, height, {w}).size(), 1u)
          << w.toStdString() << " stays readable";
  }
}

INSTANTIATE_TEST_SUITE_P(UserCases, HidingUserCasesX11, ::testing::ValuesIn(kUserCases),
                         [](const ::testing::TestParamInfo<UserCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
