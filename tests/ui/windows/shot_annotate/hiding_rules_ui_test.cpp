// What a hiding drag covers, across the pictures users hide text on: pages
// of three lines in proportional fonts from 12 to 48 px, bold, italic and
// Chinese, terminal lines 20 px apart, and lines on dark and coloured bars
// running the picture's whole width. The drag is pressed before a line, in
// a word space, inside a word, on ink, on the line's top or bottom ink row,
// leftwards from past its end, as a short drag, as a box over two lines and
// from one line into the next, with every hiding style. The picture every
// copy takes is read back by the text recogniser, which may read no word the
// drag touched, and compared with the shot: what changed lies on the dragged
// lines, and no pixel of a line the drag did not reach changes.
#include <gtest/gtest.h>

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "app/annotate/gestures.hpp"
#include "app/annotate/hit_test.hpp"
#include "app/annotate/output.hpp"
#include "app/annotate/tools.hpp"
#include "app/ocr/vision_ocr.hpp"
#include "support/gallery.hpp"
#include "ui/windows/shot_annotate/hiding_support.hpp"
#include "ui/windows/shot_annotate/outputs.hpp"

namespace {

using namespace orvel_app;
using namespace orvel_app::annotate;
using hiding_support::bgra_of;
using hiding_support::editor_on;
using hiding_support::words_read;

// How a page of three lines looks.
struct Look {
  const char* name;
  const char* family;
  int px;
  bool bold;
  bool italic;
  QColor ink;
  QColor paper;  // the bar under each line; the page around the bars is white
  int pitch;     // rows from one baseline to the next; 0 for 1.6 line heights
  bool terminal;
};

const QColor kWhite(255, 255, 255);

const Look kLooks[] = {
    {"sans12", "DejaVu Sans", 12, false, false, QColor(25, 25, 25), kWhite, 0, false},
    {"serif16", "DejaVu Serif", 16, false, false, QColor(25, 25, 25), kWhite, 0, false},
    {"sans24", "DejaVu Sans", 24, false, false, QColor(25, 25, 25), kWhite, 0, false},
    {"sans48", "DejaVu Sans", 48, false, false, QColor(25, 25, 25), kWhite, 0, false},
    {"bold20", "DejaVu Sans", 20, true, false, QColor(25, 25, 25), kWhite, 0, false},
    {"italic20", "DejaVu Sans", 20, false, true, QColor(25, 25, 25), kWhite, 0, false},
    {"cjk24", "WenQuanYi Micro Hei", 24, false, false, QColor(25, 25, 25), kWhite, 0, false},
    {"light_on_black18", "DejaVu Sans", 18, false, false, QColor(235, 235, 235), QColor(22, 24, 28), 0,
     false},
    {"white_on_blue18", "DejaVu Sans", 18, false, false, QColor(255, 255, 255), QColor(30, 80, 200), 0,
     false},
    {"yellow_on_green18", "DejaVu Sans", 18, true, false, QColor(255, 225, 40), QColor(30, 110, 50), 0,
     false},
    {"grey_on_light_grey20", "DejaVu Sans", 20, false, false, QColor(80, 80, 80), QColor(225, 225, 225), 0,
     false},
    // xterm at 12 and 16 px, its lines 20 px apart.
    {"term12", "DejaVu Sans Mono", 12, false, false, QColor(20, 20, 20), kWhite, 20, true},
    {"term16", "DejaVu Sans Mono", 16, false, false, QColor(20, 20, 20), kWhite, 20, true},
    {"term16_dark", "DejaVu Sans Mono", 16, false, false, QColor(220, 220, 220), QColor(16, 16, 16), 20,
     true},
};

const std::vector<QString> kLatin[] = {
    {"Shipment", "Rockwell", "Harbor"},
    {"Customer", "Pemberton", "Okafor"},
    {"Account", "Holloway", "Fernsby"},
};
const std::vector<QString> kTerminal[] = {
    {"login:", "walter.brennan"},
    {"user:", "harriet.oakley", "Gabriel"},
    {"Montrose", "secret:", "quintessa"},
};
const std::vector<QString> kCjk[] = {
    {"银行", "账户密码"}, {"客户", "身份证号", "转账"}, {"医疗", "病历记录"}};

// What hides the text: the mosaic tool in each of its styles, and the
// highlighter (which marks rather than hides).
enum class Hider { Classic, Dots, Stripes, Solid, BlurSmooth, BlurSecure, Highlighter };

const char* hider_name(Hider h) {
  constexpr const char* names[] = {"classic", "dots",       "stripes",    "solid",
                                   "blur",    "blursecure", "highlighter"};
  return names[static_cast<size_t>(h)];
}

enum class Press { Before, Gap, MidWord, OnInk, TopRow, BottomRow, Leftwards, Short, Box, IntoNext };

const char* press_name(Press p) {
  constexpr const char* names[] = {"before",    "gap",       "midword", "onink", "toprow",
                                   "bottomrow", "leftwards", "short",   "box",   "intonext"};
  return names[static_cast<size_t>(p)];
}

struct Case {
  size_t look;
  Press press;
  Hider hider;
};

// One drawn line: its words, the inked columns of each, its ink rows.
struct Line {
  std::vector<QString> words;
  std::vector<std::pair<int, int>> word_ink;
  int ink_top = -1, ink_bottom = -1;
  int mid_row = 0;  // through the middle of the small letters
};

struct Page {
  QImage image;
  std::vector<Line> lines;
  std::vector<int8_t> owner;  // per pixel: the line whose ink it is, or -1
};

bool differs(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 60;
}

Page draw_page(const Look& lk) {
  QFont font(lk.family);
  font.setPixelSize(lk.px);
  font.setBold(lk.bold);
  font.setItalic(lk.italic);
  font.setHintingPreference(QFont::PreferNoHinting);
  const QFontMetrics fm(font);
  const bool cjk = std::string(lk.family).find("WenQuanYi") != std::string::npos;
  const std::vector<QString>* texts = cjk ? kCjk : lk.terminal ? kTerminal : kLatin;
  const int pitch = lk.pitch > 0 ? lk.pitch : fm.height() * 16 / 10;
  const int left = lk.terminal ? 16 : 3 * lk.px;
  const int width = 1000;
  const int first = 2 * fm.height() + fm.ascent();
  const int height = first + 2 * pitch + 2 * fm.height() + fm.descent();
  Page page;
  page.image = QImage(width, height, QImage::Format_ARGB32);
  page.image.fill(kWhite);
  QPainter p(&page.image);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font);
  for (int i = 0; i < 3; ++i) {
    const int baseline = first + i * pitch;
    // Bars run the whole width, a few rows of white between them.
    if (lk.paper != kWhite) {
      const int bar_top = lk.terminal ? baseline - fm.ascent() : baseline - fm.ascent() - pitch / 5;
      const int bar_h = lk.terminal ? pitch : fm.height() + 2 * (pitch / 5) - 4;
      p.fillRect(0, bar_top, width, bar_h, lk.paper);
    }
    QString text;
    std::vector<std::pair<int, int>> advances;
    for (size_t k = 0; k < texts[i].size(); ++k) {
      if (k > 0) text += ' ';
      const int start = fm.horizontalAdvance(text);
      text += texts[i][k];
      advances.emplace_back(start, fm.horizontalAdvance(text));
    }
    p.setPen(lk.ink);
    p.drawText(left, baseline, text);
    Line line;
    line.words = texts[i];
    line.mid_row = baseline - std::max(fm.xHeight(), lk.px / 3) / 2;
    for (const auto& a : advances) line.word_ink.emplace_back(left + a.first, left + a.second);
    page.lines.push_back(std::move(line));
  }
  p.end();
  page.owner.assign(static_cast<size_t>(width) * height, -1);
  // The ink of each line: pixels off its paper between the midpoints to the
  // neighbouring baselines.
  for (int i = 0; i < 3; ++i) {
    Line& line = page.lines[static_cast<size_t>(i)];
    const int baseline = first + i * pitch;
    const int y0 = i == 0 ? 0 : baseline - pitch + fm.descent() + 1;
    const int y1 = i == 2 ? height - 1 : baseline + fm.descent();
    const QRgb paper = lk.paper.rgb();
    std::vector<int> column_ink(static_cast<size_t>(width), 0);
    for (int y = std::max(y0, 0); y <= y1; ++y) {
      for (int x = 0; x < width; ++x) {
        const QRgb px = page.image.pixel(x, y);
        if (!differs(px, paper) || !differs(px, kWhite.rgb())) continue;
        ++column_ink[static_cast<size_t>(x)];
        page.owner[static_cast<size_t>(y) * width + x] = static_cast<int8_t>(i);
        if (line.ink_top < 0) line.ink_top = y;
        line.ink_bottom = y;
      }
    }
    const int slack = lk.px / 4;
    for (auto& [a, b] : line.word_ink) {
      int lo = -1, hi = -1;
      for (int x = std::max(a - slack, 0); x <= std::min(b + slack, width - 1); ++x) {
        if (column_ink[static_cast<size_t>(x)] == 0) continue;
        if (lo < 0) lo = x;
        hi = x;
      }
      a = lo;
      b = hi;
    }
  }
  return page;
}

PointerInput at(int x, int y) { return PointerInput{{x + 0.5f, y + 0.5f}, {}, 1}; }

// Press at `from`, twelve moves on the straight way, release at `to`.
void drag(EditorModel& m, std::pair<int, int> from, std::pair<int, int> to) {
  canvas_press(m, at(from.first, from.second));
  for (int i = 1; i <= 12; ++i) {
    canvas_move(m, at(from.first + (to.first - from.first) * i / 12,
                      from.second + (to.second - from.second) * i / 12));
  }
  canvas_release(m, at(to.first, to.second));
}

void choose(EditorModel& m, Hider h) {
  switch (h) {
    case Hider::Highlighter:
      choose_tool(m, AnnotateTool::Highlighter, nullptr);
      return;
    default:
      choose_tool(m, AnnotateTool::Mosaic, nullptr);
      m.style.mosaic_style = static_cast<OverlayMosaicStyle>(static_cast<int>(h));
  }
}

// The first column of `line` inked on `row`, within its first word.
int inked_column_on(const QImage& img, const Line& line, int row, const QColor& paper) {
  for (int x = line.word_ink.front().first; x <= line.word_ink.back().second; ++x) {
    const QRgb px = img.pixel(x, row);
    if (differs(px, paper.rgb()) && differs(px, kWhite.rgb())) return x;
  }
  return line.word_ink.front().first;
}

// Where a press kind starts and ends on line 1 of a page (line 2 for the
// drags over two lines).
struct Gesture {
  std::pair<int, int> from, to;
  size_t first_line, last_line;
};

Gesture gesture_of(const Page& page, const Look& lk, Press press) {
  const Line& l = page.lines[1];
  const Line& n = page.lines[2];
  const int end = l.word_ink.back().second;
  const auto mid = [](std::pair<int, int> w) { return (w.first + w.second) / 2; };
  // Inside the first half of the second word.
  const int in_word = l.word_ink[1].first + (l.word_ink[1].second - l.word_ink[1].first) / 3;
  switch (press) {
    case Press::Before:
      return {{l.word_ink[0].first - 10, l.mid_row}, {end + 4, l.mid_row}, 1, 1};
    case Press::Gap:
      return {{(l.word_ink[0].second + l.word_ink[1].first) / 2, l.mid_row}, {end + 4, l.mid_row}, 1, 1};
    case Press::MidWord:
      return {{in_word, l.mid_row}, {end + 4, l.mid_row}, 1, 1};
    case Press::OnInk:
      return {
          {inked_column_on(page.image, l, l.mid_row, lk.paper) + 1, l.mid_row}, {end + 4, l.mid_row}, 1, 1};
    case Press::TopRow:
      return {{inked_column_on(page.image, l, l.ink_top, lk.paper), l.ink_top}, {end + 4, l.ink_top}, 1, 1};
    case Press::BottomRow:
      return {{inked_column_on(page.image, l, l.ink_bottom, lk.paper), l.ink_bottom},
              {end + 4, l.ink_bottom},
              1,
              1};
    case Press::Leftwards:
      return {{end + 6, l.mid_row}, {in_word, l.mid_row}, 1, 1};
    case Press::Short:
      return {{in_word, l.mid_row}, {in_word + std::max(lk.px / 2, 5), l.mid_row}, 1, 1};
    case Press::Box:
      return {{l.word_ink[0].first + 1, l.mid_row},
              {std::max(end, n.word_ink.back().second) + 3, n.mid_row},
              1,
              2};
    case Press::IntoNext:
      return {{in_word, l.mid_row}, {mid(n.word_ink[1]) + 2, n.mid_row}, 1, 2};
  }
  return {};
}

std::vector<Case> cases() {
  std::vector<Case> out;
  const Press all[] = {Press::Before,    Press::Gap,       Press::MidWord, Press::OnInk, Press::TopRow,
                       Press::BottomRow, Press::Leftwards, Press::Short,   Press::Box,   Press::IntoNext};
  const Hider hiders[] = {Hider::Classic, Hider::Dots,       Hider::Stripes,
                          Hider::Solid,   Hider::BlurSmooth, Hider::BlurSecure};
  // Every look meets every press once over the table, each with a hiding
  // style of its own in turn.
  size_t n = 0;
  for (size_t lk = 0; lk < std::size(kLooks); ++lk) {
    for (size_t k = 0; k < 4; ++k, ++n) {
      const Press p = all[(lk * 3 + k) % std::size(all)];
      out.push_back({lk, p, hiders[n % std::size(hiders)]});
    }
  }
  // The faults users met: every style on a terminal, the bars pressed just
  // before their first letter, the edge rows of small lines.
  for (size_t h = 0; h < std::size(hiders); ++h) out.push_back({12, Press::MidWord, hiders[h]});
  for (size_t lk : {7, 8, 9, 10, 13}) out.push_back({lk, Press::Before, Hider::BlurSmooth});
  for (size_t lk : {0, 1, 11}) {
    out.push_back({lk, Press::TopRow, Hider::Classic});
    out.push_back({lk, Press::BottomRow, Hider::Classic});
  }
  for (size_t lk : {11, 12, 2}) out.push_back({lk, Press::IntoNext, Hider::Classic});
  // Dots over every kind of page.
  for (size_t lk : {2, 3, 7, 9, 12}) out.push_back({lk, Press::Before, Hider::Dots});
  return out;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  return std::string(kLooks[c.look].name) + "_" + press_name(c.press) + "_" + hider_name(c.hider) + "_" +
         std::to_string(info.index);
}

class HidingRules : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { test_support::gallery::app(); }
};

TEST_P(HidingRules, NoWordTheDragTouchesIsReadAndNoOtherLineChanges) {
  const Case c = GetParam();
  const Look& lk = kLooks[c.look];
  const Page page = draw_page(lk);
  for (const Line& l : page.lines) {
    ASSERT_GE(l.ink_top, 0);
    for (const auto& [a, b] : l.word_ink) ASSERT_GE(a, 0) << "every word has ink";
  }
  const int w = page.image.width(), h = page.image.height();
  const Gesture g = gesture_of(page, lk, c.press);
  const int lo = std::min(g.from.first, g.to.first), hi = std::max(g.from.first, g.to.first);
  std::vector<QString> touched;
  for (size_t i = g.first_line; i <= g.last_line; ++i) {
    const Line& l = page.lines[i];
    for (size_t k = 0; k < l.words.size(); ++k) {
      if (l.word_ink[k].second >= lo && l.word_ink[k].first <= hi) touched.push_back(l.words[k]);
    }
  }
  ASSERT_FALSE(touched.empty());
  // The words the recogniser reads before they are hidden (small grey
  // text loses a word or two).
  std::vector<QString> readable;
  const std::vector<std::string> read_before = words_read(bgra_of(page.image), w, h, touched);
  for (const QString& word : touched) {
    if (std::find(read_before.begin(), read_before.end(), word.toStdString()) != read_before.end())
      readable.push_back(word);
  }
  ASSERT_GE(readable.size() * 2, touched.size()) << "the recogniser reads most of the lines before";

  auto m = editor_on(page.image);
  choose(*m, c.hider);
  drag(*m, g.from, g.to);
  ASSERT_GE(m->doc.layers().size(), 1u) << "the drag adds a layer";
  const auto out = compose_output(take_output_snapshot(*m), orvel_ui::windows::look_functions());
  ASSERT_TRUE(out);
  ASSERT_EQ(out->width, static_cast<uint32_t>(w));
  const QImage after(out->pixels.data(), w, h, QImage::Format_ARGB32);

  // What changed, row by row, and how much of it is ink of a line the drag
  // did not reach.
  std::vector<int> changed_rows(static_cast<size_t>(h), 0);
  std::vector<int> changed_ink(page.lines.size(), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (after.pixel(x, y) == page.image.pixel(x, y)) continue;
      ++changed_rows[static_cast<size_t>(y)];
      const int8_t owner = page.owner[static_cast<size_t>(y) * w + x];
      if (owner >= 0) ++changed_ink[static_cast<size_t>(owner)];
    }
  }
  const OverlayRect box = hiding_support::layers_bounds(*m, static_cast<float>(w), static_cast<float>(h));
  SCOPED_TRACE("layers x " + std::to_string(box.x) + " y " + std::to_string(box.y) + " w " +
               std::to_string(box.width) + " h " + std::to_string(box.height));
  const Line& first = page.lines[g.first_line];
  const Line& last = page.lines[g.last_line];
  for (size_t i = 0; i < page.lines.size(); ++i) {
    if (i >= g.first_line && i <= g.last_line) continue;
    EXPECT_EQ(changed_ink[i], 0) << "ink changed on line " << i << ", which the drag did not reach";
  }
  // The margin takes the glyphs' anti-aliased edge and the layer's own.
  const int margin = std::max(4, lk.px / 4 + 2);
  int outside = 0;
  for (int y = 0; y < h; ++y) {
    if (y < first.ink_top - margin || y > last.ink_bottom + margin)
      outside += changed_rows[static_cast<size_t>(y)];
  }
  EXPECT_EQ(outside, 0) << "pixels changed more than " << margin << " rows off the dragged lines";

  EXPECT_EQ(words_read(out->pixels, w, h, readable), std::vector<std::string>{})
      << "words read back from the hidden lines";
}

INSTANTIATE_TEST_SUITE_P(LooksPressesAndStyles, HidingRules, ::testing::ValuesIn(cases()), case_name);

// The highlighter marks a line whether it is pressed on its ink or a little
// before its first letter, in its marker and its box styles.
class HighlighterPress : public ::testing::TestWithParam<std::tuple<size_t, int, OverlayHighlightStyle>> {
 protected:
  static void SetUpTestSuite() { test_support::gallery::app(); }
};

TEST_P(HighlighterPress, MarksTheWholeLine) {
  const auto [look, before, style] = GetParam();
  const Look& lk = kLooks[look];
  const Page page = draw_page(lk);
  const Line& l = page.lines[1];
  const int w = page.image.width(), h = page.image.height();
  auto m = editor_on(page.image);
  choose(*m, Hider::Highlighter);
  m->style.highlight_style = style;
  const int press = before > 0 ? l.word_ink.front().first - before
                               : inked_column_on(page.image, l, l.mid_row, lk.paper) + 1;
  drag(*m, {press, l.mid_row}, {l.word_ink.back().second + 4, l.mid_row});
  ASSERT_EQ(m->doc.layers().size(), 1u) << "the press marks the line";
  const auto out = compose_output(take_output_snapshot(*m), orvel_ui::windows::look_functions());
  ASSERT_TRUE(out);
  const QImage after(out->pixels.data(), w, h, QImage::Format_ARGB32);
  int left = w, right = -1, top = h, bottom = -1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (after.pixel(x, y) == page.image.pixel(x, y)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  EXPECT_LE(left, l.word_ink.front().first + 1) << "the mark starts at the first letter";
  EXPECT_GE(right, l.word_ink.back().second - 1) << "the mark runs to the last letter";
  EXPECT_LE(top, l.mid_row - lk.px / 4) << "the mark is as tall as the line";
  EXPECT_GE(bottom, l.mid_row + lk.px / 4) << "the mark is as tall as the line";
}

INSTANTIATE_TEST_SUITE_P(
    BeforeAndOnInk, HighlighterPress,
    ::testing::Combine(::testing::Values(size_t{2}, size_t{8}, size_t{12}), ::testing::Values(10, 0),
                       ::testing::Values(OverlayHighlightStyle::Marker, OverlayHighlightStyle::Rect)));

// Pressed on the bottom ink row of a line with descenders (the foot of a
// p, a y, a g), where the row holds too little ink for the line search,
// the highlighter still marks the line the glyph stands on.
class HighlighterBottomRow : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {
 protected:
  static void SetUpTestSuite() { test_support::gallery::app(); }
};

TEST_P(HighlighterBottomRow, MarksTheLineOfThePressedGlyph) {
  const auto [look, line] = GetParam();
  const Look& lk = kLooks[look];
  const Page page = draw_page(lk);
  const Line& l = page.lines[line];
  const int w = page.image.width(), h = page.image.height();
  auto m = editor_on(page.image);
  choose(*m, Hider::Highlighter);
  m->style.highlight_style = OverlayHighlightStyle::Marker;
  const int press = inked_column_on(page.image, l, l.ink_bottom, lk.paper);
  drag(*m, {press, l.ink_bottom}, {l.word_ink.back().second + 4, l.ink_bottom});
  ASSERT_EQ(m->doc.layers().size(), 1u) << "the press marks the line";
  const auto out = compose_output(take_output_snapshot(*m), orvel_ui::windows::look_functions());
  ASSERT_TRUE(out);
  const QImage after(out->pixels.data(), w, h, QImage::Format_ARGB32);
  int top = h, bottom = -1, right = -1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (after.pixel(x, y) == page.image.pixel(x, y)) continue;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
      right = std::max(right, x);
    }
  }
  EXPECT_LE(top, l.mid_row) << "the mark covers the line's body";
  EXPECT_GE(bottom, l.mid_row) << "the mark covers the line's body";
  EXPECT_GE(right, l.word_ink.back().second - 1) << "the mark runs to the last letter";
}

// Lines 0 and 2 hold descenders in every look: Shipment, Fernsby; login,
// quintessa; the Chinese lines' lowest strokes.
INSTANTIATE_TEST_SUITE_P(DescenderLines, HighlighterBottomRow,
                         ::testing::Combine(::testing::Values(size_t{0}, size_t{1}, size_t{2}, size_t{4},
                                                              size_t{8}, size_t{11}, size_t{12}),
                                            ::testing::Values(size_t{0}, size_t{2})));

}  // namespace
