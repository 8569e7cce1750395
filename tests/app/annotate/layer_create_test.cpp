#include "app/annotate/layer_create.hpp"

#include <gtest/gtest.h>

namespace {

using namespace orvel_app::annotate;
using orvel_app::AnnotateDoc;
using orvel_app::OverlayArrowHead;
using orvel_app::OverlayColor;
using orvel_app::OverlayHighlightStyle;
using orvel_app::OverlayMode;
using orvel_app::OverlayMosaicStyle;
using orvel_app::OverlayShape;
using orvel_app::OverlayStrokeStyle;

constexpr float kW = 1000.0f;
constexpr float kH = 800.0f;

TEST(LayerCreate, DrawnLayersTakeTheirModesValues) {
  AnnotateDoc doc;
  DrawnLayerStyle s;
  s.shape = OverlayShape::Square;
  s.stroke_style = OverlayStrokeStyle::Dotted;
  s.opacity = 0.5f;
  size_t i =
      add_drawn_layer(doc, OverlayMode::Outline, "#00FF00", s, {0.1f, 0.1f}, {0.3f, 0.2f}, kW, kH, 300.0f);
  EXPECT_EQ(i, 0u);
  const auto& box = doc.layers()[0].layer;
  EXPECT_EQ(box.aspect, 1.0f);
  EXPECT_TRUE(box.dashed);
  EXPECT_EQ(box.stroke_px, 192.0f);
  EXPECT_EQ(box.opacity, 0.5f);
  EXPECT_EQ(box.color, OverlayColor::rgb(0, 255, 0));
  EXPECT_FALSE(doc.layers()[0].group);

  // A spotlight ignores the style's opacity; an empty colour is black.
  i = add_drawn_layer(doc, OverlayMode::Highlight, "", s, {0.1f, 0.1f}, {0.3f, 0.2f}, kW, kH, 0.2f);
  const auto& spot = doc.layers()[i].layer;
  EXPECT_EQ(spot.opacity, 0.36f);
  EXPECT_EQ(spot.shape, OverlayShape::RoundedRect);
  EXPECT_FLOAT_EQ(spot.round, 0.14f);
  EXPECT_EQ(spot.content().blur_radius, 12.0f);
  EXPECT_EQ(spot.color, OverlayColor::rgb(0, 0, 0));
  EXPECT_EQ(spot.stroke_px, 1.0f);

  // A mosaic keeps a blur radius only for the blurring styles.
  s.blur_radius = 9.0f;
  s.mosaic_style = OverlayMosaicStyle::Dots;
  i = add_drawn_layer(doc, OverlayMode::Mosaic, "#000", s, {0.1f, 0.1f}, {0.3f, 0.2f}, kW, kH, 4.0f);
  EXPECT_FALSE(doc.layers()[i].layer.content().blur_radius);
  s.mosaic_style = OverlayMosaicStyle::BlurSecure;
  i = add_drawn_layer(doc, OverlayMode::Mosaic, "#000", s, {0.1f, 0.1f}, {0.3f, 0.2f}, kW, kH, 4.0f);
  EXPECT_EQ(doc.layers()[i].layer.content().blur_radius, 9.0f);
  EXPECT_EQ(doc.undo().size(), 4u) << "one document checkpoint per addition";
}

TEST(LayerCreate, StepPressPlacesOneMarkerAndADragALinkedPair) {
  AnnotateDoc doc;
  StepLayerStyle s;
  s.color = "#3B82F6";
  size_t i =
      add_step_layer(doc, "#3B82F6", OverlayArrowHead::Open, s, {0.2f, 0.2f}, {0.2f, 0.2f}, kW, kH, 100.0f);
  EXPECT_EQ(i, 0u);
  ASSERT_EQ(doc.layers().size(), 1u);
  EXPECT_EQ(doc.layers()[0].layer.stroke_px, 64.0f);
  EXPECT_EQ(doc.layers()[0].layer.content().text, "1");
  i = add_step_layer(doc, "#3B82F6", OverlayArrowHead::Open, s, {0.2f, 0.6f}, {0.8f, 0.6f}, kW, kH, 4.0f);
  ASSERT_EQ(doc.layers().size(), 4u);
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(doc.layers()[1].mode, OverlayMode::Step);
  EXPECT_EQ(doc.layers()[2].mode, OverlayMode::Arrow);
  EXPECT_EQ(doc.layers()[3].mode, OverlayMode::Step);
  EXPECT_EQ(doc.layers()[3].layer.content().text, "3");
}

TEST(LayerCreate, TextLayerStartsEmptyCentredOnTheClick) {
  AnnotateDoc doc;
  TextLayerStyle s;
  s.bg = true;
  s.bg_color = "#FFFFFF";
  s.image_w = kW;
  s.image_h = kH;
  const orvel_app::shot_annotate::TextMeasure measure = [](std::string_view text, std::string_view, float px,
                                                           bool) {
    return orvel_app::shot_annotate::TextExtent{0.6f * px * static_cast<float>(text.size()), px};
  };
  const size_t i = add_text_layer(doc, "#EF4444", s, {0.4f, 0.5f}, {0.4f, 0.5f}, kW, kH, 14.0f, measure);
  const auto& layer = doc.layers()[i].layer;
  EXPECT_EQ(doc.layers()[i].mode, OverlayMode::Text);
  EXPECT_TRUE(layer.content().text.empty());
  EXPECT_EQ(layer.content().text_bg_color, OverlayColor::rgb(255, 255, 255));
  EXPECT_NEAR(layer.center[0], 0.4f, 1e-5);
  EXPECT_NEAR(layer.center[1], 0.5f, 1e-5);
  EXPECT_EQ(layer.stroke_px, 14.0f);
}

TEST(LayerCreate, FinishedStrokesBecomeHighlighterOrBlur) {
  AnnotateDoc doc;
  finish_highlighter_layer(doc, {"", OverlayHighlightStyle::Chisel, 0.9f});
  finish_blur_layer(doc, 5.0f);
  EXPECT_TRUE(doc.layers().empty());
  const std::vector<orvel_app::OverlayPoint> pts{{0.1f, 0.1f}, {0.5f, 0.5f}};
  doc.push_pen_stroke(pts, std::string_view("#F5E642"), true, 24.0f);
  finish_highlighter_layer(doc, {"Serif", OverlayHighlightStyle::Chisel, 0.9f});
  EXPECT_EQ(doc.layers().back().mode, OverlayMode::Highlighter);
  EXPECT_EQ(doc.layers().back().layer.opacity, 0.62f);
  EXPECT_EQ(doc.layers().back().layer.content().font, "Serif");
  finish_highlighter_layer(doc, {"", OverlayHighlightStyle::Soft, 0.1f});
  EXPECT_EQ(doc.layers().back().layer.opacity, 0.28f);
  finish_blur_layer(doc, 7.0f);
  EXPECT_EQ(doc.layers().back().mode, OverlayMode::Blur);
  EXPECT_EQ(doc.layers().back().layer.content().blur_radius, 7.0f);
}

}  // namespace
