// What a release shows and writes when it runs from its install tree
// (<data>/Glimara/app-<version>/bin/, with `current` naming a tree): the
// About window shows the build number the tree records, and "Open at login"
// starts the application through `current`, so that an update or a rollback
// changes what starts at login. A stand-in program that runs the real About
// window and General page is copied into the trees (the application itself
// needs a display and a whole session for the same).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "core/files.hpp"
#include "support/app_process.hpp"
#include "support/sandbox.hpp"
#include "ui/windows/settings/login_item.hpp"
#include "updater/layout.hpp"
#include "updater/supervise.hpp"

namespace {

namespace fs = std::filesystem;
namespace layout = orvel_updater::layout;
using orvel_ui::windows::settings_window::login_exec_for;

const fs::path kProbe = fs::path(GLIMARA_BINARY_DIR) / "tests" / "installed-release";

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class InstalledRelease : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One copy without debug sections, as a release ships its programs.
    stripped_.emplace("installed-probe");
    ASSERT_EQ(test_support::run_tool({"objcopy", "--strip-debug", kProbe.string(),
                                      (stripped_->path() / "installed-release").string()},
                                     stripped_->path() / "objcopy.txt")
                  .first,
              0);
  }
  static void TearDownTestSuite() { stripped_.reset(); }

  void SetUp() override {
    test_support::prepare_app_home(home_.path());
    root_ = home_.path() / "data" / "Glimara";
  }

  // An install tree with the front program, the stand-in and the release file.
  fs::path make_tree(const std::string& version, uint64_t build) {
    const fs::path tree = root_ / layout::tree_name(version);
    write(tree / "bin" / "glimara", "#!/bin/sh\n");
    fs::permissions(tree / "bin" / "glimara", fs::perms::owner_all);
    fs::copy_file(stripped_->path() / "installed-release", tree / "bin" / "installed-release");
    write(tree / layout::kReleaseFile, layout::release_json({"glimara", version, build}));
    return tree;
  }

  std::pair<int, std::string> run(const fs::path& program, const std::string& mode) {
    return test_support::run_tool({program.string(), mode}, home_.path() / "probe.txt");
  }

  std::string autostart_text() const {
    return orvel_core::files::read_all(home_.path() / ".config" / "autostart" / "glimara.desktop")
        .value_or("");
  }

  static inline std::optional<test_support::TempDir> stripped_;
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  test_support::TempDir home_{"installed-release"};
  fs::path root_;
};

TEST_F(InstalledRelease, TheAboutWindowShowsTheBuildOfTheRunningRelease) {
  const fs::path tree = make_tree("0.1.1", 900);
  ASSERT_TRUE(orvel_updater::supervise::switch_current(root_.string(), "app-0.1.1"));
  auto [code, out] = run(tree / "bin" / "installed-release", "about");
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(out.find("Version 0.1.1 (900)\n"), std::string::npos) << out;
  // A build tree records no build number.
  std::tie(code, out) = run(kProbe, "about");
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(out.find("Version 0.1.0 (717)\n"), std::string::npos) << out;
}

TEST_F(InstalledRelease, OpenAtLoginStartsTheReleaseThatCurrentNames) {
  make_tree("0.1.0", 800);
  const fs::path tree = make_tree("0.1.1", 900);
  ASSERT_TRUE(orvel_updater::supervise::switch_current(root_.string(), "app-0.1.1"));
  // A desktop entry left by some other copy of the program does not decide.
  write(home_.path() / "data" / "applications" / "glimara.desktop",
        "[Desktop Entry]\nExec=/opt/elsewhere/glimara %u\n");
  auto [code, out] = run(tree / "bin" / "installed-release", "login");
  ASSERT_EQ(code, 0) << out;
  const std::string entry = autostart_text();
  EXPECT_NE(entry.find("\nExec=" + (root_ / "current" / "bin" / "glimara").string() + "\n"),
            std::string::npos)
      << entry;
  // A rollback to the previous release is what starts at the next login.
  ASSERT_TRUE(orvel_updater::supervise::switch_current(root_.string(), "app-0.1.0"));
  EXPECT_EQ(fs::canonical(root_ / "current" / "bin" / "glimara"),
            fs::canonical(root_ / "app-0.1.0" / "bin" / "glimara"));
}

TEST_F(InstalledRelease, TheLoginProgramOfEachPlace) {
  const fs::path tree = make_tree("0.1.1", 900);
  const fs::path in_tree = tree / "bin" / "glimara-app";
  const fs::path through = root_ / "current" / "bin" / "glimara";
  const fs::path build = home_.path() / "build" / "launcher" / "glimara-app";
  const fs::path desktop_entry = home_.path() / "data" / "applications" / "glimara.desktop";

  // No `current` yet: the tree is not what the desktop starts.
  EXPECT_EQ(login_exec_for(in_tree), in_tree.string());
  ASSERT_TRUE(orvel_updater::supervise::switch_current(root_.string(), "app-0.1.1"));
  EXPECT_EQ(login_exec_for(in_tree), through.string());
  EXPECT_EQ(layout::through_current(in_tree, layout::kFrontProgram), through);
  // A build tree: the desktop entry's program, else itself.
  EXPECT_EQ(login_exec_for(build), build.string());
  write(desktop_entry, "[Desktop Entry]\nExec=/opt/g/glimara %u\n\n[Desktop Action x]\nExec=/other\n");
  EXPECT_EQ(login_exec_for(build), "/opt/g/glimara");
  // Names that only look like an install tree, and a `current` that names
  // no tree, are not one.
  EXPECT_FALSE(layout::through_current(root_ / "release-0.1.1" / "bin" / "glimara-app", "glimara"));
  EXPECT_FALSE(layout::through_current(tree / "lib" / "glimara-app", "glimara"));
  EXPECT_FALSE(layout::through_current(in_tree, "missing-program"));
  fs::remove(root_ / "current");
  fs::create_symlink("/tmp", root_ / "current");
  EXPECT_EQ(login_exec_for(in_tree), "/opt/g/glimara");
  // A path with a reserved character is quoted as one Exec word.
  const fs::path spaced = home_.path() / "my build" / "glimara-app";
  fs::remove(desktop_entry);
  EXPECT_EQ(login_exec_for(spaced), "\"" + spaced.string() + "\"");
}

}  // namespace
