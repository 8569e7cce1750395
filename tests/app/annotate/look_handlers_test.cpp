#include "app/annotate/look_handlers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "support/sandbox.hpp"

namespace {

using namespace orvel_app::annotate;
using orvel_app::BackgroundAlign;
using orvel_app::BackgroundFill;
using orvel_app::BackgroundStyle;
using orvel_app::ImageFit;
using orvel_app::WallpaperPack;
using orvel_core::OutSize;
namespace fs = std::filesystem;
namespace store = orvel_app::shot_bg_preset;

BaseImage solid(uint32_t w, uint32_t h) {
  BaseImage img;
  img.pixels = std::make_shared<const std::vector<uint8_t>>(size_t{w} * h * 4, 0x80);
  img.width = w;
  img.height = h;
  img.rect = {0, 0, static_cast<double>(w), static_cast<double>(h)};
  return img;
}

class LookHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    m_ = std::make_unique<EditorModel>(OpeningShot{solid(200, 100), std::nullopt, false}, EditorSetup{});
    m_->bg_panel.store_folder = dir_.path() / store::kFolderName;
    m_->on_changed = [this](uint32_t) { ++notified_; };
  }
  EditorModel& m() { return *m_; }
  // The look the store holds as the last one.
  std::optional<store::ShotBgLast> remembered() { return store::load_index_in(folder()).last; }
  fs::path folder() const { return m_->bg_panel.store_folder; }

  test_support::TempDir dir_{"look-handlers"};
  std::unique_ptr<EditorModel> m_;
  int notified_ = 0;
};

TEST_F(LookHandlers, FillChipsMakeTheDefaultBackgroundAndEveryEditIsRememberedWithoutItsPreset) {
  m().look.canvas_radius = 9.0f;
  m().look.preset_id = "s1";
  choose_fill(m(), BackgroundFill::Solid);
  ASSERT_TRUE(m().look.background);
  const BackgroundStyle& bg = *m().look.background;
  EXPECT_EQ(bg.color, "#1C1C1E");
  EXPECT_EQ(bg.color2, "#3A2A6A");
  EXPECT_FLOAT_EQ(bg.radius, 12.0f);
  EXPECT_FLOAT_EQ(bg.shadow, 0.4f);
  EXPECT_FLOAT_EQ(bg.padding, 0.05f);
  EXPECT_FLOAT_EQ(bg.canvas_radius, 9.0f);  // the bare radius carried in
  EXPECT_FALSE(m().look.preset_id);
  ASSERT_TRUE(remembered());
  EXPECT_EQ(remembered()->bg, m().look.background);
  EXPECT_TRUE(m().compose_dirty);
  EXPECT_TRUE(fill_chip_active(m().look, BackgroundFill::Solid));
  EXPECT_FALSE(fill_chip_active(m().look, std::nullopt));

  choose_fill(m(), BackgroundFill::Gradient);
  EXPECT_EQ(m().look.background->gradient_id, 0);
  EXPECT_EQ(m().look.background->color, "#FF4D6D");
  choose_fill(m(), std::nullopt);
  EXPECT_FALSE(m().look.background);
  EXPECT_FLOAT_EQ(m().look.canvas_radius, 9.0f);
  EXPECT_TRUE(fill_chip_active(m().look, std::nullopt));
  EXPECT_FALSE(remembered()->bg);
}

TEST_F(LookHandlers, ChipHandlersNeedABackgroundAndSetTheirField) {
  struct Case {
    const char* name;
    std::function<void(EditorModel&)> act;
    std::function<bool(const BackgroundStyle&)> holds;
  };
  const std::vector<Case> cases = {
      {"pack macos", [](EditorModel& e) { choose_wallpaper_pack(e, WallpaperPack::Macos); },
       [](const BackgroundStyle& b) {
         return b.fill == BackgroundFill::Wallpaper && b.wallpaper_random && !b.wallpaper_key &&
                b.color == "#1B3A4B";
       }},
      {"pack star", [](EditorModel& e) { choose_wallpaper_pack(e, WallpaperPack::Star); },
       [](const BackgroundStyle& b) { return b.wallpaper_key == "0" && !b.wallpaper_random; }},
      {"blur strong", [](EditorModel& e) { choose_blur_level(e, 3); },
       [](const BackgroundStyle& b) { return b.blur == 0.62f; }},
      {"fit contain", [](EditorModel& e) { choose_image_fit(e, ImageFit::Contain); },
       [](const BackgroundStyle& b) { return b.image_fit == ImageFit::Contain; }},
      {"align bottom right", [](EditorModel& e) { choose_alignment(e, BackgroundAlign::BottomRight); },
       [](const BackgroundStyle& b) { return b.align == BackgroundAlign::BottomRight; }},
      {"remove image", [](EditorModel& e) { remove_background_image(e); },
       [](const BackgroundStyle& b) { return !b.wallpaper && b.fill == BackgroundFill::Image; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m().look.background.reset();
    const int before = notified_;
    c.act(m());
    EXPECT_FALSE(m().look.background);
    EXPECT_EQ(notified_, before);  // nothing without a background
    BackgroundStyle bg;
    bg.fill = BackgroundFill::Image;
    bg.wallpaper = "/tmp/p.png";
    m().look.background = bg;
    m().look.preset_id = "s2";
    c.act(m());
    ASSERT_TRUE(m().look.background);
    EXPECT_TRUE(c.holds(*m().look.background));
    EXPECT_FALSE(m().look.preset_id);
    EXPECT_EQ(remembered()->bg, m().look.background);
  }
}

TEST_F(LookHandlers, BlurLevelHighlightIsTheNearestLowerOnATie) {
  struct Case {
    float blur;
    size_t level;
  };
  for (const Case c : {Case{0.2f, 1}, Case{0.07f, 0}, Case{3.0f, 4}, Case{-1.0f, 0}, Case{0.5f, 3}}) {
    BackgroundStyle bg;
    bg.blur = c.blur;
    m().look.background = bg;
    EXPECT_EQ(blur_level_of(m().look), c.level) << c.blur;
  }
  m().look.background.reset();
  EXPECT_EQ(blur_level_of(m().look), 0u);
}

TEST_F(LookHandlers, SlidersStepTheirValuesLiveAndCommitOnlyOnRelease) {
  struct Case {
    BackgroundSlider s;
    float t;
    float value;
  };
  for (const Case c :
       {Case{BackgroundSlider::Padding, 0.37f, 0.15f}, Case{BackgroundSlider::Padding, 1.0f, 0.4f},
        Case{BackgroundSlider::Radius, 1.0f, 48.0f}, Case{BackgroundSlider::Radius, 0.5f, 24.0f},
        Case{BackgroundSlider::CanvasCorners, 2.0f, 48.0f}, Case{BackgroundSlider::Shadow, 0.456f, 0.46f},
        Case{BackgroundSlider::Shadow, -1.0f, 0.0f}}) {
    EXPECT_FLOAT_EQ(background_slider_value(c.s, c.t), c.value);
  }
  choose_fill(m(), BackgroundFill::Solid);
  m().look.preset_id = "s3";
  const auto last_before = remembered();
  drag_background_slider(m(), BackgroundSlider::Padding, 1.0f);
  EXPECT_FLOAT_EQ(m().look.background->padding, 0.4f);
  EXPECT_EQ(m().look.preset_id, "s3");   // a drag step neither detaches
  EXPECT_EQ(remembered(), last_before);  // nor remembers
  release_background_slider(m());
  EXPECT_FALSE(m().look.preset_id);
  EXPECT_FLOAT_EQ(remembered()->bg->padding, 0.4f);
  // A release with no drag begun does nothing.
  m().look.preset_id = "s4";
  release_background_slider(m());
  EXPECT_EQ(m().look.preset_id, "s4");
  // Without a background only the corners slider acts, on the bare radius.
  m().look.background.reset();
  drag_background_slider(m(), BackgroundSlider::Shadow, 1.0f);
  drag_background_slider(m(), BackgroundSlider::CanvasCorners, 0.25f);
  EXPECT_FLOAT_EQ(m().look.canvas_radius, 12.0f);
}

TEST_F(LookHandlers, GradientTrackGrabsNearStopsInsertsElsewhereAndRemembersOnRelease) {
  choose_fill(m(), BackgroundFill::Gradient);
  toggle_gradient_advanced(m());
  ASSERT_TRUE(m().look.background->custom_gradient);
  auto& g = *m().look.background->custom_gradient;
  ASSERT_EQ(g.stops.size(), 2u);
  m().look.preset_id = "s5";
  gradient_track_press(m(), 0.97f);  // within 0.045 of the stop at 1
  EXPECT_EQ(m().bg_panel.selected_gradient_stop, 1u);
  EXPECT_EQ(g.stops.size(), 2u);
  gradient_track_move(m(), 0.8f);
  EXPECT_FLOAT_EQ(g.stops[1].at, 0.8f);
  EXPECT_EQ(m().look.preset_id, "s5");
  gradient_track_release(m());
  EXPECT_FALSE(m().look.preset_id);
  EXPECT_FLOAT_EQ(remembered()->bg->custom_gradient->stops[1].at, 0.8f);

  gradient_track_press(m(), 0.3f);  // away from both: a third stop
  gradient_track_release(m());
  ASSERT_EQ(g.stops.size(), 3u);
  EXPECT_EQ(m().bg_panel.selected_gradient_stop, 2u);
  EXPECT_FLOAT_EQ(g.stops[2].at, 0.3f);
  gradient_add_stop(m());
  gradient_add_stop(m());
  gradient_add_stop(m());
  ASSERT_EQ(g.stops.size(), 6u);
  gradient_add_stop(m());  // full
  EXPECT_EQ(g.stops.size(), 6u);
  gradient_set_stop_colour(m(), 0, "#00FF00");
  EXPECT_EQ(m().look.background->color, "#00FF00");  // the lowest stop
  // Delete leaves at least two stops.
  for (int i = 0; i < 6; ++i) gradient_delete_stop(m(), 0);
  EXPECT_EQ(g.stops.size(), 2u);
  EXPECT_LE(m().bg_panel.selected_gradient_stop, 1u);
  gradient_set_kind(m(), orvel_app::scene::GradientSpread::Radial);
  EXPECT_EQ(g.spread, orvel_app::scene::GradientSpread::Radial);
  EXPECT_FALSE(m().look.background->gradient_id);
}

TEST_F(LookHandlers, OutputSizeChipsTabsAndSwapFollowTheGroup) {
  choose_output_size_group(m(), orvel_app::look::OutputSizeGroup::Iphone);
  EXPECT_EQ(m().look.output_size_group, 1);
  EXPECT_FALSE(m().look.output_size);
  swap_output_size(m());  // automatic: nothing
  EXPECT_FALSE(m().look.output_size);
  choose_output_size(m(), OutSize{2880, 1920});
  EXPECT_EQ(m().look.output_size_group, 4);
  swap_output_size(m());
  EXPECT_EQ(*m().look.output_size, (OutSize{1920, 2880}));
  EXPECT_EQ(m().look.output_size_group, 4);
  choose_output_size(m(), OutSize{1000, 700});
  EXPECT_EQ(m().look.output_size_group, 0);  // custom kept as the first group
  choose_output_size(m(), std::nullopt);
  EXPECT_EQ(m().look.output_size_group, 0);
  const auto groups = orvel_app::look::output_size_groups();
  EXPECT_TRUE(output_size_chip_active(m().look, groups[0].presets[0]));  // Auto
}

TEST_F(LookHandlers, PickedPictureTakesItsQuarterPointColours) {
  // Red in the upper left quarter, blue in the lower right.
  std::vector<uint8_t> px(8 * 8 * 4, 0);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      uint8_t* p = &px[(y * 8 + x) * 4];
      p[0] = x < 4 && y < 4 ? 255 : 0;
      p[2] = x >= 4 && y >= 4 ? 255 : 0;
      p[3] = 255;
    }
  const auto colours = sample_picture_colours(px.data(), 8, 8);
  EXPECT_EQ(colours[0], "#FF0000");
  EXPECT_EQ(colours[1], "#0000FF");
  const uint8_t one[4] = {0x12, 0xAB, 0x03, 0};
  EXPECT_EQ(sample_picture_colours(one, 1, 1)[1], "#12AB03");

  apply_chosen_picture(m(), "/x.png", colours);
  EXPECT_FALSE(m().look.background);  // no background: nothing
  choose_fill(m(), BackgroundFill::Solid);
  apply_chosen_picture(m(), "/x.png", std::nullopt);  // undecodable: colours kept
  EXPECT_EQ(m().look.background->fill, BackgroundFill::Image);
  EXPECT_EQ(m().look.background->color, "#1C1C1E");
  apply_chosen_picture(m(), "/x.png", colours);
  EXPECT_EQ(m().look.background->color2, "#0000FF");
  EXPECT_EQ(m().look.background->wallpaper, "/x.png");

  EXPECT_TRUE(picture_size_ok(16384, 16384));
  EXPECT_FALSE(picture_size_ok(16385, 10));
  EXPECT_FALSE(picture_size_ok(16384, 16385));
  EXPECT_FALSE(picture_size_ok(0, 10));
}

TEST_F(LookHandlers, ClearingOrApplyingALookIsOneUndoStep) {
  choose_fill(m(), BackgroundFill::Gradient);
  orvel_app::ShotWatermark wm;
  wm.text = "typed by hand";
  m().look.watermark = wm;
  m().look.transform.rotate = 90;
  ASSERT_TRUE(save_preset(m(), "Gradient", "failed"));
  const std::string id = *m().look.preset_id;
  ASSERT_EQ(m().bg_panel.presets.size(), 1u);
  EXPECT_EQ(m().bg_panel.presets[0].name, "Gradient");

  const size_t undo_before = m().undo_stack.size();
  clear_look(m());
  EXPECT_TRUE(look_is_empty(m().look));
  EXPECT_EQ(m().undo_stack.size(), undo_before + 1);
  m().undo();
  ASSERT_TRUE(m().look.watermark);
  EXPECT_EQ(m().look.watermark->text, "typed by hand");
  EXPECT_EQ(m().look.transform.rotate, 90);

  m().look.watermark.reset();
  m().look.transform = {};
  ASSERT_TRUE(apply_preset(m(), id));
  EXPECT_EQ(m().look.preset_id, id);
  EXPECT_EQ(m().look.watermark->text, "typed by hand");
  // The undone step went to redo; the watermark and turn taken away by hand
  // are a step of their own.
  EXPECT_EQ(m().undo_stack.size(), undo_before + 2);
  m().undo();
  EXPECT_FALSE(m().look.watermark);
  EXPECT_FALSE(apply_preset(m(), "s0000"));
}

TEST_F(LookHandlers, PresetNamesProposedUniqueSavedDefaultedAndDeleted) {
  choose_fill(m(), BackgroundFill::Gradient);
  m().bg_panel.preset_name = "Gradient 4K";
  ASSERT_TRUE(save_preset(m(), "", "failed"));
  m().bg_panel.preset_name = "gradient 4k 2";
  ASSERT_TRUE(save_preset(m(), "", "failed"));
  begin_preset_name(m(), "Gradient 4K", 0);
  EXPECT_EQ(m().bg_panel.preset_name, "Gradient 4K 3");
  EXPECT_TRUE(m().bg_panel.preset_name_editing);
  m().bg_panel.preset_name = "   ";
  ASSERT_TRUE(save_preset(m(), "Gradient", "failed"));  // empty: the summary
  EXPECT_EQ(m().bg_panel.presets.front().name, "Gradient");
  EXPECT_FALSE(m().bg_panel.preset_menu_open);

  const std::string id = m().bg_panel.presets.front().id;
  set_default_preset(m(), id);
  EXPECT_EQ(store::load_index_in(folder()).default_id, id);
  EXPECT_EQ(m().bg_panel.default_preset_id, id);
  delete_preset(m(), id);
  EXPECT_FALSE(fs::exists(folder() / (id + ".json")));
  EXPECT_FALSE(m().look.preset_id);
  EXPECT_EQ(m().bg_panel.presets.size(), 2u);
  EXPECT_FALSE(store::load_index_in(folder()).default_id);
}

TEST_F(LookHandlers, PresetIdsAndNamesNeverBecomePathsOutsideTheStore) {
  // A victim beside the store, and an index that names it.
  fs::create_directories(folder());
  { std::ofstream(dir_.path() / "x.json") << R"({"id":"s1","name":"victim"})"; }
  { std::ofstream(folder() / "index.json") << R"({"default_id":"../x","last":null})"; }
  reload_presets(m());
  EXPECT_TRUE(m().bg_panel.presets.empty());
  EXPECT_TRUE(store::opening_background_in(folder()) == store::ShotBgLast{});
  EXPECT_FALSE(apply_preset(m(), "../x"));
  delete_preset(m(), "../x");
  set_default_preset(m(), std::string("../x"));
  EXPECT_TRUE(fs::exists(dir_.path() / "x.json"));
  EXPECT_TRUE(store::opening_background_in(folder()) == store::ShotBgLast{});

  // A typed name is only ever a name: the file is the store's own id.
  m().bg_panel.preset_name = "../x";
  ASSERT_TRUE(save_preset(m(), "", "failed"));
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder())) files.push_back(e.path().filename().string());
  for (const auto& f : files) {
    if (f == "index.json") continue;
    EXPECT_TRUE(store::is_valid_id(f.substr(0, f.size() - 5))) << f;
  }
  EXPECT_EQ(m().bg_panel.presets.front().name, "../x");
  EXPECT_EQ(std::ifstream(dir_.path() / "x.json").peek() == '{', true);
}

TEST_F(LookHandlers, AFailedSaveShowsItsNoticeAndChangesNothingElse) {
  // The store's folder is a file: nothing can be written into it.
  fs::create_directories(dir_.path());
  { std::ofstream(folder()) << "not a folder"; }
  m().bg_panel.preset_menu_open = true;
  m().look.preset_id = "s9";
  EXPECT_FALSE(save_preset(m(), "Solid", "Couldn't save"));
  EXPECT_EQ(m().notice, "Couldn't save");
  EXPECT_TRUE(m().bg_panel.preset_menu_open);
  EXPECT_EQ(m().look.preset_id, "s9");
}

TEST(LookSwatch, HexColoursReadTheirFirstSixDigitsOpaqueAndGreyOtherwise) {
  struct Case {
    const char* text;
    std::array<int, 3> rgb;
  };
  const Case cases[] = {
      {"#FF4D6D", {255, 77, 109}},
      {"  ##ff4d6d ", {255, 77, 109}},
      {"#FF4D6D80", {255, 77, 109}},
      {"#12", {0, 0, 18}},
      {"#GG0000", {136, 136, 136}},
      {"", {136, 136, 136}},
      {"#", {136, 136, 136}},
      {"#\xC3\xA9"
       "FFFF",
       {136, 136, 136}},
  };
  for (const Case& c : cases) {
    const auto v = parse_hex_rgba(c.text);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::lround(v[i] * 255.0f), c.rgb[i]) << c.text;
    EXPECT_EQ(v[3], 1.0f);
  }
}

TEST(Checkerboard, TilesAreAThirtySecondHeldTo8To16AndCutAtTheEdges) {
  const auto cells = checkerboard_cells(20, 20);
  // 3 x 3 tiles of 8 px: the odd ones are (0,1), (1,0), (1,2), (2,1).
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].x, 8);
  EXPECT_EQ(cells[0].w, 8);
  EXPECT_EQ(cells[2].x, 16);
  EXPECT_EQ(cells[2].w, 4);
  EXPECT_EQ(checkerboard_cells(72, 24).front().w, 8);
  EXPECT_EQ(checkerboard_cells(1024, 10).front().w, 16);
  EXPECT_TRUE(checkerboard_cells(0, 10).empty());
}

}  // namespace
