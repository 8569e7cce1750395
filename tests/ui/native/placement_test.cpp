// Where the small windows go: the pure placement rules.
#include "ui/native/placement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "ui/windows/shot_scrolling/scroll_bar.hpp"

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
      {"a bar in the middle of the left side: beside it, at its size",
       QRect(0, 0, 400, 500),
       {},
       QRect(0, 0, 1366, 768),
       {QRect(0, 300, 600, 56)},
       QRect(600 + 4, 32, 400, 500)},
      {"a bar across the middle leaves the taller side",
       QRect(0, 0, 400, 450),
       {},
       QRect(0, 0, 1366, 768),
       {QRect(0, 300, 1366, 56)},
       QRect(4, 356 + 32, 400, 768 - 8 - 356 - 32)},
      {"a bar across the middle with too little room on either side: as asked, not squashed",
       QRect(233, 34, 900, 700),
       QSize(720, 520),
       QRect(0, 0, 1366, 768),
       {QRect(0, 300, 1366, 56)},
       QRect(233, 34, 900, 700)},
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

// The scrolling capture's bar waits under (or over) the picked area while
// Settings, History or an editor opens: on every monitor size and scale,
// each opens at its own size, beside, above or below the bar where it fits
// there, and under the bar only where no place clear of it holds it.
TEST(FoundationPlacement, AWindowBesideTheScrollingBarKeepsItsSize) {
  const QMargins frame(4, 32, 4, 8);
  struct Monitor {
    const char* what;
    QRect screen;  // logical
  } monitors[] = {
      {"1920 x 1080 at 1x", QRect(0, 0, 1920, 1080)},
      {"1280 x 1024 at 1x", QRect(0, 0, 1280, 1024)},
      {"1920 x 1080 at 1.5x", QRect(0, 0, 1280, 720)},
      {"1920 x 1080 at 2x", QRect(0, 0, 960, 540)},
      {"1280 x 1024 at 2x", QRect(0, 0, 640, 512)},
      {"a second 1280 x 1024 monitor right of 1920", QRect(1920, 0, 1280, 1024)},
  };
  struct Window {
    const char* what;
    QSize size, least;
  } windows[] = {
      {"Settings", {900, 700}, {720, 520}},
      {"History", {680, 560}, {360, 360}},
      {"the editor", {1432, 800}, {720, 480}},
  };
  // The picked area: most of the screen, the bar under it; a band across
  // the top, the bar under it with room below; the lower half, the bar over it.
  const auto areas = [](const QRect& s) {
    return std::vector<QRect>{
        QRect(s.x() + s.width() / 10, s.y() + s.height() / 10, s.width() * 8 / 10, s.height() * 6 / 10),
        QRect(s.x() + 40, s.y() + 40, s.width() - 80, s.height() / 4),
        QRect(s.x() + 40, s.y() + s.height() / 2, s.width() - 80, s.height() / 2 - 60)};
  };
  for (const Monitor& m : monitors) {
    const QRect room = m.screen.marginsRemoved(frame);
    for (const QRect& area : areas(m.screen)) {
      const orvel_ui::windows::shot_scrolling::ScrollArea picked{
          area.x(), area.y(), static_cast<uint32_t>(area.width()), static_cast<uint32_t>(area.height())};
      const QRect bar = orvel_ui::windows::shot_scrolling::scroll_bar_frame(
          picked, m.screen, orvel_ui::windows::shot_scrolling::ShotScrollBarView::kWidth,
          orvel_ui::windows::shot_scrolling::ShotScrollBarView::kHeight);
      const std::vector<QRect> bars{bar};
      for (const Window& w : windows) {
        SCOPED_TRACE(std::string(m.what) + ", " + w.what + ", bar at " + std::to_string(bar.x()) + "," +
                     std::to_string(bar.y()));
        QRect wanted(QPoint(), w.size);
        wanted.moveCenter(m.screen.center());
        const QRect got = fit_window_geometry(wanted, w.least, m.screen, frame, bars);
        const QSize whole = w.size.boundedTo(room.size()).expandedTo(w.least.boundedTo(room.size()));
        EXPECT_TRUE(room.contains(got))
            << got.x() << "," << got.y() << " " << got.width() << "x" << got.height();
        EXPECT_TRUE(got.width() >= whole.width() && got.height() >= whole.height() * 3 / 4)
            << "squashed to " << got.width() << "x" << got.height() << " of " << whole.width() << "x"
            << whole.height();
        const bool under = got.marginsAdded(frame).intersects(bar);
        if (!under) continue;
        EXPECT_EQ(got.size(), whole) << "under the bar only at its own size";
        // Under the bar only when no place in the room clear of it holds
        // the window at its size.
        bool place_clear = false;
        for (int y = room.top(); y + whole.height() <= room.bottom() + 1 && !place_clear; y += 2)
          for (int x = room.left(); x + whole.width() <= room.right() + 1 && !place_clear; x += 2)
            place_clear = !QRect(QPoint(x, y), whole).marginsAdded(frame).intersects(bar);
        EXPECT_FALSE(place_clear) << "it had room clear of the bar";
      }
    }
  }
  // Where they were squashed before: 1920 x 1080, the area most of the
  // screen, the bar under it at y 788. Settings and History move up clear
  // of it at their own sizes; the editor keeps most of its height above it.
  const QRect s(0, 0, 1920, 1080);
  const QRect bar = orvel_ui::windows::shot_scrolling::scroll_bar_frame({192, 60, 1536, 720}, s, 360, 48);
  ASSERT_EQ(bar, QRect(780, 788, 360, 48));
  const std::vector<QRect> bars{bar};
  EXPECT_EQ(fit_window_geometry(QRect(510, 190, 900, 700), QSize(720, 520), s, frame, bars),
            QRect(510, 788 - 8 - 700, 900, 700))
      << "Settings";
  EXPECT_EQ(fit_window_geometry(QRect(620, 260, 680, 560), QSize(360, 360), s, frame, bars),
            QRect(620, 788 - 8 - 560, 680, 560))
      << "History";
  EXPECT_EQ(fit_window_geometry(QRect(244, 140, 1432, 800), QSize(720, 480), s, frame, bars),
            QRect(244, 32, 1432, 788 - 8 - 32))
      << "the editor";
  // The bar high on the screen, 488 rows below it: the editor no longer
  // opens squashed into them but at its size, the bar over it.
  const QRect high = orvel_ui::windows::shot_scrolling::scroll_bar_frame({192, 60, 1536, 480}, s, 360, 48);
  const std::vector<QRect> high_bars{high};
  EXPECT_EQ(fit_window_geometry(QRect(244, 140, 1432, 800), QSize(720, 480), s, frame, high_bars),
            QRect(244, 140, 1432, 800));
}

}  // namespace
