#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "ui/windows/shot_fixed_size/fixed_size_editor.hpp"

namespace {

using namespace orvel_ui::windows::shot_fixed_size;

FixedSizePreset preset(uint32_t w, uint32_t h) {
  FixedSizePreset p;
  p.id = "fs-1";
  p.name = "P";
  p.width = w;
  p.height = h;
  return p;
}

FixedSizeEditor typed(FixedSizeEditor f, FixedField field, const std::string& text) {
  f.begin_field(field);
  f.edit_text = text;
  f.commit_field();
  return f;
}

TEST(FixedSizeForm, FromPresetCoversMissingAndOutOfRangeValues) {
  FixedSizePreset zero = preset(0, 0);
  FixedSizeEditor f = fixed_spec_from_preset(zero, 7, 8);
  EXPECT_EQ(f.width, 1u);
  EXPECT_EQ(f.height, 1u);
  EXPECT_FLOAT_EQ(f.aspect, 1.0f);
  EXPECT_EQ(f.x, 7);
  EXPECT_EQ(f.y, 8);
  EXPECT_FALSE(f.use_position);
  EXPECT_TRUE(f.use_size);
  EXPECT_EQ(f.preset_id, std::optional<std::string>("fs-1"));

  FixedSizePreset neg = preset(10, 10);
  neg.delay_secs = -3;
  f = fixed_spec_from_preset(neg, 0, 0);
  EXPECT_FLOAT_EQ(f.delay_secs, 0);
  EXPECT_FALSE(f.use_delay);
  neg.delay_secs = 75;
  f = fixed_spec_from_preset(neg, 0, 0);
  EXPECT_FLOAT_EQ(f.delay_secs, 60);
  EXPECT_TRUE(f.use_delay);

  FixedSizePreset only_x = preset(10, 10);
  only_x.x = 40;
  f = fixed_spec_from_preset(only_x, 3, 4);
  EXPECT_EQ(f.x, 40);
  EXPECT_EQ(f.y, 4);
  EXPECT_FALSE(f.use_position);
}

TEST(FixedSizeForm, LoadPresetCommitsTypingAndKeepsReturnPoint) {
  FixedSizeEditor f = fixed_spec_from_selection({0, 0, 100, 50});
  f.return_hover = QPointF(5, 6);
  f.presets_open = true;
  f.begin_field(FixedField::X);
  f.edit_text = "33";
  FixedSizePreset p = preset(200, 100);
  p.x = 1;
  p.y = 2;
  f.load_preset(p, 0, 0);
  EXPECT_EQ(f.x, 1);
  EXPECT_TRUE(f.use_position);
  EXPECT_EQ(f.width, 200u);
  EXPECT_FALSE(f.focus);
  EXPECT_TRUE(f.edit_text.empty());
  EXPECT_FALSE(f.presets_open);
  EXPECT_EQ(f.return_hover, std::optional<QPointF>(QPointF(5, 6)));
}

TEST(FixedSizeForm, CommitParsesByField) {
  struct Case {
    FixedField field;
    const char* text;
    int64_t want;  // x, y, width or height afterwards
  };
  const FixedSizeEditor base = fixed_spec_from_selection({10, 20, 300, 200});
  const Case cases[] = {
      {FixedField::X, "-5", -5},
      {FixedField::X, " +12 ", 12},
      {FixedField::X, "-", 10},
      {FixedField::X, "", 10},
      {FixedField::X, "--5", 10},
      {FixedField::X, "2147483648", 10},
      {FixedField::X, "-2147483648", std::numeric_limits<int32_t>::min()},
      {FixedField::Y, "7a", 20},
      {FixedField::Width, "-5", 300},
      {FixedField::Width, "0", 1},
      {FixedField::Width, "4294967295", 4294967295},
      {FixedField::Width, "4294967296", 300},
      {FixedField::Height, "+640", 640},
      {FixedField::Height, "1.5", 200},
  };
  for (const Case& c : cases) {
    const FixedSizeEditor f = typed(base, c.field, c.text);
    int64_t got = c.field == FixedField::X       ? f.x
                  : c.field == FixedField::Y     ? f.y
                  : c.field == FixedField::Width ? int64_t{f.width}
                                                 : int64_t{f.height};
    EXPECT_EQ(got, c.want) << "field " << int(c.field) << " text '" << c.text << "'";
    EXPECT_FALSE(f.focus);
  }
}

TEST(FixedSizeForm, DelayParsesClampsAndSteps) {
  struct Case {
    const char* text;
    float want;
  };
  const Case cases[] = {{"75", 60},   {"1.25", 1.25f}, {"-2", 0},  {"2.", 2}, {".5", 0.5f},
                        {"1.2.3", 3}, {"1e3", 3},      {"nan", 3}, {"-", 3},  {"", 3}};
  FixedSizeEditor base = fixed_spec_from_selection({0, 0, 10, 10});
  base.delay_secs = 3;
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(typed(base, FixedField::Delay, c.text).delay_secs, c.want) << c.text;
  }
  FixedSizeEditor f = base;
  f.delay_secs = 59.8f;
  f.step_field(FixedField::Delay, 1);
  EXPECT_FLOAT_EQ(f.delay_secs, 60);
  f.delay_secs = 0;
  f.step_field(FixedField::Delay, -1);
  EXPECT_FLOAT_EQ(f.delay_secs, 0);
  f.delay_secs = 1;
  f.step_field(FixedField::Delay, 1);
  EXPECT_FLOAT_EQ(f.delay_secs, 1.5f);
}

TEST(FixedSizeForm, AspectLockAndSaturatingSteps) {
  FixedSizeEditor f = fixed_spec_from_selection({0, 0, 16, 9});
  f.toggle(FixedToggle::LockAspect);
  EXPECT_TRUE(f.lock_aspect);
  f = typed(f, FixedField::Width, "1600");
  EXPECT_EQ(f.height, 900u);
  f.step_field(FixedField::Height, 1);
  EXPECT_EQ(f.height, 901u);
  EXPECT_EQ(f.width, 1602u);
  // Turning the lock off keeps the ratio for the next time.
  f.toggle(FixedToggle::LockAspect);
  f.width = 100;
  f.toggle(FixedToggle::LockAspect);
  EXPECT_FLOAT_EQ(f.aspect, 100.0f / 901.0f);

  FixedSizeEditor s = fixed_spec_from_selection({std::numeric_limits<int32_t>::max(), 0, 1, 1});
  s.step_field(FixedField::Width, -1);
  EXPECT_EQ(s.width, 1u);
  s.step_field(FixedField::X, 1);
  EXPECT_EQ(s.x, std::numeric_limits<int32_t>::max());
  s.y = std::numeric_limits<int32_t>::min();
  s.step_field(FixedField::Y, -1);
  EXPECT_EQ(s.y, std::numeric_limits<int32_t>::min());
}

TEST(FixedSizeForm, FieldTextAndKeys) {
  FixedSizeEditor f = fixed_spec_from_selection({-12, 0, 640, 480});
  f.delay_secs = 3;
  EXPECT_EQ(f.field_text(FixedField::X), "-12");
  EXPECT_EQ(f.field_text(FixedField::Delay), "3.0");
  f.delay_secs = 2.5f;
  EXPECT_EQ(f.field_text(FixedField::Delay), "2.5");

  // Keys go on to the picker while nothing is focused.
  EXPECT_EQ(f.handle_key("5", false), FixedKeyOutcome::NotTaken);
  f.begin_field(FixedField::Width);
  EXPECT_EQ(f.edit_text, "640");
  EXPECT_EQ(f.handle_key("a", false), FixedKeyOutcome::NotTaken);
  EXPECT_EQ(f.handle_key("1", true), FixedKeyOutcome::NotTaken);
  EXPECT_EQ(f.handle_key("backspace", false), FixedKeyOutcome::Taken);
  EXPECT_EQ(f.handle_key("5", false), FixedKeyOutcome::Taken);
  EXPECT_EQ(f.edit_text, "645");
  EXPECT_EQ(f.handle_key("up", false), FixedKeyOutcome::Taken);
  EXPECT_EQ(f.width, 646u);
  EXPECT_FALSE(f.focus);

  f.begin_field(FixedField::Height);
  f.edit_text = "1";
  EXPECT_EQ(f.handle_key("enter", false), FixedKeyOutcome::Taken);
  EXPECT_EQ(f.height, 1u);

  // Escape unwinds focus and the list first, and only then cancels.
  f.begin_field(FixedField::Y);
  f.edit_text = "99";
  f.presets_open = true;
  EXPECT_EQ(f.handle_key("escape", false), FixedKeyOutcome::Taken);
  EXPECT_EQ(f.y, 0);
  EXPECT_FALSE(f.presets_open);
  EXPECT_EQ(f.handle_key("esc", false), FixedKeyOutcome::Cancel);
}

// Ctrl+A selects the field's number: what is typed next replaces it rather
// than landing after it ("40201"), and Backspace then clears it. Without a
// focused field the chord goes on to the picker.
TEST(FixedSizeForm, SelectAllThenTypingReplacesTheNumber) {
  FixedSizeEditor f = fixed_spec_from_selection({0, 0, 402, 300});
  EXPECT_EQ(f.handle_key("a", true), FixedKeyOutcome::NotTaken);
  struct Case {
    std::vector<const char*> keys;
    const char* text;
  };
  const Case cases[] = {
      {{"1"}, "4021"},
      {{"A", "1"}, "1"},
      {{"a", "1"}, "1"},
      {{"a", "1", "2"}, "12"},
      {{"a", "backspace"}, ""},
      {{"a", "delete"}, ""},
      {{"a", "backspace", "7"}, "7"},
  };
  for (const Case& c : cases) {
    f.begin_field(FixedField::Width);
    ASSERT_EQ(f.edit_text, "402");
    for (const char* k : c.keys) {
      const bool chord = std::string_view(k) == "a" || std::string_view(k) == "A";
      EXPECT_EQ(f.handle_key(k, chord), FixedKeyOutcome::Taken) << k;
    }
    EXPECT_EQ(f.edit_text, c.text);
    EXPECT_FALSE(f.edit_all_selected);
    f.focus.reset();
  }
  // A click into another field starts without a selection.
  f.begin_field(FixedField::Height);
  f.handle_key("a", true);
  EXPECT_TRUE(f.edit_all_selected);
  f.begin_field(FixedField::Width);
  EXPECT_FALSE(f.edit_all_selected);
  f.handle_key("5", false);
  EXPECT_EQ(f.edit_text, "4025");
}

TEST(FixedSizeBox, PlacesCentresAndTimes) {
  FixedSizeEditor f = fixed_spec_from_preset(preset(200, 100), 0, 0);
  // No selection: the reference is 0, 0, 500, 500.
  EXPECT_EQ(fixed_box(f, {0, 0, 500, 500}, QRect()).rect, (BoxRect{150, 200, 200, 100}));
  f = fixed_spec_from_preset(preset(20, 10), 0, 0);
  EXPECT_EQ(fixed_box(f, {10, 10, 101, 51}, QRect()).rect, (BoxRect{50, 30, 20, 10}));
  f.use_size = false;
  EXPECT_EQ(fixed_box(f, {10, 10, 101, 51}, QRect()).rect, (BoxRect{10, 10, 101, 51}));
  f.use_position = true;
  f.use_size = true;
  f.x = -30;
  f.y = 40;
  EXPECT_EQ(fixed_box(f, {10, 10, 101, 51}, QRect()).rect, (BoxRect{-30, 40, 20, 10}));

  struct Timer {
    bool use;
    float secs;
    std::optional<uint32_t> want;
  };
  for (const Timer& t : {Timer{true, 0.4f, 1u}, Timer{true, 2.5f, 3u}, Timer{true, 60, 60u},
                         Timer{true, 0, std::nullopt}, Timer{false, 5, std::nullopt}}) {
    f.use_delay = t.use;
    f.delay_secs = t.secs;
    EXPECT_EQ(fixed_box(f, {0, 0, 10, 10}, QRect()).timer_secs, t.want) << t.secs;
  }
}

TEST(FixedSizeBox, HugeValuesNeitherWrapNorLeaveTheDesktop) {
  // Centring a small box on a selection near the top of the 32-bit range
  // would wrap to a large negative position in 32-bit arithmetic.
  FixedSizeEditor f = fixed_spec_from_preset(preset(10, 10), 0, 0);
  const BoxRect far{std::numeric_limits<int32_t>::max() - 5, 0, std::numeric_limits<uint32_t>::max(), 20};
  const BoxRect r = fixed_box(f, far, QRect()).rect;
  EXPECT_GT(r.x, 0);
  EXPECT_EQ(r.width, 10u);

  const QRect desktop(-1920, 0, 3840, 1080);
  f = fixed_spec_from_preset(preset(4000000000u, 500), 0, 0);
  const BoxRect kept = fixed_box(f, {0, 0, 100, 100}, desktop).rect;
  EXPECT_EQ(kept, (BoxRect{-1920, 0, 3840, 500}));
  f = fixed_spec_from_preset(preset(300, 200), 0, 0);
  f.use_position = true;
  f.x = 3000;
  f.y = -50;
  EXPECT_EQ(fixed_box(f, {0, 0, 1, 1}, desktop).rect, (BoxRect{1620, 0, 300, 200}));
}

TEST(FixedSizePresetIds, HexIdsGetACounterWhenTaken) {
  EXPECT_EQ(new_fixed_preset_id(1700000000000ull, {}), "fs-18bcfe56800");
  EXPECT_EQ(new_fixed_preset_id(0, {}), "fs-0");
  std::vector<FixedSizePreset> stored;
  FixedSizePreset p = preset(1, 1);
  p.id = "fs-18bcfe56800";
  stored.push_back(p);
  EXPECT_EQ(new_fixed_preset_id(1700000000000ull, stored), "fs-18bcfe56800-2");
  p.id = "fs-18bcfe56800-2";
  stored.push_back(p);
  EXPECT_EQ(new_fixed_preset_id(1700000000000ull, stored), "fs-18bcfe56800-3");

  // Two saves from the clock in quick succession both survive the upsert.
  orvel_app::settings::ScreenshotSettings s;
  for (int i = 0; i < 2; ++i) {
    FixedSizePreset made = preset(10, 10);
    made.id = new_fixed_preset_id(1234, s.fixed_size_presets);
    s.upsert_fixed_size_preset(made);
  }
  EXPECT_EQ(s.fixed_size_presets.size(), 2u);
  EXPECT_NE(new_fixed_preset_id(s.fixed_size_presets).rfind("fs-", 0), std::string::npos);
}

TEST(FixedSizePresetIds, SaveTakesWhatTheFieldsShow) {
  FixedSizeEditor f = fixed_spec_from_selection({5, 6, 300, 200});
  f.presets_open = true;
  // Text that does not read as a number leaves the width as it was.
  f.begin_field(FixedField::Width);
  f.edit_text = "wide";
  EXPECT_EQ(begin_save_preset(f, "fs-0", "Untitled").width, 300u);
  // A width typed and not confirmed is saved, and the field keeps it.
  f.presets_open = true;
  f.begin_field(FixedField::Width);
  f.edit_text = "640";
  FixedSizePreset p = begin_save_preset(f, "fs-1", "Untitled");
  EXPECT_EQ(p.width, 640u);
  EXPECT_EQ(f.width, 640u);
  EXPECT_EQ(p.height, 200u);
  EXPECT_FALSE(p.x);
  EXPECT_FALSE(p.y);
  EXPECT_FALSE(p.delay_secs);
  EXPECT_FALSE(f.focus);
  EXPECT_FALSE(f.presets_open);

  f.use_position = true;
  f.use_delay = true;
  f.delay_secs = 2.5f;
  f.lock_aspect = true;
  p = begin_save_preset(f, "fs-2", "N");
  EXPECT_EQ(p.x, std::optional<int32_t>(5));
  EXPECT_EQ(p.y, std::optional<int32_t>(6));
  EXPECT_EQ(p.delay_secs, std::optional<float>(2.5f));
  EXPECT_TRUE(p.lock_aspect);
  f.delay_secs = 0;
  EXPECT_FALSE(begin_save_preset(f, "fs-3", "N").delay_secs);
}

}  // namespace
