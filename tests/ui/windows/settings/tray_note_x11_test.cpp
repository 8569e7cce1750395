// The Tray icon switch on a desktop without a system tray (openbox alone,
// opened by the application's link): its row says this desktop has none, so
// that a switch that is on and shows no icon is not a riddle; once a tray
// runs (trayer, an XEmbed tray), the row reads as usual.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QSystemTrayIcon>

#include "support/openbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/scaled_app_fixture.hpp"
#include "ui/windows/settings/settings_view.hpp"
#include "ui/windows/settings/settings_widgets.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using picker_test::wait_for;

class TrayNoteX11 : public scaled_test::ScaledAppTest<int> {
 protected:
  TrayNoteX11() : ScaledAppTest("tray-note") {}
  void SetUp() override { start_scaled_app(1280, 1024, GetParam()); }
  void TearDown() override {
    if (tray_ > 0) {
      ::kill(tray_, SIGTERM);
      ::waitpid(tray_, nullptr, 0);
    }
    ScaledAppTest::TearDown();
  }
  pid_t tray_ = -1;
};

TEST_P(TrayNoteX11, TheTraySwitchSaysWhenThisDesktopHasNoTray) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the desktop starts without a tray";
  url_commands::handle(*app_, "glimara://open-settings?tab=general");
  settings_window::SettingsView* view = nullptr;
  ASSERT_TRUE(wait_for([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && (view = w->findChild<settings_window::SettingsView*>()) != nullptr) return true;
    return false;
  }));
  settings_window::Row* row = nullptr;
  ASSERT_TRUE(
      wait_for([&] { return (row = view->findChild<settings_window::Row*>("settings-menubar-row")); }));
  const auto hint = [&] { return row->label()->hint->text(); };
  EXPECT_EQ(row->label()->title->text(), i18n::t("settings-menubar"));
  EXPECT_EQ(hint(), i18n::t("settings-menubar-no-tray"));
  EXPECT_TRUE(hint().contains("no system tray"));
  // Shown beside the switch, whole: the label is as tall as its wrapped text.
  ASSERT_TRUE(wait_for([&] { return row->isVisible() && row->label()->hint->isVisible(); }));
  EXPECT_GE(row->label()->hint->height(), row->label()->hint->heightForWidth(row->label()->hint->width()));

  tray_ = test_support::spawn_quiet({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                     "--height", "32", "--transparent", "false", "--SetDockType", "false",
                                     "--SetPartialStrut", "false"});
  ASSERT_GT(tray_, 0);
  ASSERT_TRUE(wait_for([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, std::chrono::seconds(30)));
  // The page reads the desktop again when it is shown again.
  view->switch_page(settings_window::SettingsPage::Recording);
  view->switch_page(settings_window::SettingsPage::General);
  view->sync();
  EXPECT_TRUE(wait_for([&] { return hint() == i18n::t("settings-menubar-hint"); })) << hint().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Scales, TrayNoteX11, ::testing::Values(96, 192),
                         [](const testing::TestParamInfo<int>& i) {
                           return "Dpi" + std::to_string(i.param);
                         });

}  // namespace
