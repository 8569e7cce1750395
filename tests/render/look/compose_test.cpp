#include "render/look/compose.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "render/look/bake_cache.hpp"
#include "render/look/mesh_gradient.hpp"
#include "render/look/resample.hpp"
#include "support/sandbox.hpp"

namespace {

namespace sb = orvel_render::shot_background;
using orvel_app::BackgroundFill;
using orvel_app::BackgroundStyle;
using orvel_app::Shot3d;
using orvel_core::OutSize;
using Px = std::array<uint8_t, 4>;

// A BGRA capture of one colour, with an optional border of `border` px in
// another.
std::vector<uint8_t> capture(uint32_t w, uint32_t h, Px inside, uint32_t border = 0,
                             Px edge = {0, 0, 0, 255}) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const bool in = x >= border && y >= border && x + border < w && y + border < h;
      std::copy_n((in ? inside : edge).data(), 4, &px[(size_t{y} * w + x) * 4]);
    }
  }
  return px;
}

Px at(const sb::ComposedLook& look, float fx, float fy) {
  const auto x = static_cast<uint32_t>(fx * static_cast<float>(look.width));
  const auto y = static_cast<uint32_t>(fy * static_cast<float>(look.height));
  const uint8_t* p = &look.pixels[(size_t{y} * look.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

BackgroundStyle solid(float padding) {
  BackgroundStyle bg;
  bg.fill = BackgroundFill::Solid;
  bg.color = "#204060";  // B 0x60, G 0x40, R 0x20
  bg.padding = padding;
  bg.radius = 12.0f;
  bg.shadow = 0.0f;
  return bg;
}

TEST(CropToContentTest, BordersAndWholeImages) {
  const Px white{255, 255, 255, 255};
  const auto framed = sb::crop_to_content(capture(100, 80, white, 20), 100, 80);
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->width, 60u);
  EXPECT_EQ(framed->height, 40u);
  EXPECT_EQ(framed->pixels[0], 255);
  // Transparent borders count as border too; a dark grey up to 8 does.
  const auto clear = sb::crop_to_content(capture(100, 80, white, 10, {200, 200, 200, 0}), 100, 80);
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->width, 80u);
  EXPECT_TRUE(sb::crop_to_content(capture(100, 80, white, 10, {8, 8, 8, 255}), 100, 80));
  EXPECT_FALSE(sb::crop_to_content(capture(100, 80, white, 10, {9, 8, 8, 255}), 100, 80));

  EXPECT_FALSE(sb::crop_to_content(capture(100, 80, {0, 0, 0, 255}), 100, 80));  // all black: kept whole
  EXPECT_FALSE(sb::crop_to_content(capture(100, 80, white, 35), 100, 80));       // under a tenth of it
  EXPECT_FALSE(sb::crop_to_content(capture(100, 80, white), 100, 80));           // nothing to trim
  EXPECT_FALSE(sb::crop_to_content(capture(7, 80, white, 1), 7, 80));            // too small to trim
  EXPECT_FALSE(sb::crop_to_content(std::vector<uint8_t>(10), 100, 80));          // buffer too short
}

TEST(ComposeTest, NoLookGivesTheTrimmedCapture) {
  const auto px = capture(100, 80, {10, 20, 30, 255}, 20);
  const auto look = sb::compose_look(px, 100, 80, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(look) << look.error();
  EXPECT_EQ(look->width, 60u);
  EXPECT_EQ(look->height, 40u);
  EXPECT_EQ(look->card, (std::array<float, 4>{0, 0, 1, 1}));
  EXPECT_FALSE(look->has_quad);
  EXPECT_EQ(look->pixels.size(), size_t{60} * 40 * 4);
}

TEST(ComposeTest, HeightLimit) {
  const Px white{255, 255, 255, 255};
  const auto tall = capture(8, 32769, white);
  const auto failed = sb::compose_look(tall, 8, 32769, solid(0.0f), std::nullopt, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "image too tall for background: 32769px");
  const auto ok = sb::compose_look(tall, 8, 32768, solid(0.0f), std::nullopt, std::nullopt);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->height, 32768u);
  const auto short_buffer =
      sb::compose_look(std::vector<uint8_t>(16), 8, 8, solid(0.1f), std::nullopt, std::nullopt);
  EXPECT_FALSE(short_buffer);
}

TEST(ComposeTest, CanvasSizes) {
  struct Case {
    uint32_t w, h;
    float padding;
    std::optional<OutSize> out;
    uint32_t want_w, want_h;
  };
  for (const Case& c : {
           // In f32, 1 - 2 x 0.4 lies just under 0.2, so the quotients round up past 5000 and 2500.
           Case{1000, 500, 0.5f, std::nullopt, 5001, 2501},
           Case{1000, 500, 0.25f, std::nullopt, 2000, 1000},
           Case{1000, 500, 0.25f, OutSize{1080, 0}, 1080, 540},
           Case{1000, 500, 0.25f, OutSize{0, 500}, 1000, 500},
           Case{1000, 500, 0.25f, OutSize{0, 0}, 2000, 1000},
           Case{1000, 500, 0.25f, OutSize{20000, 20000}, 16384, 20000},
           Case{1000, 500, 0.25f, OutSize{1, 40000}, 2, 32768},
           Case{1, 1, 0.0f, std::nullopt, 2, 2},
       }) {
    const sb::CanvasSize size = sb::look_canvas(c.w, c.h, solid(c.padding), c.out);
    EXPECT_EQ(size.width, c.want_w) << c.w << "x" << c.h << " padding " << c.padding;
    EXPECT_EQ(size.height, c.want_h) << c.w << "x" << c.h << " padding " << c.padding;
  }
  // The preview is held to 2048 wide.
  EXPECT_EQ(sb::output_canvas_size(3000, 1000, solid(0.0f), std::nullopt, std::nullopt),
            (OutSize{2048, 683}));
  EXPECT_EQ(sb::output_canvas_size(1000, 500, solid(0.25f), std::nullopt, std::nullopt),
            (OutSize{2000, 1000}));
  EXPECT_FALSE(sb::output_canvas_size(1000, 500, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_TRUE(sb::output_canvas_size(1000, 500, std::nullopt, std::nullopt, Shot3d{}));
}

TEST(ComposeTest, FlatCardOnASolidBackground) {
  const auto px = capture(400, 200, {200, 100, 50, 255});
  const auto look = sb::compose_look(px, 400, 200, solid(0.25f), std::nullopt, std::nullopt);
  ASSERT_TRUE(look) << look.error();
  EXPECT_EQ(look->width, 800u);
  EXPECT_EQ(look->height, 400u);
  EXPECT_FALSE(look->has_quad);
  EXPECT_NEAR(look->card[0], 0.25f, 0.01f);
  EXPECT_NEAR(look->card[2], 0.5f, 0.01f);
  EXPECT_EQ(at(*look, 0.5f, 0.5f), (Px{200, 100, 50, 255}));        // the card
  EXPECT_EQ(at(*look, 0.05f, 0.05f), (Px{0x60, 0x40, 0x20, 255}));  // the background
  // The card's rounded corner shows the background.
  const auto corner = at(*look, 0.25f + 1.0f / 800.0f, 0.25f + 1.0f / 400.0f);
  EXPECT_EQ(corner, (Px{0x60, 0x40, 0x20, 255}));
}

// A card drawn at the shot's own size sits on whole pixels and is the shot
// itself: a pattern whose every pixel differs from its neighbours comes out
// unchanged inside its anti-aliased edge and rounded corners, whatever
// padding centres it at a half pixel.
TEST(ComposeTest, UnscaledCardIsTheShotPixelForPixel) {
  struct Case {
    uint32_t w, h;
    float padding;
  };
  for (const Case c : {Case{3840, 2160, 0.17f}, Case{1001, 601, 0.17f}, Case{800, 500, 0.05f}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::vector<uint8_t> shot(size_t{c.w} * c.h * 4);
    for (uint32_t y = 0; y < c.h; ++y) {
      for (uint32_t x = 0; x < c.w; ++x) {
        uint8_t* p = &shot[(size_t{y} * c.w + x) * 4];
        p[0] = static_cast<uint8_t>(x * 37 + y * 11);
        p[1] = static_cast<uint8_t>((x + y) % 2 ? 230 : 25);
        p[2] = static_cast<uint8_t>(y * 53 + x);
        p[3] = 255;
      }
    }
    const auto look = sb::compose_look(shot, c.w, c.h, solid(c.padding), std::nullopt, std::nullopt);
    ASSERT_TRUE(look);
    const float fx = look->card[0] * static_cast<float>(look->width);
    const float fy = look->card[1] * static_cast<float>(look->height);
    EXPECT_FLOAT_EQ(fx, std::round(fx)) << "the card starts on a whole pixel";
    EXPECT_FLOAT_EQ(fy, std::round(fy));
    EXPECT_NEAR(look->card[2] * static_cast<float>(look->width), static_cast<float>(c.w), 0.01f);
    const auto x0 = static_cast<uint32_t>(std::lround(fx)), y0 = static_cast<uint32_t>(std::lround(fy));
    // Inside the corners (radius 12 px, scaled up on large shots).
    const uint32_t corner = 12 * std::max<uint32_t>(1, std::max(c.w, c.h) / 1600 + 1) + 2;
    size_t differ = 0, total = 0;
    for (uint32_t y = 0; y < c.h; ++y) {
      for (uint32_t x = 0; x < c.w; ++x) {
        const bool in_corner = (x < corner || x + corner >= c.w) && (y < corner || y + corner >= c.h);
        // The card's outermost pixels are its anti-aliased edge.
        const bool on_edge = x == 0 || y == 0 || x + 1 == c.w || y + 1 == c.h;
        if (in_corner || on_edge) continue;
        ++total;
        const uint8_t* a = &shot[(size_t{y} * c.w + x) * 4];
        const uint8_t* b = &look->pixels[(size_t{y0 + y} * look->width + x0 + x) * 4];
        if (std::memcmp(a, b, 3) != 0) ++differ;
      }
    }
    EXPECT_EQ(differ, 0u) << "of " << total << " card pixels";
  }
}

TEST(ComposeTest, GradientIsBakedSmallOnceAndShared) {
  BackgroundStyle bg = solid(0.25f);
  orvel_render::mesh_gradient::apply_preset(bg, 7);
  bg.blur = 0.37f;  // a look no other test bakes
  const auto px = capture(1400, 700, {9, 9, 200, 255});
  const uint64_t before = orvel_render::look::bake_count();
  const auto first = sb::compose_look(px, 1400, 700, bg, std::nullopt, std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->width, 2800u);
  EXPECT_EQ(first->height, 1400u);
  const auto second = sb::compose_look(px, 1400, 700, bg, std::nullopt, std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(orvel_render::look::bake_count(), before + 1);  // composed twice, baked once
  EXPECT_EQ(first->pixels, second->pixels);
  // The raster in the cache is the 1280 x 640 one.
  ASSERT_TRUE(orvel_render::look::bake_cached(bg, 1280, 640));
  EXPECT_EQ(orvel_render::look::bake_count(), before + 1);
}

// A slider that steps between a few canvas shapes (Padding where the canvas
// meets its widest) bakes each shape's gradient once; a wallpaper-sized
// raster does not keep the small ones beside it.
TEST(ComposeTest, RecentRastersAreKeptAndLargeOnesAlone) {
  namespace look = orvel_render::look;
  BackgroundStyle bg = solid(0.25f);
  orvel_render::mesh_gradient::apply_preset(bg, 5);
  bg.blur = 0.41f;  // a look no other test bakes
  const uint64_t before = look::bake_count();
  const std::pair<uint32_t, uint32_t> shapes[] = {{1280, 736}, {1280, 768}, {1280, 864}};
  std::shared_ptr<const look::RgbaImage> first[3];
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < 3; ++i) {
      const auto raster = look::bake_cached(bg, shapes[i].first, shapes[i].second);
      ASSERT_TRUE(raster);
      EXPECT_EQ(raster->width, shapes[i].first);
      EXPECT_EQ(raster->height, shapes[i].second);
      if (round == 0) first[i] = raster;
      EXPECT_EQ(raster, first[i]) << "round " << round << ", shape " << i;
    }
  }
  EXPECT_EQ(look::bake_count(), before + 3);
  // A raster of half a 4K screen's pixels pushes out the others.
  ASSERT_TRUE(look::bake_cached(bg, 2600, 1700));
  ASSERT_TRUE(look::bake_cached(bg, 1280, 736));
  EXPECT_EQ(look::bake_count(), before + 5);
}

TEST(ComposeTest, TiltWithoutBackgroundHasATransparentBackdrop) {
  Shot3d tilt;
  tilt.yaw_deg = 22;
  tilt.pitch_deg = 12;
  tilt.height = 0.42f;
  tilt.shadow = 0.48f;
  tilt.reflection = 0.16f;
  tilt.aperture = 5.6f;
  const auto px = capture(300, 200, {250, 250, 250, 255});
  const auto look = sb::compose_look(px, 300, 200, std::nullopt, std::nullopt, tilt);
  ASSERT_TRUE(look) << look.error();
  EXPECT_TRUE(look->has_quad);
  EXPECT_EQ(at(*look, 0.0f, 0.0f)[3], 0);
  for (float v : look->quad) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  // The card is tilted: its left edge is taller than its right (yaw turns the
  // right side away).
  const float left = look->quad[7] - look->quad[1];
  const float right = look->quad[5] - look->quad[3];
  EXPECT_NE(left, right);
  // The centre of the quad shows the capture.
  const float cx = (look->quad[0] + look->quad[2] + look->quad[4] + look->quad[6]) / 4.0f;
  const float cy = (look->quad[1] + look->quad[3] + look->quad[5] + look->quad[7]) / 4.0f;
  const Px centre = at(*look, cx, cy);
  EXPECT_GT(centre[0], 200);
  EXPECT_EQ(centre[3], 255);

  // The stage: padding from the lift, 12 px corners.
  const BackgroundStyle stage = sb::stage_for_3d(std::nullopt, tilt);
  EXPECT_EQ(stage.fill, BackgroundFill::Transparent);
  EXPECT_GE(stage.padding, 0.1f);
  EXPECT_LE(stage.padding, 0.36f);
  EXPECT_NEAR(stage.radius, 12.0f, 0.001f);
  // With a background: the tilt's shadow and at least 0.08 padding.
  const BackgroundStyle own = sb::stage_for_3d(solid(0.02f), tilt);
  EXPECT_GE(own.padding, 0.08f);
  EXPECT_EQ(own.fill, BackgroundFill::Solid);
}

TEST(ComposeTest, PoseAndFlatness) {
  EXPECT_TRUE(sb::pose_is_flat(sb::card_pose(std::nullopt)));
  Shot3d straight;  // no angles, but a lens: a 3D look is never flat
  const auto pose = sb::card_pose(straight);
  EXPECT_FALSE(sb::pose_is_flat(pose));
  EXPECT_GE(pose.perspective, 0.04f);
  straight.focal_mm = 16;
  EXPECT_NEAR(sb::card_pose(straight).perspective, 0.7f, 1e-5f);
  straight.focal_mm = 200;
  EXPECT_NEAR(sb::card_pose(straight).perspective, 0.04f, 1e-5f);
  straight.yaw_deg = 80;
  EXPECT_NEAR(sb::card_pose(straight).yaw, 0.9f, 1e-5f);
  straight.height = 1;
  EXPECT_NEAR(sb::card_pose(straight).scale, 1.28f, 1e-5f);
}

TEST(ComposeTest, CanvasCornersScaleWithTheOutput) {
  std::vector<uint8_t> img(size_t{200} * 100 * 4, 255);
  sb::clip_corners(img, 200, 100, 20.0f);
  EXPECT_EQ(img[0], 0);                                 // the corner pixel
  EXPECT_EQ(img[(size_t{99} * 200 + 199) * 4 + 3], 0);  // the opposite corner
  EXPECT_EQ(img[(size_t{50} * 200 + 100) * 4], 255);    // the middle
  EXPECT_EQ(img[(size_t{0} * 200 + 20) * 4], 255);      // beyond the arc
  std::vector<uint8_t> small(size_t{4} * 4 * 4, 255);
  sb::clip_corners(small, 4, 4, 0.4f);  // under half a pixel: nothing
  EXPECT_EQ(small[0], 255);

  // canvas_radius 100 is used as 48 up to 1600 px: the pixel 20 px along the
  // top edge is cut, the one 48 px along is not.
  BackgroundStyle bg = solid(0.1f);
  bg.canvas_radius = 100.0f;
  const auto px = capture(800, 400, {1, 2, 3, 255});
  const auto look = sb::compose_look(px, 800, 400, bg, std::nullopt, std::nullopt);
  ASSERT_TRUE(look);
  ASSERT_LE(std::max(look->width, look->height), 1600u);
  EXPECT_EQ(look->pixels[size_t{5} * 4 + 3], 0);
  EXPECT_EQ(look->pixels[size_t{48} * 4 + 3], 255);
}

TEST(ComposeTest, OutputSizeGroups) {
  using G = sb::OutputSizeGroup;
  struct Case {
    std::optional<OutSize> size;
    G want;
  };
  for (const Case& c : {Case{std::nullopt, G::Display}, Case{OutSize{2160, 3840}, G::Display},
                        Case{OutSize{1964, 3024}, G::Computer}, Case{OutSize{1920, 1081}, G::Custom},
                        Case{OutSize{1179, 2556}, G::Iphone}, Case{OutSize{2752, 2064}, G::Ipad},
                        Case{OutSize{1080, 2400}, G::Android}, Case{OutSize{0, 1080}, G::Custom}}) {
    EXPECT_EQ(sb::output_size_group(c.size), c.want);
  }
  size_t sizes = 0;
  for (const auto& g : sb::output_size_groups()) sizes += g.presets.size();
  EXPECT_EQ(sizes, 15u);
  EXPECT_EQ(sb::find_output_size_preset(OutSize{1080, 1920})->label_id, "shot-bg-size-1080");
  EXPECT_EQ(sb::find_output_size_preset(std::nullopt)->label_id, "shot-bg-size-auto");
  EXPECT_EQ(sb::find_output_size_preset(OutSize{1000, 700}), nullptr);
}

TEST(ComposeTest, PasteRounded) {
  std::vector<uint8_t> canvas(size_t{40} * 20 * 4, 0);
  const auto img = capture(10, 10, {255, 255, 255, 255});
  const auto out = sb::paste_rounded(canvas, 40, 20, {0.25f, 0.0f, 0.5f, 1.0f}, img, 10, 10, 6.0f);
  const auto p = [&](uint32_t x, uint32_t y) { return out[(size_t{y} * 40 + x) * 4]; };
  EXPECT_EQ(p(20, 10), 255);  // inside the box
  EXPECT_EQ(p(5, 10), 0);     // outside it
  EXPECT_EQ(p(10, 0), 0);     // the rounded corner
  EXPECT_GT(p(12, 1), 0);     // antialiased along the arc
  EXPECT_LT(p(12, 1), 255);
  EXPECT_EQ(canvas[(size_t{10} * 40 + 20) * 4], 0);  // the canvas itself is untouched
}

// The largest output a look allows needs 2 GiB. Where memory cannot hold it
// the composition is the error "image too large", not a crash.
TEST(ComposeDeathTest, OutputMemoryCannotHoldIsAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      test_support::run_child([] {
        rlimit limit{uint64_t{1} << 30, uint64_t{1} << 30};
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
        const auto px = capture(64, 64, {1, 2, 3, 255});
        const auto look = sb::compose_look(px, 64, 64, solid(0.1f), OutSize{16384, 32768}, std::nullopt);
        ASSERT_FALSE(look);
        EXPECT_EQ(look.error(), "image too large");
      }),
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// The editor's preview and the background tasks compose at the same time
// through one raster cache: every thread gets the picture it would get alone.
TEST(ComposeConcurrencyTest, ThreadsSharingTheCacheGetTheirOwnLooks) {
  std::vector<BackgroundStyle> looks;
  for (size_t i = 0; i < 4; ++i) {
    BackgroundStyle bg = solid(0.1f);
    orvel_render::mesh_gradient::apply_preset(bg, 10 + i);
    looks.push_back(bg);
  }
  const auto px = capture(200, 120, {40, 80, 120, 255});
  std::vector<std::vector<uint8_t>> alone;
  for (const auto& bg : looks) {
    auto look = sb::compose_look(px, 200, 120, bg, std::nullopt, std::nullopt);
    ASSERT_TRUE(look);
    alone.push_back(std::move(look->pixels));
  }
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        const size_t i = static_cast<size_t>(t + round) % looks.size();
        auto look = sb::compose_look(px, 200, 120, looks[i], std::nullopt, std::nullopt);
        if (!look || look->pixels != alone[i]) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace

namespace {

// A capture with a dark border (trimmed) and stripes, for the workspace
// tests.
std::vector<uint8_t> striped(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px = capture(w, h, {200, 180, 160, 255}, 6);
  for (uint32_t y = 8; y + 8 < h; y += 5) {
    for (uint32_t x = 8; x + 8 < w; ++x) px[(size_t{y} * w + x) * 4 + 1] = static_cast<uint8_t>(x);
  }
  return px;
}

// One workspace reused across looks and sizes (as the editor's preview does)
// gives the pictures of fresh compositions: nothing of an earlier look, size
// or background raster leaks into the next.
TEST(ComposeWorkspaceTest, ReusedWorkspaceGivesFreshCompositionsBytes) {
  Shot3d tilt = orvel_app::look::default_3d_look();
  Shot3d rolled = tilt;
  rolled.roll_deg = 4.0f;
  rolled.aperture = 2.0f;
  BackgroundStyle gradient = solid(0.1f);
  orvel_render::mesh_gradient::apply_preset(gradient, 3);
  gradient.shadow = 0.5f;
  BackgroundStyle other = gradient;
  orvel_render::mesh_gradient::apply_preset(other, 7);
  struct Step {
    uint32_t w, h;
    std::optional<BackgroundStyle> bg;
    std::optional<OutSize> size;
    std::optional<Shot3d> three_d;
  };
  const std::vector<Step> steps = {
      {210, 130, gradient, std::nullopt, std::nullopt},  {210, 130, gradient, std::nullopt, tilt},
      {211, 97, other, OutSize{300, 0}, tilt},           {64, 40, std::nullopt, std::nullopt, std::nullopt},
      {150, 150, std::nullopt, std::nullopt, rolled},    {211, 97, other, OutSize{300, 0}, rolled},
      {90, 60, solid(0.2f), std::nullopt, std::nullopt},
  };
  sb::LookWorkspace ws;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const auto px = striped(s.w, s.h);
    const auto fresh = sb::compose_look(px, s.w, s.h, s.bg, s.size, s.three_d);
    const auto reused = sb::compose_look_into(ws, px, s.w, s.h, s.bg, s.size, s.three_d);
    ASSERT_TRUE(fresh && reused) << i;
    EXPECT_EQ(reused->width, fresh->width) << i;
    EXPECT_EQ(reused->height, fresh->height) << i;
    EXPECT_EQ(reused->card, fresh->card) << i;
    EXPECT_EQ(reused->has_quad, fresh->has_quad) << i;
    EXPECT_EQ(reused->quad, fresh->quad) << i;
    EXPECT_TRUE(
        std::equal(reused->pixels.begin(), reused->pixels.end(), fresh->pixels.begin(), fresh->pixels.end()))
        << "step " << i;
    // A caller that takes the pixels leaves the workspace a buffer of its
    // own, of any size and bytes: the next composition writes every pixel.
    std::vector<uint8_t> taken(size_t{97} * 61 * 4 * (i % 3), static_cast<uint8_t>(0x5a + i));
    ws.trade_pixels(taken);
    EXPECT_TRUE(std::equal(taken.begin(), taken.end(), fresh->pixels.begin(), fresh->pixels.end())) << i;
  }
}

// The preview of a display image: at the screenshot's preview canvas held
// within the display's size, the card where the full look puts it, and the
// corners and shadow of the screenshot's size.
// A clicked gradient shows first at the canvas's size and then at the
// display image's: both read one raster, and so does a click back to the
// gradient after a solid fill.
TEST(ComposeWorkspaceTest, AClickedGradientIsBakedOnceForItsQuickAndItsFullPicture) {
  BackgroundStyle bg = solid(0.25f);
  orvel_render::mesh_gradient::apply_preset(bg, 5);
  bg.blur = 0.41f;  // a look no other test bakes
  const BackgroundStyle plain = solid(0.25f);
  const auto display = striped(1600, 900);
  sb::LookWorkspace ws;
  const uint64_t before = orvel_render::look::bake_count();
  const OutSize sizes[] = {{1156, 718}, {1600, 900}, {1156, 718}};
  for (const OutSize& box : sizes) {
    const auto quick =
        sb::compose_look_preview(ws, display, 1600, 900, 3840, 2160, bg, std::nullopt, std::nullopt, box);
    ASSERT_TRUE(quick) << quick.error();
    EXPECT_LE(quick->width, box.width);
    ASSERT_TRUE(
        sb::compose_look_preview(ws, display, 1600, 900, 3840, 2160, plain, std::nullopt, std::nullopt, box));
  }
  EXPECT_EQ(orvel_render::look::bake_count(), before + 1);
}

// A 3D Yaw drag over a 1080p shot in the editor's canvas: the turn widens
// the padding, and the preview's canvas steps a row up and down between two
// heights. Each frame is the one a fresh workspace composes, and the
// background and its blur are drawn once for each height, not at each step.
TEST(ComposeWorkspaceTest, AYawDragDrawsEachBackdropOnce) {
  BackgroundStyle bg = solid(0.08f);
  orvel_render::mesh_gradient::apply_preset(bg, 0);
  bg.radius = 14.0f;
  bg.shadow = 0.6f;
  bg.canvas_radius = 18.0f;
  const auto display = striped(1600, 900);
  const OutSize box{1156, 718};
  Shot3d tilt = orvel_app::look::default_3d_look();
  sb::LookWorkspace ws;
  std::vector<uint32_t> heights;
  size_t steps = 0;  // frames whose height differs from the frame before
  for (int k = 0; k <= 40; ++k) {
    tilt.yaw_deg = static_cast<float>(k < 20 ? -30 + 3 * k : 90 - 3 * k);
    SCOPED_TRACE(tilt.yaw_deg);
    const auto frame =
        sb::compose_look_preview(ws, display, 1600, 900, 1920, 1080, bg, std::nullopt, tilt, box);
    sb::LookWorkspace fresh_ws;
    const auto fresh =
        sb::compose_look_preview(fresh_ws, display, 1600, 900, 1920, 1080, bg, std::nullopt, tilt, box);
    ASSERT_TRUE(frame && fresh);
    ASSERT_EQ(frame->height, fresh->height);
    ASSERT_TRUE(
        std::equal(frame->pixels.begin(), frame->pixels.end(), fresh->pixels.begin(), fresh->pixels.end()));
    if (!heights.empty() && heights.back() != frame->height) ++steps;
    heights.push_back(frame->height);
  }
  std::sort(heights.begin(), heights.end());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  ASSERT_EQ(heights.size(), 2u) << "the drag's canvas keeps to two heights";
  EXPECT_GT(steps, 2u) << "it steps between them more than once";
  EXPECT_EQ(ws.backdrop_draws(), 2u);
}

// Clicks back and forth between a solid fill and a gradient, each shown
// first at the canvas's size and then at the display image's: each of the
// four backdrops is drawn once, and every picture is a fresh workspace's.
// A 3D drag after them, whose frames the editor takes from the workspace,
// draws a backdrop for each of its sizes at most and its frames are fresh
// workspaces' too.
TEST(ComposeWorkspaceTest, FillClicksDrawEachBackdropOnce) {
  BackgroundStyle gradient = solid(0.08f);
  orvel_render::mesh_gradient::apply_preset(gradient, 0);
  gradient.shadow = 0.6f;
  BackgroundStyle plain = solid(0.08f);
  plain.shadow = 0.6f;
  const auto display = striped(1600, 900);
  const OutSize boxes[] = {{1156, 718}, {1600, 900}};
  sb::LookWorkspace ws;
  const auto frame = [&](sb::LookWorkspace& in, const BackgroundStyle& bg, OutSize box,
                         const std::optional<Shot3d>& three_d) {
    return sb::compose_look_preview(in, display, 1600, 900, 1920, 1080, bg, std::nullopt, three_d, box);
  };
  for (int click = 0; click < 6; ++click) {
    const BackgroundStyle& bg = click % 2 == 0 ? plain : gradient;
    for (const OutSize& box : boxes) {
      SCOPED_TRACE(testing::Message() << "click " << click << " at " << box.width);
      const auto shown = frame(ws, bg, box, std::nullopt);
      sb::LookWorkspace fresh_ws;
      const auto fresh = frame(fresh_ws, bg, box, std::nullopt);
      ASSERT_TRUE(shown && fresh);
      ASSERT_TRUE(
          std::equal(shown->pixels.begin(), shown->pixels.end(), fresh->pixels.begin(), fresh->pixels.end()));
    }
  }
  EXPECT_EQ(ws.backdrop_draws(), 4u);
  Shot3d tilt = orvel_app::look::default_3d_look();
  for (int k = 0; k < 12; ++k) {
    tilt.yaw_deg = static_cast<float>(-30 + 5 * k);
    SCOPED_TRACE(tilt.yaw_deg);
    const auto shown = frame(ws, gradient, boxes[0], tilt);
    sb::LookWorkspace fresh_ws;
    const auto fresh = frame(fresh_ws, gradient, boxes[0], tilt);
    ASSERT_TRUE(shown && fresh);
    ASSERT_TRUE(
        std::equal(shown->pixels.begin(), shown->pixels.end(), fresh->pixels.begin(), fresh->pixels.end()));
    // The editor takes each frame's pixels and leaves the workspace the
    // buffer of a frame shown before.
    std::vector<uint8_t> taken(fresh->pixels.size() / (1 + k % 2), static_cast<uint8_t>(k * 37));
    ws.trade_pixels(taken);
  }
  EXPECT_LE(ws.backdrop_draws(), 4u + 2u);
}

TEST(ComposeWorkspaceTest, PreviewFromTheDisplayImage) {
  BackgroundStyle bg = solid(0.1f);
  bg.radius = 10.0f;
  bg.shadow = 0.6f;
  const Shot3d tilt = orvel_app::look::default_3d_look();
  const auto display = striped(400, 225);
  sb::LookWorkspace ws;

  // Standing for itself, at its own canvas: the look composed from it, but
  // for the live preview's depth of field and its fixed-point sampling of the
  // screen image deep inside the card, which stay within a step.
  const auto canvas = sb::output_canvas_size(400, 225, bg, std::nullopt, tilt);
  ASSERT_TRUE(canvas);
  const auto own = sb::compose_look_preview(ws, display, 400, 225, 400, 225, bg, std::nullopt, tilt, *canvas);
  const auto full = sb::compose_look(display, 400, 225, bg, canvas, tilt);
  ASSERT_TRUE(own && full);
  EXPECT_EQ(own->width, canvas->width);
  EXPECT_EQ(own->height, canvas->height);
  ASSERT_EQ(own->pixels.size(), full->pixels.size());
  int worst = 0;
  for (size_t i = 0; i < own->pixels.size(); ++i)
    worst = std::max(worst, std::abs(int{own->pixels[i]} - int{full->pixels[i]}));
  EXPECT_LE(worst, 1);
  Shot3d sharp = tilt;
  sharp.aperture = 8.0f;  // no depth of field: only the sampling's rounding
  const auto own_sharp =
      sb::compose_look_preview(ws, display, 400, 225, 400, 225, bg, std::nullopt, sharp, *canvas);
  const auto full_sharp = sb::compose_look(display, 400, 225, bg, canvas, sharp);
  ASSERT_TRUE(own_sharp && full_sharp);
  ASSERT_EQ(own_sharp->pixels.size(), full_sharp->pixels.size());
  worst = 0;
  size_t differ = 0;
  for (size_t i = 0; i < own_sharp->pixels.size(); ++i) {
    const int d = std::abs(int{own_sharp->pixels[i]} - int{full_sharp->pixels[i]});
    worst = std::max(worst, d);
    differ += d != 0;
  }
  EXPECT_LE(worst, 1);
  EXPECT_LE(differ * 50, own_sharp->pixels.size()) << differ << " bytes differ";

  // Standing for a 3200 x 1800 screenshot, held within 400 x 225: the canvas
  // keeps the screenshot's canvas aspect within the limit, the card sits
  // where the full look's card sits, and the corners grow with the
  // screenshot.
  const auto big = sb::output_canvas_size(3200, 1800, bg, std::nullopt, tilt);
  ASSERT_TRUE(big);
  const auto preview =
      sb::compose_look_preview(ws, display, 400, 225, 3200, 1800, bg, std::nullopt, tilt, OutSize{400, 225});
  ASSERT_TRUE(preview);
  EXPECT_LE(preview->width, 400u);
  EXPECT_LE(preview->height, 225u);
  EXPECT_NEAR(double(preview->width) / preview->height, double(big->width) / big->height, 0.02);
  const auto reference =
      sb::compose_look(display, 400, 225, bg, OutSize{preview->width, preview->height}, tilt);
  ASSERT_TRUE(reference);
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(preview->card[i], reference->card[i], 1e-6);
  EXPECT_FALSE(std::equal(preview->pixels.begin(), preview->pixels.end(), reference->pixels.begin(),
                          reference->pixels.end()));

  // Without a look the preview is the display image itself, trimmed.
  const auto bare = sb::compose_look_preview(ws, display, 400, 225, 3200, 1800, std::nullopt, std::nullopt,
                                             std::nullopt, {64, 64});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->width, 388u);
  EXPECT_EQ(bare->height, 213u);
}

// An opaque card drawn at the shot's own size is the shot inside its outline:
// the look made so is the look shaded pixel by pixel (as a shot with a pixel
// of its inside not opaque is shaded), on every look that draws it so.
TEST(ComposeTest, AnOpaqueUnscaledCardComesOutAsShadedWhole) {
  struct Case {
    uint32_t w, h;
    BackgroundStyle bg;
  };
  BackgroundStyle gradient = solid(0.05f);
  gradient.fill = BackgroundFill::Gradient;
  gradient.color = "#4F46E5";
  gradient.color2 = "#EC4899";
  gradient.radius = 12.0f;
  gradient.canvas_radius = 8.0f;
  gradient.shadow = 0.5f;
  BackgroundStyle flat = solid(0.12f);
  flat.shadow = 1.0f;
  flat.radius = 40.0f;
  for (const Case& c : {Case{3840, 2160, gradient}, Case{1001, 601, flat}, Case{640, 400, gradient}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::vector<uint8_t> shot(size_t{c.w} * c.h * 4);
    for (uint32_t y = 0; y < c.h; ++y) {
      for (uint32_t x = 0; x < c.w; ++x) {
        uint8_t* p = &shot[(size_t{y} * c.w + x) * 4];
        p[0] = static_cast<uint8_t>(x * 37 + y * 11);
        p[1] = static_cast<uint8_t>((x + y) % 2 ? 230 : 25);
        p[2] = static_cast<uint8_t>(y * 53 + x);
        p[3] = 255;
      }
    }
    std::vector<uint8_t> shaded = shot;
    const size_t mid = (size_t{c.h / 2} * c.w + c.w / 2) * 4;
    shaded[mid + 3] = 254;
    const auto fast = sb::compose_look(shot, c.w, c.h, c.bg, std::nullopt, std::nullopt);
    const auto whole = sb::compose_look(shaded, c.w, c.h, c.bg, std::nullopt, std::nullopt);
    ASSERT_TRUE(fast && whole);
    ASSERT_EQ(fast->pixels.size(), whole->pixels.size());
    const auto x0 = static_cast<uint32_t>(std::lround(fast->card[0] * static_cast<float>(fast->width)));
    const auto y0 = static_cast<uint32_t>(std::lround(fast->card[1] * static_cast<float>(fast->height)));
    // The pixel made not quite opaque, and its neighbours, which the
    // shading samples it for, differ.
    const uint32_t cx = x0 + c.w / 2, cy = y0 + c.h / 2;
    size_t differ = 0;
    for (uint32_t y = 0; y < fast->height; ++y) {
      for (uint32_t x = 0; x < fast->width; ++x) {
        if (x + 1 >= cx && x <= cx + 1 && y + 1 >= cy && y <= cy + 1) continue;
        const size_t i = (size_t{y} * fast->width + x) * 4;
        differ += std::memcmp(&fast->pixels[i], &whole->pixels[i], 4) != 0;
      }
    }
    EXPECT_EQ(differ, 0u);
  }
}

// The preview of a 4K shot, shown at the display's size, is the copy made
// smaller: scaled to the same size they agree on the card's corners (the
// arc of each row) and, turned in 3D, on its outline, within a pixel or two.
TEST(ComposeWorkspaceTest, ThePreviewIsTheCopyMadeSmaller) {
  constexpr uint32_t W = 3840, H = 2160, w = 1600, h = 900;
  const Px white{255, 255, 255, 255};
  const auto shot = capture(W, H, white);
  const auto display = capture(w, h, white);
  BackgroundStyle bg = solid(0.05f);
  bg.color = "#000000";
  bg.radius = 24.0f;
  Shot3d turned;
  turned.yaw_deg = 42.0f;
  turned.shadow = 0.0f;
  struct Case {
    const char* what;
    std::optional<Shot3d> three_d;
  };
  const Case cases[] = {{"flat", std::nullopt}, {"turned 42 degrees", turned}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto copy = sb::compose_look(shot, W, H, bg, std::nullopt, c.three_d);
    sb::LookWorkspace ws;
    const auto preview =
        sb::compose_look_preview(ws, display, w, h, W, H, bg, std::nullopt, c.three_d, {w, h});
    ASSERT_TRUE(copy && preview);
    const uint32_t pw = preview->width, ph = preview->height;
    const double f = static_cast<double>(copy->width) / pw;
    ASSERT_NEAR(static_cast<double>(copy->height) / ph, f, 0.02 * f);
    // Whether a pixel shows the card: brighter than the black around it.
    const auto card_at = [](std::span<const uint8_t> px, uint32_t width, uint32_t x, uint32_t y) {
      const uint8_t* p = &px[(size_t{y} * width + x) * 4];
      return int{p[0]} + p[1] + p[2] > 3 * 128;
    };
    // The copy's pixel under the middle of preview pixel (x, y).
    const auto copy_card = [&](uint32_t x, uint32_t y) {
      const auto cx = std::min(static_cast<uint32_t>((x + 0.5) * f), copy->width - 1);
      const auto cy = std::min(static_cast<uint32_t>((y + 0.5) * f), copy->height - 1);
      return card_at(copy->pixels, copy->width, cx, cy);
    };
    size_t differ = 0, edge = 0;
    for (uint32_t y = 0; y < ph; ++y) {
      for (uint32_t x = 0; x < pw; ++x) {
        const bool p = card_at(preview->pixels, pw, x, y);
        differ += p != copy_card(x, y);
        edge += x + 1 < pw && p != card_at(preview->pixels, pw, x + 1, y);
      }
    }
    // Off by a pixel along the outline at most, on average.
    EXPECT_GT(edge, 0u);
    EXPECT_LE(differ, edge) << differ << " pixels disagree along an outline of " << edge << " rows' edges";

    // The arc of the top-left corner: how far in from the card's left edge
    // each of its top rows starts, the copy's scaled to the preview's size.
    if (c.three_d) continue;
    const auto start_of_row = [&](const std::function<bool(uint32_t, uint32_t)>& card, uint32_t y) {
      for (uint32_t x = 0; x < pw / 2; ++x)
        if (card(x, y)) return static_cast<int>(x);
      return static_cast<int>(pw / 2);
    };
    const auto preview_card = [&](uint32_t x, uint32_t y) { return card_at(preview->pixels, pw, x, y); };
    uint32_t top = 0;
    while (top < ph / 2 && !preview_card(pw / 2, top)) ++top;
    const int left = start_of_row(preview_card, ph / 2);
    int worst = 0, arc = 0;
    for (uint32_t y = top; y < top + 30; ++y) {
      const int p = start_of_row(preview_card, y) - left;
      const int q = start_of_row(copy_card, y) - left;
      arc = std::max(arc, p);
      worst = std::max(worst, std::abs(p - q));
    }
    EXPECT_GT(arc, 0) << "the corners are rounded";
    EXPECT_LE(worst, 1) << "the preview's corner arc departs from the copy's";
  }
}

}  // namespace

namespace {

// The shadow under a 4K shot's card in the preview is the copy's made
// smaller: down the middle column below the card, the preview's shading and
// the copy's at the same place agree, flat and turned.
TEST(ComposeWorkspaceTest, ThePreviewsShadowIsTheCopysMadeSmaller) {
  constexpr uint32_t W = 3840, H = 2160, w = 1600, h = 900;
  const Px grey{128, 128, 128, 255};
  const auto shot = capture(W, H, grey);
  const auto display = capture(w, h, grey);
  BackgroundStyle bg = solid(0.12f);
  bg.color = "#ffffff";
  bg.shadow = 0.8f;
  Shot3d turned;
  turned.yaw_deg = 30.0f;
  turned.shadow = 0.8f;
  turned.reflection = 0.0f;
  struct Case {
    const char* what;
    std::optional<Shot3d> three_d;
  };
  const Case cases[] = {{"flat", std::nullopt}, {"turned 30 degrees", turned}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto copy = sb::compose_look(shot, W, H, bg, std::nullopt, c.three_d);
    sb::LookWorkspace ws;
    const auto preview =
        sb::compose_look_preview(ws, display, w, h, W, H, bg, std::nullopt, c.three_d, {w, h});
    ASSERT_TRUE(copy && preview);
    const uint32_t pw = preview->width, ph = preview->height;
    const double f = static_cast<double>(copy->width) / pw;
    const auto blue = [](std::span<const uint8_t> px, uint32_t width, uint32_t x, uint32_t y) {
      return int{px[(size_t{y} * width + x) * 4]};
    };
    // From below the card's anti-aliased outline to the canvas's edge.
    const uint32_t x = pw / 2;
    uint32_t y = ph / 2;
    while (y < ph && blue(preview->pixels, pw, x, y) < 140) ++y;
    y += 2;
    ASSERT_LT(y, ph);
    int worst = 0, darkest = 255;
    for (; y < ph; ++y) {
      const int p = blue(preview->pixels, pw, x, y);
      const auto cx = std::min(static_cast<uint32_t>((x + 0.5) * f), copy->width - 1);
      const auto cy = std::min(static_cast<uint32_t>((y + 0.5) * f), copy->height - 1);
      const int q = blue(copy->pixels, copy->width, cx, cy);
      darkest = std::min(darkest, q);
      worst = std::max(worst, std::abs(p - q));
    }
    EXPECT_LT(darkest, 235) << "the copy shows a shadow below its card";
    EXPECT_LE(worst, 12) << "the preview's shadow departs from the copy's";
  }
}

}  // namespace

namespace {

// Across the left edge of a 4K shot's card turned in 3D on a gradient, the
// preview shows the copy made smaller: from well outside the card to inside
// its outline, each preview pixel's luma is the copy's over the same place,
// at the editor's fitted display image and at the 2048 px one of a 2x
// screen. The looks: the 3D look as the editor first gives it (its depth of
// field blurs the card's far edge) turned to 25 degrees, and a card turned
// about the vertical axis alone (a trapezoid, where the card once showed
// stripes of the background).
TEST(ComposeWorkspaceTest, TheTurnedCardsEdgeInThePreviewIsTheCopys) {
  constexpr uint32_t W = 3840, H = 2160;
  const Px grey{200, 200, 200, 255};
  const auto shot = capture(W, H, grey);
  BackgroundStyle bg = solid(0.08f);
  orvel_render::mesh_gradient::apply_preset(bg, 0);
  bg.shadow = 0.4f;
  Shot3d turned = orvel_app::look::default_3d_look();
  turned.yaw_deg = 25.0f;
  Shot3d yaw_only;
  yaw_only.yaw_deg = 25.0f;
  const auto luma = [](std::span<const uint8_t> px, uint32_t width, uint32_t x, uint32_t y) {
    const uint8_t* p = &px[(size_t{y} * width + x) * 4];
    return (int{p[0]} + 2 * p[1] + p[2]) / 4;
  };
  struct Case {
    const char* what;
    Shot3d look;
    uint32_t w, h;
  };
  const Case cases[] = {{"default look, fitted display image", turned, 1600, 900},
                        {"default look, 2x screen's display image", turned, 2048, 1152},
                        {"turned about one axis, fitted display image", yaw_only, 1600, 900}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto copy = sb::compose_look(shot, W, H, bg, std::nullopt, c.look);
    ASSERT_TRUE(copy);
    const auto display = capture(c.w, c.h, grey);
    sb::LookWorkspace ws;
    const auto preview =
        sb::compose_look_preview(ws, display, c.w, c.h, W, H, bg, std::nullopt, c.look, {c.w, c.h});
    ASSERT_TRUE(preview);
    ASSERT_TRUE(preview->has_quad);
    const uint32_t pw = preview->width, ph = preview->height;
    const double f = static_cast<double>(copy->width) / pw;
    // The copy over the preview pixel (x, y): the mean of its footprint.
    const auto copy_luma = [&](uint32_t x, uint32_t y) {
      const auto x0 = static_cast<uint32_t>(x * f), y0 = static_cast<uint32_t>(y * f);
      const uint32_t x1 = std::min(std::max(x0 + 1, static_cast<uint32_t>((x + 1) * f)), copy->width);
      const uint32_t y1 = std::min(std::max(y0 + 1, static_cast<uint32_t>((y + 1) * f)), copy->height);
      int sum = 0, n = 0;
      for (uint32_t cy = y0; cy < y1; ++cy)
        for (uint32_t cx = x0; cx < x1; ++cx, ++n) sum += luma(copy->pixels, copy->width, cx, cy);
      return n > 0 ? sum / n : 0;
    };
    // The card's left edge (top-left to bottom-left corner) at row y.
    const auto& q = preview->quad;
    int worst = 0, worst_at = 0, rise = 0;
    for (uint32_t y = ph * 2 / 5; y < ph * 3 / 5; y += ph / 40) {
      const float t = (static_cast<float>(y) / static_cast<float>(ph) - q[1]) / (q[7] - q[1]);
      const int edge = static_cast<int>((q[0] + (q[6] - q[0]) * t) * static_cast<float>(pw));
      ASSERT_GT(edge, 40);
      const int outside = luma(preview->pixels, pw, static_cast<uint32_t>(edge - 36), y);
      for (int x = edge - 36; x < edge + 6; ++x) {
        const int p = luma(preview->pixels, pw, static_cast<uint32_t>(x), y);
        const int d = std::abs(p - copy_luma(static_cast<uint32_t>(x), y));
        rise = std::max(rise, p - outside);
        // The outline's own pixels are shaded at the preview's size: a
        // fraction of a pixel apart, they may differ more.
        if (std::abs(x - edge) <= 1) continue;
        if (d > worst) worst = d, worst_at = x - edge;
      }
    }
    EXPECT_GT(rise, 50) << "the card is brighter than the gradient beside it";
    // Inside the card, the copy shows the shot whole: no background shows
    // through it.
    const auto& cq = copy->quad;
    size_t through = 0;
    const auto cy = static_cast<uint32_t>((cq[1] + cq[7]) / 2 * static_cast<float>(copy->height));
    const auto x0 = static_cast<uint32_t>(std::max(cq[0], cq[6]) * static_cast<float>(copy->width)) + 8;
    const auto x1 = static_cast<uint32_t>(std::min(cq[2], cq[4]) * static_cast<float>(copy->width)) - 8;
    for (uint32_t x = x0; x < x1; ++x) through += luma(copy->pixels, copy->width, x, cy) < 190;
    EXPECT_EQ(through, 0u) << "pixels across the copy's card that show the background";
    EXPECT_LE(worst, 12) << "the preview departs from the copy " << worst_at << " px from the card's edge";
  }
}

}  // namespace

namespace {

uint64_t fnv1a(std::span<const uint8_t> px) {
  uint64_t h = 14695981039346656037ull;
  for (const uint8_t b : px) h = (h ^ b) * 1099511628211ull;
  return h;
}

// A shot with detail everywhere (each pixel its own bytes, a translucent
// band along the bottom), so that a sample taken a pixel off or a cover
// rounded the other way changes the bytes.
std::vector<uint8_t> detailed(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7 + y * 3);
      p[1] = static_cast<uint8_t>((x ^ y) * 5);
      p[2] = static_cast<uint8_t>(255 - x - y);
      p[3] = y + 12 >= h ? static_cast<uint8_t>(100 + x % 100) : 255;
    }
  }
  return px;
}

// The 3D card's bytes, copy and preview, held to those the renderer gave
// when they were written down: a faster shading of the card must leave every
// byte as it was. The preview frames are a drag's, in one workspace, over
// the same looks. (Hashes of the bytes; a change that is meant to alter the
// pictures writes them down again.)
TEST(ComposeTest, TheTurnedCardsBytesStayPut) {
  BackgroundStyle gradient = solid(0.1f);
  orvel_render::mesh_gradient::apply_preset(gradient, 0);
  gradient.radius = 14.0f;
  gradient.shadow = 0.6f;
  gradient.canvas_radius = 18.0f;
  BackgroundStyle plain = solid(0.08f);
  plain.shadow = 0.5f;
  const Shot3d dflt = orvel_app::look::default_3d_look();
  const auto pose = [&](float yaw, float pitch, float focal, float aperture, float reflection, float shadow) {
    Shot3d s = dflt;
    s.yaw_deg = yaw;
    s.pitch_deg = pitch;
    s.focal_mm = focal;
    s.aperture = aperture;
    s.reflection = reflection;
    s.shadow = shadow;
    return s;
  };
  Shot3d rolled = pose(-18.0f, 9.0f, 35.0f, 8.0f, 0.0f, 0.7f);
  rolled.roll_deg = 6.0f;
  rolled.offset_x = 0.1f;
  rolled.height = 0.9f;
  struct Case {
    const char* what;
    std::optional<BackgroundStyle> bg;
    Shot3d look;
    uint64_t copy, preview;
  };
  const Case cases[] = {
      {"the default look on a gradient", gradient, dflt, 0x690371c2da1c0763ull, 0xee5cb71b3caeb8c8ull},
      {"yaw alone, solid, sharp", plain, pose(-40.0f, 0.0f, 50.0f, 8.0f, 0.0f, 0.6f), 0xf25fddbfd54ed96full,
       0xc0b9ccb2267a1ee5ull},
      {"pitch alone, solid, reflected", plain, pose(0.0f, 30.0f, 85.0f, 8.0f, 0.3f, 0.4f),
       0xfec2e8e8c9a22a29ull, 0xd96db65f53fa09c3ull},
      {"strong turn, wide lens, no background", std::nullopt, pose(48.0f, -30.0f, 18.0f, 2.8f, 0.2f, 0.9f),
       0xf3a32c42eb2ded3dull, 0xa181c36ff6ee15d1ull},
      {"rolled, lifted and moved, gradient", gradient, rolled, 0x24b899b1e1d9cca1ull, 0x12e880213b5b6de8ull},
      {"no shadow, gradient", gradient, pose(25.0f, -12.0f, 120.0f, 4.0f, 0.1f, 0.0f), 0x396a6baa936c3584ull,
       0xb3fc261d42272d23ull},
  };
  constexpr uint32_t w = 360, h = 224;
  const auto shot = detailed(w, h);
  const auto display = detailed(w / 2, h / 2);
  sb::LookWorkspace ws;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto copy = sb::compose_look(shot, w, h, c.bg, std::nullopt, c.look);
    ASSERT_TRUE(copy);
    const auto canvas = sb::output_canvas_size(w, h, c.bg, std::nullopt, c.look);
    ASSERT_TRUE(canvas);
    const OutSize box{canvas->width / 2, canvas->height / 2};
    const auto preview =
        sb::compose_look_preview(ws, display, w / 2, h / 2, w, h, c.bg, std::nullopt, c.look, box);
    ASSERT_TRUE(preview);
    EXPECT_EQ(fnv1a(copy->pixels), c.copy);
    EXPECT_EQ(fnv1a(preview->pixels), c.preview);
  }
}

}  // namespace

namespace {

// A dense screen's gesture frame is the whole preview at half the pixels a
// side, enlarged: the same size and card, the same picture but softer (each
// pixel within a few steps of the whole preview's away from the card's
// outline, and its outline where the whole one's is), flat and turned on a
// gradient, from a 4K shot's display image for a 2x screen.
TEST(ComposeWorkspaceTest, ADenseScreensDraftIsTheWholePreviewSofter) {
  constexpr uint32_t W = 3840, H = 2160, w = 3200, h = 1800;
  // A smooth shot: a draft is soft, and a pixel-sized pattern would be too.
  std::vector<uint8_t> display(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &display[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(60 + 120 * x / w);
      p[1] = static_cast<uint8_t>(200 - 100 * y / h);
      p[2] = 170;
      p[3] = 255;
    }
  }
  std::vector<uint8_t> half;
  orvel_render::look::halve_pixels(display, w, h, half);
  BackgroundStyle bg = solid(0.1f);
  orvel_render::mesh_gradient::apply_preset(bg, 0);
  bg.shadow = 0.4f;
  bg.radius = 20.0f;
  Shot3d turned = orvel_app::look::default_3d_look();
  turned.yaw_deg = 25.0f;
  const sb::OutSize canvas{2312, 1436};
  struct Case {
    const char* what;
    std::optional<Shot3d> three_d;
  };
  const Case cases[] = {{"flat", std::nullopt}, {"turned", turned}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sb::LookWorkspace whole_ws, draft_ws;
    const auto whole =
        sb::compose_look_preview(whole_ws, display, w, h, W, H, bg, std::nullopt, c.three_d, canvas);
    const auto draft = sb::compose_look_draft(draft_ws, half, (w + 1) / 2, (h + 1) / 2, W, H, bg,
                                              std::nullopt, c.three_d, canvas);
    ASSERT_TRUE(whole && draft);
    ASSERT_EQ(draft->width, whole->width);
    ASSERT_EQ(draft->height, whole->height);
    ASSERT_EQ(draft->has_quad, whole->has_quad);
    const uint32_t pw = whole->width, ph = whole->height;
    for (size_t i = 0; i < 4; ++i)
      EXPECT_NEAR(draft->card[i] * (i % 2 == 0 ? pw : ph), whole->card[i] * (i % 2 == 0 ? pw : ph), 2.0);
    for (size_t i = 0; i < 8; ++i)
      EXPECT_NEAR(draft->quad[i] * (i % 2 == 0 ? pw : ph), whole->quad[i] * (i % 2 == 0 ? pw : ph), 2.0);
    EXPECT_NEAR(draft->card_radius, whole->card_radius, 1.0);
    EXPECT_FLOAT_EQ(draft->detail_scale, whole->detail_scale);
    // The rows the draft says are opaque are, and they are all but the
    // rounded canvas corners' few: the window copies them with nothing read
    // again.
    ASSERT_TRUE(draft->opaque_rows.has_value());
    EXPECT_LT(draft->opaque_rows->first, 32u);
    EXPECT_GT(draft->opaque_rows->end, whole->height - 32);
    for (uint32_t y = draft->opaque_rows->first; y < draft->opaque_rows->end; ++y)
      for (uint32_t x = 0; x < draft->width; ++x)
        ASSERT_EQ(draft->pixels[(size_t{y} * draft->width + x) * 4 + 3], 255) << x << ", " << y;
    EXPECT_FALSE(whole->opaque_rows.has_value());
    const auto luma = [](std::span<const uint8_t> px, uint32_t width, uint32_t x, uint32_t y) {
      const uint8_t* p = &px[(size_t{y} * width + x) * 4];
      return (int{p[0]} + 2 * p[1] + p[2]) / 4;
    };
    // Where the whole preview changes fast (the card's outline, the canvas
    // corners) the soft draft may differ more; elsewhere hardly at all.
    size_t smooth = 0, off = 0;
    for (uint32_t y = 2; y + 2 < ph; y += 3) {
      for (uint32_t x = 2; x + 2 < pw; x += 3) {
        const int v = luma(whole->pixels, pw, x, y);
        bool edge = false;
        for (int d = -2; d <= 2 && !edge; ++d) {
          edge = std::abs(luma(whole->pixels, pw, x + d, y) - v) > 6 ||
                 std::abs(luma(whole->pixels, pw, x, y + d) - v) > 6;
        }
        if (edge) continue;
        ++smooth;
        off += std::abs(luma(draft->pixels, pw, x, y) - v) > 4;
      }
    }
    EXPECT_GT(smooth, size_t{pw} * ph / 9 / 2);
    EXPECT_LE(off, smooth / 200) << off << " of " << smooth << " smooth pixels differ by more than 4";
    // Down the middle row, where the card starts: the draft's outline lies
    // where the whole one's does.
    const uint32_t y = ph / 2;
    const auto first_card = [&](std::span<const uint8_t> px) {
      const int bgl = luma(px, pw, 4, y);
      for (uint32_t x = 4; x < pw / 2; ++x)
        if (std::abs(luma(px, pw, x, y) - bgl) > 40) return static_cast<int>(x);
      return -1;
    };
    const int a = first_card(whole->pixels), b = first_card(draft->pixels);
    ASSERT_GT(a, 0);
    EXPECT_NEAR(b, a, 2);
  }
}

}  // namespace
