// The real glimara binary handed links that name a picture on a share that
// stops answering (the editor's, a pin's, a plain file: link): the program's
// UI thread never waits on the share, each link says the folder isn't
// answering and opens nothing, a pin that asks for its picture opens its
// dialog at home, a link after them still captures, and once the share
// answers the same link opens the picture.
#include <gtest/gtest.h>
#include <signal.h>

#include <QtGui/QImage>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/clipboard_image.hpp"
#include "support/hanging_folder.hpp"
#include "support/sandbox.hpp"
#include "support/ui_watchdog.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Child;

class LinksOnASilentFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
    test_support::prepare_app_home(home());
    auto settings = test_support::quiet_app_settings();
    settings.screenshot.auto_save_to_file = false;
    settings.screenshot.overlay_enabled = false;
    ASSERT_TRUE(settings.save());
  }
  void TearDown() override {
    app_.reset();
    share_.reset();
  }

  fs::path home() const { return dir_.path(); }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(home())); }
  void open_url(const std::string& url) {
    auto [code, out] =
        test_support::run_tool({test_support::kGlimaraBinary.string(), url}, home() / "link.txt");
    ASSERT_EQ(code, 0) << url << ": " << out;
  }

  test_support::PrivateXServer x_{"1024x768x24"};
  test_support::EnvGuard env_{"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                              "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_PICTURES_DIR"};
  test_support::TempDir dir_{"links-silent"};
  test_support::TempDir mounts_{"links-silent-share"};
  // Unmounted before its folder goes.
  std::optional<test_support::HangingFolder> share_;
  std::optional<Child> app_;
};

TEST_F(LinksOnASilentFolder, EachLinkSaysSoAndOpensNothingUntilTheFolderAnswers) {
  // Mounted outside the home folder, which the file dialog lists.
  share_.emplace(mounts_.path() / "share-backing", mounts_.path() / "Share",
                 mounts_.path() / "share-control");
  ASSERT_TRUE(share_->mounted());
  // A deep folder on the share, and a picture in it.
  const fs::path folder = mounts_.path() / "Share" / "Users" / "someone" / "Pictures" / "Trip";
  // The user's pictures folder is on the share too.
  test_support::set_env("XDG_PICTURES_DIR",
                        (mounts_.path() / "Share" / "Users" / "someone" / "Pictures").string());
  fs::create_directories(folder);
  const fs::path picture = folder / "harbour.png";
  QImage image(96, 64, QImage::Format_RGB32);
  image.fill(QColor(0, 128, 128));
  ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));

  app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, home() / "app.txt");
  ASSERT_TRUE(test_support::wait_until([&] {
    return log_text().find("---- app launched ----") != std::string::npos;
  })) << test_support::read_file(home() / "app.txt");

  share_->hang();
  std::optional<test_support::ProcessUiWatchdog> watchdog(std::in_place, app_->pid());
  const std::string told =
      "url scheme: told \"The folder of this file isn't answering, so the link did nothing:\" (" +
      picture.string() + ")";
  const std::vector<std::string> links = {"glimara://open-annotate?filepath=" + picture.string(),
                                          "glimara://pin?filepath=" + picture.string(),
                                          "file://" + picture.string()};
  for (size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE(links[i]);
    open_url(links[i]);
    EXPECT_TRUE(test_support::wait_until([&] { return test_support::count_in(log_text(), told) == i + 1; }))
        << log_text();
  }
  EXPECT_GE(share_->held(), 1) << "no link asked the share";
  // A pin without a file asks for one: with the pictures folder silent, the
  // dialog opens in the home folder.
  open_url("glimara://pin");
  std::optional<std::string> dialog;
  ASSERT_TRUE(test_support::wait_until([&] {
    return (dialog = test_support::visible_window("Choose Image", home() / "search.txt")).has_value();
  })) << log_text();
  EXPECT_NE(log_text().find("the pictures folder is not answering, the dialog opens at home"),
            std::string::npos);
  // No window manager gives it the keyboard: the key goes to it directly.
  ASSERT_EQ(test_support::run_tool({"xdotool", "windowfocus", "--sync", *dialog, "key", "Escape"},
                                   home() / "key.txt")
                .first,
            0);
  EXPECT_TRUE(test_support::wait_until(
      [&] { return !test_support::visible_window("Choose Image", home() / "search.txt").has_value(); }));
  // A link that names no file goes on at once, and captures.
  open_url("glimara://capture-fullscreen?action=copy");
  std::optional<QImage> copied;
  ASSERT_TRUE(test_support::wait_until([&] {
    return (copied = test_support::clipboard_image()).has_value();
  })) << log_text();
  EXPECT_EQ(copied->size(), QSize(1024, 768));
  EXPECT_EQ(log_text().find("url scheme: editor of"), std::string::npos)
      << "a link on the silent folder opened";
  watchdog.reset();

  // The share answers: the same link opens the picture in the editor.
  share_->answer();
  open_url(links[0]);
  EXPECT_TRUE(test_support::wait_until([&] {
    return log_text().find("url scheme: editor of 96x64 opening") != std::string::npos;
  })) << log_text();
  EXPECT_EQ(test_support::count_in(log_text(), told), links.size());
  // The held looks answered before it, and opened nothing late.
  EXPECT_EQ(test_support::count_in(log_text(), "url scheme: editor of"), 1u) << log_text();
  ::kill(app_->pid(), SIGTERM);
  EXPECT_TRUE(app_->wait());
}

}  // namespace
