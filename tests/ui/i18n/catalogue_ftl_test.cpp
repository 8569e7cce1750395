// The message catalogue as the reference Fluent parser reads it: both locales
// parse without junk, hold the same ids per resource in the expected numbers,
// use the same variables per message, and define every id the UI looks up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/shot_export_formats.hpp"
#include "ui/i18n/fluent.hpp"
#include "ui/i18n/resources.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path kSource = GLIMARA_SOURCE_DIR;
const fs::path kI18n = kSource / "ui" / "i18n";
const fs::path kTools = kI18n / "tools";

// Resources in the order the bundle adds them, with the number of ids each
// area prefix contributes.
struct Resource {
  const char* name;
  std::size_t total;
  std::vector<std::pair<std::string, std::size_t>> prefixes;
};

const std::vector<Resource> kResources = {
    {"common", 190, {{"list-separator", 1}, {"common-", 101}, {"pip-", 10}, {"setup-", 7}, {"updater-", 71}}},
    {"menu", 26, {{"menu-", 24}, {"about-", 2}}},
    {"settings", 218, {{"settings-", 215}, {"record-", 3}}},
    {"home", 30, {{"home-", 24}, {"time-", 6}}},
    {"record", 54, {{"record-", 54}}},
    {"editor",
     736,
     {{"editor-", 600},
      {"transition-", 26},
      {"tx-", 25},
      {"canvas-", 25},
      {"marker-", 21},
      {"palette-", 19},
      {"overlay-", 17},
      {"confirm-", 3}}},
    {"export", 43, {{"export-", 43}}},
    {"errors", 45, {{"error-", 45}}},
    {"permissions", 28, {{"perm-", 28}}},
    {"shot", 644, {{"shot-", 637}, {"capture-", 7}}},
};

const char* const kLocales[] = {"en-US", "zh-CN"};

struct Message {
  std::string id;
  std::set<std::string> variables;
  std::set<std::string> selectors;
  bool has_value = false;
  int attributes = 0;
};

struct ParsedFile {
  std::vector<Message> messages;
  std::vector<std::string> junk;
};

// locale -> resource -> parsed file
using Catalogue = std::map<std::string, std::map<std::string, ParsedFile>>;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program with an argument list, capturing both output streams in
// files so that a large report can't fill a pipe and stall the child.
RunResult run(const std::vector<std::string>& argv) {
  RunResult r;
  char out_tpl[] = "/tmp/catalogue_out_XXXXXX";
  char err_tpl[] = "/tmp/catalogue_err_XXXXXX";
  const int out_fd = mkstemp(out_tpl);
  const int err_fd = mkstemp(err_tpl);
  if (out_fd < 0 || err_fd < 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    r.err = "could not start " + argv[0] + ": " + std::strerror(rc);
  }
  close(out_fd);
  close(err_fd);
  r.out = read_file(out_tpl);
  r.err += read_file(err_tpl);
  unlink(out_tpl);
  unlink(err_tpl);
  return r;
}

bool node_available() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::stringstream dirs(path);
  for (std::string d; std::getline(dirs, d, ':');) {
    if (!d.empty() && access((fs::path(d) / "node").c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::set<std::string> string_set(const QJsonArray& a) {
  std::set<std::string> s;
  for (const auto& v : a) s.insert(v.toString().toStdString());
  return s;
}

// Parses every resource of both locales once with the reference parser.
class CatalogueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    problem_ = new std::string;
    catalogue_ = new Catalogue;
    if (!node_available()) {
      *problem_ = "node is not on PATH: install nodejs (scripts/install-deps.sh)";
      return;
    }
    if (!fs::exists(kTools / "node_modules" / "@fluent" / "syntax")) {
      *problem_ = "the reference Fluent parser is not installed: run `npm ci` in " + kTools.string() +
                  " (scripts/install-deps.sh does)";
      return;
    }
    std::vector<std::string> argv = {"node", (kTools / "check-ftl.mjs").string()};
    for (const char* locale : kLocales) {
      for (const auto& res : kResources)
        argv.push_back((kI18n / locale / (std::string(res.name) + ".ftl")).string());
    }
    const RunResult r = run(argv);
    exit_code_ = r.exit_code;
    stderr_ = new std::string(r.err);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
      *problem_ = "the parser's report is not JSON (exit " + std::to_string(r.exit_code) + "): " + r.err;
      return;
    }
    const QJsonObject files = doc.object();
    for (const char* locale : kLocales) {
      for (const auto& res : kResources) {
        const auto key = QString::fromStdString((kI18n / locale / (std::string(res.name) + ".ftl")).string());
        const QJsonObject f = files.value(key).toObject();
        ParsedFile parsed;
        for (const auto& m : f.value("messages").toArray()) {
          const QJsonObject o = m.toObject();
          parsed.messages.push_back({o.value("id").toString().toStdString(),
                                     string_set(o.value("variables").toArray()),
                                     string_set(o.value("selectors").toArray()), o.value("hasValue").toBool(),
                                     o.value("attributes").toInt()});
        }
        for (const auto& j : f.value("junk").toArray()) {
          const QJsonObject o = j.toObject();
          parsed.junk.push_back("line " + std::to_string(o.value("line").toInt()) + ": " +
                                o.value("error").toString().toStdString() + ": " +
                                o.value("content").toString().toStdString());
        }
        (*catalogue_)[locale][res.name] = std::move(parsed);
      }
    }
  }

  void SetUp() override {
    if (!problem_->empty()) FAIL() << *problem_;
  }

  static const ParsedFile& file(const std::string& locale, const std::string& resource) {
    return catalogue_->at(locale).at(resource);
  }

  static std::map<std::string, const Message*> by_id(const std::string& locale) {
    std::map<std::string, const Message*> all;
    for (const auto& res : kResources) {
      for (const auto& m : file(locale, res.name).messages) all.emplace(m.id, &m);
    }
    return all;
  }

  static inline std::string* problem_ = nullptr;
  static inline std::string* stderr_ = nullptr;
  static inline Catalogue* catalogue_ = nullptr;
  static inline int exit_code_ = -1;
};

TEST_F(CatalogueTest, EveryResourceParsesWithoutJunk) {
  for (const char* locale : kLocales) {
    for (const auto& res : kResources) {
      const auto& f = file(locale, res.name);
      for (const auto& j : f.junk) ADD_FAILURE() << locale << "/" << res.name << ".ftl " << j;
      for (const auto& m : f.messages) {
        EXPECT_TRUE(m.has_value) << locale << "/" << res.name << ": " << m.id << " has no value";
        EXPECT_EQ(m.attributes, 0) << locale << "/" << res.name << ": " << m.id << " has attributes";
        EXPECT_NE(m.id.front(), '-') << locale << "/" << res.name << ": terms are not used: " << m.id;
      }
    }
  }
  EXPECT_EQ(exit_code_, 0) << *stderr_;
}

TEST_F(CatalogueTest, ResourcesHoldTheirIdsInTheExpectedNumbers) {
  for (const char* locale : kLocales) {
    std::set<std::string> seen;
    std::size_t total = 0;
    for (const auto& res : kResources) {
      const auto& msgs = file(locale, res.name).messages;
      EXPECT_EQ(msgs.size(), res.total) << locale << "/" << res.name;
      total += msgs.size();
      for (const auto& [prefix, want] : res.prefixes) {
        const auto n = std::count_if(msgs.begin(), msgs.end(),
                                     [&](const Message& m) { return m.id.starts_with(prefix); });
        EXPECT_EQ(static_cast<std::size_t>(n), want) << locale << "/" << res.name << " prefix " << prefix;
      }
      for (const auto& m : msgs) {
        const bool known = std::any_of(res.prefixes.begin(), res.prefixes.end(),
                                       [&](const auto& p) { return m.id.starts_with(p.first); });
        EXPECT_TRUE(known) << locale << "/" << res.name << ": " << m.id
                           << " has a prefix of another resource";
        static const std::regex kIdForm("[a-z0-9]+(-[a-z0-9]+)*");
        EXPECT_TRUE(std::regex_match(m.id, kIdForm)) << m.id;
        EXPECT_TRUE(seen.insert(m.id).second) << locale << ": " << m.id << " is defined twice";
      }
    }
    EXPECT_EQ(total, 2014u) << locale;
  }
}

TEST_F(CatalogueTest, BothLocalesHoldTheSameIdsPerResource) {
  for (const auto& res : kResources) {
    std::set<std::string> en, zh;
    for (const auto& m : file("en-US", res.name).messages) en.insert(m.id);
    for (const auto& m : file("zh-CN", res.name).messages) zh.insert(m.id);
    for (const auto& id : en) EXPECT_TRUE(zh.contains(id)) << res.name << ": " << id << " missing in zh-CN";
    for (const auto& id : zh) EXPECT_TRUE(en.contains(id)) << res.name << ": " << id << " missing in en-US";
  }
}

TEST_F(CatalogueTest, BothLocalesUseTheSameVariablesPerMessage) {
  const auto en = by_id("en-US");
  const auto zh = by_id("zh-CN");
  for (const auto& [id, m] : en) {
    const auto it = zh.find(id);
    if (it == zh.end()) continue;  // reported by the id comparison
    EXPECT_EQ(m->variables, it->second->variables) << id;
  }
}

// The names the code passes for each message with arguments; a message that
// spells its variable differently would show the resolver's placeholder.
TEST_F(CatalogueTest, MessagesUseTheArgumentsTheCodePasses) {
  using S = std::set<std::string>;
  const std::map<std::string, S> expected = {
      {"shot-history-selected", {"count"}},
      {"shot-recovered-text", {"count"}},
      {"time-minutes-ago", {"count"}},
      {"time-hours-ago", {"count"}},
      {"time-days-ago", {"count"}},
      {"time-date", {"day", "month", "year"}},
      {"home-permissions-pending", {"count", "list"}},
      {"editor-assets-imported", {"count"}},
      {"perm-grant-hint", {"app_name"}},
      {"perm-check-app", {"app_name"}},
      {"shot-layer-capture", {"n"}},
      {"shot-layer-overlay", {"n"}},
      {"shot-drop-too-many", {"n"}},
      {"shot-overlay-limit", {"n"}},
      {"shot-link-overlays-full", {"n"}},
      {"shot-add-capture-limit", {"n"}},
      {"shot-close-save", {"name"}},
      {"updater-ready", {"version"}},
      {"updater-published", {"date"}},
      {"error-recover-failed", {"error"}},
      {"shot-dwell-frac", {"secs"}},
      {"shot-translate-working", {"lang"}},
      {"shot-picker-translate-hint", {"lang"}},
      {"settings-shortcut-keep-owner", {"owner"}},
      {"settings-shortcut-use-here", {"action"}},
      {"settings-shortcut-taken-body", {"action", "key", "owner"}},
      {"settings-save-failed", {"error"}},
      {"settings-not-saved", {"error", "path"}},
      {"settings-file-unreadable", {"error", "path"}},
      {"settings-not-saved-unreadable", {"error", "path"}},
      {"shot-package-not-saved", {"error", "path"}},
      {"updater-downloading", {"pct"}},
      {"updater-installing", {"pct"}},
      {"updater-rolled-back", {"version"}},
      {"updater-error-network", {"detail"}},
      {"updater-error-manifest-parse", {"detail"}},
      {"updater-error-schema", {"schema"}},
      {"updater-error-platform", {"platform"}},
      {"updater-error-invalid-bundle", {"detail"}},
      {"updater-error-io", {"detail"}},
      {"updater-error-size-mismatch", {"count", "expected"}},
      {"updater-error-over-signed-size", {"size"}},
      {"updater-detail-https-required", {"url"}},
      {"updater-detail-redirects", {"count"}},
      {"updater-detail-redirect-downgrade", {"url"}},
      {"updater-detail-http-status", {"status"}},
      {"updater-detail-transfer", {"code"}},
      {"updater-detail-manifest-at", {"column", "line"}},
      {"updater-detail-unpacked-size", {"size"}},
      {"updater-detail-unsafe-name", {"name"}},
      {"updater-detail-hard-link", {"name"}},
      {"updater-detail-through-link", {"name"}},
      {"updater-detail-link-out", {"name"}},
      {"updater-detail-unreadable-entry", {"name"}},
      {"updater-detail-odd-entry", {"name"}},
      {"updater-detail-entries", {"count"}},
      {"updater-detail-missing", {"name"}},
      {"updater-detail-other-release", {"app", "build", "version"}},
      {"updater-io-other", {"code"}},
      {"shot-timed-countdown", {"secs"}},
      {"shot-dwell-delay", {"secs"}},
      {"shot-autoclose-secs", {"secs"}},
      {"shot-history-retention", {"days"}},
      {"shot-retention-days", {"days"}},
      {"record-display-n", {"n"}},
      {"record-area-pos", {"x", "y"}},
      {"record-preparing-room", {"folder"}},
      {"error-area-min", {"height", "width"}},
      {"about-version", {"build", "version"}},
      {"updater-current-version", {"build", "version"}},
      {"updater-available", {"build", "version"}},
      {"record-crash-banner", {"duration", "name", "size"}},
      {"error-disk-critical", {"free", "minutes"}},
      {"error-disk-low", {"free", "minutes"}},
      {"error-events-missing", {"from", "to"}},
      {"error-disk-space-needed", {"free", "need"}},
      {"error-recordings-folder-silent", {"folder"}},
      {"error-take-folder-silent", {"bundle"}},
      {"settings-disk-eta", {"free", "minutes"}},
      {"export-original-wh", {"height", "width"}},
      {"shot-history-empty", {"shortcut"}},
      {"shot-takeover-key-held", {"key"}},
  };
  const auto en = by_id("en-US");
  for (const auto& [id, vars] : expected) {
    const auto it = en.find(id);
    ASSERT_NE(it, en.end()) << id;
    EXPECT_EQ(it->second->variables, vars) << id;
  }
}

// Count messages select their plural form, and the English date its month's
// short name; nothing else selects, and Chinese never does.
TEST_F(CatalogueTest, OnlyTheCountMessagesAndTheDateSelectAndOnlyInEnglish) {
  const std::map<std::string, std::string> selecting = {
      {"home-permissions-pending", "count"}, {"time-minutes-ago", "count"},
      {"time-hours-ago", "count"},           {"time-days-ago", "count"},
      {"editor-assets-imported", "count"},   {"time-date", "month"},
      {"shot-recovered-text", "count"},      {"shot-recovered-lost", "count"}};
  for (const auto& [id, m] : by_id("en-US")) {
    if (auto it = selecting.find(id); it != selecting.end()) {
      EXPECT_EQ(m->selectors, std::set<std::string>{it->second}) << id;
    } else {
      EXPECT_TRUE(m->selectors.empty()) << id << " selects in en-US";
    }
  }
  for (const auto& [id, m] : by_id("zh-CN")) EXPECT_TRUE(m->selectors.empty()) << id << " selects in zh-CN";
}

TEST(CatalogueSource, SignificantSpacesAreStringLiterals) {
  struct Case {
    const char* locale;
    const char* resource;
    const char* line;
  };
  const Case cases[] = {
      {"en-US", "common", "\nlist-separator = { \", \" }\n"},
      {"en-US", "editor", "\neditor-manual-suffix = { \" · Manual\" }\n"},
      {"zh-CN", "common", "\nlist-separator = { \""},
      {"zh-CN", "editor", "\neditor-manual-suffix = { \" · "},
  };
  for (const auto& c : cases) {
    const std::string text = read_file(kI18n / c.locale / (std::string(c.resource) + ".ftl"));
    EXPECT_NE(text.find(c.line), std::string::npos) << c.locale << "/" << c.resource << ": " << c.line;
  }
}

TEST(CatalogueSource, EachResourceOpensWithItsGroupComment) {
  for (const char* locale : kLocales) {
    for (const auto& res : kResources) {
      const std::string text = read_file(kI18n / locale / (std::string(res.name) + ".ftl"));
      const std::string head = "## " + std::string(res.name) + ".ftl — Orvel UI (" + locale + ")\n";
      EXPECT_TRUE(text.starts_with(head)) << locale << "/" << res.name;
      EXPECT_EQ(text.find('\t'), std::string::npos) << locale << "/" << res.name << " holds a tab";
      EXPECT_EQ(text.find('\r'), std::string::npos)
          << locale << "/" << res.name << " holds a carriage return";
    }
  }
}

orvel_ui::i18n::LanguageId locale_id(const std::string& locale) {
  return locale == "zh-CN" ? orvel_ui::i18n::zh_cn() : orvel_ui::i18n::en_us();
}

// The program carries the same bytes as the files, and our reader sees the
// same messages, in the same order, with the same variables as the reference
// parser does.
TEST_F(CatalogueTest, OurReaderAgreesWithTheReferenceParser) {
  namespace fluent = orvel_ui::i18n::fluent;
  for (const char* locale : kLocales) {
    const auto table = orvel_ui::i18n::resources(locale_id(locale));
    ASSERT_EQ(table.size(), kResources.size());
    for (std::size_t k = 0; k < table.size(); ++k) {
      const auto& res = kResources[k];
      ASSERT_EQ(table[k].name, res.name) << locale;
      EXPECT_EQ(table[k].text, read_file(kI18n / locale / (std::string(res.name) + ".ftl")))
          << locale << "/" << res.name << ": the embedded text is stale";
      const auto parsed = fluent::parse(table[k].text);
      EXPECT_TRUE(parsed.errors.empty())
          << locale << "/" << res.name << ": " << fluent::describe(parsed.errors);
      const auto& reference = file(locale, res.name).messages;
      ASSERT_EQ(parsed.messages.size(), reference.size()) << locale << "/" << res.name;
      for (std::size_t i = 0; i < reference.size(); ++i) {
        EXPECT_EQ(parsed.messages[i].id, reference[i].id) << locale << "/" << res.name << " entry " << i;
        const auto ours = fluent::variables(parsed.messages[i]);
        EXPECT_EQ(std::set<std::string>(ours.begin(), ours.end()), reference[i].variables)
            << locale << "/" << res.name << ": " << reference[i].id;
      }
    }
  }
}

// Every message of each locale comes out of its own bundle with nothing left
// unresolved when it is given the variables it names.
TEST_F(CatalogueTest, EveryMessageFormatsFullyInBothLocales) {
  for (const char* locale : kLocales) {
    const auto bundle = orvel_ui::i18n::build_bundle(locale_id(locale));
    EXPECT_EQ(bundle.size(), 2014u) << locale;
    for (const auto& [id, m] : by_id(locale)) {
      orvel_ui::i18n::Args args;
      for (const auto& v : m->variables) args[v] = "7";
      std::vector<std::string> errors;
      const auto text = bundle.format(id, args, &errors);
      ASSERT_TRUE(text.has_value()) << locale << ": " << id;
      EXPECT_TRUE(errors.empty()) << locale << ": " << id << ": " << orvel_ui::i18n::fluent::describe(errors);
      EXPECT_FALSE(text->empty()) << locale << ": " << id;
      EXPECT_EQ(text->find("{$"), std::string::npos) << locale << ": " << id << " -> " << *text;
    }
  }
}

// The English count messages read naturally for one and for many; Chinese has
// one form.
TEST_F(CatalogueTest, CountMessagesReadNaturallyForOneAndMany) {
  struct Case {
    const char* locale;
    const char* id;
    std::uint64_t count;
    const char* text;
  };
  const Case cases[] = {
      {"en-US", "time-minutes-ago", 1, "1 minute ago"},
      {"en-US", "time-minutes-ago", 5, "5 minutes ago"},
      {"en-US", "time-hours-ago", 1, "1 hour ago"},
      {"en-US", "time-days-ago", 13, "13 days ago"},
      {"en-US", "editor-assets-imported", 1, "Imported 1 file"},
      {"en-US", "editor-assets-imported", 0, "Imported 0 files"},
      {"zh-CN", "time-minutes-ago", 1, "1 分钟前"},
      {"zh-CN", "time-days-ago", 2, "2 天前"},
  };
  for (const auto& c : cases) {
    const auto bundle = orvel_ui::i18n::build_bundle(locale_id(c.locale));
    EXPECT_EQ(bundle.format(c.id, {{"count", std::to_string(c.count)}}), std::optional<std::string>(c.text))
        << c.locale << " " << c.id << " " << c.count;
  }
  const auto en = orvel_ui::i18n::build_bundle(orvel_ui::i18n::en_us());
  EXPECT_EQ(en.format("home-permissions-pending", {{"count", "1"}, {"list", "Camera"}}),
            std::optional<std::string>("1 permission needs access: Camera"));
  EXPECT_EQ(en.format("home-permissions-pending", {{"count", "2"}, {"list", "Camera, Microphone"}}),
            std::optional<std::string>("2 permissions need access: Camera, Microphone"));
  EXPECT_EQ(en.format("list-separator", {}), std::optional<std::string>(", "));
  EXPECT_EQ(en.format("editor-manual-suffix", {}), std::optional<std::string>(" · Manual"));
}

bool has_catalogue_prefix(const std::string& id) {
  for (const auto& res : kResources) {
    for (const auto& [prefix, n] : res.prefixes) {
      if (id.starts_with(prefix)) return true;
    }
  }
  return false;
}

// Every id the UI code names literally in a lookup must exist in the
// catalogue, or users see the bare id. The id argument may choose between
// literals ("a" : "b"), so every literal up to the first comma counts.
TEST_F(CatalogueTest, EveryIdLookedUpInTheCodeExists) {
  const auto en = by_id("en-US");
  const std::regex call(
      R"re(\b(?:t|t_count|t_app_name|t_arg|t_arg_shared|t_arg_u32|t_arg_i32|t_arg2_i32|t_version_build|lookup)\s*\(([^,;(){}]*))re");
  const std::regex literal(R"re("([a-z0-9]+(?:-[a-z0-9]+)+)")re");
  std::size_t found = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "ui")) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
    const std::string text = read_file(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
      const std::string arg = (*it)[1];
      for (std::sregex_iterator lit(arg.begin(), arg.end(), literal); lit != end; ++lit) {
        const std::string id = (*lit)[1];
        if (!has_catalogue_prefix(id)) continue;  // some other table's key
        ++found;
        EXPECT_TRUE(en.contains(id)) << entry.path().lexically_relative(kSource).string() << " looks up "
                                     << id;
      }
    }
  }
  RecordProperty("ids_looked_up", static_cast<int>(found));
}

// The source with its comments blanked out (literals kept), so that prose and
// code that was commented out never count as lookups. A quote after a letter
// or digit is a digit separator, not a character literal.
std::string without_comments(const std::string& s) {
  std::string out = s;
  const std::size_t n = s.size();
  auto skip_literal = [&](std::size_t i, char quote) {
    std::size_t j = i + 1;
    while (j < n && s[j] != quote && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
    return std::min(j + 1, n);
  };
  for (std::size_t i = 0; i < n;) {
    const char c = s[i];
    if (c == '"') {
      i = skip_literal(i, '"');
    } else if (c == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1])))) {
      i = skip_literal(i, '\'');
    } else if (s.compare(i, 2, "//") == 0) {
      while (i < n && s[i] != '\n') out[i++] = ' ';
    } else if (s.compare(i, 2, "/*") == 0) {
      const std::size_t end = std::min(s.find("*/", i + 2), n - 2) + 2;
      for (; i < end; ++i) {
        if (s[i] != '\n') out[i] = ' ';
      }
    } else {
      ++i;
    }
  }
  return out;
}

// The top-level arguments, as [begin, end) spans, of the call whose "(" is at
// `open`; string literals may hold brackets and commas.
std::vector<std::pair<std::size_t, std::size_t>> call_arguments(const std::string& s, std::size_t open) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  int depth = 0;
  std::size_t start = open + 1;
  for (std::size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      for (++i; i < s.size() && s[i] != '"'; i += s[i] == '\\' ? 2 : 1) {
      }
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) {
        out.emplace_back(start, i);
        return out;
      }
    } else if (c == ',' && depth == 1) {
      out.emplace_back(start, i);
      start = i + 1;
    }
  }
  return {};
}

std::string trimmed(std::string_view s) {
  const std::size_t b = s.find_first_not_of(" \t\n");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\n") - b + 1));
}

// Ids rarely sit inside the lookup call itself: views pass them through small
// helpers (`toast("shot-failed")`, `item("menu-quit", ...)`), keep them in
// tables whose rows are looked up by field (`t(e.label_id)`) or in arrays
// (`t(ids[k])`), and choose between them with expressions that call
// functions (`t(busy() ? "a" : "b")`). Each of those forms is followed back
// to its literals here, so a misspelt id anywhere on the way fails.
TEST_F(CatalogueTest, EveryIdReachingALookupExists) {
  const auto en = by_id("en-US");
  const std::regex lookup_call(
      R"re(\b(?:t|t_count|t_app_name|t_arg|t_arg_shared|t_arg_u32|t_arg_i32|t_arg2_i32|t_version_build|lookup)\s*\()re");
  const std::regex literal(R"re("([a-z0-9]+(?:-[a-z0-9]+)+)")re");
  const std::regex bare_name(
      R"re((?:std::string(?:_view)?\()?([A-Za-z_]\w*)\)?(?:\.c_str\(\)|\.data\(\))?)re");
  const std::regex field_of(R"re([\w\]\[.]+(?:\.|->)(\w+)(?:\.c_str\(\)|\.data\(\))?)re");
  const std::regex element_of(R"re(([A-Za-z_]\w*)\[[^\]]*\])re");
  const std::regex result_of(R"re((?:\w+::)*([A-Za-z_]\w*)\s*\(.*\))re");
  const std::regex returned(R"re(\breturn\s+("[^"\n]*"))re");
  // A lambda `auto name = [...](params) ... {` or a function `name(params) ... {`.
  const std::regex definition(
      R"re((?:auto\s+(\w+)\s*=\s*\[[^\]]*\]|(\w+))\s*\(([^()]*)\)\s*(?:const\s*)?(?:mutable\s*)?(?:->\s*[\w:<>]+\s*)?\{)re");
  const std::regex param_name(R"re((\w+)\s*(?:=[^,]*)?$)re");
  const std::regex table_row(R"re(\{\s*(?:"[^"\n]*"|[\w:]+)[^{};]*\})re");
  const std::set<std::string> keywords = {"if", "for", "while", "switch", "return", "catch"};

  std::size_t found = 0;
  std::set<std::string> forms;
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "ui")) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
    const std::string path = entry.path().lexically_relative(kSource).string();
    if (path.starts_with("ui/i18n/")) continue;  // the manager passes ids through, it names none
    const std::string s = without_comments(read_file(entry.path()));
    // Inside the id argument of a lookup every literal is an id, whatever its
    // first word; elsewhere only literals of the catalogue's areas are.
    auto check = [&](std::size_t b, std::size_t e, const std::string& how, bool all_literals = false) {
      for (std::sregex_iterator it(s.begin() + b, s.begin() + e, literal), end; it != end; ++it) {
        const std::string id = (*it)[1];
        if (!all_literals && !has_catalogue_prefix(id)) continue;  // an element id or another table's key
        ++found;
        forms.insert(how);
        const auto line = 1 + std::count(s.begin(), s.begin() + b + it->position(), '\n');
        EXPECT_TRUE(en.contains(id)) << path << ":" << line << " looks up " << id << " (" << how << ")";
      }
    };

    std::map<std::string, std::set<std::size_t>> helpers;  // name -> argument positions that are ids
    std::set<std::string> fields, arrays, producers;
    for (std::sregex_iterator it(s.begin(), s.end(), lookup_call), end; it != end; ++it) {
      const std::size_t open = it->position() + it->length() - 1;
      const auto args = call_arguments(s, open);
      if (args.empty()) continue;
      // A member function of the same name (`cache.lookup(...)`) is not ours.
      const std::size_t at = it->position();
      const bool member = at > 0 && (s[at - 1] == '.' || s[at - 1] == '>');
      check(args[0].first, args[0].second, "call", !member);
      const std::string first =
          trimmed(std::string_view(s).substr(args[0].first, args[0].second - args[0].first));
      std::smatch m;
      if (std::regex_match(first, m, bare_name)) {
        // The parameter of the nearest enclosing definition that names it.
        const std::size_t from = it->position() > 3000 ? it->position() - 3000 : 0;
        const std::string before = s.substr(from, it->position() - from);
        std::vector<std::smatch> defs;
        for (std::sregex_iterator d(before.begin(), before.end(), definition); d != end; ++d)
          defs.push_back(*d);
        for (auto d = defs.rbegin(); d != defs.rend(); ++d) {
          std::vector<std::string> names;
          std::stringstream params((*d)[3].str());
          for (std::string p; std::getline(params, p, ',');) {
            std::smatch pm;
            const std::string t = trimmed(p);
            names.push_back(std::regex_search(t, pm, param_name) ? pm[1].str() : std::string());
          }
          const auto pos = std::find(names.begin(), names.end(), m[1].str());
          if (pos == names.end()) continue;
          const std::string name = (*d)[1].matched ? (*d)[1].str() : (*d)[2].str();
          if (!keywords.contains(name)) helpers[name].insert(static_cast<std::size_t>(pos - names.begin()));
          break;
        }
      } else if (std::regex_match(first, m, element_of)) {
        arrays.insert(m[1]);
      } else if (std::regex_match(first, m, field_of)) {
        fields.insert(m[1]);
      } else if (std::regex_match(first, m, result_of)) {
        producers.insert(m[1]);
      }
    }
    for (const auto& [name, positions] : helpers) {
      const std::regex call("\\b" + name + "\\s*\\(");
      for (std::sregex_iterator it(s.begin(), s.end(), call), end; it != end; ++it) {
        const auto args = call_arguments(s, it->position() + it->length() - 1);
        for (std::size_t k : positions) {
          if (k < args.size()) check(args[k].first, args[k].second, "helper " + name);
        }
      }
    }
    for (const auto& name : arrays) {
      const std::regex init("\\b" + name + "\\s*\\[[^\\]]*\\]\\s*=\\s*\\{");
      for (std::sregex_iterator it(s.begin(), s.end(), init), end; it != end; ++it) {
        const std::size_t open = it->position() + it->length() - 1;
        const std::size_t close = s.find("};", open);
        if (close != std::string::npos) check(open, close, "array " + name);
      }
    }
    for (const auto& name : producers) {
      // A function of this file that returns the id: the literals it returns.
      const std::regex body("\\b" + name + "\\s*\\([^()]*\\)\\s*(?:const\\s*)?\\{");
      for (std::sregex_iterator it(s.begin(), s.end(), body), end; it != end; ++it) {
        const std::size_t open = it->position() + it->length() - 1;
        const auto span = call_arguments(s, open);  // the braces close like a call's parentheses
        if (span.empty()) continue;
        const std::size_t close = span.back().second;
        for (std::sregex_iterator r(s.begin() + open, s.begin() + close, returned); r != end; ++r) {
          const std::size_t at = open + r->position(1);
          check(at, at + r->length(1), "result of " + name);
        }
      }
    }
    if (!fields.empty()) {
      for (std::sregex_iterator it(s.begin(), s.end(), table_row), end; it != end; ++it) {
        check(it->position(), it->position() + it->length(), "table");
      }
    }
  }
  // Each form occurs in the views today; a scan that stopped finding one has
  // gone blind to it. (No view returns an id from a function of its own today:
  // the export dialog's were its formats', which now come from their table,
  // checked below.)
  for (const std::string form : {"call", "table", "array ", "helper "}) {
    EXPECT_TRUE(
        std::any_of(forms.begin(), forms.end(), [&](const std::string& f) { return f.starts_with(form); }))
        << "no lookup of the form \"" << form << "\" among " << testing::PrintToString(forms);
  }
  RecordProperty("ids_reaching_lookups", static_cast<int>(found));
}

// The export dialog names each format by the key in its row of the formats'
// table, outside ui/, where the scans above do not read.
TEST_F(CatalogueTest, EveryExportFormatsTextsExist) {
  for (const auto locale : {"en-US", "zh-CN"}) {
    const auto ids = by_id(locale);
    for (const auto& row : orvel_app::settings::kShotExportFormats) {
      const std::string key(row.text_key);
      EXPECT_TRUE(ids.contains(key)) << locale << " lacks " << key;
      EXPECT_TRUE(ids.contains(key + "-hint")) << locale << " lacks " << key << "-hint";
    }
  }
}

}  // namespace
