// Questions to a user's folder with a time limit, on a share that stops
// answering: a folder that answers gives its answer, a silent one gives none
// once the limit has passed, and asking it the same again while the first
// question is held takes no thread of the folders' pool, so the other
// folders are still answered; once the share answers, so does the question.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "support/hanging_folder.hpp"
#include "support/sandbox.hpp"
#include "ui/shell/folder_question.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel_ui::shell::answer_within;

// Whether `folder` is a folder, asked as the panels ask it.
std::optional<bool> is_folder(const std::string& kind, const fs::path& folder) {
  // On a thread of its own, so that an answer that never comes fails the
  // test instead of holding it.
  auto asked = std::async(std::launch::async, [kind, folder] {
    return answer_within(
        kind, folder,
        [folder] {
          std::error_code ec;
          return fs::is_directory(folder, ec) && (fs::directory_iterator(folder, ec), !ec);
        },
        orvel_ui::shell::kFolderAnswerLimit);
  });
  EXPECT_EQ(asked.wait_for(60s), std::future_status::ready) << "the question held its asker";
  return asked.get();
}

TEST(FolderAsk, ASilentShareGivesNoAnswerAndHoldsNoMoreThreadsThanItHasQuestions) {
  if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
  test_support::TempDir dir{"folder-ask"};
  const fs::path backing = dir.path() / "backing";
  fs::create_directories(backing / "inside");
  test_support::HangingFolder share(backing, dir.path() / "Share", dir.path() / "control");
  ASSERT_TRUE(share.mounted());
  const fs::path local = dir.path() / "local";
  fs::create_directories(local);

  EXPECT_EQ(is_folder("look", dir.path() / "Share" / "inside"), true);
  EXPECT_EQ(is_folder("look", dir.path() / "Share" / "missing"), false);

  share.hang();
  EXPECT_EQ(is_folder("look", dir.path() / "Share" / "inside"), std::nullopt);
  // More questions than the pool has threads: the held one is not asked
  // again, and a folder that answers is still answered.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(is_folder("look", dir.path() / "Share" / "inside"), std::nullopt);
  EXPECT_EQ(is_folder("look", local), true);
  // Another kind of question is its own.
  EXPECT_EQ(is_folder("list", local), true);

  share.answer();
  EXPECT_TRUE([&] {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      if (is_folder("look", dir.path() / "Share" / "inside") == true) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }()) << "the share answers again";
}

}  // namespace
