// The real glimara binary ended by SIGTERM while the keyring (a real Secret
// Service on the test's private bus, held so that it does not answer yet)
// still has the key the user typed into Settings: the key is in no file,
// the next start says it was not stored, and a key typed again reaches the
// keyring. Settings is driven with the keyboard alone, as a user can.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/settings.hpp"
#include "support/app_process.hpp"
#include "support/app_settings.hpp"
#include "support/keyring_daemon.hpp"
#include "support/private_desktop.hpp"
#include "support/sandbox.hpp"
#include "support/ui_watchdog.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
namespace s = orvel_app::settings;
using namespace std::chrono_literals;
using test_support::Child;
using test_support::KeyringDaemon;

constexpr const char* kNoteName = "credentials-unstored";

class CredentialsEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::have_programs({"gnome-keyring-daemon", "secret-tool", "dbus-send", "xdotool"}))
      GTEST_SKIP() << "gnome-keyring, libsecret-tools and xdotool are not installed";
    test_support::prepare_app_home(home());
    s::Settings st = test_support::quiet_app_settings();
    st.general.locale = "en-US";
    // Claude: the page's last fields are the model's and the key's.
    st.ai_chat.provider = s::AiProvider::Anthropic;
    ASSERT_TRUE(st.save());
    bus_.emplace(home() / "bus");
    ASSERT_FALSE(bus_->address().empty()) << bus_->error();
    test_support::set_env("DBUS_SESSION_BUS_ADDRESS", bus_->address());
  }
  void TearDown() override {
    app_.reset();
    keyring_.reset();
    bus_.reset();
  }

  fs::path home() const { return dir_.path(); }
  fs::path note_file() const { return home() / ".config" / "Glimara" / kNoteName; }
  std::optional<std::string> note() const {
    if (!fs::exists(note_file())) return std::nullopt;
    return test_support::read_file(note_file());
  }
  std::string log_text() const { return test_support::read_file(test_support::app_log_file(home())); }
  int run(const std::vector<std::string>& args) {
    return test_support::run_tool(args, home() / "tool.txt").first;
  }

  void start_keyring() {
    keyring_ = std::make_unique<KeyringDaemon>(home());
    ASSERT_TRUE(keyring_->ready()) << keyring_->error();
  }
  void launch() {
    app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, home() / "app.txt");
    ASSERT_TRUE(test_support::wait_until([&] {
      return test_support::count_in(log_text(), "---- app launched ----") >= launches_ + 1;
    })) << test_support::read_file(home() / "app.txt");
    ++launches_;
  }
  // Opens Settings on its AI page from a link and types `key` into the key
  // field: Shift+Tab from the window walks the page backwards (the model's
  // field, the switch of the notice under the key when `notice` shows, the
  // key's eye, the key's field), Return ends the edit.
  void type_key(const std::string& key, bool notice) {
    ASSERT_EQ(run({test_support::kGlimaraBinary.string(), "glimara://open-settings?tab=ai"}), 0);
    std::optional<std::string> win;
    ASSERT_TRUE(test_support::wait_until([&] {
      return (win = test_support::visible_window("Settings", home() / "search.txt")).has_value();
    })) << log_text();
    ASSERT_EQ(run({"xdotool", "windowfocus", "--sync", *win}), 0);
    std::vector<std::string> keys = {"xdotool",   "key",       "--delay",  "80",
                                     "shift+Tab", "shift+Tab", "shift+Tab"};
    if (notice) keys.push_back("shift+Tab");
    ASSERT_EQ(run(keys), 0);
    ASSERT_EQ(run({"xdotool", "type", "--delay", "20", key}), 0);
    ASSERT_EQ(run({"xdotool", "key", "Return"}), 0);
  }
  // Every file under the test's home that holds `secret` in the clear.
  std::vector<fs::path> files_holding(const std::string& secret) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (ec) break;
      if (!it->is_regular_file(ec)) continue;
      if (test_support::read_file(it->path()).find(secret) != std::string::npos) out.push_back(it->path());
    }
    return out;
  }

  test_support::PrivateXServer x_{"1280x800x24"};
  test_support::EnvGuard env_{"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                              "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};
  test_support::TempDir dir_{"credentials-end", test_support::TempDir::For::Sockets};
  std::optional<test_support::PrivateBus> bus_;
  std::unique_ptr<KeyringDaemon> keyring_;
  std::optional<Child> app_;
  size_t launches_ = 0;
};

TEST_F(CredentialsEnd, AKeyTheKeyringHadNotTakenAtSigtermIsReportedAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(start_keyring());
  ASSERT_NO_FATAL_FAILURE(launch());
  std::optional<test_support::ProcessUiWatchdog> watchdog(std::in_place, app_->pid());
  keyring_->hold();
  ASSERT_NO_FATAL_FAILURE(type_key("sk-term-31", false));
  ASSERT_TRUE(test_support::wait_until([&] { return note() == "ai_chat.api_key\n"; }))
      << "the key on its way is named: " << note().value_or("(no note)") << "\n"
      << test_support::read_file(home() / ".config" / "Glimara" / "settings.json");
  // The keyring's silence holds up no part of the program's UI thread.
  watchdog.reset();

  ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
  const auto ended = app_->wait(60s);
  ASSERT_TRUE(ended) << "the program ends although the keyring does not answer";
  EXPECT_TRUE(WIFEXITED(*ended)) << *ended;
  app_.reset();
  // The keyring never answers what it held.
  keyring_->vanish();
  EXPECT_EQ(note(), "ai_chat.api_key\n") << "only the key's name";
  EXPECT_EQ(files_holding("sk-term-31"), std::vector<fs::path>{}) << "no file holds the key";

  ASSERT_NO_FATAL_FAILURE(start_keyring());
  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_TRUE(test_support::wait_until([&] {
    return log_text().find("credentials: ai_chat.api_key was typed before the last end") != std::string::npos;
  })) << log_text();
  EXPECT_EQ(KeyringDaemon::lookup("ai_chat.api_key"), std::nullopt);

  // Typed again, with the keyring answering, it is kept and the note goes.
  ASSERT_NO_FATAL_FAILURE(type_key("sk-term-32", true));
  EXPECT_TRUE(test_support::wait_until([] {
    return KeyringDaemon::lookup("ai_chat.api_key") == "sk-term-32";
  })) << log_text();
  EXPECT_TRUE(test_support::wait_until([&] { return !note().has_value(); })) << note().value_or("");
  EXPECT_EQ(files_holding("sk-term-32"), std::vector<fs::path>{});
}

}  // namespace
