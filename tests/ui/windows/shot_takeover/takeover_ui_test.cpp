// The takeover prompt laid out in its 420×300 window, in both languages:
// every line of text above the buttons, and the buttons on the bottom
// margin rather than over an empty band.
#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <string>
#include <utility>

#include "support/gallery.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_area_picker/picker_gallery_support.hpp"
#include "ui/windows/shot_takeover/shot_takeover.hpp"

namespace {

using orvel_ui::windows::ShotTakeoverView;
namespace gallery = test_support::gallery;
namespace i18n = orvel_ui::i18n;

TEST(ShotTakeoverLayout, ButtonsSitOnTheBottomMarginBelowAllText) {
  gallery::app();
  // The Input Monitoring hint follows a live probe that this machine always
  // passes; the case without access is laid out by showing the hint by hand.
  for (const auto& [locale, with_hint] : {std::pair{"en-US", false}, std::pair{"zh-CN", false},
                                          std::pair{"en-US", true}, std::pair{"zh-CN", true}}) {
    SCOPED_TRACE(std::string(locale) + (with_hint ? " with hint" : ""));
    i18n::apply(std::string(locale));
    picker_gallery::QuietHost host;
    ShotTakeoverView v(host);
    EXPECT_EQ(v.size(), QSize(420, 300));
    if (with_hint) {
      for (QLabel* l : v.findChildren<QLabel*>()) l->setVisible(true);
    }
    v.show();
    QCoreApplication::processEvents();
    gallery::save(v, std::string("shot-takeover-") + locale + (with_hint ? "-hint" : ""));

    QWidget* accept = v.findChild<QWidget*>("takeover-accept");
    QWidget* keep = v.findChild<QWidget*>("takeover-keep");
    ASSERT_TRUE(accept && keep);
    EXPECT_EQ(accept->geometry().bottom() + 1, v.height() - 20);
    EXPECT_EQ(keep->geometry().top(), accept->geometry().top());
    EXPECT_LE(keep->geometry().right(), v.width() - 24);
    for (QLabel* l : v.findChildren<QLabel*>()) {
      if (l->isHidden()) continue;
      SCOPED_TRACE(l->text().toStdString());
      EXPECT_GE(l->geometry().top(), 52);
      EXPECT_LT(l->geometry().bottom(), accept->geometry().top());
      // The whole wrapped text fits its slot: nothing is cut at the bottom.
      EXPECT_GE(l->height(), l->heightForWidth(l->width()));
    }
  }
  i18n::apply(std::string("en-US"));
}

}  // namespace
