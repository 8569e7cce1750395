// The shot a pin is made of: the composed pixels, placed at the capture's
// origin and sized in points by the capture's pixel ratio, so that a
// beautified canvas larger than the capture keeps that ratio.
#include <gtest/gtest.h>

#include "ui/windows/shot_annotate/share_menu.hpp"

namespace {

using orvel_app::annotate::BaseImage;
using orvel_app::annotate::ComposedImage;
using orvel_ui::windows::CaptureRect;
using orvel_ui::windows::ShotMode;
using orvel_ui::windows::shot_annotate::pinned_shot;

TEST(PinnedShot, TakesTheComposedPixelsAtTheCapturesOriginAndPixelRatio) {
  struct Case {
    const char* what;
    uint32_t base_w, base_h;
    CaptureRect capture;
    uint32_t composed_w, composed_h;
    CaptureRect want;
  };
  const Case cases[] = {
      {"a 2x capture as it is", 2880, 1800, {100, 200, 1440, 900}, 2880, 1800, {100, 200, 1440, 900}},
      {"a beautified canvas of a 2x capture",
       2880,
       1800,
       {100, 200, 1440, 900},
       3200,
       2000,
       {100, 200, 1600, 1000}},
      {"a 1x capture turned a quarter", 400, 300, {-50, 10, 400, 300}, 300, 400, {-50, 10, 300, 400}},
      // Fewer pixels than points (a scaled-down picture) never enlarges it.
      {"a ratio under 1 counts as 1", 200, 100, {0, 0, 400, 200}, 200, 100, {0, 0, 200, 100}},
      {"a capture without a width", 64, 64, {5, 6, 0, 0}, 64, 64, {5, 6, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BaseImage base;
    base.width = c.base_w;
    base.height = c.base_h;
    base.rect = c.capture;
    ComposedImage composed;
    composed.width = c.composed_w;
    composed.height = c.composed_h;
    composed.pixels.assign(size_t{c.composed_w} * c.composed_h * 4, 0x7f);
    const auto pin = pinned_shot(composed, base, ShotMode::Window);
    EXPECT_EQ(pin.width, c.composed_w);
    EXPECT_EQ(pin.height, c.composed_h);
    ASSERT_TRUE(pin.complete());
    EXPECT_TRUE(pin.baked) << "the pixels already carry the look";
    EXPECT_EQ(pin.mode, ShotMode::Window);
    EXPECT_DOUBLE_EQ(pin.rect.x, c.want.x);
    EXPECT_DOUBLE_EQ(pin.rect.y, c.want.y);
    EXPECT_DOUBLE_EQ(pin.rect.width, c.want.width);
    EXPECT_DOUBLE_EQ(pin.rect.height, c.want.height);
  }
}

}  // namespace
