// The Fluent reader and formatter on small sources: what each construct the
// catalogue uses comes out as, how errors are reported and recovered from,
// and how selects choose a variant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/i18n/fluent.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/i18n/resources.hpp"

namespace {

namespace i18n = orvel_ui::i18n;
namespace fluent = orvel_ui::i18n::fluent;

fluent::Bundle bundle_of(std::string_view source, i18n::LanguageId locale = i18n::en_us()) {
  fluent::Bundle b(std::move(locale));
  auto parsed = fluent::parse(source);
  EXPECT_TRUE(parsed.errors.empty()) << fluent::describe(parsed.errors);
  EXPECT_TRUE(b.add(std::move(parsed)).empty());
  return b;
}

std::string fmt(const fluent::Bundle& b, std::string_view id, const i18n::Args& args = {}) {
  std::vector<std::string> errors;
  auto out = b.format(id, args, &errors);
  EXPECT_TRUE(out.has_value()) << id;
  EXPECT_TRUE(errors.empty()) << id << ": " << fluent::describe(errors);
  return out.value_or("");
}

struct TextCase {
  const char* name;
  const char* source;  // defines the message "m"
  i18n::Args args;
  const char* expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ReaderText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReaderText, FormatsTheMessage) {
  const auto& c = GetParam();
  auto b = bundle_of(c.source);
  EXPECT_EQ(fmt(b, "m", c.args), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Constructs, ReaderText,
    ::testing::Values(
        TextCase{"plain", "m = Quit\n", {}, "Quit"},
        TextCase{"spaces_after_equals_dropped", "m =     Quit  \n", {}, "Quit"},
        TextCase{"no_final_newline", "m = Quit", {}, "Quit"},
        TextCase{"utf8_text", "m = 关于 Glimara — 😀\n", {}, "关于 Glimara — 😀"},
        TextCase{"spaced_variable",
                 "m = Version { $version } ({ $build })\n",
                 {{"version", "1.2"}, {"build", "34"}},
                 "Version 1.2 (34)"},
        TextCase{"tight_variable",
                 "m = Version {$version} ({$build})\n",
                 {{"version", "1.2"}, {"build", "34"}},
                 "Version 1.2 (34)"},
        TextCase{"variable_value_is_not_reparsed", "m = <{ $x }>\n", {{"x", "{ $y } }"}}, "<{ $y } }>"},
        TextCase{"string_literal_keeps_spaces", "m = { \", \" }\n", {}, ", "},
        TextCase{"string_literal_after_text", "m = Zoom{ \" · Manual\" }\n", {}, "Zoom · Manual"},
        TextCase{"string_escapes",
                 R"(m = { "a\"b\\c\u00B7\U01F600" })"
                 "\n",
                 {},
                 "a\"b\\c·😀"},
        TextCase{"braces_through_literals", "m = { \"{\" }x{ \"}\" }\n", {}, "{x}"},
        TextCase{"number_literal", "m = { 42 } and { -1.50 }\n", {}, "42 and -1.50"},
        TextCase{"nested_placeable", "m = { { $x } }\n", {{"x", "in"}}, "in"},
        TextCase{"multiline_block", "m =\n    First line\n    second line\n", {}, "First line\nsecond line"},
        TextCase{"multiline_inline_start",
                 "m = First\n    indented\n      deeper\n",
                 {},
                 "First\nindented\n  deeper"},
        TextCase{"blank_line_inside_kept", "m = a\n\n    b\n", {}, "a\n\nb"},
        TextCase{"trailing_blank_lines_dropped", "m = a\n    b\n\n\nn = next\n", {}, "a\nb"},
        TextCase{"placeable_at_line_start_continues", "m = a\n{ $x } b\n", {{"x", "X"}}, "a\nX b"},
        TextCase{"crlf_line_ends", "m = one\r\n    two\r\n", {}, "one\ntwo"},
        TextCase{"comments_around", "### file\n\n## group\n# about m\nm = text\n# trailing\n", {}, "text"},
        TextCase{"tab_is_text", "m = a\tb\n", {}, "a\tb"}),
    [](const auto& info) { return std::string(info.param.name); });

// Selects: the English plural keys chosen by ICU's rules for numbers and for
// texts that are plain integers; literal keys for other texts.
TEST(I18nReaderSelect, ChoosesVariants) {
  const char* source =
      "m = { $count ->\n"
      "        [0] none\n"
      "        [one] { $count } minute ago\n"
      "       *[other] { $count } minutes ago\n"
      "    }\n"
      "g = { $kind ->\n"
      "    [male] his\n"
      "    [female] her\n"
      "   *[other] their\n"
      "}\n"
      "lit = { 1 ->\n"
      "    [one] single\n"
      "   *[other] many\n"
      "}\n"
      "inline = a { $n ->\n"
      "    [one] b\n"
      "   *[other] c\n"
      "} d\n";
  auto en = bundle_of(source);
  struct Case {
    const char* id;
    i18n::Args args;
    const char* expected;
  } cases[] = {
      {"m", {{"count", "1"}}, "1 minute ago"},
      {"m", {{"count", "5"}}, "5 minutes ago"},
      {"m", {{"count", "0"}}, "none"},
      {"m", {{"count", "-1"}}, "-1 minute ago"},
      {"m", {{"count", "1.0"}}, "1.0 minutes ago"},  // only plain integers are numbers
      {"m", {{"count", "one"}}, "one minute ago"},   // a text matches the key it spells
      {"m", {{"count", "21"}}, "21 minutes ago"},
      {"g", {{"kind", "female"}}, "her"},
      {"g", {{"kind", "robot"}}, "their"},
      {"lit", {}, "single"},
      {"inline", {{"n", "1"}}, "a b d"},
      {"inline", {{"n", "3"}}, "a c d"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fmt(en, c.id, c.args), c.expected) << c.id << " " << c.args.begin()->second;

  // Chinese has a single plural form: the same source takes the default.
  auto zh = bundle_of(source, i18n::zh_cn());
  EXPECT_EQ(fmt(zh, "m", {{"count", "1"}}), "1 minutes ago");
  EXPECT_EQ(fmt(zh, "m", {{"count", "0"}}), "none");
}

TEST(I18nReaderSelect, PluralCategoriesComeFromTheLocale) {
  EXPECT_EQ(fluent::plural_category(i18n::en_us(), 1), "one");
  EXPECT_EQ(fluent::plural_category(i18n::en_us(), 2), "other");
  EXPECT_EQ(fluent::plural_category(i18n::zh_cn(), 1), "other");
  EXPECT_EQ(fluent::plural_category({"ru", std::nullopt, "RU", std::nullopt}, 3), "few");
  EXPECT_EQ(fluent::plural_category({"ru", std::nullopt, "RU", std::nullopt}, 21), "one");
}

// A missing argument leaves a visible placeholder, the rest of the text, and
// an error for whoever asks; a select on it takes the default.
TEST(I18nReaderFormat, MissingArgumentsAndIds) {
  auto b = bundle_of(
      "m = Hello { $name }, { $count ->\n"
      "    [one] one\n"
      "   *[other] many\n"
      "}!\n");
  std::vector<std::string> errors;
  EXPECT_EQ(b.format("m", {}, &errors), "Hello {$name}, many!");
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_EQ(b.format("absent", {}), std::nullopt);
  EXPECT_TRUE(b.has("m"));
  EXPECT_FALSE(b.has("M"));
}

TEST(I18nReaderFormat, DuplicateIdsKeepTheFirstDefinition) {
  fluent::Bundle b(i18n::en_us());
  EXPECT_TRUE(b.add(fluent::parse("a = first\nb = bee\n")).empty());
  auto dupes = b.add(fluent::parse("a = second\nc = sea\n"));
  ASSERT_EQ(dupes.size(), 1u);
  EXPECT_NE(dupes[0].find("\"a\""), std::string::npos) << dupes[0];
  EXPECT_EQ(b.format("a", {}), "first");
  EXPECT_EQ(b.format("c", {}), "sea");
  EXPECT_EQ(b.size(), 3u);
}

TEST(I18nReaderFormat, VariablesOfAMessage) {
  auto parsed = fluent::parse(
      "m = { $b } { $a ->\n"
      "    [one] { $c }\n"
      "   *[other] { $b }{ $d }\n"
      "}\n"
      "n = none { \"x\" }\n");
  ASSERT_EQ(parsed.messages.size(), 2u);
  EXPECT_EQ(fluent::variables(parsed.messages[0]), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(fluent::variables(parsed.messages[1]).empty());
  EXPECT_EQ(parsed.messages[0].line, 1u);
  EXPECT_EQ(parsed.messages[1].line, 5u);
}

// Each broken entry gives one error on its line, and the reader carries on:
// the messages before and after it still come out.
struct ErrorCase {
  const char* name;
  const char* broken;  // placed on line 2, between two good messages
  const char* says;    // part of the error text
  std::size_t line = 2;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ReaderError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderError, ReportsAndRecovers) {
  const auto& c = GetParam();
  std::string source = std::string("before = ok\n") + c.broken + "\nafter = still here\n";
  auto parsed = fluent::parse(source);
  ASSERT_EQ(parsed.errors.size(), 1u) << fluent::describe(parsed.errors);
  EXPECT_EQ(parsed.errors[0].line, c.line) << parsed.errors[0].to_string();
  EXPECT_NE(parsed.errors[0].message.find(c.says), std::string::npos) << parsed.errors[0].to_string();
  std::vector<std::string> ids;
  for (const auto& m : parsed.messages) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"before", "after"}));
}

INSTANTIATE_TEST_SUITE_P(
    Syntax, ReaderError,
    ::testing::Values(ErrorCase{"missing_equals", "broken value", "expected \"=\""},
                      ErrorCase{"no_value", "broken =", "has no value"},
                      ErrorCase{"unclosed_placeable", "broken = { $x", "\"}\"", 3},
                      ErrorCase{"stray_closing_brace", "broken = a } b", "unbalanced"},
                      ErrorCase{"empty_placeable", "broken = { }", "expected an expression"},
                      ErrorCase{"variable_without_name", "broken = { $ }", "identifier"},
                      ErrorCase{"two_defaults", "broken = { $x ->\n *[a] A\n *[b] B\n}", "only one default",
                                4},
                      ErrorCase{"no_default", "broken = { $x ->\n [a] A\n}", "default variant", 4},
                      ErrorCase{"variants_on_the_same_line", "broken = { $x -> *[a] A }", "new line"},
                      ErrorCase{"variant_without_value", "broken = { $x ->\n *[a]\n}", "has no value", 3},
                      ErrorCase{"term", "-brand = Glimara", "terms"},
                      ErrorCase{"term_reference", "broken = { -brand }", "terms"},
                      ErrorCase{"message_reference", "broken = { other }", "message references"},
                      ErrorCase{"function", "broken = { NUMBER($x) }", "functions"},
                      ErrorCase{"attribute", "broken = x\n    .title = y", "attributes", 3},
                      ErrorCase{"unterminated_string", "broken = { \"abc }", "unterminated"},
                      ErrorCase{"unknown_escape", "broken = { \"\\q\" }", "escape"},
                      ErrorCase{"bad_unicode_escape", "broken = { \"\\u12\" }", "escape"},
                      ErrorCase{"comment_without_space", "#broken", "space after the comment"},
                      ErrorCase{"four_hashes", "#### broken", "space after the comment"},
                      ErrorCase{"number_without_digits", "broken = { 1. }", "digit"},
                      ErrorCase{"stray_text", "= broken", "expected a message id"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(I18nReaderError, JunkRunsToTheNextEntryStart) {
  // The broken select swallows its indented lines; the error points into the
  // message, and the entry after it survives.
  auto parsed = fluent::parse(
      "a = { $x ->\n"
      "    [one] One\n"
      "    [two] Two\n"
      "}\n"
      "b = fine\n"
      "c = { oops\n"
      "    more junk\n"
      "d = fine too\n");
  std::vector<std::string> ids;
  for (const auto& m : parsed.messages) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "d"}));
  ASSERT_EQ(parsed.errors.size(), 2u) << fluent::describe(parsed.errors);
  EXPECT_EQ(parsed.errors[0].line, 4u);
  EXPECT_EQ(parsed.errors[1].line, 6u);
  EXPECT_EQ(parsed.errors[1].column, 7u);
  EXPECT_NE(fluent::describe(parsed.errors).find("line 6, column 7"), std::string::npos);
}

TEST(I18nReaderError, IndentedLinesContinueAValueOrAreJunk) {
  // Indented text after a message continues its value ...
  auto parsed = fluent::parse("a = one\n  b = two\n");
  ASSERT_EQ(parsed.messages.size(), 1u);
  EXPECT_TRUE(parsed.errors.empty());
  // ... and with nothing to continue it is an error.
  parsed = fluent::parse("  b = two\nc = three\n");
  ASSERT_EQ(parsed.errors.size(), 1u);
  EXPECT_NE(parsed.errors[0].message.find("beginning of a line"), std::string::npos);
  ASSERT_EQ(parsed.messages.size(), 1u);
  EXPECT_EQ(parsed.messages[0].id, "c");
}

TEST(I18nReaderError, EmptyAndCommentOnlySourcesAreFine) {
  for (const char* s : {"", "\n\n", "## menu.ftl — Orvel UI (en-US)\n", "# a\n# b\n\n## c\n###\n"}) {
    auto parsed = fluent::parse(s);
    EXPECT_TRUE(parsed.errors.empty()) << s << fluent::describe(parsed.errors);
    EXPECT_TRUE(parsed.messages.empty());
  }
}

// The embedded tables: ten resources a locale, in the order bundles add them,
// each beginning with its group comment.
TEST(I18nResources, TablesHoldTheTenResourcesInOrder) {
  const std::vector<std::string> order = {"common", "menu",   "settings", "home",        "record",
                                          "editor", "export", "errors",   "permissions", "shot"};
  for (const auto& locale : {i18n::en_us(), i18n::zh_cn()}) {
    auto table = i18n::resources(locale);
    ASSERT_EQ(table.size(), order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      EXPECT_EQ(table[k].name, order[k]);
      std::string head = "## " + order[k] + ".ftl — Orvel UI (" + locale.to_string() + ")";
      EXPECT_TRUE(table[k].text.starts_with(head)) << table[k].text.substr(0, 60);
      EXPECT_EQ(table[k].text.find('\0'), std::string_view::npos);
    }
  }
  // Any locale that is not exactly zh-CN reads the English table.
  EXPECT_EQ(i18n::resources({"zh", "Hant", "TW", std::nullopt}).data(),
            i18n::resources(i18n::en_us()).data());
  EXPECT_NE(i18n::resources(i18n::zh_cn()).data(), i18n::resources(i18n::en_us()).data());
}

}  // namespace
