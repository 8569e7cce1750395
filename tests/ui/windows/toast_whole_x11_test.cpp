// A toast with a long reason on a real X server with openbox, at the monitor
// sizes and scales people use: its whole text is drawn, on as many lines as
// it takes inside the pill, the pill lies on the screen, and it stays long
// enough to read before it goes by itself. A short one keeps its one line
// and its glance's time.
#include <gtest/gtest.h>

#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <string>

#include "ui/i18n/manager.hpp"
#include "ui/windows/scaled_app_fixture.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using picker_test::wait_for;

struct Desktop {
  int width, height, dpi;
};

class ToastWholeX11 : public scaled_test::ScaledAppTest<Desktop> {
 protected:
  ToastWholeX11() : ScaledAppTest("toast-whole") {}
  void SetUp() override { start_scaled_app(GetParam().width, GetParam().height, GetParam().dpi); }
  void TearDown() override {
    close_shot_toast();
    ScaledAppTest::TearDown();
  }
};

// The bands of rows that hold text (bright pixels) in the pill's middle,
// clear of its round ends: one band for each line drawn.
std::vector<std::pair<int, int>> text_bands(const QImage& img, int ends) {
  std::vector<std::pair<int, int>> bands;
  bool in = false;
  for (int y = 0; y < img.height(); ++y) {
    bool bright = false;
    for (int x = ends; x < img.width() - ends && !bright; ++x) bright = qGray(img.pixel(x, y)) > 150;
    if (bright && !in) bands.emplace_back(y, y);
    if (bright) bands.back().second = y;
    in = bright;
  }
  return bands;
}

TEST_P(ToastWholeX11, ALongReasonIsShownWholeAndStaysToBeRead) {
  const QString message = i18n::t_arg("shot-scroll-stopped-jump", "height", "720");
  ShotToastView* toast = open_shot_toast(message);
  ASSERT_NE(toast, nullptr);
  QWidget* w = toast->window();
  ASSERT_TRUE(wait_for([&] { return w->isVisible(); }));
  const QStringList lines = toast->shown_lines();
  EXPECT_GE(lines.size(), 3) << "too long for two lines of the pill";
  EXPECT_EQ(lines.join(QString()).remove(u' '), QString(message).remove(u' ')) << "nothing is cut";
  EXPECT_FALSE(lines.join(QString()).contains(QChar(0x2026)));
  EXPECT_TRUE(toast->toolTip().isEmpty()) << "no tooltip needed for what shows whole";

  // On the screen: the pill within it, and every line drawn inside the pill.
  const QRect screen = w->screen()->geometry();
  ASSERT_TRUE(wait_for([&] { return screen.contains(w->frameGeometry()); }));
  const QFont f = [&] {
    QFont font = toast->font();
    font.setPixelSize(13);
    return font;
  }();
  const double spacing = QFontMetricsF(f).lineSpacing();
  EXPECT_GE(w->height(), lines.size() * spacing);
  const qreal dpr = w->devicePixelRatioF();
  std::vector<std::pair<int, int>> bands;
  ASSERT_TRUE(wait_for([&] {
    const QImage img = QGuiApplication::primaryScreen()
                           ->grabWindow(0, w->x(), w->y(), w->width(), w->height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
    bands = text_bands(img, static_cast<int>(24 * dpr));
    return bands.size() == static_cast<size_t>(lines.size());
  })) << bands.size()
      << " bands of text for " << lines.size() << " lines";
  EXPECT_GE(bands.front().first, static_cast<int>(2 * dpr));
  EXPECT_LE(bands.back().second, static_cast<int>((w->height() - 3) * dpr));

  // It stays longer than a glance, as long as its reading takes, then goes.
  EXPECT_GT(toast->close_after_ms(), ShotToastView::kAutoCloseMs + 2000);
  EXPECT_EQ(toast->close_after_ms(), toast_reading_ms(message));
  QPointer<ShotToastView> held(toast);
  QTest::qWait(ShotToastView::kAutoCloseMs + 800);  // a timer never fires early
  EXPECT_TRUE(held && held->window()->isVisible()) << "gone after a glance's time";
  EXPECT_TRUE(wait_for([&] { return !held || !held->window()->isVisible(); }, std::chrono::seconds(60)));

  // A short one: one line, the pill's own height, a glance's time.
  ShotToastView* short_one = open_shot_toast(i18n::t("shot-copied"));
  ASSERT_NE(short_one, nullptr);
  EXPECT_EQ(short_one->shown_lines().size(), 1);
  EXPECT_EQ(short_one->window()->height(), ShotToastView::kHeight);
  EXPECT_EQ(short_one->close_after_ms(), ShotToastView::kAutoCloseMs);
}

INSTANTIATE_TEST_SUITE_P(Desktops, ToastWholeX11,
                         ::testing::Values(Desktop{1920, 1080, 96}, Desktop{1280, 1024, 96},
                                           Desktop{1920, 1080, 144}, Desktop{1920, 1080, 192}),
                         [](const testing::TestParamInfo<Desktop>& i) {
                           return std::to_string(i.param.width) + "x" + std::to_string(i.param.height) +
                                  "Dpi" + std::to_string(i.param.dpi);
                         });

}  // namespace
