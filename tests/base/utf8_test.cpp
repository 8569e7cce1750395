#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace utf8 = orvel_base::utf8;

TEST(Utf8Test, AcceptsWellFormedTextOnly) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii text, longer than eight bytes", true},
      {"中文 and émoji \xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last code point
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"abcdefgh\xE4\xB8", false},  // cut off at the end, after an ASCII run
      {"\x80", false},              // a lone continuation byte
      {"\xFF", false},
      {std::string("nul\0inside", 10), true},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::is_valid(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Utf8Test, DecodesTheFirstCodePoint) {
  const auto a = utf8::decode_front("A");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->value, U'A');
  EXPECT_EQ(a->length, 1u);
  const auto han = utf8::decode_front("中x");
  ASSERT_TRUE(han);
  EXPECT_EQ(han->value, U'中');
  EXPECT_EQ(han->length, 3u);
  EXPECT_FALSE(utf8::decode_front(""));
  EXPECT_FALSE(utf8::decode_front("\xE4\xB8"));
}

}  // namespace
