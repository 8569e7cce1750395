// The credentials of the settings outside settings.json: the file keeps
// their keys with empty strings, a file that still holds them is read and
// written back until the keyring takes them (or the user chose the file),
// and a kept copy of a bad file never holds them. Real files in a private
// home folder; every file the configuration folder holds is read whole.
#include "app/settings/credentials.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings/settings.hpp"
#include "app/settings_home.hpp"

namespace settings_test {
namespace {

namespace st = orvel_app::settings;
using st::Credential;
using st::Settings;

// Values no other setting holds, so that finding one anywhere is a leak.
const std::vector<std::pair<Credential, std::string>> kSecrets = {
    {Credential::ProxyPassword, "pw-7f3a\"quoted\" \xE4\xB8\xAD"},
    {Credential::UnsplashKey, "uk-91c2"},
    {Credential::ElevenlabsKey, "xi-44d0"},
    {Credential::AiKey, "sk-5e1b"},
};

Settings with_secrets() {
  Settings s;
  s.advanced.proxy.kind = st::ProxyKind::Http;
  s.advanced.proxy.host = "proxy.example";
  s.advanced.proxy.username = "me";
  for (const auto& [c, v] : kSecrets) st::credential_value(s, c) = v;
  return s;
}

class CredentialsFileTest : public SettingsHome {
 protected:
  // Every file of the configuration folder, whole: settings.json and each
  // copy kept beside it.
  std::vector<std::pair<fs::path, std::string>> stored_files() const {
    std::vector<std::pair<fs::path, std::string>> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(config(), ec))
      if (e.is_regular_file()) out.emplace_back(e.path(), read_file(e.path()));
    return out;
  }
  void expect_no_secret_stored() const {
    const auto files = stored_files();
    EXPECT_FALSE(files.empty());
    for (const auto& [path, bytes] : files) {
      for (const auto& [c, v] : kSecrets) {
        // Both as typed and as JSON writes it.
        EXPECT_EQ(bytes.find(v), std::string::npos) << path << " holds " << st::credential_key(c);
        EXPECT_EQ(bytes.find(v.substr(0, 7)), std::string::npos)
            << path << " holds " << st::credential_key(c);
      }
    }
  }
};

TEST_F(CredentialsFileTest, ASaveWritesEveryCredentialKeyEmpty) {
  Settings s = with_secrets();
  ASSERT_TRUE(s.save().has_value());
  expect_no_secret_stored();
  const Settings loaded = Settings::load();
  for (const auto& [c, v] : kSecrets) {
    EXPECT_EQ(st::credential_value(loaded, c), "") << st::credential_key(c);
    EXPECT_FALSE(loaded.credentials_from_file.has(c));
  }
  // The keys stay, as strings: older readers take the file as before.
  const std::string text = read_file(settings_path());
  for (const char* key : {R"("password": "")", R"("unsplash_access_key": "")", R"("elevenlabs_api_key": "")",
                          R"("api_key": "")"})
    EXPECT_NE(text.find(key), std::string::npos) << key;
  EXPECT_EQ(loaded.advanced.proxy.host, "proxy.example") << "the rest of the record is written";
}

// An older file, or one written by hand: read as before, and written back
// as it was until the keyring has taken the value; the user's choice of the
// file keeps every credential there.
TEST_F(CredentialsFileTest, ACredentialTheFileHeldIsWrittenBackUntilMoved) {
  write_settings(R"({"advanced": {"proxy": {"kind": "http", "host": "h", "username": "u",
                     "password": "old-pw"}, "unsplash_access_key": "old-uk"},
                     "ai_chat": {"api_key": "old-ai"}})");
  Settings s = Settings::load();
  EXPECT_EQ(s.advanced.proxy.password, "old-pw");
  EXPECT_EQ(s.advanced.proxy.uri(), "http://u:old-pw@h:8080") << "the proxy uses it as before";
  EXPECT_TRUE(s.credentials_from_file.has(Credential::ProxyPassword));
  EXPECT_TRUE(s.credentials_from_file.has(Credential::UnsplashKey));
  EXPECT_TRUE(s.credentials_from_file.has(Credential::AiKey));
  EXPECT_FALSE(s.credentials_from_file.has(Credential::ElevenlabsKey));
  ASSERT_TRUE(s.save().has_value());
  EXPECT_EQ(Settings::load(), s) << "nothing lost while the keyring has not taken them";

  // The keyring took the proxy password: only that one is blanked.
  s.credentials_from_file.remove(Credential::ProxyPassword);
  ASSERT_TRUE(s.save().has_value());
  const Settings after = Settings::load();
  EXPECT_EQ(after.advanced.proxy.password, "");
  EXPECT_EQ(after.advanced.unsplash_access_key, "old-uk");
  EXPECT_EQ(after.ai_chat.api_key, "old-ai");

  Settings chosen = with_secrets();
  chosen.advanced.keep_credentials_in_file = true;
  ASSERT_TRUE(chosen.save().has_value());
  const Settings kept = Settings::load();
  for (const auto& [c, v] : kSecrets) EXPECT_EQ(st::credential_value(kept, c), v) << st::credential_key(c);
  EXPECT_TRUE(kept.advanced.keep_credentials_in_file);
}

// The copy kept of a file the load could not take whole holds everything
// the file held but the credentials; the record that takes the file's place
// keeps them, so they move into the keyring rather than being lost.
TEST_F(CredentialsFileTest, AKeptCopyOfABadFileHoldsNoCredential) {
  const std::string pw = R"(pw-7f3a\"quoted\" \u4e2d)";
  // Each case's text with $PW standing for the password's JSON form, and
  // the copy expected: the text with every credential's value emptied.
  const struct {
    const char* what;
    std::string text;
    std::string kept;
    bool unusable;
  } cases[] = {
      {"a field of the wrong kind",
       R"({"screenshot": {"timed_delay_secs": "ten"}, "advanced": {"proxy": {"password": "$PW"},
         "unsplash_access_key": "uk-91c2"}, "transcription": {"elevenlabs_api_key": "xi-44d0"},
         "ai_chat": {"api_key": "sk-5e1b"}})",
       R"({"screenshot": {"timed_delay_secs": "ten"}, "advanced": {"proxy": {"password": ""},
         "unsplash_access_key": ""}, "transcription": {"elevenlabs_api_key": ""},
         "ai_chat": {"api_key": ""}})",
       false},
      {"cut short inside a key",
       R"({"ai_chat": {"model": "m", "api_key": "sk-5e1b"}, "advanced": {"unsplash_access_key": "uk-91c2)",
       R"({"ai_chat": {"model": "m", "api_key": ""}, "advanced": {"unsplash_access_key": "")", true},
      {"a missing comma",
       R"({"transcription": {"elevenlabs_api_key": "xi-44d0" "language": "de"}, "advanced": {"proxy": {"password": "$PW"}}})",
       R"({"transcription": {"elevenlabs_api_key": "" "language": "de"}, "advanced": {"proxy": {"password": ""}}})",
       true},
      {"sections written as arrays",
       R"({"advanced": [true, false, null, null, true, null, ["http", "h", 0, "u", "$PW"], "uk-91c2"],
         "ai_chat": ["open_ai", "sk-5e1b"], "general": {"theme": 5}})",
       R"({"advanced": [true, false, null, null, true, null, ["http", "h", 0, "u", ""], ""],
         "ai_chat": ["open_ai", ""], "general": {"theme": 5}})",
       false},
  };
  const auto with_pw = [&](std::string text) {
    if (const auto at = text.find("$PW"); at != std::string::npos) text.replace(at, 3, pw);
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(config(), ec);
    const std::string text = with_pw(c.text);
    write_settings(text);
    st::LoadReport report;
    const Settings s = Settings::load(&report);
    EXPECT_EQ(report.unusable, c.unusable);
    ASSERT_TRUE(report.kept_as.has_value());
    EXPECT_EQ(read_file(*report.kept_as), c.kept);
    EXPECT_EQ(mode_of(*report.kept_as), 0600u);
    for (const auto& [cred, v] : kSecrets) {
      if (text.find(v.substr(0, 7)) == std::string::npos) continue;
      EXPECT_EQ(st::credential_value(s, cred), v) << st::credential_key(cred) << " kept in the record";
      EXPECT_TRUE(s.credentials_from_file.has(cred));
    }
  }
}

// Only the four credential keys, at their places, are taken out: the same
// key names elsewhere, and every other byte, stay.
TEST_F(CredentialsFileTest, OnlyTheCredentialPlacesAreTakenOut) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {R"({"recording": {"password": "x", "api_key": "y"}, "api_key": "z"})",
       R"({"recording": {"password": "x", "api_key": "y"}, "api_key": "z"})"},
      {R"({ "ai_chat" :{"api_key":"a\"b","model":"api_key"} })",
       R"({ "ai_chat" :{"api_key":"","model":"api_key"} })"},
      {R"({"advanced": {"proxy": {"host": "password", "password": ""}}})",
       R"({"advanced": {"proxy": {"host": "password", "password": ""}}})"},
      {R"({"transcription": {"elevenlabs_api_key": 12}})",
       R"({"transcription": {"elevenlabs_api_key": 12}})"},
      {"not json at all \"api_key\": \"q\"", "not json at all \"api_key\": \"q\""},
  };
  for (const auto& c : cases) {
    st::CredentialsTakenOut found;
    EXPECT_EQ(st::without_credentials(c.text, &found), c.expected) << c.text;
  }
  st::CredentialsTakenOut found;
  st::without_credentials(R"({"ai_chat": {"api_key": "a\"b\u00e9"}})", &found);
  EXPECT_EQ(found.values[static_cast<size_t>(Credential::AiKey)], std::optional<std::string>("a\"b\xC3\xA9"));
}

}  // namespace
}  // namespace settings_test
