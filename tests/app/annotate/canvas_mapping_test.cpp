#include "app/annotate/canvas_mapping.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>

namespace {

using namespace orvel_app::annotate;
using orvel_app::ShotTransform;

CanvasView view_of(ViewRect canvas, uint32_t w, uint32_t h) {
  CanvasView v;
  v.canvas = canvas;
  v.image_w = w;
  v.image_h = h;
  return v;
}

TEST(CanvasMapping, FitsWithoutEnlargingAndCentres) {
  struct Case {
    uint32_t w, h;
    ViewRect want;
  };
  const ViewRect canvas{100, 50, 800, 600};
  for (const Case& c : {Case{4000, 3000, {100, 50, 800, 600}}, Case{400, 300, {300, 200, 400, 300}},
                        Case{1600, 300, {100, 275, 800, 150}}}) {
    const auto r = image_view_rect(view_of(canvas, c.w, c.h));
    ASSERT_TRUE(r);
    EXPECT_FLOAT_EQ(r->x, c.want.x) << c.w;
    EXPECT_FLOAT_EQ(r->y, c.want.y) << c.w;
    EXPECT_FLOAT_EQ(r->w, c.want.w) << c.w;
    EXPECT_FLOAT_EQ(r->h, c.want.h) << c.w;
  }
  CanvasView none;
  EXPECT_FALSE(image_view_rect(none));
}

TEST(CanvasMapping, ZoomScalesAboutTheCanvasCentreAndSubPixelPanIsIgnored) {
  CanvasView v = view_of({0, 0, 800, 600}, 400, 300);
  v.zoom = 2.0f;
  auto r = image_view_rect(v);
  ASSERT_TRUE(r);
  EXPECT_FLOAT_EQ(r->x, 0.0f);
  EXPECT_FLOAT_EQ(r->y, 0.0f);
  EXPECT_FLOAT_EQ(r->w, 800.0f);
  v.zoom = 1.0f;
  v.pan_x = 0.4f;
  r = image_view_rect(v);
  EXPECT_FLOAT_EQ(r->x, 200.0f);
  v.pan_x = 30.0f;
  r = image_view_rect(v);
  EXPECT_FLOAT_EQ(r->x, 230.0f);
}

TEST(CanvasMapping, TurnsAndFlipsPlaceTheCorners) {
  CanvasView v = view_of({0, 0, 100, 100}, 100, 100);
  struct Case {
    ShotTransform t;
    float u, vv;
    ViewPoint want;
  };
  const std::array cases{
      Case{{90, false, false}, 0, 0, {100, 0}},    Case{{90, false, false}, 1, 0, {100, 100}},
      Case{{90, true, false}, 0, 0, {100, 100}},   Case{{180, false, false}, 0, 0, {100, 100}},
      Case{{270, false, false}, 0, 0, {0, 100}},   Case{{0, true, false}, 0, 0.25f, {100, 25}},
      Case{{45, false, true}, 0.5f, 0, {50, 100}},
  };
  for (const Case& c : cases) {
    v.transform = c.t;
    const ViewPoint p = image_to_view(v, c.u, c.vv);
    EXPECT_NEAR(p.x, c.want.x, 1e-4) << c.t.rotate << c.t.flip_h;
    EXPECT_NEAR(p.y, c.want.y, 1e-4) << c.t.rotate << c.t.flip_h;
  }
}

TEST(CanvasMapping, QuadWinsOverInset) {
  CanvasView v = view_of({0, 0, 200, 100}, 200, 100);
  v.inset = ViewRect{0.25f, 0.25f, 0.5f, 0.5f};
  ViewPoint p = image_to_view(v, 0, 0);
  EXPECT_FLOAT_EQ(p.x, 50.0f);
  EXPECT_FLOAT_EQ(p.y, 25.0f);
  v.quad = orvel_app::shot_3d::Quad{{{0.1f, 0.1f}, {0.9f, 0.2f}, {0.8f, 0.9f}, {0.2f, 0.8f}}};
  p = image_to_view(v, 0, 0);
  EXPECT_FLOAT_EQ(p.x, 20.0f);
  EXPECT_FLOAT_EQ(p.y, 10.0f);
}

// Every point that image_to_view places comes back through
// view_to_image_uv, under every turn and flip, zoom, pan, inset and quad.
TEST(CanvasMapping, RoundTripsUnderEveryTransform) {
  const std::array<std::optional<ViewRect>, 2> insets{std::nullopt, ViewRect{0.1f, 0.15f, 0.7f, 0.6f}};
  const std::array<std::optional<orvel_app::shot_3d::Quad>, 2> quads{
      std::nullopt, orvel_app::shot_3d::Quad{{{0.1f, 0.12f}, {0.85f, 0.2f}, {0.8f, 0.9f}, {0.15f, 0.82f}}}};
  int checked = 0;
  for (uint16_t turn : {0, 90, 180, 270}) {
    for (int flips = 0; flips < 4; ++flips) {
      for (float zoom : {1.0f, 0.5f, 2.5f}) {
        for (const auto& inset : insets) {
          for (const auto& quad : quads) {
            CanvasView v = view_of({40, 60, 900, 500}, 1600, 1000);
            v.transform = {turn, (flips & 1) != 0, (flips & 2) != 0};
            v.zoom = zoom;
            v.pan_x = zoom == 1.0f ? 0.0f : -37.5f;
            v.pan_y = zoom == 1.0f ? 0.0f : 12.0f;
            v.inset = inset;
            v.quad = quad;
            for (float u : {0.05f, 0.3f, 0.5f, 0.95f}) {
              for (float w : {0.1f, 0.5f, 0.9f}) {
                const ViewPoint local = image_to_view(v, u, w);
                const ViewPoint back = view_to_image_uv(v, {local.x + 40, local.y + 60});
                EXPECT_NEAR(back.x, u, 2e-3) << turn << " " << flips << " " << zoom;
                EXPECT_NEAR(back.y, w, 2e-3) << turn << " " << flips << " " << zoom;
                ++checked;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(checked, 4 * 4 * 3 * 2 * 2 * 12);
}

TEST(CanvasMapping, OutsideTheQuadFallsBackToTheInset) {
  CanvasView v = view_of({0, 0, 100, 100}, 100, 100);
  v.inset = ViewRect{0.5f, 0.5f, 0.5f, 0.5f};
  v.quad = orvel_app::shot_3d::Quad{{{0.5f, 0.5f}, {0.9f, 0.5f}, {0.9f, 0.9f}, {0.5f, 0.9f}}};
  const ViewPoint p = view_to_image_uv(v, {25, 25});
  EXPECT_NEAR(p.x, -0.5f, 1e-5);
  EXPECT_NEAR(p.y, -0.5f, 1e-5);
}

TEST(CanvasMapping, RotatedTopRightCornerReadsTheImageOrigin) {
  CanvasView v = view_of({0, 0, 100, 100}, 100, 100);
  v.transform = {90, false, false};
  ViewPoint p = view_to_image_uv(v, {100, 0});
  EXPECT_NEAR(p.x, 0, 1e-6);
  EXPECT_NEAR(p.y, 0, 1e-6);
  v.transform = {0, true, false};
  p = view_to_image_uv(v, {0, 50});
  EXPECT_NEAR(p.x, 1, 1e-6);
  EXPECT_FALSE(view_to_image_uv(CanvasView{}, {5, 5}).x != 0.0f);
}

TEST(CanvasMapping, HandlesRenumberUnderFlipsAndTurns) {
  struct Case {
    ShotTransform t;
    uint8_t in, out;
  };
  for (const Case& c :
       {Case{{0, false, false}, 6, 6}, Case{{0, true, false}, 0, 1}, Case{{0, true, false}, 6, 7},
        Case{{0, true, false}, 4, 4}, Case{{180, false, false}, 0, 3}, Case{{180, false, false}, 4, 5},
        Case{{90, false, false}, 1, 0}}) {
    EXPECT_EQ(transformed_handle_index(c.t, c.in), c.out) << c.t.rotate << " " << int(c.in);
  }
}

TEST(CanvasMapping, CropAndSliceRectangles) {
  CanvasView v = view_of({0, 0, 200, 100}, 200, 100);
  auto crop =
      crop_view_rect(v, NormRect{0.1f, 0.2f, 0.5f, 0.5f}, std::pair{ViewPoint{0, 0}, ViewPoint{1, 1}});
  ASSERT_TRUE(crop);
  EXPECT_FLOAT_EQ(crop->x, 20);
  EXPECT_FLOAT_EQ(crop->w, 100);
  crop = crop_view_rect(v, std::nullopt, std::pair{ViewPoint{0.5f, 0.6f}, ViewPoint{0.25f, 0.1f}});
  ASSERT_TRUE(crop);
  EXPECT_FLOAT_EQ(crop->x, 50);
  EXPECT_FLOAT_EQ(crop->y, 10);
  EXPECT_FLOAT_EQ(crop->h, 50);
  EXPECT_FALSE(crop_view_rect(v, std::nullopt, std::nullopt));

  EXPECT_FALSE(slice_band_view_rect(v, std::nullopt, std::pair{0.5f, 0.505f}));
  auto band = slice_band_view_rect(v, std::pair{0.4f, 0.4f}, std::nullopt);
  ASSERT_TRUE(band);
  EXPECT_NEAR(band->h, 0.2f, 1e-4);
  EXPECT_FLOAT_EQ(band->w, 200);
  band = slice_band_view_rect(v, std::nullopt, std::pair{1.4f, 0.5f});
  ASSERT_TRUE(band);
  EXPECT_FLOAT_EQ(band->y, 50);
  EXPECT_FLOAT_EQ(band->h, 50);
}

TEST(CanvasMapping, BoundsCellIgnoresJitterAndSmallCanvases) {
  BoundsCell cell;
  EXPECT_FALSE(cell.canvas_bounds());
  EXPECT_TRUE(cell.record(0, 52, 1432, 748));
  EXPECT_FALSE(cell.record(0.4f, 52.5f, 1432.5f, 748));
  EXPECT_TRUE(cell.record(188, 52, 1244, 748));
  EXPECT_TRUE(cell.canvas_bounds());
  EXPECT_TRUE(cell.record(0, 0, 10, 400));
  EXPECT_FALSE(cell.canvas_bounds());
  EXPECT_TRUE(cell.get());
  EXPECT_TRUE(cell.record(0, 0, 0, 0));
  EXPECT_FLOAT_EQ(cell.get()->w, 1.0f);
}

}  // namespace
