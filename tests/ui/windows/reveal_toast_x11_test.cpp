// The toast that says where a take was saved, on a real X server with no
// file manager and no opener: its folder is never broken inside, whatever
// the take is called, in either language; and when the folder cannot be
// opened either, the toast that follows names the folder whose path it put
// on the clipboard.
#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <filesystem>
#include <string>

#include "support/hanging_folder.hpp"
#include "support/sandbox.hpp"
#include "support/ui_watchdog.hpp"
#include "ui/foundation_x11_env.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/flows/reveal.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace {

namespace fs = std::filesystem;
namespace i18n = orvel_ui::i18n;
using orvel_ui::windows::current_shot_toast;
using orvel_ui::windows::ShotToastView;

class RevealToast : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { foundation_test::ensure_desktop(); }
  void SetUp() override {
    test_support::set_env("HOME", dir_.path().string());
    // Nothing can open a folder: no file manager on a bus, no opener.
    test_support::set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string());
    fs::create_directories(dir_.path() / "bin");
    test_support::set_env("PATH", (dir_.path() / "bin").string());
  }
  void TearDown() override {
    orvel_ui::windows::close_shot_toast();
    i18n::init("en-US");
  }

  test_support::EnvGuard env_{"HOME", "DBUS_SESSION_BUS_ADDRESS", "PATH"};
  test_support::TempDir dir_{"reveal-toast"};
};

TEST_F(RevealToast, TheFolderStaysWholeAndTheFallbackNamesIt) {
  struct Case {
    const char* locale;
    const char* take;
  };
  const fs::path folder = dir_.path() / "Videos" / "Glimara";
  const QString shown = QStringLiteral("~/Videos/Glimara");
  for (const Case& c : {Case{"en-US", "Recording 2026-12-24 at 22.30.15"}, Case{"en-US", "Demo"},
                        Case{"en-US", "Quarterly review of the sales numbers for the board"},
                        Case{"zh-CN", "录制 2026-12-24 22.30.15"}}) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.take);
    i18n::init(c.locale);
    const fs::path bundle = folder / (std::string(c.take) + ".pelmora");
    fs::create_directories(bundle);
    orvel_ui::windows::reveal_project_in_finder(bundle);
    ShotToastView* toast = nullptr;
    ASSERT_TRUE(foundation_test::wait_for([&] { return (toast = current_shot_toast()) != nullptr; }));
    const QStringList lines = toast->shown_lines();
    int holding = 0;
    for (const QString& line : lines) holding += line.contains(shown);
    EXPECT_EQ(holding, 1) << lines.join(u'|').toStdString();
    ASSERT_TRUE(toast->action().has_value());
    const QString first = toast->message();

    // Open Folder: nothing opens it, and the path goes to the clipboard.
    QGuiApplication::clipboard()->clear();
    toast->action()->run();
    ShotToastView* fallback = nullptr;
    ASSERT_TRUE(foundation_test::wait_for(
        [&] {
          fallback = current_shot_toast();
          return fallback != nullptr && fallback->message() != first && !fallback->action();
        },
        30000));
    EXPECT_TRUE(fallback->message().contains(shown)) << fallback->message().toStdString();
    int naming = 0;
    for (const QString& line : fallback->shown_lines()) naming += line.contains(shown);
    EXPECT_EQ(naming, 1) << fallback->shown_lines().join(u'|').toStdString();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), folder.string());
    orvel_ui::windows::close_shot_toast();
  }
}

// A take on a share that stopped answering: showing it waits on nothing,
// says that its folder isn't answering, naming the folder, and offers no
// action; once the share answers, the take is shown as any other.
TEST_F(RevealToast, ATakeOnASilentShareIsSaidSoAndShownOnceItAnswers) {
  if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
  i18n::init("en-US");
  test_support::HangingFolder share(dir_.path() / "backing", dir_.path() / "share", dir_.path() / "control");
  ASSERT_TRUE(share.mounted());
  const fs::path folder = dir_.path() / "share" / "Videos" / "Glimara";
  const fs::path bundle = folder / "Demo.pelmora";
  fs::create_directories(bundle);
  const QString shown = QStringLiteral("~/share/Videos/Glimara");

  share.hang();
  {
    test_support::UiWatchdog watchdog;
    orvel_ui::windows::reveal_project_in_finder(bundle);
    ShotToastView* toast = nullptr;
    ASSERT_TRUE(foundation_test::wait_for(
        [&] {
          toast = current_shot_toast();
          return toast != nullptr && toast->message() == i18n::t("shot-reveal-folder-silent");
        },
        30000));
    EXPECT_EQ(toast->path(), shown);
    EXPECT_FALSE(toast->action().has_value()) << "nothing can be opened in a silent folder";
    EXPECT_GE(share.held(), 1) << "the share was never asked";
  }
  orvel_ui::windows::close_shot_toast();

  share.answer();
  orvel_ui::windows::reveal_project_in_finder(bundle);
  ShotToastView* toast = nullptr;
  ASSERT_TRUE(foundation_test::wait_for(
      [&] {
        toast = current_shot_toast();
        return toast != nullptr && toast->action().has_value();
      },
      30000));
  EXPECT_TRUE(toast->message().contains(QStringLiteral("Demo"))) << toast->message().toStdString();
  EXPECT_TRUE(toast->message().contains(shown)) << toast->message().toStdString();
}

}  // namespace
