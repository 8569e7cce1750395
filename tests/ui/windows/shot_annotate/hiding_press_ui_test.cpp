// The mosaic tool, in its mosaic and its blur style, hides a line of text
// wherever the drag is pressed: before
// the line's first letter, in the gap between two words, inside a word or on
// its first stroke, and leftwards from past the line's end. Lines are drawn
// with Qt in eight styles and several sizes, the drag goes through the
// editor model's own press, move and release, the picture through the
// output path every copy takes, and the text recogniser reads it back: no
// word the drag touched may be read, and the layer spans the line's ink.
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

struct Style {
  const char* name;
  const char* family;
  bool bold;
  bool italic;
  QColor ink;
  QColor paper;
};

const Style kStyles[] = {
    {"serif", "DejaVu Serif", false, false, QColor(25, 25, 25), QColor(255, 255, 255)},
    {"bold", "DejaVu Sans", true, false, QColor(25, 25, 25), QColor(255, 255, 255)},
    {"italic", "DejaVu Sans", false, true, QColor(25, 25, 25), QColor(255, 255, 255)},
    {"light_grey", "DejaVu Sans", false, false, QColor(150, 150, 150), QColor(255, 255, 255)},
    {"yellow_on_green", "DejaVu Sans", false, false, QColor(255, 225, 40), QColor(30, 110, 50)},
    {"white_on_dark", "DejaVu Sans", false, false, QColor(240, 240, 240), QColor(32, 36, 42)},
    {"cjk", "WenQuanYi Micro Hei", false, false, QColor(25, 25, 25), QColor(255, 255, 255)},
    {"bold_italic", "DejaVu Sans", true, true, QColor(25, 25, 25), QColor(255, 255, 255)},
    // Plain text, for the presses on ink that blur used to leave readable.
    {"regular", "DejaVu Sans", false, false, QColor(25, 25, 25), QColor(255, 255, 255)},
};
constexpr size_t kTableStyles = 8;

// Three words; the press kinds aim at the middle one.
const std::vector<QString> kLatinLines[] = {
    {"reset", "Confidential", "token"},
    {"Private", "Winchester", "location"},
    {"Medical", "Thompson", "record"},
};
const std::vector<QString> kCjkLine = {"银行", "账户密码", "转账"};

enum class Press { Before, Between, MidWord, OnInk, LeftwardsFromPastTheEnd };

const char* press_name(Press p) {
  switch (p) {
    case Press::Before:
      return "before";
    case Press::Between:
      return "between";
    case Press::MidWord:
      return "midword";
    case Press::OnInk:
      return "onink";
    case Press::LeftwardsFromPastTheEnd:
      return "leftwards";
  }
  return "";
}

struct Case {
  size_t style;
  int px;
  Press press;
  int before_gap;  // for Press::Before: blank columns between the press and the first letter
};

// A line of text drawn on its own picture, with where its words and ink lie.
struct Line {
  QImage image;
  std::vector<QString> words;
  std::vector<std::pair<int, int>> word_ink;  // first and last inked column of each word
  int ink_top = -1, ink_bottom = -1;
  int mid_row = 0;  // through the middle of the small letters
};

bool is_ink(QRgb px, const QColor& paper) {
  return std::abs(qRed(px) - paper.red()) + std::abs(qGreen(px) - paper.green()) +
             std::abs(qBlue(px) - paper.blue()) >
         60;
}

Line draw_line(const Style& st, int px, const std::vector<QString>& words) {
  QFont font(st.family);
  font.setPixelSize(px);
  font.setBold(st.bold);
  font.setItalic(st.italic);
  font.setHintingPreference(QFont::PreferNoHinting);
  const QFontMetrics fm(font);
  QString text;
  std::vector<std::pair<int, int>> spans;  // advance range of each word
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    const int start = fm.horizontalAdvance(text);
    text += words[i];
    spans.emplace_back(start, fm.horizontalAdvance(text));
  }
  const int left = 3 * px;
  const int width = left + fm.horizontalAdvance(text) + 3 * px;
  const int height = fm.height() * 3;
  const int baseline = fm.height() + fm.ascent();
  Line out;
  out.image = QImage(width, height, QImage::Format_ARGB32);
  out.image.fill(st.paper);
  {
    QPainter p(&out.image);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(st.ink);
    p.drawText(left, baseline, text);
  }
  out.words = words;
  out.mid_row = baseline - std::max(fm.xHeight(), px / 3) / 2;
  // Each word's ink: the inked columns within its advance, widened by the
  // slant of italics into the next word's space.
  std::vector<int> column_ink(static_cast<size_t>(width), 0);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(out.image.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      if (!is_ink(row[x], st.paper)) continue;
      ++column_ink[static_cast<size_t>(x)];
      if (out.ink_top < 0) out.ink_top = y;
      out.ink_bottom = y;
    }
  }
  const int slack = px / 4;
  for (const auto& [a, b] : spans) {
    int first = -1, last = -1;
    for (int x = left + a - slack; x <= left + b + slack && x < width; ++x) {
      if (column_ink[static_cast<size_t>(x)] == 0) continue;
      if (first < 0) first = x;
      last = x;
    }
    out.word_ink.emplace_back(first, last);
  }
  return out;
}

PointerInput at(float x, float y) { return PointerInput{{x + 0.5f, y + 0.5f}, {}, 1}; }

// Press at `from`, ten moves on the same row, release at `to`.
void drag_along(EditorModel& m, int from, int to, int row) {
  canvas_press(m, at(static_cast<float>(from), static_cast<float>(row)));
  for (int i = 1; i <= 10; ++i)
    canvas_move(m, at(static_cast<float>(from + (to - from) * i / 10), static_cast<float>(row)));
  canvas_release(m, at(static_cast<float>(to), static_cast<float>(row)));
}

std::vector<Case> cases() {
  const int sizes[] = {16, 24, 32, 40};
  const Press presses[] = {Press::Before, Press::Between, Press::MidWord, Press::OnInk,
                           Press::LeftwardsFromPastTheEnd};
  const int gaps[] = {2, 8, 14};
  std::vector<Case> out;
  size_t n = 0;
  for (size_t s = 0; s < kTableStyles; ++s) {
    for (size_t k = 0; k < 4; ++k, ++n) {
      const Press p = presses[(s + k) % std::size(presses)];
      out.push_back({s, sizes[(s + 3 * k) % std::size(sizes)], p, gaps[n % std::size(gaps)]});
    }
  }
  // Lines a blur pressed on their first letter left readable: regular 24,
  // bold 24 and 32 px.
  for (const auto& [style, px] : {std::pair<size_t, int>{8, 24}, {1, 24}, {1, 32}})
    out.push_back({style, px, Press::OnInk, 0});
  return out;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  std::string n =
      std::string(kStyles[c.style].name) + "_" + std::to_string(c.px) + "px_" + press_name(c.press);
  if (c.press == Press::Before) n += std::to_string(c.before_gap);
  return n;
}

class HidingPress : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { test_support::gallery::app(); }
};

TEST_P(HidingPress, NoWordTheDragTouchesIsReadAndTheLayerSpansItsInk) {
  const Case c = GetParam();
  const Style& st = kStyles[c.style];
  const bool cjk = std::string(st.name) == "cjk";
  const Line line = draw_line(st, c.px, cjk ? kCjkLine : kLatinLines[c.style % std::size(kLatinLines)]);
  ASSERT_GE(line.ink_top, 0);
  for (const auto& [a, b] : line.word_ink) ASSERT_GE(a, 0) << "every word has ink";
  const int w = line.image.width(), h = line.image.height();
  const int line_right = line.word_ink.back().second;

  // Where the drag starts and ends, and the first word it touches.
  int from = 0, to = line_right + 4;
  size_t first_word = 0;
  switch (c.press) {
    case Press::Before:
      from = line.word_ink[0].first - 1 - c.before_gap;
      break;
    case Press::Between:
      from = (line.word_ink[0].second + line.word_ink[1].first) / 2;
      first_word = 1;
      break;
    case Press::MidWord:
      from = (line.word_ink[1].first + line.word_ink[1].second) / 2;
      first_word = 1;
      break;
    case Press::OnInk:
      from = line.word_ink[0].first + 1;
      break;
    case Press::LeftwardsFromPastTheEnd:
      from = line_right + 6;
      to = (line.word_ink[1].first + line.word_ink[1].second) / 2;
      first_word = 1;
      break;
  }
  const std::vector<QString> touched(line.words.begin() + static_cast<ptrdiff_t>(first_word),
                                     line.words.end());
  ASSERT_EQ(words_read(bgra_of(line.image), w, h, touched).size(), touched.size())
      << "the recogniser reads the line before it is hidden";
  const int cover_left = line.word_ink[first_word].first;

  for (const OverlayMosaicStyle style : {OverlayMosaicStyle::Classic, OverlayMosaicStyle::BlurSmooth}) {
    SCOPED_TRACE(style == OverlayMosaicStyle::Classic ? "mosaic" : "blur");
    auto m = editor_on(line.image);
    choose_tool(*m, AnnotateTool::Mosaic, nullptr);
    m->style.mosaic_style = style;
    drag_along(*m, from, to, line.mid_row);
    ASSERT_GE(m->doc.layers().size(), 1u);
    const OverlayRect box = hiding_support::layers_bounds(*m, static_cast<float>(w), static_cast<float>(h));
    EXPECT_LE(box.y, line.ink_top) << "the layer reaches the line's top";
    EXPECT_GE(box.y + box.height, line.ink_bottom + 1) << "the layer reaches the line's bottom";
    EXPECT_LE(box.x, cover_left) << "the layer starts at the first word it touches";
    EXPECT_GE(box.x + box.width, line_right + 1) << "the layer runs to the line's end";
    const auto out = compose_output(take_output_snapshot(*m), orvel_ui::windows::look_functions());
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, static_cast<uint32_t>(w));
    EXPECT_EQ(words_read(out->pixels, w, h, touched), std::vector<std::string>{})
        << "words read back from the hidden line";
  }
}

INSTANTIATE_TEST_SUITE_P(StylesSizesAndPresses, HidingPress, ::testing::ValuesIn(cases()), case_name);

}  // namespace
