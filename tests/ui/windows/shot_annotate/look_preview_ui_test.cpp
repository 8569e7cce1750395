// The canvas picture's compositions with the real look compositor: a flat
// look with a background is composed once and the layers are drawn onto a
// copy of it (reaching past the card as the outputs draw them), what makes
// the background differ composes it again, a 3D slider drag draws the flat
// picture once, and the watermark shows in the picture of every look.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/annotate/layer_create.hpp"
#include "app/annotate/output.hpp"
#include "app/document/layer_edit.hpp"
#include "app/document/look_state.hpp"
#include "app/raster/burn_in.hpp"
#include "render/look/compose.hpp"
#include "support/gallery.hpp"
#include "ui/windows/shot_annotate/look_preview.hpp"

namespace {

using namespace orvel_app::annotate;
using orvel_ui::windows::shot_annotate::compose_canvas_picture;
using orvel_ui::windows::shot_annotate::LookJob;
using orvel_ui::windows::shot_annotate::PreviewCaches;
namespace gallery = test_support::gallery;

constexpr uint8_t kGrey = 40;

// A grey display image of a shot twice its size.
ComposeJob job_of(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4, kGrey);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  ComposeJob job;
  job.display = std::make_shared<const std::vector<uint8_t>>(std::move(px));
  job.display_size = {w, h};
  job.base_size = {w * 2, h * 2};
  job.layers = std::make_shared<const orvel_app::LayerList>();
  job.overlays = std::make_shared<const std::vector<orvel_app::ShotImageOverlay>>();
  return job;
}

orvel_app::BackgroundStyle solid_background() {
  orvel_app::BackgroundStyle bg;
  bg.fill = orvel_app::BackgroundFill::Solid;
  bg.color = "#2060C0";
  bg.padding = 0.1f;
  bg.radius = 8.0f;
  bg.shadow = 0.0f;
  return bg;
}

LookJob look_for(const ComposeJob& job) {
  LookJob look;
  look.source = job.base_size;
  return look;
}

// A filled red box from `from` to `to` (fractions of the shot).
orvel_app::SharedLayers box_layers(Point from, Point to, PixelSize base) {
  orvel_app::AnnotateDoc doc;
  DrawnLayerStyle box;
  box.mode = orvel_app::OverlayMode::Box;
  add_drawn_layer(doc, orvel_app::OverlayMode::Box, "#FF0000", box, from, to, static_cast<float>(base.width),
                  static_cast<float>(base.height), 6);
  return doc.shared_layers();
}

const uint8_t* at(const CanvasPicture& p, uint32_t x, uint32_t y) {
  return p.pixels->data() + (size_t{y} * p.size.width + x) * 4;
}

bool red(const uint8_t* px) { return px[2] > 200 && px[0] < 60 && px[1] < 60; }

// Pixels of `a` and `b` (the same size) that differ by more than a little.
size_t changed(const CanvasPicture& a, const CanvasPicture& b) {
  size_t n = 0;
  for (size_t i = 0; i + 4 <= a.pixels->size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int{(*a.pixels)[i + c]} - int{(*b.pixels)[i + c]}) > 12) {
        ++n;
        break;
      }
    }
  }
  return n;
}

class LookPreview : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gallery::app(); }
};

TEST_F(LookPreview, AFlatLookIsComposedOnceAndTheLayersAreDrawnOntoACopy) {
  ComposeJob job = job_of(320, 180);
  LookJob look = look_for(job);
  look.background = solid_background();
  PreviewCaches caches;

  const CanvasPicture bare = compose_canvas_picture(look, job, caches);
  ASSERT_TRUE(bare.pixels && bare.inset);
  EXPECT_EQ(caches.bakes(), 1u);
  // Held within the display image's size, framed by the look's padding.
  EXPECT_LE(bare.size.width, 320u);
  EXPECT_EQ(bare.flat_size, (PixelSize{320, 180}));
  EXPECT_NEAR(bare.inset->x, 0.1f, 0.02f);
  EXPECT_NEAR(bare.inset->w, 0.8f, 0.03f);

  // A box in the middle of the shot lands in the middle of the card; the
  // background stays composed.
  job.layers = box_layers({0.4f, 0.4f}, {0.6f, 0.6f}, job.base_size);
  const CanvasPicture boxed = compose_canvas_picture(look, job, caches);
  EXPECT_EQ(caches.bakes(), 1u);
  ASSERT_EQ(boxed.size, bare.size);
  EXPECT_TRUE(red(at(boxed, boxed.size.width / 2, boxed.size.height / 2)));
  EXPECT_FALSE(red(at(bare, bare.size.width / 2, bare.size.height / 2)));
  // Another layer edit: still no new composition, and the first box is gone.
  job.layers = box_layers({0.05f, 0.05f}, {0.2f, 0.2f}, job.base_size);
  const CanvasPicture moved = compose_canvas_picture(look, job, caches);
  EXPECT_EQ(caches.bakes(), 1u);
  EXPECT_FALSE(red(at(moved, moved.size.width / 2, moved.size.height / 2)));
}

// The layers over a flat look are drawn into the rows they reach and kept
// to the card there: the picture is the one the whole canvas drawn over,
// kept to the card and clipped at its corners gives, for layers anywhere.
TEST_F(LookPreview, LayersOverAFlatLookDrawAsOverTheWholeCanvas) {
  namespace sb = orvel_render::shot_background;
  ComposeJob job = job_of(480, 270);
  std::vector<uint8_t> px(*job.display);
  for (size_t i = 0; i < px.size(); i += 4) px[i + 1] = static_cast<uint8_t>((i / 4) * 2654435761u >> 24);
  job.display = std::make_shared<const std::vector<uint8_t>>(std::move(px));
  LookJob look = look_for(job);
  look.background = solid_background();
  look.background->radius = 20.0f;
  look.background->canvas_radius = 12.0f;
  const auto layers_of = [&](int seed) {
    orvel_app::AnnotateDoc doc;
    DrawnLayerStyle st;
    const float fw = static_cast<float>(job.base_size.width), fh = static_cast<float>(job.base_size.height);
    const float d = 0.07f * static_cast<float>(seed);
    add_drawn_layer(doc, orvel_app::OverlayMode::Outline, "#FF0000", st, {-0.05f + d, -0.05f},
                    {0.3f + d, 0.2f}, fw, fh, 8);
    add_drawn_layer(doc, orvel_app::OverlayMode::Arrow, "#22C55E", st, {0.9f, 0.5f + d}, {1.05f, 1.05f}, fw,
                    fh, 10);
    add_drawn_layer(doc, orvel_app::OverlayMode::Mosaic, "#000000", st, {0.4f, 0.4f}, {0.6f - d, 0.7f}, fw,
                    fh, 6);
    doc.push_pen_stroke(
        std::vector<orvel_app::OverlayPoint>{{0.1f, 0.8f + d / 4}, {0.5f, 0.82f}, {0.95f, 0.8f}},
        std::string_view("#F5E642"), true, 28.0f);
    finish_highlighter_layer(doc, {"", orvel_app::OverlayHighlightStyle::Marker, std::nullopt});
    return doc.shared_layers();
  };
  PreviewCaches caches;
  for (int seed = 0; seed < 4; ++seed) {
    SCOPED_TRACE(seed);
    job.layers = layers_of(seed);
    const CanvasPicture got = compose_canvas_picture(look, job, caches);
    ASSERT_TRUE(got.pixels);
    sb::LookWorkspace ws;
    const auto bake =
        sb::compose_look_preview(ws, *job.display, 480, 270, job.base_size.width, job.base_size.height,
                                 look.background, std::nullopt, std::nullopt, {480, 270});
    ASSERT_TRUE(bake);
    ASSERT_EQ(got.size, (PixelSize{bake->width, bake->height}));
    const std::vector<uint8_t> under(bake->pixels.begin(), bake->pixels.end());
    const orvel_app::OverlayRect card{bake->card[0], bake->card[1], bake->card[2], bake->card[3]};
    const orvel_app::LayerList mapped = orvel_app::shot_annotate::remap_layers_to_canvas(
        *job.layers, card, job.transform, static_cast<float>(job.base_size.width),
        static_cast<float>(bake->width));
    const auto card_w =
        static_cast<uint32_t>(std::max(1.0f, std::round(card.width * static_cast<float>(bake->width))));
    std::vector<uint8_t> want =
        orvel_app::shot_annotate::burn_in_scaled(std::span<const uint8_t>(under), bake->width, bake->height,
                                                 mapped, job.base_size.width, job.base_size.height, card_w);
    keep_layers_on_card(want, under, bake->width, bake->height, bake->card, bake->card_radius);
    sb::clip_corners(want, bake->width, bake->height,
                     sb::canvas_corner_radius(look.background->canvas_radius, bake->width, bake->height,
                                              bake->detail_scale));
    EXPECT_TRUE(want == *got.pixels);
    CanvasPicture bare;
    bare.pixels = std::make_shared<const std::vector<uint8_t>>(under);
    bare.size = got.size;
    EXPECT_GT(changed(got, bare), 100u);
  }
}

// A Padding slider held over an annotated shot: its frames draw the layers
// once and move and scale that picture with the card; the picture after it
// draws them at the card's size again.
TEST_F(LookPreview, AGestureOverLayersDrawsThemOnceAndMovesThePicture) {
  ComposeJob job = job_of(320, 180);
  job.layers = box_layers({0.4f, 0.4f}, {0.6f, 0.6f}, job.base_size);
  LookJob look = look_for(job);
  look.background = solid_background();
  look.view_box = orvel_core::OutSize{320, 180};
  PreviewCaches caches;
  for (int i = 0; i < 5; ++i) {
    look.background->padding = 0.05f + 0.03f * static_cast<float>(i);
    const CanvasPicture p = compose_canvas_picture(look, job, caches);
    ASSERT_TRUE(p.pixels && p.inset);
    EXPECT_NEAR(p.inset->x, look.background->padding, 0.02f);
    EXPECT_TRUE(red(at(p, p.size.width / 2, p.size.height / 2))) << "the box is on the card at frame " << i;
    EXPECT_FALSE(red(at(p, 2, p.size.height / 2)));
  }
  EXPECT_EQ(caches.flat_draws(), 1u);
  look.view_box.reset();
  const CanvasPicture after = compose_canvas_picture(look, job, caches);
  EXPECT_TRUE(red(at(after, after.size.width / 2, after.size.height / 2)));
  EXPECT_EQ(caches.bakes(), 1u) << "the picture after the gesture composes the look once";
  // A fill click's first picture (at the canvas's size) and the next
  // gesture over the same layers show the picture drawn for the first.
  look.background->color = "#C02060";
  look.view_box = orvel_core::OutSize{320, 180};
  const CanvasPicture clicked = compose_canvas_picture(look, job, caches);
  EXPECT_TRUE(red(at(clicked, clicked.size.width / 2, clicked.size.height / 2)));
  look.background->padding = 0.12f;
  compose_canvas_picture(look, job, caches);
  EXPECT_EQ(caches.flat_draws(), 1u) << "the layers were drawn again for a look that left them alone";
  // New layers draw it again.
  job.layers = box_layers({0.1f, 0.1f}, {0.2f, 0.2f}, job.base_size);
  compose_canvas_picture(look, job, caches);
  EXPECT_EQ(caches.flat_draws(), 2u);
}

TEST_F(LookPreview, WhatTheBackgroundShowsComposesItAgain) {
  struct Change {
    std::string name;
    std::function<void(LookJob&, ComposeJob&)> apply;
    bool recomposes;
  };
  const std::vector<Change> changes = {
      {"the layers",
       [](LookJob&, ComposeJob& j) {
         j.layers = box_layers({0.1f, 0.1f}, {0.3f, 0.3f}, j.base_size);
       },
       false},
      {"the padding", [](LookJob& l, ComposeJob&) { l.background->padding = 0.2f; }, true},
      {"the colour", [](LookJob& l, ComposeJob&) { l.background->color = "#C02060"; }, true},
      {"a quarter turn", [](LookJob&, ComposeJob& j) { j.transform.rotate = 90; }, true},
      {"a flip", [](LookJob&, ComposeJob& j) { j.transform.flip_h = true; }, true},
      {"a watermark",
       [](LookJob& l, ComposeJob&) {
         orvel_app::ShotWatermark wm;
         wm.text = "draft";
         l.watermark = wm;
       },
       true},
      {"the output size",
       [](LookJob& l, ComposeJob&) {
         l.output_size = orvel_core::OutSize{1920, 1080};
       },
       true},
      {"a new display image", [](LookJob&, ComposeJob& j) { j.display = job_of(320, 180).display; }, true},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    ComposeJob job = job_of(320, 180);
    LookJob look = look_for(job);
    look.background = solid_background();
    PreviewCaches caches;
    compose_canvas_picture(look, job, caches);
    c.apply(look, job);
    if (job.transform.rotate == 90) look.source = {job.base_size.height, job.base_size.width};
    const CanvasPicture p = compose_canvas_picture(look, job, caches);
    EXPECT_EQ(caches.bakes(), c.recomposes ? 2u : 1u);
    EXPECT_TRUE(p.pixels && p.inset);
    if (job.transform.rotate == 90) {
      EXPECT_EQ(p.flat_size, (PixelSize{180, 320}));
    }
  }
}

TEST_F(LookPreview, ALayerStopsAtTheCardsEdgeAsTheOutputsDrawIt) {
  ComposeJob job = job_of(320, 180);
  LookJob look = look_for(job);
  look.background = solid_background();
  // A box from inside the shot's right edge to past it.
  job.layers = box_layers({0.9f, 0.4f}, {1.08f, 0.6f}, job.base_size);
  PreviewCaches caches;
  const CanvasPicture p = compose_canvas_picture(look, job, caches);
  ASSERT_TRUE(p.inset);
  const auto card_right = static_cast<uint32_t>((p.inset->x + p.inset->w) * static_cast<float>(p.size.width));
  const uint32_t y = p.size.height / 2;
  EXPECT_TRUE(red(at(p, card_right - 4, y))) << "inside the card";
  EXPECT_FALSE(red(at(p, card_right + 3, y))) << "the background past the card keeps its colour";
  // Past the card, beside the box and above it, the background is the same.
  const uint8_t* beside = at(p, card_right + 3, y);
  const uint8_t* bg = at(p, card_right + 3, 4);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(beside[c], bg[c]) << c;
  EXPECT_GT(bg[0], 150);
  EXPECT_LT(bg[2], 60);
}

TEST_F(LookPreview, ATiltChangingAloneDrawsTheFlatPictureOnce) {
  ComposeJob job = job_of(320, 180);
  job.layers = box_layers({0.4f, 0.4f}, {0.6f, 0.6f}, job.base_size);
  LookJob look = look_for(job);
  look.background = solid_background();
  PreviewCaches caches;
  orvel_app::Shot3d tilt = orvel_app::look::default_3d_look();
  std::vector<CanvasPicture> pictures;
  for (const float yaw : {-20.0f, 0.0f, 25.0f}) {
    tilt.yaw_deg = yaw;
    look.three_d = tilt;
    pictures.push_back(compose_canvas_picture(look, job, caches));
    ASSERT_TRUE(pictures.back().quad);
  }
  EXPECT_EQ(caches.flat_draws(), 1u);
  EXPECT_EQ(caches.bakes(), 0u);
  EXPECT_NE(*pictures[0].pixels, *pictures[2].pixels);
  // New layers draw it again.
  job.layers = box_layers({0.1f, 0.1f}, {0.2f, 0.2f}, job.base_size);
  compose_canvas_picture(look, job, caches);
  EXPECT_EQ(caches.flat_draws(), 2u);
}

// The looks a gesture moves: a flat one and a tilt.
struct GestureLook {
  std::string name;
  std::function<void(LookJob&)> look;
};
std::vector<GestureLook> gesture_looks() {
  return {
      {"a background", [](LookJob& l) { l.background = solid_background(); }},
      {"a tilt", [](LookJob& l) { l.three_d = orvel_app::look::default_3d_look(); }},
  };
}

TEST_F(LookPreview, DuringAGestureThePictureIsComposedAtTheSizeTheCanvasShows) {
  // A 640x360 display image on a canvas showing 200x150: a flat look and a
  // tilt compose within the canvas's box, keep the card where it lies, and
  // compose at the display image's size again once the gesture ends.
  for (const GestureLook& c : gesture_looks()) {
    SCOPED_TRACE(c.name);
    const ComposeJob job = job_of(640, 360);
    LookJob look = look_for(job);
    c.look(look);
    PreviewCaches caches;
    const CanvasPicture full = compose_canvas_picture(look, job, caches);
    look.view_box = orvel_core::OutSize{200, 150};
    const CanvasPicture draft = compose_canvas_picture(look, job, caches);
    look.view_box.reset();
    const CanvasPicture released = compose_canvas_picture(look, job, caches);
    ASSERT_TRUE(full.pixels && draft.pixels && released.pixels);
    EXPECT_GT(full.size.width, 400u);
    // Fitted into the box, the look's aspect kept within a pixel.
    EXPECT_LE(draft.size.width, 200u);
    EXPECT_LE(draft.size.height, 150u);
    EXPECT_TRUE(draft.size.width == 200u || draft.size.height == 150u);
    EXPECT_NEAR(static_cast<double>(draft.size.height) / draft.size.width,
                static_cast<double>(full.size.height) / full.size.width, 0.01);
    EXPECT_EQ(draft.flat_size, full.flat_size);
    EXPECT_EQ(released.size, full.size);
    EXPECT_EQ(*released.pixels, *full.pixels);
    ASSERT_EQ(draft.inset.has_value(), full.inset.has_value());
    if (full.inset) {
      EXPECT_NEAR(draft.inset->x, full.inset->x, 0.01f);
      EXPECT_NEAR(draft.inset->w, full.inset->w, 0.01f);
    }
    ASSERT_EQ(draft.quad.has_value(), full.quad.has_value());
    if (full.quad) {
      for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR((*draft.quad)[i].x, (*full.quad)[i].x, 0.01f);
        EXPECT_NEAR((*draft.quad)[i].y, (*full.quad)[i].y, 0.01f);
      }
    }
  }
}

TEST_F(LookPreview, OnADenseScreenAGesturesFramesAreDraftsOfTheWholePicture) {
  // A gesture's frame on a 2x screen: the picture the canvas would show,
  // its size, card and place the same, composed from the display image
  // halved (once for the whole gesture) at half the size a side and
  // enlarged; the release composes the whole picture again.
  for (const GestureLook& c : gesture_looks()) {
    SCOPED_TRACE(c.name);
    const ComposeJob job = job_of(1280, 720);
    LookJob look = look_for(job);
    c.look(look);
    look.view_box = orvel_core::OutSize{1200, 760};
    PreviewCaches caches;
    const CanvasPicture whole = compose_canvas_picture(look, job, caches);
    EXPECT_EQ(caches.drafts(), 0u);
    look.dense_draft = true;
    CanvasPicture draft;
    for (int frame = 0; frame < 3; ++frame) {
      if (look.three_d) look.three_d->yaw_deg += 1.0f;
      if (look.background && !look.three_d) look.background->padding += 0.01f;
      draft = compose_canvas_picture(look, job, caches);
    }
    EXPECT_EQ(caches.drafts(), 3u);
    EXPECT_EQ(caches.halvings(), 1u) << "the display image is halved once for the gesture";
    ASSERT_TRUE(whole.pixels && draft.pixels);
    EXPECT_NEAR(static_cast<double>(draft.size.width), whole.size.width, 16.0);
    EXPECT_NEAR(static_cast<double>(draft.size.height), whole.size.height, 16.0);
    if (look.background) {
      EXPECT_GT(draft.opaque_rows.count(), draft.size.height / 2) << "the draft's rows are painted straight";
    }
    look = look_for(job);
    c.look(look);
    const CanvasPicture released = compose_canvas_picture(look, job, caches);
    EXPECT_EQ(caches.drafts(), 3u);
    PreviewCaches fresh;
    const CanvasPicture at_rest = compose_canvas_picture(look, job, fresh);
    ASSERT_TRUE(released.pixels && at_rest.pixels);
    EXPECT_EQ(released.size, at_rest.size);
    EXPECT_EQ(*released.pixels, *at_rest.pixels) << "released, the whole picture is composed";
  }
}

TEST_F(LookPreview, OnADenseScreenAGestureOnAShotSmallerThanItsFrameFillsTheFrame) {
  // A 1920x1080 shot in a 1156x718 canvas at 2x: at low padding the look is
  // narrower than the 2312 device pixels its frame spans, and the frames
  // are composed that wide, not enlarged by the window at every frame.
  for (const float padding : {0.0f, 0.04f, 0.08f}) {
    SCOPED_TRACE(padding);
    ComposeJob job = job_of(1920, 1080);
    job.base_size = job.display_size;
    LookJob look = look_for(job);
    look.background = solid_background();
    look.background->padding = padding;
    PreviewCaches caches;
    const CanvasPicture released = compose_canvas_picture(look, job, caches);
    look.view_box = orvel_core::OutSize{2312, 1436};
    look.screen_box = look.view_box;
    look.canvas_box = orvel_core::OutSize{1156, 718};
    look.dense_draft = true;
    const CanvasPicture held = compose_canvas_picture(look, job, caches);
    ASSERT_TRUE(released.pixels && held.pixels);
    EXPECT_LE(released.size.width, 2087u);
    EXPECT_EQ(held.size.width, 2312u);
    EXPECT_NEAR(static_cast<double>(held.size.height) / held.size.width,
                static_cast<double>(released.size.height) / released.size.width, 0.002);
    ASSERT_TRUE(held.inset && released.inset);
    EXPECT_NEAR(held.inset->x, released.inset->x, 0.005f);
    EXPECT_NEAR(held.inset->w, released.inset->w, 0.005f);
  }
}

TEST_F(LookPreview, ADragWritesItsPicturesIntoTheSameFewBuffersAndNeverIntoOneStillShown) {
  // A slider held across twenty steps, the screen letting go of each
  // picture as the next arrives: the pictures reuse a few buffers, while a
  // picture still held keeps its pixels whatever is composed after it.
  struct Case {
    std::string name;
    std::function<void(LookJob&, int)> step;
  };
  const std::vector<Case> cases = {
      {"padding", [](LookJob& l, int i) { l.background->padding = 0.02f * static_cast<float>(i % 10); }},
      {"yaw",
       [](LookJob& l, int i) {
         l.three_d = orvel_app::look::default_3d_look();
         l.three_d->yaw_deg = -30.0f + 3.0f * static_cast<float>(i);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ComposeJob job = job_of(320, 180);
    LookJob look = look_for(job);
    look.background = solid_background();
    look.view_box = orvel_core::OutSize{300, 200};
    PreviewCaches caches;
    c.step(look, 3);
    const CanvasPicture held = compose_canvas_picture(look, job, caches);
    ASSERT_TRUE(held.pixels);
    const std::vector<uint8_t> held_pixels = *held.pixels;
    CanvasPicture shown;
    for (int i = 0; i < 20; ++i) {
      c.step(look, i);
      CanvasPicture next = compose_canvas_picture(look, job, caches);
      ASSERT_TRUE(next.pixels);
      EXPECT_NE(next.pixels.get(), held.pixels.get());
      shown = std::move(next);
    }
    EXPECT_LE(caches.picture_buffers(), 3u);
    EXPECT_EQ(*held.pixels, held_pixels);
  }
}

TEST_F(LookPreview, TheViewBoxFollowsTheCanvasZoomedInAndItsPixelDensity) {
  using orvel_ui::windows::shot_annotate::view_box_of;
  EXPECT_EQ(view_box_of(1000.0f, 700.0f, 1.0f, 1.0), (orvel_core::OutSize{1000, 700}));
  EXPECT_EQ(view_box_of(1000.0f, 700.0f, 2.5f, 1.0), (orvel_core::OutSize{2500, 1750}));
  // Zoomed out, the frame shrinks from the fitted picture: the box does not.
  EXPECT_EQ(view_box_of(1000.0f, 700.0f, 0.5f, 1.0), (orvel_core::OutSize{1000, 700}));
  EXPECT_EQ(view_box_of(1000.0f, 700.0f, 1.0f, 2.0), (orvel_core::OutSize{2000, 1400}));
}

TEST_F(LookPreview, TheWatermarkShowsInThePictureOfEveryLook) {
  orvel_app::ShotWatermark wm;
  wm.text = "GLIMARA DRAFT";
  wm.opacity = 0.9f;
  wm.color = "#FFFFFF";
  struct Case {
    std::string name;
    std::function<void(LookJob&)> look;
  };
  const std::vector<Case> cases = {
      {"no look", [](LookJob&) {}},
      {"round corners", [](LookJob& l) { l.bare_radius = 12.0f; }},
      {"a background", [](LookJob& l) { l.background = solid_background(); }},
      {"a tilt", [](LookJob& l) { l.three_d = orvel_app::look::default_3d_look(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ComposeJob job = job_of(320, 180);
    LookJob look = look_for(job);
    c.look(look);
    PreviewCaches caches;
    const CanvasPicture without = compose_canvas_picture(look, job, caches);
    look.watermark = wm;
    const CanvasPicture with = compose_canvas_picture(look, job, caches);
    ASSERT_TRUE(with.pixels && without.pixels);
    ASSERT_EQ(with.size, without.size);
    EXPECT_GT(changed(with, without), 400u);
    // A hidden mark draws nothing.
    wm.digital = true;
    look.watermark = wm;
    const CanvasPicture hidden = compose_canvas_picture(look, job, caches);
    EXPECT_EQ(changed(hidden, without), 0u);
    wm.digital = false;
  }
}

}  // namespace
