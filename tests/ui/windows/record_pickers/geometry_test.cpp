// The arithmetic of the recording source pickers: areas from drags (signed,
// never shifted), the minimum size, where the Start row goes, the guide
// window around an area or display, the window under the pointer and the
// dimming around it.
#include "ui/windows/record_pickers/geometry.hpp"

#include <gtest/gtest.h>

#include "ui/window_list_support.hpp"

namespace {

namespace rp = orvel_ui::windows::record_pickers;
using orvel_capture::WindowInfo;
using window_list::win;

TEST(RecordPickerGeometry, AreaFromDragKeepsSignedCornersAndTheSize) {
  struct Case {
    QPointF origin, a, b;
    rp::PickRect want;
  };
  const Case cases[] = {
      {{0, 0}, {100, 150}, {500, 400}, {100, 150, 400, 250}},
      // Dragged up and left: the same rectangle.
      {{0, 0}, {500, 400}, {100, 150}, {100, 150, 400, 250}},
      // A display left of or above the primary one: the origin is negative
      // and stays so; the size is what was dragged.
      {{-1200, 0}, {100, 150}, {500, 400}, {-1100, 150, 400, 250}},
      {{0, -800}, {10, 20}, {210, 120}, {10, -780, 200, 100}},
      {{-1200, -800}, {0, 0}, {160, 90}, {-1200, -800, 160, 90}},
      // Halves round away from zero, on both sides of zero.
      {{0, 0}, {10.5, 10.5}, {170.5, 100.5}, {11, 11, 160, 90}},
      {{-100, 0}, {-0.5, 0}, {159.4, 90}, {-101, 0, 160, 90}},
      // A click without movement.
      {{30, 40}, {5, 5}, {5, 5}, {35, 45, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rp::area_from_drag(c.origin, c.a, c.b), c.want)
        << c.origin.x() << "," << c.origin.y() << " " << c.a.x() << "," << c.a.y();
  }
}

TEST(RecordPickerGeometry, MinimumSizeIsInclusive) {
  EXPECT_TRUE(rp::large_enough({0, 0, 160, 90}));
  EXPECT_FALSE(rp::large_enough({0, 0, 159, 90}));
  EXPECT_FALSE(rp::large_enough({0, 0, 160, 89}));
  EXPECT_TRUE(rp::large_enough({-5000, -5000, 4000, 3000}));
}

TEST(RecordPickerGeometry, ControlsRowGoesAboveWhenBelowHasNoRoom) {
  EXPECT_DOUBLE_EQ(rp::controls_row_top(100, 200, 800), 312);
  // 12 + 44 below the selection would pass the viewport's bottom less 8.
  EXPECT_DOUBLE_EQ(rp::controls_row_top(500, 200, 800), 712);
  EXPECT_DOUBLE_EQ(rp::controls_row_top(500, 250, 800), 448);
  EXPECT_DOUBLE_EQ(rp::controls_row_top(40, 720, 800), 8) << "never closer than 8 to the top";
  EXPECT_DOUBLE_EQ(rp::controls_row_top(100, 636, 800), 748);
  EXPECT_DOUBLE_EQ(rp::controls_row_top(100, 637, 800), 48);
}

TEST(RecordPickerGeometry, GuideWindowLiesOutsideAnAreaAndOnADisplay) {
  EXPECT_EQ(rp::guide_window_rect({100, 150, 400, 250}, false), QRect(96, 146, 408, 258));
  EXPECT_EQ(rp::guide_window_rect({-1100, -50, 400, 250}, false), QRect(-1104, -54, 408, 258));
  EXPECT_EQ(rp::guide_window_rect({1200, 0, 1200, 800}, true), QRect(1200, 0, 1200, 800));
  EXPECT_EQ(rp::guide_window_rect({5, 5, 2, 1}, true), QRect(5, 5, 8, 8)) << "at least 8 x 8";
}

TEST(RecordPickerGeometry, WindowUnderThePointer) {
  // Listed front to back; 2 is large and in front of 1, 3 ties 4 in stacking.
  const std::vector<WindowInfo> list = {win(2, 0, 0, 1000, 800, 0),   win(1, 100, 100, 200, 200, 1),
                                        win(3, 2000, 0, 300, 300, 5), win(4, 2000, 0, 200, 200, 5),
                                        win(5, 2000, 0, 200, 200, 5), win(6, -800, 0, 400, 400, 7)};
  EXPECT_EQ(rp::window_at(list, 150, 150), 2u) << "the front-most, even when larger";
  EXPECT_EQ(rp::window_at(list, 2100, 100), 4u) << "equal stacking: the smaller; equal area: the earlier";
  EXPECT_EQ(rp::window_at(list, 2250, 100), 3u);
  EXPECT_EQ(rp::window_at(list, 1000, 10), std::nullopt) << "the right edge is outside";
  EXPECT_EQ(rp::window_at(list, 999.5, 799.5), 2u);
  EXPECT_EQ(rp::window_at(list, -500, 100), 6u) << "negative coordinates";
  EXPECT_EQ(rp::window_at({}, 1, 1), std::nullopt);
}

TEST(RecordPickerGeometry, DimBandsLeaveTheVisiblePartOfTheWindowClear) {
  auto bands = rp::dim_bands(QRectF(100, 50, 300, 200), 1200, 800);
  EXPECT_EQ(bands[0], QRectF(0, 0, 1200, 50));
  EXPECT_EQ(bands[1], QRectF(0, 250, 1200, 550));
  EXPECT_EQ(bands[2], QRectF(0, 50, 100, 200));
  EXPECT_EQ(bands[3], QRectF(400, 50, 800, 200));
  // Partly off the display: the hole is clipped.
  bands = rp::dim_bands(QRectF(-100, -20, 300, 200), 1200, 800);
  EXPECT_EQ(bands[0], QRectF(0, 0, 1200, 0));
  EXPECT_EQ(bands[2], QRectF(0, 0, 0, 180));
  EXPECT_EQ(bands[3], QRectF(200, 0, 1000, 180));
  // Wholly on another display: everything dimmed by the bottom band.
  bands = rp::dim_bands(QRectF(1300, 0, 300, 200), 1200, 800);
  EXPECT_EQ(bands[1], QRectF(0, 200, 1200, 600));
  EXPECT_EQ(bands[3].width(), 0);
}

}  // namespace
