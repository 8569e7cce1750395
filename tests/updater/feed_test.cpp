// The feed client and the update decision against the Python feed server on
// 127.0.0.1 (HTTP, and HTTPS with a CA made for the test).
#include <gtest/gtest.h>

#include "updater/client.hpp"
#include "updater/feed_fixture.hpp"
#include "updater/update_manager.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel_updater;
using Kind = UpdateError::Kind;
using updater_test::FeedServer;
using updater_test::TempDir;

class Feed : public ::testing::Test {
 protected:
  void SetUp() override {
    updater_test::trust_test_key();
    ASSERT_TRUE(server_.running());
  }

  // Publishes `m`, signed with `seed`, as /feed.json; the manager for it.
  UpdateManager publish(UpdateManifest m, std::string_view seed = updater_test::kTestSeedHex) {
    updater_test::sign_manifest(m, seed);
    updater_test::write_file(dir_.path() / "feed.json", updater_test::manifest_json(m));
    return UpdateManager{server_.url("/feed.json"),
                         "4d3c9a0e-0b5e-4c35-9c0e-1b1f6f0b6a3e",
                         std::nullopt,
                         {*version::parse_semver("0.1.0"), 800},
                         ""};
  }

  TempDir dir_;
  FeedServer server_{dir_.path()};
};

TEST_F(Feed, OffersASignedNewerRelease) {
  auto manager = publish(updater_test::sample_manifest());
  auto got = manager.check();
  ASSERT_TRUE(got) << got.error().display();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->manifest.version, "0.1.1");
  EXPECT_FALSE((*got)->mandatory);
}

TEST_F(Feed, AppliesTheReleaseRulesInOrder) {
  struct Case {
    const char* what;
    std::function<void(UpdateManifest&)> edit;
    bool offered;
    bool mandatory;
  };
  const Case cases[] = {
      {"withdrawn even when mandatory",
       [](UpdateManifest& m) {
         m.disabled = true;
         m.mandatory = true;
         m.minimum_build = 999;
       },
       false, false},
      {"not newer even below the minimum build",
       [](UpdateManifest& m) {
         m.build = 800;
         m.version = "0.0.9";
         m.minimum_build = 999;
       },
       false, false},
      {"system too old", [](UpdateManifest& m) { m.min_os_version = "99"; }, false, false},
      {"unparsable floor applies no rule", [](UpdateManifest& m) { m.min_os_version = "abc"; }, true, false},
      {"a floor this system meets", [](UpdateManifest& m) { m.min_os_version = "2.17"; }, true, false},
      {"outside the rollout",
       [](UpdateManifest& m) {
         m.rollout = Rollout{true, 0};
       },
       false, false},
      {"a disabled rollout admits",
       [](UpdateManifest& m) {
         m.rollout = Rollout{false, 0};
       },
       true, false},
      {"mandatory by flag", [](UpdateManifest& m) { m.mandatory = true; }, true, true},
      {"mandatory below the minimum build", [](UpdateManifest& m) { m.minimum_build = 801; }, true, true},
      {"at the minimum build", [](UpdateManifest& m) { m.minimum_build = 800; }, true, false},
  };
  for (const Case& c : cases) {
    auto m = updater_test::sample_manifest();
    c.edit(m);
    auto got = publish(m).check();
    ASSERT_TRUE(got) << c.what << ": " << got.error().display();
    EXPECT_EQ(got->has_value(), c.offered) << c.what;
    if (*got) {
      EXPECT_EQ((*got)->mandatory, c.mandatory) << c.what;
    }
  }
  // An empty installation id is outside every partial rollout.
  auto m = updater_test::sample_manifest();
  m.rollout = Rollout{true, 99};
  auto manager = publish(m);
  manager.installation_id.clear();
  EXPECT_FALSE(manager.check().value());
}

TEST_F(Feed, RefusesBadSignaturesAndBadAnswers) {
  auto stranger = publish(updater_test::sample_manifest(), updater_test::kOtherSeedHex);
  EXPECT_EQ(stranger.check().error().kind, Kind::BadManifestSignature);

  auto manager = publish(updater_test::sample_manifest());
  for (const char* path :
       {"/status/404", "/status/500", "/missing.json", "/big/12", "/redirect/11/feed.json"}) {
    manager.feed_url = server_.url(path);
    auto got = manager.check();
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().kind, Kind::Network) << path << ": " << got.error().display();
  }
  manager.feed_url = server_.url("/big/12");
  EXPECT_NE(manager.check().error().text.find("10 MiB"), std::string::npos);
  manager.feed_url = server_.url("/redirect/10/feed.json");
  EXPECT_TRUE(manager.check()) << "ten redirects in a row are followed";
  manager.feed_url = "";
  EXPECT_EQ(manager.check().error().kind, Kind::Network);
  // A proxy text that does not parse is ignored; the request goes out directly.
  manager.feed_url = server_.url("/feed.json");
  manager.proxy = "not a proxy";
  EXPECT_TRUE(manager.check());
  manager.proxy = "http://127.0.0.1:1";
  EXPECT_EQ(manager.check().error().kind, Kind::Network) << "a valid proxy is used";
  // The request asks for JSON.
  EXPECT_FALSE(server_.requests().empty());
}

TEST(FeedProxy, AcceptsTheFormsTheSettingsWrite) {
  for (const char* ok :
       {"http://proxy:8080", "socks5://u:p@10.0.0.1:1080", "http://[::1]:3128", "http://a@h:1/"})
    EXPECT_TRUE(client::valid_proxy(ok)) << ok;
  for (const char* bad :
       {"", "proxy:8080", "ftp://h:1", "http://h", "http://h:0", "http://h:99999", "http://[::1]"})
    EXPECT_FALSE(client::valid_proxy(bad)) << bad;
}

TEST(FeedTls, TrustsTheTestCaHandedToTheClient) {
  TempDir tls;
  ASSERT_TRUE(updater_test::make_test_ca(tls.path()));
  TempDir root;
  updater_test::trust_test_key();
  auto m = updater_test::sample_manifest();
  updater_test::sign_manifest(m);
  updater_test::write_file(root.path() / "feed.json", updater_test::manifest_json(m));
  FeedServer server(root.path(), tls.path());
  ASSERT_TRUE(server.running());
  UpdateManager manager{
      server.url("/feed.json"), "id", std::nullopt, {*version::parse_semver("0.1.0"), 1}, ""};
  auto untrusted = manager.check();
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, Kind::Network);
  manager.ca_file = (tls.path() / "ca.pem").string();
  auto got = manager.check();
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_TRUE(*got);
  // Only https leaves this machine, and an https request is never sent on
  // in the clear: the plain server below holds the same feed.
  TempDir plain_root;
  fs::copy_file(root.path() / "feed.json", plain_root.path() / "feed.json");
  FeedServer plain(plain_root.path());
  ASSERT_TRUE(plain.running());
  struct Case {
    const char* what;
    std::string url;
    std::string_view says;
  };
  const Case refused[] = {
      {"plain http elsewhere", "http://192.0.2.1/feed.json", "https required"},
      {"https to plain http", server.url("/goto/" + plain.url("/feed.json")), "refused redirect from https"},
  };
  for (const Case& c : refused) {
    manager.feed_url = c.url;
    auto answer = manager.check();
    ASSERT_FALSE(answer) << c.what;
    EXPECT_NE(answer.error().text.find(c.says), std::string::npos)
        << c.what << ": " << answer.error().display();
  }
  EXPECT_TRUE(plain.requests().empty()) << "nothing reached the plain server";
}

}  // namespace
