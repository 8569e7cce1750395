// Still export: size checks, bands of tall outputs, the PNG file.
#include "render/still_export.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/document/shot_image_overlay.hpp"
#include "app/scene/edit_decision.hpp"
#include "render/main_pass.hpp"
#include "render/scene.hpp"
#include "render_golden.hpp"
#include "support/sandbox.hpp"

namespace orvel_render::export_ {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> flat(uint32_t w, uint32_t h, uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = c0, px[i + 1] = c1, px[i + 2] = c2, px[i + 3] = c3;
  return px;
}

// A screen image whose rows tell where they come from: colour bands every
// `band` rows and a white line every 97 rows, over a horizontal ramp.
std::vector<uint8_t> striped_screen(uint32_t w, uint32_t h, uint32_t band) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    const uint32_t k = y / band;
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      const bool line = y % 97 == 0;
      p[0] = line ? 255 : static_cast<uint8_t>(40 + (k * 53) % 180);
      p[1] = line ? 255 : static_cast<uint8_t>(x * 255 / std::max<uint32_t>(w - 1, 1));
      p[2] = line ? 255 : static_cast<uint8_t>(200 - (k * 31) % 150);
      p[3] = 255;
    }
  }
  return px;
}

Uniforms record(uint32_t w, uint32_t h, Float4 card) {
  Uniforms u;
  u.out_size = {static_cast<float>(w), static_cast<float>(h)};
  u.bg_fill = 1;
  u.bg0 = {0.10f, 0.80f, 0.40f, 1};
  u.bg1 = {0.60f, 0.10f, 0.90f, 1};
  u.video_rect = card;
  u.crop_uv = {0, 0, 1, 1};
  u.extra = {6, 0.7f, 0, 0};
  u.has_video = 1;
  return u;
}

// The whole output drawn in one pass on the CPU, which has no texture
// limit: what the bands together must show.
std::vector<uint8_t> one_pass(const StillRequest& r) {
  std::vector<uint8_t> out(size_t{r.out_width} * r.out_height * 4);
  std::vector<uint8_t> bg_bgra;
  Textures t;
  t.video = {r.screen.data(), r.screen_width, r.screen_height, size_t{r.screen_width} * 4};
  if (r.background) {
    bg_bgra = *r.background;
    for (size_t i = 0; i < bg_bgra.size(); i += 4) std::swap(bg_bgra[i], bg_bgra[i + 2]);
    t.background = {bg_bgra.data(), r.background_width, r.background_height, size_t{r.background_width} * 4};
  }
  fs_main_frame(r.uniforms, t, {out.data(), r.out_width, r.out_height, size_t{r.out_width} * 4});
  return out;
}

struct Difference {
  size_t over = 0;  // bytes differing by more than the tolerance
  int worst = 0;
  size_t first = 0;  // pixel index of the first such byte
};

Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance) {
  Difference d;
  d.first = a.size();
  for (size_t i = 0; i < a.size(); ++i) {
    const int diff = std::abs(int{a[i]} - int{b[i]});
    d.worst = std::max(d.worst, diff);
    if (diff > tolerance && d.over++ == 0) d.first = i / 4;
  }
  return d;
}

// ---------------------------------------------------------------------------
// Checks before anything is drawn.

TEST(StillExportTest, RequestsThatCannotBeDrawnAreRefusedWithTheirMessages) {
  auto request = [](uint32_t W, uint32_t H, uint32_t sw, uint32_t sh) {
    StillRequest r;
    r.out_width = W;
    r.out_height = H;
    r.screen_width = sw;
    r.screen_height = sh;
    r.screen.assign(size_t{sw} * sh * 4, 0);
    r.uniforms = record(W, H, {0, 0, static_cast<float>(W), static_cast<float>(H)});
    return r;
  };
  struct Case {
    const char* what;
    StillRequest r;
    std::string message;
  };
  StillRequest short_screen = request(10, 10, 4, 4);
  short_screen.screen.resize(63);
  StillRequest banded_bg = request(10, 20000, 4, 4);
  banded_bg.background = flat(10, 10, 0, 0, 0, 255);
  banded_bg.background_width = 10;
  banded_bg.background_height = 10;
  StillRequest banded_short_bg = request(10, 20000, 4, 4);
  banded_short_bg.background = std::vector<uint8_t>(100);
  banded_short_bg.background_width = 10;
  banded_short_bg.background_height = 20000;
  StillRequest bad_bg = request(10, 10, 4, 4);
  bad_bg.background = std::vector<uint8_t>(10);
  bad_bg.background_width = 2;
  bad_bg.background_height = 2;

  Case cases[] = {
      {"screen bytes", short_screen, "screen buffer size mismatch: got 63, expected 64"},
      {"zero width", request(0, 10, 4, 4), "invalid still output size"},
      {"zero height", request(10, 0, 4, 4), "invalid still output size"},
      {"wide screen", request(100, 100, 17000, 1),
       "still export over texture limit: out 100x100, screen 17000x1 (max 16384 width)"},
      {"wide output", request(16385, 2, 1, 1),
       "still export over texture limit: out 16385x2, screen 1x1 (max 16384 width)"},
      {"banded background", banded_bg, "still export over texture limit requires background at output size"},
      {"background bytes", bad_bg, "background buffer size mismatch: got 10, expected 16"},
      {"banded background bytes", banded_short_bg,
       "background buffer size mismatch: got 100, expected 800000"},
  };
  for (const Case& c : cases) {
    auto pixels = try_still_pixels(c.r);
    ASSERT_FALSE(pixels.has_value()) << c.what;
    EXPECT_EQ(pixels.error(), c.message) << c.what;
  }

  // A background of another size is fine for an output drawn in one pass:
  // it is stretched over the output.
  StillRequest one = request(10, 16384, 4, 4);
  one.background = flat(10, 10, 255, 0, 0, 255);  // red, as RGBA
  one.background_width = 10;
  one.background_height = 10;
  one.uniforms.bg_fill = 2;
  one.uniforms.has_video = 0;
  one.uniforms.extra.y = 0;  // no card, no shadow
  auto pixels = try_still_pixels(one);
  ASSERT_TRUE(pixels.has_value()) << pixels.error();
  EXPECT_EQ(*pixels, flat(10, 16384, 0, 0, 255, 255)) << "red comes out as BGRA";
}

TEST(StillExportTest, RendererAndPngWriterCheckBufferSizes) {
  auto renderer = StillRenderer::open(4, 2);
  ASSERT_TRUE(renderer.has_value());
  EXPECT_EQ(StillRenderer::open(0, 2).error(), "invalid still output size");
  const Uniforms u = record(4, 2, {0, 0, 4, 2});
  std::vector<uint8_t> out(4 * 2 * 4);
  const auto screen = flat(2, 2, 1, 2, 3, 255);

  EXPECT_EQ(renderer->set_background(std::vector<uint8_t>(15), 2, 2).error(),
            "background buffer size mismatch: got 15, expected 16");
  EXPECT_EQ(renderer->render_pixels(std::span(screen).first(12), 2, 2, u, out).error(),
            "frame buffer size mismatch: got 12, expected 16");
  EXPECT_EQ(renderer->render_pixels(screen, 2, 2, u, std::span(out).first(31)).error(),
            "still readback buffer size mismatch: got 31, expected 32");
  EXPECT_TRUE(renderer->render_pixels(screen, 2, 2, u, out).has_value());

  // Moving hands the engine over; the moved-from renderer closes nothing.
  StillRenderer moved = std::move(*renderer);
  EXPECT_TRUE(moved.render_pixels(screen, 2, 2, u, out).has_value());

  test_support::TempDir dir("still-export");
  const auto px = flat(4, 4, 1, 2, 3, 255);
  EXPECT_EQ(write_png(dir / "a.png", std::span(px).first(61), 4, 4).error(),
            "frame buffer size mismatch: got 61, expected 64");
  EXPECT_EQ(write_png(dir / "none" / "a.png", px, 4, 4).error(), "could not create PNG destination");
  EXPECT_EQ(write_png(fs::path(std::string("a\0b.png", 7)), px, 4, 4).error(), "path contains a NUL byte");
  EXPECT_TRUE(dir.empty());

  // File names are bytes here: one that is not valid UTF-8 is written under
  // exactly that name, not a "repaired" one.
  const std::string odd = "caf\xE9.png";
  ASSERT_TRUE(write_png(dir / odd, px, 4, 4).has_value());
  EXPECT_EQ(dir.names(), std::vector<std::string>{odd});
}

// ---------------------------------------------------------------------------
// Banding: outputs taller than 16384 rows are drawn in bands of 8192, each
// with its own engine, and must come out as the same picture drawn in one
// pass. The gradient is baked per band (a byte of rounding), and a screen
// image taller than 16384 rows is cut to the rows a band shows.

TEST(StillExportTest, TallOutputsDrawnInBandsMatchOnePass) {
  constexpr uint32_t W = 32, H = 17000;  // bands of 8192, 8192 and 616 rows
  struct Case {
    const char* what;
    uint32_t screen_w, screen_h;
    Float4 card;
    Float4 crop;
    bool background;  // an RGBA picture at output size instead of the gradient
  };
  const Case cases[] = {
      {"tall screen cut per band", 24, 16500, {4, 40, 24, 16920}, {0, 0, 1, 1}, false},
      {"screen short enough to use whole", 24, 6000, {4, 40, 24, 16920}, {0, 0, 1, 1}, false},
      {"the request's crop is kept when cutting",
       24,
       16500,
       {4, 40, 24, 16920},
       {0.1f, 0.2f, 0.8f, 0.5f},
       false},
      {"card ending just above the second band, which shows its shadow and corners",
       24,
       17000,
       {4, 6000, 24, 2186},
       {0, 0.1f, 1, 0.1f},
       false},
      {"background picture cut into bands", 24, 16500, {4, 40, 24, 16920}, {0, 0, 1, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StillRequest r;
    r.out_width = W;
    r.out_height = H;
    r.screen_width = c.screen_w;
    r.screen_height = c.screen_h;
    r.screen = striped_screen(c.screen_w, c.screen_h, 500);
    r.uniforms = record(W, H, c.card);
    r.uniforms.crop_uv = c.crop;
    if (c.background) {
      r.background.emplace(size_t{W} * H * 4);
      for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
          uint8_t* p = &r.background->data()[(size_t{y} * W + x) * 4];
          p[0] = static_cast<uint8_t>(y * 7);
          p[1] = static_cast<uint8_t>(x * 2);
          p[2] = static_cast<uint8_t>(y / 80);
          p[3] = 255;
        }
      }
      r.background_width = W;
      r.background_height = H;
      r.uniforms.bg_fill = 2;
    }
    auto banded = try_still_pixels(r);
    ASSERT_TRUE(banded.has_value()) << banded.error();
    const Difference d = compare(*banded, one_pass(r), 1);
    EXPECT_EQ(d.over, 0u) << "worst " << d.worst << " at (" << d.first % W << ", " << d.first / W << ")";
  }
}

// A screen image squeezed onto a card so that a band shows more than 16384
// of its rows: the band's rows are resampled to the limit (every n-th row),
// which keeps every row band of the picture in place.
TEST(StillExportTest, BandsResampleScreenRowsBeyondTheLimit) {
  constexpr uint32_t W = 32, H = 17000;
  StillRequest r;
  r.out_width = W;
  r.out_height = H;
  r.screen_width = 16;
  r.screen_height = 60000;
  r.screen = striped_screen(16, 60000, 3000);
  r.uniforms = record(W, H, {4, 100, 24, 16800});
  auto banded = try_still_pixels(r);
  ASSERT_TRUE(banded.has_value()) << banded.error();
  // Away from the edges of the colour bands and the thin lines (which
  // decimation may drop), every pixel is what one pass draws.
  const auto reference = one_pass(r);
  const Difference d = compare(*banded, reference, 1);
  EXPECT_LT(d.over, reference.size() / 50) << "worst " << d.worst;
  // A row in the middle of colour band 9 of the screen (rows 27000 to 30000).
  const uint32_t y = 100 + static_cast<uint32_t>(28500.0 / 60000 * 16800);
  const size_t i = (size_t{y} * W + 16) * 4;
  EXPECT_NEAR((*banded)[i], reference[i], 1);
  EXPECT_NEAR((*banded)[i + 2], reference[i + 2], 1);
}

// ---------------------------------------------------------------------------
// The beautifier's path end to end: an edit decision evaluated by the scene,
// drawn by the export, written as PNG and read back.

TEST(StillExportTest, BeautifiedScreenshotWrittenAsPng) {
  constexpr uint32_t W = 320, H = 200, SW = 160, SH = 100;
  orvel_app::scene::EditDecision decision;
  decision.use_all_zoom_segments = false;
  decision.background.fill = orvel_app::BackgroundFill::Gradient;
  decision.background.color = "#FF8A3D";
  decision.background.color2 = "#5B2A86";
  decision.background.padding = 0.08f;
  decision.background.radius = 10;
  decision.background.shadow = 0.6f;
  decision.background.frame = orvel_app::DeviceFrame::MacWindow;

  scene::SceneRequest scene_request;
  scene_request.source_width = SW;
  scene_request.source_height = SH;
  scene_request.decision = &decision;
  scene_request.out_width = W;
  scene_request.out_height = H;

  StillRequest r;
  r.screen = striped_screen(SW, SH, 10);
  r.screen_width = SW;
  r.screen_height = SH;
  r.out_width = W;
  r.out_height = H;
  r.uniforms = scene::evaluate(scene_request);
  auto pixels = try_still_pixels(r);
  ASSERT_TRUE(pixels.has_value()) << pixels.error();
  render_test::expect_golden("export/beautified_still", *pixels, W, H);

  // The pass writes straight alpha; the PNG writer takes premultiplied
  // pixels, which for this opaque picture are the same bytes.
  for (size_t i = 3; i < pixels->size(); i += 4) ASSERT_EQ((*pixels)[i], 255) << "pixel " << i / 4;
  test_support::TempDir dir("still-export");
  ASSERT_TRUE(write_png(dir / "look.png", *pixels, W, H).has_value());
  const auto decoded = orvel_app::shot_image_overlay::decode_image_bgra_path(dir / "look.png");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->pixels, *pixels);
}

}  // namespace
}  // namespace orvel_render::export_
