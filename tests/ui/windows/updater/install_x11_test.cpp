// The whole update as a user goes through it, under Xvfb with openbox: two
// release trees laid out by the project's install step (scripts/release.sh,
// as `make release` runs it) under a temporary XDG data folder, the real
// program (built to trust the test key) started through `current` by the
// tree's own front program, the loopback feed, the updater window driven by
// keys. The new release starts through `current` and becomes good once it
// has stayed up; one that exits at once, or crashes seconds after its
// launch, is rolled back, the old one runs again and says so once, and the
// bad release is not offered again; a run from a build tree refuses to
// replace itself.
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

const fs::path kReleaseScript = fs::path(GLIMARA_SOURCE_DIR) / "scripts" / "release.sh";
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

// How a published release behaves once installed.
enum class Release {
  Works,
  ExitsAtOnce,         // its front program ends with an error before anything starts
  CrashesAfterLaunch,  // the application dies of SIGSEGV three seconds after its launch step
};

class UpdateInstallX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_.emplace();
    openbox_.emplace();
    // The two releases, laid out once by the install step a publisher runs.
    staging_.emplace();
    for (const auto& [version, build] : {std::pair{"0.1.0", "800"}, std::pair{"0.1.1", "900"}}) {
      test_support::Child release(
          {kReleaseScript.string(), "--no-build", "--build-dir", GLIMARA_BINARY_DIR, "--out",
           staging_->path().string(), "--version", version, "--build", build},
          staging_->path() / "release.txt");
      const auto status = release.wait(std::chrono::minutes(5));
      if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        staging_error_ = "release.sh " + std::string(version) + " failed:\n" +
                         updater_test::read_file(staging_->path() / "release.txt");
    }
  }
  static void TearDownTestSuite() {
    staging_.reset();
    openbox_.reset();
    server_.reset();
  }

  void SetUp() override {
    ASSERT_EQ(staging_error_, "");
    updater_test::trust_test_key();
    ASSERT_TRUE(fs::exists(kTestKeyApp));
    test_support::prepare_app_home(home_.path());
    root_ = home_.path() / "data" / "Glimara";
    make_tree("0.1.0", Release::Works);
    ASSERT_TRUE(orvel_updater::supervise::switch_current(root_.string(), "app-0.1.0"));
    ASSERT_TRUE(feed_.running());
  }
  void TearDown() override {
    for (const char* tree : {"app-0.1.0", "app-0.1.1"})
      for (const char* program : {"glimara-app", "glimara-app.bin"}) end_all(root_ / tree / "bin" / program);
  }

  fs::path state_of(const std::string& version) const {
    return home_.path() / ".config" / "Glimara" / "updates" / version / "update-state.json";
  }
  std::string status_of(const std::string& version) const {
    return orvel_updater::supervise::status_of(updater_test::read_file(state_of(version)));
  }

  // An install tree as the install step laid it out: the front program, the
  // modules and release.json, with the application built to trust the test
  // key in place of the release's (without debug sections, as a release
  // ships it).
  void make_tree(const std::string& version, Release behaviour, std::optional<fs::path> laid_out = {}) {
    const fs::path tree = root_ / ("app-" + version);
    fs::create_directories(root_);
    fs::copy(laid_out.value_or(staging_->path()) / ("app-" + version), tree, fs::copy_options::recursive);
    const fs::path bin = tree / "bin";
    fs::remove(bin / "glimara-app");
    const fs::path app = bin / (behaviour == Release::CrashesAfterLaunch ? "glimara-app.bin" : "glimara-app");
    ASSERT_EQ(test_support::run_tool({"objcopy", "--strip-debug", kTestKeyApp.string(), app.string()},
                                     home_.path() / "objcopy.txt")
                  .first,
              0);
    if (behaviour == Release::ExitsAtOnce) {
      updater_test::write_file(bin / "glimara", "#!/bin/sh\nexit 3\n");
      fs::permissions(bin / "glimara", fs::perms::owner_all);
    } else if (behaviour == Release::CrashesAfterLaunch) {
      // The real application under a shell that kills it with SIGSEGV three
      // seconds after it has marked its launch: the start-up went fine, the
      // crash comes later.
      updater_test::write_file(bin / "glimara-app",
                               "#!/bin/sh\n"
                               "\"$(dirname \"$0\")/glimara-app.bin\" \"$@\" &\n"
                               "app=$!\n"
                               "until grep -q launched '" +
                                   state_of(version).string() +
                                   "' 2>/dev/null; do\n"
                                   "  kill -0 $app 2>/dev/null || exit 1\n"
                                   "  sleep 0.1\n"
                                   "done\n"
                                   "sleep 3\n"
                                   "kill -SEGV $app\n"
                                   "wait $app\n");
      fs::permissions(bin / "glimara-app", fs::perms::owner_all);
    }
  }

  // Packs a release tree into the feed's package as release.sh packs it,
  // and publishes its signed manifest.
  // Without `name_feed`, the user's settings name no feed.
  void publish(const std::string& version, uint64_t build, Release behaviour = Release::Works,
               bool name_feed = true) {
    make_tree(version, behaviour);
    const fs::path tree = root_ / ("app-" + version);
    const fs::path package = files_.path() / "pkg.tar.gz";
    ASSERT_EQ(test_support::run_tool({"tar", "--sort=name", "--owner=0", "--group=0", "--numeric-owner", "-C",
                                      tree.string(), "-czf", package.string(), "."},
                                     home_.path() / "tar.txt")
                  .first,
              0);
    fs::remove_all(tree);  // it exists only in the package now
    auto m = updater_test::sample_manifest(feed_.url("/pkg.tar.gz"));
    m.version = version;
    m.build = build;
    updater_test::describe_artifact(m, package);
    updater_test::sign_manifest(m);
    updater_test::write_file(files_.path() / "feed.json", updater_test::manifest_json(m));
    if (!name_feed) return;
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
    std::string id;
    ASSERT_TRUE(wait_until(
        [&] {
          const auto ids = test_support::search_windows({"--name", "^Software Update$"}, out);
          if (ids.empty()) return false;
          id = ids.front();
          return true;
        },
        30s));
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
  static inline std::optional<updater_test::TempDir> staging_;
  static inline std::string staging_error_;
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
  ASSERT_TRUE(wait_until([&] { return status_of("0.1.1") != "pending"; }, 60s))
      << updater_test::read_file(state_of("0.1.1"));
  EXPECT_EQ(status_of("0.1.1"), "launched") << "good only once it has stayed up";
  EXPECT_TRUE(running(old_app).empty());
  // Having stayed up for the settle time, it is good: it stays current.
  ASSERT_TRUE(
      wait_until([&] { return status_of("0.1.1") == "good"; }, orvel_updater::supervise::kSettleTime + 90s))
      << updater_test::read_file(state_of("0.1.1")) << log();
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "app-0.1.1");
  EXPECT_EQ(running(new_app).size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(root_ / "app-0.1.1" / "lib" / "libglimara_media.so"));
  EXPECT_FALSE(logged("could not start")) << log();
  // The desktop entry starts whatever `current` names.
  EXPECT_NE(updater_test::read_file(home_.path() / "data" / "applications" / "glimara.desktop")
                .find((root_ / "current" / "bin" / "glimara").string()),
            std::string::npos);
  // The previous release stays for a rollback.
  EXPECT_TRUE(fs::exists(root_ / "app-0.1.0" / "release.json"));
}

// A release that does not start, or crashes seconds after its start-up,
// is rolled back: the old release runs again, says so once, and the bad
// release is not offered again.
class BadReleaseX11 : public UpdateInstallX11, public ::testing::WithParamInterface<Release> {};

TEST_P(BadReleaseX11, IsRolledBackSaidOnceAndNotOfferedAgain) {
  publish("0.1.1", 900, GetParam());
  const fs::path old_app = root_ / "app-0.1.0" / "bin" / "glimara-app";
  test_support::Child app({(root_ / "current" / "bin" / "glimara").string()}, home_.path() / "app.txt");
  ASSERT_TRUE(wait_until([&] { return logged("updater: phase available"); }, 90s)) << log();
  press_in_updater();
  ASSERT_TRUE(wait_until([&] { return logged("updater: phase ready"); }, 90s)) << log();
  press_in_updater();
  ASSERT_TRUE(app.wait(60s).has_value());
  if (GetParam() == Release::CrashesAfterLaunch) {
    // It started and marked its launch before it went down.
    const fs::path new_app = root_ / "app-0.1.1" / "bin" / "glimara-app.bin";
    ASSERT_TRUE(wait_until([&] { return !running(new_app).empty(); }, 60s)) << log();
    EXPECT_TRUE(wait_until([&] { return test_support::count_in(log(), "---- app launched ----") == 2; }, 60s))
        << log();
  }
  // Rolled back; the old release, started again, takes the notice.
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string status = status_of("0.1.1");
        return status == "rolled_back" || status == "rolled_back_seen";
      },
      120s))
      << updater_test::read_file(state_of("0.1.1")) << log();
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "app-0.1.0");
  EXPECT_TRUE(wait_until([&] { return !running(old_app).empty(); }, 60s));
  const size_t launches = GetParam() == Release::CrashesAfterLaunch ? 3 : 2;
  EXPECT_TRUE(
      wait_until([&] { return test_support::count_in(log(), "---- app launched ----") == launches; }, 60s))
      << log();
  // The user hears why once: the updater window comes up with the notice.
  ASSERT_TRUE(wait_until([&] { return logged("updater: 0.1.1 could not start and was rolled back"); }, 60s))
      << log();
  ASSERT_TRUE(wait_until([&] { return status_of("0.1.1") == "rolled_back_seen"; }, 30s))
      << updater_test::read_file(state_of("0.1.1"));
  ASSERT_TRUE(wait_until(
      [&] {
        return !test_support::search_windows({"--name", "^Software Update$"}, home_.path() / "xdotool.txt")
                    .empty();
      },
      30s));
  screenshot(GetParam() == Release::CrashesAfterLaunch ? "updater-x11-rolled-back-crash"
                                                       : "updater-x11-rolled-back");
  // The old release's launch check no longer offers it.
  ASSERT_TRUE(wait_until([&] { return logged("updater: launch check offered nothing"); }, 90s)) << log();
  EXPECT_EQ(test_support::count_in(log(), "updater: phase available"), 1u) << log();
  EXPECT_EQ(test_support::count_in(log(), "could not start and was rolled back"), 1u) << log();
  EXPECT_EQ(running(old_app).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Releases, BadReleaseX11,
                         ::testing::Values(Release::ExitsAtOnce, Release::CrashesAfterLaunch),
                         [](const ::testing::TestParamInfo<Release>& info) {
                           return info.param == Release::ExitsAtOnce ? std::string("ExitsAtOnce")
                                                                     : std::string("CrashesAfterLaunch");
                         });

// A release laid out by the install step with a feed (the publisher's build
// setting, here named for one release as release.sh allows) and installed as
// the README says checks that feed: the user's settings name none, and the
// next release is offered all the same.
TEST_F(UpdateInstallX11, AReleaseBuiltWithAFeedOffersTheNextWithoutAnyEdit) {
  updater_test::TempDir built;
  test_support::Child release(
      {kReleaseScript.string(), "--no-build", "--build-dir", GLIMARA_BINARY_DIR, "--out",
       built.path().string(), "--version", "0.1.0", "--build", "800", "--feed", feed_.url("/feed.json")},
      built.path() / "release.txt");
  const auto status = release.wait(std::chrono::minutes(5));
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << updater_test::read_file(built.path() / "release.txt");
  const auto named = orvel_updater::layout::read_release(built.path() / "app-0.1.0");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->feed, feed_.url("/feed.json"));
  fs::remove_all(root_ / "app-0.1.0");
  make_tree("0.1.0", Release::Works, built.path());
  publish("0.1.1", 900, Release::Works, /*name_feed=*/false);
  const std::string settings =
      updater_test::read_file(home_.path() / ".config" / "Glimara" / "settings.json");
  ASSERT_EQ(settings.find("update_url"), std::string::npos) << settings;

  test_support::Child app({(root_ / "current" / "bin" / "glimara").string()}, home_.path() / "app.txt");
  ASSERT_TRUE(wait_until([&] { return logged("updater: launch check found 0.1.1"); }, 90s))
      << log() << updater_test::read_file(home_.path() / "app.txt");
  ASSERT_TRUE(wait_until([&] { return logged("updater: phase available"); }, 30s)) << log();
  // The feed stays the release's: nothing was written into the user's settings.
  EXPECT_EQ(updater_test::read_file(home_.path() / ".config" / "Glimara" / "settings.json")
                .find(feed_.url("/feed.json")),
            std::string::npos);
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
