#include "core/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace json = orvel_core::json;

namespace {

// The error text of a failed parse, or "ok".
std::string parse_outcome(std::string_view text, json::ParseOptions options = {}) {
  auto v = json::parse(text, options);
  return v ? std::string("ok") : v.error().text();
}

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().text());
  return v ? std::move(*v) : json::Value();
}

std::string rewritten(std::string_view text) {
  json::Writer w;
  w.value(parsed(text));
  return w.take();
}

// ---------------------------------------------------------------------------
// Parsing

struct SyntaxCase {
  std::string text;
  std::string error;
};

TEST(JsonParse, SyntaxErrorsCarryTheirPosition) {
  const std::vector<SyntaxCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // byte-order mark
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  }", "trailing characters at line 3 column 3"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\f", "trailing characters at line 1 column 3"},  // form feed is not white space
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 , \n }", "trailing comma at line 2 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1;2]", "expected `,` or `]` at line 1 column 3"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{'a':1}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"// note\n{}", "expected value at line 1 column 1"},
      {"[1, /* */ 2]", "expected value at line 1 column 5"},
      {"'a'", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[nulL]", "expected ident at line 1 column 5"},
      {"falsy", "expected ident at line 1 column 5"},
      // The failing byte is a line feed: its "after" position starts a line.
      {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
      // Numbers.
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"[-]", "invalid number at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[\n -1.5e308000]", "number out of range at line 2 column 12"},
      // An exponent beyond 32 bits stops at its first digit too many.
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"1" + std::string(400, '0'), "number out of range at line 1 column 401"},
      // Strings.
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"abc\\", "EOF while parsing a string at line 1 column 5"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"a\\'\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {std::string("\"a\0\"", 4),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 4"},          // overlong
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},      // a surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},  // beyond U+10FFFF
      {"\"\xE4\xB8\"", "invalid unicode code point at line 1 column 4"},          // cut short
      {"{\"k\xFF\":1}", "invalid unicode code point at line 1 column 5"},         // in a key
      {"\"\\n\xFF\"", "invalid unicode code point at line 1 column 5"},           // after an escape
  };
  for (const auto& c : cases) EXPECT_EQ(parse_outcome(c.text), c.error) << "input: " << c.text;
}

TEST(JsonParse, AcceptsStandardJson) {
  const std::vector<std::string> cases = {
      "{}",
      "[]",
      " \t\r\n{ } \t\r\n",
      "0",
      "-0",
      "1.5e-3",
      "1E+2",
      "\"\"",
      "null",
      "true",
      "false",
      "[[],{},[{}]]",
      "{\"\":0}",
      "\"\\u00e9\\ud83d\\ude00\"",
      "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"",
      "\"\x7F\"",
      "1e-400",
  };
  for (const auto& text : cases) EXPECT_EQ(parse_outcome(text), "ok") << "input: " << text;
}

TEST(JsonParse, NestingStopsAt127Levels) {
  auto nest = [](int depth, std::string_view open, std::string_view close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    if (close == "}") s += "null";
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  EXPECT_EQ(parse_outcome(nest(127, "[", "]")), "ok");
  EXPECT_EQ(parse_outcome(nest(128, "[", "]")), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(parse_outcome(nest(127, "{\"a\":", "}")), "ok");
  EXPECT_EQ(parse_outcome(nest(128, "{\"a\":", "}")), "recursion limit exceeded at line 1 column 636");
  // Depth is nesting, not count: many siblings at one level are fine.
  std::string wide = "[";
  for (int i = 0; i < 500; ++i) wide += "[[]],";
  wide += "[]]";
  EXPECT_EQ(parse_outcome(wide), "ok");
  EXPECT_EQ(parse_outcome(nest(3, "[", "]"), {.max_depth = 2}),
            "recursion limit exceeded at line 1 column 3");
  EXPECT_EQ(parse_outcome(nest(2, "[", "]"), {.max_depth = 2}), "ok");
}

// Every value counts against the budget, whatever its kind or depth; the
// error names the value that went over it and no tree is built.
TEST(JsonParse, ValueBudgetRefusesDocumentsThatWouldCostGigabytes) {
  struct Case {
    std::string text;
    uint64_t budget;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"[0,0,0]", 4, "ok"},  // the list and its three items
      {"[0,0,0,0]", 4, "too many values, more than 4 at line 1 column 8"},
      {R"({"a":1,"b":{"c":[]}})", 4, "ok"},
      {R"({"a":1,"b":{"c":[null]}})", 4, "too many values, more than 4 at line 1 column 18"},
      {"\"a long string counts once\"", 1, "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_outcome(c.text, {.max_values = c.budget}), c.outcome) << "input: " << c.text;

  // A few megabytes of "[0,0,..." stop at the default budget.
  std::string zeros = "[0";
  for (int i = 0; i < 1'500'000; ++i) zeros += ",0";
  zeros += "]";
  EXPECT_EQ(parse_outcome(zeros).substr(0, 38), "too many values, more than 1000000 at ");
}

struct NumberCase {
  std::string text;
  json::Value::NumberKind kind;
  uint64_t bits;  // the unsigned value, the two's complement, or the double's bits
};

TEST(JsonParse, NumbersKeepIntegersExact) {
  using K = json::Value::NumberKind;
  auto f = [](double d) { return std::bit_cast<uint64_t>(d); };
  const std::vector<NumberCase> cases = {
      {"0", K::Unsigned, 0},
      {"42", K::Unsigned, 42},
      {"18446744073709551615", K::Unsigned, UINT64_MAX},
      {"18446744073709551616", K::Float, f(18446744073709551616.0)},
      {"-1", K::Negative, static_cast<uint64_t>(int64_t{-1})},
      {"-9223372036854775808", K::Negative, static_cast<uint64_t>(INT64_MIN)},
      {"-9223372036854775809", K::Float, f(-9223372036854775809.0)},
      {"-0", K::Float, f(-0.0)},
      {"1.0", K::Float, f(1.0)},
      {"1e2", K::Float, f(100.0)},
      {"1E-2", K::Float, f(0.01)},
      {"0.1", K::Float, f(0.1)},
      {"2.2250738585072014e-308", K::Float, f(2.2250738585072014e-308)},
      {"5e-324", K::Float, f(5e-324)},
      {"1.7976931348623157e308", K::Float, f(1.7976931348623157e308)},
      {"1e-400", K::Float, f(0.0)},
      {"-1e-400", K::Float, f(-0.0)},
      {"0e99999999999", K::Float, f(0.0)},
      {"123456789012345678901234567890", K::Float, f(123456789012345678901234567890.0)},
  };
  for (const auto& c : cases) {
    json::Value v = parsed(c.text);
    ASSERT_TRUE(v.is_number()) << c.text;
    EXPECT_EQ(v.number_kind(), c.kind) << c.text;
    uint64_t bits = c.kind == K::Unsigned   ? v.as_unsigned()
                    : c.kind == K::Negative ? static_cast<uint64_t>(v.as_negative())
                                            : std::bit_cast<uint64_t>(v.as_double());
    EXPECT_EQ(bits, c.bits) << c.text;
  }
}

TEST(JsonParse, StringsDecodeEscapes) {
  EXPECT_EQ(parsed(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u4E2D\ud83d\ude00")").as_string(),
            "\"\\/\b\f\n\r\tA\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(parsed(R"("\u0000")").as_string(), std::string(1, '\0'));
  EXPECT_EQ(parsed("\"caf\xC3\xA9 \\\"x\\\"\"").as_string(), "caf\xC3\xA9 \"x\"");
}

// Every length and every place of the special byte, so that the word-at-a-time
// scan is checked against what a byte-by-byte reader would find.
TEST(JsonParse, StringScanFindsEveryStopByte) {
  for (size_t len = 1; len < 40; ++len) {
    for (size_t at = 0; at < len; ++at) {
      std::string body(len, 'a');
      std::string where = " at line 1 column " + std::to_string(at + 2);
      body[at] = '\x1f';
      EXPECT_EQ(parse_outcome("\"" + body + "\""),
                "control character (\\u0000-\\u001F) found while parsing a string" + where);
      body[at] = '"';
      EXPECT_EQ(parse_outcome("\"" + body + "\""),
                "trailing characters at line 1 column " + std::to_string(at + 3));
      body[at] = '\xFF';
      EXPECT_EQ(parse_outcome("\"" + body + "\""),
                "invalid unicode code point at line 1 column " + std::to_string(len + 2));
      std::string accented = body.substr(0, at) + "\xC3\xA9" + body.substr(at + 1);
      EXPECT_EQ(parsed("\"" + accented + "\"").as_string(), accented);
      std::string escaped = body.substr(0, at) + "\\n" + body.substr(at + 1);
      std::string decoded = body.substr(0, at) + "\n" + body.substr(at + 1);
      EXPECT_EQ(parsed("\"" + escaped + "\"").as_string(), decoded);
    }
  }
}

TEST(JsonParse, ValuesAndKeysKnowTheirPosition) {
  json::Value v = parsed("{\n  \"a\": [1,\n   true],\n\t\"b\": null\n}");
  EXPECT_EQ(v.pos(), (json::Position{1, 1}));
  ASSERT_EQ(v.members().size(), 2u);
  EXPECT_EQ(v.members()[0].key_pos, (json::Position{2, 3}));
  EXPECT_EQ(v.members()[0].value.pos(), (json::Position{2, 8}));
  EXPECT_EQ(v.members()[0].value.items()[0].pos(), (json::Position{2, 9}));
  EXPECT_EQ(v.members()[0].value.items()[1].pos(), (json::Position{3, 4}));
  EXPECT_EQ(v.members()[1].key_pos, (json::Position{4, 2}));
  EXPECT_EQ(v.members()[1].value.pos(), (json::Position{4, 7}));
}

TEST(JsonParse, ObjectsKeepEveryMemberInOrder) {
  json::Value v = parsed(R"({"b": 1, "a": 2, "b": 3})");
  ASSERT_EQ(v.members().size(), 3u);
  EXPECT_EQ(v.members()[0].key, "b");
  EXPECT_EQ(v.members()[1].key, "a");
  ASSERT_NE(v.find("b"), nullptr);
  EXPECT_EQ(v.find("b")->as_unsigned(), 3u);
  EXPECT_EQ(v.find("c"), nullptr);
  EXPECT_EQ(parsed("[1]").find("a"), nullptr);
}

TEST(JsonValue, DescribesItselfInErrorTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"1.5", "floating point `1.5`"},
      {"3.0", "floating point `3.0`"},
      {"1e300", "floating point `1e300`"},
      {"\"x\"", "string \"x\""},
      {R"("a\"b\\c\n\t\u0001\u007f")", R"(string "a\"b\\c\n\t\u{1}\u{7f}")"},
      {"\"\xC3\xA9'\"", "string \"\xC3\xA9'\""},
      // the line separator, escaped in the text or raw, breaks no line of the message
      {R"("a\u2028b")", R"(string "a\u{2028}b")"},
      {"\"a\xE2\x80\xA9"
       "b\"",
       R"(string "a\u{2029}b")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, description] : cases) EXPECT_EQ(parsed(text).describe(), description) << text;
}

TEST(JsonValue, CopiesAndMovesWholeTrees) {
  const std::string text =
      "{\n  \"a\": [\n    \"long enough to live on the heap\",\n    {\n      \"b\": 1.5\n    }\n  ]\n}";
  json::Value original = parsed(text);
  json::Value copy = original;
  json::Writer w1;
  w1.value(copy);
  EXPECT_EQ(w1.text(), text);
  EXPECT_EQ(copy.pos(), original.pos());

  json::Value moved = std::move(copy);
  json::Writer w2;
  w2.value(moved);
  EXPECT_EQ(w2.text(), text);

  // A child assigned over its own parent: the child is taken before the
  // parent's storage goes.
  moved = moved.find("a")->items()[1];
  ASSERT_TRUE(moved.is_object());
  EXPECT_EQ(moved.find("b")->as_double(), 1.5);
  moved = json::Value::string("x", {2, 3});
  EXPECT_EQ(moved.as_string(), "x");
  EXPECT_TRUE(moved.items().empty());  // lists read as empty on other types
  EXPECT_TRUE(moved.members().empty());
  EXPECT_EQ(moved.pos(), (json::Position{2, 3}));
  moved = json::Value();
  EXPECT_TRUE(moved.is_null());
  EXPECT_EQ(moved.as_string(), "");

  std::vector<json::Value> built;
  built.push_back(json::Value::signed_int(-4));
  built.push_back(json::Value::signed_int(4));
  built.push_back(json::Value::floating(0.5));
  built.push_back(json::Value::boolean(false));
  json::Value tree = json::Value::object({{"list", json::Value::array(std::move(built)), {}}});
  json::Writer w3;
  w3.value(tree);
  EXPECT_EQ(w3.text(), "{\n  \"list\": [\n    -4,\n    4,\n    0.5,\n    false\n  ]\n}");
  EXPECT_EQ(tree.find("list")->items()[1].number_kind(), json::Value::NumberKind::Unsigned);
}

TEST(JsonError, TextAddsThePositionWhenKnown) {
  EXPECT_EQ(json::missing_field("x", {}).text(), "missing field `x`");
  EXPECT_EQ(json::missing_field("x", {3, 7}).text(), "missing field `x` at line 3 column 7");
}

// ---------------------------------------------------------------------------
// Records

constexpr std::string_view kRectFields[] = {"x", "y", "width", "height"};

TEST(JsonRecord, DuplicateKeysFollowTheChosenRule) {
  json::Value v = parsed("{\"x\": 1,\n \"y\": 2, \"x\": 3}");
  auto strict = json::RecordReader::open(v, kRectFields, "struct CaptureRect");
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().text(), "duplicate field `x` at line 2 column 10");

  auto lenient = json::RecordReader::open(v, kRectFields, "struct CaptureRect", json::Duplicates::LastWins);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->get("x")->as_unsigned(), 3u);
  EXPECT_EQ(lenient->get("width"), nullptr);
  EXPECT_FALSE(lenient->is_array_form());

  // Keys the record does not define may repeat: they are skipped unread.
  json::Value unknown = parsed(R"({"z": 1, "z": 2, "x": 0})");
  EXPECT_TRUE(json::RecordReader::open(unknown, kRectFields, "struct CaptureRect"));
}

TEST(JsonRecord, ObjectFormNamesTheMissingField) {
  json::Value v = parsed("[\n {\"x\": 1, \"y\": 2, \"width\": 3}]");
  auto r = json::RecordReader::open(v.items()[0], kRectFields, "struct CaptureRect");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get("height"), nullptr);
  EXPECT_EQ(r->missing("height").text(), "missing field `height` at line 2 column 2");
}

TEST(JsonRecord, ArrayFormReadsFieldsInDeclarationOrder) {
  json::Value full = parsed("[10, 20, 300, 200]");
  auto r = json::RecordReader::open(full, kRectFields, "struct CaptureRect");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_array_form());
  EXPECT_EQ(r->get("width")->as_unsigned(), 300u);
  EXPECT_EQ(r->get("height")->as_unsigned(), 200u);
  EXPECT_EQ(r->get("depth"), nullptr);

  json::Value shorter = parsed("[10, 20]");
  auto s = json::RecordReader::open(shorter, kRectFields, "struct CaptureRect");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->get("y")->as_unsigned(), 20u);
  EXPECT_EQ(s->get("width"), nullptr);
  EXPECT_EQ(s->missing("width").text(),
            "invalid length 2, expected struct CaptureRect with 4 elements at line 1 column 1");
  // The count names the missing field's place, as when earlier fields default.
  EXPECT_EQ(s->missing("height").message, "invalid length 3, expected struct CaptureRect with 4 elements");

  constexpr std::string_view kOne[] = {"only"};
  json::Value empty = parsed("[]");
  EXPECT_EQ(json::RecordReader::open(empty, kOne, "struct One")->missing("only").message,
            "invalid length 0, expected struct One with 1 element");

  json::Value longer = parsed("[1, 2, 3, 4, 5]");
  auto l = json::RecordReader::open(longer, kRectFields, "struct CaptureRect");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().text(), "invalid length 5, expected fewer elements in array at line 1 column 1");
}

TEST(JsonRecord, RefusesOtherValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"x\"", "invalid type: string \"x\", expected struct CaptureRect at line 1 column 1"},
      {" null", "invalid type: null, expected struct CaptureRect at line 1 column 2"},
      {"7", "invalid type: integer `7`, expected struct CaptureRect at line 1 column 1"},
      {"true", "invalid type: boolean `true`, expected struct CaptureRect at line 1 column 1"},
  };
  for (const auto& [text, error] : cases) {
    json::Value v = parsed(text);
    auto r = json::RecordReader::open(v, kRectFields, "struct CaptureRect");
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), error);
  }
}

// ---------------------------------------------------------------------------
// Typed readers

template <class T>
std::string show(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (std::is_floating_point_v<T>) {
    return json::format_f64(value);
  } else {
    return std::to_string(value);
  }
}

template <class T>
std::function<std::string(const json::Value&)> reader(json::Result<T> (*read)(const json::Value&)) {
  return [read](const json::Value& v) {
    auto r = read(v);
    return r ? show(*r) : r.error().text();
  };
}

struct ReaderCase {
  std::string name;
  std::function<std::string(const json::Value&)> read;
  std::string text;
  std::string outcome;  // the value read, or the error text
};

TEST(JsonReaders, AcceptAndRefuseByType) {
  auto b = reader(json::read_bool);
  auto u8 = reader(json::read_u8);
  auto u16 = reader(json::read_u16);
  auto u32 = reader(json::read_u32);
  auto u64 = reader(json::read_u64);
  auto i32 = reader(json::read_i32);
  auto i64 = reader(json::read_i64);
  auto f32 = reader(json::read_f32);
  auto f64 = reader(json::read_f64);
  auto str = reader(json::read_string);
  const std::string at = " at line 1 column 1";
  const std::vector<ReaderCase> cases = {
      {"bool", b, "true", "true"},
      {"bool", b, "false", "false"},
      {"bool", b, "1", "invalid type: integer `1`, expected a boolean" + at},
      {"bool", b, "null", "invalid type: null, expected a boolean" + at},
      {"bool", b, "\"true\"", "invalid type: string \"true\", expected a boolean" + at},
      {"u8", u8, "0", "0"},
      {"u8", u8, "255", "255"},
      {"u8", u8, "256", "invalid value: integer `256`, expected u8" + at},
      {"u8", u8, "-1", "invalid value: integer `-1`, expected u8" + at},
      {"u8", u8, "3.0", "invalid type: floating point `3.0`, expected u8" + at},
      {"u8", u8, "1e2", "invalid type: floating point `100.0`, expected u8" + at},
      {"u8", u8, "-0", "invalid type: floating point `-0.0`, expected u8" + at},
      {"u16", u16, "65535", "65535"},
      {"u16", u16, "65536", "invalid value: integer `65536`, expected u16" + at},
      {"u32", u32, "4294967295", "4294967295"},
      {"u32", u32, "4294967296", "invalid value: integer `4294967296`, expected u32" + at},
      {"u32", u32, "-1", "invalid value: integer `-1`, expected u32" + at},
      {"u32", u32, "3.0", "invalid type: floating point `3.0`, expected u32" + at},
      {"u32", u32, "3.5", "invalid type: floating point `3.5`, expected u32" + at},
      {"u32", u32, "\"3\"", "invalid type: string \"3\", expected u32" + at},
      {"u32", u32, "null", "invalid type: null, expected u32" + at},
      {"u32", u32, "[3]", "invalid type: sequence, expected u32" + at},
      {"u64", u64, "18446744073709551615", "18446744073709551615"},
      {"u64", u64, "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64" + at},
      {"u64", u64, "-9223372036854775808",
       "invalid value: integer `-9223372036854775808`, expected u64" + at},
      {"i32", i32, "-2147483648", "-2147483648"},
      {"i32", i32, "2147483647", "2147483647"},
      {"i32", i32, "-2147483649", "invalid value: integer `-2147483649`, expected i32" + at},
      {"i32", i32, "2147483648", "invalid value: integer `2147483648`, expected i32" + at},
      {"i32", i32, "1.5", "invalid type: floating point `1.5`, expected i32" + at},
      {"i64", i64, "-9223372036854775808", "-9223372036854775808"},
      {"i64", i64, "9223372036854775807", "9223372036854775807"},
      {"i64", i64, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64" + at},
      {"f32", f32, "1", "1.0"},
      {"f32", f32, "0.5", "0.5"},
      {"f32", f32, "-7", "-7.0"},
      {"f32", f32, "1e300", "inf"},  // beyond the float range: what a cast gives
      {"f32", f32, "null", "invalid type: null, expected f32" + at},
      {"f32", f32, "\"1\"", "invalid type: string \"1\", expected f32" + at},
      {"f64", f64, "18446744073709551615", "1.8446744073709552e19"},
      {"f64", f64, "-3", "-3.0"},
      {"f64", f64, "0.22", "0.22"},
      {"f64", f64, "-0", "-0.0"},
      {"f64", f64, "true", "invalid type: boolean `true`, expected f64" + at},
      {"f64", f64, "{}", "invalid type: map, expected f64" + at},
      {"string", str, "\"a\\u00e9\"", "a\xC3\xA9"},
      {"string", str, "\"\"", ""},
      {"string", str, "5", "invalid type: integer `5`, expected a string" + at},
      {"string", str, "null", "invalid type: null, expected a string" + at},
      {"string", str, "[]", "invalid type: sequence, expected a string" + at},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(parsed(c.text)), c.outcome) << c.name << " of " << c.text;
}

TEST(JsonReaders, ErrorsPointAtTheValue) {
  json::Value v = parsed("{\n  \"a\": \"x\"\n}");
  EXPECT_EQ(json::read_u32(*v.find("a")).error().text(),
            "invalid type: string \"x\", expected u32 at line 2 column 8");
}

// ---------------------------------------------------------------------------
// Words

std::string word_outcome(std::string_view text, std::span<const std::string_view> words) {
  auto r = json::read_word(parsed(text), words);
  return r ? std::to_string(*r) : r.error().text();
}

TEST(JsonWords, ReadsStringsAndUnitVariantObjects) {
  constexpr std::string_view kTheme[] = {"dark", "light", "system"};
  constexpr std::string_view kBar[] = {"compact", "labeled"};
  constexpr std::string_view kOne[] = {"only"};
  const std::vector<std::tuple<std::string, std::span<const std::string_view>, std::string>> cases = {
      {"\"dark\"", kTheme, "0"},
      {"\"system\"", kTheme, "2"},
      {"\"Light\"", kTheme,
       "unknown variant `Light`, expected one of `dark`, `light`, `system` at line 1 column 1"},
      {"\" light\"", kTheme,
       "unknown variant ` light`, expected one of `dark`, `light`, `system` at line 1 column 1"},
      {"\"wide\"", kBar, "unknown variant `wide`, expected `compact` or `labeled` at line 1 column 1"},
      {"\"two\"", kOne, "unknown variant `two`, expected `only` at line 1 column 1"},
      {"{\"labeled\": null}", kBar, "1"},
      {"{\"labeled\": 1}", kBar, "invalid type: integer `1`, expected unit variant at line 1 column 13"},
      {"{\"labeled\": {}}", kBar, "invalid type: map, expected unit variant at line 1 column 13"},
      {"{\"wide\": 1}", kBar, "unknown variant `wide`, expected `compact` or `labeled` at line 1 column 2"},
      {"{\"labeled\": null, \"labeled\": null}", kBar, "1"},
      {"{}", kBar, "invalid value: map, expected map with a single key at line 1 column 1"},
      {"{\"compact\": null, \"labeled\": null}", kBar,
       "invalid value: map, expected map with a single key at line 1 column 1"},
      {"5", kBar, "invalid type: integer `5`, expected string or map at line 1 column 1"},
      {"null", kBar, "invalid type: null, expected string or map at line 1 column 1"},
      {"true", kBar, "invalid type: boolean `true`, expected string or map at line 1 column 1"},
      {"[\"compact\"]", kBar, "invalid type: sequence, expected string or map at line 1 column 1"},
  };
  for (const auto& [text, words, outcome] : cases) EXPECT_EQ(word_outcome(text, words), outcome) << text;
}

TEST(JsonWords, ExtraSpellingsMapToTheirIndex) {
  constexpr json::WordIndex kDone[] = {{"copy", 0}, {"export", 1}, {"save", 1}};
  EXPECT_EQ(json::read_word(parsed("\"save\""), kDone).value(), 1);
  EXPECT_EQ(json::read_word(parsed("\"copy\""), kDone).value(), 0);
  EXPECT_EQ(json::read_word(parsed("{\"save\": null}"), kDone).value(), 1);
  EXPECT_EQ(json::read_word(parsed("\"Save\""), kDone).error().message,
            "unknown variant `Save`, expected one of `copy`, `export`, `save`");
  EXPECT_EQ(json::read_word(parsed("7"), kDone).error().message,
            "invalid type: integer `7`, expected string or map");
}

TEST(JsonWords, UnknownVariantListsEveryWord) {
  constexpr std::string_view kFour[] = {"display", "window", "area", "scrolling"};
  EXPECT_EQ(json::unknown_variant("x", kFour, {}).text(),
            "unknown variant `x`, expected one of `display`, `window`, `area`, `scrolling`");
  EXPECT_EQ(json::unknown_variant("x", {}, {}).text(), "unknown variant `x`, there are no variants");
}

// ---------------------------------------------------------------------------
// Writing

TEST(JsonWriter, LaysOutEveryFileTheSameWay) {
  json::Writer w;
  w.begin_object();
  w.key("name");
  w.string("a\"b\\c/d");
  w.key("n");
  w.u64(5);
  w.key("neg");
  w.i64(-3);
  w.key("f");
  w.f64(1.0);
  w.key("g");
  w.f32(0.1f);
  w.key("nan");
  w.f64(std::nan(""));
  w.key("inf");
  w.f32(-INFINITY);
  w.key("ok");
  w.boolean(true);
  w.key("list");
  w.begin_array();
  w.u64(1);
  w.begin_object();
  w.key("x");
  w.null();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.begin_array();
  w.begin_array();
  w.boolean(false);
  w.end_array();
  w.end_array();
  w.end_array();
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.key("arr");
  w.begin_array();
  w.end_array();
  w.key("ctl");
  w.string("\b\t\n\f\r\x01\x1f\x7f");
  w.key("uni");
  w.string("\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  w.key("k\"ey\n");
  w.i64(0);
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"name\": \"a\\\"b\\\\c/d\",\n"
            "  \"n\": 5,\n"
            "  \"neg\": -3,\n"
            "  \"f\": 1.0,\n"
            "  \"g\": 0.1,\n"
            "  \"nan\": null,\n"
            "  \"inf\": null,\n"
            "  \"ok\": true,\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": null\n"
            "    },\n"
            "    [],\n"
            "    [\n"
            "      [\n"
            "        false\n"
            "      ]\n"
            "    ]\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"arr\": [],\n"
            "  \"ctl\": \"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\",\n"
            "  \"uni\": \"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\",\n"
            "  \"k\\\"ey\\n\": 0\n"
            "}");
}

TEST(JsonWriter, WritesTopLevelArraysAndScalars) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "[]"},           {"{}", "{}"},
      {"[{}]", "[\n  {}\n]"}, {"[{\"a\":[]}]", "[\n  {\n    \"a\": []\n  }\n]"},
      {"\"x\"", "\"x\""},     {"-12", "-12"},
      {"null", "null"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewritten(in), out) << in;
}

TEST(JsonWriter, WritesAParsedTreeBackUnchanged) {
  const std::string text =
      "{\n"
      "  \"path\": \"/home/u/Pictures/Shot \\\"1\\\".png\",\n"
      "  \"n\": 18446744073709551615,\n"
      "  \"m\": -9223372036854775808,\n"
      "  \"f\": 0.30000000000000004,\n"
      "  \"z\": -0.0,\n"
      "  \"dup\": 1,\n"
      "  \"dup\": 2,\n"
      "  \"rect\": {\n"
      "    \"x\": 10.5,\n"
      "    \"y\": 1e-7\n"
      "  },\n"
      "  \"tags\": [\n"
      "    \"\xE4\xB8\xAD\",\n"
      "    null,\n"
      "    true\n"
      "  ],\n"
      "  \"e\": []\n"
      "}";
  EXPECT_EQ(rewritten(text), text);
  // Compact input is laid out; number spellings become the shortest form.
  EXPECT_EQ(rewritten("{\"a\":[1.50,1E2,\"\\u0041\\/\"],\"b\":{}}"),
            "{\n  \"a\": [\n    1.5,\n    100.0,\n    \"A/\"\n  ],\n  \"b\": {}\n}");
}

struct F64Case {
  double value;
  std::string text;
};

TEST(JsonFloats, F64Texts) {
  const std::vector<F64Case> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {100.0, "100.0"},
      {1.5, "1.5"},
      {0.22, "0.22"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1234567.0, "1234567.0"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},  // the smallest exponent written plainly
      {1.5e-5, "0.000015"},
      {9.99e-6, "9.99e-6"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},  // 16 integer digits: still plain
      {1234567890123456.8, "1234567890123456.8"},
      {1e16, "1e16"},  // 17 integer digits
      {1.2345e16, "1.2345e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {1e20, "1e20"},
      {-1e20, "-1e20"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
      {-5e-324, "-5e-324"},
      {std::nan(""), "NaN"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::format_f64(c.value), c.text) << c.text;
}

struct F32Case {
  float value;
  std::string text;
};

TEST(JsonFloats, F32Texts) {
  const std::vector<F32Case> cases = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {0.1f, "0.1"},
      {0.3f, "0.3"},
      {0.22f, "0.22"},
      {16777216.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},  // 13 integer digits: still plain
      {9999999e6f, "9999999000000.0"},
      {1e13f, "1e13"},
      {1.5e13f, "1.5e13"},
      {1e-5f, "0.00001"},
      {1e-6f, "0.000001"},  // the smallest exponent written plainly
      {1.5e-6f, "0.0000015"},
      {1e-7f, "1e-7"},
      {9.9e-7f, "9.9e-7"},
      {3.4028235e38f, "3.4028235e38"},
      {1e-45f, "1e-45"},
      {1.17549435e-38f, "1.1754944e-38"},
      {-2.5f, "-2.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::format_f32(c.value), c.text) << c.text;
}

// Checks a float text against an independent layout: plain text must be what
// fixed notation gives (plus ".0"), scientific text what scientific notation
// gives without "+" and leading exponent zeros, and the choice between them
// must follow the integer-digit and exponent limits.
template <class F>
void expect_layout(F f, const std::string& text, int max_int_digits, int min_exponent) {
  char buf[512];
  F mag = std::fabs(f);
  auto sci = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific);
  std::string scientific(buf, sci.ptr);
  int exp10 = std::stoi(scientific.substr(scientific.find('e') + 1));
  bool plain = exp10 + 1 <= max_int_digits && exp10 + 1 > min_exponent;
  std::string expected = std::signbit(f) ? "-" : "";
  std::string digits = scientific.substr(0, scientific.find('e'));
  std::erase(digits, '.');
  if (plain && exp10 + 1 >= static_cast<int>(digits.size())) {
    // Whole numbers keep only the shortest digits, padded with zeros.
    expected += digits + std::string(exp10 + 1 - digits.size(), '0') + ".0";
  } else if (plain) {
    auto fixed = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::fixed);
    expected += std::string(buf, fixed.ptr);
  } else {
    std::string mantissa = scientific.substr(0, scientific.find('e'));
    expected += mantissa + "e" + std::to_string(exp10);
  }
  ASSERT_EQ(text, expected);
}

TEST(JsonFloats, RandomValuesRoundTripExactly) {
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns cover every exponent; every fourth value is drawn
    // near the plain/scientific boundaries instead.
    double d = std::bit_cast<double>(rng());
    if (i % 4 == 0) d = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 120) - 80);
    if (!std::isfinite(d) || d == 0) continue;
    std::string text = json::format_f64(d);
    expect_layout(d, text, 16, -5);
    auto v = json::parse(text);
    ASSERT_TRUE(v) << text;
    ASSERT_EQ(std::bit_cast<uint64_t>(json::read_f64(*v).value()), std::bit_cast<uint64_t>(d)) << text;

    float f = std::bit_cast<float>(static_cast<uint32_t>(rng()));
    if (i % 4 == 0) f = std::ldexp(static_cast<float>(rng() >> 40), static_cast<int>(rng() % 80) - 60);
    if (!std::isfinite(f) || f == 0) continue;
    std::string ftext = json::format_f32(f);
    expect_layout(f, ftext, 13, -6);
    auto fv = json::parse(ftext);
    ASSERT_TRUE(fv) << ftext;
    ASSERT_EQ(std::bit_cast<uint32_t>(json::read_f32(*fv).value()), std::bit_cast<uint32_t>(f)) << ftext;
  }
}

TEST(JsonFloats, WriterAndReaderAgreeOnWholeDocuments) {
  std::mt19937_64 rng(7);
  json::Writer w;
  std::vector<double> values;
  w.begin_array();
  for (int i = 0; i < 5000; ++i) {
    double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    values.push_back(d);
    w.f64(d);
  }
  w.end_array();
  json::Value v = parsed(w.text());
  ASSERT_EQ(v.items().size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(std::bit_cast<uint64_t>(v.items()[i].as_double()), std::bit_cast<uint64_t>(values[i]));
  }
}

}  // namespace

namespace {

// Damaged documents must fail cleanly or, when still valid, read and write
// back stably; run under the sanitizers this also guards against overreads.
TEST(JsonParse, DamagedDocumentsFailCleanly) {
  const std::string original =
      "{\n  \"path\": \"/tmp/a \\\"b\\\" \\u00e9\xE4\xB8\xAD\",\n  \"n\": [1, -2, 3.5e-7, "
      "18446744073709551616],\n"
      "  \"o\": {\"t\": true, \"f\": false, \"z\": null, \"s\": \"\\ud83d\\ude00\"},\n  \"e\": [[], {}]\n}";
  constexpr char kBytes[] = {'"', '\\', '{', '}', '[',  ']',    ',',    ':',    '0',    '-',    'e',
                             '.', 'u',  'n', ' ', '\n', '\x01', '\x80', '\xC3', '\xED', '\xF4', '\xFF'};
  std::mt19937 rng(1234);
  for (int round = 0; round < 20000; ++round) {
    std::string text = original;
    for (int edits = 1 + rng() % 3; edits > 0; --edits) {
      size_t at = rng() % text.size();
      char byte = kBytes[rng() % sizeof kBytes];
      switch (rng() % 3) {
        case 0:
          text[at] = byte;
          break;
        case 1:
          text.insert(text.begin() + at, byte);
          break;
        default:
          text.erase(at, 1);
      }
    }
    text.resize(rng() % 8 == 0 ? rng() % (text.size() + 1) : text.size());
    auto v = json::parse(text);
    if (!v) {
      EXPECT_GE(v.error().pos.line, 1u) << text;
      continue;
    }
    json::Writer w;
    w.value(*v);
    auto again = json::parse(w.text());
    ASSERT_TRUE(again) << w.text();
    json::Writer w2;
    w2.value(*again);
    ASSERT_EQ(w2.text(), w.text());
  }
}

}  // namespace

namespace {

// A long list read item by item must be the same document as one read whole:
// the same items, and for a damaged text the same error at the same place,
// wherever the damage lies (before, among or after the items handed out).
TEST(JsonParse, ItemsOneByOneAgreeWithTheWholeParse) {
  auto outcome = [](std::string_view text, json::ParseOptions options, bool by_items) {
    if (!by_items) {
      auto v = json::parse(text, options);
      if (!v) return v.error().text();
      json::Writer w;
      w.value(*v);
      return w.take();
    }
    std::vector<json::Value> items;
    auto v = json::parse_items(
        text, [&](json::Value&& item) { items.push_back(std::move(item)); }, options);
    if (!v) return v.error().text();
    if (!v->is_array()) {
      EXPECT_TRUE(items.empty()) << text;
      json::Writer w;
      w.value(*v);
      return w.take();
    }
    EXPECT_TRUE(v->items().empty()) << "the items are not kept: " << text;
    json::Writer w;
    w.value(json::Value::array(std::move(items), v->pos()));
    return w.take();
  };
  const std::vector<std::pair<std::string, uint64_t>> fixed = {{"", 0},
                                                               {" \n ", 0},
                                                               {"[]", 0},
                                                               {" [ ] ", 0},
                                                               {"[] x", 0},
                                                               {"[1]]", 0},
                                                               {"[1,]", 0},
                                                               {"[1 2]", 0},
                                                               {"[", 0},
                                                               {"[1,", 0},
                                                               {"{\"a\": 1}", 0},
                                                               {"\"text\"", 0},
                                                               {"7", 0},
                                                               {"[[1,[2]],{}]", 0},
                                                               {"[0,0,0]", 4},
                                                               {"[0,0,0,0]", 4},
                                                               {"[[0],[0,0]]", 4},
                                                               {"[[[[1]]]]", 0},
                                                               {"\xEF\xBB\xBF[]", 0}};
  for (const auto& [text, budget] : fixed) {
    json::ParseOptions options;
    if (budget) options.max_values = budget;
    EXPECT_EQ(outcome(text, options, true), outcome(text, options, false)) << "input: " << text;
  }
  json::ParseOptions shallow;
  shallow.max_depth = 3;
  EXPECT_EQ(outcome("[[[1]]]", shallow, true), outcome("[[[1]]]", shallow, false));
  EXPECT_EQ(outcome("[[[[1]]]]", shallow, true), outcome("[[[[1]]]]", shallow, false));

  std::string original = "[\n";
  for (int i = 0; i < 6; ++i) {
    if (i) original += ",\n";
    original += "  {\n    \"path\": \"/tmp/shot \\\"" + std::to_string(i) +
                "\\\" \xE4\xB8\xAD.png\",\n    \"created_unix\": 17" + std::to_string(i) +
                ",\n    \"capture_rect\": {\"x\": 1.5, \"y\": -2}, \"baked\": false, \"n\": null\n  }";
  }
  original += "\n]";
  constexpr char kBytes[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '-', ' ', '\n', '\x01', '\xFF'};
  std::mt19937 rng(4321);
  for (int round = 0; round < 5000; ++round) {
    std::string text = original;
    for (int edits = rng() % 3; edits > 0; --edits) {
      const size_t at = rng() % text.size();
      const char byte = kBytes[rng() % sizeof kBytes];
      switch (rng() % 3) {
        case 0:
          text[at] = byte;
          break;
        case 1:
          text.insert(text.begin() + static_cast<long>(at), byte);
          break;
        default:
          text.erase(at, 1);
      }
    }
    if (rng() % 8 == 0) text.resize(rng() % (text.size() + 1));
    json::ParseOptions options;
    if (rng() % 4 == 0) options.max_values = 20 + rng() % 60;
    ASSERT_EQ(outcome(text, options, true), outcome(text, options, false)) << "input: " << text;
  }
}

}  // namespace
