// Pictures of the annotate editor for people to look at, in English and
// Chinese: a fresh editor, one with layers and the layer panel, zoomed to
// 250 %, and with the layer menu open; plus the checks the layout fixes.
#include <gtest/gtest.h>

#include <QtCore/QThreadPool>
#include <QtGui/QResizeEvent>
#include <QtTest/QTest>

#include "app/annotate/layer_create.hpp"
#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/windows/shot_annotate/editor_ui_fixture.hpp"
#include "ui/windows/shot_annotate/floating.hpp"
#include "ui/windows/shot_annotate/layer_panel.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"
#include "ui/windows/shot_annotate/top_bar.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using editor_test::banded_shot;
using editor_test::SizedEditor;
namespace gallery = test_support::gallery;

class EditorGallery : public editor_test::EditorUiFixture {
 protected:
  EditorGallery() : EditorUiFixture("gallery-editor") {}
  // A box, an arrow and a step over the shot.
  static void add_layers(ShotAnnotateView& v) {
    auto& m = v.model();
    const float w = static_cast<float>(m.shot.width);
    const float h = static_cast<float>(m.shot.height);
    m.edit(kDirtyCanvas, [&] {
      DrawnLayerStyle box;
      add_drawn_layer(m.doc, orvel_app::OverlayMode::Outline, "#EF4444", box, {0.1f, 0.12f}, {0.45f, 0.4f}, w,
                      h, 6);
      DrawnLayerStyle arrow;
      add_drawn_layer(m.doc, orvel_app::OverlayMode::Arrow, "#3B82F6", arrow, {0.7f, 0.7f}, {0.5f, 0.45f}, w,
                      h, 8);
      StepLayerStyle step;
      step.color = "#22C55E";
      add_step_layer(m.doc, "#22C55E", orvel_app::OverlayArrowHead::Open, step, {0.8f, 0.2f}, {0.8f, 0.2f}, w,
                     h, 4);
    });
  }
};

TEST_F(EditorGallery, EditorStates) {
  in_each_locale([&](const std::string& suffix) {
    {
      SizedEditor v(state_.get(), banded_shot(1600, 900));
      ASSERT_TRUE(settle(v));
      v.sync();
      gallery::save(v, "shot-annotate-fresh" + suffix);
      EXPECT_TRUE(find_element(&v, u"shot-layer-panel")->isHidden());
      // The canvas takes what the side panel leaves, above the status line.
      EXPECT_EQ(find_element(&v, u"shot-annotate-canvas")->geometry(),
                QRect(0, 52, ShotAnnotateView::kWidth - shot_annotate::SidePanel::kWidth,
                      ShotAnnotateView::kHeight - 52 - shot_annotate::StatusLayer::kHeight));
      EXPECT_EQ(find_element(&v, u"shot-annotate-status")->geometry(),
                QRect(0, ShotAnnotateView::kHeight - shot_annotate::StatusLayer::kHeight,
                      ShotAnnotateView::kWidth - shot_annotate::SidePanel::kWidth,
                      shot_annotate::StatusLayer::kHeight));
      EXPECT_EQ(find_element(&v, u"shot-props-panel")->geometry(),
                QRect(ShotAnnotateView::kWidth - shot_annotate::SidePanel::kWidth, 52,
                      shot_annotate::SidePanel::kWidth, ShotAnnotateView::kHeight - 52));
    }
    {
      SizedEditor v(state_.get(), banded_shot(1600, 900), 2);
      ASSERT_TRUE(settle(v));
      add_layers(v);
      v.append_capture(banded_shot(900, 500, 60));
      ASSERT_TRUE(settle(v));
      v.sync();
      gallery::save(v, "shot-annotate-layers" + suffix);
      QWidget* panel = find_element(&v, u"shot-layer-panel");
      ASSERT_TRUE(panel && !panel->isHidden());
      EXPECT_EQ(panel->width(), 188);
      EXPECT_EQ(find_element(&v, u"shot-annotate-canvas")->x(), 188);

      v.model().open_layer_menu(LayerRowKind::Capture, 0, {900, 10});
      v.sync();
      const auto menu = v.element_rect(u"shot-layer-menu");
      ASSERT_TRUE(menu);
      EXPECT_EQ(menu->topLeft(), QPoint(420, 40)) << "the press is clamped to 8..420 by 40..720";
      // The picture shows the menu once its fade is through.
      if (auto* fade = v.findChild<widgets::FadeIn*>("shot-layer-menu-in")) fade->set_progress(1.0);
      gallery::save(v, "shot-annotate-layer-menu" + suffix);
      v.model().close_layer_menu();

      v.model().canvas_bounds.record(188, 52, ShotAnnotateView::kWidth - 188, ShotAnnotateView::kHeight - 52);
      const auto frame = v.model().image_view_rect();
      ASSERT_TRUE(frame);
      v.model().zoom_about(2.5f, {frame->x + frame->w / 2, frame->y + frame->h / 3});
      ASSERT_TRUE(QTest::qWaitFor([&] { return v.model().display_size.width == 1600u && settle(v); }, 20000));
      v.sync();
      gallery::save(v, "shot-annotate-zoomed" + suffix);
      EXPECT_EQ(shot_annotate::TopBar::zoom_label(v.model().zoom), QStringLiteral("250%"));
    }
  });
}

TEST_F(EditorGallery, TopBarAndStatusTexts) {
  EXPECT_EQ(shot_annotate::TopBar::zoom_label(1.0009f), QStringLiteral("Fit"));
  EXPECT_EQ(shot_annotate::TopBar::zoom_label(1.25f), QStringLiteral("125%"));
  ShotAnnotateView v(state_.get(), banded_shot(4000, 3000), 3, false);
  // Before the first display image exists the status line says so.
  auto* status = dynamic_cast<shot_annotate::StatusLayer*>(find_element(&v, u"shot-annotate-status"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->text(), QStringLiteral("Processing…"));
  ASSERT_TRUE(settle(v));
  EXPECT_TRUE(status->text().isEmpty());
  // The undo button is inert with an empty stack.
  auto* undo = static_cast<shot_annotate::EditorButton*>(find_element(&v, u"shot-undo"));
  ASSERT_NE(undo, nullptr);
  EXPECT_FALSE(undo->enabled_look());
  EXPECT_TRUE(undo->toolTip().isEmpty());
  // Thirteen tools; select is current.
  for (const char* id :
       {"shot-tool-select", "shot-tool-arrow", "shot-tool-rectangle", "shot-tool-ellipse",
        "shot-tool-polygon", "shot-tool-highlighter", "shot-tool-spotlight", "shot-tool-magnifier",
        "shot-tool-mosaic", "shot-tool-text", "shot-tool-step", "shot-tool-pen", "shot-tool-crop"}) {
    EXPECT_NE(find_element(&v, QString::fromLatin1(id)), nullptr) << id;
  }
  EXPECT_TRUE(static_cast<shot_annotate::EditorButton*>(find_element(&v, u"shot-tool-select"))->active());
  v.model().select_tool(AnnotateTool::Blur);
  v.sync();
  EXPECT_FALSE(static_cast<shot_annotate::EditorButton*>(find_element(&v, u"shot-tool-select"))->active());
}

TEST_F(EditorGallery, LayerRowsNameAndDetail) {
  ShotAnnotateView v(state_.get(), banded_shot(400, 300), 4, false);
  auto& m = v.model();
  EXPECT_EQ(shot_annotate::layer_row_name(m, LayerRowKind::Capture, 0), QStringLiteral("Base"));
  EXPECT_EQ(shot_annotate::layer_row_detail(m, LayerRowKind::Capture, 0), QStringLiteral("100%"));
  m.append_capture(BaseImage{banded_shot(100, 100).pixels, 100, 100, {}});
  EXPECT_EQ(shot_annotate::layer_row_name(m, LayerRowKind::Capture, 1), QStringLiteral("Capture 2"));
  orvel_app::ShotImageOverlay ov;
  ov.name = "   ";
  ov.opacity = 0.35f;
  ov.blend = orvel_app::ImageBlend::Difference;
  m.image_overlays.push_back(ov);
  EXPECT_EQ(shot_annotate::layer_row_name(m, LayerRowKind::Overlay, 0), QStringLiteral("Overlay 1"));
  EXPECT_EQ(shot_annotate::layer_row_detail(m, LayerRowKind::Overlay, 0), QStringLiteral("35% · Δ"));
  m.image_overlays[0].name = " logo ";
  m.image_overlays[0].opacity = 1.5f;
  m.image_overlays[0].blend = orvel_app::ImageBlend::Normal;
  EXPECT_EQ(shot_annotate::layer_row_name(m, LayerRowKind::Overlay, 0), QStringLiteral(" logo "));
  EXPECT_EQ(shot_annotate::layer_row_detail(m, LayerRowKind::Overlay, 0), QStringLiteral("100%"));
  m.image_overlays[0].opacity = 0.125f;
  EXPECT_EQ(shot_annotate::layer_row_detail(m, LayerRowKind::Overlay, 0), QStringLiteral("12.5%"));
}

}  // namespace

namespace {

// The top bar at the narrowest allowed window width, at a middle one and at
// the opening width, in both languages: the controls keep their order, never
// lie over one another and stay inside the bar; the right-hand group ends at
// the right pad, and the tools that do not fit are in the "more" menu.
TEST_F(EditorGallery, TopBarAtEachWidthKeepsItsControlsApart) {
  in_each_locale([&](const std::string& suffix) {
    for (const int width : {720, 960, 1432}) {
      SCOPED_TRACE(width);
      SizedEditor v(state_.get(), banded_shot(1600, 900));
      // A view that is not shown gets its resize event only once shown:
      // it is sent here, as a window's resize would.
      const QSize was = v.size();
      v.resize(width, SizedEditor::kHeight);
      QResizeEvent resized(v.size(), was);
      QCoreApplication::sendEvent(&v, &resized);
      ASSERT_TRUE(settle(v));
      // The crop tool shows the crop size read-out in the right-hand group.
      v.choose_tool(AnnotateTool::Crop);
      v.sync();
      auto* bar = static_cast<shot_annotate::TopBar*>(find_element(&v, u"shot-annotate-top-bar"));
      ASSERT_NE(bar, nullptr);
      EXPECT_EQ(bar->width(), width);
      gallery::save(*bar, "shot-annotate-top-bar-" + std::to_string(width) + suffix);
      const std::vector<QWidget*> controls = bar->controls();
      for (size_t i = 0; i < controls.size(); ++i) {
        EXPECT_TRUE(QRect(QPoint(0, 0), bar->size()).contains(controls[i]->geometry()))
            << controls[i]->objectName().toStdString() << " is cut off";
        for (size_t j = i + 1; j < controls.size(); ++j) {
          EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
              << controls[i]->objectName().toStdString() << " overlaps "
              << controls[j]->objectName().toStdString();
        }
      }
      // Thirteen tools (the blur tool has none), the magnifier after the
      // pen: those shown in the bar, then those in the menu, in that order.
      const char* order[] = {"shot-tool-select",    "shot-tool-arrow",   "shot-tool-rectangle",
                             "shot-tool-ellipse",   "shot-tool-polygon", "shot-tool-highlighter",
                             "shot-tool-spotlight", "shot-tool-mosaic",  "shot-tool-text",
                             "shot-tool-step",      "shot-tool-pen",     "shot-tool-magnifier",
                             "shot-tool-crop"};
      EXPECT_EQ(find_element(bar, u"shot-tool-blur"), nullptr);
      const QStringList overflowed = bar->overflowed();
      const size_t in_bar = std::size(order) - static_cast<size_t>(overflowed.size());
      int last_x = -1;
      for (size_t i = 0; i < std::size(order); ++i) {
        const QWidget* b = find_element(bar, QString::fromLatin1(order[i]));
        ASSERT_NE(b, nullptr) << order[i];
        if (i < in_bar) {
          EXPECT_TRUE(b->isVisibleTo(bar)) << order[i];
          EXPECT_GT(b->x(), last_x) << order[i];
          last_x = b->x();
        } else {
          EXPECT_FALSE(b->isVisibleTo(bar)) << order[i];
          EXPECT_EQ(overflowed[static_cast<qsizetype>(i - in_bar)], QString::fromLatin1(order[i]));
        }
      }
      const QWidget* more = find_element(bar, u"shot-more-tools");
      ASSERT_NE(more, nullptr);
      EXPECT_EQ(more->isVisibleTo(bar), !overflowed.isEmpty());
      EXPECT_EQ(overflowed.isEmpty(), width >= 1432) << "only a narrow bar has a menu of tools";
      const QWidget* preset = find_element(bar, u"shot-bg-preset");
      ASSERT_NE(preset, nullptr);
      EXPECT_EQ(preset->size(), QSize(128, 28));
      EXPECT_LT(last_x, preset->x()) << "the right-hand group follows the tools";
      const QWidget* zoom = find_element(bar, u"shot-zoom-chip");
      ASSERT_NE(zoom, nullptr);
      EXPECT_EQ(zoom->geometry().right(), width - 12 - 1) << "the group ends at the right pad";
    }
  });
}

}  // namespace
