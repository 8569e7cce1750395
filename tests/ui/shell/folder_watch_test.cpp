// The recordings folder's watch: a folder that answers does so within the
// caller's grace, with its free space and whether a take can write there; a
// folder that stops answering never holds the caller past the grace, keeps
// its last answer, counts as silent after the limit with one question out
// however often it is asked, and answers again when it comes back.
#include "ui/shell/folder_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "support/hanging_folder.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel_ui::shell::FolderWatch;

// Waits, with a generous limit, until `done` holds.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Asks on a thread of its own, so that an ask that hangs fails the test
// instead of holding it: whether it returned within the generous limit,
// and what it returned.
std::optional<bool> ask_bounded(FolderWatch& watch, const fs::path& folder, bool writing,
                                std::chrono::milliseconds grace) {
  auto asked = std::async(std::launch::async, [&] { return watch.ask(folder, writing, grace); });
  if (asked.wait_for(60s) != std::future_status::ready) {
    // Left to end with the folder: the test has failed.
    new std::future<bool>(std::move(asked));
    return std::nullopt;
  }
  return asked.get();
}

TEST(FolderWatch, AFolderThatAnswersSaysItsFreeSpaceAndWhetherATakeCanWriteThere) {
  test_support::TempDir dir("folder-watch");
  const fs::path blocked = dir.path() / "a-file";
  std::ofstream(blocked) << "not a folder";
  const fs::path deep = dir.path() / "a" / "deep" / "path" / "to" / "Recordings";
  const struct {
    const char* name;
    fs::path folder;
    bool writable;
  } cases[] = {
      {"an existing folder", dir.path(), true},
      {"a missing folder, made as a take would", deep, true},
      {"a file in the folder's place", blocked, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FolderWatch watch;
    std::atomic<int> told{0};
    watch.on_answer([&] { ++told; });
    EXPECT_FALSE(watch.last(c.folder).has_value()) << "an answer before the first question";
    // The grace is generous here: a loaded machine still answers a local
    // folder well within it.
    ASSERT_EQ(ask_bounded(watch, c.folder, true, 30'000ms), std::optional(true));
    const auto reading = watch.last(c.folder);
    ASSERT_TRUE(reading.has_value());
    EXPECT_TRUE(reading->writable_checked);
    EXPECT_EQ(!reading->unwritable.has_value(), c.writable) << reading->unwritable.value_or("");
    EXPECT_GT(reading->free_bytes, 0u);
    EXPECT_FALSE(watch.silent(c.folder));
    EXPECT_TRUE(wait_until([&] { return told.load() == 1; }));
    // A question of free space alone keeps the writing check it had.
    ASSERT_EQ(ask_bounded(watch, c.folder, false, 30'000ms), std::optional(true));
    EXPECT_TRUE(watch.last(c.folder)->writable_checked);
    EXPECT_EQ(!watch.last(c.folder)->unwritable.has_value(), c.writable);
    // Told too, before the watch and `told` go: the answer is told after
    // the caller is let go, and a late one would count in the next case.
    EXPECT_TRUE(wait_until([&] { return told.load() == 2; }));
    // The probe file of the check is not left behind.
    std::error_code ec;
    if (c.writable) {
      for (const auto& e : fs::directory_iterator(c.folder, ec))
        EXPECT_EQ(e.path().filename().string().find(".glimara-probe"), std::string::npos) << e.path();
    }
  }
}

TEST(FolderWatch, AFolderThatStopsAnsweringNeverHoldsTheCallerAndKeepsItsLastAnswer) {
  if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    GTEST_SKIP() << why;
  }
  test_support::TempDir dir("folder-watch-hang");
  test_support::HangingFolder share(dir.path() / "backing", dir.path() / "share", dir.path() / "control");
  ASSERT_TRUE(share.mounted());
  const fs::path recordings = dir.path() / "share" / "Recordings";
  const fs::path local = dir.path() / "local";

  FolderWatch watch;
  std::atomic<int> told{0};
  watch.on_answer([&] { ++told; });
  ASSERT_EQ(ask_bounded(watch, recordings, true, 30'000ms), std::optional(true));
  const auto before = watch.last(recordings);
  ASSERT_TRUE(before.has_value());
  EXPECT_FALSE(before->unwritable.has_value()) << *before->unwritable;
  EXPECT_TRUE(fs::is_directory(dir.path() / "backing" / "Recordings")) << "the folder was not made";

  share.hang();
  // Asked while it hangs, with and without the writing check: the ask
  // returns at its grace, unanswered, and the question is out in the folder.
  EXPECT_EQ(ask_bounded(watch, recordings, false, FolderWatch::kGrace), std::optional(false));
  ASSERT_TRUE(wait_until([&] { return share.held() >= 1; })) << "the question never reached the folder";
  EXPECT_EQ(ask_bounded(watch, recordings, true, FolderWatch::kStartGrace), std::optional(false));
  const auto kept = watch.last(recordings);
  ASSERT_TRUE(kept.has_value()) << "the last answer went while the folder hangs";
  EXPECT_EQ(kept->free_bytes, before->free_bytes);
  // Silent once the limit has passed, and asked again and again meanwhile
  // (a bar's tick, a Settings page) the folder holds one question only.
  ASSERT_TRUE(wait_until([&] {
    (void)watch.ask(recordings, false, 0ms);
    return watch.silent(recordings);
  }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ask_bounded(watch, recordings, false, 0ms), std::optional(false));
  EXPECT_EQ(share.held(), 1) << "a question was put again while one is out";

  // Another folder chosen meanwhile answers at once; the hung one's answer,
  // when it comes, is not taken for it.
  ASSERT_EQ(ask_bounded(watch, local, true, 30'000ms), std::optional(true));
  EXPECT_FALSE(watch.silent(local));
  EXPECT_FALSE(watch.last(recordings).has_value());

  // Back to the share: when it answers again, so does the watch.
  const int told_before = told.load();
  (void)watch.ask(recordings, false, 0ms);
  share.answer();
  ASSERT_TRUE(wait_until([&] { return watch.last(recordings).has_value() && !watch.silent(recordings); }));
  EXPECT_GT(told.load(), told_before);
  EXPECT_TRUE(wait_until([&] { return share.held() == 0; }));
}

}  // namespace
