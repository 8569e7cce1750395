#include "app/screenshot/naming.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "support/slow_folder.hpp"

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

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteNewShotTest, SkipsTakenNamesAndWritesTheFirstFree) {
  TempDir dir{"naming"};
  touch(dir.path() / "Glimara-T.png");
  touch(dir.path() / "Glimara-T-2.png");
  auto path = write_new_shot(dir.path(), "Glimara-T", "third");
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, dir.path() / "Glimara-T-3.png");
  EXPECT_EQ(read(*path), "third");
  EXPECT_EQ(*write_new_shot(dir.path(), "Glimara-T", "fourth"), dir.path() / "Glimara-T-4.png");
  // The files that were there are untouched, and no temporary file is left.
  EXPECT_EQ(read(dir.path() / "Glimara-T.png"), "x");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Glimara-T-2.png", "Glimara-T-3.png",
                                                            "Glimara-T-4.png", "Glimara-T.png"}));
  EXPECT_EQ(*write_new_shot(dir.path(), "shot", "s"), dir.path() / "shot.png");
}

TEST(WriteNewShotTest, DanglingLinkAndFolderCountAsTaken) {
  TempDir dir{"naming"};
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "s.png");
  fs::create_directory(dir.path() / "s-2.png");
  EXPECT_EQ(*write_new_shot(dir.path(), "s", "png"), dir.path() / "s-3.png");
  // The link was not followed: its target still does not exist.
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(WriteNewShotTest, MissingFolderIsAnIoError) {
  TempDir dir{"naming"};
  auto path = write_new_shot(dir.path() / "missing", "s", "png");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().kind(), ScreenshotError::Kind::Io);
  EXPECT_EQ(*path.error().io_error(), std::errc::no_such_file_or_directory);
}

// Writers racing for one stem each get a name of their own, holding their
// own bytes.
TEST(WriteNewShotTest, ThreadsAtOnceGetDistinctNames) {
  TempDir dir{"naming"};
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::vector<std::pair<fs::path, std::string>>> got(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const std::string bytes = "writer " + std::to_string(t) + " shot " + std::to_string(i);
          auto p = write_new_shot(dir.path(), "Glimara-same", bytes);
          if (p) got[t].emplace_back(*p, bytes);
        }
      });
    }
  }
  std::set<fs::path> all;
  for (const auto& v : got) {
    EXPECT_EQ(v.size(), static_cast<size_t>(kEach));
    for (const auto& [path, bytes] : v) {
      all.insert(path);
      EXPECT_EQ(read(path), bytes) << path;
    }
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(names_in(dir.path()).size(), all.size()) << "no temporary file is left";
}

// A folder on a file system with neither hard links nor a rename that
// keeps what is there (a FUSE share like this one) still takes the shots,
// whole, under their usual names, and two writers still get two.
TEST(WriteNewShotTest, AFolderWithoutHardLinksStillTakesTheShot) {
  if (const std::string why = test_support::slow_folder_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir{"naming-fuse"};
  test_support::SlowFolder share(dir.path() / "backing", dir.path() / "share", dir.path() / "writes", 1);
  ASSERT_TRUE(share.mounted());
  const fs::path folder = dir.path() / "share";
  touch(folder / "probe");
  EXPECT_NE(::link((folder / "probe").c_str(), (folder / "probe-link").c_str()), 0) << "it has hard links";
  fs::remove(folder / "probe");
  const std::string picture(200000, 'p');
  auto first = write_new_shot(folder, "Glimara-T", picture);
  auto second = write_new_shot(folder, "Glimara-T", "second");
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*first, folder / "Glimara-T.png");
  EXPECT_EQ(*second, folder / "Glimara-T-2.png");
  EXPECT_EQ(read(*first), picture);
  EXPECT_EQ(read(*second), "second");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"Glimara-T-2.png", "Glimara-T.png"}))
      << "no temporary file is left";
}

TEST(WriteNextShotTest, NamesFollowTheTimestampPattern) {
  TempDir dir{"naming"};
  const std::regex shot(R"(Glimara-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d(-\d+)?\.png)");
  const std::regex pin(R"(orvel-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d(-\d+)?\.png)");
  auto a = write_next_shot(dir.path(), "a");
  auto b = write_next_shot(dir.path(), "b");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(a->filename().string(), shot)) << *a;
  EXPECT_TRUE(std::regex_match(b->filename().string(), shot)) << *b;
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), dir.path());
  auto p = write_next_pin_drag(dir.path(), "p");
  ASSERT_TRUE(p);
  EXPECT_TRUE(std::regex_match(p->filename().string(), pin)) << *p;
  EXPECT_EQ(read(*p), "p");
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
