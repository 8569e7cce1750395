#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Error texts and URL renderings both quote through this one function: a
// value must read as one token on one line, whatever it holds.
TEST(DebugQuotedTest, EscapesWhatWouldBreakTheToken) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain ünïcode 中文", "\"plain ünïcode 中文\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nbreak\r\ttab", R"("line\nbreak\r\ttab")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x1b[31m\x7f", R"("\u{1b}[31m\u{7f}")"},
      {"\xC2\x85next\xC2\x9F", R"("\u{85}next\u{9f}")"},
      {"\xC2\xA0kept", "\"\xC2\xA0kept\""},  // U+00A0 is printable
      {"one\xE2\x80\xA8two\xE2\x80\xA9three", R"("one\u{2028}two\u{2029}three")"},
      {"bad\xFF\xC3", R"("bad\xff\xc3")"},
      {"\xE2\x82", R"("\xe2\x82")"},  // a cut-off sequence, byte by byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvel_base::text::debug_quoted(c.text), c.quoted) << c.quoted;
  }
}

// Names, watermarks, OCR lines and window titles all take their blank test
// and their trimming from here, so each kind of white space is checked once.
TEST(UnicodeSpaceTest, TrimsAndTellsBlankByTheWhiteSpaceProperty) {
  const struct {
    std::string in;
    std::string trimmed;
  } cases[] = {
      {"", ""},
      {"\u3000 draft\u00A0 \n", "draft"},
      {" \u2003 ", ""},
      {"\u2028line\u2029", "line"},
      {"\t\u0085\u1680\u202F\u205Fx y\u200A", "x y"},
      {"机密", "机密"},
      // A zero-width space is no white space: it stays.
      {"\u200B", "\u200B"},
      // A stray byte is text, even one that is a space's code point in Latin-1.
      {"\xA0", "\xA0"},
      {" \xC3 ", "\xC3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(orvel_base::text::debug_quoted(c.in));
    EXPECT_EQ(orvel_base::text::trim_unicode(c.in), c.trimmed);
    EXPECT_EQ(orvel_base::text::is_blank(c.in), c.trimmed.empty());
  }
  EXPECT_TRUE(orvel_base::text::is_white_space(U'\u3000'));
  EXPECT_FALSE(orvel_base::text::is_white_space(U'\u200B'));
}

// Chord texts split at each "-"; a "-" where a word begins is the minus key.
TEST(ChordWordsTest, SplitsAtDashesAndKnowsTheMinusKey) {
  using W = std::vector<std::string_view>;
  const std::pair<std::string_view, W> cases[] = {
      {"cmd-shift-4", W{"cmd", "shift", "4"}},
      {"cmd- a", W{"cmd", " a"}},
      {"a", W{"a"}},
      {"", W{""}},
      {"cmd-", W{"cmd", ""}},
      {"cmd--", W{"cmd", "-"}},
      {"cmd-shift--", W{"cmd", "shift", "-"}},
      {"-", W{"-"}},
      {"--", W{"-", ""}},
      {"cmd--a", W{"cmd", "-", "a"}},
      {"cmd---a", W{"cmd", "-", "a"}},
      {"-a", W{"-", "a"}},
  };
  for (const auto& [text, words] : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(orvel_base::text::chord_words(text), words);
  }
}

}  // namespace
