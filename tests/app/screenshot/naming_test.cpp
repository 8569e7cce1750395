#include "app/screenshot/naming.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/screenshot/error.hpp"
#include "support/sandbox.hpp"

namespace orvel_app::screenshot {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// Runs a program with an argument list and returns its standard output, or
// none when it cannot be started or exits with a failure.
std::optional<std::string> run_capture(const std::vector<std::string>& args) {
  std::optional<std::string> out = test_support::run_output(args);
  while (out && !out->empty() && (out->back() == '\n' || out->back() == ' ')) out->pop_back();
  return out;
}

TEST(ScreenshotErrorTest, TextsOfEveryKind) {
  struct Case {
    ScreenshotError error;
    std::string text;
  };
  const Case cases[] = {
      {ScreenshotError::capture(orvel_capture::CaptureError::disk_full()),
       "capture failed: not enough disk space"},
      {ScreenshotError::capture(orvel_capture::CaptureError::target_unavailable("display 3")),
       "capture failed: capture target unavailable: display 3"},
      {ScreenshotError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "I/O error: No such file or directory"},
      {ScreenshotError::encode("webp"), "encode failed: webp"},
      {ScreenshotError::cancelled(), "cancelled"},
      {ScreenshotError::accessibility_required(), "scrolling capture needs Accessibility permission"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(ScreenshotErrorTest, KindsAndPayloads) {
  const auto io = ScreenshotError::io(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(io.kind(), ScreenshotError::Kind::Io);
  ASSERT_NE(io.io_error(), nullptr);
  EXPECT_EQ(*io.io_error(), std::errc::permission_denied);
  EXPECT_EQ(io.encode_message(), nullptr);
  EXPECT_EQ(io.capture_error(), nullptr);

  const auto encode = ScreenshotError::encode("jpeg");
  EXPECT_EQ(encode.kind(), ScreenshotError::Kind::Encode);
  EXPECT_EQ(*encode.encode_message(), "jpeg");
  EXPECT_EQ(encode, ScreenshotError::encode("jpeg"));
  EXPECT_NE(encode, ScreenshotError::encode("webp"));
  EXPECT_EQ(ScreenshotError::cancelled().kind(), ScreenshotError::Kind::Cancelled);
}

TEST(FileTimestampTest, UtcFallbackDates) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "1970-01-01-00-00-00"},          {1709251199, "2024-02-29-23-59-59"},  // a leap day, last second
      {951868800, "2000-03-01-00-00-00"},  // the day after 2000's leap day
      {4102444800, "2100-01-01-00-00-00"}, {253402300799, "9999-12-31-23-59-59"},
  };
  for (const auto& [secs, text] : cases) EXPECT_EQ(utc_timestamp(secs), text) << secs;
}

// The local time in-process gives what `date` prints for the same zone.
TEST(FileTimestampTest, MatchesTheDateCommandInLocalTime) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz != nullptr ? old_tz : "";
  // A POSIX zone string needs no time-zone database: UTC+5:45.
  setenv("TZ", "GLM-5:45", 1);
  tzset();
  const auto before = run_capture({"date", "+%Y-%m-%d-%H-%M-%S"});
  const std::string ours = file_timestamp();
  const auto after = run_capture({"date", "+%Y-%m-%d-%H-%M-%S"});
  if (old_tz != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_TRUE(before && after) << "date did not run";
  EXPECT_TRUE(ours == *before || ours == *after) << ours << " vs " << *before << " / " << *after;
  EXPECT_NE(ours, utc_timestamp(unix_now()));  // it is not the UTC text
}

TEST(FileTimestampTest, UnixNowIsTheClock) {
  const auto now = static_cast<uint64_t>(std::time(nullptr));
  const uint64_t ours = unix_now();
  EXPECT_GE(ours + 1, now);
  EXPECT_LE(ours, now + 1);
}

TEST(UniqueShotPathTest, SkipsTakenNamesAndClaimsTheFirstFree) {
  TempDir dir{"naming"};
  touch(dir.path() / "Glimara-T.png");
  touch(dir.path() / "Glimara-T-2.png");
  auto path = unique_shot_path(dir.path(), "Glimara-T");
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, dir.path() / "Glimara-T-3.png");
  // Claimed: it exists, empty, so the next caller moves on.
  EXPECT_TRUE(fs::exists(*path));
  EXPECT_EQ(fs::file_size(*path), 0u);
  EXPECT_EQ(*unique_shot_path(dir.path(), "Glimara-T"), dir.path() / "Glimara-T-4.png");
  // The files that were there are untouched.
  EXPECT_EQ(fs::file_size(dir.path() / "Glimara-T.png"), 1u);
}

TEST(UniqueShotPathTest, FirstCandidateHasNoSuffix) {
  TempDir dir{"naming"};
  EXPECT_EQ(*unique_shot_path(dir.path(), "shot"), dir.path() / "shot.png");
}

TEST(UniqueShotPathTest, DanglingLinkAndFolderCountAsTaken) {
  TempDir dir{"naming"};
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "s.png");
  fs::create_directory(dir.path() / "s-2.png");
  EXPECT_EQ(*unique_shot_path(dir.path(), "s"), dir.path() / "s-3.png");
  // The link was not followed: its target still does not exist.
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(UniqueShotPathTest, MissingFolderIsAnIoError) {
  TempDir dir{"naming"};
  auto path = unique_shot_path(dir.path() / "missing", "s");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().kind(), ScreenshotError::Kind::Io);
  EXPECT_EQ(*path.error().io_error(), std::errc::no_such_file_or_directory);
}

TEST(UniqueShotPathTest, ThreadsAtOnceGetDistinctNames) {
  TempDir dir{"naming"};
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::vector<fs::path>> got(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          auto p = unique_shot_path(dir.path(), "Glimara-same");
          if (p) got[t].push_back(*p);
        }
      });
    }
  }
  std::set<fs::path> all;
  for (const auto& v : got) {
    EXPECT_EQ(v.size(), static_cast<size_t>(kEach));
    all.insert(v.begin(), v.end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  for (const auto& p : all) EXPECT_TRUE(fs::exists(p));
}

TEST(NextShotPathTest, NamesFollowTheTimestampPattern) {
  TempDir dir{"naming"};
  const std::regex shot(R"(Glimara-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d(-\d+)?\.png)");
  const std::regex pin(R"(orvel-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d(-\d+)?\.png)");
  auto a = next_shot_path(dir.path());
  auto b = next_shot_path(dir.path());
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(a->filename().string(), shot)) << *a;
  EXPECT_TRUE(std::regex_match(b->filename().string(), shot)) << *b;
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), dir.path());
  auto p = next_pin_drag_path(dir.path());
  ASSERT_TRUE(p);
  EXPECT_TRUE(std::regex_match(p->filename().string(), pin)) << *p;
}

TEST(WithPngExtensionTest, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"SHOT.PNG", "SHOT.PNG"},
      {"a.png", "a.png"},
      {"a.Png", "a.Png"},
      {"a.jpg", "a.png"},
      {"a.tar.gz", "a.tar.png"},
      {".png", ".png.png"},
      {"dir/.hidden", "dir/.hidden.png"},
      {"noext", "noext.png"},
      {"dir.d/noext", "dir.d/noext.png"},
      {"/tmp/x/shot.webp", "/tmp/x/shot.png"},
      {"a.", "a.png"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(with_png_extension(in), fs::path(out)) << in;
}

}  // namespace
}  // namespace orvel_app::screenshot
