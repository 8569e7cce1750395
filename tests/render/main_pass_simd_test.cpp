// The vector rows of the main pass against the scalar reference: every frame
// a still look draws must come out byte for byte the same on each path the
// processor runs, whatever the sizes (row tails shorter than a vector), the
// tilt, the shadow, the background fill or the alpha of the images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "render/main_pass.hpp"

namespace {

using namespace orvel_render;

struct Picture {
  std::vector<uint8_t> px;
  uint32_t w = 0;
  uint32_t h = 0;
  ImageView view() const { return {px.data(), w, h, size_t{w} * 4}; }
};

// Stripes and a gradient with transparent and half-transparent corners, so
// that alpha edges and bilinear taps between unlike texels show.
Picture image_fixture(uint32_t w, uint32_t h, uint32_t seed) {
  Picture p{std::vector<uint8_t>(size_t{w} * h * 4), w, h};
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* q = p.px.data() + (size_t{y} * w + x) * 4;
      q[0] = static_cast<uint8_t>((x * 255) / std::max(w - 1, 1u));
      q[1] = static_cast<uint8_t>((y / 3) % 2 ? 230 : 20);
      q[2] = static_cast<uint8_t>(rng() & 0xff);
      q[3] = 255;
      if (x < w / 6 && y < h / 6) q[3] = 0;
      if (x > w - w / 5 && y > h - h / 5) q[3] = 128;
    }
  }
  return p;
}

Uniforms look_uniforms(uint32_t w, uint32_t h) {
  Uniforms u;
  u.out_size = {float(w), float(h)};
  u.bg0 = {0.95f, 0.55f, 0.35f, 1.0f};
  u.bg1 = {0.35f, 0.25f, 0.75f, 0.9f};
  u.bg_fill = 2;
  u.video_rect = {float(w) * 0.14f, float(h) * 0.16f, float(w) * 0.7f, float(h) * 0.64f};
  u.crop_uv = {0, 0, 1, 1};
  u.extra = {7, 0.6f, 0, 0};
  u.has_video = 1;
  return u;
}

void tilt(Uniforms& u, float yaw, float pitch, float persp) { u.cinematic = {yaw, pitch, persp, 1.0f}; }

struct Case {
  std::string name;
  uint32_t w, h;
  std::function<void(Uniforms&)> change;
  bool background_texture = true;
};

std::vector<uint8_t> draw(const Uniforms& u, const Textures& t, uint32_t w, uint32_t h, PassPath path,
                          bool serial) {
  const size_t stride = size_t{w} * 4 + 8;  // padding after each row stays untouched
  std::vector<uint8_t> out(stride * h, 0xAB);
  if (serial) {
    fs_main_frame_serial(u, t, {out.data(), w, h, stride});
  } else {
    fs_main_frame(u, t, {out.data(), w, h, stride}, path);
  }
  return out;
}

std::vector<PassPath> vector_paths() {
  std::vector<PassPath> paths;
  for (PassPath p : {PassPath::Sse41, PassPath::Avx2, PassPath::Auto})
    if (pass_path_supported(p)) paths.push_back(p);
  return paths;
}

// The first differing byte, for the failure message.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t w) {
  const size_t stride = size_t{w} * 4 + 8;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return "x " + std::to_string((i % stride) / 4) + " y " + std::to_string(i / stride) + " channel " +
             std::to_string(i % 4) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    }
  }
  return "none";
}

TEST(MainPassVector, MatchesScalarOverLooksAndSizes) {
  ASSERT_TRUE(pass_path_supported(PassPath::Scalar));
  const std::vector<Case> cases = {
      {"flat card on a texture", 211, 117, [](Uniforms&) {}},
      {"one column", 1, 40, [](Uniforms&) {}},
      {"three columns", 3, 19, [](Uniforms&) {}},
      {"seven columns", 7, 23, [](Uniforms&) {}},
      {"nine columns", 9, 9, [](Uniforms&) {}},
      {"thirteen columns", 13, 31, [](Uniforms&) {}},
      {"flat, solid colour", 97, 61, [](Uniforms& u) { u.bg_fill = 0; }},
      {"flat, vertical gradient", 101, 77, [](Uniforms& u) { u.bg_fill = 1; }},
      {"texture fill without a texture", 45, 33, [](Uniforms&) {}, false},
      {"no shadow", 83, 59, [](Uniforms& u) { u.extra.y = 0.0f; }},
      {"square corners", 83, 59, [](Uniforms& u) { u.extra.x = 0.0f; }},
      {"huge radius", 83, 59, [](Uniforms& u) { u.extra.x = 500.0f; }},
      {"canvas-scaled shadow", 150, 90, [](Uniforms& u) { u.extra.z = 2.5f; }},
      {"cropped and zoomed", 123, 71,
       [](Uniforms& u) {
         u.crop_uv = {0.2f, 0.15f, 0.5f, 0.45f};
       }},
      {"no screen image", 64, 48, [](Uniforms& u) { u.has_video = 0; }},
      {"card off the canvas", 77, 41,
       [](Uniforms& u) {
         u.video_rect = {-40, -30, 90, 60};
       }},
      {"tilted", 211, 131, [](Uniforms& u) { tilt(u, 0.396f, 0.171f, 0.3f); }},
      {"tilted the other way", 173, 97, [](Uniforms& u) { tilt(u, -0.72f, -0.4f, 0.65f); }},
      {"yaw only, flat perspective", 150, 80, [](Uniforms& u) { tilt(u, 0.5f, 0.0f, 0.0f); }},
      {"pitch only", 150, 80, [](Uniforms& u) { tilt(u, 0.0f, 0.45f, 0.5f); }},
      {"tilt switched on at rest", 66, 50, [](Uniforms& u) { tilt(u, 0.0f, 0.0f, 0.0f); }},
      {"tilted, solid, no shadow", 99, 70,
       [](Uniforms& u) {
         tilt(u, 0.9f, 0.5f, 0.7f);
         u.bg_fill = 0;
         u.extra.y = 0.0f;
       }},
      {"tilted, gradient, half-transparent colours", 130, 90,
       [](Uniforms& u) {
         tilt(u, -0.3f, 0.2f, 0.1f);
         u.bg_fill = 1;
         u.bg0.w = 0.0f;
       }},
      {"colours out of range", 40, 30,
       [](Uniforms& u) {
         u.bg_fill = 1;
         u.bg0 = {2.0f, -1.0f, 0.5f, 3.0f};
         u.bg1 = {-2.0f, 4.0f, INFINITY, -INFINITY};
       }},
      {"not-a-number record", 37, 29,
       [](Uniforms& u) {
         u.out_size = {std::nanf(""), 29};
         u.video_rect.x = std::nanf("");
         u.crop_uv.z = std::nanf("");
         u.cinematic = {std::nanf(""), 0.3f, 0.2f, 1.0f};
       }},
  };
  const Picture screen = image_fixture(61, 43, 1);
  const Picture background = image_fixture(29, 17, 2);
  for (const Case& c : cases) {
    Uniforms u = look_uniforms(c.w, c.h);
    c.change(u);
    Textures t;
    t.video = screen.view();
    if (c.background_texture) t.background = background.view();
    const auto reference = draw(u, t, c.w, c.h, PassPath::Scalar, true);
    for (PassPath p : vector_paths()) {
      const auto fast = draw(u, t, c.w, c.h, p, false);
      EXPECT_EQ(fast, reference) << c.name << ", path " << static_cast<int>(p) << ": "
                                 << first_difference(fast, reference, c.w);
    }
  }
}

// Random looks, as a fuzzer would pick them: card place and size, corner
// radius, shadow, crop, tilt and perspective, fill and output size.
TEST(MainPassVector, MatchesScalarOnRandomLooks) {
  std::mt19937 rng(20260412);
  const auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  const Picture screen = image_fixture(96, 64, 3);
  const Picture background = image_fixture(40, 24, 4);
  for (int i = 0; i < 150; ++i) {
    const auto w = static_cast<uint32_t>(uni(1.0f, 140.0f));
    const auto h = static_cast<uint32_t>(uni(1.0f, 90.0f));
    Uniforms u = look_uniforms(w, h);
    u.bg_fill = static_cast<int32_t>(uni(0.0f, 2.99f));
    u.video_rect = {uni(-0.2f, 0.5f) * w, uni(-0.2f, 0.5f) * h, uni(0.1f, 1.0f) * w, uni(0.1f, 1.0f) * h};
    u.extra = {uni(0.0f, 30.0f), uni(0.0f, 1.0f), uni(0.5f, 3.0f), 0.0f};
    u.crop_uv = {uni(0.0f, 0.3f), uni(0.0f, 0.3f), uni(0.3f, 1.0f), uni(0.3f, 1.0f)};
    if (uni(0.0f, 1.0f) < 0.7f) tilt(u, uni(-0.9f, 0.9f), uni(-0.5f, 0.5f), uni(0.0f, 0.7f));
    Textures t;
    t.video = screen.view();
    t.background = background.view();
    const auto reference = draw(u, t, w, h, PassPath::Scalar, true);
    for (PassPath p : vector_paths()) {
      const auto fast = draw(u, t, w, h, p, false);
      ASSERT_EQ(fast, reference) << "look " << i << " (" << w << "x" << h << "), path " << static_cast<int>(p)
                                 << ": " << first_difference(fast, reference, w);
    }
  }
}

// A look of random size and background fill whose card covers 55% up to
// `largest` of each side, somewhere on the canvas.
template <class Uniform>
Uniforms random_card_look(Uniform& uni, float largest) {
  const auto w = static_cast<uint32_t>(uni(200.0f, 420.0f));
  const auto h = static_cast<uint32_t>(uni(120.0f, 260.0f));
  Uniforms u = look_uniforms(w, h);
  u.bg_fill = static_cast<int32_t>(uni(0.0f, 2.99f));
  const float cw = uni(0.55f, largest);
  const float ch = uni(0.55f, largest);
  u.video_rect = {uni(0.0f, 1.0f - cw) * w, uni(0.0f, 1.0f - ch) * h, cw * w, ch * h};
  return u;
}

// The live preview's frame on its backdrop: the background alone comes out
// as the scalar background; the frame drawn on it matches the whole frame
// within a step (it reads the background as bytes where the card reaches),
// and exactly where the card cannot reach, where it is the backdrop's bytes
// (the shaded columns it reports are those). The looks are the editor's: a
// card of most of the canvas, its shadow's feather a fraction of it, tilts
// of the 3D sliders' ranges.
TEST(MainPassBackdrop, MatchesTheWholeFrameOnRandomLooks) {
  std::mt19937 rng(20261215);
  const auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  const Picture screen = image_fixture(96, 64, 6);
  const Picture background = image_fixture(40, 24, 7);
  size_t shaded = 0;
  size_t total = 0;
  for (int i = 0; i < 120; ++i) {
    Uniforms u = random_card_look(uni, 0.85f);
    const auto w = static_cast<uint32_t>(u.out_size.x);
    const auto h = static_cast<uint32_t>(u.out_size.y);
    u.extra = {uni(0.0f, 20.0f), uni(0.0f, 1.0f), uni(0.5f, 1.5f), 0.0f};
    if (uni(0.0f, 1.0f) < 0.8f) tilt(u, uni(-0.6f, 0.6f), uni(-0.4f, 0.4f), uni(0.0f, 0.5f));
    Textures t;
    t.video = screen.view();
    t.background = background.view();
    const size_t stride = size_t{w} * 4;
    std::vector<uint8_t> backdrop(stride * h);
    fs_background_frame(u, t, {backdrop.data(), w, h, stride});
    const MainPass pass(u, t);
    std::vector<uint8_t> plain(4);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        store_bgra(pass.background_at({x + 0.5f, y + 0.5f}), plain.data());
        ASSERT_EQ(0, std::memcmp(plain.data(), &backdrop[y * stride + x * 4], 4))
            << "look " << i << " background at " << x << "," << y;
      }
    }
    std::vector<uint8_t> whole(stride * h);
    fs_main_frame(u, t, {whole.data(), w, h, stride});
    std::vector<uint8_t> preview(stride * h);
    std::vector<std::pair<uint32_t, uint32_t>> reached(h, {7, 3});
    fs_main_frame_on_backdrop(u, t, {preview.data(), w, h, stride}, backdrop.data(), stride, reached.data());
    for (uint32_t y = 0; y < h; ++y) {
      const auto [first, end] = pass.card_reach(y + 0.5f, w);
      ASSERT_EQ(reached[y].first, first) << "look " << i << " row " << y;
      ASSERT_EQ(reached[y].second, end) << "look " << i << " row " << y;
      for (uint32_t x = 0; x < w; ++x) {
        if (x < first || x >= end) {
          ASSERT_EQ(0, std::memcmp(&preview[y * stride + x * 4], &backdrop[y * stride + x * 4], 4))
              << "look " << i << " off the card at " << x << "," << y;
        }
      }
      shaded += end - first;
      total += w;
      for (uint32_t x = 0; x < w; ++x) {
        for (int c = 0; c < 4; ++c) {
          const int a = whole[y * stride + x * 4 + c];
          const int b = preview[y * stride + x * 4 + c];
          ASSERT_LE(std::abs(a - b), (x >= first && x < end) ? 1 : 0)
              << "look " << i << " (" << w << "x" << h << ") at " << x << "," << y << " channel " << c;
        }
      }
    }
  }
  // The card and its shadow cover much of each canvas, but not all of it.
  EXPECT_LT(shaded, total * 9 / 10);
}

// The whole frame of a look, and the live preview's frame of it drawn on
// the look's own backdrop.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> whole_and_preview(const Uniforms& u, const Textures& t,
                                                                        uint32_t w, uint32_t h) {
  const size_t stride = size_t{w} * 4;
  std::vector<uint8_t> backdrop(stride * h);
  fs_background_frame(u, t, {backdrop.data(), w, h, stride});
  std::vector<uint8_t> whole(stride * h);
  fs_main_frame(u, t, {whole.data(), w, h, stride});
  std::vector<uint8_t> preview(stride * h);
  fs_main_frame_on_backdrop(u, t, {preview.data(), w, h, stride}, backdrop.data(), stride);
  return {std::move(whole), std::move(preview)};
}

// Beside the card, where only its shadow can show, the live preview's rows
// shade the shadow alone: on a solid backdrop whose colour is whole bytes and
// without a screen image (so that no fixed-point sample differs), the frame
// on the backdrop is the whole frame byte for byte. The looks: slanted and
// flat cards, some past the canvas's sides, wide and narrow shadows, on
// canvases whose widths end on and beside the vector widths.
TEST(MainPassBackdrop, BesideTheCardTheShadowAloneIsTheWholeFramesBytes) {
  std::mt19937 rng(20261219);
  const auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  const uint32_t widths[] = {201, 256, 257, 263, 300, 333, 412};
  size_t beside = 0;
  for (int i = 0; i < 140; ++i) {
    const uint32_t w = widths[i % std::size(widths)];
    const auto h = static_cast<uint32_t>(uni(90.0f, 220.0f));
    Uniforms u = look_uniforms(w, h);
    u.bg_fill = 0;
    const auto byte = [&] {
      return static_cast<float>(static_cast<int>(uni(0.0f, 255.99f))) * (1.0f / 255.0f);
    };
    u.bg0 = {byte(), byte(), byte(), 1.0f};
    u.has_video = 0;
    const float cw = uni(0.3f, 0.9f);
    const float ch = uni(0.3f, 0.9f);
    // A fifth of the cards reach past a side of the canvas.
    const float x0 = i % 5 == 0 ? uni(-0.3f, 0.5f) : uni(0.0f, 1.0f - cw);
    const float y0 = i % 5 == 1 ? uni(-0.3f, 0.5f) : uni(0.0f, 1.0f - ch);
    u.video_rect = {x0 * w, y0 * h, cw * w, ch * h};
    u.extra = {uni(0.0f, 20.0f), uni(0.05f, 1.0f), uni(0.5f, 2.5f), 0.0f};
    if (i % 4 != 0) tilt(u, uni(-0.9f, 0.9f), uni(-0.5f, 0.5f), uni(0.0f, 0.7f));
    const Textures t;
    const size_t stride = size_t{w} * 4;
    const auto [whole, preview] = whole_and_preview(u, t, w, h);
    const MainPass pass(u, t);
    for (uint32_t y = 0; y < h; ++y) {
      std::pair<size_t, size_t> card;
      const auto [first, end] = pass.card_reach(y + 0.5f, w, &card);
      beside += (end - first) - (card.second > card.first ? card.second - card.first : 0);
      for (uint32_t x = 0; x < w; ++x) {
        ASSERT_EQ(0, std::memcmp(&whole[y * stride + x * 4], &preview[y * stride + x * 4], 4))
            << "look " << i << " (" << w << "x" << h << ") at " << x << "," << y << ", card's columns "
            << card.first << ".." << card.second << " of " << first << ".." << end;
      }
    }
  }
  EXPECT_GT(beside, 0u) << "no pixel beside a card: the shadow's own rows were not tried";
}

// The live preview's frame against the whole frame, within a step, for
// screen images of each size: the wide rows read the image's taps with plain
// loads where the lanes allow it (an image magnified or near its own size,
// a tilt whose rows change within a vector) and gather them elsewhere (an
// image shrunk several times, its last columns). A tap from a wrong row or
// column shows, as the images' rows stripe and their columns are random.
TEST(MainPassBackdrop, ScreenImagesOfEachSize) {
  std::mt19937 rng(20261216);
  const auto uni = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  const Picture screens[] = {image_fixture(96, 64, 8), image_fixture(330, 190, 9),
                             image_fixture(1300, 800, 10)};
  const Picture background = image_fixture(40, 24, 11);
  for (int i = 0; i < 90; ++i) {
    Uniforms u = random_card_look(uni, 0.95f);
    const auto w = static_cast<uint32_t>(u.out_size.x);
    const auto h = static_cast<uint32_t>(u.out_size.y);
    if (i % 5 != 0) tilt(u, uni(-0.9f, 0.9f), uni(-0.5f, 0.5f), uni(0.0f, 0.7f));
    Textures t;
    t.video = screens[i % 3].view();
    t.background = background.view();
    const size_t stride = size_t{w} * 4;
    const auto [whole, preview] = whole_and_preview(u, t, w, h);
    for (size_t k = 0; k < whole.size(); ++k) {
      ASSERT_LE(std::abs(int{whole[k]} - int{preview[k]}), 1)
          << "look " << i << " (" << w << "x" << h << " from " << t.video.width << "x" << t.video.height
          << ") at " << (k % stride) / 4 << "," << k / stride << " channel " << k % 4;
    }
  }
}

// Frames the vector rows do not draw (a cursor, a camera) still come out as
// the scalar reference on every path.
TEST(MainPassVector, OtherFramesFallBackToScalar) {
  const uint32_t w = 70, h = 50;
  const Picture screen = image_fixture(61, 43, 5);
  Textures t;
  t.video = screen.view();
  t.camera = screen.view();
  Uniforms u = look_uniforms(w, h);
  u.has_cursor = 1;
  u.cursor = {0.5f, 0.5f, 0.5f, 0.5f};
  u.extra.z = 24.0f;
  Uniforms cam = look_uniforms(w, h);
  cam.has_camera = 1;
  cam.pip_rect = {40, 30, 20, 14};
  std::vector<uint8_t> backdrop(size_t{w} * h * 4);
  for (const Uniforms& v : {u, cam}) {
    const auto reference = draw(v, t, w, h, PassPath::Scalar, true);
    for (PassPath p : vector_paths()) EXPECT_EQ(draw(v, t, w, h, p, false), reference);
    // Drawn whole over a backdrop too, and reported so.
    std::vector<uint8_t> preview(size_t{w} * h * 4);
    std::vector<std::pair<uint32_t, uint32_t>> reached(h);
    fs_background_frame(v, t, {backdrop.data(), w, h, size_t{w} * 4});
    fs_main_frame_on_backdrop(v, t, {preview.data(), w, h, size_t{w} * 4}, backdrop.data(), size_t{w} * 4,
                              reached.data());
    for (const auto& r : reached) EXPECT_EQ(r, (std::pair<uint32_t, uint32_t>{0, w}));
  }
}

}  // namespace
