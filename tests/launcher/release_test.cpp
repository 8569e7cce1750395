// The release pipeline as a publisher runs it: scripts/release.sh lays out a
// release tree from this build with `cmake --install` and packs it,
// glimara-sign makes a key and a signed manifest for the package, and the
// updater of an installed release takes that package as an update.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/app_process.hpp"
#include "support/sandbox.hpp"
#include "updater/installer.hpp"
#include "updater/layout.hpp"
#include "updater/signing.hpp"
#include "updater/supervise.hpp"

namespace {

namespace fs = std::filesystem;
namespace ou = orvel_updater;

const fs::path kSource = GLIMARA_SOURCE_DIR;
const fs::path kBuild = GLIMARA_BINARY_DIR;

class Release : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(dir_.c_str(), 0700) == 0 || errno == EEXIST, true); }
  void TearDown() override { fs::remove_all(dir_); }
  std::pair<int, std::string> run(const std::vector<std::string>& args) {
    return test_support::run_tool(args, dir_ / "out.txt");
  }
  fs::path dir_ = fs::temp_directory_path() / ("glimara-release-test-" + std::to_string(::getpid()));
};

TEST_F(Release, AReleaseTreeIsPackedSignedAndInstalledAsAnUpdate) {
  const fs::path out = dir_ / "release";
  auto [code, text] = run({(kSource / "scripts" / "release.sh").string(), "--no-build", "--build-dir",
                           kBuild.string(), "--out", out.string(), "--version", "0.2.0", "--build", "950"});
  ASSERT_EQ(code, 0) << text;
  const fs::path tree = out / "app-0.2.0";
  const fs::path package = out / "glimara-0.2.0-linux-x86_64.tar.gz";
  // The tree: the front, the application, its modules and its encoder
  // process beside them, and what it is.
  for (const char* file : {"bin/glimara", "bin/glimara-app", "lib/libglimara_media.so",
                           "lib/libglimara_extras.so", "lib/glimara-encoder"})
    EXPECT_TRUE(fs::is_regular_file(tree / file)) << file;
  for (const char* program : {"bin/glimara-app", "lib/glimara-encoder"})
    EXPECT_EQ(::access((tree / program).c_str(), X_OK), 0) << program;
  const auto release = ou::layout::read_release(tree);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version, "0.2.0");
  EXPECT_EQ(release->build, 950u);
  EXPECT_EQ(release->feed, "") << "a build without GLIMARA_UPDATE_FEED_URL names no feed";
  // A feed the updater would never fetch is refused when the tree is laid out.
  for (const char* feed : {"http://example.org/feed.json", "https://example.org/\"feed\".json", "ftp://x/y"})
    EXPECT_NE(run({(kSource / "scripts" / "release.sh").string(), "--no-build", "--build-dir",
                   kBuild.string(), "--out", (dir_ / "refused").string(), "--feed", feed})
                  .first,
              0)
        << feed;
  EXPECT_EQ(ou::version::current_for(tree / "bin" / "glimara-app").version.text(), "0.2.0");
  ASSERT_TRUE(fs::is_regular_file(package));

  // A key made here, never kept: its public half is what a build trusts.
  const fs::path sign = kBuild / "scripts" / "glimara-sign";
  const fs::path key = dir_ / "release.key";
  auto [kcode, public_key] = run({sign.string(), "keygen", key.string()});
  ASSERT_EQ(kcode, 0) << public_key;
  while (!public_key.empty() && public_key.back() == '\n') public_key.pop_back();
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(run({sign.string(), "keygen", key.string()}).first, 0) << "an existing key is never replaced";
  auto [mcode, feed] =
      run({sign.string(), "manifest", "--key", key.string(), "--package", package.string(), "--version",
           "0.2.0", "--build", "950", "--url", "https://example.org/p.tar.gz", "--mandatory"});
  ASSERT_EQ(mcode, 0) << feed;
  auto m = ou::UpdateManifest::from_json(feed);
  ASSERT_TRUE(m) << m.error().display() << "\n" << feed;
  EXPECT_TRUE(ou::signing::verify_manifest(*m, public_key));
  EXPECT_TRUE(m->mandatory);
  EXPECT_EQ(m->artifact.size, fs::file_size(package));
  auto loosened = *m;
  loosened.mandatory = false;
  EXPECT_FALSE(ou::signing::verify_manifest(loosened, public_key)) << "the offer's terms are signed";

  // An installed 0.1.0 takes the package: verified, unpacked with its
  // modules, checked and made current.
  const fs::path root = dir_ / "data" / "Glimara";
  const fs::path old_tree = root / "app-0.1.0";
  fs::create_directories(old_tree / "bin");
  fs::copy_file(tree / "bin" / "glimara-app", old_tree / "bin" / "glimara-app");
  {
    std::FILE* f = std::fopen((old_tree / "release.json").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(ou::layout::release_json({"glimara", "0.1.0", 900}).c_str(), f);
    std::fclose(f);
  }
  ASSERT_TRUE(ou::supervise::switch_current(root.string(), "app-0.1.0"));
  test_support::EnvGuard env{"ORVEL_UPDATES_DIR"};
  ::setenv("ORVEL_UPDATES_DIR", (dir_ / "updates").c_str(), 1);
  ou::installer::Options options;
  options.executable = old_tree / "bin" / "glimara-app";
  options.key = public_key;
  auto switched = ou::installer::install(*m, package, options);
  ASSERT_TRUE(switched) << switched.error().display();
  EXPECT_EQ(fs::read_symlink(root / "current"), "app-0.2.0");
  EXPECT_TRUE(fs::is_regular_file(root / "app-0.2.0" / "lib" / "libglimara_extras.so"));
}

}  // namespace
