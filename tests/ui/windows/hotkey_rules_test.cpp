// The rules behind the screenshot hotkeys: which chords are registered, when
// they are swallowed, what counts as a double tap, and the 80 ms repeat rule.
#include <gtest/gtest.h>

#include "app/settings/settings.hpp"
#include "capture/hotkeys.hpp"
#include "ui/windows/flows/hotkey_flows.hpp"

namespace {

using namespace orvel_ui::windows;
using orvel_app::settings::Settings;
using orvel_capture::ShotHotkey;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::vector<std::pair<std::string, ShotHotkey>> pairs(
    const std::vector<orvel_capture::ShotHotkeyBinding>& b) {
  std::vector<std::pair<std::string, ShotHotkey>> out;
  for (const auto& x : b) out.emplace_back(x.chord, x.hotkey);
  return out;
}

TEST(ShotHotkeyRegistration, BlankSlotsAreLeftOutAndThePrintFamilyFollowsTheTakeover) {
  Settings s;
  s.shortcuts.screenshot.previous = "  \t";
  s.shortcuts.screenshot.scrolling = "double-Shift";
  s.shortcuts.screenshot.translate = "";
  const std::vector<std::pair<std::string, ShotHotkey>> expected_slots = {
      {"shift-cmd-4", ShotHotkey::Area},        {"shift-cmd-3", ShotHotkey::Fullscreen},
      {"shift-cmd-5", ShotHotkey::Window},      {"double-Shift", ShotHotkey::Scrolling},
      {"shift-cmd-2", ShotHotkey::CaptureText},
  };
  EXPECT_EQ(pairs(shot_hotkey_bindings(s)), expected_slots);

  s.screenshot.hotkey_takeover = true;
  auto with_print = expected_slots;
  with_print.insert(with_print.end(), {{"print", ShotHotkey::Fullscreen},
                                       {"shift-print", ShotHotkey::Area},
                                       {"alt-print", ShotHotkey::Window}});
  EXPECT_EQ(pairs(registered_shot_hotkeys(s)), with_print);
  s.screenshot.hotkey_takeover = false;
  EXPECT_EQ(pairs(registered_shot_hotkeys(s)), expected_slots);
  // Every Print chord compiles onto the Print key.
  for (const auto& b : print_key_bindings()) {
    auto chord = orvel_capture::compile_chord(b.chord, b.hotkey);
    ASSERT_TRUE(chord) << b.chord;
    EXPECT_EQ(chord->key_codes, std::vector<int64_t>{orvel_capture::kPrintKeyCode});
  }
}

// No default chord is a shortcut of this desktop: whatever the takeover
// answer and the slots, a chord that fires is swallowed.
TEST(ShotHotkeyRegistration, MatchedChordsAreAlwaysConsumed) {
  struct Case {
    const char* name;
    bool takeover;
    std::function<void(orvel_app::settings::ScreenshotShortcuts&)> change;
  };
  const Case cases[] = {
      {"defaults, taken over", true, {}},
      {"defaults, kept", false, {}},
      {"a changed slot", false, [](auto& s) { s.translate = "cmd-t"; }},
  };
  for (const Case& c : cases) {
    Settings s;
    s.screenshot.hotkey_takeover = c.takeover;
    if (c.change) c.change(s.shortcuts.screenshot);
    EXPECT_TRUE(shot_hotkeys_consume(s)) << c.name;
  }
}

TEST(ShotHotkeyRegistration, DoubleTapTexts) {
  const std::pair<const char*, bool> cases[] = {
      {"double-shift", true}, {"  DOUBLE-cmd ", true},  {"double-", true}, {"Double-Alt", true},
      {"double", false},      {"shift-double-", false}, {"", false},       {"cmd-shift-4", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_double_tap_binding(text), expected) << text;
}

TEST(ShotHotkeyRepeatRule, APressOfTheSameHotkeyWithin80msIsTheSamePress) {
  forget_shot_hotkey_presses();
  const Clock::time_point t0 = Clock::now();
  struct Step {
    ShotHotkey hotkey;
    int at_ms;
    bool accepted;
  };
  const Step steps[] = {
      {ShotHotkey::Area, 0, true},         {ShotHotkey::Area, 50, false},  // the same press again
      {ShotHotkey::Area, 79, false},   // still within 80 ms of the accepted one
      {ShotHotkey::Area, 80, true},    // 80 ms on: a new press
      {ShotHotkey::Window, 90, true},  // another hotkey replaces the record
      {ShotHotkey::Area, 100, true},   // so Area passes again
      {ShotHotkey::Area, 40, false},   // an instant before the record
      {ShotHotkey::Fullscreen, 300, true}, {ShotHotkey::Fullscreen, 500, true},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(accept_shot_hotkey_press(s.hotkey, t0 + milliseconds(s.at_ms)), s.accepted)
        << static_cast<int>(s.hotkey) << " at " << s.at_ms;
  }
  forget_shot_hotkey_presses();
}

}  // namespace
