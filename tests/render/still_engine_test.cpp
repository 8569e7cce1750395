// The still engine's flat interface and the PNG writer behind it.
#include "render/still_engine.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/document/shot_image_overlay.hpp"
#include "render/export_errors.hpp"
#include "render/main_pass.hpp"
#include "render/png_writer.hpp"
#include "render_golden.hpp"
#include "support/rng.hpp"
#include "support/sandbox.hpp"

namespace orvel_render::native {
namespace {

namespace fs = std::filesystem;

struct Bgra {
  uint8_t b, g, r, a;
  friend bool operator==(const Bgra&, const Bgra&) = default;
};

std::vector<uint8_t> flat(uint32_t w, uint32_t h, Bgra c) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) std::memcpy(&px[i], &c, 4);
  return px;
}

Bgra at(const std::vector<uint8_t>& px, uint32_t w, uint32_t x, uint32_t y) {
  Bgra c;
  std::memcpy(&c, &px[(size_t{y} * w + x) * 4], 4);
  return c;
}

// A screen picture with structure in both directions: four coloured
// quadrants and a one-pixel white grid every 8 px.
std::vector<uint8_t> quadrants(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  const Bgra colours[4] = {{200, 60, 30, 255}, {40, 170, 60, 255}, {30, 60, 210, 255}, {20, 20, 20, 255}};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      Bgra c = colours[(y >= h / 2) * 2 + (x >= w / 2)];
      if (x % 8 == 0 || y % 8 == 0) c = {255, 255, 255, 255};
      std::memcpy(&px[(size_t{y} * w + x) * 4], &c, 4);
    }
  }
  return px;
}

Float4 rgba(float r, float g, float b, float a = 1) { return {r, g, b, a}; }

// A record for a W x H still: a card inset by `pad` on every side with
// rounded corners and a shadow, over `bg_fill`.
Uniforms card_record(uint32_t w, uint32_t h, float pad, int32_t bg_fill) {
  Uniforms u;
  u.out_size = {static_cast<float>(w), static_cast<float>(h)};
  u.bg_fill = bg_fill;
  u.bg0 = rgba(0.95f, 0.55f, 0.20f);
  u.bg1 = rgba(0.25f, 0.10f, 0.55f);
  u.video_rect = {pad, pad, w - 2 * pad, h - 2 * pad};
  u.crop_uv = {0, 0, 1, 1};
  u.extra = {8, 0.6f, 0, 0};  // radius 8, shadow 0.6, no canvas scale
  u.has_video = 1;
  return u;
}

// ---------------------------------------------------------------------------
// Opening and parameter checks.

TEST(StillEngineTest, OpensOnlyForSidesOneTo16384) {
  struct Case {
    uint32_t w, h;
    bool opens;
  };
  const Case cases[] = {{1, 1, true},   {16384, 16384, true}, {0, 10, false},
                        {10, 0, false}, {16385, 10, false},   {10, 16385, false}};
  for (const Case& c : cases) {
    char error[kErrorBufferSize] = {};
    OrvelStillEngineImpl* engine = orvel_still_open(c.w, c.h, error, sizeof error);
    EXPECT_EQ(engine != nullptr, c.opens) << c.w << "x" << c.h;
    if (engine != nullptr) {
      EXPECT_EQ(orvel_still_width(engine), c.w);
      EXPECT_EQ(orvel_still_height(engine), c.h);
      EXPECT_STREQ(error, "");
    } else {
      EXPECT_STREQ(error, "invalid still output size");
    }
    orvel_still_close(engine);
  }
  orvel_still_close(nullptr);  // allowed
}

TEST(StillEngineTest, MessagesAreCutToTheBuffer) {
  // Length 1: only the terminating NUL fits.
  char one[1] = {'x'};
  EXPECT_EQ(orvel_still_open(0, 0, one, sizeof one), nullptr);
  EXPECT_EQ(one[0], '\0');

  // A short buffer gets the message's first bytes.
  char eight[8];
  std::memset(eight, 'x', sizeof eight);
  EXPECT_EQ(orvel_still_open(0, 0, eight, sizeof eight), nullptr);
  EXPECT_STREQ(eight, "invalid");

  // No buffer, or a length of 0: nothing is written.
  EXPECT_EQ(orvel_still_open(0, 0, nullptr, 512), nullptr);
  char untouched[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(orvel_still_open(0, 0, untouched, 0), nullptr);
  EXPECT_EQ(untouched[0], 'a');

  // The export side reads a buffer back, replacing a character the cut split.
  char cut[kErrorBufferSize] = {};
  copy_message(cut, 6, "  ab\xC3\xA9");  // "ab" and the first byte of an e acute fit
  EXPECT_EQ(export_::native_error_text(cut), "ab\uFFFD");
  char empty[kErrorBufferSize] = {};
  EXPECT_EQ(export_::native_error_text(empty), "Metal export failed");
}

TEST(StillEngineTest, BadRenderAndBackgroundParametersFailWithTheirCodes) {
  char error[kErrorBufferSize] = {};
  OrvelStillEngineImpl* engine = orvel_still_open(8, 8, error, sizeof error);
  ASSERT_NE(engine, nullptr);
  const Uniforms u = card_record(8, 8, 1, 0);
  const auto screen = flat(4, 4, {1, 2, 3, 255});
  const auto wide = flat(16385, 1, {1, 2, 3, 255});
  std::vector<uint8_t> out(8 * 8 * 4);

  struct Render {
    const char* what;
    OrvelStillEngineImpl* engine;
    const uint8_t* screen;
    uint32_t sw, sh;
    const Uniforms* u;
    uint8_t* out;
    int32_t code;
    const char* message;
  };
  const Render renders[] = {
      {"no engine", nullptr, screen.data(), 4, 4, &u, out.data(), 1, "invalid still render parameters"},
      {"no screen", engine, nullptr, 4, 4, &u, out.data(), 1, "invalid still render parameters"},
      {"no record", engine, screen.data(), 4, 4, nullptr, out.data(), 1, "invalid still render parameters"},
      {"no output", engine, screen.data(), 4, 4, &u, nullptr, 1, "invalid still render parameters"},
      {"zero width", engine, screen.data(), 0, 4, &u, out.data(), 1, "invalid still render parameters"},
      {"zero height", engine, screen.data(), 4, 0, &u, out.data(), 1, "invalid still render parameters"},
      {"too wide", engine, wide.data(), 16385, 1, &u, out.data(), 2,
       "could not create still frame Metal texture"},
  };
  for (const Render& r : renders) {
    std::memset(error, 0, sizeof error);
    EXPECT_EQ(orvel_still_render_pixels(r.engine, r.screen, r.sw, r.sh, r.u, r.out, error, sizeof error),
              r.code)
        << r.what;
    EXPECT_STREQ(error, r.message) << r.what;
  }

  struct Background {
    const char* what;
    OrvelStillEngineImpl* engine;
    const uint8_t* px;
    uint32_t w, h;
    int32_t code;
    const char* message;
  };
  const Background backgrounds[] = {
      {"no engine", nullptr, screen.data(), 4, 4, 1, "invalid background texture parameters"},
      {"no pixels", engine, nullptr, 4, 4, 1, "invalid background texture parameters"},
      {"zero side", engine, screen.data(), 0, 4, 1, "invalid background texture parameters"},
      {"too wide", engine, wide.data(), 16385, 1, 2, "could not create background Metal texture"},
  };
  for (const Background& b : backgrounds) {
    std::memset(error, 0, sizeof error);
    EXPECT_EQ(orvel_still_set_background(b.engine, b.px, b.w, b.h, error, sizeof error), b.code) << b.what;
    EXPECT_STREQ(error, b.message) << b.what;
  }
  orvel_still_close(engine);
}

// ---------------------------------------------------------------------------
// Rendering.

// The background slot: the black placeholder until an image is set; then the
// image, kept for every later render until another replaces it.
TEST(StillEngineTest, BackgroundImagePersistsBetweenRendersUntilReplaced) {
  char error[kErrorBufferSize] = {};
  OrvelStillEngineImpl* engine = orvel_still_open(6, 4, error, sizeof error);
  ASSERT_NE(engine, nullptr);
  Uniforms u;
  u.out_size = {6, 4};
  u.bg_fill = 2;  // background image, no card
  const auto screen = flat(2, 2, {0, 0, 255, 255});
  std::vector<uint8_t> out(6 * 4 * 4, 0x55);

  auto render = [&] {
    ASSERT_EQ(orvel_still_render_pixels(engine, screen.data(), 2, 2, &u, out.data(), error, sizeof error), 0)
        << error;
  };
  render();
  EXPECT_EQ(out, flat(6, 4, {0, 0, 0, 255})) << "no background: the opaque black placeholder";

  // A 1x1 image stretched over the output.
  const Bgra teal{128, 128, 0, 255};
  ASSERT_EQ(orvel_still_set_background(engine, flat(1, 1, teal).data(), 1, 1, error, sizeof error), 0);
  render();
  EXPECT_EQ(out, flat(6, 4, teal));
  render();
  EXPECT_EQ(out, flat(6, 4, teal)) << "kept for the next render";

  const Bgra plum{90, 20, 120, 200};
  ASSERT_EQ(orvel_still_set_background(engine, flat(3, 2, plum).data(), 3, 2, error, sizeof error), 0);
  render();
  EXPECT_EQ(out, flat(6, 4, plum));
  orvel_still_close(engine);
}

// A composed still drawn by the engine: gradient, shadow, rounded card with
// the screen image, over a background picture in the corner cut away by the
// card. Checked by eye once, then kept as expected pixels.
TEST(StillEngineTest, ComposedStillMatchesGolden) {
  constexpr uint32_t W = 96, H = 64;
  char error[kErrorBufferSize] = {};
  OrvelStillEngineImpl* engine = orvel_still_open(W, H, error, sizeof error);
  ASSERT_NE(engine, nullptr);
  const auto screen = quadrants(48, 32);
  std::vector<uint8_t> out(W * H * 4);

  Uniforms gradient = card_record(W, H, 14, 1);
  ASSERT_EQ(
      orvel_still_render_pixels(engine, screen.data(), 48, 32, &gradient, out.data(), error, sizeof error),
      0);
  render_test::expect_golden("export/engine_gradient_card", out, W, H);

  // The same with a background picture: a horizontal ramp, semi-transparent
  // on the right so that the shadow shows how it makes pixels opaque.
  std::vector<uint8_t> ramp(W * H * 4);
  for (uint32_t y = 0; y < H; ++y) {
    for (uint32_t x = 0; x < W; ++x) {
      const Bgra c{static_cast<uint8_t>(x * 255 / (W - 1)), 90, static_cast<uint8_t>(255 - x * 255 / (W - 1)),
                   static_cast<uint8_t>(x < W / 2 ? 255 : 96)};
      std::memcpy(&ramp[(size_t{y} * W + x) * 4], &c, 4);
    }
  }
  ASSERT_EQ(orvel_still_set_background(engine, ramp.data(), W, H, error, sizeof error), 0);
  Uniforms image = card_record(W, H, 14, 2);
  ASSERT_EQ(orvel_still_render_pixels(engine, screen.data(), 48, 32, &image, out.data(), error, sizeof error),
            0);
  render_test::expect_golden("export/engine_background_card", out, W, H);
  orvel_still_close(engine);
}

// The engine draws what the single-threaded reference pass draws, with its
// texture slots bound as a still has them (no camera: the placeholder).
TEST(StillEngineTest, EngineMatchesTheReferencePass) {
  constexpr uint32_t W = 160, H = 120;
  test_support::Rng rng(7);
  std::vector<uint8_t> screen(64 * 48 * 4);
  for (auto& b : screen) b = rng.byte();
  std::vector<uint8_t> bg(40 * 30 * 4);
  for (auto& b : bg) b = rng.byte();

  Uniforms u = card_record(W, H, 20, 2);
  u.has_camera = 1;  // a camera slot with nothing bound samples the placeholder
  u.pip_rect = {110, 80, 40, 30};
  u.cinematic = {0.3f, -0.2f, 0.4f, 1};
  u.pad0 = {0, 1};  // mac window chrome

  char error[kErrorBufferSize] = {};
  OrvelStillEngineImpl* engine = orvel_still_open(W, H, error, sizeof error);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(orvel_still_set_background(engine, bg.data(), 40, 30, error, sizeof error), 0);
  std::vector<uint8_t> out(W * H * 4);
  ASSERT_EQ(orvel_still_render_pixels(engine, screen.data(), 64, 48, &u, out.data(), error, sizeof error), 0);
  orvel_still_close(engine);

  std::vector<uint8_t> reference(W * H * 4);
  Textures t;
  t.video = {screen.data(), 64, 48, 64 * 4};
  t.background = {bg.data(), 40, 30, 40 * 4};
  fs_main_frame_serial(u, t, {reference.data(), W, H, W * 4});
  EXPECT_EQ(out, reference);
}

TEST(StillEngineTest, MixesTwoFramesOfItsSize) {
  char error[kErrorBufferSize] = {};
  OrvelStillEngineImpl* engine = orvel_still_open(4, 3, error, sizeof error);
  ASSERT_NE(engine, nullptr);
  const auto a = flat(4, 3, {200, 0, 100, 255});
  const auto b = flat(4, 3, {0, 200, 100, 255});
  std::vector<uint8_t> out(4 * 3 * 4);
  const MixUniforms half{0, 0.5f, {4, 3}};
  ASSERT_EQ(orvel_still_mix_pixels(engine, a.data(), b.data(), &half, out.data(), error, sizeof error), 0);
  EXPECT_EQ(out, flat(4, 3, {100, 100, 100, 255}));

  EXPECT_EQ(orvel_still_mix_pixels(engine, a.data(), nullptr, &half, out.data(), error, sizeof error), 1);
  EXPECT_STREQ(error, "invalid still mix parameters");
  orvel_still_close(engine);
}

// ---------------------------------------------------------------------------
// PNG writer.

class PngWriterTest : public ::testing::Test {
 protected:
  test_support::TempDir dir_{"png-writer"};
};

// Premultiplied pixels come back from the file with straight alpha.
TEST_F(PngWriterTest, WritesStraightAlphaFromPremultipliedPixels) {
  struct Case {
    Bgra premultiplied;
    Bgra straight;
    const char* what;
  };
  const Case cases[] = {
      {{10, 20, 30, 255}, {10, 20, 30, 255}, "opaque"},
      {{0, 0, 0, 0}, {0, 0, 0, 0}, "transparent"},
      {{64, 32, 128, 128}, {128, 64, 255, 128}, "half"},
      {{1, 2, 3, 3}, {85, 170, 255, 3}, "almost transparent"},
      {{200, 10, 50, 100}, {255, 26, 128, 100}, "a colour above its alpha is held to 255"},
  };
  std::vector<uint8_t> px;
  for (const Case& c : cases)
    px.insert(px.end(), {c.premultiplied.b, c.premultiplied.g, c.premultiplied.r, c.premultiplied.a});
  const auto n = static_cast<uint32_t>(std::size(cases));
  const fs::path path = dir_ / "look.png";
  char error[kErrorBufferSize] = {};
  ASSERT_EQ(orvel_png_write(path.c_str(), px.data(), n, 1, error, sizeof error), 0) << error;

  const auto decoded = orvel_app::shot_image_overlay::decode_image_bgra_path(path);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->width, n);
  ASSERT_EQ(decoded->height, 1u);
  for (uint32_t i = 0; i < n; ++i)
    EXPECT_EQ(at(decoded->pixels, n, i, 0), cases[i].straight) << cases[i].what;
}

TEST_F(PngWriterTest, ReplacesAnExistingFileAndLeavesNoTemporaryFile) {
  const fs::path path = dir_ / "baked.png";
  std::ofstream(path) << "an older picture";
  const auto px = quadrants(64, 40);
  char error[kErrorBufferSize] = {};
  ASSERT_EQ(orvel_png_write(path.c_str(), px.data(), 64, 40, error, sizeof error), 0) << error;
  const auto decoded = orvel_app::shot_image_overlay::decode_image_bgra_path(path);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->pixels, px);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"baked.png"});
}

TEST_F(PngWriterTest, BadParametersAndDestinationsFailWithTheirCodes) {
  const auto px = flat(2, 2, {1, 2, 3, 255});
  fs::create_directory(dir_ / "folder");
  std::ofstream(dir_ / "file") << "x";
  struct Case {
    const char* what;
    std::string path;
    const uint8_t* px;
    uint32_t w, h;
    int32_t code;
    const char* message;
  };
  const std::string base = dir_.path().string();
  const Case cases[] = {
      {"no pixels", base + "/a.png", nullptr, 2, 2, 1, "invalid png parameters"},
      {"zero width", base + "/a.png", px.data(), 0, 2, 1, "invalid png parameters"},
      {"zero height", base + "/a.png", px.data(), 2, 0, 1, "invalid png parameters"},
      {"missing folder", base + "/none/a.png", px.data(), 2, 2, 3, "could not create PNG destination"},
      {"a folder", base + "/folder", px.data(), 2, 2, 3, "could not create PNG destination"},
      {"no file name", base + "/folder/", px.data(), 2, 2, 3, "could not create PNG destination"},
      {"under a file", base + "/file/a.png", px.data(), 2, 2, 3, "could not create PNG destination"},
  };
  for (const Case& c : cases) {
    char error[kErrorBufferSize] = {};
    EXPECT_EQ(orvel_png_write(c.path.c_str(), c.px, c.w, c.h, error, sizeof error), c.code) << c.what;
    EXPECT_STREQ(error, c.message) << c.what;
  }
  char error[kErrorBufferSize] = {};
  EXPECT_EQ(orvel_png_write(nullptr, px.data(), 2, 2, error, sizeof error), 1);
  EXPECT_STREQ(error, "invalid png parameters");
  EXPECT_EQ(dir_.names(), (std::vector<std::string>{"file", "folder"}));
}

// A write that cannot complete (here: the file size limit is hit) reports
// code 4 and leaves the picture that was there before untouched, with no
// temporary file beside it. The writer never removes the old file first.
TEST_F(PngWriterTest, FailedWriteKeepsTheOldFile) {
  const fs::path path = dir_ / "baked.png";
  const std::string old = "the picture saved before";
  std::ofstream(path) << old;
  test_support::Rng rng(3);
  std::vector<uint8_t> noise(256 * 256 * 4);
  for (auto& b : noise) b = rng.byte();
  for (size_t i = 3; i < noise.size(); i += 4) noise[i] = 255;

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    char error[kErrorBufferSize] = {};
    const int32_t code = orvel_png_write(path.c_str(), noise.data(), 256, 256, error, sizeof error);
    ::_exit(code == 4 && std::string(error) == "could not finalize PNG" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "expected code 4 and its message";
  EXPECT_EQ(test_support::read_file(path), old);
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"baked.png"});
}

}  // namespace
}  // namespace orvel_render::native
