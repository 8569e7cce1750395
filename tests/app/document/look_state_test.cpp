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

namespace {

using orvel_app::scene::CustomGradient;
using orvel_app::scene::GradientSpread;

BackgroundStyle pair_background() {
  BackgroundStyle bg;
  bg.fill = BackgroundFill::Gradient;
  bg.color = "#000000";
  bg.color2 = "#FFFFFF";
  bg.gradient_id = 3;
  return bg;
}

TEST(GradientEditorTest, ChoosersPickTheNearest) {
  EXPECT_EQ(lk::nearest_gradient_direction(200.0f), 4u);  // down
  EXPECT_EQ(lk::nearest_gradient_direction(-10.0f), 0u);
  EXPECT_EQ(lk::nearest_gradient_direction(22.5f), 0u);  // a tie keeps the lower index
  EXPECT_EQ(lk::nearest_gradient_direction(350.0f), 0u);
  EXPECT_EQ(lk::nearest_gradient_centre(0.9f, 0.1f), 2u);
  EXPECT_EQ(lk::nearest_gradient_centre(0.5f, 0.5f), 4u);
  EXPECT_EQ(lk::nearest_gradient_size(0.57f), 0u);  // a tie keeps the earlier
  EXPECT_EQ(lk::nearest_gradient_size(2.0f), 3u);
  EXPECT_EQ(lk::gradient_track_fraction(150.0f, 100.0f, 200.0f), 0.25f);
  EXPECT_EQ(lk::gradient_track_fraction(100.0f + 200.0f * 0.505f, 100.0f, 200.0f), 0.51f);
  EXPECT_EQ(lk::gradient_track_fraction(0.0f, 100.0f, 0.0f), 0.0f);
  EXPECT_EQ(lk::gradient_track_fraction(1e9f, 100.0f, 200.0f), 1.0f);
}

TEST(GradientEditorTest, EditsKeepThePairInStep) {
  BackgroundStyle bg = pair_background();
  lk::set_gradient_kind(bg, GradientSpread::Radial);
  ASSERT_TRUE(bg.custom_gradient);
  EXPECT_EQ(bg.custom_gradient->spread, GradientSpread::Radial);
  EXPECT_EQ(bg.custom_gradient->stops.size(), 2u);  // made from the pair
  EXPECT_FALSE(bg.gradient_id);                     // the preset no longer shows
  lk::set_gradient_direction(bg, 2);
  EXPECT_EQ(bg.custom_gradient->angle, 90.0f);
  lk::set_gradient_centre(bg, 8);
  EXPECT_EQ(bg.custom_gradient->cx, 1.0f);
  EXPECT_EQ(bg.custom_gradient->cy, 1.0f);
  lk::set_gradient_kind(bg, GradientSpread::Linear);
  EXPECT_EQ(bg.custom_gradient->angle, 90.0f);  // switching back keeps the direction

  // The end colours follow the stops by position.
  bg.custom_gradient->stops[0].color = "#FF0000";
  lk::move_gradient_stop(bg, 0, 1.0f);
  lk::move_gradient_stop(bg, 1, 0.0f);
  EXPECT_EQ(bg.color, "#FFFFFF");
  EXPECT_EQ(bg.color2, "#FF0000");
}

TEST(GradientEditorTest, TrackPressSelectsAddsOrMoves) {
  BackgroundStyle bg = pair_background();
  lk::ensure_custom_gradient(bg);
  // Within 0.045 of a stop: selected, not moved.
  auto press = lk::press_gradient_track(bg, 0.04f, 1);
  EXPECT_EQ(press.selected, 0u);
  EXPECT_FALSE(press.committed || press.moved);
  EXPECT_EQ(bg.custom_gradient->stops[0].at, 0.0f);
  // Farther: a new stop there, selected.
  press = lk::press_gradient_track(bg, 0.3f, 0);
  EXPECT_TRUE(press.committed);
  EXPECT_EQ(press.selected, 2u);
  EXPECT_NEAR(bg.custom_gradient->stops[2].at, 0.3f, 1e-6f);
  // A new stop keeps off the ends.
  press = lk::press_gradient_track(bg, 0.99f, 0);  // within 0.045 of the end stop
  EXPECT_EQ(press.selected, 1u);
  for (float f : {0.5f, 0.7f, 0.9f}) lk::press_gradient_track(bg, f, 0);
  ASSERT_EQ(bg.custom_gradient->stops.size(), 6u);
  // Six stops: a press far from all moves the selected one instead.
  press = lk::press_gradient_track(bg, 0.15f, 3);
  EXPECT_TRUE(press.moved);
  EXPECT_EQ(bg.custom_gradient->stops.size(), 6u);
  EXPECT_NEAR(bg.custom_gradient->stops[3].at, 0.15f, 1e-6f);
  EXPECT_EQ(lk::add_gradient_stop(bg), 5u);  // full: nothing added
  EXPECT_EQ(bg.custom_gradient->stops.size(), 6u);
}

TEST(GradientEditorTest, DeleteKeepsTwoStops) {
  BackgroundStyle bg = pair_background();
  const size_t added = lk::add_gradient_stop(bg);
  EXPECT_EQ(added, 2u);
  EXPECT_EQ(lk::delete_gradient_stop(bg, 2, 2), 1u);  // the selection moves to the new last stop
  EXPECT_EQ(bg.custom_gradient->stops.size(), 2u);
  EXPECT_EQ(lk::delete_gradient_stop(bg, 0, 0), 0u);
  EXPECT_EQ(bg.custom_gradient->stops.size(), 2u);    // two stops stay
  EXPECT_EQ(lk::delete_gradient_stop(bg, 9, 1), 1u);  // a stale index changes nothing
}

TEST(PresetNameTest, ProposalsAreUnique) {
  const std::vector<std::string> taken = {"Gradient 4K", "gradient 4k 2", "Preset"};
  EXPECT_EQ(lk::propose_preset_name("Gradient 4K", taken, 7), "Gradient 4K 3");
  EXPECT_EQ(lk::propose_preset_name("  ", taken, 7), "Preset 2");
  EXPECT_EQ(lk::propose_preset_name("Solid", taken, 7), "Solid");
  std::vector<std::string> full = {"X"};
  for (int n = 2; n <= 999; ++n) full.push_back("X " + std::to_string(n));
  EXPECT_EQ(lk::propose_preset_name("X", full, 1734000000123), "X 1734000000123");
}

}  // namespace
