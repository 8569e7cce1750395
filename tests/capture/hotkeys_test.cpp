// The chord compiler, the key tables and the matcher of the screenshot
// hotkeys, driven with key events at exact times (no X server).
#include "capture/hotkeys.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "capture/keymap.hpp"

namespace orvel_capture {
namespace {

using namespace std::chrono_literals;

HeldModifiers mods(bool command, bool shift, bool option, bool control) {
  return HeldModifiers{command, shift, option, control};
}

// ---------------------------------------------------------------------------
// Chord compiler

struct ChordCase {
  std::string text;
  std::optional<std::vector<int64_t>> codes;  // none: the text is invalid
  HeldModifiers modifiers{};
  bool double_tap = false;
};

TEST(ChordCompiler, CompilesValidTextsAndRejectsInvalidOnes) {
  const HeldModifiers cmd_shift = mods(true, true, false, false);
  const std::vector<ChordCase> cases = {
      // Case, blanks and token order do not matter; modifiers may repeat.
      {"shift-cmd-4", std::vector<int64_t>{21}, cmd_shift},
      {"Shift-Cmd-4", std::vector<int64_t>{21}, cmd_shift},
      {"  shift-cmd-4 \t", std::vector<int64_t>{21}, cmd_shift},
      {"cmd-shift-4", std::vector<int64_t>{21}, cmd_shift},
      {"command - shift - 4", std::vector<int64_t>{21}, cmd_shift},
      {"cmd-cmd-shift-4", std::vector<int64_t>{21}, cmd_shift},
      {"shift-alt-cmd-4", std::vector<int64_t>{21}, mods(true, true, true, false)},
      {"option-control-a", std::vector<int64_t>{0}, mods(false, false, true, true)},
      {"ctrl-f5", std::vector<int64_t>{96}, mods(false, false, false, true)},
      {"space", std::vector<int64_t>{49}},
      {"cmd-,", std::vector<int64_t>{43}, mods(true, false, false, false)},
      {"shift- -4", std::vector<int64_t>{21}, mods(false, true, false, false)},  // blank tokens are ignored
      // A "-" where a word begins is the minus key, as the key bindings and
      // the Settings' conflict check read it.
      {"cmd--", std::vector<int64_t>{27}, mods(true, false, false, false)},
      {"command--", std::vector<int64_t>{27}, mods(true, false, false, false)},
      {"Cmd-Shift--", std::vector<int64_t>{27}, cmd_shift},
      {"-", std::vector<int64_t>{27}},
      {"cmd-=", std::vector<int64_t>{24}, mods(true, false, false, false)},
      // Invalid key chords.
      {"cmd-shift", std::nullopt},
      {"cmd-4-5", std::nullopt},
      {"cmd-hyper-4", std::nullopt},
      {"cmd--a", std::nullopt},  // the minus key and a second key
      {"shift--4", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"super-4", std::nullopt},  // "super" only names a double tap
      {"fn-4", std::nullopt},
      {"cmd-f13", std::nullopt},
      {"cmd-kp_1", std::nullopt},
      {"double", std::nullopt},
      // Double taps: modifiers give both keys, key names one.
      {"double-shift", std::vector<int64_t>{56, 60}, {}, true},
      {"DOUBLE-Shift", std::vector<int64_t>{56, 60}, {}, true},
      {"double- ctrl ", std::vector<int64_t>{59, 62}, {}, true},
      {"double-control", std::vector<int64_t>{59, 62}, {}, true},
      {"double-alt", std::vector<int64_t>{58, 61}, {}, true},
      {"double-option", std::vector<int64_t>{58, 61}, {}, true},
      {"double-cmd", std::vector<int64_t>{55, 54}, {}, true},
      {"double-command", std::vector<int64_t>{55, 54}, {}, true},
      {"double-super", std::vector<int64_t>{55, 54}, {}, true},
      {"double-fn", std::vector<int64_t>{63}, {}, true},
      {"double-caps", std::vector<int64_t>{57}, {}, true},
      {"double-capslock", std::vector<int64_t>{57}, {}, true},
      {"double-caps_lock", std::vector<int64_t>{57}, {}, true},
      {"double-a", std::vector<int64_t>{0}, {}, true},
      {"double-f5", std::vector<int64_t>{96}, {}, true},
      {"double-", std::nullopt},
      {"double-  ", std::nullopt},
      {"double-cmd-shift", std::nullopt},
      {"double-hyper", std::nullopt},
  };
  for (const ChordCase& c : cases) {
    SCOPED_TRACE("chord \"" + c.text + "\"");
    const std::optional<HotkeyChord> chord = compile_chord(c.text, ShotHotkey::Window);
    ASSERT_EQ(chord.has_value(), c.codes.has_value());
    if (!chord) continue;
    EXPECT_EQ(chord->key_codes, *c.codes);
    EXPECT_EQ(chord->modifiers, c.modifiers);
    EXPECT_EQ(chord->double_tap, c.double_tap);
    EXPECT_EQ(chord->hotkey, ShotHotkey::Window);
  }
}

TEST(ChordCompiler, KnowsEveryKeyNameAndItsAliases) {
  // clang-format off
  const std::vector<std::pair<std::string, int64_t>> names = {
      {"a", 0}, {"s", 1}, {"h", 4}, {"g", 5}, {"b", 11}, {"q", 12}, {"y", 16}, {"t", 17}, {"o", 31},
      {"i", 34}, {"l", 37}, {"k", 40}, {"n", 45}, {"m", 46}, {"1", 18}, {"5", 23}, {"6", 22}, {"9", 25},
      {"0", 29}, {"=", 24}, {"]", 30}, {"[", 33}, {"'", 39}, {";", 41}, {"\\", 42}, {",", 43}, {"/", 44},
      {".", 47}, {"`", 50}, {"f1", 122}, {"f2", 120}, {"f3", 99}, {"f4", 118}, {"f10", 109}, {"f11", 103},
      {"f12", 111}, {"return", 36}, {"enter", 36}, {"tab", 48}, {"delete", 51}, {"backspace", 51},
      {"esc", 53}, {"escape", 53}, {"home", 115}, {"pageup", 116}, {"page_up", 116}, {"fwd_delete", 117},
      {"end", 119}, {"pagedown", 121}, {"page_down", 121}, {"left", 123}, {"arrow_left", 123},
      {"right", 124}, {"arrow_right", 124}, {"down", 125}, {"arrow_down", 125}, {"up", 126},
      {"arrow_up", 126},
  };
  // clang-format on
  for (const auto& [name, code] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(chord_key_code(name), code);
    // Every key name also works in a chord and as a double tap.
    const auto chord = compile_chord("cmd-" + name, ShotHotkey::Area);
    ASSERT_TRUE(chord);
    EXPECT_EQ(chord->key_codes, std::vector<int64_t>{code});
    const auto tap = compile_chord("double-" + name, ShotHotkey::Area);
    ASSERT_TRUE(tap);
    EXPECT_EQ(tap->key_codes, std::vector<int64_t>{code});
  }
  for (const char* unknown : {"cmd", "shift", "f13", "kp_1", "insert", "A", "minus"}) {
    EXPECT_EQ(chord_key_code(unknown), std::nullopt) << unknown;
  }
}

TEST(ChordCompiler, DropsInvalidBindingsAndKeepsTheOrder) {
  const std::vector<ShotHotkeyBinding> bindings = {
      {"shift-cmd-4", ShotHotkey::Area},          {"cmd-shift", ShotHotkey::Fullscreen},
      {"double-shift", ShotHotkey::Window},       {"double-", ShotHotkey::PreviousArea},
      {"shift-alt-cmd-4", ShotHotkey::Scrolling}, {"", ShotHotkey::Translate},
  };
  const std::vector<HotkeyChord> chords = compile_bindings(bindings);
  ASSERT_EQ(chords.size(), 3u);
  EXPECT_EQ(chords[0].hotkey, ShotHotkey::Area);
  EXPECT_EQ(chords[1].hotkey, ShotHotkey::Window);
  EXPECT_TRUE(chords[1].double_tap);
  EXPECT_EQ(chords[2].hotkey, ShotHotkey::Scrolling);
}

// ---------------------------------------------------------------------------
// Key tables

TEST(Keymap, MapsKeysymsOntoMacKeyCodes) {
  // clang-format off
  const std::vector<std::pair<uint32_t, std::optional<int64_t>>> cases = {
      {'a', 0}, {'A', 0}, {'z', 6}, {'4', 21}, {'0', 29}, {'-', 27}, {'`', 50}, {'\\', 42}, {0xff0d, 36},
      {0x20, 49}, {0xff08, 51}, {0xffff, 117}, {0xff51, 123}, {0xff52, 126}, {0xffbe, 122}, {0xffc2, 96},
      {0xffc9, 111}, {0xffca, 105}, {0xffb7, 89}, {0xff8d, 76}, {0xffe3, 55}, {0xffe4, 54}, {0xffe1, 56},
      {0xffe2, 60}, {0xffe9, 58}, {0xffea, 61}, {0xffeb, 59}, {0xffec, 62}, {0xffe5, 57},
      {0xff61, std::nullopt},  // Print
      {0xff95, std::nullopt},  // KP_Home: the keypad digit comes from the second column
      {0xfe03, std::nullopt},  // ISO_Level3_Shift
      {0, std::nullopt},
  };
  // clang-format on
  for (const auto& [keysym, code] : cases) {
    EXPECT_EQ(mac_code_for_keysym(keysym), code) << std::hex << keysym;
  }
}

TEST(Keymap, ModifierKindsFollowTheMacCodes) {
  EXPECT_EQ(modifier_kind(56), ModifierKind::Shift);
  EXPECT_EQ(modifier_kind(60), ModifierKind::Shift);
  EXPECT_EQ(modifier_kind(59), ModifierKind::Control);
  EXPECT_EQ(modifier_kind(62), ModifierKind::Control);
  EXPECT_EQ(modifier_kind(58), ModifierKind::Option);
  EXPECT_EQ(modifier_kind(61), ModifierKind::Option);
  EXPECT_EQ(modifier_kind(55), ModifierKind::Command);
  EXPECT_EQ(modifier_kind(54), ModifierKind::Command);
  EXPECT_EQ(modifier_kind(63), ModifierKind::Fn);
  EXPECT_EQ(modifier_kind(57), ModifierKind::CapsLock);
  EXPECT_EQ(modifier_kind(21), ModifierKind::None);
  EXPECT_EQ(modifier_kind(kXKeycodeBase + 107), ModifierKind::None);
}

// ---------------------------------------------------------------------------
// Double-tap timing

class DoubleTapTiming : public ::testing::Test {
 protected:
  HotkeyClock::time_point at(std::chrono::milliseconds ms) const { return t0_ + ms; }

  DoubleTapState state_;
  const HotkeyClock::time_point t0_ = HotkeyClock::now();
  static constexpr ModifierKind kShift = ModifierKind::Shift;
};

TEST_F(DoubleTapTiming, PressReleasePressInTimeCompletes) {
  EXPECT_FALSE(state_.press(kShift, 56, at(0ms)));
  state_.release_key(kShift, 56, at(100ms));
  EXPECT_TRUE(state_.press(kShift, 56, at(250ms)));
  EXPECT_FALSE(state_.kind) << "completing clears the pending tap";
}

TEST_F(DoubleTapTiming, TheOtherKeyOfTheSameModifierCounts) {
  EXPECT_FALSE(state_.press(kShift, 56, at(0ms)));
  state_.release_key(kShift, 56, at(80ms));
  EXPECT_TRUE(state_.press(kShift, 60, at(160ms)));
}

TEST_F(DoubleTapTiming, LateSecondPressStartsAfresh) {
  state_.press(kShift, 56, at(0ms));
  state_.release_key(kShift, 56, at(100ms));
  EXPECT_FALSE(state_.press(kShift, 56, at(400ms)));  // 300 ms after the release
  ASSERT_TRUE(state_.kind);
  EXPECT_EQ(state_.first_press, at(400ms));
  EXPECT_FALSE(state_.release);
  // ... and that press can begin a double tap of its own.
  state_.release_key(kShift, 56, at(450ms));
  EXPECT_TRUE(state_.press(kShift, 56, at(550ms)));
}

TEST_F(DoubleTapTiming, LongHoldClearsOnRelease) {
  state_.press(kShift, 56, at(0ms));
  state_.release_key(kShift, 56, at(300ms));
  EXPECT_FALSE(state_.kind);
  EXPECT_FALSE(state_.press(kShift, 56, at(350ms)));
}

TEST_F(DoubleTapTiming, TooQuickSecondPressStartsAfresh) {
  state_.press(kShift, 56, at(0ms));
  state_.release_key(kShift, 56, at(10ms));
  EXPECT_FALSE(state_.press(kShift, 56, at(30ms)));
  EXPECT_EQ(state_.first_press, at(30ms));
}

TEST_F(DoubleTapTiming, MoreThanHalfASecondInAllIsTooSlow) {
  state_.press(kShift, 56, at(0ms));
  state_.release_key(kShift, 56, at(260ms));
  EXPECT_FALSE(state_.press(kShift, 56, at(510ms)));  // 250 ms after the release, 510 after the first
}

TEST_F(DoubleTapTiming, PressWithoutReleaseStartsAfresh) {
  state_.press(kShift, 56, at(0ms));
  EXPECT_FALSE(state_.press(kShift, 56, at(100ms)));
}

TEST_F(DoubleTapTiming, CapsLockNeedsNoRelease) {
  const ModifierKind caps = ModifierKind::CapsLock;
  state_.press(caps, 57, at(0ms));
  EXPECT_TRUE(state_.press(caps, 57, at(450ms)));
  state_.press(caps, 57, at(1000ms));
  EXPECT_FALSE(state_.press(caps, 57, at(1501ms)));
}

TEST_F(DoubleTapTiming, PlainKeysAreTrackedByCode) {
  const ModifierKind none = ModifierKind::None;
  state_.press(none, 0, at(0ms));
  state_.release_key(none, 0, at(50ms));
  EXPECT_FALSE(state_.press(none, 1, at(120ms)));  // another key starts afresh
  state_.release_key(none, 1, at(150ms));
  EXPECT_TRUE(state_.press(none, 1, at(220ms)));
}

// ---------------------------------------------------------------------------
// The matcher

class HotkeyMatcher : public ::testing::Test {
 protected:
  void start(const std::vector<ShotHotkeyBinding>& bindings) {
    auto [fired_tx, fired_rx] = make_channel<ShotHotkey>();
    auto [captured_tx, captured_rx] = make_channel<HotkeyCapture>();
    state_.emplace(std::move(fired_tx), std::move(captured_tx), compile_bindings(bindings), true);
    fired_.emplace(std::move(fired_rx));
    captured_.emplace(std::move(captured_rx));
  }

  void key(int64_t code, bool press, HeldModifiers held, std::chrono::milliseconds t) {
    state_->handle(HotkeyKeyEvent{code, press, held, t0_ + t});
  }
  // Press and release of a modifier key alone.
  void tap(int64_t code, HeldModifiers own, std::chrono::milliseconds down, std::chrono::milliseconds up,
           HeldModifiers others = {}) {
    HeldModifiers pressed = others;
    pressed.command |= own.command;
    pressed.shift |= own.shift;
    pressed.option |= own.option;
    pressed.control |= own.control;
    key(code, true, pressed, down);
    key(code, false, others, up);
  }

  std::vector<ShotHotkey> drain_fired() {
    std::vector<ShotHotkey> out;
    while (auto v = fired_->try_recv()) out.push_back(*v);
    return out;
  }
  std::vector<HotkeyCapture> drain_captured() {
    std::vector<HotkeyCapture> out;
    while (auto v = captured_->try_recv()) out.push_back(*v);
    return out;
  }

  std::optional<HotkeyState> state_;
  std::optional<Receiver<ShotHotkey>> fired_;
  std::optional<Receiver<HotkeyCapture>> captured_;
  const HotkeyClock::time_point t0_ = HotkeyClock::now();
  const HeldModifiers shift_ = mods(false, true, false, false);
  const HeldModifiers cmd_ = mods(true, false, false, false);
  const HeldModifiers option_ = mods(false, false, true, false);
};

TEST_F(HotkeyMatcher, KeyChordNeedsExactlyItsModifiers) {
  start({{"shift-cmd-4", ShotHotkey::Area}, {"shift-alt-cmd-4", ShotHotkey::Scrolling}});
  key(21, true, mods(true, true, false, false), 0ms);
  key(21, false, mods(true, true, false, false), 50ms);
  key(21, true, mods(true, true, true, false), 100ms);
  key(21, true, mods(true, false, false, false), 200ms);
  key(21, true, mods(true, true, false, true), 300ms);
  EXPECT_EQ(drain_fired(), (std::vector{ShotHotkey::Area, ShotHotkey::Scrolling}));
}

TEST_F(HotkeyMatcher, FirstMatchingChordWins) {
  start({{"cmd-shift-4", ShotHotkey::Window}, {"shift-cmd-4", ShotHotkey::Area}});
  key(21, true, mods(true, true, false, false), 0ms);
  EXPECT_EQ(drain_fired(), std::vector{ShotHotkey::Window});
}

TEST_F(HotkeyMatcher, DoubleShiftFromEitherKey) {
  start({{"double-shift", ShotHotkey::Fullscreen}});
  tap(56, shift_, 0ms, 60ms);
  tap(60, shift_, 150ms, 200ms);
  EXPECT_EQ(drain_fired(), std::vector{ShotHotkey::Fullscreen});
}

TEST_F(HotkeyMatcher, DoubleShiftWhileCommandIsHeldDoesNotFire) {
  start({{"double-shift", ShotHotkey::Fullscreen}});
  tap(56, shift_, 0ms, 60ms, cmd_);
  tap(56, shift_, 150ms, 200ms, cmd_);
  EXPECT_TRUE(drain_fired().empty());
}

TEST_F(HotkeyMatcher, AnotherKeyInBetweenCancelsTheDoubleTap) {
  start({{"double-shift", ShotHotkey::Fullscreen}});
  tap(56, shift_, 0ms, 60ms);
  key(0, true, {}, 90ms);
  key(0, false, {}, 100ms);
  tap(56, shift_, 150ms, 200ms);
  EXPECT_TRUE(drain_fired().empty());
}

TEST_F(HotkeyMatcher, MatchedChordCancelsThePendingDoubleTap) {
  start({{"double-shift", ShotHotkey::Fullscreen}, {"cmd-4", ShotHotkey::Area}});
  tap(56, shift_, 0ms, 60ms);
  key(21, true, cmd_, 90ms);
  tap(56, shift_, 150ms, 200ms);
  EXPECT_EQ(drain_fired(), std::vector{ShotHotkey::Area});
}

TEST_F(HotkeyMatcher, DoubleTapOfAPlainKey) {
  start({{"double-a", ShotHotkey::CaptureText}});
  key(0, true, {}, 0ms);
  key(0, false, {}, 50ms);
  key(0, true, {}, 150ms);
  EXPECT_EQ(drain_fired(), std::vector{ShotHotkey::CaptureText});
}

TEST_F(HotkeyMatcher, EmptyUpdateStopsFiring) {
  start({{"shift-cmd-4", ShotHotkey::Area}});
  state_->replace_chords({});
  key(21, true, mods(true, true, false, false), 0ms);
  EXPECT_TRUE(drain_fired().empty());
}

TEST_F(HotkeyMatcher, CapturingReportsModifierDoubleTapsOnly) {
  start({{"shift-cmd-4", ShotHotkey::Area}, {"double-alt", ShotHotkey::Window}});
  state_->set_capturing(true);
  EXPECT_EQ(state_->capture_generation(), 1u);
  key(21, true, mods(true, true, false, false), 0ms);  // chords play no part
  tap(58, option_, 100ms, 150ms);
  tap(61, option_, 250ms, 300ms);
  tap(55, cmd_, 1000ms, 1050ms);
  tap(55, cmd_, 1150ms, 1200ms);
  tap(56, shift_, 2000ms, 2050ms, cmd_);  // with another modifier held: nothing
  tap(56, shift_, 2150ms, 2200ms, cmd_);
  EXPECT_TRUE(drain_fired().empty());
  EXPECT_EQ(drain_captured(), (std::vector<HotkeyCapture>{{1, "double-alt"}, {1, "double-cmd"}}));

  state_->set_capturing(false);
  state_->set_capturing(true);
  EXPECT_EQ(state_->capture_generation(), 2u);
  tap(57, {}, 3000ms, 3050ms);
  tap(57, {}, 3150ms, 3200ms);
  EXPECT_EQ(drain_captured(), (std::vector<HotkeyCapture>{{2, "double-caps_lock"}}));
}

TEST_F(HotkeyMatcher, SwitchingCapturingClearsThePendingTap) {
  start({{"double-shift", ShotHotkey::Fullscreen}});
  tap(56, shift_, 0ms, 60ms);
  state_->set_capturing(true);
  state_->set_capturing(false);
  tap(56, shift_, 150ms, 200ms);
  EXPECT_TRUE(drain_fired().empty());
}

}  // namespace
}  // namespace orvel_capture
