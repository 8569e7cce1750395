// The real glimara binary with its pictures folder on a share that stops
// answering: a screenshot taken by a link still reaches the clipboard, the
// user is told the folder isn't answering, the picture is kept in the
// recovery folder meanwhile, and once the share answers the file is saved
// there and the kept copy goes. The program's UI thread never waits on the
// share.
#include <gtest/gtest.h>
#include <signal.h>

#include <QtGui/QImage>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/document/shot_package.hpp"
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
using namespace std::chrono_literals;

class SilentPicturesFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
    test_support::prepare_app_home(home());
  }

  fs::path home() const { return dir_.path(); }
  fs::path recovery() const { return home() / ".config" / "Glimara" / "recovery"; }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(home())); }

  static std::vector<fs::path> files_in(const fs::path& folder, bool packages) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const bool package = orvel_app::shot_package::is_shot_package_path(it->path());
      if (packages ? package : it->path().extension() == ".png") out.push_back(it->path());
    }
    return out;
  }

  test_support::PrivateXServer x_{"1024x768x24"};
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  test_support::TempDir dir_{"silent-pictures"};
  std::optional<Child> app_;
};

// The link's action after the capture: a copy, or a save, which must not
// start a second save of the shot while the first waits on the folder.
class SilentPicturesFolderActions : public SilentPicturesFolder,
                                    public ::testing::WithParamInterface<const char*> {};

TEST_P(SilentPicturesFolderActions, AShotIsShownKeptAndSavedOnceTheFolderAnswers) {
  const std::string action = GetParam();
  const fs::path backing = home() / "share-backing";
  test_support::HangingFolder share(backing, home() / "Share", home() / "share-control");
  ASSERT_TRUE(share.mounted());
  // A deep folder on the share, not made yet.
  auto settings = test_support::quiet_app_settings();
  settings.screenshot.save_dir = (home() / "Share" / "Users" / "someone" / "Pictures" / "Shots").string();
  settings.screenshot.auto_save_to_file = true;
  ASSERT_TRUE(settings.save());

  app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, home() / "app.txt");
  ASSERT_TRUE(test_support::wait_until([&] {
    return log_text().find("---- app launched ----") != std::string::npos;
  })) << test_support::read_file(home() / "app.txt");

  std::optional<test_support::ProcessUiWatchdog> watchdog(std::in_place, app_->pid());
  share.hang();
  auto [code, out] = test_support::run_tool(
      {test_support::kGlimaraBinary.string(), "glimara://capture-fullscreen?action=" + action},
      home() / "tool.txt");
  ASSERT_EQ(code, 0) << out;
  if (action == "copy") {
    std::optional<QImage> copied;
    ASSERT_TRUE(test_support::wait_until([&] {
      return (copied = test_support::clipboard_image()).has_value();
    })) << "the shot never reached the clipboard\n"
        << log_text();
    EXPECT_EQ(copied->size(), QSize(1024, 768));
  }
  EXPECT_TRUE(test_support::wait_until([&] {
    return log_text().find("told \"The pictures folder isn't answering") != std::string::npos;
  })) << log_text();
  EXPECT_GE(share.held(), 1) << "the save never reached the share";
  std::vector<fs::path> kept;
  ASSERT_TRUE(test_support::wait_until([&] { return (kept = files_in(recovery(), true)).size() == 1; }))
      << "the picture is not kept while the folder is silent\n"
      << log_text();
  auto loaded = orvel_app::shot_package::load_shot_package(kept[0]);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->base_width, 1024u);
  EXPECT_EQ(loaded->base_height, 768u);
  watchdog.reset();

  // The share answers: the held save ends with the file, and the kept copy
  // goes, the picture being where the user keeps them.
  share.answer();
  // The kept copy goes once the file is whole: the file is read after that,
  // never while it is being written.
  EXPECT_TRUE(test_support::wait_until([&] { return files_in(recovery(), true).empty(); }))
      << "the kept copy stays beside the saved file\n"
      << log_text();
  ASSERT_TRUE(test_support::wait_until([&] {
    return log_text().find("after capture: " + action) != std::string::npos;
  })) << log_text();
  ::kill(app_->pid(), SIGTERM);
  EXPECT_TRUE(app_->wait());
  // Once, whatever the action did meanwhile.
  const std::vector<fs::path> saved = files_in(backing, false);
  ASSERT_EQ(saved.size(), 1u) << log_text();
  EXPECT_EQ(QImage(QString::fromStdString(saved[0].string())).size(), QSize(1024, 768));
}

INSTANTIATE_TEST_SUITE_P(Links, SilentPicturesFolderActions, ::testing::Values("copy", "save"));

}  // namespace
