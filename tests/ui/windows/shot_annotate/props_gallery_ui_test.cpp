// Pictures of the annotation properties for an arrow, a shape tool, a text
// layer, the highlighter and the mosaic tool, in English and Chinese, with
// the sizes and places the panel fixes: the swatch grid, the slider rows,
// the order of the sections and the style menus.
#include <gtest/gtest.h>

#include <QtCore/QThreadPool>
#include <QtTest/QTest>
#include <QtWidgets/QScrollArea>

#include "app/annotate/style_edit.hpp"
#include "app/annotate/text_edit.hpp"
#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/controls.hpp"
#include "ui/windows/shot_annotate/editor_ui_fixture.hpp"
#include "ui/windows/shot_annotate/panel_blocks.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using editor_test::SizedEditor;
using orvel_app::OverlayLayer;
using orvel_app::OverlayMode;
using orvel_app::ShotLayer;
using shot_annotate::PanelColumn;
using shot_annotate::SwatchBlock;
namespace gallery = test_support::gallery;

CapturedShot picture(uint32_t w, uint32_t h) { return editor_test::grey_shot(w, h, 0xE8, 0xE8); }

class PropsGallery : public editor_test::EditorUiFixture {
 protected:
  PropsGallery() : EditorUiFixture("gallery-props") {}
  // A layer of `mode` selected, or with none the tool.
  static void show(ShotAnnotateView& v, std::optional<OverlayMode> mode, AnnotateTool tool) {
    EditorModel& m = v.model();
    m.tool = tool;
    m.open_menu = kMenuNone;
    if (mode) {
      OverlayLayer l = OverlayLayer::for_mode(*mode);
      if (*mode == OverlayMode::Text)
        l.content_mut().text_bg_color = orvel_app::OverlayColor::rgb(0xFD, 0xE6, 0x8A);
      m.doc.replace_layers({ShotLayer{*mode, std::move(l), std::nullopt}});
      m.selected_layer = 0;
    } else {
      m.doc.replace_layers({});
      m.selected_layer.reset();
    }
    m.mark(kDirtyAll);
    m.notify();
    v.sync();
  }

  static QRect rect_of(ShotAnnotateView& v, QStringView id) {
    QWidget* w = find_element(&v.side_panel(), id);
    if (!w || w->isHidden()) return {};
    return QRect(w->mapTo(&v.side_panel(), QPoint(0, 0)), w->size());
  }

  static bool shown(ShotAnnotateView& v, QStringView id) { return !rect_of(v, id).isNull(); }
};

TEST_F(PropsGallery, PanelPerLayerAndTool) {
  in_each_locale([&](const std::string& suffix) {
    SizedEditor v(state_.get(), picture(1200, 700), 1, 1100);  // every section shown unscrolled
    EditorModel& m = v.model();

    // ---- arrow: colour, line section, stroke, opacity, footer ----
    show(v, OverlayMode::Arrow, AnnotateTool::Select);
    gallery::save(v.side_panel(), "shot-props-arrow" + suffix);
    const QRect white = rect_of(v, u"shot-color-#FFFFFF");
    const QRect red = rect_of(v, u"shot-color-#EF4444");
    const QRect grey = rect_of(v, u"shot-color-#E5E7EB");
    ASSERT_FALSE(white.isNull());
    EXPECT_EQ(white.size(), QSize(18, 18));
    EXPECT_EQ(red.left() - white.left(), 24);
    EXPECT_EQ(grey.top() - white.top(), 24);
    EXPECT_EQ(rect_of(v, u"shot-color-transparent").topLeft(), white.topLeft() + QPoint(8 * 24, 0));
    EXPECT_EQ(rect_of(v, u"shot-color-custom").topLeft(), white.topLeft() + QPoint(8 * 24, 24));
    EXPECT_EQ(rect_of(v, u"shot-color-swatches").size(), QSize(SwatchBlock::kWidth, SwatchBlock::kHeight));
    const QRect stroke = rect_of(v, u"shot-slider0");
    const QRect opacity = rect_of(v, u"shot-slider1");
    ASSERT_FALSE(stroke.isNull());
    EXPECT_EQ(stroke.height(), 24);
    EXPECT_EQ(stroke.width(), PanelColumn::kWidth - 2 * PanelColumn::kPad);
    // A row is its 15 px label, 6 px, the track; rows 12 px apart.
    EXPECT_EQ(opacity.top() - stroke.bottom() - 1, 12 + 15 + 6);
    const QRect path = rect_of(v, u"shot-path-dd-in");
    const QRect style = rect_of(v, u"shot-stroke-dd-in");
    const QRect both = rect_of(v, u"shot-both-ends");
    const QRect head = rect_of(v, u"shot-head-dd-in");
    EXPECT_EQ(path.top(), style.top());
    EXPECT_LT(path.right(), style.left());
    EXPECT_EQ(both.size(), QSize(36, 32));
    EXPECT_EQ(both.top(), head.top());
    EXPECT_GT(head.top(), path.bottom());
    EXPECT_LT(head.bottom(), stroke.top());
    EXPECT_TRUE(shown(v, u"shot-delete-layer"));
    EXPECT_FALSE(shown(v, u"shot-edit-text"));

    // The head menu open under its chip: seven rows in a 196 px panel.
    m.open_menu = 1;
    m.mark(kDirtyPanels);
    m.notify();
    v.sync();
    gallery::save(v.side_panel(), "shot-props-arrow-head-menu" + suffix);
    const QRect menu = rect_of(v, u"shot-head-dd-menu");
    EXPECT_EQ(menu.height(), 196 + 2);
    EXPECT_EQ(menu.width(), PanelColumn::kWidth - 2 * PanelColumn::kPad);
    EXPECT_EQ(menu.top(), head.bottom() + 1 + 4);
    EXPECT_EQ(rect_of(v, u"shot-head-None").height(), 28);
    EXPECT_GT(rect_of(v, u"shot-slider0").top(), menu.bottom());

    // ---- the rectangle tool with nothing selected ----
    show(v, std::nullopt, AnnotateTool::Rectangle);
    gallery::save(v.side_panel(), "shot-props-shape" + suffix);
    EXPECT_TRUE(shown(v, u"shot-stroke-dd-in"));
    EXPECT_TRUE(shown(v, u"shot-fill-toggle"));
    EXPECT_EQ(rect_of(v, u"shot-fill-toggle").size(), QSize(34, 20));
    EXPECT_TRUE(shown(v, u"shot-slider2"));
    EXPECT_FALSE(shown(v, u"shot-delete-layer"));
    EXPECT_FALSE(shown(v, u"poly-sides-dec"));
    m.tool = AnnotateTool::Polygon;
    m.style.shape = orvel_app::OverlayShape::Polygon;
    m.mark(kDirtyPanels);
    m.notify();
    v.sync();
    gallery::save(v.side_panel(), "shot-props-polygon" + suffix);
    EXPECT_TRUE(shown(v, u"poly-sides-dec") && shown(v, u"poly-sides-inc"));
    EXPECT_FALSE(shown(v, u"shot-slider2")) << "a polygon has no corner radius";

    // ---- a text layer: the order of its sections ----
    show(v, OverlayMode::Text, AnnotateTool::Select);
    gallery::save(v.side_panel(), "shot-props-text" + suffix);
    const int y_bg = rect_of(v, u"shot-text-bg-swatches").top();
    const int y_radius = rect_of(v, u"shot-slider6").top();
    const int y_opacity = rect_of(v, u"shot-slider1").top();
    const int y_size = rect_of(v, u"shot-slider3").top();
    const int y_bold = rect_of(v, u"text-bold").top();
    const int y_colour = rect_of(v, u"shot-color-swatches").top();
    const int y_divider = rect_of(v, u"shot-props-divider").top();
    const int y_edit = rect_of(v, u"shot-edit-text").top();
    EXPECT_LT(y_bg, y_radius);
    EXPECT_LT(y_radius, y_opacity);
    EXPECT_LT(y_opacity, y_size);
    EXPECT_LT(y_size, y_bold);
    EXPECT_LT(y_bold, y_colour);
    EXPECT_LT(y_colour, y_divider);
    EXPECT_LT(y_divider, y_edit);
    EXPECT_EQ(rect_of(v, u"shot-edit-text").top(), rect_of(v, u"shot-delete-layer").top());
    EXPECT_FALSE(shown(v, u"shot-slider0")) << "no stroke for a text layer";
    EXPECT_TRUE(static_cast<shot_annotate::Swatch*>(find_element(&v.side_panel(), u"shot-text-bg-#FDE68A"))
                    ->marked());
    // The font menu between the opacity and the text size, the column's width.
    const QRect font = rect_of(v, u"shot-font-dd");
    EXPECT_LT(y_opacity, font.top());
    EXPECT_LT(font.bottom(), y_size);
    EXPECT_EQ(font.size(), QSize(PanelColumn::kWidth - 2 * PanelColumn::kPad, 30));
    // Open, its list hangs under it over the panel.
    m.open_menu = kMenuFont;
    m.mark(kDirtyPanels);
    m.notify();
    v.sync();
    QWidget* list = v.findChild<QWidget*>("shot-font-dd-menu");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible() || !list->isHidden());
    EXPECT_EQ(list->mapTo(&v, QPoint(0, 0)).y(), v.side_panel().mapTo(&v, font.bottomLeft()).y() + 1 + 4);
    EXPECT_NE(list->findChild<QWidget*>("shot-font-0-"), nullptr) << "System first";
    gallery::save(v, "shot-props-font-menu" + suffix);
    m.open_menu = kMenuNone;

    // ---- a step marker: Marker, Text Color, Opacity, the step section, Font, Text Size ----
    show(v, OverlayMode::Step, AnnotateTool::Select);
    gallery::save(v.side_panel(), "shot-props-step" + suffix);
    {
      const int ys[] = {rect_of(v, u"shot-color-swatches").top(),
                        rect_of(v, u"shot-text-color-swatches").top(),
                        rect_of(v, u"shot-slider1").top(),
                        rect_of(v, u"shot-step-dd-in").top(),
                        rect_of(v, u"chip-shot-step-format-decimal").top(),
                        rect_of(v, u"shot-font-dd").top(),
                        rect_of(v, u"shot-slider3").top(),
                        rect_of(v, u"shot-props-divider").top()};
      for (size_t i = 0; i + 1 < std::size(ys); ++i) EXPECT_LT(ys[i], ys[i + 1]) << "row " << i;
    }
    EXPECT_FALSE(shown(v, u"text-bold")) << "bold is the text layer's";
    EXPECT_EQ(rect_of(v, u"shot-step-dd-in").size(), QSize(72, 32));
    EXPECT_EQ(rect_of(v, u"shot-step-fill").top() + rect_of(v, u"shot-step-fill").height() / 2,
              rect_of(v, u"shot-step-dd-in").top() + 16);
    // The shape menu is the shared dropdown: two 32 px rows under the chip,
    // pushing the rest of the column down.
    const int format_closed = rect_of(v, u"chip-shot-step-format-decimal").top();
    m.open_menu = kMenuStepStyle;
    m.mark(kDirtyPanels);
    m.notify();
    v.sync();
    gallery::save(v.side_panel(), "shot-props-step-menu" + suffix);
    const QRect step_menu = rect_of(v, u"shot-step-dd-menu");
    EXPECT_EQ(step_menu.height(), 2 * 32 + 2);
    EXPECT_EQ(step_menu.top(), rect_of(v, u"shot-step-dd-in").bottom() + 1 + 4);
    EXPECT_EQ(rect_of(v, u"shot-step-shape-Square").height(), 32);
    EXPECT_EQ(rect_of(v, u"chip-shot-step-format-decimal").top(), format_closed + 4 + 2 * 32 + 2);
    QWidget* square = find_element(&v.side_panel(), u"shot-step-shape-Square");
    ASSERT_NE(square, nullptr);
    const size_t undo_before = m.undo_stack.size();
    QTest::mouseClick(square, Qt::LeftButton, {}, square->rect().center());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m.doc.layers()[0].layer.content().step_style == orvel_app::OverlayStepStyle::Square; }));
    EXPECT_EQ(m.open_menu, kMenuNone);
    EXPECT_EQ(m.undo_stack.size(), undo_before + 1);
    v.sync();
    EXPECT_FALSE(shown(v, u"shot-step-dd-menu"));

    // ---- the highlighter tool: brush menu and three width chips ----
    show(v, std::nullopt, AnnotateTool::Highlighter);
    m.style.stroke_px = 19.0f;  // as near to 14 as to 24: medium
    m.mark(kDirtyPanels);
    m.notify();
    v.sync();
    gallery::save(v.side_panel(), "shot-props-highlighter" + suffix);
    const QRect thin = rect_of(v, u"chip-shot-stroke-thin");
    const QRect thick = rect_of(v, u"chip-shot-stroke-thick");
    EXPECT_EQ(thin.top(), thick.top());
    EXPECT_EQ(thin.width(), thick.width());
    auto* medium =
        static_cast<shot_annotate::EditorButton*>(find_element(&v.side_panel(), u"chip-shot-stroke-medium"));
    EXPECT_TRUE(medium->active());
    EXPECT_FALSE(
        static_cast<shot_annotate::EditorButton*>(find_element(&v.side_panel(), u"chip-shot-stroke-thin"))
            ->active());
    EXPECT_TRUE(shown(v, u"shot-hl-dd-in"));
    EXPECT_FALSE(shown(v, u"shot-slider0"));

    // ---- the mosaic tool: paint or erase, style menu, block size ----
    show(v, std::nullopt, AnnotateTool::Mosaic);
    m.open_menu = 2;
    m.mark(kDirtyPanels);
    m.notify();
    v.sync();
    gallery::save(v.side_panel(), "shot-props-mosaic" + suffix);
    EXPECT_TRUE(shown(v, u"shot-mosaic-paint") && shown(v, u"shot-mosaic-erase"));
    EXPECT_EQ(rect_of(v, u"shot-mosaic-dd-menu").height(), 6 * 28 + 2) << "six rows need no scrolling";
    EXPECT_TRUE(shown(v, u"shot-slider4"));
    EXPECT_FALSE(shown(v, u"shot-slider5"));
    m.style.mosaic_style = orvel_app::OverlayMosaicStyle::BlurSmooth;
    m.open_menu = kMenuNone;
    m.mark(kDirtyPanels);
    m.notify();
    v.sync();
    EXPECT_TRUE(shown(v, u"shot-slider5")) << "a blur style swaps in the blur slider";
    EXPECT_FALSE(shown(v, u"shot-slider4"));
  });
}

TEST_F(PropsGallery, SwatchMarksFollowTheColourShown) {
  SizedEditor v(state_.get(), picture(800, 500));
  EditorModel& m = v.model();
  m.style.color = "#ef4444";
  m.mark(kDirtyPanels);
  m.notify();
  v.sync();
  auto swatch = [&](QStringView id) { return static_cast<shot_annotate::Swatch*>(find_element(&v, id)); };
  EXPECT_TRUE(swatch(u"shot-color-#EF4444")->marked());
  EXPECT_FALSE(swatch(u"shot-color-custom")->marked());
  m.style.color = "#EF4444FF";
  m.mark(kDirtyPanels);
  m.notify();
  v.sync();
  EXPECT_FALSE(swatch(u"shot-color-#EF4444")->marked());
  EXPECT_TRUE(swatch(u"shot-color-custom")->marked());
  m.style.color = "#00000000";
  m.mark(kDirtyPanels);
  m.notify();
  v.sync();
  EXPECT_TRUE(swatch(u"shot-color-transparent")->marked());
  EXPECT_FALSE(swatch(u"shot-color-custom")->marked());
  gallery::save(v.side_panel(), "shot-props-transparent");
}

}  // namespace
