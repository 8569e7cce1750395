// Bundle names, new bundle paths, the lock file and emptying a bundle, on
// real folders.
#include "app/recording/bundle.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/files.hpp"

namespace {

namespace fs = std::filesystem;
using orvel_app::project::is_project_bundle_name;
using orvel_app::project::project_display_stem;

fs::path make_temp_dir() {
  std::string pattern = (fs::path(testing::TempDir()) / "bundle_XXXXXX").string();
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return fs::path(pattern);
}

void write_file(const fs::path& path, std::string_view text = "x") { std::ofstream(path) << text; }

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

class BundleTest : public testing::Test {
 protected:
  void SetUp() override { root_ = make_temp_dir(); }
  void TearDown() override {
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }

  fs::path root_;
};

TEST(BundleNameTest, ExtensionComparedIgnoringAsciiCase) {
  struct Case {
    std::string_view name;
    bool bundle;
  };
  const Case cases[] = {
      {"Glimara-2026-03-01-14-05-09.pelmora", true},
      {"take.PelMora", true},
      {"take.PELMORA", true},
      {".pelmora", true},
      {"a.b.pelmora", true},
      {"take.pelmora.bak", false},
      {"take.pelmora2", false},
      {"take.pelmor", false},
      {"pelmora", false},
      {"take.pelmoraa", false},
      {"", false},
      {"caf\xC3\xA9.pelmora", true},
      {"caf\xE9.pelmora", false},       // not UTF-8
      {"\xC0\xAF.pelmora", false},      // overlong form
      {"\xED\xA0\x80.pelmora", false},  // a surrogate
      {"take.PELMOR\xC3\x81", false},   // a non-ASCII letter is not folded
  };
  for (const Case& c : cases) EXPECT_EQ(is_project_bundle_name(c.name), c.bundle) << c.name;
}

TEST(BundleNameTest, DisplayStemCutsOnlyTheBundleExtension) {
  EXPECT_EQ(project_display_stem("Demo.PELMORA"), "Demo");
  EXPECT_EQ(project_display_stem("a.b.pelmora"), "a.b");
  EXPECT_EQ(project_display_stem(".pelmora"), "");
  EXPECT_EQ(project_display_stem("clip.mov"), "clip.mov");
  EXPECT_EQ(project_display_stem("plain"), "plain");
}

TEST_F(BundleTest, NextBundlePathSkipsTakenNames) {
  using orvel_app::live::next_bundle_path_for;
  const std::string t = "2026-03-01-14-05-09";
  EXPECT_EQ(next_bundle_path_for(root_, t), root_ / ("Glimara-" + t + ".pelmora"));
  fs::create_directory(root_ / ("Glimara-" + t + ".pelmora"));
  write_file(root_ / ("Glimara-" + t + "-2.pelmora"));  // any kind of object counts
  EXPECT_EQ(next_bundle_path_for(root_, t), root_ / ("Glimara-" + t + "-3.pelmora"));
  fs::create_symlink(root_ / "nowhere", root_ / ("Glimara-" + t + "-3.pelmora"));  // dangling link
  EXPECT_EQ(next_bundle_path_for(root_, t), root_ / ("Glimara-" + t + "-4.pelmora"));
  // Nothing was created.
  EXPECT_EQ(names_in(root_).size(), 3u);
}

TEST_F(BundleTest, NextBundlePathUsesTheCurrentTimestamp) {
  const fs::path path = orvel_app::live::next_bundle_path_in(root_);
  EXPECT_EQ(path.parent_path(), root_);
  const std::string name = path.filename().string();
  EXPECT_TRUE(name.starts_with("Glimara-")) << name;
  EXPECT_TRUE(name.ends_with(".pelmora")) << name;
  EXPECT_EQ(name.size(), std::string("Glimara-2026-03-01-14-05-09.pelmora").size()) << name;
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(BundleTest, LockFileIsWrittenAndCleared) {
  EXPECT_EQ(orvel_app::recovery::recording_lock_text(1700000000), "orvel-recording\nstarted=1700000000\n");
  ASSERT_TRUE(orvel_app::recovery::write_recording_lock(root_).has_value());
  const std::string text = orvel_core::files::read_all(root_ / ".recording").value();
  ASSERT_TRUE(text.starts_with("orvel-recording\nstarted=")) << text;
  const uint64_t started = std::stoull(text.substr(text.find('=') + 1));
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  EXPECT_LE(static_cast<int64_t>(started), now.count());
  EXPECT_GT(static_cast<int64_t>(started), now.count() - 60);
  EXPECT_TRUE(text.ends_with("\n"));

  // Writing again truncates.
  write_file(root_ / ".recording", std::string(200, 'z'));
  ASSERT_TRUE(orvel_app::recovery::write_recording_lock(root_).has_value());
  EXPECT_LT(fs::file_size(root_ / ".recording"), 50u);

  ASSERT_TRUE(orvel_app::recovery::clear_recording_lock(root_).has_value());
  EXPECT_FALSE(fs::exists(root_ / ".recording"));
  auto again = orvel_app::recovery::clear_recording_lock(root_);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().code == std::errc::no_such_file_or_directory) << again.error().text();
  EXPECT_FALSE(orvel_app::recovery::write_recording_lock(root_ / "missing").has_value());
}

TEST_F(BundleTest, EmptyingKeepsOnlyTheTitle) {
  const fs::path bundle = root_ / "Take.pelmora";
  fs::create_directories(bundle / "cache" / "deep");
  write_file(bundle / "name.json", R"({"title":"Keep me"})");
  write_file(bundle / "Name.json");
  fs::create_directory(bundle / "name.json.d");
  write_file(bundle / "name.json.d" / "x");
  write_file(bundle / "events.sqlite");
  write_file(bundle / ".recording");
  write_file(bundle / "cache" / "deep" / "f");

  ASSERT_TRUE(orvel_app::library::clear_recording_keep_title(bundle).has_value());
  EXPECT_EQ(names_in(bundle), std::set<std::string>{"name.json"});
  EXPECT_EQ(orvel_core::files::read_all(bundle / "name.json").value(), R"({"title":"Keep me"})");
}

TEST_F(BundleTest, EmptyingDoesNothingOutsideBundles) {
  const fs::path folder = root_ / "Take.mov";
  fs::create_directory(folder);
  write_file(folder / "a");
  const fs::path file = root_ / "File.pelmora";
  write_file(file);
  EXPECT_TRUE(orvel_app::library::clear_recording_keep_title(folder).has_value());
  EXPECT_TRUE(orvel_app::library::clear_recording_keep_title(file).has_value());
  EXPECT_TRUE(orvel_app::library::clear_recording_keep_title(root_ / "Missing.pelmora").has_value());
  EXPECT_TRUE(fs::exists(folder / "a"));
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(BundleTest, EmptyingRefusesASymlinkedBundle) {
  const fs::path precious = root_ / "precious";
  fs::create_directory(precious);
  write_file(precious / "document.txt");
  const fs::path link = root_ / "Evil.pelmora";
  fs::create_directory_symlink(precious, link);

  auto refused = orvel_app::library::clear_recording_keep_title(link);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "refusing to empty a recording bundle that is a symbolic link");
  EXPECT_TRUE(fs::exists(precious / "document.txt"));
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(BundleTest, EmptyingRemovesLinksInsideButNotWhatTheyPointTo) {
  const fs::path outside = root_ / "outside";
  fs::create_directory(outside);
  write_file(outside / "keep.txt");
  const fs::path bundle = root_ / "Take.pelmora";
  fs::create_directories(bundle / "sub");
  fs::create_directory_symlink(outside, bundle / "linked_dir");
  fs::create_directory_symlink(outside, bundle / "sub" / "nested_link");
  fs::create_symlink(outside / "keep.txt", bundle / "linked_file");

  ASSERT_TRUE(orvel_app::library::clear_recording_keep_title(bundle).has_value());
  EXPECT_TRUE(names_in(bundle).empty());
  EXPECT_EQ(names_in(outside), std::set<std::string>{"keep.txt"});
}

// Makes the entries of `folder` impossible to remove: read-only for a normal
// user, the immutable flag for root (whom permissions do not bind).
bool lock_folder(const fs::path& folder, bool locked) {
  if (geteuid() != 0) {
    fs::permissions(folder, locked ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
    return true;
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = locked ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

TEST_F(BundleTest, EmptyingStopsAtTheFirstError) {
  const fs::path bundle = root_ / "Take.pelmora";
  fs::create_directories(bundle / "locked");
  write_file(bundle / "locked" / "f");
  if (!lock_folder(bundle / "locked", true)) GTEST_SKIP() << "no way to make a folder undeletable here";

  auto failed = orvel_app::library::clear_recording_keep_title(bundle);
  lock_folder(bundle / "locked", false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().code == std::errc::permission_denied ||
              failed.error().code == std::errc::operation_not_permitted)
      << failed.error().text();
  EXPECT_TRUE(fs::exists(bundle / "locked" / "f"));
}

}  // namespace
