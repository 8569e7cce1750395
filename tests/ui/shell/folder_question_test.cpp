// A question to a folder with a time limit: a folder that answers is
// answered in time and never called silent; one that hangs is called silent
// once at the limit while the UI thread goes on, and its answer, when the
// folder comes back, follows marked late; a receiver gone by then hears
// nothing.
#include "ui/shell/folder_question.hpp"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtTest/QTest>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "support/hanging_folder.hpp"
#include "support/offscreen_gui.hpp"
#include "support/sandbox.hpp"
#include "support/ui_watchdog.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel_ui::shell::Timing;

struct Heard {
  int silent = 0;
  int answers = 0;
  std::optional<bool> there;
  std::optional<Timing> timing;
};

// Asks whether `file` exists, counting what the receiver hears.
void ask_exists(QObject* receiver, const fs::path& file, std::chrono::milliseconds limit,
                const std::shared_ptr<Heard>& heard) {
  orvel_ui::shell::ask_folder(
      receiver, limit,
      [file] {
        std::error_code ec;
        return fs::exists(file, ec);
      },
      [heard](bool there, Timing timing) {
        ++heard->answers;
        heard->there = there;
        heard->timing = timing;
      },
      [heard] { ++heard->silent; });
}

class FolderQuestion : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::OffscreenGui::ensure();
    if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) {
      std::printf("skipped: %s\n", why.c_str());
      GTEST_SKIP() << why;
    }
    share_.emplace(dir_.path() / "backing", dir_.path() / "share", dir_.path() / "control");
    ASSERT_TRUE(share_->mounted());
    file_ = dir_.path() / "share" / "picture.png";
    std::ofstream(file_) << "png";
  }
  void TearDown() override { share_.reset(); }

  test_support::TempDir dir_{"folder-question"};
  std::optional<test_support::HangingFolder> share_;
  fs::path file_;
};

TEST_F(FolderQuestion, AnAnsweringFolderIsAnsweredInTimeAndNeverCalledSilent) {
  QObject receiver;
  for (const auto& [file, there] :
       {std::pair{file_, true}, std::pair{file_.parent_path() / "none.png", false}}) {
    SCOPED_TRACE(file.string());
    auto heard = std::make_shared<Heard>();
    ask_exists(&receiver, file, 60s, heard);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard->answers == 1; }, 60'000));
    EXPECT_EQ(heard->there, there);
    EXPECT_EQ(heard->timing, Timing::InTime);
    EXPECT_EQ(heard->silent, 0);
  }
}

TEST_F(FolderQuestion, AHangingFolderIsCalledSilentOnceAndItsAnswerFollowsLate) {
  QObject receiver;
  auto heard = std::make_shared<Heard>();
  share_->hang();
  {
    test_support::UiWatchdog watchdog;
    ask_exists(&receiver, file_, 200ms, heard);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard->silent == 1; }, 60'000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return share_->held() >= 1; }, 60'000));
    EXPECT_EQ(heard->answers, 0);
  }
  share_->answer();
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard->answers == 1; }, 60'000));
  EXPECT_EQ(heard->there, true);
  EXPECT_EQ(heard->timing, Timing::Late);
  EXPECT_EQ(heard->silent, 1);
}

TEST_F(FolderQuestion, AReceiverGoneBeforeTheFolderAnswersHearsNothing) {
  auto heard = std::make_shared<Heard>();
  share_->hang();
  {
    QObject receiver;
    ask_exists(&receiver, file_, 60s, heard);
    ASSERT_TRUE(QTest::qWaitFor([&] { return share_->held() >= 1; }, 60'000));
  }
  share_->answer();
  // The answer is posted before its job ends.
  ASSERT_TRUE(orvel_ui::shell::folder_pool().waitForDone(60'000));
  QCoreApplication::processEvents();
  EXPECT_EQ(heard->answers, 0);
  EXPECT_EQ(heard->silent, 0);
}

}  // namespace
