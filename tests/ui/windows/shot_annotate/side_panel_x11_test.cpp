// The editor's side panel on a real X server: where it sits, the tab strip
// switching tabs by real clicks, and the annotate tab giving way to the
// image overlay's panel while an overlay is selected.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QScrollArea>

#include "app/annotate/overlays.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace {

using namespace orvel_ui::windows;
using orvel_app::annotate::PropsTab;
using picker_test::wait_for;
using shot_annotate::SidePanel;

class SidePanelX11 : public editor_test::EditorX11Fixture {};

TEST_F(SidePanelX11, SitsAtTheRightEdgeBelowTheTopBarAndItsTabsSwitchByClicks) {
  ShotAnnotateView* v = open_editor(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  auto& m = v->model();
  const auto panel = element_rect_in(v, u"shot-props-panel");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->width(), SidePanel::kWidth);
  EXPECT_EQ(panel->right(), v->width() - 1);
  EXPECT_EQ(panel->top(), ShotAnnotateView::kTopBarHeight);
  EXPECT_EQ(panel->bottom(), v->height() - 1);
  const auto scroll = element_rect_in(v, u"shot-props-scroll");
  ASSERT_TRUE(scroll);
  EXPECT_EQ(scroll->left(), panel->left() + SidePanel::kStripWidth + 1);
  EXPECT_EQ(scroll->right(), panel->right());

  // The annotate tab is shown first; its button is first and drawn active.
  EXPECT_EQ(m.props_tab, PropsTab::Annotate);
  const auto annotate_tab = element_rect_in(v, u"props-tab1");
  const auto background_tab = element_rect_in(v, u"props-tab0");
  ASSERT_TRUE(annotate_tab && background_tab);
  EXPECT_EQ(annotate_tab->size(), QSize(28, 28));
  EXPECT_EQ(background_tab->top() - annotate_tab->top(), 28 + 6);
  EXPECT_EQ(annotate_tab->top(), panel->top() + 10);

  struct Case {
    const char16_t* button;
    PropsTab tab;
    SidePanel::Content content;
  };
  const Case cases[] = {
      {u"props-tab0", PropsTab::Background, SidePanel::Content::Background},
      {u"props-tab4", PropsTab::ThreeD, SidePanel::Content::ThreeD},
      {u"props-tab3", PropsTab::Watermark, SidePanel::Content::Watermark},
      {u"props-tab2", PropsTab::Transform, SidePanel::Content::Transform},
      {u"props-tab1", PropsTab::Annotate, SidePanel::Content::Props},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(click_until(centre_of(v, c.button), [&] { return m.props_tab == c.tab; }))
        << QString::fromUtf16(c.button).toStdString();
    ASSERT_TRUE(wait_for([&] { return v->side_panel().shown() == c.content; }));
    auto* area = v->findChild<QScrollArea*>("shot-props-scroll");
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->widget(), &v->side_panel().content(c.content));
  }
}

TEST_F(SidePanelX11, AnImageOverlaySelectedTakesTheAnnotateTabUntilDeselected) {
  ShotAnnotateView* v = open_editor(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  auto& m = v->model();
  std::vector<uint8_t> px(40 * 30 * 4, 200);
  ASSERT_EQ(orvel_app::annotate::add_image_overlay(m, share_pixels(std::move(px)), 40, 30, "p.png"),
            orvel_app::annotate::OverlayRefusal::None);
  ASSERT_TRUE(m.selected_overlay);
  ASSERT_TRUE(wait_for([&] { return v->side_panel().shown() == SidePanel::Content::ImageOverlay; }));
  auto* area = v->findChild<QScrollArea*>("shot-props-scroll");
  ASSERT_TRUE(
      wait_for([&] { return area->widget() == &v->side_panel().content(SidePanel::Content::ImageOverlay); }));
  m.selected_overlay.reset();
  m.mark(orvel_app::annotate::kDirtySelection);
  m.notify();
  ASSERT_TRUE(
      wait_for([&] { return area->widget() == &v->side_panel().content(SidePanel::Content::Props); }));
  EXPECT_EQ(m.props_tab, PropsTab::Annotate);
}

}  // namespace
