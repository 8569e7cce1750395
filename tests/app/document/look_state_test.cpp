#include "app/document/look_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

namespace lk = orvel_app::look;
using orvel_app::BackgroundFill;
using orvel_app::BackgroundStyle;
using orvel_app::Shot3d;
using orvel_app::WallpaperPack;
using orvel_core::OutSize;

TEST(LookStateTest, TypedSizesAreDigitsWithinTheLimits) {
  EXPECT_EQ(lk::digits_only("1,920 px"), "1920");
  EXPECT_EQ(lk::digits_only("-3.5e+2"), "352");
  struct Case {
    const char* text;
    uint32_t want;
  };
  for (const Case& c : {Case{"1920", 1920}, Case{" +1080 ", 1080}, Case{"", 0}, Case{"+", 0}, Case{"-5", 0},
                        Case{"12a", 0}, Case{"4294967295", 4294967295u}, Case{"4294967296", 0}}) {
    EXPECT_EQ(lk::parse_size_field(c.text), c.want) << c.text;
  }
  using S = lk::OutputSizeSide;
  EXPECT_EQ(lk::commit_output_size(std::nullopt, S::Width, "20000"), (OutSize{16384, 0}));
  EXPECT_EQ(lk::commit_output_size(std::nullopt, S::Height, "40000"), (OutSize{0, 32768}));
  EXPECT_EQ(lk::commit_output_size(OutSize{1920, 1080}, S::Width, ""), (OutSize{0, 1080}));
  EXPECT_EQ(lk::commit_output_size(OutSize{0, 1080}, S::Height, "0"), std::nullopt);  // both 0: automatic
  EXPECT_EQ(lk::commit_output_size(OutSize{1920, 1080}, S::Height, "4294967296"), (OutSize{1920, 0}));
}

TEST(LookStateTest, SwapKeepsTheLimits) {
  EXPECT_EQ(lk::swap_output_size(OutSize{1920, 1080}), (OutSize{1080, 1920}));
  // The width limit is lower than the height's: a swapped tall size is cut
  // to it, so the output still matches the fields.
  EXPECT_EQ(lk::swap_output_size(OutSize{100, 30000}), (OutSize{16384, 100}));
  EXPECT_EQ(lk::swap_output_size(OutSize{16384, 32768}), (OutSize{16384, 16384}));
  EXPECT_EQ(lk::swap_output_size(std::nullopt), std::nullopt);
}

TEST(LookStateTest, OutputSizeTable) {
  size_t n = 0;
  for (const auto& g : lk::output_size_groups()) n += g.presets.size();
  EXPECT_EQ(n, 15u);
  EXPECT_EQ(lk::output_size_group(OutSize{2160, 3840}), lk::OutputSizeGroup::Display);
  EXPECT_EQ(lk::output_size_group(OutSize{1964, 3024}), lk::OutputSizeGroup::Computer);
  EXPECT_EQ(lk::output_size_group(OutSize{1920, 1081}), lk::OutputSizeGroup::Custom);
  EXPECT_EQ(lk::output_size_group(std::nullopt), lk::OutputSizeGroup::Display);
  EXPECT_EQ(lk::output_size_label_id(OutSize{1080, 1920}), "shot-bg-size-1080");
  EXPECT_EQ(lk::output_size_label_id(OutSize{1000, 1000}), std::nullopt);
}

// The look's parts, as the editor keeps them.
struct ShotLook {
  std::optional<BackgroundStyle> background;
  float bare_canvas_radius = 0.0f;
  std::optional<OutSize> out_size;
  std::optional<orvel_app::ShotWatermark> watermark;
  orvel_app::ShotTransform transform;
  std::optional<Shot3d> three_d;
};

void set_fill(ShotLook& look, std::optional<BackgroundFill> fill) {
  lk::set_background_fill(look.background, look.bare_canvas_radius, fill);
}

TEST(LookStateTest, Summary) {
  const std::map<std::string_view, std::string> en = {
      {"shot-bg-none", "None"},        {"shot-bg-solid", "Solid"},
      {"editor-gradient", "Gradient"}, {"shot-bg-size-1080", "1080p"},
      {"shot-bg-size-4k", "4K"},       {"shot-props-tab-watermark", "Watermark"},
      {"shot-props-tab-3d", "3D"},     {"shot-props-tab-transform", "Transform"},
  };
  const auto text = [&](const ShotLook& look) {
    return lk::format_look_summary(lk::look_summary(look.background, look.watermark.has_value(),
                                                    look.three_d.has_value(), look.transform, look.out_size),
                                   [&](std::string_view id) { return en.at(id); });
  };
  ShotLook look;
  EXPECT_EQ(text(look), "None");
  look.out_size = OutSize{1920, 1080};
  EXPECT_EQ(text(look), "None 1080p");
  look.out_size = OutSize{1080, 1920};
  EXPECT_EQ(text(look), "None 1080p");
  look.out_size = OutSize{1000, 700};
  EXPECT_EQ(text(look), "None 1000\u00D7700");
  look.transform.rotate = 90;
  EXPECT_EQ(text(look), "Transform");
  look.three_d = Shot3d{};
  EXPECT_EQ(text(look), "3D");
  look.watermark = orvel_app::ShotWatermark{};
  EXPECT_EQ(text(look), "Watermark");  // without its size

  ShotLook gradient;
  set_fill(gradient, BackgroundFill::Gradient);
  gradient.out_size = OutSize{3840, 2160};
  gradient.watermark = orvel_app::ShotWatermark{};
  EXPECT_EQ(text(gradient), "Gradient 4K");
  ShotLook solid;
  set_fill(solid, BackgroundFill::Solid);
  solid.out_size = OutSize{1200, 800};
  EXPECT_EQ(text(solid), "Solid 1200\u00D7800");
}

TEST(LookStateTest, BackgroundFillDefaultsAndRadius) {
  ShotLook look;
  look.bare_canvas_radius = 14.0f;
  set_fill(look, BackgroundFill::Gradient);
  ASSERT_TRUE(look.background);
  const BackgroundStyle& bg = *look.background;
  EXPECT_EQ(bg.fill, BackgroundFill::Gradient);
  EXPECT_EQ(bg.gradient_id, 0);
  EXPECT_EQ(bg.color, "#FF4D6D");
  EXPECT_EQ(bg.color2, "#1D2B6B");
  EXPECT_EQ(bg.radius, 12.0f);
  EXPECT_EQ(bg.shadow, 0.4f);
  EXPECT_EQ(bg.padding, 0.05f);
  EXPECT_EQ(bg.canvas_radius, 14.0f);  // carried into the new background

  // Switching fills keeps the background's fields; a wallpaper gets its pack.
  look.background->canvas_radius = 20.0f;
  set_fill(look, BackgroundFill::Wallpaper);
  EXPECT_EQ(look.background->wallpaper_pack, WallpaperPack::Star);
  EXPECT_EQ(look.background->wallpaper_key, "0");
  EXPECT_EQ(look.background->color, "#0B1026");
  EXPECT_EQ(look.background->gradient_id, 0);
  // Removing it carries the canvas radius back.
  set_fill(look, std::nullopt);
  EXPECT_FALSE(look.background);
  EXPECT_EQ(look.bare_canvas_radius, 20.0f);

  ShotLook plain;
  set_fill(plain, BackgroundFill::Solid);
  EXPECT_EQ(plain.background->color, "#1C1C1E");
  EXPECT_EQ(plain.background->color2, "#3A2A6A");
  EXPECT_FALSE(plain.background->gradient_id);
  EXPECT_EQ(plain.background->canvas_radius, 0.0f);
  // A wallpaper chosen as a picture keeps it.
  plain.background->wallpaper = "/pictures/mine.png";
  set_fill(plain, BackgroundFill::Wallpaper);
  EXPECT_EQ(plain.background->color, "#1C1C1E");
}

TEST(LookStateTest, Shot3dSliders) {
  struct Case {
    int index;
    float t;
    float want;
  };
  for (const Case& c : {Case{0, 0.0f, -50}, Case{0, 1.0f, 50}, Case{0, 0.725f, 23}, Case{1, 0.5f, 0},
                        Case{2, 2.0f, 20}, Case{3, 0.425f, 0.43f}, Case{4, 0.0f, 16}, Case{4, 0.5f, 108},
                        Case{5, 0.3f, 5.6f}, Case{6, -1.0f, 0}, Case{7, 0.16f, 0.16f}}) {
    EXPECT_NEAR(lk::shot3d_slider_value(c.index, c.t), c.want, 1e-5f) << c.index << " at " << c.t;
  }
  EXPECT_TRUE(std::isnan(lk::shot3d_slider_value(8, 0.5f)));

  const Shot3d base = lk::default_3d_look();
  EXPECT_EQ(base.yaw_deg, 22.0f);
  EXPECT_EQ(base.aperture, 5.6f);
  EXPECT_EQ(lk::shot3d_live(base, std::nullopt, 0.0f), base.clamped());
  EXPECT_EQ(lk::shot3d_live(base, 0, 40.0f)->yaw_deg, 40.0f);
  EXPECT_EQ(lk::shot3d_live(base, 0, 400.0f)->yaw_deg, 50.0f);
  EXPECT_FALSE(lk::shot3d_live(std::nullopt, 0, 40.0f));

  Shot3d moved = base;
  moved.yaw_deg += 0.15f;
  moved.offset_x -= 0.0015f;
  EXPECT_TRUE(lk::shot3d_drag_is_click(base, moved));
  moved.pitch_deg += 0.3f;
  EXPECT_FALSE(lk::shot3d_drag_is_click(base, moved));
}

}  // namespace
