#include "updater/version.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>
#include <set>

#include "updater/feed_fixture.hpp"
#include "updater/layout.hpp"
#include "updater/rollout.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel_updater;

AppVersion running(uint64_t build) { return {*version::parse_semver("0.1.0"), build}; }

TEST(Versions, BuildDecidesFirstThenSemanticPrecedence) {
  struct Case {
    const char* version;
    uint64_t build;
    bool newer;
  };
  const Case cases[] = {
      {"0.0.1", 718, true},   // a higher build, whatever the version
      {"9.9.9", 716, false},  // a lower build never
      {"0.1.1", 717, true},  {"0.1.0-beta", 717, false},
      {"0.1.0", 717, false}, {"0.1.0+1", 717, true},  // equal precedence: build metadata decides
      {"junk", 717, false},  {"0.2.0-rc.1", 717, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(version::is_newer(c.version, c.build, running(717)), c.newer) << c.version;

  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i)
    EXPECT_EQ(version::compare(*version::parse_semver(ordered[i]), *version::parse_semver(ordered[i + 1])),
              std::strong_ordering::less)
        << ordered[i];
  for (const char* bad : {"", "1", "1.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1..0", " 1.0.0",
                          "1.0.0/x", "..", "1.0.0-a..b"})
    EXPECT_FALSE(version::parse_semver(bad)) << bad;
  EXPECT_EQ(version::parse_semver("1.2.3-rc.1+exp.sha")->text(), "1.2.3-rc.1+exp.sha");
}

TEST(Versions, SystemVersionTexts) {
  using V = version::OsVersion;
  EXPECT_EQ(version::parse_os_version("14.5"), (V{14, 5, 0}));
  EXPECT_EQ(version::parse_os_version("14"), (V{14, 0, 0}));
  EXPECT_EQ(version::parse_os_version(" 15.1.2\n"), (V{15, 1, 2}));
  EXPECT_EQ(version::parse_os_version("14.5.1.9"), (V{14, 5, 1}));
  EXPECT_EQ(version::parse_os_version("+2.36"), (V{2, 36, 0}));
  for (const char* bad : {"", "14..1", "14.x", "-1", "+", "99999999999999999999"})
    EXPECT_FALSE(version::parse_os_version(bad)) << bad;
  // The running C library's version is the floor compared with.
  const auto libc = version::system_version();
  ASSERT_TRUE(libc);
  EXPECT_GE((*libc)[0], 2u);
}

TEST(Versions, VersionAndBuildComeFromTheInstalledTree) {
  updater_test::TempDir dir;
  const fs::path tree = dir.path() / "Glimara" / "app-0.1.3";
  updater_test::write_file(tree / "release.json", layout::release_json({"glimara", "0.1.3", 1234}));
  const AppVersion installed = version::current_for(tree / "bin" / "glimara-app");
  EXPECT_EQ(installed.build, 1234u);
  EXPECT_EQ(installed.version.text(), "0.1.3");
  // The release it runs is not newer than itself; a later one is.
  EXPECT_FALSE(version::is_newer("0.1.3", 1234, installed));
  EXPECT_TRUE(version::is_newer("0.1.4", 1234, installed));
  // A release file whose version is no semantic version names nothing: both
  // values fall back together.
  const fs::path odd = dir.path() / "Glimara" / "app-odd";
  updater_test::write_file(odd / "release.json", layout::release_json({"glimara", "one", 55}));
  EXPECT_EQ(version::current_for(odd / "bin" / "glimara-app").version.text(), "0.1.0");
  EXPECT_EQ(version::current_for(odd / "bin" / "glimara-app").build, 717u);
  // Not in bin/ of an app-* tree, or no readable release file: a build tree.
  EXPECT_EQ(version::current_for(tree / "glimara-app").build, 717u);
  EXPECT_EQ(version::current_for(dir.path() / "build" / "bin" / "glimara-app").build, 717u);
  updater_test::write_file(dir.path() / "app-x" / "release.json", "{\"app\": \"glimara\", \"version\": 1}");
  EXPECT_EQ(version::current_for(dir.path() / "app-x" / "bin" / "glimara-app").build, 717u);
  // This test program is no installed release.
  EXPECT_EQ(version::current().build, 717u);
}

// The feed a release was built with is read from its tree; the settings'
// address, when set (empty included), is checked in its place.
TEST(ReleaseFeed, ComesFromTheInstalledTreeAndYieldsToTheSettings) {
  updater_test::TempDir dir;
  const fs::path tree = dir.path() / "Glimara" / "app-0.1.3";
  const std::string feed = "https://example.org/glimara/feed.json";
  updater_test::write_file(tree / "release.json", layout::release_json({"glimara", "0.1.3", 1234, feed}));
  const auto read = layout::read_release(tree);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->feed, feed);
  EXPECT_EQ(layout::release_feed(tree / "bin" / "glimara-app"), feed);
  // A release built without a feed, or a feed that is no text, names none.
  const fs::path plain = dir.path() / "Glimara" / "app-0.1.4";
  updater_test::write_file(plain / "release.json", layout::release_json({"glimara", "0.1.4", 1235}));
  EXPECT_EQ(updater_test::read_file(plain / "release.json").find("feed"), std::string::npos);
  EXPECT_EQ(layout::release_feed(plain / "bin" / "glimara-app"), std::nullopt);
  updater_test::write_file(plain / "release.json",
                           R"({"app": "glimara", "version": "0.1.4", "build": 1235, "feed": 7})");
  EXPECT_EQ(layout::release_feed(plain / "bin" / "glimara-app"), std::nullopt);
  // This test program is no installed release: only the settings name a feed.
  EXPECT_EQ(layout::effective_feed(std::nullopt), std::nullopt);
  EXPECT_EQ(layout::effective_feed(std::string("https://other.example/feed.json")),
            "https://other.example/feed.json");
  EXPECT_EQ(layout::effective_feed(std::string()), "");
}

uint8_t first_digest_byte(const std::string& text) {
  unsigned char d[32];
  unsigned len = 0;
  EVP_Digest(text.data(), text.size(), d, &len, EVP_sha256(), nullptr);
  return d[0];
}

TEST(Rollout, AdmitsByTheFirstDigestByteModuloHundred) {
  EXPECT_TRUE(rollout::in_rollout("", "1.0.0", std::nullopt));
  EXPECT_TRUE(rollout::in_rollout("", "1.0.0", Rollout{false, 0}));
  EXPECT_TRUE(rollout::in_rollout("", "1.0.0", Rollout{true, 100}));
  EXPECT_TRUE(rollout::in_rollout("", "1.0.0", Rollout{true, 200}));
  EXPECT_FALSE(rollout::in_rollout("", "1.0.0", Rollout{true, 99}));
  EXPECT_FALSE(rollout::in_rollout("id", "1.0.0", Rollout{true, 0}));
  int admitted_50 = 0, admitted_1 = 0;
  std::set<int> bytes_1;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = "install-" + std::to_string(i);
    const uint8_t b = first_digest_byte(id + ":2.0.0");
    const bool in50 = rollout::in_rollout(id, "2.0.0", Rollout{true, 50});
    EXPECT_EQ(in50, b % 100 < 50) << id;
    admitted_50 += in50;
    if (rollout::in_rollout(id, "2.0.0", Rollout{true, 1})) {
      ++admitted_1;
      bytes_1.insert(b);
    }
    EXPECT_EQ(in50, rollout::in_rollout(id, "2.0.0", Rollout{true, 50}));  // stable
  }
  EXPECT_GT(admitted_50, 2000 * 150 / 256 - 150);
  EXPECT_LT(admitted_50, 2000 * 150 / 256 + 150);
  for (int b : bytes_1) EXPECT_TRUE(b == 0 || b == 100 || b == 200) << b;
}

TEST(Rollout, InstallationIdsAreRandomVersionFourUuids) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto id = rollout::new_installation_id();
    ASSERT_TRUE(id);
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
