#include "app/document/annotate_doc.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace orvel_app {
namespace {

constexpr float kEps = 1e-5f;

void expect_point(OverlayPoint got, OverlayPoint want, float eps = kEps) {
  EXPECT_NEAR(got[0], want[0], eps) << "x";
  EXPECT_NEAR(got[1], want[1], eps) << "y";
}

ShotLayer shot(OverlayMode mode, OverlayPoint center = {0.5f, 0.5f}) {
  ShotLayer s{mode, OverlayLayer::for_mode(mode), std::nullopt};
  s.layer.center = center;
  return s;
}

ShotLayer step(std::string label, bool custom, OverlayPoint center = {0.5f, 0.5f}) {
  ShotLayer s = shot(OverlayMode::Step, center);
  s.layer.content_mut().text = std::move(label);
  s.layer.content_mut().step_custom = custom;
  return s;
}

ShotLayer stroke(OverlayMode mode, std::vector<OverlayPoint> points, OverlayPoint center) {
  ShotLayer s = shot(mode, center);
  s.layer.content_mut().points = std::move(points);
  return s;
}

ShotLayer arrow(OverlayPoint from, OverlayPoint to) {
  ShotLayer s = shot(OverlayMode::Arrow, {(from[0] + to[0]) / 2, (from[1] + to[1]) / 2});
  s.layer.content_mut().from = from;
  s.layer.content_mut().to = to;
  return s;
}

std::vector<std::string> labels(const AnnotateDoc& doc) {
  std::vector<std::string> out;
  for (const ShotLayer& s : doc.layers()) {
    if (s.mode == OverlayMode::Step) out.push_back(s.layer.content().text);
  }
  return out;
}

std::vector<OverlayMode> modes(const AnnotateDoc& doc) {
  std::vector<OverlayMode> out;
  for (const ShotLayer& s : doc.layers()) out.push_back(s.mode);
  return out;
}

// ---------------------------------------------------------------------------
// Snapshots and sharing

TEST(AnnotateDocUndo, KeepsTheNewestForty) {
  struct Case {
    size_t checkpoints;
    size_t kept;
  };
  for (const Case c : {Case{1, 1}, Case{11, 11}, Case{40, 40}, Case{45, 40}}) {
    AnnotateDoc doc;
    std::vector<SharedLayers> taken;
    for (size_t i = 0; i < c.checkpoints; ++i) {
      // Each snapshot holds a different list: one more layer than the last.
      doc.layers_mut().push_back(shot(OverlayMode::Box));
      doc.checkpoint();
      taken.push_back(doc.undo().back());
    }
    ASSERT_EQ(doc.undo().size(), c.kept) << c.checkpoints;
    EXPECT_TRUE(doc.redo().empty());
    // The oldest were dropped; the rest stay in order.
    for (size_t i = 0; i < c.kept; ++i) {
      EXPECT_EQ(doc.undo()[i], taken[c.checkpoints - c.kept + i]);
      EXPECT_EQ(doc.undo()[i]->size(), c.checkpoints - c.kept + i + 1);
    }
  }
}

TEST(AnnotateDocUndo, SnapshotsNeverChange) {
  AnnotateDoc doc({shot(OverlayMode::Box, {0.2f, 0.2f})});
  const LayerList* before = &doc.layers();
  doc.layers_mut()[0].layer.opacity = 0.5f;  // nothing shares the list: edited in place
  EXPECT_EQ(&doc.layers(), before);

  doc.checkpoint();
  const SharedLayers snapshot = doc.undo().back();
  doc.layers_mut()[0].layer.center = {0.9f, 0.9f};
  doc.layers_mut().push_back(shot(OverlayMode::Mask));
  EXPECT_NE(&doc.layers(), snapshot.get());  // copied on the first edit
  ASSERT_EQ(snapshot->size(), 1u);
  expect_point((*snapshot)[0].layer.center, {0.2f, 0.2f});
  EXPECT_EQ((*snapshot)[0].layer.opacity, 0.5f);
  EXPECT_EQ(doc.layers().size(), 2u);

  // A reader holding the list (a background renderer) keeps a stable copy.
  const SharedLayers held = doc.shared_layers();
  doc.layers_mut()[1].layer.size = 0.9f;
  EXPECT_NE((*held)[1].layer.size, 0.9f);
}

TEST(AnnotateDocUndo, ContentRecordsAreCopiedDeeply) {
  AnnotateDoc doc({step("1", false)});
  doc.checkpoint();
  doc.layers_mut()[0].layer.content_mut().text = "changed";
  EXPECT_EQ(doc.undo().back()->front().layer.content().text, "1");
}

TEST(AnnotateDocUndo, SharedListFromOutsideIsCopiedOnTheFirstEdit) {
  const auto list = std::make_shared<const LayerList>(LayerList{shot(OverlayMode::Box)});
  AnnotateDoc doc(list, 3, StepNumberFormat::UpperAlpha);
  EXPECT_EQ(&doc.layers(), list.get());
  EXPECT_EQ(doc.step_start(), 3u);
  EXPECT_EQ(doc.step_format(), StepNumberFormat::UpperAlpha);
  EXPECT_TRUE(doc.undo().empty());

  doc.layers_mut()[0].layer.size = 0.9f;
  EXPECT_NE(list->front().layer.size, 0.9f);
  EXPECT_EQ(doc.layers().front().layer.size, 0.9f);
}

TEST(AnnotateDocUndo, SnapshotsCanBeReadOnAnotherThread) {
  AnnotateDoc doc({shot(OverlayMode::Box)});
  doc.checkpoint();
  SharedLayers snapshot = doc.undo().back();
  float seen = 0.0f;
  std::thread reader([snapshot, &seen] {
    for (int i = 0; i < 1000; ++i) seen = snapshot->front().layer.size;
  });
  for (int i = 0; i < 1000; ++i) doc.layers_mut()[0].layer.size = static_cast<float>(i);
  reader.join();
  EXPECT_EQ(seen, OverlayLayer::for_mode(OverlayMode::Box).size);
}

// ---------------------------------------------------------------------------
// Step numbering

TEST(AnnotateDocSteps, CustomLabelsKeepTheirTextAndTakeNoNumber) {
  AnnotateDoc doc({step("1.1", true), step("x", false), shot(OverlayMode::Box), step("y", false)}, 1,
                  StepNumberFormat::Decimal);
  doc.renumber_steps();
  EXPECT_THAT(labels(doc), testing::ElementsAre("1.1", "1", "2"));
  // The expected automatic number counts all three steps (1 + 3 = 4), so the
  // continued "3" is marked custom.
  EXPECT_EQ(doc.next_step_label(), (StepLabel{"3", true}));
}

TEST(AnnotateDocSteps, NextLabel) {
  struct Case {
    LayerList layers;
    uint32_t start;
    StepNumberFormat format;
    StepLabel want;
  };
  using F = StepNumberFormat;
  const Case cases[] = {
      {{}, 5, F::UpperRoman, {"V", false}},
      {{shot(OverlayMode::Box)}, 1, F::LowerAlpha, {"a", false}},
      {{step("1", false), step("2", false)}, 1, F::Decimal, {"3", false}},
      {{step("C", false), step("D", false)}, 3, F::UpperAlpha, {"E", false}},
      // A user's own sequence continues from its last label.
      {{step("B", true)}, 1, F::Decimal, {"C", true}},
      {{step("1.1", true), step("1.2", true)}, 1, F::Decimal, {"1.3", true}},
      {{step("ab", true)}, 1, F::Decimal, {"ac", true}},         // one case: a letter number
      {{step("Intro", true)}, 1, F::Decimal, {"Intro2", true}},  // mixed case: a word
      // A custom step that happens to continue the numbering stays custom.
      {{step("1", true)}, 1, F::Decimal, {"2", true}},
      // A step without a content record reads an empty label.
      {{ShotLayer{OverlayMode::Step, OverlayLayer::for_mode(OverlayMode::Box), std::nullopt}},
       1,
       F::Decimal,
       {"1", true}},
  };
  for (const Case& c : cases) {
    const AnnotateDoc doc(c.layers, c.start, c.format);
    EXPECT_EQ(doc.next_step_label(), c.want) << c.want.text;
  }
}

TEST(AnnotateDocSteps, RenumberingSaturatesAndCreatesContent) {
  ShotLayer bare{OverlayMode::Step, OverlayLayer::for_mode(OverlayMode::Box), std::nullopt};
  ASSERT_FALSE(bare.layer.has_content());
  AnnotateDoc doc({bare, step("", false)}, 4294967295u, StepNumberFormat::Decimal);
  doc.renumber_steps();
  EXPECT_THAT(labels(doc), testing::ElementsAre("4294967295", "4294967295"));
  EXPECT_TRUE(doc.layers()[0].layer.has_content());
}

TEST(AnnotateDocSteps, RenumberingAnUpToDateDocumentCopiesNothing) {
  AnnotateDoc doc({step("1", false), step("2", false)});
  doc.checkpoint();
  doc.renumber_steps();
  EXPECT_EQ(&doc.layers(), doc.undo().back().get());
}

TEST(AnnotateDocSteps, SetStepLabel) {
  AnnotateDoc doc({step("1", false), shot(OverlayMode::Box), step("7", true)});
  EXPECT_FALSE(doc.set_step_label(0, " \t "));  // blank: nothing changes
  EXPECT_FALSE(doc.set_step_label(1, "2"));     // not a step
  EXPECT_FALSE(doc.set_step_label(9, "2"));     // out of range
  EXPECT_FALSE(doc.set_step_label(2, "7"));     // same text, already custom
  EXPECT_TRUE(doc.set_step_label(0, "1"));      // same text, now marked custom
  EXPECT_TRUE(doc.layers()[0].layer.content().step_custom);
  EXPECT_TRUE(doc.set_step_label(2, " Step 9 "));
  EXPECT_EQ(doc.layers()[2].layer.content().text, "Step9");
  EXPECT_TRUE(doc.undo().empty());  // the editor keeps its own undo entry
}

TEST(AnnotateDocSteps, BumpStepLabel) {
  AnnotateDoc doc({step("2", false), step("1", false), step("iv", true)}, 1, StepNumberFormat::Decimal);
  EXPECT_TRUE(doc.bump_step_label(0, 5));  // only the sign counts
  EXPECT_EQ(doc.layers()[0].layer.content().text, "3");
  EXPECT_TRUE(doc.layers()[0].layer.content().step_custom);
  EXPECT_FALSE(doc.bump_step_label(1, -1));  // 1 stays 1
  EXPECT_FALSE(doc.layers()[1].layer.content().step_custom);
  EXPECT_FALSE(doc.bump_step_label(1, 0));
  EXPECT_TRUE(doc.bump_step_label(2, -3));
  EXPECT_EQ(doc.layers()[2].layer.content().text, "iii");
}

TEST(AnnotateDocSteps, WriteNextStepLabel) {
  const AnnotateDoc doc({step("B", true)});
  OverlayLayer fresh = OverlayLayer::for_mode(OverlayMode::Step);
  doc.write_next_step_label(fresh);
  EXPECT_EQ(fresh.content().text, "C");
  EXPECT_TRUE(fresh.content().step_custom);
}

// ---------------------------------------------------------------------------
// Step links

TEST(AnnotateDocStepLink, ArrowRunsBetweenTheRims) {
  // On 1000 x 1000 a marker of size 0.1 has a rim 0.05 from its centre; the
  // gap is 12 px = 0.012.
  ShotLayer source = step("1", false, {0.2f, 0.5f});
  source.layer.size = 0.1f;
  source.layer.shape = OverlayShape::Square;
  source.layer.color = OverlayColor(0x123456);
  source.layer.content_mut().step_style = OverlayStepStyle::Outline;
  source.layer.content_mut().text_color = OverlayColor(0xABCDEF);
  source.layer.content_mut().text_size = 30.0f;
  source.layer.content_mut().font = "Mono";
  AnnotateDoc doc({source});

  const LayerAdded added = doc.push_step_link(0, StepLinkArrow{}, 0.6f, 0.5f, 1000, 1000);
  EXPECT_EQ(added, (LayerAdded{true, 2}));
  EXPECT_EQ(doc.undo().size(), 1u);
  ASSERT_THAT(modes(doc), testing::ElementsAre(OverlayMode::Step, OverlayMode::Arrow, OverlayMode::Step));

  const OverlayLayer& line = doc.layers()[1].layer;
  expect_point(line.content().from, {0.262f, 0.5f});
  expect_point(line.content().to, {0.538f, 0.5f});
  expect_point(line.center, {0.4f, 0.5f});
  EXPECT_EQ(line.color, OverlayLayer::for_mode(OverlayMode::Arrow).color);  // no colour given
  EXPECT_EQ(line.arrow_head, OverlayArrowHead::Open);
  EXPECT_EQ(line.path_kind, OverlayPathKind::Straight);

  const OverlayLayer& next = doc.layers()[2].layer;
  expect_point(next.center, {0.6f, 0.5f});
  EXPECT_EQ(next.shape, OverlayShape::Square);
  EXPECT_EQ(next.size, 0.1f);
  EXPECT_EQ(next.color, OverlayColor(0x123456));
  EXPECT_EQ(next.content().step_style, OverlayStepStyle::Outline);
  EXPECT_EQ(next.content().text_color, OverlayColor(0xABCDEF));
  EXPECT_EQ(next.content().text_size, 30.0f);
  EXPECT_EQ(next.content().font, "Mono");
  EXPECT_EQ(next.content().text, "2");
  EXPECT_FALSE(next.content().step_custom);
}

TEST(AnnotateDocStepLink, MarkersTooCloseAddNothing) {
  ShotLayer source = step("1", false, {0.2f, 0.5f});
  source.layer.size = 0.1f;
  AnnotateDoc doc({source});
  // Both rims plus both gaps: 0.124. Just inside: no link, no snapshot.
  EXPECT_FALSE(doc.preview_step_link(0, {}, 0.323f, 0.5f, 1000, 1000).has_value());
  EXPECT_EQ(doc.push_step_link(0, {}, 0.323f, 0.5f, 1000, 1000), LayerAdded{});
  EXPECT_EQ(doc.push_step_link(0, {}, 0.2f, 0.5f, 1000, 1000), LayerAdded{});  // the same point
  EXPECT_TRUE(doc.undo().empty());
  EXPECT_EQ(doc.layers().size(), 1u);
  EXPECT_TRUE(doc.preview_step_link(0, {}, 0.325f, 0.5f, 1000, 1000).has_value());
  // Only step layers link.
  AnnotateDoc boxes({shot(OverlayMode::Box)});
  EXPECT_FALSE(boxes.preview_step_link(0, {}, 0.9f, 0.9f, 1000, 1000).has_value());
  EXPECT_FALSE(boxes.preview_step_link(3, {}, 0.9f, 0.9f, 1000, 1000).has_value());
}

TEST(AnnotateDocStepLink, ArrowStyle) {
  struct Case {
    StepLinkArrow arrow;
    OverlayColor color;
    OverlayArrowHead head;
    float stroke_px;
  };
  const OverlayLayer plain = OverlayLayer::for_mode(OverlayMode::Arrow);
  using H = OverlayArrowHead;
  const Case cases[] = {
      {{"#00ff00", false, 0, H::Filled}, OverlayColor(0x00FF00), H::Filled, plain.stroke_px},
      {{"no colour", true, 500, H::Diamond}, OverlayColor(0), H::Diamond, 192},
      {{std::nullopt, true, 0.2f, H::Taper}, plain.color, H::Open, 1},  // taper and none become open
      {{std::nullopt, true, 5, H::None}, plain.color, H::Open, 5},
  };
  for (const Case& c : cases) {
    const auto link = shot_annotate::preview_step_link_from_layer(OverlayLayer::for_mode(OverlayMode::Step),
                                                                  c.arrow, "9", true, 0.9f, 0.9f, 1000, 1000);
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->arrow.layer.color, c.color);
    EXPECT_EQ(link->arrow.layer.arrow_head, c.head);
    EXPECT_EQ(link->arrow.layer.stroke_px, c.stroke_px);
    EXPECT_FALSE(link->arrow.layer.both_ends);
    EXPECT_EQ(link->step.layer.content().text, "9");
    EXPECT_TRUE(link->step.layer.content().step_custom);
  }
}

TEST(AnnotateDocStepLink, TargetIsClamped) {
  const auto link = shot_annotate::preview_step_link_from_layer(OverlayLayer::for_mode(OverlayMode::Step), {},
                                                                "2", false, 9.0f, -9.0f, 1000, 1000);
  ASSERT_TRUE(link.has_value());
  expect_point(link->step.layer.center, {2.5f, -1.5f});
}

// ---------------------------------------------------------------------------
// Pen strokes and moves

TEST(AnnotateDocPen, Strokes) {
  AnnotateDoc doc;
  EXPECT_EQ(doc.push_pen_stroke({}, std::nullopt, false, 0), LayerAdded{});
  EXPECT_TRUE(doc.undo().empty());

  const std::vector<OverlayPoint> one{{0.3f, 0.4f}};
  EXPECT_EQ(doc.push_pen_stroke(one, std::nullopt, false, 50), (LayerAdded{true, 0}));
  const OverlayLayer& dot = doc.layers()[0].layer;
  EXPECT_EQ(doc.layers()[0].mode, OverlayMode::Pen);
  EXPECT_EQ(dot.content().points, (std::vector<OverlayPoint>{{0.3f, 0.4f}, {0.3f, 0.4f}}));
  EXPECT_EQ(dot.color, OverlayColor(0xEF4444));
  EXPECT_EQ(dot.stroke_px, 6.0f);  // the width was not given
  EXPECT_EQ(dot.shape, OverlayShape::Circle);
  EXPECT_EQ(doc.undo().size(), 1u);

  const std::vector<OverlayPoint> line{{-3.0f, 0.2f}, {0.5f, 0.6f}, {1.0f, 4.0f}};
  EXPECT_EQ(doc.push_pen_stroke(line, "#0000ff", true, 300), (LayerAdded{true, 1}));
  const OverlayLayer& pen = doc.layers()[1].layer;
  EXPECT_EQ(pen.content().points,
            (std::vector<OverlayPoint>{{-1.5f, 0.2f}, {0.5f, 0.6f}, {1.0f, 2.5f}}));  // clamped
  expect_point(pen.content().from, {-1.5f, 0.2f});
  expect_point(pen.content().to, {1.0f, 2.5f});
  expect_point(pen.center, {-0.25f, 1.35f});
  EXPECT_EQ(pen.color, OverlayColor(0x0000FF));
  EXPECT_EQ(pen.stroke_px, 192.0f);
  EXPECT_EQ(pen.opacity, 1.0f);
  EXPECT_EQ(pen.size, 0.36f);

  doc.push_pen_stroke(one, "nonsense", true, 0.5f);
  EXPECT_EQ(doc.layers()[2].layer.color, OverlayColor(0));
  EXPECT_EQ(doc.layers()[2].layer.stroke_px, 1.0f);
}

TEST(AnnotateDocMove, PatchTranslateClampsEveryPosition) {
  ShotLayer text = shot(OverlayMode::Text, {0.5f, 0.5f});
  text.layer.content_mut().text_tail = OverlayPoint{0.6f, 0.9f};
  text.layer.content_mut().points = {{0.1f, 0.1f}};
  AnnotateDoc doc({text, shot(OverlayMode::Box, {0.5f, 0.5f})});
  doc.patch_translate(0, 2.5f, -0.5f);
  const OverlayContent& c = doc.layers()[0].layer.content();
  expect_point(doc.layers()[0].layer.center, {2.5f, 0.0f});
  expect_point(*c.text_tail, {2.5f, 0.4f});
  expect_point(c.points[0], {2.5f, -0.4f});
  expect_point(c.from, {2.5f, 0.02f});

  doc.patch_translate(1, -3.0f, 0.1f);
  expect_point(doc.layers()[1].layer.center, {-1.5f, 0.6f});
  EXPECT_FALSE(doc.layers()[1].layer.has_content());
  doc.patch_translate(7, 1, 1);  // out of range: ignored
  EXPECT_TRUE(doc.undo().empty());
}

TEST(AnnotateDocMove, ArrowAtTheDefaultEndsMovesWithItsCentre) {
  // A package stores an arrow at the default ends without a content record;
  // moving it must still move its ends.
  ShotLayer bare{OverlayMode::Arrow, OverlayLayer::for_mode(OverlayMode::Box), std::nullopt};
  AnnotateDoc doc({bare});
  doc.patch_translate(0, 0.1f, 0.1f);
  expect_point(doc.layers()[0].layer.content().from, {0.32f, 0.62f});
  expect_point(doc.layers()[0].layer.content().to, {0.82f, 0.42f});
}

TEST(AnnotateDocMove, RetargetCurveTrailOnlyBendsCurvedArrows) {
  ShotLayer curved = arrow({0.2f, 0.5f}, {0.8f, 0.5f});
  curved.layer.path_kind = OverlayPathKind::Curved;
  const ShotLayer straight = arrow({0.2f, 0.5f}, {0.8f, 0.5f});
  AnnotateDoc doc({curved, straight});
  const std::vector<OverlayPoint> trail{{0.5f, 0.3f}};
  doc.retarget_curve_trail(0, trail);
  doc.retarget_curve_trail(1, trail);
  doc.retarget_curve_trail(5, trail);
  ASSERT_EQ(doc.layers()[0].layer.content().points.size(), 2u);
  EXPECT_LT(doc.layers()[0].layer.content().points[0][1], 0.5f);  // towards the trail
  EXPECT_TRUE(doc.layers()[1].layer.content().points.empty());
}

// ---------------------------------------------------------------------------
// Slicing, cropping and removal

TEST(AnnotateDocSlice, RejectedBandsChangeNothing) {
  const std::pair<float, float> bands[] = {{0.0f, 0.999f}, {0.3f, 0.3f}, {-1.0f, 2.0f}, {0.5f, 0.5000005f}};
  for (const auto& [y0, y1] : bands) {
    AnnotateDoc doc({shot(OverlayMode::Text, {0.5f, 0.5f})});
    doc.slice_vertical_band(y0, y1);
    EXPECT_TRUE(doc.undo().empty()) << y0 << ".." << y1;
    EXPECT_EQ(doc.layers().size(), 1u);
  }
}

TEST(AnnotateDocSlice, RemovesLayersInTheBandAndClosesTheGap) {
  AnnotateDoc doc({
      shot(OverlayMode::Text, {0.5f, 0.5f}),                                    // 0: centred in the band
      arrow({0.2f, 0.45f}, {0.8f, 0.7f}),                                       // 1: `to` below the band
      arrow({0.2f, 0.45f}, {0.8f, 0.55f}),                                      // 2: wholly inside
      shot(OverlayMode::Box, {0.5f, 0.8f}),                                     // 3: below
      stroke(OverlayMode::Pen, {{0.3f, 0.45f}, {0.4f, 0.55f}}, {0.35f, 0.5f}),  // 4: inside
      stroke(OverlayMode::Pen, {{0.3f, 0.45f}, {0.4f, 0.9f}}, {0.35f, 0.5f}),   // 5: one point below
      stroke(OverlayMode::Highlighter, {}, {0.5f, 0.5f}),                       // 6: no points: inside
      shot(OverlayMode::Box, {0.5f, 0.40005f}),                                 // 7: on the band's margin
      step("x", false, {0.5f, 0.2f}),                                           // 8
      step("y", false, {0.5f, 0.5f}),                                           // 9: inside
      step("z", false, {0.5f, 0.9f}),                                           // 10
  });
  doc.slice_vertical_band(0.6f, 0.4f);  // ordered first
  EXPECT_EQ(doc.undo().size(), 1u);
  ASSERT_THAT(modes(doc), testing::ElementsAre(OverlayMode::Arrow, OverlayMode::Box, OverlayMode::Pen,
                                               OverlayMode::Box, OverlayMode::Step, OverlayMode::Step));
  // The kept arrow: from inside collapses to 0.4, to moves up by 0.2; then / 0.8.
  expect_point(doc.layers()[0].layer.content().from, {0.2f, 0.5f});
  expect_point(doc.layers()[0].layer.content().to, {0.8f, 0.625f});
  // The box below moved up by the band's height.
  EXPECT_NEAR(doc.layers()[1].layer.center[1], 0.75f, kEps);
  EXPECT_NEAR(doc.layers()[2].layer.content().points[1][1], 0.875f, kEps);
  // The steps were renumbered.
  EXPECT_THAT(labels(doc), testing::ElementsAre("1", "2"));
}

TEST(AnnotateDocCrop, KeepsWhatFallsInside) {
  const std::array<float, 4> rejected[] = {{0.1f, 0.1f, 0.01f, 0.5f}, {0.1f, 0.1f, 0.5f, 0.0f}};
  for (const auto& r : rejected) {
    AnnotateDoc doc({shot(OverlayMode::Box, {0.9f, 0.9f})});
    doc.crop(r[0], r[1], r[2], r[3]);
    EXPECT_TRUE(doc.undo().empty());
    EXPECT_EQ(doc.layers().size(), 1u);
  }

  AnnotateDoc doc({
      shot(OverlayMode::Box, {0.5f, 0.5f}),                                  // 0: inside
      shot(OverlayMode::Box, {0.9f, 0.9f}),                                  // 1: outside
      stroke(OverlayMode::Pen, {{0.9f, 0.9f}, {0.3f, 0.3f}}, {0.9f, 0.1f}),  // 2: a point inside
      stroke(OverlayMode::Highlighter, {{0.9f, 0.9f}, {0.3f, 0.3f}},
             {0.9f, 0.1f}),  // 3: only its centre counts
      [] {                   // 4: centre outside, `to` inside
        ShotLayer a = arrow({0.9f, 0.9f}, {0.4f, 0.4f});
        a.layer.center = {0.95f, 0.95f};
        return a;
      }(),
      arrow({0.9f, 0.9f}, {0.95f, 0.1f}),  // 5: neither end
      step("a", false, {0.9f, 0.9f}),      // 6
      step("b", false, {0.3f, 0.3f}),      // 7
  });
  doc.crop(0.2f, 0.2f, 0.5f, 0.5f);
  EXPECT_EQ(doc.undo().size(), 1u);
  ASSERT_THAT(modes(doc), testing::ElementsAre(OverlayMode::Box, OverlayMode::Pen, OverlayMode::Arrow,
                                               OverlayMode::Step));
  expect_point(doc.layers()[0].layer.center, {0.6f, 0.6f});
  expect_point(doc.layers()[1].layer.content().points[1], {0.2f, 0.2f});
  expect_point(doc.layers()[2].layer.content().to, {0.4f, 0.4f});
  EXPECT_THAT(labels(doc), testing::ElementsAre("1"));
  EXPECT_EQ(doc.layers()[0].layer.size, OverlayLayer::for_mode(OverlayMode::Box).size);  // sizes stay
}

TEST(AnnotateDocRemove, IndicesAreSortedDedupedAndBounded) {
  AnnotateDoc doc({step("a", false), shot(OverlayMode::Box), step("b", false), shot(OverlayMode::Mask),
                   step("c", false)});
  const std::vector<size_t> nothing{7, 99};
  doc.remove_layers(nothing);
  EXPECT_TRUE(doc.undo().empty());
  EXPECT_EQ(doc.layers().size(), 5u);

  const std::vector<size_t> some{3, 0, 3, 42};
  doc.remove_layers(some);
  EXPECT_EQ(doc.undo().size(), 1u);
  EXPECT_THAT(modes(doc), testing::ElementsAre(OverlayMode::Box, OverlayMode::Step, OverlayMode::Step));
  EXPECT_THAT(labels(doc), testing::ElementsAre("1", "2"));

  doc.remove_layer(0);
  EXPECT_EQ(doc.undo().size(), 2u);
  doc.remove_layer(2);
  EXPECT_EQ(doc.undo().size(), 2u);
  EXPECT_EQ(doc.layers().size(), 2u);
}

TEST(AnnotateDocReplace, ReplaceLayersTakesNoSnapshot) {
  AnnotateDoc doc({shot(OverlayMode::Box)});
  doc.checkpoint();
  doc.replace_layers({shot(OverlayMode::Mask), shot(OverlayMode::Mask)});
  EXPECT_EQ(doc.layers().size(), 2u);
  EXPECT_EQ(doc.undo().size(), 1u);
  EXPECT_EQ(doc.undo().back()->size(), 1u);
}

}  // namespace
}  // namespace orvel_app
