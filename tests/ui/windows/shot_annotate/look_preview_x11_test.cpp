// The canvas picture of a real editor under openbox, as the screen shows it:
// a watermark typed into the watermark tab through XTest appears on the
// canvas as it does in the outputs, and on a shot with a background an
// arrow drawn on the canvas is drawn onto the composed background without
// composing it again.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include "app/annotate/look_handlers.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/look_preview.hpp"

namespace {

using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using picker_test::wait_for;
using namespace editor_test;

constexpr uint8_t kGrey = 40;

class LookPreviewX11 : public editor_test::EditorX11Fixture {
 protected:
  // The shot's part of the screen once the picture is settled.
  static QImage shown_shot(ShotAnnotateView* v) {
    EditorModel& m = v->model();
    if (!wait_for([&] { return !m.compose_dirty && !m.compose_running && m.compose_preview; })) return {};
    QTest::qWait(200);
    const QPoint a = at(v, 0.05f, 0.05f);
    const QPoint b = at(v, 0.95f, 0.95f);
    return grab_screen(QRect(a, QSize(b.x() - a.x(), b.y() - a.y()))).convertToFormat(QImage::Format_ARGB32);
  }

  static int differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        const QRgb p = a.pixel(x, y);
        const QRgb q = b.pixel(x, y);
        n += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) >
             30;
      }
    }
    return n;
  }
};

TEST_F(LookPreviewX11, ATypedWatermarkShowsOnTheCanvas) {
  ShotAnnotateView* v = open_placed(grey_shot(600, 400, kGrey));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  const QImage before = shown_shot(v);
  ASSERT_FALSE(before.isNull());

  ASSERT_TRUE(click_until(centre_of(v, u"props-tab3"), [&] { return m.props_tab == PropsTab::Watermark; }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-watermark-field"), [&] { return m.watermark_editing; }));
  ASSERT_TRUE(type_text("GLIMARA PREVIEW"));
  ASSERT_TRUE(wait_for([&] { return m.look.watermark && m.look.watermark->text == "GLIMARA PREVIEW"; }));
  picker_test::tap("Return");
  picker_test::sync_server();
  ASSERT_TRUE(wait_for([&] { return !m.watermark_editing; }));

  // The tiled text in white at the default opacity lightens the grey shot
  // in many places, on screen as in the picture the canvas holds.
  const QImage after = shown_shot(v);
  ASSERT_FALSE(after.isNull());
  EXPECT_GT(differing(before, after), 500);
  size_t lighter = 0;
  const auto& px = *m.compose_preview->pixels;
  for (size_t i = 0; i + 4 <= px.size(); i += 4) lighter += px[i + 2] > kGrey + 20;
  EXPECT_GT(lighter, 500u);
}

TEST_F(LookPreviewX11, AnArrowOnAShotWithABackgroundIsDrawnOntoTheComposedBackground) {
  ShotAnnotateView* v = open_placed(grey_shot(600, 400, kGrey));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  choose_fill(m, orvel_app::BackgroundFill::Solid);
  ASSERT_TRUE(wait_for([&] { return m.compose_preview && m.compose_preview->inset && !m.compose_running; }));
  ASSERT_TRUE(wait_for([&] { return shot_annotate::preview_caches_of(*v)->bakes() == 1; }));
  const QImage before = shown_shot(v);
  ASSERT_FALSE(before.isNull());

  ASSERT_TRUE(click_until(centre_of(v, u"shot-tool-arrow"), [&] { return m.tool == AnnotateTool::Arrow; }));
  drag(v, at(v, 0.2f, 0.3f), at(v, 0.7f, 0.6f));
  ASSERT_TRUE(wait_for([&] { return m.doc.layers().size() == 1 && !m.drag; }));

  const QImage after = shown_shot(v);
  ASSERT_FALSE(after.isNull());
  EXPECT_GT(differing(before, after), 100) << "the arrow is on screen";
  EXPECT_EQ(shot_annotate::preview_caches_of(*v)->bakes(), 1u) << "the background was not composed again";
}

}  // namespace
