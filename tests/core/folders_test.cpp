// Folder lookup against real environments and real user-dirs.dirs files.
#include "core/folders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
namespace folders = orvel_core::folders;
using namespace test_support;

constexpr const char* kVariables[] = {"HOME",   "XDG_CONFIG_HOME",  "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
                                      "TMPDIR", "XDG_PICTURES_DIR", "XDG_VIDEOS_DIR", "XDG_DESKTOP_DIR"};

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    home_ = scratch_.path() / "home";
    fs::create_directories(home_);
    for (const char* name : kVariables) unsetenv(name);
    setenv("HOME", home_.c_str(), 1);
  }

  void write_user_dirs(const fs::path& config, const std::string& text) {
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << text;
  }

  EnvGuard env_{kVariables};
  SharedScratch scratch_{"folders"};
  fs::path home_;
};

TEST_F(FoldersTest, HomeFromEnvironmentElseUserDatabase) {
  EXPECT_EQ(folders::home(), home_);
  passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  for (std::optional<std::string> value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    set_env("HOME", value);
    EXPECT_EQ(folders::home(), fs::path(entry->pw_dir)) << "HOME " << (value ? "empty" : "unset");
  }
}

TEST_F(FoldersTest, BaseFoldersIgnoreUnsetEmptyAndRelativeVariables) {
  struct Case {
    const char* what;
    std::optional<std::string> value;
    bool used;  // whether the variable's value replaces the default
  };
  const Case cases[] = {
      {"unset", std::nullopt, false},       {"empty", "", false},
      {"relative", "relative/base", false}, {"dot-relative", "./base", false},
      {"absolute", "/srv/base", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_env("XDG_CONFIG_HOME", c.value);
    set_env("XDG_STATE_HOME", c.value);
    EXPECT_EQ(folders::config_dir(), c.used ? fs::path("/srv/base/Glimara") : home_ / ".config/Glimara");
    EXPECT_EQ(folders::logs_dir("Orvel"),
              c.used ? fs::path("/srv/base/Orvel") : home_ / ".local/state/Orvel");
  }
}

TEST_F(FoldersTest, BaseFoldersCreateNothing) {
  folders::config_dir();
  folders::logs_dir("Glimara");
  folders::pictures_dir();
  EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(FoldersTest, PicturesFolderFromEnvironmentThenUserDirsThenDefault) {
  struct Case {
    const char* what;
    std::optional<std::string> env;   // XDG_PICTURES_DIR
    std::optional<std::string> file;  // the user-dirs.dirs text
    std::string expected;             // "~" stands for the home folder
  };
  const Case cases[] = {
      {"nothing set", std::nullopt, std::nullopt, "~/Pictures"},
      {"variable", "/data/shots", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/data/shots"},
      {"empty variable", "", std::nullopt, "~/Pictures"},
      {"relative variable, then the file", "shots", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "~/Bilder"},
      {"$HOME in the file", std::nullopt, "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "~/Bilder"},
      {"absolute in the file", std::nullopt, "XDG_PICTURES_DIR=\"/mnt/photos\"\n", "/mnt/photos"},
      {"bare $HOME", std::nullopt, "XDG_PICTURES_DIR=\"$HOME/\"\n", "~"},
      {"relative in the file", std::nullopt, "XDG_PICTURES_DIR=\"Bilder\"\n", "~/Pictures"},
      {"$HOME not a whole word", std::nullopt, "XDG_PICTURES_DIR=\"$HOMEBilder\"\n", "~/Pictures"},
      {"other variable not expanded", std::nullopt, "XDG_PICTURES_DIR=\"$USER/Bilder\"\n", "~/Pictures"},
      {"commented out", std::nullopt, "# XDG_PICTURES_DIR=\"/mnt/photos\"\n", "~/Pictures"},
      {"unquoted", std::nullopt, "XDG_PICTURES_DIR=/mnt/photos\n", "~/Pictures"},
      {"escaped quote", std::nullopt, "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", "~/My \"Pics\""},
      {"trailing comment", std::nullopt, "XDG_PICTURES_DIR=\"$HOME/Bilder\"  # was \"Fotos\"\n", "~/Bilder"},
      {"no closing quote", std::nullopt, "XDG_PICTURES_DIR=\"$HOME/Bilder\n", "~/Pictures"},
      {"longer key with the same start", std::nullopt, "XDG_PICTURES_DIRS=\"/mnt/a\"\n", "~/Pictures"},
      {"whole file", std::nullopt,
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n\n"
       "  XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n",
       "~/Bilder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_env("XDG_PICTURES_DIR", c.env);
    fs::remove_all(home_ / ".config");
    if (c.file) write_user_dirs(home_ / ".config", *c.file);
    std::string expected = c.expected;
    if (expected.starts_with('~')) expected = home_.string() + expected.substr(1);
    EXPECT_EQ(folders::pictures_dir(), fs::path(expected));
  }
}

TEST_F(FoldersTest, EachUserFolderReadsItsOwnKey) {
  write_user_dirs(home_ / ".config", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\nXDG_DESKTOP_DIR=\"/srv/desk\"\n");
  EXPECT_EQ(folders::pictures_dir(), home_ / "Pictures");
  EXPECT_EQ(folders::videos_dir(), home_ / "Filme");
  EXPECT_EQ(folders::desktop_dir(), fs::path("/srv/desk"));

  setenv("XDG_VIDEOS_DIR", "/env/videos", 1);
  setenv("XDG_DESKTOP_DIR", "/env/desktop", 1);
  EXPECT_EQ(folders::videos_dir(), fs::path("/env/videos"));
  EXPECT_EQ(folders::desktop_dir(), fs::path("/env/desktop"));
}

TEST_F(FoldersTest, UserDirsFileFollowsConfigHome) {
  fs::path config = scratch_.path() / "config";
  write_user_dirs(config, "XDG_PICTURES_DIR=\"$HOME/FromConfigHome\"\n");
  write_user_dirs(home_ / ".config", "XDG_PICTURES_DIR=\"$HOME/FromDotConfig\"\n");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(folders::pictures_dir(), home_ / "FromConfigHome");
  setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(folders::pictures_dir(), home_ / "FromDotConfig");
}

// A user id without an entry in the user database and no HOME: the only way
// to have no home folder at all.
TEST_F(FoldersTest, WithoutHomeConfigFallsBackToCurrentFolder) {
  if (geteuid() != 0 && getpwuid(getuid()) != nullptr)
    GTEST_SKIP() << "needs root to drop to an unknown user";
  auto child = [&] {
    fs::path cwd = scratch_.path() / "cwd";
    fs::create_directories(cwd);
    fs::permissions(scratch_.path(), fs::perms::all);
    fs::permissions(cwd, fs::perms::all);
    if (geteuid() == 0) {
      uid_t unknown = 54321;
      while (getpwuid(unknown) != nullptr) ++unknown;
      EXPECT_EQ(setuid(unknown), 0);
    }
    EXPECT_EQ(chdir(cwd.c_str()), 0);
    unsetenv("HOME");
    EXPECT_EQ(folders::home(), fs::path());
    EXPECT_EQ(folders::config_dir(), cwd / ".glimara");
    EXPECT_EQ(folders::logs_dir("Glimara"), fs::path());
    EXPECT_EQ(folders::pictures_dir(), fs::path());
    EXPECT_EQ(folders::videos_dir(), fs::path());
    EXPECT_EQ(folders::desktop_dir(), fs::path());
    // An absolute XDG_CONFIG_HOME still counts without a home folder.
    setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
    EXPECT_EQ(folders::config_dir(), fs::path("/srv/cfg/Glimara"));
  };
  EXPECT_EXIT(run_child(child), ::testing::ExitedWithCode(0), "");
}

// The temporary folder is made once per process, so each case runs in a fresh
// process.
TEST_F(FoldersTest, PrivateTempDirIsPrivateAndReused) {
  fs::path runtime = scratch_.path() / "runtime";
  fs::path tmp = scratch_.path() / "tmp";
  fs::create_directories(runtime);
  fs::create_directories(tmp);
  std::ofstream(scratch_.path() / "a-file") << "x";
  struct Case {
    const char* what;
    std::optional<std::string> runtime_dir;
    std::optional<std::string> tmpdir;
    fs::path parent;
  };
  const Case cases[] = {
      {"runtime folder", runtime.string(), tmp.string(), runtime},
      {"runtime unset", std::nullopt, tmp.string(), tmp},
      {"runtime relative", "runtime", tmp.string(), tmp},
      {"runtime missing", (scratch_.path() / "missing").string(), tmp.string(), tmp},
      {"runtime is a file", (scratch_.path() / "a-file").string(), tmp.string(), tmp},
      {"neither", std::nullopt, "", "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set_env("XDG_RUNTIME_DIR", c.runtime_dir);
    set_env("TMPDIR", c.tmpdir);
    auto child = [&] {
      umask(0);  // the folder must be private whatever the process's mask
      auto first = folders::private_temp_dir();
      EXPECT_TRUE(first.has_value());
      if (first) {
        EXPECT_EQ(first->parent_path(), c.parent);
        EXPECT_EQ(first->filename().string().substr(0, first->filename().string().size() - 6),
                  "glimara-" + std::to_string(getpid()) + "-");
        EXPECT_EQ(link_mode_of(*first), "700");
        EXPECT_EQ(folders::private_temp_dir(), first);
        if (c.parent == "/tmp") fs::remove(*first);
      }
    };
    EXPECT_EXIT(run_child(child), ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(FoldersTest, PrivateTempDirIsOneFolderAcrossThreadsAndRemadeWhenRemoved) {
  setenv("XDG_RUNTIME_DIR", scratch_.path().c_str(), 1);
  auto child = [&] {
    std::vector<fs::path> seen(8);
    {
      std::vector<std::jthread> threads;
      for (auto& slot : seen) {
        threads.emplace_back([&slot] { slot = folders::private_temp_dir().value_or(fs::path()); });
      }
    }
    EXPECT_EQ(std::set<fs::path>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_TRUE(fs::is_directory(seen[0]));

    fs::remove(seen[0]);
    auto again = folders::private_temp_dir();
    EXPECT_TRUE(again.has_value() && fs::is_directory(*again) && link_mode_of(*again) == "700");
  };
  EXPECT_EXIT(run_child(child), ::testing::ExitedWithCode(0), "");
}

// Every folder the process made goes at its end, what is in it too, and
// nothing outside it that a link inside points to.
TEST_F(FoldersTest, PrivateTempDirsAreRemovedAtTheEnd) {
  setenv("XDG_RUNTIME_DIR", scratch_.path().c_str(), 1);
  const fs::path outside = scratch_.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "x";
  auto child = [&] {
    // A temp cleaner took the first folder; the second one made then goes
    // at the end, and the first one's absence is no error.
    auto first = folders::private_temp_dir();
    ASSERT_TRUE(first.has_value());
    fs::remove_all(*first);
    auto second = folders::private_temp_dir();
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *first);
    fs::create_directories(*second / "orvel-pin-drag");
    std::ofstream(*second / "orvel-pin-drag" / "orvel-1.png") << "png";
    fs::create_directory_symlink(outside, *second / "link");
    folders::remove_private_temp_dirs();
    EXPECT_FALSE(fs::exists(*second));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  };
  EXPECT_EXIT(run_child(child), ::testing::ExitedWithCode(0), "");
}

// Leftovers of ended processes go at start; a running process's folder,
// other names, links and plain files stay.
TEST_F(FoldersTest, StalePrivateTempDirsOfEndedProcessesArePruned) {
  setenv("XDG_RUNTIME_DIR", scratch_.path().c_str(), 1);
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  int status = 0;
  ASSERT_EQ(waitpid(ended, &status, 0), ended);
  const std::string dead = std::to_string(ended), alive = std::to_string(getppid());
  const fs::path target = scratch_.path() / "target";
  fs::create_directories(target / "inside");
  const fs::path stale = scratch_.path() / ("glimara-" + dead + "-a1B2c3");
  fs::create_directories(stale / "orvel-pin-drag");
  std::ofstream(stale / "orvel-pin-drag" / "orvel-1.png") << "png";
  const fs::path running = scratch_.path() / ("glimara-" + alive + "-x9Y8z7");
  fs::create_directories(running);
  const fs::path linked = scratch_.path() / ("glimara-" + dead + "-LiNkEd");
  fs::create_directory_symlink(target, linked);
  const fs::path file = scratch_.path() / ("glimara-" + dead + "-plainf");
  std::ofstream(file) << "x";
  const fs::path other_names[] = {scratch_.path() / "glimara-a1B2c3", scratch_.path() / ("glimara-" + dead),
                                  scratch_.path() / ("other-" + dead + "-a1B2c3")};
  for (const auto& p : other_names) fs::create_directories(p);

  EXPECT_EQ(folders::prune_stale_private_temp_dirs(), 1u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::is_directory(running));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_TRUE(fs::is_regular_file(file));
  for (const auto& p : other_names) EXPECT_TRUE(fs::is_directory(p)) << p;
}

TEST_F(FoldersTest, CreateDirsMakesMissingFoldersWithTheMode) {
  fs::path deep = scratch_.path() / "a" / "b" / "c";
  mode_t old = umask(0);
  EXPECT_FALSE(folders::create_dirs(deep, 0700));
  umask(old);
  for (const fs::path& dir : {scratch_.path() / "a", scratch_.path() / "a/b", deep}) {
    EXPECT_EQ(link_mode_of(dir), "700") << dir;
  }

  // An existing folder is fine and keeps its mode; a trailing slash is fine.
  fs::permissions(deep, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_FALSE(folders::create_dirs(deep.string() + "/", 0700));
  EXPECT_EQ(link_mode_of(deep), "750");
}

TEST_F(FoldersTest, CreateDirsFailsWhenAFileIsInTheWay) {
  std::ofstream(scratch_.path() / "file") << "x";
  EXPECT_EQ(folders::create_dirs(scratch_.path() / "file"), std::errc::not_a_directory);
  EXPECT_EQ(folders::create_dirs(scratch_.path() / "file" / "sub"), std::errc::not_a_directory);
  EXPECT_EQ(folders::create_dirs(""), std::errc::invalid_argument);
}

}  // namespace
