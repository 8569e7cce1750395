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
#include <string>
#include <vector>

#include "app/annotate/layer_create.hpp"
#include "app/annotate/output.hpp"
#include "app/document/burn_in.hpp"
#include "app/screenshot/codecs/decode.hpp"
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
  const auto got = screenshot::codecs::decode_image_bgra(
      std::span(reinterpret_cast<const uint8_t*>(png->data()), png->size()));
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
    // And it was made from rows, not from a whole composition.
    if (!shot.doc.layers().empty()) {
      const auto sparse =
          shot_annotate::burn_in_sparse(*s.base.pixels, c.w, c.h, shot.doc.layers(), c.w, c.h, c.w);
      EXPECT_TRUE(sparse.has_value());
    }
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

// The strokes of a 4K copy are drawn into the rows they reach and no
// others: the rest of the picture is never made.
TEST_F(CopyPng, StrokesOverA4kShotMakeOnlyTheRowsTheyReach) {
  constexpr uint32_t W = 3840, H = 2160;
  const std::vector<uint8_t> src = grain(W, H);
  Shot shot(W, H);
  shot.highlight({{0.25f, 0.5f}, {0.4f, 0.502f}, {0.55f, 0.5f}});
  const std::vector<uint8_t> whole =
      shot_annotate::burn_in_scaled(std::span<const uint8_t>(src), W, H, shot.doc.layers(), W, H, W);
  const std::optional<shot_annotate::SparseBurn> sparse =
      shot_annotate::burn_in_sparse(src, W, H, shot.doc.layers(), W, H, W);
  ASSERT_TRUE(sparse.has_value());
  ASSERT_EQ(sparse->rows.size(), H);
  const size_t row = size_t{W} * 4;
  size_t made = 0, changed = 0;
  for (uint32_t y = 0; y < H; ++y) {
    const uint8_t* want = whole.data() + y * row;
    changed += std::memcmp(want, src.data() + y * row, row) != 0;
    if (!sparse->rows[y]) {
      ASSERT_EQ(std::memcmp(want, src.data() + y * row, row), 0) << "row " << y << " left out but drawn";
      continue;
    }
    ++made;
    ASSERT_EQ(std::memcmp(want, sparse->drawn.bytes().data() + y * row, row), 0) << "row " << y;
  }
  EXPECT_GT(changed, 0u);
  EXPECT_GE(made, changed);
  // The stroke's rows and the page's worth around them, not the picture.
  EXPECT_LT(made, changed + 8);
}

TEST_F(CopyPng, ASpotlightIsNotDrawnRowByRow) {
  Shot shot(200, 100);
  shot.drag(OverlayMode::Highlight, {0.3f, 0.3f}, {0.6f, 0.6f});
  const std::vector<uint8_t> src = grain(200, 100);
  EXPECT_FALSE(shot_annotate::burn_in_sparse(src, 200, 100, shot.doc.layers(), 200, 100, 200).has_value());
}

}  // namespace
