#include "app/annotate/crop.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "app/annotate/hit_test.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/annotate/output.hpp"
#include "app/annotate/tools.hpp"
#include "drawing_fixture.hpp"

namespace {

using namespace drawing_test;

constexpr float kEps = 1e-4f;

void expect_rect(const EditorModel& m, NormRect want) {
  ASSERT_TRUE(m.crop_active);
  EXPECT_NEAR(m.crop_rect.x, want.x, kEps);
  EXPECT_NEAR(m.crop_rect.y, want.y, kEps);
  EXPECT_NEAR(m.crop_rect.w, want.w, kEps);
  EXPECT_NEAR(m.crop_rect.h, want.h, kEps);
}

TEST(CropSize, TypedSidesTable) {
  struct Case {
    const char* name;
    uint32_t w, h;
    std::optional<NormRect> rect;  // the pending crop, none for the whole image
    CropUnit unit;
    bool lock;
    CropDimension field;
    const char* text;
    std::optional<NormRect> want;  // none: the crop is left as it was
    PixelSize want_px;
  };
  const Case cases[] = {
      {"half width in percent, locked",
       1920,
       1080,
       std::nullopt,
       CropUnit::Percent,
       true,
       CropDimension::Width,
       "50",
       NormRect{0, 0, 0.5f, 0.5f},
       {960, 540}},
      {"wider than the image",
       1920,
       1080,
       std::nullopt,
       CropUnit::Pixels,
       false,
       CropDimension::Width,
       "5000",
       NormRect{0, 0, 1, 1},
       {1920, 1080}},
      {"locked pixels keep the aspect",
       1000,
       500,
       NormRect{0.1f, 0.1f, 0.5f, 0.5f},
       CropUnit::Pixels,
       true,
       CropDimension::Width,
       "200",
       NormRect{0.1f, 0.1f, 0.2f, 0.2f},
       {200, 100}},
      {"unlocked height in percent",
       1000,
       500,
       NormRect{0.1f, 0.1f, 0.5f, 0.5f},
       CropUnit::Percent,
       false,
       CropDimension::Height,
       "50",
       NormRect{0.1f, 0.1f, 0.5f, 0.5f},
       {500, 250}},
      {"growth at the right edge moves the origin left",
       1000,
       500,
       NormRect{0.8f, 0.8f, 0.2f, 0.2f},
       CropUnit::Pixels,
       false,
       CropDimension::Width,
       "1000",
       NormRect{0, 0.8f, 1, 0.2f},
       {1000, 100}},
      {"locked growth at the corner moves both",
       1000,
       500,
       NormRect{0.8f, 0.8f, 0.2f, 0.2f},
       CropUnit::Pixels,
       true,
       CropDimension::Width,
       "1000",
       NormRect{0, 0, 1, 1},
       {1000, 500}},
      {"one pixel is held to 2 %",
       1000,
       500,
       std::nullopt,
       CropUnit::Pixels,
       false,
       CropDimension::Width,
       "1",
       NormRect{0, 0, 0.02f, 1},
       {20, 500}},
      {"fractional percent",
       1000,
       500,
       std::nullopt,
       CropUnit::Percent,
       false,
       CropDimension::Width,
       "12.5",
       NormRect{0, 0, 0.125f, 1},
       {125, 500}},
      {"zero",
       1920,
       1080,
       std::nullopt,
       CropUnit::Pixels,
       true,
       CropDimension::Width,
       "0",
       std::nullopt,
       {1920, 1080}},
      {"lone point",
       1920,
       1080,
       std::nullopt,
       CropUnit::Pixels,
       true,
       CropDimension::Width,
       ".",
       std::nullopt,
       {1920, 1080}},
      {"two points",
       1920,
       1080,
       std::nullopt,
       CropUnit::Pixels,
       true,
       CropDimension::Height,
       "1.2.3",
       std::nullopt,
       {1920, 1080}},
      {"garbage",
       1920,
       1080,
       std::nullopt,
       CropUnit::Percent,
       true,
       CropDimension::Width,
       "abc",
       std::nullopt,
       {1920, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = laid_out_editor(c.w, c.h);
    if (c.rect) {
      m->crop_active = true;
      m->crop_rect = *c.rect;
    }
    m->crop_unit = c.unit;
    m->crop_lock_aspect = c.lock;
    m->crop_size_field = c.field;
    m->crop_size_text = c.text;
    commit_crop_dimension(*m);
    EXPECT_FALSE(m->crop_size_text);  // the field is cleared either way
    if (c.want) {
      expect_rect(*m, *c.want);
      EXPECT_EQ(m->tool, AnnotateTool::Crop);
    } else {
      EXPECT_EQ(m->crop_active, c.rect.has_value());
      EXPECT_EQ(m->tool, AnnotateTool::Select);
    }
    EXPECT_EQ(current_crop_size(*m), c.want_px);
    EXPECT_TRUE(m->undo_stack.empty());  // sizing the pending crop is not an edit
  }
}

TEST(CropSize, ReadOutAndFieldTexts) {
  auto m = laid_out_editor(1000, 500);
  EXPECT_EQ(crop_readout_numbers(*m), (std::pair<long, long>{1000, 500}));
  m->crop_unit = CropUnit::Percent;
  EXPECT_EQ(crop_readout_numbers(*m), (std::pair<long, long>{100, 100}));

  auto w = laid_out_editor(1280, 720);
  w->crop_active = true;
  w->crop_rect = {0, 0, 0.5f, 0.5f};
  ASSERT_TRUE(begin_crop_field(*w, CropDimension::Width));
  EXPECT_EQ(*w->crop_size_text, "640");
  EXPECT_FALSE(begin_crop_field(*w, CropDimension::Width));  // already edited: the text stays
  w->crop_size_text = "6";
  ASSERT_TRUE(begin_crop_field(*w, CropDimension::Height));  // the typed width is lost
  EXPECT_EQ(*w->crop_size_text, "360");
  expect_rect(*w, {0, 0, 0.5f, 0.5f});
  w->crop_unit = CropUnit::Percent;
  w->crop_size_text.reset();
  begin_crop_field(*w, CropDimension::Width);
  EXPECT_EQ(*w->crop_size_text, "50");
  w->crop_rect = {0, 0, 427.0f / 1280.0f, 0.5f};
  w->crop_size_text.reset();
  begin_crop_field(*w, CropDimension::Width);
  EXPECT_EQ(*w->crop_size_text, "33") << "the field starts on the number it shows";
  EXPECT_EQ(crop_field_shown_text(*w, CropDimension::Width), "33");
  // Left as shown, the commit keeps the exact width the number rounds.
  commit_crop_dimension(*w);
  EXPECT_FLOAT_EQ(w->crop_rect.w, 427.0f / 1280.0f);
  // A changed number takes effect.
  begin_crop_field(*w, CropDimension::Width);
  w->crop_size_text = "25";
  commit_crop_dimension(*w);
  EXPECT_FLOAT_EQ(w->crop_rect.w, 0.25f);
}

TEST(CropSize, ANewCropDragIsSizedAndKeepsItsCorner) {
  auto m = laid_out_editor(1000, 500);
  choose_tool(*m, AnnotateTool::Crop, nullptr);
  m->crop_rect = {0, 0, 0.1f, 0.1f};
  canvas_press(*m, at(600, 300));  // outside the pending crop: a new one
  canvas_move(*m, at(400, 200));
  ASSERT_TRUE(m->drag && m->drag->kind == DragKind::CropNew);
  EXPECT_EQ(current_crop_size(*m), (PixelSize{200, 100}));
  m->crop_lock_aspect = false;
  m->crop_size_field = CropDimension::Width;
  m->crop_size_text = "100";
  commit_crop_dimension(*m);
  expect_rect(*m, {0.4f, 0.4f, 0.1f, 0.2f});
}

TEST(CropSize, TypedTextKeepsDigitsAndPointsWithinSixCharacters) {
  EXPECT_EQ(replace_crop_text("", 0, 0, "12a34.5x").text, "1234.5");
  EXPECT_EQ(replace_crop_text("12345", 5, 5, "678").text, "123456");
  const CropTextEdit sel = replace_crop_text("123456", 1, 3, "99999");
  EXPECT_EQ(sel.text, "199456");
  EXPECT_EQ(sel.caret, 3u);
  EXPECT_EQ(replace_crop_text("12", 9, 9, "3").text, "123");
  EXPECT_EQ(parse_crop_number(".5"), 0.5f);
  EXPECT_EQ(parse_crop_number("50."), 50.0f);
  EXPECT_FALSE(parse_crop_number(""));
  EXPECT_FALSE(parse_crop_number("-5"));
}

TEST(CropSize, PopoverControls) {
  auto m = laid_out_editor(1000, 500);
  choose_tool(*m, AnnotateTool::Crop, nullptr);
  EXPECT_TRUE(crop_control_shown(*m));
  toggle_crop_popover(*m);
  EXPECT_EQ(m->open_menu, kMenuCropSize);
  begin_crop_field(*m, CropDimension::Width);
  m->crop_size_text = "800";
  m->crop_lock_aspect = false;
  choose_crop_unit(*m, CropUnit::Percent);  // 800 applies as pixels first
  EXPECT_EQ(m->crop_unit, CropUnit::Percent);
  EXPECT_EQ(m->open_menu, kMenuCropSize);
  expect_rect(*m, {0, 0, 0.8f, 1});
  EXPECT_EQ(crop_field_shown_text(*m, CropDimension::Width), "80");

  begin_crop_field(*m, CropDimension::Height);
  m->crop_size_text = "10";
  cancel_crop_popover(*m);
  EXPECT_EQ(m->open_menu, kMenuNone);
  EXPECT_FALSE(crop_popover_open(*m));
  expect_rect(*m, {0, 0, 0.8f, 1});

  toggle_crop_popover(*m);
  apply_crop_popover(*m);  // nothing typed: it only closes
  EXPECT_EQ(m->open_menu, kMenuNone);
  expect_rect(*m, {0, 0, 0.8f, 1});

  // A tool switch commits a typed size, then drops the crop.
  begin_crop_field(*m, CropDimension::Width);
  m->crop_size_text = "50";
  choose_tool(*m, AnnotateTool::Arrow, nullptr);
  EXPECT_FALSE(m->crop_size_text);
  EXPECT_FALSE(m->crop_active);
  EXPECT_FALSE(crop_control_shown(*m));
}

TEST(CropSize, APressOnTheCanvasAppliesTheTypedSize) {
  auto m = laid_out_editor(1000, 500);
  choose_tool(*m, AnnotateTool::Crop, nullptr);
  begin_crop_field(*m, CropDimension::Width);
  m->crop_lock_aspect = false;
  m->crop_size_text = "300";
  canvas_press(*m, at(100, 100));
  EXPECT_FALSE(m->crop_size_text);
  canvas_release(*m, at(100, 100));
  EXPECT_EQ(current_crop_size(*m).width, 300u);
}

// ---- the cuts ----------------------------------------------------------------------

TEST(Crop, CutsImageLayersOverlaysInOneUndoStep) {
  auto m = laid_out_editor(1000, 500);
  add_box(*m, 150, 100, 250, 200);
  add_box(*m, 900, 420, 950, 480);  // outside the crop: removed
  ShotImageOverlay o;
  o.x = 300;
  o.y = 200;
  m->image_overlays.push_back(o);
  m->selected_layer = 0;
  choose_tool(*m, AnnotateTool::Crop, nullptr);
  m->crop_rect = {0.1f, 0.1f, 0.5f, 0.5f};
  apply_crop(*m);
  EXPECT_EQ(m->shot.width, 500u);
  EXPECT_EQ(m->shot.height, 250u);
  EXPECT_TRUE(m->shot.complete());
  EXPECT_EQ(m->doc.layers().size(), 1u);
  EXPECT_FLOAT_EQ(m->image_overlays[0].x, 200.0f);
  EXPECT_FLOAT_EQ(m->image_overlays[0].y, 150.0f);
  EXPECT_EQ(m->tool, AnnotateTool::Select);
  EXPECT_FALSE(m->crop_active);
  EXPECT_FALSE(m->selected_layer);
  ASSERT_EQ(m->captures.size(), 1u);
  EXPECT_TRUE(m->captures[0].locked);
  EXPECT_EQ(m->undo_stack.size(), 1u);

  m->undo();
  EXPECT_EQ(m->shot.width, 1000u);
  EXPECT_EQ(m->shot.height, 500u);
  EXPECT_EQ(m->doc.layers().size(), 2u);
  EXPECT_FLOAT_EQ(m->image_overlays[0].x, 300.0f);
  EXPECT_FALSE(m->captures[0].locked);
}

TEST(Crop, TheWholeImageStillTakesAStep) {
  auto m = laid_out_editor(400, 300);
  choose_tool(*m, AnnotateTool::Crop, nullptr);
  apply_crop(*m);
  EXPECT_EQ(m->shot.width, 400u);
  EXPECT_EQ(m->undo_stack.size(), 1u);
  EXPECT_TRUE(m->captures[0].locked);
  apply_crop(*m);  // nothing pending any more
  EXPECT_EQ(m->undo_stack.size(), 1u);
}

TEST(Crop, BasePixelsCutDirectlyWhenNoCaptureIsLeft) {
  auto m = laid_out_editor(400, 200);
  m->captures.clear();
  m->captures.push_back(CanvasCapture{m->shot.pixels, m->shot.rect, 1, 100, 100});  // top-left only
  choose_tool(*m, AnnotateTool::Crop, nullptr);
  m->crop_rect = {0.5f, 0.5f, 0.5f, 0.5f};
  apply_crop(*m);
  EXPECT_EQ(m->shot.width, 200u);
  EXPECT_EQ(m->shot.height, 100u);
  EXPECT_TRUE(m->shot.complete());
  EXPECT_DOUBLE_EQ(m->shot.rect.x, 200.0);
  EXPECT_DOUBLE_EQ(m->shot.rect.height, 100.0);
  ASSERT_EQ(m->captures.size(), 1u);
}

// A crop that would cut the base directly while its pixels are short of
// their size must not cut the layers, overlays and selection alone.
TEST(Crop, ShortBasePixelsRefuseTheWholeCrop) {
  auto m = laid_out_editor(400, 200);
  add_box(*m, 20, 20, 60, 60);
  ShotImageOverlay o;
  o.x = 300;
  m->image_overlays.push_back(o);
  m->selected_layer = 0;
  m->shot.pixels = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>(400 * 100 * 4, 0xF0));
  m->captures.clear();
  m->captures.push_back(CanvasCapture{m->shot.pixels, m->shot.rect, 1, 100, 50});
  choose_tool(*m, AnnotateTool::Crop, nullptr);
  m->selected_layer = 0;
  m->crop_rect = {0.5f, 0.5f, 0.5f, 0.5f};
  apply_crop(*m);
  EXPECT_TRUE(m->undo_stack.empty());
  EXPECT_EQ(m->doc.layers().size(), 1u);
  EXPECT_FLOAT_EQ(m->image_overlays[0].x, 300.0f);
  EXPECT_EQ(m->selected_layer, 0u);
  EXPECT_EQ(m->tool, AnnotateTool::Crop);
  expect_rect(*m, {0.5f, 0.5f, 0.5f, 0.5f});  // still pending
  EXPECT_EQ(m->shot.width, 400u);
}

TEST(SliceCut, RemovesTheBandInOneUndoStep) {
  auto m = laid_out_editor(200, 400);
  add_box(*m, 20, 120, 60, 180);  // inside the band: removed
  add_box(*m, 20, 300, 60, 350);  // below: moves up
  ShotImageOverlay o;
  o.y = 250;
  m->image_overlays.push_back(o);
  const double rect_h = m->shot.rect.height;
  m->slice_band = std::pair{0.25f, 0.5f};
  apply_slice_cut(*m);
  EXPECT_EQ(m->shot.height, 300u);
  EXPECT_EQ(m->shot.width, 200u);
  EXPECT_TRUE(m->shot.complete());
  EXPECT_DOUBLE_EQ(m->shot.rect.height, rect_h * 0.75);
  ASSERT_EQ(m->doc.layers().size(), 1u);
  EXPECT_NEAR(layer_box_image_px(m->doc.layers()[0], 200, 300).y, 200.0f, 2.0f);
  EXPECT_FLOAT_EQ(m->image_overlays[0].y, 250.0f);
  EXPECT_FALSE(m->slice_band);
  EXPECT_TRUE(m->captures[0].locked);
  EXPECT_EQ(m->undo_stack.size(), 1u);
  // Row 200 of the result is row 300 of the original (the plain shot is one
  // colour; the layer and the height show the join).
  m->undo();
  EXPECT_EQ(m->shot.height, 400u);
  EXPECT_EQ(m->doc.layers().size(), 2u);
}

// A crop and a slice cut keep every layer's pixels: the picture after the
// cut is the part of the picture before it that the cut keeps, a rectangle,
// an ellipse, a square, a magnifier and an arrow alike, and undo gives back
// the very layers of before.
TEST(CutsKeepLayerPixels, CropAndSliceTable) {
  struct Case {
    const char* name;
    NormRect crop;                                 // used when `slice` is none
    std::optional<std::pair<float, float>> slice;  // the band cut out
  };
  const Case cases[] = {
      {"crop 900 x 600 to 801 x 501", {45.0f / 900, 48.0f / 600, 801.0f / 900, 501.0f / 600}, std::nullopt},
      {"crop to a tall part", {300.0f / 900, 30.0f / 600, 450.0f / 900, 560.0f / 600}, std::nullopt},
      {"slice out rows 60 to 90", {}, std::pair{60.0f / 600, 90.0f / 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = laid_out_editor(900, 600);
    // A pattern for the magnifier to enlarge.
    std::vector<uint8_t> px(size_t{900} * 600 * 4);
    for (uint32_t y = 0; y < 600; ++y) {
      for (uint32_t x = 0; x < 900; ++x) {
        uint8_t* p = &px[(size_t{y} * 900 + x) * 4];
        p[0] = static_cast<uint8_t>(x * 7);
        p[1] = static_cast<uint8_t>(y * 5);
        p[2] = (x / 9 + y / 9) % 2 ? 230 : 40;
        p[3] = 255;
      }
    }
    m->shot.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(px));
    m->captures.clear();
    m->captures.push_back(CanvasCapture{m->shot.pixels, m->shot.rect, 1, 900, 600});
    auto add = [&](OverlayMode mode, OverlayShape shape, float x0, float y0, float x1, float y1) {
      DrawnLayerStyle style;
      style.mode = mode;
      style.shape = shape;
      add_drawn_layer(m->doc, mode, "#FF0000", style, {x0 / 900, y0 / 600}, {x1 / 900, y1 / 600}, 900, 600,
                      4.0f);
    };
    add(OverlayMode::Outline, OverlayShape::Rectangle, 380, 100, 519, 159);
    add(OverlayMode::Outline, OverlayShape::Ellipse, 400, 200, 553, 303);
    add(OverlayMode::Box, OverlayShape::Square, 600, 330, 660, 390);
    add(OverlayMode::Magnifier, OverlayShape::Circle, 460, 380, 523, 443);
    add(OverlayMode::Arrow, OverlayShape::Rectangle, 360, 420, 560, 500);
    const LayerList before_layers = m->doc.layers();
    const std::optional<ComposedImage> before = compose_output(take_output_snapshot(*m), LookFunctions{});
    ASSERT_TRUE(before);

    uint32_t ox = 0, oy = 0;
    if (c.slice) {
      m->slice_band = c.slice;
      apply_slice_cut(*m);
    } else {
      choose_tool(*m, AnnotateTool::Crop, nullptr);
      m->crop_rect = c.crop;
      apply_crop(*m);
      ox = static_cast<uint32_t>(std::lround(c.crop.x * 900));
      oy = static_cast<uint32_t>(std::lround(c.crop.y * 600));
    }
    ASSERT_EQ(m->doc.layers().size(), before_layers.size());
    const std::optional<ComposedImage> after = compose_output(take_output_snapshot(*m), LookFunctions{});
    ASSERT_TRUE(after);
    // Where the pixel (x, y) of the result was before the cut.
    const uint32_t cut_top = c.slice ? static_cast<uint32_t>(std::lround(c.slice->first * 600)) : 0;
    const uint32_t cut_rows =
        c.slice ? static_cast<uint32_t>(std::lround(c.slice->second * 600)) - cut_top : 0;
    size_t off = 0;
    for (uint32_t y = 0; y < after->height; ++y) {
      const uint32_t sy = c.slice ? (y < cut_top ? y : y + cut_rows) : y + oy;
      for (uint32_t x = 0; x < after->width; ++x) {
        const uint8_t* a = &after->pixels[(size_t{y} * after->width + x) * 4];
        const uint8_t* b = &before->pixels[(size_t{sy} * before->width + x + ox) * 4];
        for (int k = 0; k < 3; ++k) off += std::abs(a[k] - b[k]) > 24 ? 1 : 0;
      }
    }
    EXPECT_LT(off, 40u) << "the layers keep their pixels across the cut";

    m->undo();
    EXPECT_EQ(m->doc.layers(), before_layers) << "undo gives back the layers of before";
  }
}

// A shot whose every pixel differs from its neighbours: x in blue, y in
// green, a checker in red, opaque.
BaseImage pattern_shot(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7);
      p[1] = static_cast<uint8_t>(y * 5);
      p[2] = (x / 9 + y / 9) % 2 ? 230 : 40;
      p[3] = 255;
    }
  }
  BaseImage img;
  img.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(px));
  img.width = w;
  img.height = h;
  img.rect = {0, 0, static_cast<double>(w), static_cast<double>(h)};
  return img;
}

std::unique_ptr<EditorModel> pattern_editor(uint32_t w, uint32_t h) {
  auto m = std::make_unique<EditorModel>(OpeningShot{pattern_shot(w, h), std::nullopt, false}, EditorSetup{});
  m->refresh_display_image(kDisplayBudgetFit, false);
  m->canvas_bounds.record(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h));
  return m;
}

// Pixels of `out` that are not the source's pixel at (x + dx, row(y)).
template <class Row>
size_t differing(const ComposedImage& out, const BaseImage& src, uint32_t dx, Row row) {
  size_t off = 0;
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      const uint8_t* a = &out.pixels[(size_t{y} * out.width + x) * 4];
      const uint8_t* b = &(*src.pixels)[(size_t{row(y)} * src.width + x + dx) * 4];
      if (std::memcmp(a, b, 4) != 0) ++off;
    }
  }
  return off;
}

// The crop keeps exactly the columns and rows between its edges, each edge
// rounded to the nearest pixel: never one past them, and never a
// transparent column where rounding the origin and the size apart went
// beyond the picture it took.
TEST(Crop, EdgesRoundToWholePixelsAndEveryKeptPixelIsTheShots) {
  struct Case {
    const char* name;
    float x0, x1, y0, y1;  // image px
    uint32_t left, width, top, height;
    bool captures;  // cut through the captures (else the base pixels directly)
  };
  const Case cases[] = {
      {"whole pixels", 100, 1100, 0, 300, 100, 1000, 0, 300, true},
      {"edges past the halves", 100.67f, 1100.33f, 0, 299.6f, 101, 999, 0, 300, true},
      {"origin down, far edge up", 100.4f, 1100.9f, 20.3f, 300.8f, 100, 1001, 20, 281, true},
      {"the whole width less slivers", 0.2f, 1199.8f, 0.3f, 599.7f, 0, 1200, 0, 600, true},
      {"base pixels", 100.67f, 1100.33f, 10.4f, 200.6f, 101, 999, 10, 191, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = pattern_editor(1200, 600);
    const BaseImage src = m->shot;
    if (!c.captures) {
      m->captures.clear();
      m->captures.push_back(CanvasCapture{src.pixels, src.rect, 1, 10, 10, 1150, 590});  // beside the crop
    }
    choose_tool(*m, AnnotateTool::Crop, nullptr);
    m->crop_rect = {c.x0 / 1200, c.y0 / 600, (c.x1 - c.x0) / 1200, (c.y1 - c.y0) / 600};
    EXPECT_EQ(current_crop_size(*m), (PixelSize{c.width, c.height})) << "the read-out is the cut's size";
    apply_crop(*m);
    ASSERT_EQ(m->shot.width, c.width);
    ASSERT_EQ(m->shot.height, c.height);
    const std::optional<ComposedImage> out = compose_output(take_output_snapshot(*m), LookFunctions{});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, c.width);
    ASSERT_EQ(out->height, c.height);
    EXPECT_EQ(differing(*out, src, c.left, [&](uint32_t y) { return y + c.top; }), 0u);
  }
}

// A user drags the crop from above the picture: the rectangle is cut to the
// picture's top and the result is the dragged columns, all of them opaque.
TEST(Crop, ADragBegunAboveThePictureKeepsItsColumns) {
  auto m = pattern_editor(1200, 600);
  m->canvas_bounds.record(0.0f, 0.0f, 1300.0f, 760.0f);  // room round the picture
  const BaseImage src = m->shot;
  choose_tool(*m, AnnotateTool::Crop, nullptr);
  const auto view = [&](float x, float y) { return m->image_to_view(x / 1200, y / 600); };
  const ViewPoint from = view(100, -30), to = view(1100, 300);
  drag(*m, {from, {(from.x + to.x) / 2, (from.y + to.y) / 2}, to});
  ASSERT_TRUE(m->crop_active);
  apply_crop(*m);
  const std::optional<ComposedImage> out = compose_output(take_output_snapshot(*m), LookFunctions{});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->width, 1000u);
  ASSERT_EQ(out->height, 300u);
  EXPECT_EQ(differing(*out, src, 100, [](uint32_t y) { return y; }), 0u)
      << "every column is the shot's own, the last one too";
}

// The slice cut joins the rows above the band to the rows below it: the
// exported picture is the shot without the band, with no shadow, line or
// seam where the two parts meet; on a canvas of two captures too.
TEST(SliceCut, TheJoinedPictureIsSeamless) {
  for (const bool two : {false, true}) {
    SCOPED_TRACE(two ? "two captures" : "one capture");
    auto m = pattern_editor(300, 400);
    const BaseImage src = m->shot;
    if (two) m->append_capture(plain_shot(300, 100));
    const uint32_t H = m->shot.height;
    m->slice_band = std::pair{100.0f / static_cast<float>(H), 180.0f / static_cast<float>(H)};
    apply_slice_cut(*m);
    ASSERT_EQ(m->shot.height, H - 80);
    const std::optional<ComposedImage> out = compose_output(take_output_snapshot(*m), LookFunctions{});
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, 300u);
    // The first capture's 320 rows: rows 0..99 and 180..399 of the shot.
    ComposedImage first = *out;
    first.height = 320;
    EXPECT_EQ(differing(first, src, 0, [](uint32_t y) { return y < 100 ? y : y + 80; }), 0u);
    EXPECT_EQ(m->captures.size(), two ? 2u : 1u) << "the cut capture stays one picture";
    EXPECT_TRUE(m->captures[0].locked);
    m->undo();
    EXPECT_EQ(m->shot.height, H);
  }
}

TEST(SliceCut, RefusalsKeepTheBand) {
  struct Case {
    const char* name;
    uint32_t h;
    std::pair<float, float> band;
    bool short_pixels;
  };
  const Case cases[] = {
      {"every row", 400, {0.0f, 1.0f}, false},
      {"two rows high", 2, {0.0f, 0.5f}, false},
      {"short pixels", 400, {0.25f, 0.5f}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = laid_out_editor(100, c.h);
    if (c.short_pixels) {
      m->shot.pixels = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>(100 * 10 * 4));
    }
    m->slice_band = c.band;
    apply_slice_cut(*m);
    EXPECT_EQ(m->slice_band, c.band);
    EXPECT_TRUE(m->undo_stack.empty());
    EXPECT_EQ(m->shot.height, c.h);
  }
  auto thin = laid_out_editor(100, 400);
  thin->slice_band = std::pair{0.5f, 0.5001f};
  apply_slice_cut(*thin);
  EXPECT_EQ(thin->shot.height, 399u);  // at least one row goes
}

TEST(Crop, RevertBringsBackTheOpenedShot) {
  auto m = laid_out_editor(400, 200);
  revert_crop(*m);  // nothing cut: only the crop tool with the whole image
  EXPECT_TRUE(m->undo_stack.empty());
  EXPECT_EQ(m->tool, AnnotateTool::Crop);
  m->crop_rect = {0, 0, 0.5f, 0.5f};
  apply_crop(*m);
  ASSERT_EQ(m->shot.width, 200u);
  revert_crop(*m);
  EXPECT_EQ(m->shot.width, 400u);
  EXPECT_EQ(m->shot.pixels, m->initial_image);
  EXPECT_EQ(m->tool, AnnotateTool::Crop);
  expect_rect(*m, {0, 0, 1, 1});
  m->undo();
  EXPECT_EQ(m->shot.width, 200u);
}

}  // namespace
