// Whole-file reads and crash-safe replacement on a real file system.
#include "core/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = orvel_core::files;
using test_support::mode_of;
using test_support::run_child;
using test_support::SharedScratch;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Everything in the scratch folder: a temporary file left behind shows up here.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  const fs::path& dir() { return scratch_.path(); }

  SharedScratch scratch_{"files"};
};

TEST_F(FilesTest, ReadAllReturnsExactBytes) {
  std::string binary("a\0b\r\n\xff", 6);
  std::string big(300000, 'x');
  big[123456] = 'y';
  for (const std::string& content : {std::string(), binary, big}) {
    put(dir() / "f", content);
    auto read = files::read_all(dir() / "f");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, content);
  }
}

TEST_F(FilesTest, ReadAllFailures) {
  EXPECT_EQ(files::read_all(dir() / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(files::read_all(dir()).error(), std::errc::is_a_directory);
}

// A FIFO or a device put where a stored file belongs is refused at once:
// opening a FIFO without a writer would block forever, and /dev/zero would
// fill memory until the process dies.
TEST_F(FilesTest, ReadAllRefusesWhatIsNotARegularFile) {
  ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir() / "zero");
  for (const fs::path& path : {dir() / "fifo", dir() / "zero", fs::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    auto read = files::read_all(path);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), std::errc::invalid_argument);
  }
}

TEST_F(FilesTest, ReadAllRefusesFilesAboveTheCap) {
  put(dir() / "f", std::string(1000, 'x'));
  EXPECT_EQ(files::read_all(dir() / "f", 1000).value().size(), 1000u);
  EXPECT_EQ(files::read_all(dir() / "f", 999).error(), std::errc::file_too_large);
  // A sparse file of 2 GiB takes no disk space; it is refused from its size
  // alone, without a byte read.
  put(dir() / "big", "");
  fs::resize_file(dir() / "big", uintmax_t{2} << 30);
  EXPECT_EQ(files::read_all(dir() / "big").error(), std::errc::file_too_large);
}

TEST_F(FilesTest, WriteAtomicCreatesAndReplaces) {
  fs::path target = dir() / "settings.json";
  ASSERT_FALSE(files::write_atomic(target, "first"));
  EXPECT_EQ(get(target), "first");
  ASSERT_FALSE(files::write_atomic(target, "second, longer than the first"));
  EXPECT_EQ(get(target), "second, longer than the first");
  ASSERT_FALSE(files::write_atomic(target, ""));
  EXPECT_EQ(get(target), "");

  std::string big(5 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ASSERT_FALSE(files::write_atomic(target, big));
  EXPECT_EQ(get(target), big);
  EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(FilesTest, WriteAtomicGivesNewFilesTheMode) {
  mode_t old = umask(0);
  EXPECT_FALSE(files::write_atomic(dir() / "secret.json", "{}", 0600));
  EXPECT_FALSE(files::write_atomic(dir() / "plain.json", "{}"));
  umask(old);
  EXPECT_EQ(mode_of(dir() / "secret.json"), "600");
  EXPECT_EQ(mode_of(dir() / "plain.json"), "644");
}

TEST_F(FilesTest, WriteAtomicFailuresLeaveNothingBehind) {
  put(dir() / "blocker", "a file, not a folder");
  fs::create_directories(dir() / "occupied" / "inner");
  struct Case {
    const char* what;
    fs::path target;
  };
  const Case cases[] = {
      {"missing folder", dir() / "missing" / "x.json"},
      {"parent is a file", dir() / "blocker" / "x.json"},
      {"target is a folder", dir() / "occupied"},
      {"no file name", dir() / "occupied/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(files::write_atomic(c.target, "data"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"blocker", "occupied"}));
    EXPECT_EQ(get(dir() / "blocker"), "a file, not a folder");
    EXPECT_TRUE(fs::is_directory(dir() / "occupied" / "inner"));
  }
}

TEST_F(FilesTest, WriteAtomicKeepsOldFileWhenFolderIsReadOnly) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  put(dir() / "keep.json", "old");
  fs::permissions(dir(), fs::perms::owner_read | fs::perms::owner_exec);
  std::error_code ec = files::write_atomic(dir() / "keep.json", "new");
  fs::permissions(dir(), fs::perms::owner_all);
  EXPECT_EQ(ec, std::errc::permission_denied);
  EXPECT_EQ(get(dir() / "keep.json"), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"keep.json"});
}

// A write that fails half-way (here: the file-size limit, which also binds
// root) must leave the old file whole and no temporary file behind.
TEST_F(FilesTest, WriteAtomicKeepsOldFileWhenTheWriteFailsHalfWay) {
  put(dir() / "keep.json", "old content");
  auto limited_write = [&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::error_code ec = files::write_atomic(dir() / "keep.json", std::string(100000, 'n'));
    EXPECT_EQ(ec, std::errc::file_too_large);
    EXPECT_EQ(get(dir() / "keep.json"), "old content");
    EXPECT_EQ(entries(), std::vector<std::string>{"keep.json"});
  };
  EXPECT_EXIT(run_child(limited_write), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(get(dir() / "keep.json"), "old content");
}

// Saving through a symbolic link (a settings file kept in a dotfiles
// repository, say) replaces the link's target and keeps the link.
// A new name is created whole or not at all: a file or link that is there
// already, however it got there, is left as it was.
TEST_F(FilesTest, WriteNewNeverReplacesWhatIsThere) {
  const fs::path taken = dir() / "taken.snip";
  put(taken, "theirs");
  const fs::path link = dir() / "link.snip";
  fs::create_symlink(dir() / "nowhere", link);
  for (const fs::path& p : {taken, link}) {
    SCOPED_TRACE(p.filename().string());
    EXPECT_EQ(files::write_new(p, "mine", 0600), std::make_error_code(std::errc::file_exists));
  }
  EXPECT_EQ(get(taken), "theirs");
  EXPECT_FALSE(fs::exists(dir() / "nowhere")) << "the link was not followed";
  const fs::path fresh = dir() / "fresh.snip";
  ASSERT_FALSE(files::write_new(fresh, "mine", 0600));
  EXPECT_EQ(get(fresh), "mine");
  EXPECT_EQ(mode_of(fresh), "600");
  EXPECT_EQ(entries(), (std::vector<std::string>{"fresh.snip", "link.snip", "taken.snip"}))
      << "no temporary left";
}

// The ways a file system may refuse to give a written file its name: every
// one still ends with the first free name holding the whole file, nothing
// replaced and no temporary file left.
int refuse_link(const char*, const char*) {
  errno = EPERM;  // what vfat answers
  return -1;
}
int refuse_rename_noreplace(const char*, const char*) {
  errno = EINVAL;
  return -1;
}
int system_link(const char* from, const char* to) {
  return ::linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}
int system_rename_noreplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

TEST_F(FilesTest, WriteNewNamedTakesTheFirstFreeNameOnEveryFileSystem) {
  struct Case {
    const char* what;
    files::detail::PublishCalls calls;
  };
  const Case cases[] = {
      {"hard links", {&system_link, &system_rename_noreplace}},
      {"no hard links", {&refuse_link, &system_rename_noreplace}},
      {"no hard links, no rename that keeps", {&refuse_link, &refuse_rename_noreplace}},
  };
  const auto name = [](int n) {
    return n > 5 ? std::string() : "shot" + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".png";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& leaf : entries()) fs::remove_all(dir() / leaf);
    const files::detail::PublishCalls before = files::detail::set_publish_calls(c.calls);
    put(dir() / "shot.png", "theirs");
    fs::create_symlink(dir() / "nowhere", dir() / "shot-2.png");
    auto first = files::write_new_named(dir(), name, "mine", 0640);
    auto second = files::write_new_named(dir(), name, "mine too", 0640);
    files::detail::set_publish_calls(before);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(*first, dir() / "shot-3.png");
    EXPECT_EQ(*second, dir() / "shot-4.png");
    EXPECT_EQ(get(*first), "mine");
    EXPECT_EQ(get(*second), "mine too");
    EXPECT_EQ(mode_of(*first), "640");
    EXPECT_EQ(get(dir() / "shot.png"), "theirs");
    EXPECT_FALSE(fs::exists(dir() / "nowhere")) << "the link was not followed";
    EXPECT_EQ(entries(), (std::vector<std::string>{"shot-2.png", "shot-3.png", "shot-4.png", "shot.png"}));
  }
}

// What the folder shows while a new file takes its name: nothing but what
// was there, so a crash at that moment leaves nothing of ours behind.
std::vector<std::string> folder_at_link;
fs::path watched_folder;
int link_watching(const char* from, const char* to) {
  folder_at_link.clear();
  for (const auto& e : fs::directory_iterator(watched_folder)) folder_at_link.push_back(e.path().filename());
  return system_link(from, to);
}

TEST_F(FilesTest, WriteNewNamedShowsNoTemporaryFileEvenForAMoment) {
  watched_folder = dir();
  put(dir() / "theirs.png", "theirs");
  const files::detail::PublishCalls before =
      files::detail::set_publish_calls({&link_watching, &system_rename_noreplace});
  auto written = files::write_new_named(
      dir(), [](int n) { return n == 1 ? std::string("shot.png") : std::string(); }, "mine");
  files::detail::set_publish_calls(before);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(folder_at_link, std::vector<std::string>{"theirs.png"});
  EXPECT_EQ(get(dir() / "shot.png"), "mine");
}

// A crash between a temporary file's creation and its rename left it: the
// next write into that folder removes those of writers that are gone, and
// leaves a live writer's, a recent one's and the user's own files.
TEST_F(FilesTest, LeftoversOfGoneWritersAreSweptAndNothingElse) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string dead = std::to_string(gone);
  const std::string live = std::to_string(getppid());
  const std::vector<std::pair<std::string, bool>> cases = {
      {".shot.png." + dead + ".0123456789abcdef.tmp", true},
      {".settings.json." + dead + ".fedcba9876543210.tmp", true},
      {".shot.png." + live + ".0123456789abcdef.tmp", false},   // a live process's
      {".shot.png." + dead + ".0123456789abcdeg.tmp", false},   // not our form
      {".shot.png." + dead + ".0123456789abcdef.tmpx", false},  // nor this
      {"shot.png." + dead + ".0123456789abcdef.tmp", false},    // not hidden
      {".notes.tmp", false},
  };
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& [leaf, swept] : cases) {
    put(dir() / leaf, "left");
    fs::last_write_time(dir() / leaf, old);
  }
  // One of a gone writer, but written a moment ago: perhaps a live writer's
  // in another pid namespace.
  const std::string recent = ".new.png." + dead + ".00000000000000aa.tmp";
  put(dir() / recent, "left");
  ASSERT_TRUE(files::write_new_named(
      dir(), [](int n) { return n == 1 ? std::string("shot.png") : std::string(); }, "mine"));
  for (const auto& [leaf, swept] : cases) EXPECT_EQ(fs::exists(dir() / leaf), !swept) << leaf;
  EXPECT_TRUE(fs::exists(dir() / recent));
  EXPECT_EQ(get(dir() / "shot.png"), "mine");
}

TEST_F(FilesTest, MoveNewNamedNeverReplacesAndFallsBackToACopy) {
  const auto name = [](int n) { return n > 3 ? std::string() : "snip-" + std::to_string(n) + ".snip"; };
  put(dir() / "snip-1.snip", "theirs");
  put(dir() / "kept", "kept bytes");
  auto moved = files::move_new_named(dir() / "kept", dir(), name);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(*moved, dir() / "snip-2.snip");
  EXPECT_EQ(get(dir() / "snip-1.snip"), "theirs");
  EXPECT_EQ(get(*moved), "kept bytes");
  EXPECT_FALSE(fs::exists(dir() / "kept"));
  // A file system without a rename that keeps what is there: the bytes are
  // written whole under the next free name.
  put(dir() / "kept", "kept again");
  const files::detail::PublishCalls before =
      files::detail::set_publish_calls({&system_link, &refuse_rename_noreplace});
  auto copied = files::move_new_named(dir() / "kept", dir(), name);
  files::detail::set_publish_calls(before);
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(*copied, dir() / "snip-3.snip");
  EXPECT_EQ(get(*copied), "kept again");
  EXPECT_FALSE(fs::exists(dir() / "kept"));
  // Every name taken: the file stays where it was.
  put(dir() / "kept", "stays");
  auto refused = files::move_new_named(dir() / "kept", dir(), name);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::file_exists);
  EXPECT_EQ(get(dir() / "kept"), "stays");
}

TEST_F(FilesTest, WriteNewNamedWithEveryNameTakenSaysSo) {
  put(dir() / "a", "theirs");
  auto written = files::write_new_named(
      dir(), [](int n) { return n == 1 ? std::string("a") : std::string(); }, "mine");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::errc::file_exists);
  EXPECT_EQ(get(dir() / "a"), "theirs");
  EXPECT_EQ(entries(), std::vector<std::string>{"a"});
}

// A disk that fills up half-way leaves no file under any of the names.
TEST_F(FilesTest, WriteNewNamedThatFailsHalfWayLeavesNothing) {
  auto limited_write = [&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto written = files::write_new_named(
        dir(), [](int n) { return n == 1 ? std::string("big.png") : std::string(); },
        std::string(100000, 'n'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::file_too_large);
    EXPECT_TRUE(entries().empty());
  };
  EXPECT_EXIT(run_child(limited_write), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(entries().empty());
}

TEST_F(FilesTest, WriteAtomicThroughALinkReplacesItsTarget) {
  fs::create_directories(dir() / "repo" / "deep");
  put(dir() / "repo" / "deep" / "settings.json", "old");
  // Two hops, the first relative, the second absolute.
  fs::create_symlink("deep/settings.json", dir() / "repo" / "middle.json");
  fs::create_symlink(dir() / "repo" / "middle.json", dir() / "settings.json");
  ASSERT_FALSE(files::write_atomic(dir() / "settings.json", "new"));
  EXPECT_TRUE(fs::is_symlink(dir() / "settings.json"));
  EXPECT_TRUE(fs::is_symlink(dir() / "repo" / "middle.json"));
  EXPECT_EQ(get(dir() / "repo" / "deep" / "settings.json"), "new");
  EXPECT_EQ(fs::read_symlink(dir() / "settings.json"), dir() / "repo" / "middle.json");
  // No temporary file is left in either folder.
  std::vector<std::string> deep;
  for (const auto& e : fs::directory_iterator(dir() / "repo" / "deep")) deep.push_back(e.path().filename());
  EXPECT_EQ(deep, std::vector<std::string>{"settings.json"});
  EXPECT_EQ(entries(), (std::vector<std::string>{"repo", "settings.json"}));

  // A dangling link gets its target created.
  fs::create_symlink("made.json", dir() / "dangling.json");
  ASSERT_FALSE(files::write_atomic(dir() / "dangling.json", "made"));
  EXPECT_TRUE(fs::is_symlink(dir() / "dangling.json"));
  EXPECT_EQ(get(dir() / "made.json"), "made");

  // A loop of links is refused and changes nothing.
  fs::create_symlink("loop-b", dir() / "loop-a");
  fs::create_symlink("loop-a", dir() / "loop-b");
  EXPECT_EQ(files::write_atomic(dir() / "loop-a", "x"), std::errc::too_many_symbolic_link_levels);
  EXPECT_TRUE(fs::is_symlink(dir() / "loop-a"));
}

// A stored file that refuses links (one in a shared folder) never shows or
// replaces what a planted link names: reading fails as a damaged file does,
// and writing puts a file of its own where the link was.
TEST_F(FilesTest, RefusedLinksNeverReachTheirTarget) {
  fs::create_directories(dir() / "home");
  put(dir() / "home" / "notes.txt", "the user's own text");
  struct Case {
    const char* what;
    fs::path target;
  };
  const Case cases[] = {
      {"a link to a file", dir() / "home" / "notes.txt"},
      {"a relative link to a file", "home/notes.txt"},
      {"a dangling link", dir() / "home" / "gone.txt"},
      {"a link to a folder", dir() / "home"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path index = dir() / ".index.json";
    fs::create_symlink(c.target, index);
    auto read = files::read_all(index, files::kMaxStoredFileBytes, files::Links::Refuse);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), std::errc::too_many_symbolic_link_levels);
    // Followed, the same name gives the target's text.
    if (c.target.filename() == "notes.txt") {
      EXPECT_EQ(files::read_all(index).value_or(""), "the user's own text");
    }
    ASSERT_FALSE(files::write_atomic(index, "[]", 0644, files::Links::Refuse));
    EXPECT_FALSE(fs::is_symlink(index));
    EXPECT_EQ(get(index), "[]");
    EXPECT_EQ(get(dir() / "home" / "notes.txt"), "the user's own text");
    EXPECT_FALSE(fs::exists(dir() / "home" / "gone.txt"));
    std::vector<std::string> home;
    for (const auto& e : fs::directory_iterator(dir() / "home")) home.push_back(e.path().filename());
    EXPECT_EQ(home, std::vector<std::string>{"notes.txt"});
    fs::remove(index);
  }
}

}  // namespace
