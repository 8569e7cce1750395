// The "Default" badge of the fixed-size presets in both languages and both
// themes, for people to look at under ${build}/gallery.
#include <gtest/gtest.h>

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include <string>

#include "support/gallery.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/theme/palette.hpp"
#include "ui/view.hpp"
#include "ui/windows/shot_fixed_size/fixed_size_editor.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows::shot_fixed_size;
namespace gallery = test_support::gallery;

TEST(FixedSizeGallery, DefaultBadgeInBothLanguagesAndThemes) {
  gallery::app();
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(std::string(locale));
    for (bool dark : {false, true}) {
      const theme::ThemePalette pal = dark ? theme::ThemePalette::dark() : theme::ThemePalette::light();
      QWidget row;
      QPalette qp = row.palette();
      qp.setColor(QPalette::Window, theme::to_qcolor(pal.slot(0)));
      qp.setColor(QPalette::WindowText, theme::to_qcolor(pal.slot(8)));
      row.setPalette(qp);
      row.setAutoFillBackground(true);
      auto* layout = new QHBoxLayout(&row);
      layout->setContentsMargins(12, 10, 12, 10);
      layout->setSpacing(8);
      layout->addWidget(new QLabel(QStringLiteral("1920 × 1080"), &row));
      QWidget* badge = default_preset_badge(pal, &row);
      layout->addWidget(badge);
      layout->addStretch();
      row.resize(260, 40);

      const QImage img = gallery::render(row);
      // The badge is found by its element id and reads the catalogue's text.
      const auto found = element_rect_in(&row, u"fixed-default-badge");
      ASSERT_TRUE(found);
      EXPECT_EQ(found->height(), 18);
      QFont f;
      f.setPixelSize(10);
      f.setWeight(QFont::DemiBold);
      EXPECT_EQ(found->width(), QFontMetrics(f).horizontalAdvance(i18n::t("shot-fixed-default")) + 12);
      EXPECT_NE(i18n::t("shot-fixed-default"), QStringLiteral("shot-fixed-default"));

      // The accent tint (translucent) shows in the badge's left padding.
      const QColor at = img.pixelColor(found->left() + 2, found->center().y());
      EXPECT_NE(at.rgb(), theme::to_qcolor(pal.slot(0)).rgb());
      gallery::save(row, std::string("fixed-size-default-badge-") + locale + (dark ? "-dark" : "-light"), true);
    }
  }
  i18n::init(std::string("en-US"));
}

}  // namespace
