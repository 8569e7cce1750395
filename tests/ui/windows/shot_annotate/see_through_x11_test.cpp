// A picture with see-through parts opened in the editor from a file, by the
// application's own link: the canvas shows each part blended over what lies
// beneath it by its alpha, as the file means it (straight alpha), at 1x and
// on a 2x desktop. Read as premultiplied, half transparent red showed
// near-black and faint white almost opaque.
#include <gtest/gtest.h>

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <cmath>
#include <string>

#include "ui/i18n/manager.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/shot_annotate/controls.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace editor_test;
using picker_test::wait_for;

struct Part {
  const char* what;
  QRectF where;   // fractions of the picture
  QColor colour;  // straight: the colour at full strength and its alpha
};

// An opaque blue frame keeps the opening's trim of see-through borders
// away from the parts inside it.
const Part kParts[] = {
    {"red at half alpha", {0.1, 0.1, 0.35, 0.8}, QColor(255, 0, 0, 128)},
    {"faint white", {0.55, 0.1, 0.35, 0.35}, QColor(255, 255, 255, 24)},
    {"green at three quarters", {0.55, 0.55, 0.35, 0.35}, QColor(0, 200, 0, 192)},
};

void write_picture(const std::string& path, int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (x < 8 || y < 8 || x >= w - 8 || y >= h - 8) img.setPixel(x, y, qRgb(0, 0, 255));
  for (const Part& p : kParts) {
    const QRect r(static_cast<int>(p.where.x() * w), static_cast<int>(p.where.y() * h),
                  static_cast<int>(p.where.width() * w), static_cast<int>(p.where.height() * h));
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) img.setPixel(x, y, p.colour.rgba());
  }
  // Between the parts: wholly transparent.
  ASSERT_TRUE(img.save(QString::fromStdString(path), "PNG"));
}

// `c` over `under` by its alpha.
QColor over(QColor c, QColor under) {
  const double a = c.alphaF();
  const auto mix = [&](int top, int bottom) {
    return static_cast<int>(std::lround(top * a + bottom * (1 - a)));
  };
  return QColor(mix(c.red(), under.red()), mix(c.green(), under.green()), mix(c.blue(), under.blue()));
}

int distance(QColor a, QColor b) {
  return std::max(
      {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

class SeeThroughX11 : public EditorX11Fixture, public ::testing::WithParamInterface<int> {
 protected:
  static void SetUpTestSuite() {}
  void SetUp() override {
    picker_test::start_scaled_environment(1920, 1080, GetParam());
    EditorX11Fixture::SetUp();
    i18n::init("en-US");
  }
};

TEST_P(SeeThroughX11, APictureWithAlphaIsShownBlendedByItsAlpha) {
  const std::string path = (folder_.path() / "see-through.png").string();
  write_picture(path, 480, 320);
  url_commands::handle(*state_, "glimara://open-annotate?filepath=" + path);
  ASSERT_TRUE(wait_for([&] { return editors().size() == 1; }, std::chrono::seconds(30)));
  ShotAnnotateView* v = editors().front();
  ASSERT_TRUE(wait_for([&] { return v->window()->isVisible() && v->model().display_image != nullptr; }));
  ASSERT_EQ(v->model().shot.width, 480u) << "nothing trimmed";
  // In front (at 2x the server's coordinates are device pixels, Qt's are
  // not: the pixels below are waited for where Qt has the window).
  v->window()->raise();
  v->window()->activateWindow();
  ASSERT_TRUE(wait_for([&] { return QApplication::activeWindow() == v->window(); }));
  const QColor under = shot_annotate::EditorPalette::current().bg;
  for (const Part& p : kParts) {
    const QPoint g =
        at(v, static_cast<float>(p.where.center().x()), static_cast<float>(p.where.center().y()));
    const QColor want = over(p.colour, under);
    ASSERT_TRUE(
        wait_for([&] { return distance(QColor(screen_pixel(g)), want) <= 4; }, std::chrono::seconds(10)))
        << p.what << ": the screen shows " << QColor(screen_pixel(g)).name().toStdString() << ", blended "
        << want.name().toStdString() << " over " << under.name().toStdString();
  }
  // The opaque frame is the file's blue, and a wholly transparent pixel
  // shows only what lies beneath.
  EXPECT_LE(distance(QColor(screen_pixel(at(v, 0.01f, 0.5f))), QColor(0, 0, 255)), 4);
  EXPECT_LE(distance(QColor(screen_pixel(at(v, 0.5f, 0.5f))), under), 4);
}

INSTANTIATE_TEST_SUITE_P(Scales, SeeThroughX11, ::testing::Values(96, 192),
                         [](const testing::TestParamInfo<int>& i) {
                           return "Dpi" + std::to_string(i.param);
                         });

}  // namespace
