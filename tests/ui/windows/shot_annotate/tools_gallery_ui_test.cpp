// Pictures of drawing in the annotate editor for people to look at, in
// English and Chinese: every drawing tool in the middle of its drag, a
// selection with its handles, the multi-selection bar and a rotated box;
// plus the checks of what each picture must show.
#include <gtest/gtest.h>

#include <QtCore/QThreadPool>
#include <QtTest/QTest>
#include <cmath>

#include "app/annotate/gestures.hpp"
#include "app/annotate/hit_test.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/annotate/live_layers.hpp"
#include "app/annotate/selection.hpp"
#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/editor_ui_fixture.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using editor_test::SizedEditor;
using orvel_app::OverlayMode;
namespace gallery = test_support::gallery;

// A light page with lines of dark "words": 16 px high, 96 px apart, each
// word 80 px wide and 40 px from the next, so that the highlighter finds
// its text lines.
CapturedShot picture(uint32_t w, uint32_t h) {
  return editor_test::painted_shot(w, h, [&](uint32_t x, uint32_t y, uint8_t* p) {
    const bool word = y % 96 >= 40 && y % 96 < 56 && x >= 60 && (x - 60) % 120 < 80 && x % 5 < 2;
    p[0] = word ? 40 : static_cast<uint8_t>(250 - x * 30 / w);
    p[1] = word ? 36 : 244;
    p[2] = word ? 32 : static_cast<uint8_t>(236 + y * 12 / h);
  });
}

struct Tool {
  AnnotateTool tool;
  const char* name;
};
constexpr Tool kTools[] = {
    {AnnotateTool::Arrow, "arrow"},
    {AnnotateTool::Rectangle, "rectangle"},
    {AnnotateTool::Ellipse, "ellipse"},
    {AnnotateTool::Polygon, "polygon"},
    {AnnotateTool::Highlighter, "highlighter"},
    {AnnotateTool::Spotlight, "spotlight"},
    {AnnotateTool::Magnifier, "magnifier"},
    {AnnotateTool::Mosaic, "mosaic"},
    {AnnotateTool::Blur, "blur"},
    {AnnotateTool::Step, "step"},
    {AnnotateTool::Pen, "pen"},
};

class ToolsGallery : public editor_test::EditorUiFixture {
 protected:
  ToolsGallery() : EditorUiFixture("gallery-tools") {}
  // The image point (u, v) as the canvas forwards a press there: the model
  // maps images points to canvas pixels and takes window pixels.
  static PointerInput at(ShotAnnotateView& v, float u, float w, Modifiers mods = {}) {
    auto* canvas = v.findChild<QWidget*>("shot-annotate-canvas");
    const ViewPoint p = v.model().image_to_view(u, w);
    const QPointF in_window = canvas->mapTo(&v, QPointF(p.x, p.y));
    return PointerInput{{static_cast<float>(in_window.x()), static_cast<float>(in_window.y())}, mods, 1};
  }
};

TEST_F(ToolsGallery, ToolsMidDragSelectionsAndTheMultiSelectionBar) {
  in_each_locale([&](const std::string& suffix) {
    SizedEditor v(state_.get(), picture(1200, 720));
    ASSERT_TRUE(settle(v));
    EditorModel& m = v.model();
    auto* canvas = v.findChild<shot_annotate::AnnotateCanvas*>("shot-annotate-canvas");
    ASSERT_NE(canvas, nullptr);

    for (const Tool& t : kTools) {
      SCOPED_TRACE(t.name);
      v.choose_tool(t.tool);
      v.sync();
      // The highlighter runs along the text line at 232..248 px.
      const bool along = t.tool == AnnotateTool::Highlighter;
      const float v0 = along ? 240.0f / 720 : 0.3f;
      ASSERT_TRUE(canvas_press(m, at(v, 70.0f / 1200, v0)));
      for (float k : {0.2f, 0.45f, 0.7f, 1.0f}) {
        const float wave = t.tool == AnnotateTool::Pen ? 0.06f * std::sin(k * 9.0f) : 0.0f;
        canvas_move(m, at(v, 70.0f / 1200 + 0.5f * k, v0 + (along ? 0.0f : 0.3f) * k + wave));
      }
      ASSERT_TRUE(m.drag.has_value()) << "the picture shows the gesture under way";
      // Layers that only show the pixels beneath them (spotlight,
      // magnifier) are composed with the drag applied; the others are
      // painted as vectors over the picture.
      const bool vectors = drag_layers_paint_live(m);
      const uint64_t composed = v.composes_done();
      v.sync();
      if (!vectors) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return v.composes_done() > composed; }, 20000));
      }
      const uint64_t live = canvas->live_frames();
      gallery::save(v, std::string("shot-annotate-drawing-") + t.name + suffix);
      EXPECT_EQ(canvas->live_frames() > live, vectors);
      const size_t layers = m.doc.layers().size();
      canvas_release(m, at(v, 0.62f, 0.6f));
      EXPECT_GT(m.doc.layers().size(), layers);
      m.undo();
      ASSERT_TRUE(settle(v));
      // Nothing of the undone drag stays painted: the canvas shows what a
      // fresh picture shows.
      const QImage after_undo = canvas->grab().toImage();
      const uint64_t before = v.composes_done();
      m.compose_dirty = true;
      m.mark(kDirtyCanvas);
      m.notify();
      ASSERT_TRUE(QTest::qWaitFor([&] { return v.composes_done() > before && settle(v); }, 20000));
      EXPECT_TRUE(after_undo == canvas->grab().toImage());
    }

    // Three boxes: one selected with its handles, then two for the bar,
    // then one turned by 30 degrees.
    v.choose_tool(AnnotateTool::Select);
    const float w = static_cast<float>(m.shot.width), h = static_cast<float>(m.shot.height);
    m.edit(kDirtyLayers, [&] {
      add_drawn_layer(m.doc, OverlayMode::Outline, "#EF4444", {}, {0.12f, 0.18f}, {0.4f, 0.45f}, w, h, 6);
      add_drawn_layer(m.doc, OverlayMode::Box, "#3B82F6", {}, {0.55f, 0.5f}, {0.8f, 0.8f}, w, h, 6);
    });
    select_layer(m, 0);
    m.mark(kDirtySelection);
    m.notify();
    ASSERT_TRUE(settle(v));
    v.sync();
    gallery::save(v, "shot-annotate-selection" + suffix);
    {
      const orvel_app::OverlayRect r = layer_box_image_px(m.doc.layers()[0], w, h);
      const ViewPoint corner = m.image_to_view(r.x / w, r.y / h);
      const CanvasHit hit = hit_test_canvas(m, {r.x / w, r.y / h});
      EXPECT_EQ(hit.kind, HitKind::LayerHandle) << "the corner at " << corner.x << "," << corner.y;
    }
    EXPECT_FALSE(find_element(&v, u"shot-tool-arrow")->isHidden());

    toggle_layer_selection(m, 1);
    m.mark(kDirtySelection);
    m.notify();
    v.sync();
    gallery::save(v, "shot-annotate-multi-selection" + suffix);
    EXPECT_TRUE(find_element(&v, u"shot-tool-arrow")->isHidden()) << "the bar stands in for the tools";
    for (const char16_t* id : {u"shot-group", u"shot-align-left", u"shot-align-bottom", u"shot-dist-v"}) {
      QWidget* b = find_element(&v, id);
      ASSERT_NE(b, nullptr);
      EXPECT_FALSE(b->isHidden());
      EXPECT_EQ(b->size(), QSize(28, 28));
    }
    EXPECT_TRUE(find_element(&v, u"shot-ungroup")->isHidden()) << "nothing selected is grouped";

    m.edit(kDirtyLayers, [&] { m.doc.layers_mut()[1].layer.rotate = 30.0f; });
    select_layer(m, 1);
    m.mark(kDirtySelection);
    m.notify();
    ASSERT_TRUE(settle(v));
    v.sync();
    gallery::save(v, "shot-annotate-rotated" + suffix);
    EXPECT_FALSE(find_element(&v, u"shot-tool-arrow")->isHidden());
  });
}

}  // namespace
