// Pictures of the editor's image overlay panel (steady and flashing) and of
// the watermark tab (visible and invisible), in English and Chinese, with
// the sizes and places the panels fix.
#include <gtest/gtest.h>

#include <QtCore/QThreadPool>
#include <QtTest/QTest>

#include "app/annotate/overlays.hpp"
#include "app/annotate/text_edit.hpp"
#include "app/annotate/watermark.hpp"
#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/editor_ui_fixture.hpp"
#include "ui/windows/shot_annotate/panel_blocks.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using editor_test::SizedEditor;
namespace gallery = test_support::gallery;

// Whether the element exists and is shown within `root`.
bool shown(const QWidget* root, QStringView id) {
  const QWidget* w = orvel_ui::find_element(root, id);
  return w != nullptr && w->isVisibleTo(root);
}

CapturedShot picture(uint32_t w, uint32_t h) {
  return editor_test::painted_shot(w, h, [&](uint32_t x, uint32_t y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(200 - y * 80 / h);
    p[1] = static_cast<uint8_t>(150 + x * 60 / w);
    p[2] = static_cast<uint8_t>(90);
  });
}

class OverlaysGallery : public editor_test::EditorUiFixture {
 protected:
  OverlaysGallery() : EditorUiFixture("overlays-gallery") {}
  static QRect rect_of(ShotAnnotateView& v, QStringView id) {
    return element_rect_in(&v, id).value_or(QRect());
  }
};

TEST_F(OverlaysGallery, ImageOverlayPanelSteadyAndFlashing) {
  in_each_locale([&](const std::string& suffix) {
    SizedEditor v(state_.get(), picture(1200, 700));
    ASSERT_TRUE(settle(v));
    auto& m = v.model();
    std::vector<uint8_t> px(size_t{400} * 300 * 4, 255);
    for (size_t i = 0; i < px.size(); i += 4) px[i + 1] = 60;
    ASSERT_EQ(add_image_overlay(m, share_pixels(std::move(px)), 400, 300, "after"), OverlayRefusal::None);
    m.image_overlays[0].opacity = 0.72f;
    ASSERT_TRUE(settle(v));
    v.sync();
    gallery::save(v, "shot-overlay-panel" + suffix);

    // 14 px in from the column's edges; the two buttons of a row share it.
    const QRect column = rect_of(v, u"shot-overlay-panel");
    const QRect replace = rect_of(v, u"shot-ov-replace");
    const QRect swap = rect_of(v, u"shot-ov-swap");
    EXPECT_EQ(replace.left() - column.left(), 14);
    EXPECT_EQ(replace.height(), 26);
    EXPECT_EQ(swap.left() - replace.right() - 1, 6);
    EXPECT_EQ(replace.width(), swap.width());
    EXPECT_EQ(rect_of(v, u"shot-ov-mode0").height(), 28);
    EXPECT_EQ(rect_of(v, u"shot-ov-opacity").height(), 24);
    EXPECT_FALSE(shown(&v, u"shot-ov-play"));

    set_compare_mode(m, true);
    set_flash_interval(m, 750);
    toggle_compare_flash(m);  // paused: the picture shows the overlay
    ASSERT_TRUE(settle(v));
    v.sync();
    gallery::save(v, "shot-overlay-panel-flash" + suffix);
    EXPECT_EQ(rect_of(v, u"shot-ov-play").size(), QSize(28, 28));
    EXPECT_EQ(rect_of(v, u"chip-shot-ov-ms-750").height(), 24);
    EXPECT_FALSE(shown(&v, u"shot-ov-opacity"));
    EXPECT_FALSE(shown(&v, u"shot-ov-blend0"));
  });
}

TEST_F(OverlaysGallery, WatermarkTabVisibleAndInvisible) {
  in_each_locale([&](const std::string& suffix) {
    SizedEditor v(state_.get(), picture(1200, 700));
    ASSERT_TRUE(settle(v));
    auto& m = v.model();
    m.props_tab = PropsTab::Watermark;
    m.mark(kDirtyPanels);
    m.notify();
    ASSERT_TRUE(settle(v));
    v.sync();
    gallery::save(v, "shot-watermark-tab-empty" + suffix);
    // With no watermark the tab shows the defaults.
    EXPECT_FALSE(m.look.watermark);
    EXPECT_EQ(rect_of(v, u"shot-watermark-field").height(), 32);
    EXPECT_EQ(rect_of(v, u"shot-wm-0").height(), 28);
    const QRect tile = rect_of(v, u"shot-wm-0");
    const QRect tl = rect_of(v, u"shot-wm-1");
    EXPECT_EQ(tl.left() - tile.right() - 1, 4);
    EXPECT_EQ(tile.width(), tl.width());

    edit_watermark(m, std::nullopt, [&](orvel_app::ShotWatermark& w) {
      w.text = suffix == "-en-US" ? "Confidential" : "机密";
      w.anchor = orvel_app::WatermarkAnchor::BottomRight;
      w.bold = true;
    });
    ASSERT_TRUE(settle(v));
    v.sync();
    gallery::save(v, "shot-watermark-tab-visible" + suffix);
    // The font menu takes the row beside the 32 px bold button; the colour
    // swatches follow.
    const QRect font = rect_of(v, u"shot-wm-font");
    const QRect bold = rect_of(v, u"shot-wm-bold");
    EXPECT_EQ(bold.size(), QSize(32, 32));
    EXPECT_EQ(font.height(), 30);
    EXPECT_EQ(font.top(), bold.top() + 1);
    EXPECT_EQ(bold.left() - font.right() - 1, 6);
    const QRect colours = rect_of(v, u"shot-wm-color-swatches");
    EXPECT_EQ(colours.size(), QSize(210, 42));
    EXPECT_GT(colours.top(), bold.bottom());
    EXPECT_TRUE(
        static_cast<shot_annotate::Swatch*>(orvel_ui::find_element(&v, u"shot-wm-color-#FFFFFF"))->marked());
    m.open_menu = kMenuFont;
    m.mark(kDirtyPanels);
    m.notify();
    v.sync();
    EXPECT_TRUE(shown(&v, u"shot-wm-font-menu"));
    gallery::save(v, "shot-watermark-font-menu" + suffix);
    m.open_menu = kMenuNone;

    edit_watermark(m, std::nullopt, [](orvel_app::ShotWatermark& w) { w.digital = true; });
    ASSERT_TRUE(settle(v));
    v.sync();
    gallery::save(v, "shot-watermark-tab-invisible" + suffix);
    EXPECT_EQ(rect_of(v, u"shot-wm-digital-chip").height(), 22);
    EXPECT_FALSE(shown(&v, u"shot-wm-slider0"));
    EXPECT_FALSE(shown(&v, u"shot-wm-bold"));
    EXPECT_FALSE(shown(&v, u"shot-wm-font"));
    EXPECT_FALSE(shown(&v, u"shot-wm-color-swatches"));
  });
}

}  // namespace
