#include "ui/windows/shot_fixed_size/save_name.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ui/i18n/manager.hpp"

namespace {

using namespace orvel_ui::windows::shot_fixed_size;
using orvel_app::settings::FixedSizePreset;

TEST(FixedSizeSaveName, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {{"  Tall  ", "Tall"},
                        {"\t\u3000Wide\u00A0\u2028", "Wide"},
                        {"\u200BZero\u200B", "\u200BZero\u200B"},  // zero-width space is not white space
                        {"a b", "a b"},
                        {"   ", ""},
                        {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(trim_name(c.in), c.want) << c.in;
}

TEST(FixedSizeSaveName, InitialNameAndStoredPreset) {
  orvel_ui::i18n::init(std::string("en-US"));
  FixedSizePreset p;
  p.id = "fs-1";
  p.name = "   ";
  p.width = 300;
  p.height = 200;
  p.x = 4;
  p.delay_secs = 2.5f;
  EXPECT_EQ(initial_save_name(p), orvel_ui::i18n::t("shot-fixed-untitled").toStdString());
  p.name = " Mine ";
  EXPECT_EQ(initial_save_name(p), " Mine ");

  EXPECT_FALSE(named_preset(p, " \u00A0 "));
  const auto stored = named_preset(p, "  Tall  ");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "Tall");
  FixedSizePreset want = p;
  want.name = "Tall";
  EXPECT_EQ(*stored, want);
}

}  // namespace
