// The localisation manager: locale negotiation from requested texts and from
// the environment, the stored state, the lookup fallback chain and the
// publishing hooks. The locale is process-wide, so every test sets the one it
// needs first.
#include "ui/i18n/manager.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/i18n/resources.hpp"

namespace {

namespace i18n = orvel_ui::i18n;
namespace fluent = orvel_ui::i18n::fluent;

TEST(I18nNegotiate, TextsToLocales) {
  struct Case {
    const char* text;
    i18n::LanguageId expected;
  } cases[] = {
      {"zh", i18n::zh_cn()},          {"zh_tw", i18n::zh_cn()},      {"ZH", i18n::zh_cn()},
      {"zh-Hant", i18n::zh_cn()},     {"ZH-Hant-HK", i18n::zh_cn()}, {"zh_CN.UTF-8", i18n::zh_cn()},
      {"zH_sg", i18n::zh_cn()},       {"z", i18n::en_us()},          {"", i18n::en_us()},
      {"de-DE", i18n::en_us()},       {"fr-FR", i18n::en_us()},      {"en-GB", i18n::en_us()},
      {"ja_JP.UTF-8", i18n::en_us()}, {"C", i18n::en_us()},          {"xzh", i18n::en_us()},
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

// The embedded catalogue as our reader sees it: no syntax error, no id twice,
// and every id of one locale present in the other.
TEST(I18nCatalogue, BothLocalesReadCleanlyWithTheSameIds) {
  std::vector<std::vector<std::string>> ids(2);
  int k = 0;
  for (const auto& locale : {i18n::en_us(), i18n::zh_cn()}) {
    fluent::Bundle bundle(locale);
    for (const auto& r : i18n::resources(locale)) {
      auto parsed = fluent::parse(r.text);
      EXPECT_TRUE(parsed.errors.empty())
          << locale.to_string() << " " << r.name << ": " << fluent::describe(parsed.errors);
      for (const auto& m : parsed.messages) ids[k].push_back(m.id);
      auto dupes = bundle.add(std::move(parsed));
      EXPECT_TRUE(dupes.empty()) << r.name << ": " << fluent::describe(dupes);
    }
    std::sort(ids[k].begin(), ids[k].end());
    ++k;
  }
  EXPECT_EQ(ids[0], ids[1]);
}

// Texts the catalogue holds word for word, through each way of asking.
TEST(I18nLookup, EveryVariantFormatsItsArguments) {
  i18n::init(std::string("en-US"));
  EXPECT_EQ(i18n::t("menu-quit"), QString("Quit"));
  EXPECT_EQ(i18n::t("list-separator"), QString(", "));
  EXPECT_EQ(i18n::t_version_build("about-version", "1.2", "34"), QString("Version 1.2 (34)"));
  EXPECT_EQ(i18n::t_app_name("perm-check-app", "Glimara"), QString::fromUtf8("Check “Glimara” in the list"));
  EXPECT_EQ(i18n::t_arg("error-recover-failed", "error", "disk full"), QString("Recovery failed: disk full"));
  EXPECT_EQ(i18n::t_arg_shared("updater-ready", "version", QString::fromUtf8("2.0 β")),
            QString::fromUtf8("Version 2.0 β is ready to install"));
  EXPECT_EQ(i18n::t_arg_u32("updater-downloading", "pct", 4000000000u),
            QString::fromUtf8("Downloading… 4000000000%"));
  EXPECT_EQ(i18n::t_arg_i32("updater-downloading", "pct", -7), QString::fromUtf8("Downloading… -7%"));
  EXPECT_EQ(i18n::t_arg2_i32("error-area-min", "width", 40, "height", -3),
            QString::fromUtf8("Selection must be at least 40×-3"));
  EXPECT_EQ(i18n::lookup("updater-published", {{"date", "2026-12-14"}}), "Released 2026-12-14");
  // An argument left out shows its placeholder; the rest of the text stays.
  EXPECT_EQ(i18n::lookup("error-recover-failed"), "Recovery failed: {$error}");

  i18n::init(std::string("zh_CN"));
  EXPECT_EQ(i18n::t("menu-quit"), QString::fromUtf8("退出"));
  EXPECT_EQ(i18n::t_version_build("about-version", "1.2", "34"), QString::fromUtf8("版本 1.2 (34)"));
  i18n::init(std::string("en-US"));
}

// Counts reach selects as text; a text that is a plain integer still picks
// the English singular for 1, and Chinese has its one form.
TEST(I18nLookup, CountsChooseThePluralForm) {
  i18n::init(std::string("en-US"));
  struct Case {
    const char* id;
    std::uint64_t count;
    const char* text;
  } cases[] = {
      {"time-minutes-ago", 1, "1 minute ago"},  {"time-minutes-ago", 5, "5 minutes ago"},
      {"time-minutes-ago", 0, "0 minutes ago"}, {"time-hours-ago", 1, "1 hour ago"},
      {"time-days-ago", 21, "21 days ago"},     {"time-days-ago", 1, "1 day ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n::t_count(c.id, c.count), QString(c.text));
  EXPECT_EQ(i18n::lookup("editor-assets-imported", {{"count", "1"}}), "Imported 1 file");
  EXPECT_EQ(i18n::lookup("home-permissions-pending", {{"count", "1"}, {"list", "Camera"}}),
            "1 permission needs access: Camera");
  EXPECT_EQ(i18n::lookup("home-permissions-pending", {{"count", "2"}, {"list", "Camera, Microphone"}}),
            "2 permissions need access: Camera, Microphone");
  i18n::init(std::string("zh-CN"));
  EXPECT_EQ(i18n::t_count("time-minutes-ago", 1), i18n::t_count("time-minutes-ago", 2).replace("2", "1"));
  i18n::init(std::string("en-US"));
}

// A thread keeps its bundles until its next lookup finds the locale changed.
TEST(I18nLookup, OtherThreadsFollowALocaleChange) {
  i18n::init(std::string("zh-CN"));
  std::mutex m;
  std::condition_variable cv;
  int step = 0;  // 0: worker looks up, 1: locale switched, 2: worker looked up again
  std::vector<std::string> seen;
  std::thread worker([&] {
    seen.push_back(i18n::lookup("menu-quit"));
    std::unique_lock lock(m);
    step = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return step == 2; });
    seen.push_back(i18n::lookup("menu-quit"));
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return step == 1; });
    i18n::init(std::string("en-US"));
    EXPECT_EQ(i18n::lookup("menu-quit"), "Quit");
    step = 2;
    cv.notify_all();
  }
  worker.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"退出", "Quit"}));
}

// A broken resource costs only its broken entries, and both kinds of trouble
// are reported on standard error, one line per resource.
TEST(I18nBundle, ReportsErrorsAndKeepsWhatParsed) {
  const i18n::Resource table[] = {
      {"first", "a = one\nb = { $x\nc = three\n"},
      {"second", "a = again\nd = four\n"},
      {"third", "e = five\n"},
  };
  char path[] = "/tmp/glimara-i18n-stderr-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(fd, 2);
  auto bundle = i18n::build_bundle(i18n::en_us(), table);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  std::ifstream in(path);
  std::string line1, line2, rest;
  std::getline(in, line1);
  std::getline(in, line2);
  std::getline(in, rest, '\0');
  unlink(path);

  EXPECT_TRUE(line1.starts_with("i18n parse first: [line 3")) << line1;
  EXPECT_TRUE(line2.starts_with("i18n add second: [")) << line2;
  EXPECT_NE(line2.find("\"a\""), std::string::npos) << line2;
  EXPECT_TRUE(rest.empty()) << rest;
  EXPECT_EQ(bundle.format("a", {}), "one");  // the first definition stays
  EXPECT_FALSE(bundle.has("b"));
  EXPECT_EQ(bundle.format("c", {}), "three");
  EXPECT_EQ(bundle.format("d", {}), "four");
  EXPECT_EQ(bundle.format("e", {}), "five");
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
