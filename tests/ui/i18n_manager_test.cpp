// The localisation manager: locale negotiation from requested texts and from
// the environment, the stored state, the lookup fallback chain and the
// publishing hooks. The locale is process-wide, so every test sets the one it
// needs first.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/i18n/manager.hpp"
#include "ui/i18n/resources.hpp"

namespace {

namespace i18n = orvel_ui::i18n;
namespace fluent = orvel_ui::i18n::fluent;

TEST(I18nNegotiate, TextsToLocales) {
  struct Case {
    const char* text;
    i18n::LanguageId expected;
  } cases[] = {
      {"zh", i18n::zh_cn()},        {"zh_tw", i18n::zh_cn()},     {"ZH", i18n::zh_cn()},
      {"zh-Hant", i18n::zh_cn()},   {"ZH-Hant-HK", i18n::zh_cn()}, {"zh_CN.UTF-8", i18n::zh_cn()},
      {"zH_sg", i18n::zh_cn()},     {"z", i18n::en_us()},          {"", i18n::en_us()},
      {"de-DE", i18n::en_us()},     {"fr-FR", i18n::en_us()},      {"en-GB", i18n::en_us()},
      {"ja_JP.UTF-8", i18n::en_us()}, {"C", i18n::en_us()},        {"xzh", i18n::en_us()},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::negotiate(c.text), c.expected) << c.text;
  EXPECT_EQ(i18n::en_us().to_string(), "en-US");
  EXPECT_EQ(i18n::zh_cn().to_string(), "zh-CN");
}

// Sets the four locale variables for one test and puts the old values back.
class LocaleEnv : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

  void SetUp() override {
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      saved_.push_back(v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (std::size_t k = 0; k < saved_.size(); ++k) {
      if (saved_[k]) {
        setenv(kNames[k], saved_[k]->c_str(), 1);
      } else {
        unsetenv(kNames[k]);
      }
    }
    i18n::init(std::string("en-US"));
  }
  // Values in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG; null unsets.
  static void set(const char* language, const char* lc_all, const char* lc_messages, const char* lang) {
    const char* values[] = {language, lc_all, lc_messages, lang};
    for (std::size_t k = 0; k < 4; ++k) {
      if (values[k] != nullptr) {
        setenv(kNames[k], values[k], 1);
      } else {
        unsetenv(kNames[k]);
      }
    }
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(LocaleEnv, SystemLanguageDecidesWhenNothingIsRequested) {
  struct Case {
    const char *language, *lc_all, *lc_messages, *lang;
    std::optional<std::string> system;
    i18n::LanguageId locale;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, std::nullopt, i18n::en_us()},
      {nullptr, nullptr, nullptr, "zh_CN.UTF-8", "zh_CN.UTF-8", i18n::zh_cn()},
      {nullptr, nullptr, nullptr, "ja_JP.UTF-8", "ja_JP.UTF-8", i18n::en_us()},
      {nullptr, nullptr, "zh_TW.UTF-8", "en_US.UTF-8", "zh_TW.UTF-8", i18n::zh_cn()},
      {nullptr, "en_GB.UTF-8", "zh_TW.UTF-8", "zh_CN.UTF-8", "en_GB.UTF-8", i18n::en_us()},
      {"zh_CN:en", nullptr, nullptr, "en_US.UTF-8", "zh_CN", i18n::zh_cn()},
      {":fr:zh_CN", nullptr, nullptr, "zh_CN.UTF-8", "fr", i18n::en_us()},
      {"zh_CN", "C", nullptr, nullptr, "C", i18n::en_us()},  // a "C" locale turns LANGUAGE off
      {"zh_CN", nullptr, nullptr, "C.UTF-8", "C.UTF-8", i18n::en_us()},
      {"", "", "", "zh_SG", "zh_SG", i18n::zh_cn()},  // empty values count as unset
  };
  for (const auto& c : cases) {
    set(c.language, c.lc_all, c.lc_messages, c.lang);
    EXPECT_EQ(i18n::system_locale(), c.system) << (c.lang ? c.lang : "-");
    i18n::init(std::nullopt);
    EXPECT_EQ(i18n::current_locale(), c.locale) << (c.lang ? c.lang : "-");
    EXPECT_EQ(i18n::requested_locale(), std::nullopt);
  }
}

TEST_F(LocaleEnv, RequestedTextWinsAndIsKeptAsGiven) {
  set(nullptr, nullptr, nullptr, "zh_CN.UTF-8");
  i18n::init(std::string("zh-HK"));
  EXPECT_EQ(i18n::requested_locale(), "zh-HK");
  EXPECT_EQ(i18n::current_locale(), i18n::zh_cn());
  i18n::init(std::string("en-US"));
  EXPECT_EQ(i18n::current_locale(), i18n::en_us());
  i18n::init(std::string("de_DE"));
  EXPECT_EQ(i18n::requested_locale(), "de_DE");
  EXPECT_EQ(i18n::current_locale(), i18n::en_us());
}

// The chain: the locale's message, then the English one, then the id.
TEST(I18nLookup, FallsBackToEnglishThenToTheId) {
  fluent::Bundle zh(i18n::zh_cn());
  zh.add(fluent::parse("both = 两者\nargs = 你好 { $name }\n"));
  fluent::Bundle en(i18n::en_us());
  en.add(fluent::parse("both = both\nenglish-only = Only in English, { $name }\n"));
  EXPECT_EQ(i18n::format_in(zh, &en, "both", {}), "两者");
  EXPECT_EQ(i18n::format_in(zh, &en, "english-only", {{"name", "Ann"}}), "Only in English, Ann");
  EXPECT_EQ(i18n::format_in(zh, &en, "args", {}), "你好 {$name}");
  EXPECT_EQ(i18n::format_in(zh, &en, "nowhere", {}), std::nullopt);
  EXPECT_EQ(i18n::format_in(en, nullptr, "both", {}), "both");

  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(std::string(locale));
    EXPECT_EQ(i18n::lookup("no-such-message-id"), "no-such-message-id");
    EXPECT_EQ(i18n::t("no-such-message-id"), QString("no-such-message-id"));
  }
  i18n::init(std::string("en-US"));
}

TEST(I18nHooks, BootPublishesTheLocaleToObservers) {
  std::vector<i18n::LocaleGlobal> seen;
  auto id = i18n::observe_locale([&](const i18n::LocaleGlobal& g) { seen.push_back(g); });
  i18n::boot(std::string("zh_TW"));
  i18n::boot(std::nullopt);
  i18n::remove_hook(id);
  i18n::boot(std::string("en-US"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (i18n::LocaleGlobal{std::string("zh_TW"), i18n::zh_cn()}));
  EXPECT_EQ(seen[1].requested, std::nullopt);
  EXPECT_EQ(i18n::locale_global(), (i18n::LocaleGlobal{std::string("en-US"), i18n::en_us()}));
}

}  // namespace
