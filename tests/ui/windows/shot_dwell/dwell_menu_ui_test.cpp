// The pause menu draws each row's and each icon chip's own icon: the rows
// once all showed one placeholder square and the icon chips one slash, so
// nothing told "Send to overlay" from "Scan QR code" but the text.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <set>

#include "support/gallery.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_dwell/dwell_menu.hpp"

namespace {

using namespace orvel_ui::windows::shot_dwell;
namespace gallery = test_support::gallery;

struct Host final : DwellHost {
  void apply_dwell(DwellAction) override {}
  MenuPage dwell_page() const override { return page; }
  void set_dwell_page(MenuPage p) override { page = p; }
  MenuPage page = MenuPage::Main;
};

// The pixels of `r` in the picture of `w`, as bytes to compare.
QByteArray pixels_of(QWidget* w, const QRect& r) {
  const QImage img = w->grab(r).toImage().convertToFormat(QImage::Format_ARGB32);
  return QByteArray(reinterpret_cast<const char*>(img.constBits()), static_cast<int>(img.sizeInBytes()));
}

class DwellMenuIcons : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gallery::app(); }
  void open(MenuPage page, bool horizontal = false) {
    host_.page = page;
    DwellMenuInputs in;
    in.anchor = {40, 40};
    in.page = page;
    in.scroll_horizontal = horizontal;
    in.fixed_label = "Banner";
    in.presets = {{0, "Banner"}, {1, "Square"}};
    in.viewport_w = 800;
    in.viewport_h = 600;
    menu_.sync(in, orvel_ui::theme::ThemePalette::dark());
  }
  QWidget* find(const char* id) { return menu_.findChild<QWidget*>(QString::fromLatin1(id)); }
  QByteArray row_icon(const char* id) { return pixels_of(find(id), QRect(8, 8, 16, 16)); }

  Host host_;
  QWidget parent_;
  DwellMenu menu_{host_, &parent_};
};

TEST_F(DwellMenuIcons, EveryRowOfAPageShowsItsOwnIcon) {
  orvel_ui::i18n::init("en-US");
  open(MenuPage::Main);
  std::set<QByteArray> seen;
  for (const char* id : {"dwell-now", "dwell-delay", "dwell-fixed", "dwell-scroll", "dwell-ocr", "dwell-qr",
                         "dwell-translate"}) {
    ASSERT_TRUE(find(id)) << id;
    EXPECT_TRUE(seen.insert(row_icon(id)).second) << id << " draws the same icon as an earlier row";
  }
  // A sub page: the back row's arrow differs from the size rows' frame and
  // from the manager row's sliders.
  open(MenuPage::FixedSizes);
  EXPECT_NE(row_icon("dwell-fixed-back"), row_icon("dwell-fixed-none"));
  EXPECT_NE(row_icon("dwell-fixed-none"), row_icon("dwell-fixed-manage"));
  EXPECT_EQ(row_icon("dwell-fixed-none"), row_icon("dwell-fixed-0")) << "every size row shows the same frame";
}

TEST_F(DwellMenuIcons, IconChipsShowTheirActionAndTheScrollAxis) {
  orvel_ui::i18n::init("en-US");
  open(MenuPage::Main, false);
  const QRect chip(0, 0, 20, 20);
  const QByteArray pencil = pixels_of(find("dwell-annotate"), chip);
  const QByteArray vertical = pixels_of(find("dwell-scroll-axis"), chip);
  EXPECT_EQ(pixels_of(find("dwell-fixed-edit"), chip), pencil) << "both edit chips show the pencil";
  EXPECT_NE(vertical, pencil);
  open(MenuPage::Main, true);
  EXPECT_NE(pixels_of(find("dwell-scroll-axis"), chip), vertical)
      << "the axis chip follows the scroll direction";
}

}  // namespace
