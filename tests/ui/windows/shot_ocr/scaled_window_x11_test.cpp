// The OCR result window on a scaled desktop: a private Xvfb whose resource
// database sets Xft.dpi as a desktop's scale setting does (144 and 192 for
// 1.5 and 2x), and the window opened by the application's own opener for a
// capture of an area the picker hands over in the screen's pixels. The
// window lies over the captured area, not over one as many times larger as
// the scale, its recognised lines sit over the pixels they were read from,
// and the original picture is shown pixel for pixel, not magnified.
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/real_wiring.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/flows/recognition_flows.hpp"
#include "ui/windows/scaled_app_fixture.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_ocr/shot_ocr.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using picker_test::wait_for;

struct Scale {
  int dpi;
  double ratio;
};

// The captured area in the screen's pixels, whole in logical units at both
// scales.
constexpr int kX = 300, kY = 240, kW = 600, kH = 300;
constexpr int kBlock = 30;

// A shot whose every 30 px block says where it is: red counts the blocks
// across, green the blocks down.
CapturedShot located_shot() {
  CapturedShot s;
  s.width = kW;
  s.height = kH;
  std::vector<uint8_t> px(size_t{kW} * kH * 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = px.data() + (size_t(y) * kW + x) * 4;
      p[0] = 0;
      p[1] = static_cast<uint8_t>(y / kBlock * 8);
      p[2] = static_cast<uint8_t>(x / kBlock * 8);
      p[3] = 255;
    }
  }
  s.pixels = share_pixels(std::move(px));
  s.rect = {kX, kY, kW, kH};
  return s;
}

class ScaledOcrWindowX11 : public scaled_test::ScaledAppTest<Scale> {
 protected:
  ScaledOcrWindowX11() : ScaledAppTest("scaled-ocr") {}
  void SetUp() override { start_scaled_app(1920, 1080, GetParam().dpi); }

  // The screen's pixel at `device` (the server's pixels: the whole
  // screen's picture is in device pixels).
  static QColor screen_pixel(QPoint device) {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().pixelColor(device);
  }
};

TEST_P(ScaledOcrWindowX11, TheWindowLiesOverTheCapturedAreaAndShowsItPixelForPixel) {
  const double r = GetParam().ratio;
  ASSERT_NEAR(qApp->devicePixelRatio(), r, 0.01) << "the desktop's Xft.dpi sets the scale";
  orvel_app::vision_ocr::OcrLayout layout;
  layout.lines = {OcrLine{"Hello world", 60, 90, 240, 30}};
  QWidget* opened = open_shot_ocr(*app_, located_shot(), layout);
  ASSERT_NE(opened, nullptr);
  auto* view = qobject_cast<ShotOcrView*>(opened);
  if (view == nullptr) view = opened->findChild<ShotOcrView*>();
  ASSERT_NE(view, nullptr);
  QWidget* window = view->window();
  ASSERT_TRUE(wait_for([&] { return window->isVisible(); }));

  // In the server's pixels: as wide as the area and at its left edge, the
  // page starting at the area's top (a band for the handle above it).
  const auto device = [&](double logical) { return static_cast<int>(std::lround(logical * r)); };
  // The window manager places the window a moment after it shows: where
  // it lies is read once it has moved there.
  const auto placed = [&] {
    const QPoint at = view->mapToGlobal(QPoint(0, 0));
    return device(at.x()) == kX && std::abs(device(at.y() + shot_ocr::kBandHeight) - kY) <= 1;
  };
  EXPECT_TRUE(wait_for(placed));
  const QPoint page = view->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(device(page.x()), kX) << "the window starts at " << device(page.x()) << " px, the area at " << kX;
  EXPECT_NEAR(device(view->width()), kW, 1) << "the window is as wide as the area";
  EXPECT_NEAR(device(page.y() + shot_ocr::kBandHeight), kY, 1) << "the page starts at the area's top";

  // The line read at pixels 60,90 (240 x 30) is drawn over those pixels.
  const auto box = view->line_box(0);
  ASSERT_TRUE(box.has_value());
  EXPECT_NEAR(box->left() * r, 60, 1.5);
  EXPECT_NEAR((box->top() - shot_ocr::kBandHeight) * r, 90, 1.5);
  EXPECT_NEAR(box->width() * r, 240, 1.5);

  // The original picture, shown: the screen pixel over a spot of the area
  // is the shot's pixel of that spot.
  view->toggle_original();
  ASSERT_TRUE(view->show_original());
  for (const QPoint spot : {QPoint(45, 45), QPoint(300, 150), QPoint(555, 255)}) {
    const QPoint at(kX + spot.x(), kY + spot.y());
    QColor seen;
    EXPECT_TRUE(wait_for(
        [&] {
          seen = screen_pixel(at);
          return std::abs(seen.red() - spot.x() / kBlock * 8) <= 8 &&
                 std::abs(seen.green() - spot.y() / kBlock * 8) <= 8;
        },
        std::chrono::seconds(10)))
        << "over the area's " << spot.x() << "," << spot.y() << " the screen shows the shot's block "
        << seen.red() / 8 << "," << seen.green() / 8 << " instead of " << spot.x() / kBlock << ","
        << spot.y() / kBlock;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledOcrWindowX11, ::testing::Values(Scale{144, 1.5}, Scale{192, 2.0}),
                         [](const testing::TestParamInfo<Scale>& i) {
                           return "dpi" + std::to_string(i.param.dpi);
                         });

}  // namespace
