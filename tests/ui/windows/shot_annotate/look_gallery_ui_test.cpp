// Pictures of the editor's 3D and transform tabs and of a shot tilted in 3D
// with a reflection on a gradient background, in English and Chinese; plus
// the sizes and selections the tabs fix.
#include <gtest/gtest.h>

#include <QtCore/QThreadPool>
#include <QtTest/QTest>

#include "app/annotate/look_edit.hpp"
#include "app/document/look_state.hpp"
#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/editor_ui_fixture.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using editor_test::SizedEditor;
namespace gallery = test_support::gallery;

CapturedShot picture(uint32_t w, uint32_t h) {
  return editor_test::painted_shot(w, h, [&](uint32_t x, uint32_t y, uint8_t* p) {
    const bool bar = y < h / 10;
    const bool band = (y / 60) % 3 == 1;
    p[0] = static_cast<uint8_t>(bar ? 90 : band ? 236 : 250 - x * 40 / w);
    p[1] = static_cast<uint8_t>(bar ? 60 : band ? 220 : 246);
    p[2] = static_cast<uint8_t>(bar ? 40 : band ? 200 : 248);
  });
}

class LookGallery : public editor_test::EditorUiFixture {
 protected:
  LookGallery() : EditorUiFixture("gallery-look") {}
  static shot_annotate::PanelColumn& shown(ShotAnnotateView& v) {
    return v.side_panel().content(v.side_panel().shown());
  }
  static QWidget* child(QWidget& w, const char* id) { return w.findChild<QWidget*>(QString::fromLatin1(id)); }
};

TEST_F(LookGallery, ThreeDAndTransformTabsAndATiltedShot) {
  in_each_locale([&](const std::string& suffix) {
    SizedEditor v(state_.get(), picture(1600, 1000));
    ASSERT_TRUE(settle(v));
    EditorModel& m = v.model();

    // The 3D tab without a tilt: Flat selected, neutral values shown.
    v.side_panel().choose_tab(PropsTab::ThreeD);
    v.sync();
    shot_annotate::PanelColumn& tab = shown(v);
    EXPECT_EQ(tab.objectName(), QStringLiteral("shot-3d-panel"));
    auto* flat = child(tab, "chip-d3-preset-flat");
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->height(), 24);
    EXPECT_EQ(flat->accessibleName(), i18n::t("shot-3d-preset-flat"));
    auto* std_lens = child(tab, "chip-d3-focal-std");
    ASSERT_NE(std_lens, nullptr);
    EXPECT_EQ(child(tab, "d3-focus-pick")->height(), 28);
    auto* yaw = static_cast<shot_annotate::PanelSlider*>(child(tab, "shot-d3-slider0"));
    ASSERT_NE(yaw, nullptr);
    EXPECT_FLOAT_EQ(yaw->fraction(), 0.5f) << "yaw 0 sits in the middle of -50..50";
    gallery::save(v, "shot-annotate-3d-tab-flat" + suffix);

    // A tilted shot with a reflection on a gradient background.
    m.look.background.reset();
    orvel_app::look::set_background_fill(m.look.background, m.look.canvas_radius,
                                         orvel_app::BackgroundFill::Gradient);
    choose_3d_look(m, orvel_app::Shot3dPreset::Hero);
    m.look.shot3d->reflection = 0.4f;
    commit_shot3d(m);
    ASSERT_TRUE(settle(v));
    v.sync();
    ASSERT_TRUE(m.compose_preview && m.compose_preview->quad);
    EXPECT_LE(m.compose_preview->size.width, 2048u);
    EXPECT_LE(m.compose_preview->size.width, m.display_size.width) << "composed at the display size";
    gallery::save(v, "shot-annotate-tilted" + suffix);

    // Product selected, lens Standard, Round bokeh.
    v.sync();
    EXPECT_EQ(flat->accessibleName(), i18n::t("shot-3d-preset-flat"));
    v.side_panel().choose_tab(PropsTab::Transform);
    m.look.transform.rotate = 45;  // counts as 0
    v.sync();
    shot_annotate::PanelColumn& xform = shown(v);
    EXPECT_EQ(xform.objectName(), QStringLiteral("shot-transform-panel"));
    int width = -1;
    for (const char* id :
         {"shot-xform-rot-0", "shot-xform-rot-90", "shot-xform-rot-180", "shot-xform-rot-270"}) {
      QWidget* chip = child(xform, id);
      ASSERT_NE(chip, nullptr) << id;
      EXPECT_EQ(chip->height(), 28);
      if (width >= 0) {
        EXPECT_NEAR(chip->width(), width, 1) << "four equal shares";
      }
      width = chip->width();
    }
    EXPECT_EQ(child(xform, "shot-xform-rot-0")->toolTip(), i18n::t("shot-transform-0"));
    EXPECT_EQ(child(xform, "shot-xform-flip-h")->accessibleName(), i18n::t("shot-transform-flip-h"));
    gallery::save(v, "shot-annotate-transform-tab" + suffix);

    v.side_panel().choose_tab(PropsTab::ThreeD);
    v.sync();
    gallery::save(v, "shot-annotate-3d-tab" + suffix);
  });
}

}  // namespace
