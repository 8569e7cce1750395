#include "app/document/shot_transform.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/document/shot_image_overlay.hpp"
#include "app/screenshot/image_io.hpp"

namespace {

using orvel_app::ShotTransform;
namespace wm = orvel_app::shot_watermark;

// A w x h image whose pixel (x, y) is (x, y, 7, 255 - x - y): every pixel
// tells where it came from.
std::vector<uint8_t> labelled(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 7;
      p[3] = static_cast<uint8_t>(255 - x - y);
    }
  }
  return px;
}

// Source (x, y) of the pixel at (dx, dy) of a transformed image.
std::pair<uint8_t, uint8_t> origin(const ShotTransform::Applied& a, uint32_t dx, uint32_t dy) {
  const uint8_t* p = &a.pixels[(size_t{dy} * a.width + dx) * 4];
  return {p[0], p[1]};
}

std::vector<ShotTransform> every_transform() {
  std::vector<ShotTransform> all;
  for (uint16_t turn : {0, 90, 180, 270}) {
    for (int flips = 0; flips < 4; ++flips) all.push_back({turn, (flips & 1) != 0, (flips & 2) != 0});
  }
  return all;
}

TEST(ShotTransform, EdgeCasesOfTheTurn) {
  // 3 x 2 turned clockwise: the bottom-left pixel comes to the top-left.
  const auto turned = ShotTransform{90, false, false}.apply_bgra(labelled(3, 2), 3, 2);
  EXPECT_EQ(turned.width, 2u);
  EXPECT_EQ(turned.height, 3u);
  EXPECT_EQ(origin(turned, 0, 0), std::make_pair(uint8_t{0}, uint8_t{1}));
  // Turned by 270, the top-right pixel comes to the top-left.
  const auto back = ShotTransform{270, false, false}.apply_bgra(labelled(3, 2), 3, 2);
  EXPECT_EQ(back.width, 2u);
  EXPECT_EQ(origin(back, 0, 0), std::make_pair(uint8_t{2}, uint8_t{0}));
  // Mirrored first, then turned: the top-right pixel of the mirror (source
  // top-left) comes to the top-left after a quarter turn's bottom-left.
  const auto mirrored = ShotTransform{90, true, false}.apply_bgra(labelled(3, 2), 3, 2);
  EXPECT_EQ(origin(mirrored, 0, 0), std::make_pair(uint8_t{2}, uint8_t{1}));
}

TEST(ShotTransform, OddRotationsTurnNothing) {
  std::vector<uint8_t> px = labelled(4, 3);
  const uint8_t* data = px.data();
  const auto same = ShotTransform{45, false, false}.apply_bgra(std::move(px), 4, 3);
  EXPECT_EQ(same.pixels.data(), data);  // the very buffer, not a copy
  const auto flipped = ShotTransform{45, false, true}.apply_bgra(labelled(4, 3), 4, 3);
  EXPECT_EQ(flipped.pixels, (ShotTransform{0, false, true}.apply_bgra(labelled(4, 3), 4, 3).pixels));
  EXPECT_TRUE((ShotTransform{45, false, false}.is_identity()));
}

TEST(ShotTransform, BadInputsComeBack) {
  std::vector<uint8_t> shortened = labelled(4, 3);
  shortened.pop_back();
  const auto kept = ShotTransform{90, false, false}.apply_bgra(shortened, 4, 3);
  EXPECT_EQ(kept.pixels, shortened);
  EXPECT_EQ(kept.width, 4u);
  EXPECT_EQ(kept.height, 3u);
  const auto empty = ShotTransform{90, true, false}.apply_bgra(labelled(4, 3), 0, 3);
  EXPECT_TRUE(empty.pixels.empty());
  EXPECT_EQ(empty.width, 0u);
  EXPECT_EQ(empty.height, 3u);
}

TEST(ShotTransform, MirrorsThenTurnAndInverseUndoesIt) {
  const std::vector<uint8_t> src = labelled(7, 4);
  for (const ShotTransform& t : every_transform()) {
    SCOPED_TRACE(::testing::Message() << t.rotate << " h" << t.flip_h << " v" << t.flip_v);
    const auto done = t.apply_bgra(src, 7, 4);
    // The same as mirroring alone and turning the mirror alone.
    const auto mirrored = ShotTransform{0, t.flip_h, t.flip_v}.apply_bgra(src, 7, 4);
    const auto stepwise =
        ShotTransform{t.rotate, false, false}.apply_bgra(mirrored.pixels, mirrored.width, mirrored.height);
    EXPECT_EQ(done.pixels, stepwise.pixels);
    EXPECT_EQ(done.width, stepwise.width);
    // And the inverse brings every pixel home.
    const auto home = t.inverse().apply_bgra(done.pixels, done.width, done.height);
    EXPECT_EQ(home.width, 7u);
    EXPECT_EQ(home.height, 4u);
    EXPECT_EQ(home.pixels, src);
  }
}

// ---- the hidden mark ---------------------------------------------------------

std::vector<uint8_t> gray(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + 11);
  return px;
}

TEST(LsbWatermark, WritesOnlyTheBlueBitsOfThePayloadPixels) {
  // A 9-byte text is 16 payload bytes: 128 pixels.
  const std::vector<uint8_t> before = gray(16, 9);
  std::vector<uint8_t> px = before;
  wm::embed_lsb_watermark(px, 16, 9, "glimara!!");
  for (size_t i = 0; i < px.size(); ++i) {
    const size_t pixel = i / 4;
    if (i % 4 != 0 || pixel >= 128) {
      EXPECT_EQ(px[i], before[i]) << "byte " << i;
    } else {
      EXPECT_EQ(px[i] & 0xfe, before[i] & 0xfe) << "byte " << i;
    }
  }
  // The first byte is 'O' = 0b01001111, most significant bit first.
  const int o_bits[8] = {0, 1, 0, 0, 1, 1, 1, 1};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(px[size_t(k) * 4] & 1, o_bits[k]);
  EXPECT_EQ(wm::read_lsb_watermark(px, 16, 9), "glimara!!");
}

TEST(LsbWatermark, NothingHappensWhenItCannotFit) {
  struct Case {
    const char* why;
    std::string text;
    uint32_t w, h;
    size_t len_less;
  };
  const Case cases[] = {
      {"127 pixels for 128 bits", "glimara!!", 127, 1, 0},
      {"white space only", " \t\n\u3000", 64, 64, 0},
      {"empty", "", 64, 64, 0},
      {"zero width", "x", 0, 64, 0},
      {"short buffer", "x", 64, 64, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<uint8_t> px = gray(c.w, c.h);
    px.resize(px.size() - std::min(px.size(), c.len_less));
    const std::vector<uint8_t> before = px;
    wm::embed_lsb_watermark(px, c.w, c.h, c.text);
    EXPECT_EQ(px, before);
  }
}

TEST(LsbWatermark, TrimsAndCutsTheText) {
  std::vector<uint8_t> px = gray(32, 32);
  wm::embed_lsb_watermark(px, 32, 32, "  \u00a0© 2024 Someone\n ");
  EXPECT_EQ(wm::read_lsb_watermark(px, 32, 32), "© 2024 Someone");

  // 70000 bytes are cut to 65535; the image holds (65535 + 7) x 8 bits.
  const std::string longest(70000, 'a');
  std::vector<uint8_t> big = gray(1024, 513);
  wm::embed_lsb_watermark(big, 1024, 513, longest);
  const auto back = wm::read_lsb_watermark(big, 1024, 513);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size(), 65535u);
}

TEST(LsbWatermark, ReadsNothingFromUnmarkedPixels) {
  const std::vector<uint8_t> px = gray(32, 32);
  EXPECT_FALSE(wm::read_lsb_watermark(px, 32, 32).has_value());
  EXPECT_FALSE(wm::read_lsb_watermark(px, 7, 7).has_value());
}

// The mark written before a resize is gone after it; the final-pixels step
// puts it on what is actually encoded.
TEST(LsbWatermark, FinalPixelsStepSurvivesScaling) {
  const uint32_t w = 400, h = 300;
  std::vector<uint8_t> px = gray(w, h);
  wm::embed_lsb_watermark(px, w, h, "owner: glimara");
  ASSERT_EQ(wm::read_lsb_watermark(px, w, h), "owner: glimara");
  auto scaled = orvel_app::screenshot::scale_bgra(px, w, h, 0.5f);
  ASSERT_TRUE(scaled.has_value());
  EXPECT_FALSE(wm::read_lsb_watermark(scaled->pixels, scaled->width, scaled->height).has_value());

  EXPECT_EQ(wm::embed_on_final_pixels(scaled->pixels, scaled->width, scaled->height, "owner: glimara",
                                      wm::OutputStorage::Lossless),
            wm::MarkOutcome::Embedded);
  EXPECT_EQ(wm::read_lsb_watermark(scaled->pixels, scaled->width, scaled->height), "owner: glimara");
}

TEST(LsbWatermark, FinalPixelsStepOutcomes) {
  std::vector<uint8_t> px = gray(40, 30);
  const std::vector<uint8_t> before = px;
  EXPECT_EQ(wm::embed_on_final_pixels(px, 40, 30, "  ", wm::OutputStorage::Lossless),
            wm::MarkOutcome::NotRequested);
  EXPECT_EQ(wm::embed_on_final_pixels(px, 40, 30, "mark", wm::OutputStorage::Lossy),
            wm::MarkOutcome::LostToFormat);
  EXPECT_EQ(wm::embed_on_final_pixels(px, 10, 8, "a text far too long for eighty pixels",
                                      wm::OutputStorage::Lossless),
            wm::MarkOutcome::TooSmall);
  EXPECT_EQ(px, before);
}

// Through real files: PNG keeps the mark, JPEG does not (which is why the
// step reports the lossy case instead of claiming a mark).
TEST(LsbWatermark, LosslessFileKeepsTheMarkJpegLosesIt) {
  const auto dir = std::filesystem::temp_directory_path() / ("glimara-wm-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const uint32_t w = 120, h = 90;
  std::vector<uint8_t> px = gray(w, h);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  ASSERT_EQ(wm::embed_on_final_pixels(px, w, h, "glimara", wm::OutputStorage::Lossless),
            wm::MarkOutcome::Embedded);
  namespace ss = orvel_app::screenshot;
  ASSERT_TRUE(ss::save_image(dir / "m.png", px, w, h, ss::kFormatByExtension, 90).has_value());
  ASSERT_TRUE(ss::save_image(dir / "m.jpg", px, w, h, ss::kFormatByExtension, 90).has_value());
  const auto png = orvel_app::shot_image_overlay::decode_image_bgra_path(dir / "m.png");
  const auto jpg = orvel_app::shot_image_overlay::decode_image_bgra_path(dir / "m.jpg");
  ASSERT_TRUE(png.has_value());
  ASSERT_TRUE(jpg.has_value());
  EXPECT_EQ(wm::read_lsb_watermark(png->pixels, png->width, png->height), "glimara");
  EXPECT_FALSE(wm::read_lsb_watermark(jpg->pixels, jpg->width, jpg->height).has_value());
  std::filesystem::remove_all(dir);
}

}  // namespace
