// The settings' credentials on a real desktop: the Settings window reached
// through a "glimara:" link, keys typed into it with xdotool, a real Secret
// Service (gnome-keyring-daemon) on the test's private session bus, and the
// files a user has, read back whole. Where no Secret Service answers, the
// page says so beside the field and the key lasts the session, unless the
// user ticks the choice to keep it in the settings file.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "support/keyring_daemon.hpp"
#include "support/private_desktop.hpp"
#include "support/real_wiring.hpp"
#include "support/sandbox.hpp"
#include "support/ui_watchdog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/native/x11.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/credential_keeper.hpp"
#include "ui/shell/http.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/settings/settings_view.hpp"
#include "ui/windows/settings/settings_widgets.hpp"
#include "ui/windows/settings/settings_window_driver.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"

namespace {

using orvel_ui::WindowSlot;

namespace fs = std::filesystem;
namespace s = orvel_app::settings;
using namespace orvel_ui::windows::settings_window;
using test_support::KeyringDaemon;

constexpr auto kLong = std::chrono::seconds(60);

class CredentialsX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    picker_test::start_environment();
    picker_test::hide_pattern();
  }

  void TearDown() override { close_app(); }

  // The test's desktop; with a bus (nothing on it unless a keyring is
  // started) or with none.
  void make_desktop(bool bus) {
    desktop_ = std::make_unique<test_support::PrivateDesktop>(dir_.path() / "desk");
    if (bus) {
      ASSERT_TRUE(desktop_->start_bus()) << desktop_->error();
    }
  }
  void start_keyring() {
    keyring_ = std::make_unique<KeyringDaemon>(dir_.path());
    ASSERT_TRUE(keyring_->ready()) << keyring_->error();
  }
  static bool keyring_installed() {
    return test_support::have_programs({"gnome-keyring-daemon", "secret-tool", "dbus-send"});
  }

  // The application as the test starts it, or as a start reads settings.json.
  void start_app(std::optional<s::Settings> st) {
    orvel_ui::i18n::apply(std::string("en-US"));
    app_ = st ? std::make_unique<orvel_ui::AppState>(std::move(*st), nullptr)
              : std::make_unique<orvel_ui::AppState>(nullptr);
    orvel_ui::state::set_app_state(app_.get());
    ASSERT_TRUE(picker_test::wait_for([&] { return app_->credentials.settled(); }, kLong))
        << "the keyring answered the start's calls";
  }
  void close_app() {
    if (!app_) return;
    if (app_->registry.registered(WindowSlot::Settings))
      delete app_->registry.registered(WindowSlot::Settings);
    orvel_ui::state::set_app_state(nullptr);
    app_.reset();
    orvel_ui::i18n::apply(std::string("en-US"));
  }
  static s::Settings english() {
    s::Settings st;
    st.general.locale = "en-US";
    st.screenshot.takeover_prompted = true;
    st.ai_chat.provider = s::AiProvider::OpenAi;
    st.advanced.proxy.kind = s::ProxyKind::Http;
    st.advanced.proxy.host = "proxy.example";
    st.advanced.proxy.username = "me";
    return st;
  }

  SettingsView* open(const std::string& url) { return settings_test::open_by_link(*app_, url); }
  QWidget* el(SettingsView* v, const char* id) { return settings_test::element(v, id); }
  void click(SettingsView* v, const char* id) {
    QWidget* w = el(v, id);
    ASSERT_NE(w, nullptr) << id;
    ASSERT_NO_FATAL_FAILURE(settings_test::click_widget(v, w, 40)) << id;
  }
  // Types `text` into the field `id` and ends the edit, as a user does.
  void type_into(SettingsView* v, const char* id, const std::string& text) {
    click(v, id);
    ASSERT_TRUE(picker_test::wait_for([&] {
      auto* box = qobject_cast<FieldBox*>(el(v, id));
      return box && box->edited();
    })) << id;
    ASSERT_TRUE(test_support::run_quiet({"xdotool", "type", "--delay", "20", text}));
    ASSERT_TRUE(test_support::run_quiet({"xdotool", "key", "Return"}));
  }
  // The words beside a field: its notice row's hint, when the row is shown.
  std::optional<std::string> notice(SettingsView* v, const char* row) {
    auto* r = dynamic_cast<Row*>(el(v, row));
    if (!r || !r->isVisible()) return std::nullopt;
    return r->label()->hint->text().toStdString();
  }
  s::Settings stored() const { return settings_test::stored_settings(); }
  // Every file under the test's folder that holds `secret` in the clear:
  // settings.json, its kept copies, the log, anything else written.
  std::vector<fs::path> files_holding(const std::string& secret) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_.path(), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (!it->is_regular_file(ec)) continue;
      if (test_support::read_file(it->path()).find(secret) != std::string::npos) out.push_back(it->path());
    }
    return out;
  }

  // The note of the credentials on their way to the keyring, as on disk.
  static std::optional<std::string> note() {
    const fs::path file = orvel_ui::CredentialKeeper::note_file();
    if (!fs::exists(file)) return std::nullopt;
    return test_support::read_file(file);
  }

  // Without a Secret Service: the notice, the session-only key, the choice.
  void check_session_only() {
    start_app(english());
    SettingsView* v = open("glimara://open-settings?tab=ai");
    ASSERT_NE(v, nullptr);
    const std::string no_keyring = orvel_ui::i18n::lookup("settings-credential-no-keyring");
    EXPECT_TRUE(picker_test::wait_for([&] { return notice(v, "ai-api-key-keep-row") == no_keyring; }))
        << "the page says so beside the field: " << notice(v, "ai-api-key-keep-row").value_or("(none)");

    type_into(v, "ai-api-key", "sk-session-31");
    ASSERT_TRUE(picker_test::wait_for([&] { return app_->settings->ai_chat.api_key == "sk-session-31"; }))
        << "the key is there for this session";
    ASSERT_TRUE(picker_test::wait_for([&] { return app_->credentials.settled(); }, kLong));
    ASSERT_TRUE(fs::exists(s::settings_file()));
    EXPECT_EQ(stored().ai_chat.api_key, "");
    EXPECT_EQ(files_holding("sk-session-31"), std::vector<fs::path>{}) << "nothing stored it in the clear";
    EXPECT_EQ(notice(v, "ai-api-key-keep-row"), no_keyring);

    // In the other language too.
    v->change([](s::Settings& st) { st.general.locale = "zh-CN"; });
    orvel_ui::i18n::apply(std::string("zh-CN"));
    app_->notify(orvel_ui::StateChange::Settings | orvel_ui::StateChange::Appearance);
    EXPECT_TRUE(picker_test::wait_for([&] {
      return notice(v, "ai-api-key-keep-row").value_or("").find("钥匙环") != std::string::npos;
    })) << notice(v, "ai-api-key-keep-row").value_or("(none)");
    orvel_ui::i18n::apply(std::string("en-US"));
    v->change([](s::Settings& st) { st.general.locale = "en-US"; });

    // Beside the Advanced page's two credentials too; the password's only
    // while a proxy is on.
    SettingsView* adv = open("glimara://open-settings?tab=advanced");
    ASSERT_NE(adv, nullptr);
    EXPECT_TRUE(picker_test::wait_for([&] { return notice(adv, "proxy-pass-keep-row") == no_keyring; }));
    EXPECT_EQ(notice(adv, "unsplash-key-keep-row"), no_keyring);
    adv->change([](s::Settings& st) { st.advanced.proxy.kind = s::ProxyKind::Off; });
    EXPECT_TRUE(picker_test::wait_for([&] { return !notice(adv, "proxy-pass-keep-row").has_value(); }));
    EXPECT_EQ(notice(adv, "unsplash-key-keep-row"), no_keyring);
    v = open("glimara://open-settings?tab=ai");
    ASSERT_NE(v, nullptr);

    // The plainly worded choice keeps it in the file.
    click(v, "ai-api-key-keep");
    ASSERT_TRUE(picker_test::wait_for([&] { return stored().ai_chat.api_key == "sk-session-31"; }))
        << "ticked, the key is kept in the settings file";
    EXPECT_TRUE(stored().advanced.keep_credentials_in_file);
    EXPECT_TRUE(picker_test::wait_for([&] {
      return notice(v, "ai-api-key-keep-row") == orvel_ui::i18n::lookup("settings-credential-in-file");
    }));
  }

  test_support::EnvGuard env_{"HOME",          "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                              "XDG_DATA_HOME", "XDG_CACHE_HOME",  "DBUS_SESSION_BUS_ADDRESS"};
  test_support::TempDir dir_{"credentials-x11", test_support::TempDir::For::Sockets};
  test_support::RealWiring wiring_;
  std::unique_ptr<test_support::PrivateDesktop> desktop_;
  std::unique_ptr<KeyringDaemon> keyring_;
  std::unique_ptr<orvel_ui::AppState> app_;
};

// With a real keyring on the desktop's bus from the start; skipped where
// its programs are not installed.
class CredentialsKeyringX11 : public CredentialsX11 {
 protected:
  void SetUp() override {
    if (!keyring_installed()) GTEST_SKIP() << "gnome-keyring and libsecret-tools are not installed";
    ASSERT_NO_FATAL_FAILURE(make_desktop(true));
    ASSERT_NO_FATAL_FAILURE(start_keyring());
  }
};

// Keys typed into the AI and Advanced pages reach the keyring (as another
// client of it finds them), the proxy uses the password, no file holds
// either in the clear, and the next start reads them back.
TEST_F(CredentialsKeyringX11, TypedKeysGoToTheKeyringAndNeverIntoAFile) {
  ASSERT_NO_FATAL_FAILURE(start_app(english()));

  SettingsView* v = open("glimara://open-settings?tab=ai");
  ASSERT_NE(v, nullptr);
  type_into(v, "ai-api-key", "sk-typed-42");
  EXPECT_TRUE(
      picker_test::wait_for([] { return KeyringDaemon::lookup("ai_chat.api_key") == "sk-typed-42"; }, kLong))
      << KeyringDaemon::lookup("ai_chat.api_key").value_or("(none)");
  EXPECT_EQ(notice(v, "ai-api-key-keep-row"), std::nullopt) << "nothing to say while the keyring keeps it";

  v = open("glimara://open-settings?tab=advanced");
  ASSERT_NE(v, nullptr);
  type_into(v, "proxy-pass", "pw-typed-9");
  EXPECT_TRUE(picker_test::wait_for(
      [] { return KeyringDaemon::lookup("advanced.proxy.password") == "pw-typed-9"; }, kLong));
  EXPECT_EQ(orvel_ui::http::proxy_uri(),
            std::optional<std::string>("http://me:pw-typed-9@proxy.example:8080"));
  ASSERT_TRUE(picker_test::wait_for([&] { return app_->credentials.settled(); }, kLong));
  EXPECT_EQ(notice(v, "proxy-pass-keep-row"), std::nullopt);
  EXPECT_EQ(notice(v, "unsplash-key-keep-row"), std::nullopt);

  ASSERT_TRUE(fs::exists(s::settings_file()));
  EXPECT_EQ(stored().advanced.proxy.host, "proxy.example") << "the rest is written as ever";
  for (const char* secret : {"sk-typed-42", "pw-typed-9"})
    EXPECT_EQ(files_holding(secret), std::vector<fs::path>{}) << secret;

  // The next start reads them from the keyring.
  close_app();
  orvel_ui::http::set_proxy_uri(std::nullopt);
  ASSERT_NO_FATAL_FAILURE(start_app(std::nullopt));
  EXPECT_TRUE(picker_test::wait_for([&] { return app_->settings->ai_chat.api_key == "sk-typed-42"; }));
  EXPECT_EQ(app_->settings->advanced.proxy.password, "pw-typed-9");
  EXPECT_EQ(orvel_ui::http::proxy_uri(),
            std::optional<std::string>("http://me:pw-typed-9@proxy.example:8080"));

  // An emptied field takes the item away.
  v = open("glimara://open-settings?tab=ai");
  ASSERT_NE(v, nullptr);
  click(v, "ai-api-key");
  ASSERT_TRUE(test_support::run_quiet({"xdotool", "key", "ctrl+a", "BackSpace", "Return"}));
  EXPECT_TRUE(
      picker_test::wait_for([] { return !KeyringDaemon::lookup("ai_chat.api_key").has_value(); }, kLong));
}

// A keyring that is slow to answer: the typed key is held, named (never
// written) in the note while it waits, and in the keyring once it answers.
TEST_F(CredentialsKeyringX11, AKeyTypedWhileTheKeyringIsSlowIsHeldUntilItAnswers) {
  ASSERT_NO_FATAL_FAILURE(start_app(english()));
  SettingsView* v = open("glimara://open-settings?tab=ai");
  ASSERT_NE(v, nullptr);

  keyring_->hold();
  // Nothing the UI thread does waits for the keyring.
  test_support::UiWatchdog watchdog;
  type_into(v, "ai-api-key", "sk-late-77");
  ASSERT_TRUE(picker_test::wait_for([] { return note() == "ai_chat.api_key\n"; }, kLong))
      << "the key on its way is named at once: " << note().value_or("(no note)");
  EXPECT_FALSE(app_->credentials.settled()) << "the keyring has not answered";
  EXPECT_EQ(app_->settings->ai_chat.api_key, "sk-late-77") << "held for the session meanwhile";
  EXPECT_EQ(files_holding("sk-late-77"), std::vector<fs::path>{}) << "named, never written";
  // The page goes on answering: another field is edited while the keyring
  // still sleeps.
  type_into(v, "ai-model", "gpt-slow");
  EXPECT_TRUE(picker_test::wait_for([&] { return stored().ai_chat.model == "gpt-slow"; }));
  EXPECT_FALSE(app_->credentials.settled());

  keyring_->answer();
  EXPECT_TRUE(
      picker_test::wait_for([] { return KeyringDaemon::lookup("ai_chat.api_key") == "sk-late-77"; }, kLong))
      << KeyringDaemon::lookup("ai_chat.api_key").value_or("(none)");
  EXPECT_TRUE(picker_test::wait_for([] { return !note().has_value(); }, kLong))
      << "stored, the note goes: " << note().value_or("");
  ASSERT_TRUE(picker_test::wait_for([&] { return app_->credentials.settled(); }, kLong));
  EXPECT_EQ(notice(v, "ai-api-key-keep-row"), std::nullopt);
  EXPECT_EQ(files_holding("sk-late-77"), std::vector<fs::path>{});
}

// A start after an end that came before the keyring's answer: the page says,
// beside the very field and in the user's language, that the key was not
// kept, and a key typed again takes the words and the note away. Lines of
// the note that name no credential are left unsaid.
TEST_F(CredentialsKeyringX11, AKeyTheLastRunNeverStoredIsAskedForAgain) {
  fs::create_directories(s::config_dir());
  ASSERT_FALSE(orvel_core::files::write_atomic(orvel_ui::CredentialKeeper::note_file(),
                                               "ai_chat.api_key\nsomething.else\n", 0600));
  ASSERT_NO_FATAL_FAILURE(start_app(english()));
  EXPECT_TRUE(app_->credentials.unstored(s::Credential::AiKey));
  EXPECT_FALSE(app_->credentials.unstored(s::Credential::ProxyPassword));

  const std::string not_stored = orvel_ui::i18n::lookup("settings-credential-not-stored");
  SettingsView* adv = open("glimara://open-settings?tab=advanced");
  ASSERT_NE(adv, nullptr);
  EXPECT_EQ(notice(adv, "proxy-pass-keep-row"), std::nullopt) << "only the credential named";
  EXPECT_EQ(notice(adv, "unsplash-key-keep-row"), std::nullopt);
  SettingsView* v = open("glimara://open-settings?tab=ai");
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(picker_test::wait_for([&] { return notice(v, "ai-api-key-keep-row") == not_stored; }))
      << notice(v, "ai-api-key-keep-row").value_or("(none)");

  v->change([](s::Settings& st) { st.general.locale = "zh-CN"; });
  orvel_ui::i18n::apply(std::string("zh-CN"));
  app_->notify(orvel_ui::StateChange::Settings | orvel_ui::StateChange::Appearance);
  EXPECT_TRUE(picker_test::wait_for([&] {
    return notice(v, "ai-api-key-keep-row").value_or("").find("请重新输入") != std::string::npos;
  })) << notice(v, "ai-api-key-keep-row").value_or("(none)");
  orvel_ui::i18n::apply(std::string("en-US"));
  v->change([](s::Settings& st) { st.general.locale = "en-US"; });

  type_into(v, "ai-api-key", "sk-again-5");
  EXPECT_TRUE(
      picker_test::wait_for([] { return KeyringDaemon::lookup("ai_chat.api_key") == "sk-again-5"; }, kLong));
  EXPECT_TRUE(picker_test::wait_for([] { return !note().has_value(); }, kLong)) << note().value_or("");
  EXPECT_TRUE(picker_test::wait_for([&] { return !notice(v, "ai-api-key-keep-row").has_value(); }))
      << notice(v, "ai-api-key-keep-row").value_or("(none)");
  EXPECT_FALSE(app_->credentials.unstored(s::Credential::AiKey));
}

TEST_F(CredentialsX11, WithoutASessionBusTheKeyLastsTheSessionUnlessKeptInTheFile) {
  ASSERT_NO_FATAL_FAILURE(make_desktop(false));
  check_session_only();
}

TEST_F(CredentialsX11, WithNoSecretServiceOnTheBusTheKeyLastsTheSessionUnlessKeptInTheFile) {
  ASSERT_NO_FATAL_FAILURE(make_desktop(true));
  check_session_only();
}

// A file an older version wrote, its four credentials in the clear: read as
// before; with a keyring they move into it and the file is blanked, without
// one they stay in the file and the page says so.
TEST_F(CredentialsX11, AnOldFilesCredentialsMoveIntoTheKeyringOrStayWhereTheyWere) {
  const bool have_keyring = keyring_installed();
  const std::string old_file = R"({"general": {"locale": "en-US"},
    "advanced": {"proxy": {"kind": "socks5", "host": "h", "port": 9050, "username": "u", "password": "old-pw-1"},
                 "unsplash_access_key": "old-uk-2"},
    "transcription": {"elevenlabs_api_key": "old-xi-3"},
    "ai_chat": {"provider": "open_ai", "api_key": "old-sk-4"}})";
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"advanced.proxy.password", "old-pw-1"},
      {"advanced.unsplash_access_key", "old-uk-2"},
      {"transcription.elevenlabs_api_key", "old-xi-3"},
      {"ai_chat.api_key", "old-sk-4"}};
  for (const bool keyring : {false, true}) {
    if (keyring && !have_keyring) continue;
    SCOPED_TRACE(keyring ? "with a keyring" : "without one");
    close_app();
    keyring_.reset();
    desktop_.reset();
    ASSERT_NO_FATAL_FAILURE(make_desktop(keyring));
    if (keyring) {
      ASSERT_NO_FATAL_FAILURE(start_keyring());
    }
    fs::create_directories(s::config_dir());
    ASSERT_FALSE(orvel_core::files::write_atomic(s::settings_file(), old_file, 0600));

    ASSERT_NO_FATAL_FAILURE(start_app(std::nullopt));
    EXPECT_EQ(app_->settings->ai_chat.api_key, "old-sk-4") << "read as before";
    EXPECT_EQ(orvel_ui::http::proxy_uri(), std::optional<std::string>("socks5://u:old-pw-1@h:9050"));
    if (keyring) {
      for (const auto& [key, value] : secrets) {
        EXPECT_EQ(KeyringDaemon::lookup(key), std::optional<std::string>(value)) << key;
        EXPECT_EQ(files_holding(value), std::vector<fs::path>{}) << key << " blanked in the file";
      }
      EXPECT_EQ(stored().advanced.proxy.host, "h");
    } else {
      for (const auto& [key, value] : secrets)
        EXPECT_EQ(files_holding(value), std::vector<fs::path>{s::settings_file()})
            << key << " stays in the file";
      SettingsView* v = open("glimara://open-settings?tab=advanced");
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(notice(v, "proxy-pass-keep-row"),
                orvel_ui::i18n::lookup("settings-credential-file-no-keyring"));
      EXPECT_EQ(notice(v, "unsplash-key-keep-row"),
                orvel_ui::i18n::lookup("settings-credential-file-no-keyring"));
    }
  }
}

}  // namespace
