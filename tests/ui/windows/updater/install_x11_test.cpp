// The whole update as a user goes through it, under Xvfb with openbox: two
// install trees under a temporary XDG data folder, the real program (built
// to trust the test key) started through `current`, the loopback feed, the
// updater window driven by keys. The new release starts through `current`;
// one that exits at once is rolled back and the old one runs again; a run
// from a build tree refuses to replace itself.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <optional>

#include "support/app_process.hpp"
#include "support/openbox.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"
#include "updater/feed_fixture.hpp"
#include "updater/installer.hpp"
#include "updater/layout.hpp"
#include "updater/supervise.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::wait_until;

const fs::path kFront = fs::path(GLIMARA_BINARY_DIR) / "launcher" / "glimara";
const fs::path kTestKeyApp = fs::path(GLIMARA_BINARY_DIR) / "tests" / "testkey" / "glimara-app";

// The ids of running processes whose program is `exe`.
std::vector<pid_t> running(const fs::path& exe) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const fs::path target = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && target == exe) out.push_back(std::stoi(name));
  }
  return out;
}

void end_all(const fs::path& exe) {
  for (pid_t p : running(exe)) ::kill(p, SIGTERM);
  wait_until([&] { return running(exe).empty(); }, 20s);
  for (pid_t p : running(exe)) ::kill(p, SIGKILL);
}

class UpdateInstallX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_.emplace();
    openbox_.emplace();
  }
  static void TearDownTestSuite() {
    openbox_.reset();
    server_.reset();
  }

  void SetUp() override {
    updater_test::trust_test_key();
    ASSERT_TRUE(fs::exists(kTestKeyApp));
    test_support::prepare_app_home(home_.path());
    root_ = home_.path() / "data" / "Glimara";
    make_tree("0.1.0", 800, std::nullopt);
    ASSERT_TRUE(orvel_updater::supervise::switch_current(root_.string(), "app-0.1.0"));
    ASSERT_TRUE(feed_.running());
  }
  void TearDown() override {
    for (const char* tree : {"app-0.1.0", "app-0.1.1"}) end_all(root_ / tree / "bin" / "glimara-app");
  }

  // An install tree: the front program and the test-key application
  // (without debug sections, as a release ships them), and its release file.
  void make_tree(const std::string& version, uint64_t build, std::optional<std::string> front_script) {
    const fs::path bin = root_ / ("app-" + version) / "bin";
    fs::create_directories(bin);
    if (front_script) {
      updater_test::write_file(bin / "glimara", *front_script);
      fs::permissions(bin / "glimara", fs::perms::owner_all);
    } else {
      fs::copy_file(kFront, bin / "glimara");
    }
    ASSERT_EQ(test_support::run_tool(
                  {"objcopy", "--strip-debug", kTestKeyApp.string(), (bin / "glimara-app").string()},
                  home_.path() / "objcopy.txt")
                  .first,
              0);
    updater_test::write_file(root_ / ("app-" + version) / "release.json",
                             orvel_updater::layout::release_json({"glimara", version, build}));
  }

  // Packs a release tree into the feed's pkg.tar and publishes its manifest.
  void publish(const std::string& version, uint64_t build,
               std::optional<std::string> front_script = std::nullopt) {
    make_tree(version, build, front_script);
    const fs::path tree = root_ / ("app-" + version);
    std::vector<updater_test::TarEntry> entries = {{"bin", updater_test::TarEntry::Dir, "", 0755}};
    for (const char* f : {"bin/glimara", "bin/glimara-app", "release.json"})
      entries.push_back({f, updater_test::TarEntry::File, updater_test::read_file(tree / f),
                         std::string(f) == "release.json" ? 0644u : 0755u});
    updater_test::write_tar(files_.path() / "pkg.tar", entries);
    fs::remove_all(tree);  // it exists only in the package now
    auto m = updater_test::sample_manifest(feed_.url("/pkg.tar"));
    m.version = version;
    m.build = build;
    updater_test::describe_artifact(m, files_.path() / "pkg.tar");
    updater_test::sign_manifest(m);
    updater_test::write_file(files_.path() / "feed.json", updater_test::manifest_json(m));
    updater_test::write_file(home_.path() / ".config" / "Glimara" / "settings.json",
                             R"({"advanced": {"verbose_log": true, "update_url": ")" +
                                 feed_.url("/feed.json") +
                                 R"("}, "general": {"theme": "light", "auto_check_updates": true}})");
  }

  std::string log() const { return updater_test::read_file(test_support::app_log_file(home_.path())); }
  bool logged(const std::string& line) const { return log().find(line) != std::string::npos; }

  // Brings the updater window up and presses Space on its focused button.
  void press_in_updater() {
    const fs::path out = home_.path() / "xdotool.txt";
    std::string ids;
    ASSERT_TRUE(wait_until(
        [&] {
          auto [code, found] =
              test_support::run_tool({"xdotool", "search", "--name", "^Software Update$"}, out);
          ids = found;
          return code == 0 && !found.empty();
        },
        30s));
    const std::string id = ids.substr(0, ids.find('\n'));
    test_support::run_tool({"xdotool", "windowactivate", "--sync", id}, out);
    test_support::run_tool({"xdotool", "key", "--clearmodifiers", "space"}, out);
  }

  void screenshot(const std::string& name) {
    const fs::path dir = fs::path(GLIMARA_BINARY_DIR) / "gallery";
    fs::create_directories(dir);
    test_support::run_tool({"import", "-window", "root", (dir / (name + ".png")).string()},
                           home_.path() / "import.txt");
  }

  static inline std::optional<test_support::PrivateXServer> server_;
  static inline std::optional<test_support::Openbox> openbox_;
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_RUNTIME_DIR"};
  updater_test::TempDir home_, files_;
  updater_test::FeedServer feed_{files_.path()};
  fs::path root_;
};

TEST_F(UpdateInstallX11, TheWindowInstallsTheNewReleaseWhichStartsThroughCurrent) {
  publish("0.1.1", 900);
  const fs::path old_app = root_ / "app-0.1.0" / "bin" / "glimara-app";
  test_support::Child app({(root_ / "current" / "bin" / "glimara").string()}, home_.path() / "app.txt");
  // The launch-time check, 15 s after the start, offers the release.
  ASSERT_TRUE(wait_until([&] { return logged("updater: phase available"); }, 90s))
      << log() << updater_test::read_file(home_.path() / "app.txt");
  EXPECT_EQ(running(old_app).size(), 1u);
  screenshot("updater-x11-available");
  press_in_updater();  // Download
  ASSERT_TRUE(
      wait_until([&] { return logged("updater: phase ready") || logged("updater: phase failed"); }, 90s))
      << log();
  ASSERT_TRUE(logged("updater: phase ready")) << log();
  screenshot("updater-x11-ready");
  press_in_updater();  // Update Now
  ASSERT_TRUE(wait_until([&] { return logged("updater: installed 0.1.1, quitting"); }, 30s)) << log();
  ASSERT_TRUE(app.wait(60s).has_value()) << "the old release quits";
  // The hand-over starts the new release through `current`, which marks its launch.
  const fs::path new_app = root_ / "app-0.1.1" / "bin" / "glimara-app";
  ASSERT_TRUE(wait_until([&] { return !running(new_app).empty(); }, 60s)) << log();
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "app-0.1.1");
  const fs::path state = home_.path() / ".config" / "Glimara" / "updates" / "0.1.1" / "update-state.json";
  ASSERT_TRUE(wait_until(
      [&] { return orvel_updater::supervise::status_of(updater_test::read_file(state)) == "launched"; }, 60s))
      << updater_test::read_file(state);
  EXPECT_TRUE(running(old_app).empty());
  // The desktop entry starts whatever `current` names.
  EXPECT_NE(updater_test::read_file(home_.path() / "data" / "applications" / "glimara.desktop")
                .find((root_ / "current" / "bin" / "glimara").string()),
            std::string::npos);
  // The previous release stays for a rollback.
  EXPECT_TRUE(fs::exists(root_ / "app-0.1.0" / "release.json"));
}

TEST_F(UpdateInstallX11, ANewReleaseThatDoesNotStartIsRolledBack) {
  publish("0.1.1", 900, "#!/bin/sh\nexit 3\n");
  const fs::path old_app = root_ / "app-0.1.0" / "bin" / "glimara-app";
  test_support::Child app({(root_ / "current" / "bin" / "glimara").string()}, home_.path() / "app.txt");
  ASSERT_TRUE(wait_until([&] { return logged("updater: phase available"); }, 90s)) << log();
  press_in_updater();
  ASSERT_TRUE(wait_until([&] { return logged("updater: phase ready"); }, 90s)) << log();
  press_in_updater();
  ASSERT_TRUE(app.wait(60s).has_value());
  const fs::path state = home_.path() / ".config" / "Glimara" / "updates" / "0.1.1" / "update-state.json";
  ASSERT_TRUE(wait_until(
      [&] { return orvel_updater::supervise::status_of(updater_test::read_file(state)) == "rolled_back"; },
      60s))
      << updater_test::read_file(state);
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "app-0.1.0");
  // The old release runs again.
  EXPECT_TRUE(wait_until([&] { return !running(old_app).empty(); }, 60s));
  EXPECT_TRUE(wait_until([&] { return test_support::count_in(log(), "---- app launched ----") == 2; }, 60s))
      << log();
}

TEST_F(UpdateInstallX11, ABuildTreeRunRefusesToReplaceItself) {
  publish("0.1.1", 900);
  test_support::Child app({kTestKeyApp.string()}, home_.path() / "app.txt");
  ASSERT_TRUE(wait_until([&] { return logged("updater: phase available"); }, 90s)) << log();
  press_in_updater();
  ASSERT_TRUE(wait_until([&] { return logged("updater: phase ready"); }, 90s)) << log();
  press_in_updater();
  ASSERT_TRUE(wait_until([&] { return logged("updater: phase failed"); }, 30s)) << log();
  screenshot("updater-x11-build-tree-refusal");
  EXPECT_TRUE(app.running());
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "app-0.1.0");
  EXPECT_FALSE(fs::exists(root_ / "app-0.1.1"));
}

}  // namespace
