// The rules of the OCR result window that need no window: where it opens,
// which text a selection stands for, which part of a line shows selected,
// where the context menu opens and how a pixel buffer becomes a picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/windows/shot_ocr/shot_ocr.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_record/pixels.hpp"

namespace {

using namespace orvel_ui::windows;
namespace so = orvel_ui::windows::shot_ocr;

OcrLine line(std::string text) { return OcrLine{std::move(text), 0, 0, 10, 10}; }

OcrSelection range(size_t l1, size_t o1, size_t l2, size_t o2) {
  return OcrSelection{OcrSelection::Range, false, {l1, o1}, {l2, o2}};
}

TEST(OcrWindowRules, WindowRectangle) {
  struct Case {
    const char* name;
    CaptureRect rect;
    QRectF want;
  } cases[] = {
      {"ordinary region", {100, 200, 300, 120}, {100, 178, 300, 120 + 66}},
      {"top of the screen: the band is cut at 0", {50, 10, 300, 120}, {50, 0, 300, 186}},
      {"narrow and low region grows to 48", {5, 40, 20, 12}, {5, 18, 48, 48 + 66}},
      {"exactly at 22", {0, 22, 48, 48}, {0, 0, 48, 114}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(so::window_rect(c.rect), c.want);
  }
}

// The window over another window's picture (the editor's): the page keeps
// the picture's shape, and the whole window, band and toolbar included,
// stays within the area it may cover.
TEST(OcrWindowRules, RectOverAShownPicture) {
  const QRectF area(300, 140, 900, 600);  // a canvas at (300, 140)
  struct Case {
    const char* name;
    QRectF picture;
    uint32_t w, h;
    CaptureRect want;
  } cases[] = {
      {"fits: the picture's own place", {400, 300, 600, 200}, 900, 300, {400, 300, 600, 200}},
      {"over the band: moved down", {400, 150, 600, 200}, 900, 300, {400, 162, 600, 200}},
      {"over the toolbar: moved up", {400, 600, 600, 130}, 600, 130, {400, 696 - 130, 600, 130}},
      {"too large: the largest that fits, centred", {100, 0, 1400, 1400}, 1000, 1000, {533, 162, 534, 534}},
      {"too wide: limited by the width", {0, 300, 2000, 100}, 2000, 100, {300, 327.5, 900, 45}},
      {"nothing shown: pixel for point in the middle", {}, 400, 200, {550, 329, 400, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaptureRect got = so::rect_over(c.picture, area, c.w, c.h);
    EXPECT_NEAR(got.x, c.want.x, 0.01);
    EXPECT_NEAR(got.y, c.want.y, 0.01);
    EXPECT_NEAR(got.width, c.want.width, 0.01);
    EXPECT_NEAR(got.height, c.want.height, 0.01);
    const QRectF window = so::window_rect(got);
    EXPECT_TRUE(area.adjusted(-0.01, -0.01, 0.01, 0.01).contains(window))
        << window.x() << "," << window.y() << " " << window.width() << "x" << window.height();
  }
}

TEST(OcrWindowRules, SelectionText) {
  // "é" and "中" are two and three bytes.
  const std::vector<OcrLine> lines = {line("Hello world"), line("caf\xC3\xA9 \xE4\xB8\xAD"),
                                      line("third line"), line("   ")};
  struct Case {
    const char* name;
    OcrSelection sel;
    std::string want;
  } cases[] = {
      {"no selection", {}, ""},
      {"inside one line", range(0, 6, 0, 11), "world"},
      {"head before anchor", range(0, 5, 0, 0), "Hello"},
      {"empty range", range(0, 3, 0, 3), ""},
      {"offset beyond the line is clamped", range(0, 6, 0, 99), "world"},
      {"straddles a two-byte character", range(1, 0, 1, 4), ""},
      {"ends inside a three-byte character", range(1, 6, 1, 8), ""},
      {"whole multi-byte characters", range(1, 3, 1, 9), "\xC3\xA9 \xE4\xB8\xAD"},
      {"line index past the end", range(9, 0, 9, 3), ""},
      {"three lines: tail, whole, head", range(0, 6, 2, 5), "world\ncaf\xC3\xA9 \xE4\xB8\xAD\nthird"},
      {"reversed over lines", range(2, 5, 0, 6), "world\ncaf\xC3\xA9 \xE4\xB8\xAD\nthird"},
      {"first piece inside a character is left out", range(1, 4, 2, 5), "third"},
      {"last piece inside a character is left out", range(0, 6, 1, 8), "world"},
      {"range running past the last line", range(2, 6, 40, 0), "line\n   "},
      {"select all",
       {OcrSelection::All, false, {}, {}},
       "Hello world\ncaf\xC3\xA9 \xE4\xB8\xAD\nthird line\n   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(so::selection_text(lines, c.sel), c.want);
  }
  // Select all over blank lines stands for nothing.
  EXPECT_EQ(so::selection_text({line(" "), line("\xE3\x80\x80")}, {OcrSelection::All, false, {}, {}}), "");
}

TEST(OcrWindowRules, LineSelection) {
  using R = std::optional<std::pair<size_t, size_t>>;
  const auto p = [](size_t a, size_t b) { return R(std::pair<size_t, size_t>{a, b}); };
  struct Case {
    const char* name;
    OcrSelection sel;
    size_t index, n;
    R want;
  } cases[] = {
      {"none", {}, 0, 5, std::nullopt},
      {"all", {OcrSelection::All, false, {}, {}}, 3, 5, p(0, 5)},
      {"all over an empty line", {OcrSelection::All, false, {}, {}}, 3, 0, std::nullopt},
      {"same line", range(1, 4, 1, 2), 1, 5, p(2, 4)},
      {"same line, end clamped", range(1, 2, 1, 9), 1, 5, p(2, 5)},
      {"same line, other line", range(1, 2, 1, 4), 0, 5, std::nullopt},
      {"start line", range(1, 2, 3, 1), 1, 5, p(2, 5)},
      {"start line at its end", range(1, 5, 3, 1), 1, 5, std::nullopt},
      {"end line", range(1, 2, 3, 3), 3, 5, p(0, 3)},
      {"end line at 0", range(1, 2, 3, 0), 3, 5, std::nullopt},
      {"between", range(1, 2, 3, 3), 2, 5, p(0, 5)},
      {"outside", range(1, 2, 3, 3), 4, 5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(so::line_selection(c.sel, c.index, c.n), c.want);
  }
}

TEST(OcrWindowRules, MenuStaysInside) {
  EXPECT_EQ(so::menu_position({20, 30}, 400, 300), QPointF(20, 30));
  EXPECT_EQ(so::menu_position({390, 30}, 400, 300), QPointF(400 - 168 - 6, 30));
  EXPECT_EQ(so::menu_position({20, 290}, 400, 300), QPointF(20, 300 - 68 - 6));
  EXPECT_EQ(so::menu_position({100, 100}, 120, 60), QPointF(6, 6));
}

TEST(OcrWindowRules, PictureFromPixels) {
  const std::vector<uint8_t> px = {10, 20, 30, 255, 40, 50, 60, 255};
  QImage ok = so::bgra_image(px.data(), px.size(), 2, 1);
  ASSERT_EQ(ok.size(), QSize(2, 1));
  EXPECT_EQ(ok.pixel(1, 0), qRgba(60, 50, 40, 255));

  // Short buffer: opaque black of the asked size.
  QImage black = so::bgra_image(px.data(), px.size(), 3, 2);
  ASSERT_EQ(black.size(), QSize(3, 2));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(black.pixel(x, y), qRgba(0, 0, 0, 255));

  // Zero sides are taken as 1.
  EXPECT_EQ(so::bgra_image(nullptr, 0, 0, 0).size(), QSize(1, 1));
  EXPECT_EQ(so::bgra_image(SharedPixels{}, 4, 0).size(), QSize(4, 1));
}

TEST(OcrWindowRules, Blank) {
  EXPECT_TRUE(so::is_blank(""));
  EXPECT_TRUE(so::is_blank(" \t\n\xE3\x80\x80\xC2\xA0"));
  EXPECT_FALSE(so::is_blank("  x "));
  EXPECT_FALSE(so::is_blank("\xE4\xB8\xAD"));
}

}  // namespace
