#include "app/document/overlay_words.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"

namespace orvel_app {
namespace {

namespace json = orvel_core::json;

json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

template <class E>
class EnumWordsTest : public ::testing::Test {};

using AnnotationEnums =
    ::testing::Types<OverlayMode, OverlayHighlightStyle, OverlayMosaicStyle, OverlayShape, OverlayStepStyle,
                     StepNumberFormat, OverlayArrowHead, OverlayPathKind, OverlayStrokeStyle,
                     OverlayStrokeMotion, WatermarkAnchor>;
TYPED_TEST_SUITE(EnumWordsTest, AnnotationEnums);

// Every word reads back to its index in each accepted form, and the writer
// gives the same word.
TYPED_TEST(EnumWordsTest, EveryWordRoundTrips) {
  const auto list = words<TypeParam>();
  ASSERT_FALSE(list.empty());
  for (size_t i = 0; i < list.size(); ++i) {
    const auto value = static_cast<TypeParam>(i);
    const std::string w(list[i]);
    EXPECT_EQ(word(value), w);

    auto from_text = parse_word<TypeParam>(w);
    ASSERT_TRUE(from_text.has_value()) << w;
    EXPECT_EQ(*from_text, value);

    auto from_string = read_enum<TypeParam>(parsed("\"" + w + "\""));
    ASSERT_TRUE(from_string.has_value()) << w;
    EXPECT_EQ(*from_string, value);

    auto from_unit = read_enum<TypeParam>(parsed("{\"" + w + "\": null}"));
    ASSERT_TRUE(from_unit.has_value()) << w;
    EXPECT_EQ(*from_unit, value);

    json::Writer writer;
    write_enum(writer, value);
    EXPECT_EQ(writer.text(), "\"" + w + "\"");
  }
}

// Words are lower case; an upper-case spelling and a padded one are refused.
TYPED_TEST(EnumWordsTest, SpellingIsExact) {
  for (std::string_view w : words<TypeParam>()) {
    std::string upper(w);
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_FALSE(parse_word<TypeParam>(upper).has_value()) << upper;
    EXPECT_FALSE(parse_word<TypeParam>(std::string(w) + " ").has_value()) << w;
  }
}

TEST(OverlayWords, TableSizesAndOrder) {
  EXPECT_EQ(words<OverlayMode>().size(), 13u);
  EXPECT_EQ(word(OverlayMode::Step), "step");
  EXPECT_EQ(static_cast<int>(OverlayMode::Step), 9);  // the step numbering relies on it
  EXPECT_EQ(words<OverlayHighlightStyle>().size(), 5u);
  EXPECT_EQ(words<OverlayMosaicStyle>().size(), 6u);
  EXPECT_EQ(word(OverlayMosaicStyle::BlurSecure), "blur_secure");
  EXPECT_EQ(words<OverlayShape>().size(), 6u);
  EXPECT_EQ(words<OverlayStepStyle>().size(), 4u);
  EXPECT_EQ(word(OverlayStepStyle::SquareOutline), "square_outline");
  EXPECT_EQ(words<StepNumberFormat>().size(), 5u);
  EXPECT_EQ(words<OverlayArrowHead>().size(), 8u);
  EXPECT_EQ(words<OverlayPathKind>().size(), 2u);
  EXPECT_EQ(words<OverlayStrokeStyle>().size(), 7u);
  EXPECT_EQ(word(OverlayStrokeStyle::DashDotDot), "dash_dot_dot");
  EXPECT_EQ(words<WatermarkAnchor>().size(), 5u);
  EXPECT_EQ(word(WatermarkAnchor::BottomRight), "bottom_right");
}

// The same word means a different index in each enumeration: the field's
// enumeration decides.
TEST(OverlayWords, CircleIndexDependsOnTheEnumeration) {
  const json::Value circle = parsed("\"circle\"");
  EXPECT_EQ(static_cast<int>(*read_enum<OverlayMode>(circle)), 5);
  EXPECT_EQ(static_cast<int>(*read_enum<OverlayShape>(circle)), 0);
  EXPECT_EQ(static_cast<int>(*read_enum<OverlayArrowHead>(circle)), 6);
  EXPECT_FALSE(read_enum<OverlayStepStyle>(circle).has_value());
}

// The error text of reading `text` as an `E`, or "ok".
template <class E>
std::string read_error(const std::string& text) {
  auto result = read_enum<E>(parsed(text));
  return result ? "ok" : result.error().message;
}

TEST(OverlayWords, UnknownWordErrors) {
  EXPECT_EQ(read_error<OverlayPathKind>("\"Curved\""),
            "unknown variant `Curved`, expected `straight` or `curved`");
  EXPECT_EQ(
      read_error<OverlayShape>("\"oval\""),
      "unknown variant `oval`, expected one of `circle`, `rounded_rect`, `rectangle`, `square`, `ellipse`, "
      "`polygon`");
  EXPECT_EQ(read_error<WatermarkAnchor>("{\"center\": null}"),
            "unknown variant `center`, expected one of `tile`, `top_left`, `top_right`, `bottom_left`, "
            "`bottom_right`");

  // The word reader of the text alone gives the same message.
  auto from_text = parse_word<OverlayPathKind>("dashed");
  ASSERT_FALSE(from_text.has_value());
  EXPECT_EQ(from_text.error().message, "unknown variant `dashed`, expected `straight` or `curved`");
}

TEST(OverlayWords, OtherJsonValuesAreRefused) {
  for (const char* text : {"null", "1", "true", "[\"solid\"]", "{}", "{\"solid\": null, \"dashed\": null}",
                           "{\"solid\": 1}", "{\"solid\": {}}", "{\"Solid\": null}"}) {
    EXPECT_FALSE(read_enum<OverlayStrokeStyle>(parsed(text)).has_value()) << text;
  }
}

TEST(OverlayWords, ByteOutsideTheTableWritesTheFirstWord) {
  EXPECT_EQ(word(static_cast<OverlayPathKind>(7)), "straight");
}

}  // namespace
}  // namespace orvel_app
