// The desktop's keyring through the Secret Service: a real one
// (gnome-keyring-daemon on the test's private session bus) and the two ways
// of having none. What is stored is read back by another client of the
// keyring (secret-tool) under the application's attributes.
#include "core/keyring.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/keyring_daemon.hpp"
#include "support/private_desktop.hpp"
#include "support/sandbox.hpp"

namespace {

namespace keyring = orvel_core::keyring;
using test_support::KeyringDaemon;

class KeyringTest : public ::testing::Test {
 protected:
  test_support::TempDir dir_{"keyring", test_support::TempDir::For::Sockets};
  test_support::PrivateDesktop desktop_{dir_.path() / "desk"};
};

TEST_F(KeyringTest, ItemsAreStoredReadReplacedAndRemovedOneKeyAtATime) {
  if (!test_support::have_programs({"gnome-keyring-daemon", "secret-tool", "dbus-send"}))
    GTEST_SKIP() << "gnome-keyring and libsecret-tools are not installed";
  ASSERT_TRUE(desktop_.start_bus()) << desktop_.error();
  KeyringDaemon daemon(dir_.path());
  ASSERT_TRUE(daemon.ready()) << daemon.error();

  const keyring::Reply none = keyring::lookup("ai_chat.api_key");
  ASSERT_TRUE(none.ok()) << none.error;
  EXPECT_FALSE(none.value.has_value());

  // Any text, as typed: blanks, quotes, other scripts.
  const std::string value = " sk \"q\" \xE4\xB8\xAD ";
  ASSERT_TRUE(keyring::store("ai_chat.api_key", "Glimara AI chat API key", value).ok());
  ASSERT_TRUE(keyring::store("advanced.proxy.password", "Glimara proxy password", "pw").ok());
  EXPECT_EQ(keyring::lookup("ai_chat.api_key").value, value);
  EXPECT_EQ(KeyringDaemon::lookup("ai_chat.api_key"), value) << "another client finds it by its attributes";
  EXPECT_EQ(KeyringDaemon::lookup("advanced.proxy.password"), "pw");

  ASSERT_TRUE(keyring::store("ai_chat.api_key", "Glimara AI chat API key", "sk-2").ok());
  EXPECT_EQ(keyring::lookup("ai_chat.api_key").value, "sk-2") << "replaced, not added beside";
  const auto listed = test_support::run_output({"secret-tool", "search", "--all", "application", "glimara"});
  ASSERT_TRUE(listed.has_value());
  size_t items = 0;
  for (size_t at = listed->find("label = "); at != std::string::npos; at = listed->find("label = ", at + 1))
    ++items;
  EXPECT_EQ(items, 2u) << *listed;
  EXPECT_NE(listed->find("label = Glimara AI chat API key"), std::string::npos) << *listed;

  ASSERT_TRUE(keyring::erase("ai_chat.api_key").ok());
  EXPECT_FALSE(keyring::lookup("ai_chat.api_key").value.has_value());
  EXPECT_TRUE(keyring::erase("ai_chat.api_key").ok()) << "removing what is not there is no failure";
  EXPECT_EQ(keyring::lookup("advanced.proxy.password").value, "pw") << "the other key stays";
}

// No session bus at all, and a bus on which nothing provides or can start
// the service: both are no keyring, said as such.
TEST_F(KeyringTest, WithoutASecretServiceEveryCallSaysSo) {
  for (const bool bus : {false, true}) {
    SCOPED_TRACE(bus ? "a bus without the service" : "no bus");
    if (bus) {
      ASSERT_TRUE(desktop_.start_bus()) << desktop_.error();
    }
    for (const keyring::Reply& r :
         {keyring::lookup("ai_chat.api_key"), keyring::store("ai_chat.api_key", "label", "v"),
          keyring::erase("ai_chat.api_key")}) {
      EXPECT_EQ(r.status, keyring::Status::NoService) << r.error;
      EXPECT_FALSE(r.value.has_value());
      EXPECT_FALSE(r.error.empty());
    }
  }
}

}  // namespace
