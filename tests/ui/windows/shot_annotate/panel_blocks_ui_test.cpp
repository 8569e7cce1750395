// The panel blocks shared by the editor's tabs, in a shown editor: swatch
// rows and gradient tiles that keep to one row beside the panel's scroll
// bar, the step section leaving with its context, the hover colour's
// "Copied" confirmation cleared 1.2 s after the latest copy, and a restyle
// remembered in the settings file.
#include <gtest/gtest.h>

#include <QtCore/QThreadPool>
#include <QtTest/QTest>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <chrono>
#include <filesystem>

#include "app/annotate/look_handlers.hpp"
#include "app/annotate/small_actions.hpp"
#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/theme/palette.hpp"
#include "ui/windows/shot_annotate/editor_actions.hpp"
#include "ui/windows/shot_annotate/editor_ui_fixture.hpp"
#include "ui/windows/shot_annotate/panel_blocks.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using orvel_app::OverlayLayer;
using orvel_app::OverlayMode;
using orvel_app::ShotLayer;
using shot_annotate::PanelColumn;
using shot_annotate::SidePanel;
using shot_annotate::SwatchBlock;
namespace gallery = test_support::gallery;

CapturedShot picture(uint32_t w, uint32_t h) { return editor_test::grey_shot(w, h, 0xD0, 0xD0); }

bool wait_for(const std::function<bool()>& done, int ms = 20000) { return QTest::qWaitFor(done, ms); }

class PanelBlocksUi : public editor_test::EditorUiFixture {
 protected:
  PanelBlocksUi() : EditorUiFixture("panel-blocks") {}
  void configure(orvel_app::settings::Settings& s) override { s.screenshot.remember_annotate_style = true; }
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    EditorUiFixture::SetUp();
  }
  void TearDown() override {
    EditorUiFixture::TearDown();
    unsetenv("XDG_CONFIG_HOME");
  }

  static void refresh(ShotAnnotateView& v) {
    v.model().mark(kDirtyAll);
    v.model().notify();
    v.sync();
  }

  static void select(ShotAnnotateView& v, OverlayMode mode) {
    EditorModel& m = v.model();
    m.doc.replace_layers({ShotLayer{mode, OverlayLayer::for_mode(mode), std::nullopt}});
    m.selected_layer = 0;
    refresh(v);
  }

  // The element's place in the column that holds it.
  static QRect in_column(QWidget& column, QStringView id) {
    QWidget* w = find_element(&column, id);
    if (!w || !w->isVisibleTo(&column)) return {};
    return QRect(w->mapTo(&column, QPoint(0, 0)), w->size());
  }

  test_support::TempDir config_{"panel-blocks-config"};
};

TEST_F(PanelBlocksUi, SwatchesAndGradientTilesKeepToOneRowBesideTheScrollBar) {
  ShotAnnotateView v(state_.get(), picture(900, 600), 1, false);
  // Short enough that every tab below scrolls.
  v.resize(ShotAnnotateView::kWidth, 420);
  v.show();
  EditorModel& m = v.model();
  auto* scroll = v.findChild<QScrollArea*>("shot-props-scroll");
  ASSERT_NE(scroll, nullptr);

  select(v, OverlayMode::Text);
  PanelColumn& props = v.side_panel().content(SidePanel::Content::Props);
  ASSERT_TRUE(wait_for(
      [&] { return scroll->verticalScrollBar()->isVisible() && props.width() < PanelColumn::kWidth; }));
  ASSERT_TRUE(
      wait_for([&] { return in_column(props, u"shot-color-swatches").width() == props.inner_width(); }));
  const QRect block = in_column(props, u"shot-color-swatches");
  const QRect white = in_column(props, u"shot-color-#FFFFFF");
  const QRect purple = in_column(props, u"shot-color-#A855F7");
  const QRect custom = in_column(props, u"shot-color-custom");
  EXPECT_EQ(block.left(), PanelColumn::kPad);
  EXPECT_LE(custom.right(), props.width() - PanelColumn::kPad) << "the custom swatch stays inside the column";
  EXPECT_LE(custom.right(), block.right());
  EXPECT_EQ(purple.top(), white.top()) << "eight colours a row";
  EXPECT_EQ(custom.top() - white.top(), 24);
  EXPECT_EQ(in_column(props, u"shot-color-#EF4444").left() - white.left(),
            shot_annotate::Swatch::kSize + SwatchBlock::gap_for(block.width()));
  gallery::save(*scroll, "shot-props-text-scrolling");

  // The background's gradient tiles: five a row, twenty in four rows.
  m.props_tab = PropsTab::Background;
  choose_fill(m, orvel_app::BackgroundFill::Gradient);
  toggle_gradients_expanded(m);
  refresh(v);
  PanelColumn& bg = v.side_panel().content(SidePanel::Content::Background);
  ASSERT_TRUE(wait_for([&] { return bg.isVisible() && bg.width() < PanelColumn::kWidth; }));
  ASSERT_TRUE(wait_for([&] { return !in_column(bg, u"shot-mesh-4").isNull(); }));
  const QRect first = in_column(bg, u"shot-mesh-0");
  EXPECT_EQ(in_column(bg, u"shot-mesh-4").top(), first.top());
  EXPECT_EQ(in_column(bg, u"shot-mesh-4").size(), QSize(36, 36));
  EXPECT_LE(in_column(bg, u"shot-mesh-4").right(), bg.width() - PanelColumn::kPad);
  EXPECT_GT(in_column(bg, u"shot-mesh-5").top(), first.top());
  EXPECT_EQ(in_column(bg, u"shot-mesh-5").left(), first.left());
  EXPECT_EQ(in_column(bg, u"shot-mesh-19").top(), in_column(bg, u"shot-mesh-15").top());
  // The colour pair's two rows fit as well.
  const QRect start = in_column(bg, u"shot-bg-c1-swatches");
  ASSERT_FALSE(start.isNull());
  EXPECT_LE(start.right(), bg.width() - PanelColumn::kPad);
  EXPECT_LT(start.bottom(), in_column(bg, u"shot-bg-c2-swatches").top());
  gallery::save(*scroll, "shot-bg-gradient-scrolling");
}

TEST_F(PanelBlocksUi, TheStepSectionLeavesWithItsContext) {
  editor_test::SizedEditor v(state_.get(), picture(900, 600), 1, 1100);
  v.show();
  PanelColumn& props = v.side_panel().content(SidePanel::Content::Props);
  select(v, OverlayMode::Step);
  ASSERT_FALSE(in_column(props, u"shot-step-dd-in").isNull());
  ASSERT_FALSE(in_column(props, u"chip-shot-step-format-decimal").isNull());
  // An arrow has no step section: none of its controls is left behind.
  select(v, OverlayMode::Arrow);
  for (const char16_t* id : {u"shot-step-dd-in", u"shot-step-fill", u"chip-shot-step-format-decimal",
                             u"chip-step-start-inc", u"shot-step-label", u"chip-shot-size-m"}) {
    EXPECT_TRUE(in_column(props, id).isNull()) << QString::fromUtf16(id).toStdString();
  }
  EXPECT_FALSE(in_column(props, u"shot-head-dd-in").isNull());
}

TEST_F(PanelBlocksUi, TheCopiedConfirmationClearsOnlyAfterTheLatestCopysTime) {
  editor_test::SizedEditor v(state_.get(), picture(900, 600));
  v.show();
  EditorModel& m = v.model();
  m.hover_color = "#1E90FF";
  ASSERT_TRUE(shot_annotate::copy_hover_color(v));
  ASSERT_TRUE(m.hover_color_copied_at);
  EXPECT_TRUE(hover_color_copied(m, EditorModel::Clock::now()));
  // A second copy once the first is some way through its 1.2 s.
  const auto first = *m.hover_color_copied_at;
  ASSERT_TRUE(wait_for([&] { return EditorModel::Clock::now() - first >= std::chrono::milliseconds(600); }));
  ASSERT_TRUE(shot_annotate::copy_hover_color(v));
  const auto second = *m.hover_color_copied_at;
  // The state clears by itself, and not before 1.2 s after the second copy.
  ASSERT_TRUE(wait_for([&] { return !m.hover_color_copied_at.has_value(); }));
  EXPECT_GE(EditorModel::Clock::now() - second, kHoverCopiedFor);
  EXPECT_FALSE(hover_color_copied(m, EditorModel::Clock::now()));
}

TEST_F(PanelBlocksUi, ARestyleIsRememberedInTheSettingsFile) {
  editor_test::SizedEditor v(state_.get(), picture(900, 600), 1, 1100);
  v.show();
  EditorModel& m = v.model();
  select(v, OverlayMode::Arrow);
  ASSERT_FALSE(std::filesystem::exists(config_.path() / "Glimara" / "settings.json"));
  // The arrow entry as the settings file holds it now.
  auto stored = [] { return orvel_app::settings::Settings::load().screenshot.annotate_style_memory; };
  using Prefs = orvel_app::settings::ShotAnnotateToolPrefs;
  struct Case {
    const char16_t* id;  // clicked in the panel
    std::function<bool()> applied;
    std::function<bool(const Prefs&)> remembered;
  };
  const Case cases[] = {
      {u"shot-color-#22C55E", [&] { return m.doc.layers()[0].layer.color.to_hex() == "#22C55E"; },
       [](const Prefs& p) { return p.color == "#22C55E"; }},
      {u"shot-both-ends", [&] { return m.doc.layers()[0].layer.both_ends; },
       [](const Prefs& p) { return p.both_ends == true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.id).toStdString());
    QWidget* w = find_element(&v.side_panel(), c.id);
    ASSERT_NE(w, nullptr);
    const size_t undo = m.undo_stack.size();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    ASSERT_TRUE(wait_for(c.applied));
    EXPECT_EQ(m.undo_stack.size(), undo + 1);
    ASSERT_TRUE(wait_for([&] {
      const orvel_app::settings::ShotAnnotateMemory memory = stored();
      const Prefs* p = memory.get("arrow");
      return p && c.remembered(*p);
    }));
    refresh(v);
  }
}

// Every swatch of the editor's colour rows keeps a ring that stands out
// from the panel behind it by at least 3:1, in both themes.
class SwatchRingsUi : public PanelBlocksUi,
                      public ::testing::WithParamInterface<orvel_app::settings::ThemeMode> {
 protected:
  void configure(orvel_app::settings::Settings& s) override {
    PanelBlocksUi::configure(s);
    s.general.theme = GetParam();
  }
};

TEST_P(SwatchRingsUi, EverySwatchStandsOutFromThePanel) {
  ShotAnnotateView v(state_.get(), picture(900, 600), 1, false);
  v.resize(ShotAnnotateView::kWidth, 700);
  v.show();
  select(v, OverlayMode::Text);
  PanelColumn& props = v.side_panel().content(SidePanel::Content::Props);
  ASSERT_TRUE(wait_for([&] { return !in_column(props, u"shot-color-swatches").isNull(); }));
  QWidget* block = find_element(&props, u"shot-color-swatches");
  ASSERT_NE(block, nullptr);
  const QList<shot_annotate::Swatch*> swatches = block->findChildren<shot_annotate::Swatch*>();
  ASSERT_EQ(swatches.size(), 18) << "sixteen colours, none and custom";
  // The whole window: the panel's colour is painted by the scroll area
  // behind the column.
  const QImage shot = v.grab().toImage();
  const qreal dpr = shot.devicePixelRatio();
  const auto at = [&](int x, int y) { return shot.pixelColor(QPoint(int(x * dpr), int(y * dpr))); };
  for (shot_annotate::Swatch* sw : swatches) {
    SCOPED_TRACE(sw->objectName().toStdString());
    const QPoint corner = sw->mapTo(&v, QPoint(0, 0));
    const int y = corner.y() + sw->height() / 2;
    const QColor behind = at(corner.x() - 1, y);
    const double edge = std::max(theme::contrast_ratio(at(corner.x(), y), behind),
                                 theme::contrast_ratio(at(corner.x() + 1, y), behind));
    EXPECT_GE(edge, 3.0) << "edge " << at(corner.x() + 1, y).name().toStdString() << " on "
                         << behind.name().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, SwatchRingsUi,
                         ::testing::Values(orvel_app::settings::ThemeMode::Dark,
                                           orvel_app::settings::ThemeMode::Light),
                         [](const auto& info) {
                           return info.param == orvel_app::settings::ThemeMode::Dark ? "Dark" : "Light";
                         });

}  // namespace
