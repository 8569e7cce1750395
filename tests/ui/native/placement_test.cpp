// Where the small windows go: the pure placement rules.
#include "ui/native/placement.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using namespace orvel_ui::native;

const QRectF kVisible(0, 30, 1920, 1050);  // a screen below a 30 px top panel

TEST(FoundationPlacement, BadgeSitsInsideTheTopRightCorner) {
  EXPECT_EQ(badge_frame(QRectF(100, 200, 400, 300)), QRectF(452, 208, 40, 40));
}

TEST(FoundationPlacement, ToastIsCentredAboveTheBottom) {
  EXPECT_EQ(toast_frame(kVisible, QSizeF(300, 50)), QRectF(810, 30 + 1050 - 96 - 50, 300, 50));
}

TEST(FoundationPlacement, ShotOverlayCorners) {
  const QSizeF size(320, 200);
  struct Case {
    int corner;
    double offset;
    QRectF expected;
  };
  const Case cases[] = {
      {0, 0, {16, 46, 320, 200}},
      {1, 0, {1920 - 16 - 320, 46, 320, 200}},
      {2, 0, {16, 1080 - 16 - 200, 320, 200}},
      {3, 0, {1584, 864, 320, 200}},
      {7, 0, {1584, 864, 320, 200}},    // any other corner is bottom-right
      {0, 210, {16, 256, 320, 200}},    // stacked below the first one
      {3, 210, {1584, 654, 320, 200}},  // stacked above the first one
      {2, -40, {16, 864, 320, 200}},    // a negative offset counts as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "corner " << c.corner << " offset " << c.offset);
    EXPECT_EQ(shot_overlay_frame(kVisible, size, c.corner, c.offset), c.expected);
  }
}

TEST(FoundationPlacement, BarResizesAroundItsCentreOnlyForRealChanges) {
  const QRectF current(700, 1000, 490, 56);
  EXPECT_FALSE(bar_frame(current, QSizeF(490.3, 56)).has_value());
  EXPECT_FALSE(bar_frame(current, QSizeF(490, 55.6)).has_value());
  EXPECT_EQ(bar_frame(current, QSizeF(400, 72)), QRectF(745, 992, 400, 72));
}

TEST(FoundationPlacement, DropdownKeepsItsTopAndStaysInsideTheScreen) {
  const QRectF screen(0, 0, 1000, 800);
  // Moved left to end 8 px inside the right edge, top edge kept.
  EXPECT_EQ(dropdown_frame(QRectF(900, 100, 160, 48), screen, 200, 300), QRectF(792, 100, 200, 300));
  // A screen narrower than the dropdown: the left edge 8 px inside.
  EXPECT_EQ(dropdown_frame(QRectF(50, 100, 160, 48), QRectF(0, 0, 150, 800), 200, 300),
            QRectF(8, 100, 200, 300));
  // Without a screen x stays.
  EXPECT_EQ(dropdown_frame(QRectF(-40, 100, 160, 48), std::nullopt, 200, 48), QRectF(-40, 100, 200, 48));
  // Nothing changes by half a pixel or more: the frame is left alone.
  EXPECT_FALSE(dropdown_frame(QRectF(100, 100, 200, 300), screen, 200.4, 299.7).has_value());
}

TEST(FoundationPlacement, WindowFramesHaveAMinimumSize) {
  EXPECT_EQ(min_window_frame(QRectF(10, 20, 50, 40)), QRectF(10, 20, 80, 60));
  EXPECT_EQ(min_window_frame(QRectF(10, 20, 500, 400)), QRectF(10, 20, 500, 400));
}

TEST(FoundationPlacement, ScreenAtAPointIsHalfOpen) {
  const std::vector<QRectF> screens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}, {-1024, 0, 1024, 768}};
  EXPECT_EQ(screen_bounds_at(screens, {0, 0}), screens[0]);
  EXPECT_EQ(screen_bounds_at(screens, {1919.5, 500}), screens[0]);
  EXPECT_EQ(screen_bounds_at(screens, {1920, 500}), screens[1]);  // the right edge belongs to the next one
  EXPECT_EQ(screen_bounds_at(screens, {-1, 767}), screens[2]);
  EXPECT_EQ(screen_bounds_at(screens, {-1, 768}), QRectF(0, 0, 1920, 1080));  // nowhere: the primary's size
  EXPECT_FALSE(screen_bounds_at({}, {0, 0}).has_value());
}

TEST(FoundationPlacement, HoleEdges) {
  const QRect hole(100, 100, 50, 40);
  EXPECT_TRUE(hole_contains(hole, {100, 100}));
  EXPECT_TRUE(hole_contains(hole, {149, 139}));
  EXPECT_FALSE(hole_contains(hole, {150, 120}));  // right edge
  EXPECT_FALSE(hole_contains(hole, {120, 140}));  // bottom edge
  EXPECT_FALSE(hole_contains(hole, {99, 120}));
}

TEST(FoundationPlacement, OverlayDisplayIds) {
  EXPECT_EQ(overlay_display_id("3"), 3u);
  EXPECT_EQ(overlay_display_id("+3"), 3u);
  EXPECT_EQ(overlay_display_id("  12 "), 12u);
  EXPECT_EQ(overlay_display_id("4294967295"), 4294967295u);
  EXPECT_FALSE(overlay_display_id("4294967296").has_value());
  EXPECT_FALSE(overlay_display_id("12x").has_value());
  EXPECT_FALSE(overlay_display_id("-1").has_value());
  EXPECT_FALSE(overlay_display_id("+").has_value());
  EXPECT_FALSE(overlay_display_id("").has_value());
}

TEST(FoundationPlacement, AWindowOpensWithinTheWorkAreaAndClearOfTheBars) {
  const QMargins frame(4, 32, 4, 8);
  const QRect bar(383, 700, 600, 56);  // a capture bar near the bottom of 1366 x 768
  struct Case {
    const char* what;
    QRect wanted;
    QSize least;
    QRect area;
    std::vector<QRect> bars;
    QRect fitted;
  } cases[] = {
      {"fits as asked",
       QRect(100, 100, 400, 300),
       {},
       QRect(0, 0, 1920, 1080),
       {},
       QRect(100, 100, 400, 300)},
      {"900 x 700 centred on 1024 x 600: shrunk, its title bar on the screen",
       QRect(62, -50, 900, 700),
       QSize(720, 520),
       QRect(0, 0, 1024, 600),
       {},
       QRect(62, 32, 900, 560)},
      {"at 2x on 1920 x 1080 (960 x 540 logical): within it whole",
       QRect(30, -80, 900, 700),
       QSize(720, 520),
       QRect(0, 0, 960, 540),
       {},
       QRect(30, 32, 900, 500)},
      {"a work area below a top panel",
       QRect(0, 0, 300, 200),
       {},
       QRect(0, 30, 1366, 738),
       {},
       QRect(4, 62, 300, 200)},
      {"under the bar: above it",
       QRect(233, 34, 900, 700),
       QSize(720, 520),
       QRect(0, 0, 1366, 768),
       {bar},
       QRect(233, 32, 900, 700 - 32 - 8)},
      {"clear of the bar already: stays",
       QRect(10, 40, 300, 200),
       {},
       QRect(0, 0, 1366, 768),
       {bar},
       QRect(10, 40, 300, 200)},
      {"a bar on another screen counts for nothing",
       QRect(100, 100, 400, 300),
       {},
       QRect(0, 0, 1366, 768),
       {QRect(2000, 100, 600, 56)},
       QRect(100, 100, 400, 300)},
      {"a bar in the middle leaves the taller side",
       QRect(0, 0, 400, 500),
       {},
       QRect(0, 0, 1366, 768),
       {QRect(0, 300, 600, 56)},
       QRect(4, 356 + 32, 400, 768 - 8 - 356 - 32)},
      // A question at the bars' level over the middle and the capture bar
      // below it: the band below the question holds the capture bar, and
      // no band between them holds a small window.
      {"under a question above the capture bar: as asked, never under the capture bar",
       QRect(343, 104, 680, 560),
       QSize(360, 360),
       QRect(0, 0, 1366, 768),
       {bar, QRect(473, 200, 420, 300)},
       QRect(343, 104, 680, 560)},
      {"under a question above the capture bar: the band between them",
       QRect(620, 260, 680, 560),
       QSize(360, 360),
       QRect(0, 0, 1920, 1080),
       {QRect(660, 1000, 600, 56), QRect(750, 100, 420, 300)},
       QRect(620, 432, 680, 560)},
      {"on a second screen to the right",
       QRect(1900, 100, 800, 600),
       {},
       QRect(1920, 0, 1280, 1024),
       {},
       QRect(1924, 100, 800, 600)},
      {"a frameless window on a screen smaller than its least size",
       QRect(-20, -20, 1200, 900),
       QSize(1100, 800),
       QRect(0, 0, 1024, 600),
       {},
       QRect(0, 0, 1024, 600)},
  };
  for (const Case& c : cases) {
    const QMargins m =
        std::string_view(c.what).find("frameless") != std::string_view::npos ? QMargins() : frame;
    EXPECT_EQ(fit_window_geometry(c.wanted, c.least, c.area, m, c.bars), c.fitted) << c.what;
  }
}

}  // namespace
