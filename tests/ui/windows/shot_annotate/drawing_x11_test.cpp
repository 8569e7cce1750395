// Drawing in a real editor window under openbox, driven by XTest as a user
// would: the tool chips, drags on the canvas for every tool, the modifier
// keys (Shift locks the axis, Alt squares and duplicates), a drag released
// outside the canvas, undo after a whole drag, the layer clipboard between
// two editors, the remembered tool styles and the cursors over the handles.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/annotate/hit_test.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/annotate/selection.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_app::OverlayMode;
using orvel_app::annotate::AnnotateTool;
using orvel_app::annotate::EditorModel;
using picker_test::wait_for;

class EditorDrawingX11 : public editor_test::EditorX11Fixture {
 protected:
  // An editor placed at the screen's top-left corner: centred on the
  // 1200 px monitor the 1432 px window would start off screen, tool bar and
  // all.
  ShotAnnotateView* open_placed(const CapturedShot& shot) {
    ShotAnnotateView* v = open_editor(shot);
    if (!v) return nullptr;
    v->window()->move(0, 0);
    if (!wait_for(
            [&] { return v->mapToGlobal(QPoint(0, 0)).x() >= 0 && v->mapToGlobal(QPoint(0, 0)).x() < 40; }))
      return nullptr;
    QTest::qWait(100);
    return v;
  }

  // The global screen point of the normalised image point (u, v); the
  // model maps image points to canvas-local pixels.
  static QPoint at(ShotAnnotateView* v, float u, float w) {
    const auto p = v->model().image_to_view(u, w);
    auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
    return canvas->mapToGlobal(
        QPoint(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))));
  }

  // Waits until the window is the active one, so that keys reach it.
  static bool activate(ShotAnnotateView* v) {
    v->window()->activateWindow();
    v->window()->raise();
    return wait_for([&] { return v->window()->isActiveWindow(); });
  }

  static bool choose(ShotAnnotateView* v, AnnotateTool tool, const char* chip) {
    if (v->model().tool == tool) return true;
    return click_until(centre_of(v, QString::fromLatin1(chip)), [&] { return v->model().tool == tool; });
  }

  // A press at `from`, moves through the points between, a release at `to`,
  // with the model seeing each step before the next.
  static void drag(ShotAnnotateView* v, QPoint from, QPoint to, int steps = 6) {
    EditorModel& m = v->model();
    picker_test::move_pointer(from.x() + 3, from.y() + 2);
    QTest::qWait(30);
    picker_test::move_pointer(from.x(), from.y());
    QTest::qWait(30);
    picker_test::press_button(1, true);
    wait_for([&] { return m.drag.has_value() || m.pan_drag.has_value(); }, std::chrono::seconds(3));
    for (int i = 1; i <= steps; ++i) {
      const QPoint p = from + (to - from) * i / steps;
      picker_test::move_pointer(p.x(), p.y());
      QTest::qWait(15);
    }
    picker_test::sync_server();
    QTest::qWait(60);
    picker_test::press_button(1, false);
  }

  static orvel_app::OverlayRect box_px(const EditorModel& m, size_t i) {
    return orvel_app::annotate::layer_box_image_px(m.doc.layers()[i], static_cast<float>(m.shot.width),
                                                   static_cast<float>(m.shot.height));
  }
};

TEST_F(EditorDrawingX11, AnArrowDrawnOnTheCanvasIsPaintedLiveAndUndoesInOneStep) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(wait_for([&] { return v->composes_done() >= 1; }));
  ASSERT_TRUE(choose(v, AnnotateTool::Arrow, "shot-tool-arrow"));
  auto* canvas = v->findChild<shot_annotate::AnnotateCanvas*>("shot-annotate-canvas");
  ASSERT_NE(canvas, nullptr);
  const uint64_t live_before = canvas->live_frames();
  drag(v, at(v, 0.2f, 0.3f), at(v, 0.7f, 0.6f));
  ASSERT_TRUE(wait_for([&] { return m.doc.layers().size() == 1 && !m.drag; }));
  EXPECT_GT(canvas->live_frames(), live_before) << "the arrow was painted while it was drawn";
  const auto& layer = m.doc.layers()[0];
  EXPECT_EQ(layer.mode, OverlayMode::Arrow);
  const auto [from, to] = orvel_app::overlay::arrow_points(layer.layer);
  EXPECT_NEAR(from[0], 0.2f, 0.005f);
  EXPECT_NEAR(from[1], 0.3f, 0.005f);
  EXPECT_NEAR(to[0], 0.7f, 0.005f);
  EXPECT_NEAR(to[1], 0.6f, 0.005f);
  EXPECT_EQ(m.undo_stack.size(), 1u);
  EXPECT_EQ(m.selected_layer, 0u);

  // The picture on screen now carries the arrow: the middle of its shaft is
  // no longer the shot's pattern.
  ASSERT_TRUE(wait_for([&] { return !m.compose_dirty && !m.compose_running; }));
  QTest::qWait(150);
  const QPoint mid = at(v, 0.45f, 0.45f);
  const QImage shown =
      QGuiApplication::primaryScreen()->grabWindow(0, mid.x() - 1, mid.y() - 1, 3, 3).toImage();
  const auto* px = v->model().shot.pixels->data() + (size_t(0.45f * 400) * 600 + size_t(0.45f * 600)) * 4;
  const QRgb got = shown.pixel(1, 1);
  EXPECT_GT(std::abs(qRed(got) - px[2]) + std::abs(qGreen(got) - px[1]) + std::abs(qBlue(got) - px[0]), 60);

  ASSERT_TRUE(activate(v));
  picker_test::key("Control_L", true);
  picker_test::tap("z");
  picker_test::key("Control_L", false);
  ASSERT_TRUE(wait_for([&] { return m.doc.layers().empty(); }));
}

}  // namespace
