// Pictures of the crop tool's controls, in English and Chinese: the size
// popover in pixels and in percent with a field being typed, the action bar
// under the crop, and the slice Cut button; plus the sizes and places the
// layout fixes.
#include <gtest/gtest.h>

#include <QtCore/QThreadPool>
#include <QtTest/QTest>

#include "app/annotate/crop.hpp"
#include "app/annotate/tools.hpp"
#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/crop_popover.hpp"
#include "ui/windows/shot_annotate/editor_ui_fixture.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using editor_test::SizedEditor;
namespace gallery = test_support::gallery;

CapturedShot picture(uint32_t w, uint32_t h) {
  return editor_test::painted_shot(w, h, [&](uint32_t x, uint32_t y, uint8_t* p) {
    const bool band = (y / 60) % 3 == 0;
    p[0] = static_cast<uint8_t>(band ? 200 : 250 - x * 60 / w);
    p[1] = static_cast<uint8_t>(band ? 180 : 240);
    p[2] = static_cast<uint8_t>(band ? 120 : 230 - y * 60 / h);
  });
}

class CropGallery : public editor_test::EditorUiFixture {
 protected:
  CropGallery() : EditorUiFixture("gallery-crop") {}
  static QRect in_view(ShotAnnotateView& v, QStringView id) {
    QWidget* w = find_element(&v, id);
    return w ? QRect(w->mapTo(&v, QPoint(0, 0)), w->size()) : QRect();
  }
};

TEST_F(CropGallery, CropPopoverInPixelsAndPercent) {
  in_each_locale([&](const std::string& suffix) {
    SizedEditor v(state_.get(), picture(1600, 900));
    ASSERT_TRUE(settle(v));
    EditorModel& m = v.model();
    v.choose_tool(AnnotateTool::Crop);
    m.crop_rect = {0.1f, 0.1f, 0.5f, 0.6f};
    toggle_crop_popover(m);
    v.sync();
    QTest::qWait(50);
    v.sync();

    auto* chip = static_cast<shot_annotate::PillButton*>(find_element(&v, u"shot-crop-size"));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->label(), QStringLiteral("800 \u00D7 540 ") + i18n::t("shot-crop-unit-px"));
    EXPECT_EQ(chip->height(), 28);
    const QRect pop = in_view(v, u"shot-crop-pop");
    ASSERT_FALSE(pop.isEmpty());
    for (const char16_t* id : {u"shot-crop-dim-w", u"shot-crop-dim-h"}) {
      EXPECT_EQ(in_view(v, id).size(), QSize(88, 28)) << QString::fromUtf16(id).toStdString();
    }
    EXPECT_EQ(in_view(v, u"shot-crop-lock").size(), QSize(28, 28));
    EXPECT_EQ(in_view(v, u"shot-crop-dim-w").top(), in_view(v, u"shot-crop-lock").top());
    EXPECT_EQ(in_view(v, u"shot-crop-unit-px").height(), 26);
    // Cancel and Resize end at the panel's right padding, Resize last.
    EXPECT_LT(in_view(v, u"shot-crop-pop-cancel").right(), in_view(v, u"shot-crop-pop-apply").left());
    EXPECT_GE(pop.right(), in_view(v, u"shot-crop-pop-apply").right() + 14);
    // The action bar hangs under the crop rectangle.
    const QRect bar = in_view(v, u"shot-crop-actions");
    ASSERT_FALSE(bar.isEmpty());
    EXPECT_EQ(bar.height(), 36);
    const auto crop = crop_view_rect(m.canvas_view(), m.crop_rect, std::nullopt);
    ASSERT_TRUE(crop);
    // The crop rectangle is in the canvas's pixels.
    const QRect canvas = in_view(v, u"shot-annotate-canvas");
    EXPECT_EQ(bar.top(), canvas.top() + static_cast<int>(std::lround(crop->y + crop->h + 10)));
    EXPECT_EQ(bar.left(),
              canvas.left() + static_cast<int>(std::lround(std::max(crop->x + crop->w / 2 - 168.0f, 8.0f))));
    gallery::save(v, "shot-annotate-crop-px" + suffix);

    choose_crop_unit(m, CropUnit::Percent);
    begin_crop_field(m, CropDimension::Width);
    m.crop_size_text = "33.5";
    v.sync();
    QTest::qWait(50);
    v.sync();
    EXPECT_EQ(chip->label(), QStringLiteral("50 \u00D7 60 ") + i18n::t("shot-crop-unit-percent"));
    auto* field = static_cast<QLineEdit*>(find_element(&v, u"shot-crop-dim-w"));
    EXPECT_EQ(field->text(), QStringLiteral("33.5"));
    EXPECT_EQ(static_cast<QLineEdit*>(find_element(&v, u"shot-crop-dim-h"))->text(), QStringLiteral("60"));
    gallery::save(v, "shot-annotate-crop-pct" + suffix);

    // The slice band's Cut button with the select tool.
    cancel_crop_popover(m);
    v.choose_tool(AnnotateTool::Select);
    m.slice_band = std::pair{0.3f, 0.45f};
    m.mark(kDirtyAll);
    m.notify();
    v.sync();
    QTest::qWait(50);
    const QRect cut = in_view(v, u"shot-slice-cut");
    EXPECT_EQ(cut.height(), 28);
    EXPECT_FALSE(find_element(&v, u"shot-crop-pop")->isVisible());
    gallery::save(v, "shot-annotate-slice-cut" + suffix);
  });
}

}  // namespace
