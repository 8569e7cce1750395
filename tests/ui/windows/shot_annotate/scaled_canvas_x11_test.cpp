// The editor on a scaled desktop: a private Xvfb whose resource database
// sets Xft.dpi as a desktop's scale setting does (120, 144, 192, 288 for
// 1.25, 1.5, 2 and 3x), openbox, and a real editor window driven by XTest.
// The canvas shows the whole shot in the frame the fit gives it, its display
// image is as wide as the fit budget in device pixels, and a box dragged on it lands in
// the copy around the very pixels the pointer was over.
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <cmath>

#include "app/annotate/display_image.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_app::annotate::AnnotateTool;
using orvel_app::annotate::EditorModel;
using picker_test::wait_for;
using namespace editor_test;

struct Scale {
  int dpi;
  double ratio;
  int screen_w, screen_h;
};

// A shot whose every 32 px block says where it is: red counts the blocks
// across, green the blocks down, blue is none (the box's red has some).
constexpr int kBlock = 32;
CapturedShot located_shot(uint32_t w, uint32_t h) {
  return painted_shot(w, h, [](uint32_t x, uint32_t y, uint8_t* p) {
    p[0] = 0;
    p[1] = static_cast<uint8_t>(y / kBlock * 4);
    p[2] = static_cast<uint8_t>(x / kBlock * 2);
  });
}

// The shot point a screen colour of `located_shot` stands for (the middle
// of its block).
QPoint located(QRgb c) { return {qRed(c) / 2 * kBlock + kBlock / 2, qGreen(c) / 4 * kBlock + kBlock / 2}; }

// The editor's window active with the keyboard in the editor (the
// server's coordinates are device pixels here, Qt's are not).
bool make_active(ShotAnnotateView* v) {
  v->window()->activateWindow();
  v->window()->raise();
  v->setFocus();
  return wait_for([&] { return QApplication::activeWindow() == v->window() && v->hasFocus(); });
}

// XTest speaks the server's device pixels; Qt's global points are logical.
QPoint device(QPoint logical) {
  const qreal r = qApp->devicePixelRatio();
  return {static_cast<int>(std::lround(logical.x() * r)), static_cast<int>(std::lround(logical.y() * r))};
}

void click_at(QPoint logical) {
  const QPoint d = device(logical);
  picker_test::move_pointer(d.x() + 2, d.y() + 1);
  QTest::qWait(30);
  picker_test::move_pointer(d.x(), d.y());
  QTest::qWait(30);
  picker_test::press_button(1, true);
  QTest::qWait(20);
  picker_test::press_button(1, false);
}

// A press at `from`, moves on the way and a release at `to` (logical).
void drag_between(const EditorModel& m, QPoint from, QPoint to) {
  const QPoint a = device(from), b = device(to);
  picker_test::move_pointer(a.x() + 3, a.y() + 2);
  QTest::qWait(30);
  picker_test::move_pointer(a.x(), a.y());
  QTest::qWait(30);
  picker_test::press_button(1, true);
  wait_for([&] { return m.drag.has_value(); }, std::chrono::seconds(3));
  for (int i = 1; i <= 8; ++i) {
    const QPoint p = a + (b - a) * i / 8;
    picker_test::move_pointer(p.x(), p.y());
    QTest::qWait(15);
  }
  picker_test::sync_server();
  QTest::qWait(60);
  picker_test::press_button(1, false);
}

class ScaledCanvasX11 : public EditorX11Fixture, public ::testing::WithParamInterface<Scale> {
 protected:
  static void SetUpTestSuite() {}
  void SetUp() override {
    const Scale s = GetParam();
    picker_test::start_scaled_environment(s.screen_w, s.screen_h, s.dpi);
    EditorX11Fixture::SetUp();
    i18n::init("en-US");
  }
};

TEST_P(ScaledCanvasX11, TheWholeShotIsShownSharpAndABoxLandsUnderThePointer) {
  const Scale s = GetParam();
  ASSERT_NEAR(qApp->devicePixelRatio(), s.ratio, 0.01) << "the desktop's Xft.dpi sets the scale";
  // Larger than the fit budget at 1x: the display image is scaled.
  constexpr uint32_t kW = 2000, kH = 1200;
  ShotAnnotateView* v = open_editor(located_shot(kW, kH));
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(make_active(v));
  EditorModel& m = v->model();
  const auto budget = static_cast<uint32_t>(std::lround(1600 * s.ratio));
  ASSERT_TRUE(wait_for([&] { return m.display_image && m.display_size.width == std::min(kW, budget); }))
      << "the display image follows the device pixels: " << m.display_size.width << " px wide";
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  ASSERT_NE(canvas, nullptr);

  // What the screen shows across the frame is the shot's pixel the mapping
  // puts there: the corners and the middle, not a magnified corner.
  for (const auto& [u, w] :
       {std::pair{0.1f, 0.1f}, {0.5f, 0.5f}, {0.9f, 0.9f}, {0.9f, 0.15f}, {0.2f, 0.85f}}) {
    const QPoint g = at(v, u, w);
    const QPoint want(static_cast<int>(u * kW), static_cast<int>(w * kH));
    QPoint seen;
    EXPECT_TRUE(wait_for(
        [&] {
          seen = located(screen_pixel(g));
          return std::abs(seen.x() - want.x()) <= 2 * kBlock && std::abs(seen.y() - want.y()) <= 2 * kBlock;
        },
        std::chrono::seconds(10)))
        << "at (" << u << ", " << w << ") the screen shows the shot's " << seen.x() << "," << seen.y()
        << " instead of about " << want.x() << "," << want.y();
  }
  // A rectangle dragged between two points of the screen.
  for (int i = 0; i < 3 && m.tool != AnnotateTool::Rectangle; ++i) {
    click_at(centre_of(v, u"shot-tool-rectangle"));
    wait_for([&] { return m.tool == AnnotateTool::Rectangle; }, std::chrono::seconds(5));
  }
  ASSERT_EQ(m.tool, AnnotateTool::Rectangle);
  const QPoint from = at(v, 0.3f, 0.35f), to = at(v, 0.65f, 0.7f);
  const QPoint from_shot = located(screen_pixel(from)), to_shot = located(screen_pixel(to));
  drag_between(m, from, to);
  ASSERT_TRUE(wait_for([&] { return m.doc.layers().size() == 1 && !m.drag; }));

  ASSERT_TRUE(make_active(v));
  // The new box is selected, and Ctrl+C would copy it as a layer: Escape
  // lets go of it, and Ctrl+C copies the picture.
  picker_test::tap("Escape");
  ASSERT_TRUE(wait_for([&] { return !m.selected_layer && m.selection.empty(); }, std::chrono::seconds(10)));
  chord("c");
  QImage png;
  ASSERT_TRUE(wait_for([&] { return !m.output_busy && !(png = clipboard_png()).isNull(); },
                       std::chrono::seconds(90)));
  ASSERT_EQ(png.size(), QSize(kW, kH));
  png.save(QString::fromStdString(testing::TempDir() + "scaled-copy-" + std::to_string(s.dpi) + ".png"));
  // The box's stroke is the only colour with blue in it.
  QRect box;
  for (int y = 0; y < png.height(); y += 2) {
    const QRgb* line = reinterpret_cast<const QRgb*>(png.constScanLine(y));
    for (int x = 0; x < png.width(); ++x) {
      if (qBlue(line[x]) > 40 && qRed(line[x]) > 150) box |= QRect(x, y, 1, 1);
    }
  }
  ASSERT_FALSE(box.isEmpty()) << "the copy has the box";
  // The stroke lies on the line the pointer went along, within its width
  // and a block of the located colours.
  const int slack = 2 * kBlock + 30;
  EXPECT_NEAR(box.left(), from_shot.x(), slack);
  EXPECT_NEAR(box.top(), from_shot.y(), slack);
  EXPECT_NEAR(box.right(), to_shot.x(), slack);
  EXPECT_NEAR(box.bottom(), to_shot.y(), slack);
  grab_screen(v->window()->frameGeometry())
      .save(QString::fromStdString(testing::TempDir() + "scaled-editor-" + std::to_string(s.dpi) + ".png"));
}

INSTANTIATE_TEST_SUITE_P(Desktops, ScaledCanvasX11,
                         ::testing::Values(Scale{96, 1.0, 1920, 1080}, Scale{120, 1.25, 1920, 1080},
                                           Scale{144, 1.5, 1920, 1080}, Scale{192, 2.0, 3840, 2160},
                                           Scale{288, 3.0, 3840, 2160}),
                         [](const testing::TestParamInfo<Scale>& i) {
                           return "Dpi" + std::to_string(i.param.dpi);
                         });

}  // namespace
