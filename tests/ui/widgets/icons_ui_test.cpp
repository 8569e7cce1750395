// The icon set, icon rendering, the drawn glyphs, pixel-buffer images and
// the logo.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <set>
#include <string>

#include "icons/brand.hpp"
#include "icons/kind.hpp"
#include "support/gallery.hpp"
#include "ui/ui_image.hpp"
#include "ui/widgets/brand.hpp"
#include "ui/widgets/glyphs.hpp"
#include "ui/widgets/icon.hpp"

namespace {

using namespace orvel_icons::kind;
using namespace orvel_ui;
using orvel_ui::widgets::glyph_box;
using orvel_ui::widgets::glyph_path;

class FoundationIcons : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::gallery::app(); }
};

Icon at(int i) { return static_cast<Icon>(i); }

// The bounding box of the pixels whose alpha is above 0.
QRect opaque_box(const QImage& image) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 0) box = box.united(QRect(x, y, 1, 1));
  return box;
}

QImage painted(Icon icon, int side, QColor colour = Qt::black) {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  widgets::paint_icon(p, QRectF(0, 0, side, side), icon, colour);
  return image;
}

TEST_F(FoundationIcons, SourcesFollowTheTable) {
  EXPECT_EQ(source(Icon::MagnifyingGlass), IconSource::phosphor("icons/phosphor/magnifying-glass.svg"));
  EXPECT_EQ(source(at(58)).path, source(at(115)).path);
  for (int glyph : {51, 52, 53, 54, 78}) EXPECT_TRUE(source(at(glyph)).is_glyph()) << glyph;
  EXPECT_EQ(source(at(76)), IconSource::remix("icons/remix/rounded-corner.svg"));
  EXPECT_EQ(source(at(77)), IconSource::remix("icons/remix/shadow-line.svg"));
  EXPECT_EQ(source(Icon::X).path, "icons/phosphor/x.svg");
  EXPECT_EQ(source(Icon::ArrowUUpLeft).path, "icons/phosphor/arrow-u-up-left.svg");
  EXPECT_EQ(source(Icon::CursorFill).path, "icons/phosphor/cursor-fill.svg");
  EXPECT_EQ(source(Icon::SelectionPlus).path, "icons/phosphor/selection-plus.svg");

  // Every asset path that a value names has its text; with mouse.svg they
  // are all the assets there are.
  std::set<std::string> named;
  for (int i = 0; i < kIconCount; ++i) {
    const IconSource s = source(at(i));
    if (s.is_glyph()) continue;
    EXPECT_TRUE(asset_svg(s.path).has_value()) << s.path;
    named.insert(std::string(s.path));
  }
  named.insert("icons/phosphor/mouse.svg");
  EXPECT_EQ(named.size(), 115u);
  EXPECT_EQ(assets().size(), 115u);
}

TEST_F(FoundationIcons, AssetLookupIsExact) {
  EXPECT_TRUE(asset_svg("icons/phosphor/mouse.svg").has_value());
  EXPECT_FALSE(asset_svg("icons/phosphor/X.svg").has_value());
  EXPECT_FALSE(asset_svg("icons/phosphor/x.svg ").has_value());
  EXPECT_FALSE(asset_svg("x.svg").has_value());
  EXPECT_FALSE(asset_svg("").has_value());
  for (const AssetEntry& e : assets()) {
    EXPECT_TRUE(e.svg.starts_with("<svg")) << e.path;
    EXPECT_NE(e.svg.find("currentColor"), std::string_view::npos) << e.path;
    // Served as stored, not copied.
    EXPECT_EQ(asset_svg(e.path)->data(), e.svg.data());
  }
  EXPECT_FALSE(widgets::IconAssets::load("icons/phosphor/nothing.svg").has_value());
  EXPECT_TRUE(widgets::IconAssets::load("icons/phosphor/x.svg").has_value());
  EXPECT_TRUE(widgets::IconAssets::list("icons").empty());
}

TEST_F(FoundationIcons, EveryIconDrawsAtSmallAndLargeSizes) {
  for (int i = 0; i < kIconCount; ++i) {
    for (int side : {16, 64}) {
      const QImage image = painted(at(i), side, QColor(200, 30, 30));
      const QRect box = opaque_box(image);
      EXPECT_FALSE(box.isEmpty()) << "icon " << i << " at " << side;
      EXPECT_GE(box.width(), side / 4) << "icon " << i << " at " << side;
    }
  }
  // Drawn in the caller's colour.
  const QImage red = painted(Icon::Square, 64, QColor(200, 30, 30));
  bool found = false;
  for (int y = 0; y < 64 && !found; ++y)
    for (int x = 0; x < 64 && !found; ++x)
      found = qAlpha(red.pixel(x, y)) == 255 && qRed(red.pixel(x, y)) == 200 && qBlue(red.pixel(x, y)) == 30;
  EXPECT_TRUE(found);
  // Two values on one asset draw alike.
  EXPECT_EQ(painted(Icon::Magnifier, 32), painted(Icon::MagnifyingGlass, 32));
}

TEST_F(FoundationIcons, TemplatePngs) {
  EXPECT_FALSE(widgets::template_png(Icon::Blur, 32).has_value());
  const auto x = widgets::template_png(Icon::X, 32);
  ASSERT_TRUE(x.has_value());
  const QImage image = QImage::fromData(*x, "PNG");
  ASSERT_EQ(image.size(), QSize(32, 32));
  const QRect box = opaque_box(image);
  ASSERT_FALSE(box.isEmpty());
  EXPECT_LE(std::abs(box.left() - (31 - box.right())), 1);  // centred
  EXPECT_LE(std::abs(box.top() - (31 - box.bottom())), 1);
  for (int yy = 0; yy < 32; ++yy) {
    for (int xx = 0; xx < 32; ++xx) {
      if (qAlpha(image.pixel(xx, yy)) == 255) {
        EXPECT_EQ(image.pixel(xx, yy) & 0xFFFFFF, 0u);
      }
    }
  }
  const auto tiny = widgets::template_png(Icon::X, 0);
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(QImage::fromData(*tiny, "PNG").size(), QSize(1, 1));

  // A 24-unit Remix picture and a 256-unit Phosphor one fill the same side.
  const QRect remix = opaque_box(QImage::fromData(*widgets::template_png(Icon::RoundedCorner, 64), "PNG"));
  const QRect phosphor = opaque_box(QImage::fromData(*widgets::template_png(Icon::Square, 64), "PNG"));
  EXPECT_GT(remix.width(), 40);
  EXPECT_GT(phosphor.width(), 40);
}

TEST_F(FoundationIcons, GlyphGeometry) {
  EXPECT_EQ(glyph_box(QRectF(0, 0, 100, 100)), QRectF(14, 14, 72, 72));
  EXPECT_EQ(glyph_box(QRectF(0, 0, 10, 10)).width(), 8.0);  // at least 8, so it overflows its inset
  const auto resize = glyph_path(Icon::ResizeHorizontal, QRectF(0, 0, 100, 100));
  ASSERT_TRUE(resize.has_value());
  EXPECT_NEAR(resize->elementAt(0).x, 50, 1e-9);
  EXPECT_NEAR(resize->elementAt(0).y, 21.2, 1e-9);
  EXPECT_NEAR(resize->elementAt(1).x, 50, 1e-9);
  EXPECT_NEAR(resize->elementAt(1).y, 78.8, 1e-9);
  // Taller bounds draw the square glyph of their width, anchored at the top.
  EXPECT_EQ(*glyph_path(Icon::Blur, QRectF(0, 0, 40, 90)), *glyph_path(Icon::Blur, QRectF(0, 0, 40, 40)));
  EXPECT_FALSE(glyph_path(Icon::X, QRectF(0, 0, 40, 40)).has_value());
  // The blur glyph's upper and lower lines end on the rhombus.
  const auto blur = glyph_path(Icon::Blur, QRectF(0, 0, 100, 100));
  EXPECT_EQ(blur->elementCount(), 5 + 6);

  // The line is as wide at 200 px as at 16 px: the stem of the resize arrows,
  // in a row away from the arrow heads.
  auto stem_width = [](int side) {
    const QImage image = painted(Icon::ResizeHorizontal, side);
    const int row = static_cast<int>(0.14 * side + 0.2 * 0.72 * side);
    int covered = 0;
    for (int x = 0; x < side; ++x) covered += qAlpha(image.pixel(x, row)) > 0 ? 1 : 0;
    return covered;
  };
  EXPECT_LE(stem_width(200), 3);
  EXPECT_LE(std::abs(stem_width(200) - stem_width(32)), 1);
}

TEST_F(FoundationIcons, PixelBuffersBecomeImagesWithoutCopies) {
  auto one = ui_image::render_rgba({1, 1, {10, 20, 30, 255}});
  EXPECT_EQ(std::vector<uint8_t>(one->bytes().begin(), one->bytes().end()),
            (std::vector<uint8_t>{30, 20, 10, 255}));
  EXPECT_EQ(one->frame().pixel(0, 0), qRgba(10, 20, 30, 255));

  auto three = ui_image::render_rgba({3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}});
  EXPECT_EQ(std::vector<uint8_t>(three->bytes().begin(), three->bytes().end()),
            (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12}));

  std::vector<uint8_t> bytes(8 * 4, 7);
  const uint8_t* storage = bytes.data();
  auto a = ui_image::render_bgra({4, 2, std::move(bytes)});
  auto b = ui_image::render_bgra({4, 2, std::vector<uint8_t>(8 * 4, 7)});
  EXPECT_NE(a->id(), b->id());
  EXPECT_EQ(a->bytes().data(), storage);
  EXPECT_EQ(a->frame().constBits(), storage);

  // A buffer too short for its size gives an empty frame, not a read past it.
  auto short_buffer = ui_image::render_rgba({4, 4, std::vector<uint8_t>(10, 1)});
  EXPECT_TRUE(short_buffer->frame().isNull());
}

TEST_F(FoundationIcons, LogoIsDecodedOnceAndScaledToItsElement) {
  std::unique_ptr<QWidget> big(brand::logo(64));
  std::unique_ptr<QWidget> small(brand::logo(22));
  EXPECT_EQ(big->size(), QSize(64, 64));
  EXPECT_EQ(small->size(), QSize(22, 22));
  auto* a = static_cast<brand::LogoWidget*>(big.get());
  auto* b = static_cast<brand::LogoWidget*>(small.get());
  EXPECT_EQ(a->image().get(), b->image().get());
  EXPECT_EQ(a->image()->width(), 1254u);
  const QImage shown = test_support::gallery::render(*big);
  EXPECT_EQ(shown.size(), QSize(64, 64));
  EXPECT_GT(qAlpha(shown.pixel(32, 10)), 200);  // the tile covers its middle
  // The tray picture is there too, at the same size.
  EXPECT_EQ(QImage::fromData(orvel_icons::brand::tray_png().data(),
                             static_cast<int>(orvel_icons::brand::tray_png().size()))
                .size(),
            QSize(1254, 1254));
}

}  // namespace
