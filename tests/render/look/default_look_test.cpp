#include "render/look/default_look.hpp"

#include <gtest/gtest.h>

#include "app/history/library.hpp"
#include "app/screenshot/naming.hpp"
#include "codecs/decode.hpp"
#include "look_files_fixture.hpp"
#include "support/sandbox.hpp"

namespace {

namespace sb = orvel_render::shot_background;
namespace fs = std::filesystem;
namespace shot = orvel_app::screenshot;
using orvel_app::BackgroundFill;
using orvel_app::BackgroundStyle;
using orvel_app::shot_bg_preset::ShotBgLast;

class DefaultLookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.screenshot.save_dir = folder_.path().string();
    settings_.screenshot.auto_save_to_file = true;
    in_.width = 60;
    in_.height = 40;
    in_.pixels.assign(size_t{60} * 40 * 4, 0);
    for (size_t i = 0; i < in_.pixels.size(); i += 4) {
      in_.pixels[i] = 200;  // blue
      in_.pixels[i + 3] = 255;
    }
    in_.pixels[0] = 7;  // the top-left pixel, to follow a turn
    in_.mode = orvel_core::ShotMode::Area;
  }

  static ShotBgLast background_look() {
    ShotBgLast look;
    BackgroundStyle bg;
    bg.fill = BackgroundFill::Solid;
    bg.color = "#102030";
    bg.padding = 0.1f;
    look.bg = bg;
    return look;
  }

  // Writes the capture-time PNG of the shot, as the pipeline does.
  fs::path save_capture(const std::string& name) {
    const fs::path p = folder_ / name;
    EXPECT_TRUE(shot::save_image(p, in_.pixels, in_.width, in_.height, 0, 90));
    auto lib = orvel_app::history::ScreenshotLibrary::open(folder_.path(), 30);
    EXPECT_TRUE(lib.record(orvel_app::history::ShotEntry{p, shot::unix_now(), in_.width, in_.height, in_.mode,
                                                         std::nullopt, false}));
    return p;
  }

  std::vector<orvel_app::history::ShotEntry> history() {
    return orvel_app::history::ScreenshotLibrary::open(folder_.path(), 30).entries();
  }

  size_t pngs() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder_.path())) n += e.path().extension() == ".png";
    return n;
  }

  test_support::TempDir folder_{"default-look"};
  orvel_app::settings::Settings settings_;
  sb::LookShot in_;
};

TEST_F(DefaultLookTest, NoLookChangesNothing) {
  const auto out = sb::apply_look_to_shot(in_, ShotBgLast{}, settings_, sb::LookFile::RewriteOwn);
  EXPECT_FALSE(out.changed);
  EXPECT_EQ(pngs(), 0u);
  ShotBgLast size_only;
  size_only.out_size = orvel_core::OutSize{1920, 1080};
  EXPECT_FALSE(sb::apply_look_to_shot(in_, size_only, settings_, sb::LookFile::RewriteOwn).changed);
}

TEST_F(DefaultLookTest, QuarterTurnOnlyLeavesTheSavedFile) {
  const fs::path saved = save_capture("capture.png");
  const std::string before = test_support::read_file(saved);
  in_.saved_path = saved;
  ShotBgLast look;
  look.transform.rotate = 90;
  const auto out = sb::apply_look_to_shot(in_, look, settings_, sb::LookFile::RewriteOwn);
  EXPECT_TRUE(out.changed);
  EXPECT_TRUE(out.swapped_sides);
  EXPECT_FALSE(out.new_canvas);
  EXPECT_EQ(out.width, 40u);
  EXPECT_EQ(out.height, 60u);
  EXPECT_EQ(out.pixels[size_t{39} * 4], 7);  // the top-left pixel turned to the top-right
  EXPECT_EQ(out.saved_path, saved);
  EXPECT_EQ(test_support::read_file(saved), before);
}

TEST_F(DefaultLookTest, OwnAutoSavedFileIsRewrittenAndMarkedBaked) {
  const fs::path saved = save_capture("capture.png");
  in_.saved_path = saved;
  const auto out = sb::apply_look_to_shot(in_, background_look(), settings_, sb::LookFile::RewriteOwn);
  ASSERT_TRUE(out.changed);
  EXPECT_TRUE(out.new_canvas);
  EXPECT_EQ(out.saved_path, saved);
  EXPECT_EQ(pngs(), 1u);
  const auto decoded = orvel_codecs::decode_image_bgra_path(saved);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, out.width);
  EXPECT_EQ(decoded->height, out.height);
  const auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].baked);
  EXPECT_EQ(entries[0].width, out.width);
}

TEST_F(DefaultLookTest, WithoutAutoSaveNothingIsWritten) {
  settings_.screenshot.auto_save_to_file = false;
  const auto out = sb::apply_look_to_shot(in_, background_look(), settings_, sb::LookFile::RewriteOwn);
  EXPECT_TRUE(out.changed);
  EXPECT_FALSE(out.saved_path);
  EXPECT_EQ(pngs(), 0u);
}

TEST_F(DefaultLookTest, FailedCaptureTimeSaveGetsANewFile) {
  const auto out = sb::apply_look_to_shot(in_, background_look(), settings_, sb::LookFile::RewriteOwn);
  ASSERT_TRUE(out.saved_path);
  EXPECT_EQ(out.saved_path->parent_path(), folder_.path());
  EXPECT_TRUE(out.saved_path->filename().string().starts_with("Glimara-"));
  const auto entries = history();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].baked);
  EXPECT_FALSE(entries[0].capture_rect);
  EXPECT_EQ(entries[0].mode, orvel_core::ShotMode::Area);
}

TEST_F(DefaultLookTest, SomeoneElsesFileIsNeverRewritten) {
  // A user's JPEG opened by a link: the look goes to a new file.
  test_support::TempDir elsewhere("default-look-user");
  const fs::path user = elsewhere / "holiday.jpg";
  look_test::write_picture(user, 60, 40, {10, 20, 30});
  const std::string before = test_support::read_file(user);
  in_.saved_path = user;
  auto out = sb::apply_look_to_shot(in_, background_look(), settings_, sb::LookFile::NewFile);
  EXPECT_EQ(test_support::read_file(user), before);
  ASSERT_TRUE(out.saved_path);
  EXPECT_EQ(out.saved_path->parent_path(), folder_.path());
  EXPECT_EQ(pngs(), 1u);

  // Without auto-save the composed shot has no file at all, not the user's.
  settings_.screenshot.auto_save_to_file = false;
  out = sb::apply_look_to_shot(in_, background_look(), settings_, sb::LookFile::NewFile);
  EXPECT_FALSE(out.saved_path);
  EXPECT_EQ(test_support::read_file(user), before);
  // A turn alone does not keep pointing at the user's unturned file either.
  ShotBgLast turn;
  turn.transform.flip_h = true;
  EXPECT_FALSE(sb::apply_look_to_shot(in_, turn, settings_, sb::LookFile::NewFile).saved_path);
}

TEST_F(DefaultLookTest, ClipboardCopyWritesNoFile) {
  const auto out = sb::apply_look_to_shot(in_, background_look(), settings_, sb::LookFile::NoFile);
  EXPECT_TRUE(out.changed);
  EXPECT_FALSE(out.saved_path);
  EXPECT_EQ(pngs(), 0u);
  EXPECT_TRUE(history().empty());
}

TEST_F(DefaultLookTest, FailedCompositionReturnsTheShotAsItCame) {
  sb::LookShot tall;
  tall.width = 8;
  tall.height = 32769;
  tall.pixels.assign(size_t{8} * 32769 * 4, 255);
  ShotBgLast look = background_look();
  look.transform.flip_v = true;
  const auto out = sb::apply_look_to_shot(tall, look, settings_, sb::LookFile::RewriteOwn);
  EXPECT_FALSE(out.changed);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(*out.error, "image too tall for background: 32769px");
  EXPECT_EQ(pngs(), 0u);
}

}  // namespace
