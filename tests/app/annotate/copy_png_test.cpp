// The copy's PNG: made from the shot's own rows and the few rows the layers
// reach, it must hold exactly the pixels of the whole composition, whatever
// the layers, their place and the picture's size; and where that way does
// not apply (a spotlight, a turn, a watermark) the whole composition is
// encoded instead.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/annotate/layer_create.hpp"
#include "app/annotate/output.hpp"
#include "app/raster/burn_in.hpp"
#include "codecs/decode.hpp"
#include "support/offscreen_gui.hpp"

namespace {

using namespace orvel_app;
using namespace orvel_app::annotate;

// A grainy picture (every row differs, nothing deflates to nothing), opaque
// or with a falling alpha.
std::vector<uint8_t> grain(uint32_t w, uint32_t h, bool opaque = true) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = px.data() + (size_t{y} * w + x) * 4;
      const uint32_t g = (x * 2654435761u) ^ (y * 40503u);
      p[0] = static_cast<uint8_t>(x / 3 + (g & 15));
      p[1] = static_cast<uint8_t>(y / 2 + ((g >> 4) & 15));
      p[2] = (x / 40 + y / 25) % 2 ? 210 : 40;
      p[3] = opaque ? 255 : static_cast<uint8_t>(255 - (y * 200) / std::max(h, 1u));
    }
  return px;
}

struct Shot {
  Shot(uint32_t width, uint32_t height, bool opaque_shot = true) : w(width), h(height), opaque(opaque_shot) {}
  uint32_t w = 0, h = 0;
  bool opaque = true;
  AnnotateDoc doc;
  OutputSnapshot snapshot() const {
    OutputSnapshot s;
    s.base.pixels = std::make_shared<const std::vector<uint8_t>>(grain(w, h, opaque));
    s.base.width = w;
    s.base.height = h;
    s.base.rect = {0, 0, static_cast<double>(w), static_cast<double>(h)};
    s.layers = doc.shared_layers();
    return s;
  }
  void drag(OverlayMode mode, OverlayPoint from, OverlayPoint to, float stroke = 6.0f) {
    add_drawn_layer(doc, mode, "#3B82F6", {}, from, to, static_cast<float>(w), static_cast<float>(h), stroke);
  }
  // A highlighter stroke through `points`, as the editor finishes one.
  void highlight(std::vector<OverlayPoint> points, float width = 28.0f) {
    doc.push_pen_stroke(points, std::string_view("#F5E642"), true, width);
    finish_highlighter_layer(doc, {"", OverlayHighlightStyle::Marker, std::nullopt});
  }
};

// The rows of `png` that differ from the whole composition of `s`; -1 when
// either is missing or the sizes differ.
long rows_differing(const std::optional<std::string>& png, const OutputSnapshot& s) {
  const std::optional<ComposedImage> want = compose_output(s, {});
  if (!png || !want) return -1;
  const auto got =
      orvel_codecs::decode_image_bgra(std::span(reinterpret_cast<const uint8_t*>(png->data()), png->size()));
  if (!got || got->width != want->width || got->height != want->height) return -1;
  long differ = 0;
  const size_t row = size_t{want->width} * 4;
  for (uint32_t y = 0; y < want->height; ++y)
    differ += std::memcmp(got->pixels.data() + y * row, want->pixels.data() + y * row, row) != 0;
  return differ;
}

class CopyPng : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::OffscreenGui::ensure(); }
};

TEST_F(CopyPng, HoldsExactlyTheComposedPixels) {
  struct Case {
    const char* what;
    uint32_t w, h;
    bool opaque;
    std::function<void(Shot&)> draw;
  };
  const Case cases[] = {
      {"no layers", 333, 211, true, [](Shot&) {}},
      {"strokes across an odd-width picture, cutting rows at page edges", 1283, 917, true,
       [](Shot& s) {
         for (int i = 0; i < 6; ++i) {
           const float y = 0.3f + 0.07f * static_cast<float>(i);
           s.highlight({{0.25f, y}, {0.4f, y + 0.004f}, {0.55f, y}});
         }
       }},
      {"a stroke on the first row and one on the last", 640, 360, true,
       [](Shot& s) {
         s.highlight({{0.1f, 0.0f}, {0.9f, 0.0f}});
         s.highlight({{0.1f, 1.0f}, {0.9f, 1.0f}});
       }},
      {"a box over the whole picture", 300, 200, true,
       [](Shot& s) {
         s.drag(OverlayMode::Box, {-0.1f, -0.1f}, {1.1f, 1.1f});
       }},
      {"a layer wholly off the picture", 300, 200, true,
       [](Shot& s) {
         s.drag(OverlayMode::Outline, {1.3f, 1.3f}, {1.6f, 1.6f});
       }},
      {"every drawn kind, overlapping", 777, 505, true,
       [](Shot& s) {
         s.drag(OverlayMode::Outline, {0.1f, 0.1f}, {0.4f, 0.3f});
         s.drag(OverlayMode::Arrow, {0.05f, 0.9f}, {0.6f, 0.2f}, 8.0f);
         s.drag(OverlayMode::Circle, {0.5f, 0.5f}, {0.7f, 0.8f});
         s.drag(OverlayMode::Box, {0.3f, 0.6f}, {0.45f, 0.7f});
         s.drag(OverlayMode::Mask, {0.8f, 0.05f}, {0.95f, 0.2f});
         s.drag(OverlayMode::Mosaic, {0.2f, 0.35f}, {0.5f, 0.55f});
         s.drag(OverlayMode::Blur, {0.55f, 0.3f}, {0.9f, 0.45f});
         s.drag(OverlayMode::Magnifier, {0.6f, 0.6f}, {0.85f, 0.9f});
         const std::vector<OverlayPoint> pen{{0.1f, 0.5f}, {0.3f, 0.52f}, {0.5f, 0.9f}};
         s.doc.push_pen_stroke(pen, std::string_view("#EF4444"), true, 5.0f);
         s.highlight({{0.0f, 0.75f}, {1.0f, 0.76f}});
       }},
      {"a picture with alpha", 401, 203, false,
       [](Shot& s) {
         s.highlight({{0.2f, 0.5f}, {0.8f, 0.55f}});
       }},
      {"one pixel", 1, 1, true,
       [](Shot& s) {
         s.drag(OverlayMode::Box, {0.0f, 0.0f}, {1.0f, 1.0f});
       }},
      {"a few pixels", 5, 3, true,
       [](Shot& s) {
         s.highlight({{0.0f, 0.5f}, {1.0f, 0.5f}}, 2.0f);
       }},
      {"one tall column", 1, 700, true,
       [](Shot& s) {
         s.highlight({{0.5f, 0.4f}, {0.5f, 0.6f}}, 1.0f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Shot shot(c.w, c.h, c.opaque);
    c.draw(shot);
    const OutputSnapshot s = shot.snapshot();
    EXPECT_EQ(rows_differing(encode_output_png(s, {}), s), 0);
  }
}

// The compositions the rows cannot make are encoded whole, and still match.
TEST_F(CopyPng, SpotlightTurnAndWatermarkAreComposedWhole) {
  struct Case {
    const char* what;
    std::function<void(Shot&, OutputSnapshot&)> set;
  };
  const Case cases[] = {
      {"a spotlight",
       [](Shot& shot, OutputSnapshot& s) {
         shot.drag(OverlayMode::Highlight, {0.3f, 0.3f}, {0.6f, 0.6f});
         shot.highlight({{0.1f, 0.8f}, {0.9f, 0.8f}});
         s.layers = shot.doc.shared_layers();
       }},
      {"a quarter turn",
       [](Shot& shot, OutputSnapshot& s) {
         shot.highlight({{0.1f, 0.2f}, {0.9f, 0.25f}});
         s.layers = shot.doc.shared_layers();
         s.transform.rotate = 90;
       }},
      {"a mirror", [](Shot&, OutputSnapshot& s) { s.transform.flip_v = true; }},
      {"a watermark",
       [](Shot& shot, OutputSnapshot& s) {
         shot.highlight({{0.1f, 0.2f}, {0.9f, 0.25f}});
         s.layers = shot.doc.shared_layers();
         s.watermark = ShotWatermark{};
         s.watermark->text = "draft";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Shot shot(421, 263);
    OutputSnapshot s = shot.snapshot();
    c.set(shot, s);
    EXPECT_EQ(rows_differing(encode_output_png(s, {}), s), 0);
  }
}

// The strokes of a 4K copy are drawn into bands around the rows they reach
// and no others: the rest of the picture is never made.
TEST_F(CopyPng, StrokesOverA4kShotMakeOnlyTheRowsTheyReach) {
  constexpr uint32_t W = 3840, H = 2160;
  const std::vector<uint8_t> src = grain(W, H);
  Shot shot(W, H);
  shot.highlight({{0.25f, 0.5f}, {0.4f, 0.502f}, {0.55f, 0.5f}});
  const std::vector<uint8_t> whole =
      shot_annotate::burn_in_scaled(std::span<const uint8_t>(src), W, H, shot.doc.layers(), W, H, W);
  const std::optional<shot_annotate::BandBurn> bands =
      shot_annotate::burn_in_bands(src, W, H, shot.doc.layers(), W, H, W);
  ASSERT_TRUE(bands.has_value());
  ASSERT_EQ(bands->rows.size(), H);
  const size_t row = size_t{W} * 4;
  size_t changed = 0;
  for (uint32_t y = 0; y < H; ++y) {
    const uint8_t* want = whole.data() + y * row;
    changed += std::memcmp(want, src.data() + y * row, row) != 0;
    if (bands->rows[y] == src.data() + y * row) {
      ASSERT_EQ(std::memcmp(want, src.data() + y * row, row), 0) << "row " << y << " left out but drawn";
      continue;
    }
    ASSERT_EQ(std::memcmp(want, bands->rows[y], row), 0) << "row " << y;
  }
  const size_t made = bands->drawn.size() / row;
  EXPECT_GT(changed, 0u);
  EXPECT_GE(made, changed);
  // The stroke's rows and a margin of a few stroke widths, not the picture.
  EXPECT_LT(made, H / 6);
}

// The copies the bands cannot make: the whole picture is composed, and the
// PNG still holds its pixels.
TEST_F(CopyPng, ASpotlightOrLayersOverMostRowsAreComposedWhole) {
  struct Case {
    const char* what;
    std::function<void(Shot&)> draw;
  };
  const Case cases[] = {
      {"a spotlight",
       [](Shot& s) {
         s.drag(OverlayMode::Highlight, {0.3f, 0.3f}, {0.6f, 0.6f});
       }},
      {"a box over most rows",
       [](Shot& s) {
         s.drag(OverlayMode::Outline, {0.1f, 0.05f}, {0.3f, 0.95f});
       }},
      {"strokes spread over the picture",
       [](Shot& s) {
         for (int i = 0; i < 8; ++i) {
           const float y = 0.06f + 0.12f * static_cast<float>(i);
           s.highlight({{0.1f, y}, {0.9f, y}});
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Shot shot(320, 200);
    c.draw(shot);
    const OutputSnapshot s = shot.snapshot();
    EXPECT_FALSE(
        shot_annotate::burn_in_bands(*s.base.pixels, 320, 200, shot.doc.layers(), 320, 200, 320).has_value());
    EXPECT_EQ(rows_differing(encode_output_png(s, {}), s), 0);
  }
}

// Layers of every kind with random geometry, sizes and styles, over random
// shots: the copy's PNG holds exactly the pixels of the whole composition,
// whichever way it was made.
TEST_F(CopyPng, RandomLayersOfEveryKindCopyAsTheyCompose) {
  std::mt19937 rng(9801);
  const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const auto point = [&] { return OverlayPoint{uniform(-0.05f, 1.05f), uniform(-0.05f, 1.05f)}; };
  const OverlayMode kinds[] = {OverlayMode::Mask,    OverlayMode::Arrow,       OverlayMode::Box,
                               OverlayMode::Outline, OverlayMode::Circle,      OverlayMode::Text,
                               OverlayMode::Mosaic,  OverlayMode::Highlighter, OverlayMode::Step,
                               OverlayMode::Blur,    OverlayMode::Pen,         OverlayMode::Magnifier};
  const char* texts[] = {"Password reset token", "A\nthree\nline note", "\xe6\xbc\xa2\xe5\xad\x97 gyp", "12",
                         "Wide and tall text that runs far past the box it was typed into"};
  size_t banded = 0, whole = 0;
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE(round);
    const uint32_t w = static_cast<uint32_t>(std::uniform_int_distribution<int>(40, 1300)(rng));
    const uint32_t h = static_cast<uint32_t>(std::uniform_int_distribution<int>(30, 1200)(rng));
    Shot shot(w, h, pick(4) != 0);
    auto layers = std::make_shared<LayerList>();
    const int n = 1 + pick(round % 8 == 0 ? 12 : 2);
    for (int i = 0; i < n; ++i) {
      ShotLayer e;
      e.mode = kinds[pick(static_cast<int>(std::size(kinds)))];
      e.layer = OverlayLayer::for_mode(e.mode);
      OverlayLayer& l = e.layer;
      l.shape = static_cast<OverlayShape>(pick(6));
      l.center = point();
      l.size = pick(4) == 0 ? uniform(0.2f, 0.6f) : uniform(0.01f, 0.15f);
      l.aspect = uniform(0.02f, 2.5f);
      l.rotate = pick(3) == 0 ? uniform(-180.0f, 180.0f) : 0.0f;
      l.round = uniform(0.0f, 0.5f);
      l.stroke_px = uniform(1.0f, 40.0f);
      l.opacity = uniform(0.3f, 1.0f);
      l.color = OverlayColor::rgb(static_cast<uint8_t>(pick(256)), static_cast<uint8_t>(pick(256)),
                                  static_cast<uint8_t>(pick(256)));
      l.stroke_style = static_cast<OverlayStrokeStyle>(pick(7));
      l.arrow_head = static_cast<OverlayArrowHead>(pick(8));
      l.both_ends = pick(4) == 0;
      l.path_kind = pick(3) == 0 ? OverlayPathKind::Curved : OverlayPathKind::Straight;
      OverlayContent& c = l.content_mut();
      c.from = point();
      c.to = {c.from[0] + uniform(-0.3f, 0.3f), c.from[1] + uniform(-0.15f, 0.15f)};
      const int points = pick(3) == 0 ? 0 : 2 + pick(7);
      OverlayPoint p = point();
      for (int k = 0; k < points; ++k) {
        c.points.push_back(p);
        p = {p[0] + uniform(-0.2f, 0.2f), p[1] + uniform(-0.03f, 0.03f)};
      }
      c.text = texts[pick(static_cast<int>(std::size(texts)))];
      if (pick(2)) c.text_size = uniform(6.0f, 90.0f);
      c.text_bold = pick(2) == 0;
      if (pick(2)) c.text_bg_color = OverlayColor::rgb(250, 250, 240);
      if (pick(3) == 0) c.text_tail = point();
      if (pick(2)) c.blur_radius = uniform(1.0f, 40.0f);
      if (pick(2)) c.magnify = uniform(1.5f, 6.0f);
      c.highlight_style = static_cast<OverlayHighlightStyle>(pick(4));  // no spotlight here
      c.mosaic_style = static_cast<OverlayMosaicStyle>(pick(6));
      c.step_style = static_cast<OverlayStepStyle>(pick(4));
      if ((e.mode == OverlayMode::Text || e.mode == OverlayMode::Step) && pick(2) == 0) {
        // Lines of large text in a small box run far past its foot.
        l.size = uniform(0.02f, 0.08f);
        l.aspect = uniform(0.05f, 0.3f);
        c.text = texts[1];
        c.text_size = uniform(40.0f, 90.0f);
      }
      layers->push_back(std::move(e));
    }
    OutputSnapshot s = shot.snapshot();
    s.layers = layers;
    const bool bands = shot_annotate::burn_in_bands(*s.base.pixels, w, h, *layers, w, h, w).has_value();
    (bands ? banded : whole) += 1;
    ASSERT_EQ(rows_differing(encode_output_png(s, {}), s), 0) << w << " x " << h << ", " << n << " layers";
  }
  // Both ways were tried.
  EXPECT_GT(banded, 20u);
  EXPECT_GT(whole, 0u);
}

}  // namespace
