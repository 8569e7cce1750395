// Pictures of the background tab for people to look at, in English and
// Chinese: the panel for each fill, the gradient editor linear and radial,
// and the preset menu with its rows, name field and default list; plus the
// sizes the layout fixes.
#include <gtest/gtest.h>

#include <QtCore/QThreadPool>
#include <QtTest/QTest>

#include "app/annotate/look_handlers.hpp"
#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/editor_ui_fixture.hpp"
#include "ui/windows/shot_annotate/panel_blocks.hpp"
#include "ui/windows/shot_annotate/preset_menu.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using editor_test::SizedEditor;
using orvel_app::BackgroundFill;
namespace gallery = test_support::gallery;

CapturedShot picture(uint32_t w, uint32_t h) {
  return editor_test::painted_shot(w, h, [&](uint32_t x, uint32_t, uint8_t* p) {
    p[0] = 240;
    p[1] = static_cast<uint8_t>(200 + x * 40 / w);
    p[2] = 230;
  });
}

class BackgroundGallery : public editor_test::EditorUiFixture {
 protected:
  BackgroundGallery() : EditorUiFixture("gallery-background") {}
  static QWidget* child(QWidget* root, const QString& id) { return root->findChild<QWidget*>(id); }
  static bool shown(QWidget& column, const QString& id) {
    QWidget* w = child(&column, id);
    return w && w->isVisibleTo(&column);
  }
};

TEST_F(BackgroundGallery, PanelPerFillGradientEditorAndPresetMenu) {
  in_each_locale([&](const std::string& suffix) {
    SizedEditor v(state_.get(), picture(1200, 800));
    EditorModel& m = v.model();
    m.bg_panel.store_folder = dir_.path() / ("presets" + suffix);
    m.props_tab = PropsTab::Background;
    m.mark(kDirtyAll);
    m.notify();
    QWidget& column = v.side_panel().content(shot_annotate::SidePanel::Content::Background);

    struct Case {
      const char* name;
      std::optional<BackgroundFill> fill;
    };
    const Case cases[] = {{"none", std::nullopt},           {"transparent", BackgroundFill::Transparent},
                          {"solid", BackgroundFill::Solid}, {"gradient", BackgroundFill::Gradient},
                          {"image", BackgroundFill::Image}, {"wallpaper", BackgroundFill::Wallpaper}};
    for (const Case& c : cases) {
      choose_fill(m, c.fill);
      v.sync();
      gallery::save(column, std::string("shot-bg-panel-") + c.name + suffix);
      EXPECT_EQ(child(&column, "chip-bg-fill-solid")->height(), 24);
      EXPECT_EQ(child(&column, "bg-fill-transparent")->size(), QSize(72, 24));
      if (!c.fill) {
        EXPECT_FALSE(child(&column, "shot-bg-slider-2")->isHidden()) << "the bare corners";
        EXPECT_TRUE(child(&column, "shot-bg-slider-0")->isHidden());
        continue;
      }
      EXPECT_EQ(child(&column, "bg-align-0")->size(), QSize(40, 28));
      EXPECT_EQ(child(&column, "bg-align-1")->x() - child(&column, "bg-align-0")->x(), 46);
      EXPECT_EQ(child(&column, "shot-out-w")->size(), QSize(64, 26));
      EXPECT_EQ(child(&column, "shot-out-swap")->size(), QSize(26, 26));
      // The colour rows: the solid colour, or the two ends of a pair gradient.
      EXPECT_EQ(shown(column, "shot-bg-sc-swatches"), c.fill == BackgroundFill::Solid);
      EXPECT_EQ(shown(column, "shot-bg-c1-swatches"), c.fill == BackgroundFill::Gradient);
      EXPECT_EQ(shown(column, "shot-bg-c2-swatches"), c.fill == BackgroundFill::Gradient);
      if (c.fill == BackgroundFill::Solid) {
        EXPECT_EQ(child(&column, "shot-bg-sc-swatches")->size(), QSize(210, 42));
        // "#1C1C1E" is none of the sixteen: the custom swatch shows it.
        auto* custom = static_cast<shot_annotate::Swatch*>(child(&column, "shot-bg-sc-custom"));
        EXPECT_TRUE(custom->marked());
        EXPECT_GT(child(&column, "shot-bg-sc-swatches")->y(), child(&column, "chip-bg-fill-solid")->y());
        EXPECT_LT(child(&column, "shot-bg-sc-swatches")->y(), child(&column, "shot-bg-slider-0")->y());
      }
      if (c.fill == BackgroundFill::Gradient) {
        EXPECT_EQ(child(&column, "shot-mesh-0")->size(), QSize(36, 36));
        EXPECT_TRUE(child(&column, "shot-mesh-5")->isHidden()) << "five while collapsed";
        EXPECT_LT(child(&column, "shot-mesh-0")->y(), child(&column, "shot-bg-c1-swatches")->y());
        EXPECT_LT(child(&column, "shot-bg-c2-swatches")->y(), child(&column, "shot-grad-advanced")->y());
      }
      if (c.fill == BackgroundFill::Image) {
        EXPECT_EQ(child(&column, "shot-bg-img-preview")->height(), 96);
      }
      if (c.fill == BackgroundFill::Wallpaper) {
        EXPECT_EQ(child(&column, "bg-blur-0")->size(), QSize(26, 28));
        EXPECT_FALSE(child(&column, "chip-pack-star")->isHidden());
      }
    }

    // The gradient editor, linear with three stops, then radial.
    choose_fill(m, BackgroundFill::Gradient);
    toggle_gradients_expanded(m);
    toggle_gradient_advanced(m);
    gradient_track_press(m, 0.4f);
    gradient_track_release(m);
    gradient_set_direction(m, 3);
    v.sync();
    gallery::save(column, "shot-bg-gradient-linear" + suffix);
    EXPECT_FALSE(child(&column, "shot-mesh-19")->isHidden());
    EXPECT_EQ(child(&column, "shot-gstop-at")->height(), 24);
    EXPECT_EQ(child(&column, "shot-gstop-0")->size(), QSize(18, 18));
    EXPECT_FALSE(child(&column, "shot-gstop-del")->isHidden());
    EXPECT_FALSE(child(&column, "grad-dir-gdir-dr")->isHidden());
    EXPECT_TRUE(static_cast<shot_annotate::EditorButton*>(child(&column, "grad-dir-gdir-dr"))->active());
    // The selected stop's colours under the track; the pair's rows make way
    // for the stops.
    {
      const size_t sel = m.bg_panel.selected_gradient_stop;
      for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(shown(column, QStringLiteral("shot-bg-st%1-swatches").arg(i)), i == sel) << i;
      }
      EXPECT_GT(child(&column, QStringLiteral("shot-bg-st%1-swatches").arg(sel))->y(),
                child(&column, "shot-gstop-at")->y());
      EXPECT_FALSE(shown(column, "shot-bg-c1-swatches"));
    }
    gradient_set_kind(m, orvel_app::scene::GradientSpread::Radial);
    gradient_set_size(m, 1.35f);
    v.sync();
    gallery::save(column, "shot-bg-gradient-radial" + suffix);
    EXPECT_TRUE(child(&column, "grad-dir-gdir-dr")->isHidden());
    EXPECT_FALSE(child(&column, "grad-pos-4")->isHidden());
    EXPECT_TRUE(static_cast<shot_annotate::EditorButton*>(child(&column, "chip-gsz-wide"))->active());

    // The preset menu: two presets, the name field, the default list.
    m.bg_panel.preset_name = "Sunset 4K";
    ASSERT_TRUE(save_preset(m, "", "failed"));
    choose_fill(m, BackgroundFill::Solid);
    m.bg_panel.preset_name = "Plain dark";
    ASSERT_TRUE(save_preset(m, "", "failed"));
    set_default_preset(m, m.bg_panel.presets.back().id);
    shot_annotate::toggle_preset_menu(v);
    v.sync();
    auto* menu = shot_annotate::PresetMenu::find(v);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->width(), shot_annotate::PresetMenu::kWidth);
    EXPECT_FALSE(child(menu, "shot-bg-preset-add")->isHidden());
    gallery::save(*menu, "shot-bg-preset-menu" + suffix);
    begin_preset_name(m, shot_annotate::current_look_summary(v), 0);
    toggle_default_list(m);
    m.bg_panel.preset_name_editing = true;
    v.sync();
    QTest::qWait(20);
    EXPECT_FALSE(child(menu, "shot-bg-preset-name")->isHidden());
    EXPECT_FALSE(child(menu, "shot-bg-pre-def-none")->isHidden());
    gallery::save(*menu, "shot-bg-preset-menu-open" + suffix);
    gallery::save(v, "shot-bg-editor" + suffix);
    close_preset_menu(m);
  });
}

}  // namespace
