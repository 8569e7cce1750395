// The picker and OCR monitors' decisions, the chord normal form, the
// taskbar guard and the quit step.
#include "ui/native/monitors.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/native/app_hooks.hpp"

namespace {

using namespace orvel_ui::native;
using Kind = PickerInput::Kind;
using Key = PickerInput::Key;

// One canonical form for every chord text, wherever it was typed or stored:
// the settings window's conflict check and the pickers' chord matcher read
// chords through it, so each text means one key for both. The rows marked
// below are where the two forms used to part.
TEST(FoundationMonitors, ChordTextsTakeOneCanonicalForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\u3000", ""},
      {"shift-cmd-4", "cmd-shift-4"},
      {"cmd-shift-4", "cmd-shift-4"},
      {" Command - Shift - R ", "cmd-shift-r"},
      {" Command-Option-Z ", "alt-cmd-z"},
      {"Control-Option-K", "ctrl-alt-k"},
      {"control-option-platform-x", "ctrl-alt-cmd-x"},
      {" super - win - a ", "cmd-a"},
      {"win-super-cmd-k", "cmd-k"},
      {"cmd-shift", ""},
      {"a-b", "b"},               // the last key wins
      {"platform-x-y", "cmd-y"},  // a later key replaces an earlier one
      {"cmd-", ""},
      // The minus key, written as the key bindings read it; the conflict
      // check took "cmd--" for no key at all, and two actions could share it.
      {"cmd--", "cmd--"},
      {"Shift-Command--", "cmd-shift--"},
      {"-", "-"},
      {"--a", "a"},
      {"cmd-caps", "cmd-caps"},
      {"cmd-capslock", "cmd-capslock"},
      // fn is a modifier of its own: nothing binds it here, and "fn-a" was
      // the plain key "a" to the pickers though no hotkey bound it so.
      {"fn-F5", "fn-f5"},
      {"control-fn-x", "fn-ctrl-x"},
      {"fn-shift-ctrl-alt-cmd-f5", "fn-ctrl-alt-cmd-shift-f5"},
      {"fn", ""},
      // Keys get full Unicode lower case: "Ä" and "ä" are one key, as
      // Shift makes the one from the other; the pickers lowered ASCII only.
      {"cmd-Ä", "cmd-ä"},
      {"CMD-ΣΑ", "cmd-σα"},
      {"cmd-İ", "cmd-i\u0307"},  // the root locale's rule, not a Turkish one
      // Double taps are one key name; the pickers read "double" as a key.
      {"double-option", "double-alt"},
      {"double-shift", "double-shift"},
      {"DOUBLE-Option", "double-alt"},
      {"double-caps", "double-caps_lock"},
      {"double- capslock ", "double-caps_lock"},
      {"double-Ä", "double-Ä"},  // a key name keeps non-ASCII letters
      {"double-", ""},
      {"double-  ", ""},
      {"double-shift-a", ""},
      {"double-cmd-shift", ""},
      {"doubl\u00e9-cmd-a", "cmd-a"},  // the seventh byte inside a character: a chord
      {"doubles-a", "a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_shortcut(in), out) << in;

  const std::vector<std::pair<std::string, std::string>> keys = {
      {"", ""},
      {"  ", ""},
      {"Command", "cmd"},
      {"SUPER", "cmd"},
      {"platform", "cmd"},
      {"win", "cmd"},
      {"Option", "alt"},
      {"control", "ctrl"},
      {"fn", "fn"},
      {" Shift ", "shift"},
      {"caps", "caps_lock"},
      {"CapsLock", "caps_lock"},
      {"caps_lock", "caps_lock"},
      {"F5", "f5"},
      {"Ä", "Ä"},
  };
  for (const auto& [in, out] : keys) EXPECT_EQ(normalize_key_name(in), out) << in;
}

PickerInput key(Key k, char32_t c = 0) {
  PickerInput in;
  in.kind = Kind::KeyDown;
  in.key = k;
  in.character = c;
  return in;
}

PickerInput right_click() {
  PickerInput in;
  in.kind = Kind::RightMouseDown;
  return in;
}

class PickerHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    remove_picker_monitors();  // clears every value (no UI thread here: nothing else happens)
    PICKER_MONITORS_ACTIVE = true;
    set_picker_chord(0, "shift-cmd-4");
    set_picker_chord(1, "shift-cmd-5");
  }
  void TearDown() override { remove_picker_monitors(); }
};

TEST_F(PickerHandlers, LocalDecisions) {
  struct Case {
    const char* name;
    PickerInput input;
    Verdict verdict;
    bool cancel;
    uint32_t nudge;
    uint32_t letter;
    uint32_t chord;
  };
  PickerInput shift_left = key(Key::Left);
  shift_left.shift = true;
  PickerInput cmd_left = key(Key::Left);
  cmd_left.cmd = true;
  PickerInput shift_q = key(Key::Other, U'Q');
  shift_q.shift = true;
  PickerInput shift_l = key(Key::Other, U'L');
  shift_l.shift = true;
  PickerInput cmd_q = key(Key::Other, U'q');
  cmd_q.cmd = true;
  PickerInput chord1 = key(Key::Other, U'4');
  chord1.cmd = chord1.shift = true;
  PickerInput chord2 = key(Key::Other, U'5');
  chord2.cmd = chord2.shift = true;
  PickerInput alt_chord = key(Key::Other, U'4');
  alt_chord.alt = alt_chord.shift = true;
  PickerInput in_ocr = right_click();
  in_ocr.in_ocr_window = true;
  PickerInput on_status = right_click();
  on_status.on_status_button = true;
  const Case cases[] = {
      {"escape", key(Key::Escape), Verdict::Swallow, true, 0, 0, 0},
      {"right click", right_click(), Verdict::Swallow, true, 0, 0, 0},
      {"right click in the OCR window", in_ocr, Verdict::Pass, false, 0, 0, 0},
      {"right click on the status button", on_status, Verdict::Pass, true, 0, 0, 0},
      {"left", key(Key::Left), Verdict::Swallow, false, 1, 0, 0},
      {"right", key(Key::Right), Verdict::Swallow, false, 2, 0, 0},
      {"up", key(Key::Up), Verdict::Swallow, false, 3, 0, 0},
      {"down", key(Key::Down), Verdict::Swallow, false, 4, 0, 0},
      {"shift left", shift_left, Verdict::Swallow, false, 0x101, 0, 0},
      {"cmd left", cmd_left, Verdict::Pass, false, 0, 0, 0},
      {"shift q", shift_q, Verdict::Swallow, false, 0, U'q', 0},
      {"cmd q", cmd_q, Verdict::Pass, false, 0, 0, 0},
      {"l", key(Key::Other, U'l'), Verdict::Swallow, false, 0, U'l', 0},
      {"shift l", shift_l, Verdict::Swallow, false, 0, U'l', 0},
      {"x", key(Key::Other, U'x'), Verdict::Pass, false, 0, 0, 0},
      {"first chord", chord1, Verdict::Swallow, false, 0, 0, 1},
      {"second chord", chord2, Verdict::Swallow, false, 0, 0, 2},
      {"other chord", alt_chord, Verdict::Pass, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(handle_local_picker_input(c.input), c.verdict);
    EXPECT_EQ(PICKER_CANCEL.exchange(false), c.cancel);
    EXPECT_EQ(PICKER_NUDGE.exchange(0), c.nudge);
    EXPECT_EQ(PICKER_LETTER.exchange(0), c.letter);
    EXPECT_EQ(PICKER_CHORD_HIT.exchange(0), c.chord);
  }
}

// A picker chord is matched in that form: stored in any spelling it fires on
// its keys, and a chord with fn, which no key here makes, never fires on the
// keys without it.
TEST_F(PickerHandlers, ChordsFireOnTheKeysTheirTextNames) {
  PickerInput cmd_shift_1 = key(Key::Other, U'1');
  cmd_shift_1.cmd = cmd_shift_1.shift = true;
  PickerInput cmd_2 = key(Key::Other, U'2');
  cmd_2.cmd = true;
  set_picker_chord(0, " Shift - Command - 1 ");
  set_picker_chord(1, "fn-cmd-2");
  EXPECT_EQ(picker_chord(0), "cmd-shift-1");
  EXPECT_EQ(handle_local_picker_input(cmd_shift_1), Verdict::Swallow);
  EXPECT_EQ(PICKER_CHORD_HIT.exchange(0), 1u);
  EXPECT_EQ(handle_local_picker_input(cmd_2), Verdict::Pass);
  EXPECT_EQ(PICKER_CHORD_HIT.exchange(0), 0u);
}

TEST_F(PickerHandlers, NothingHappensWhileInactiveOrWhileTheDialogIsOpen) {
  PICKER_DIALOG_OPEN = true;
  EXPECT_EQ(handle_local_picker_input(key(Key::Escape)), Verdict::Pass);
  handle_global_picker_input(key(Key::Escape));
  EXPECT_FALSE(PICKER_CANCEL);
  PICKER_DIALOG_OPEN = false;
  PICKER_MONITORS_ACTIVE = false;
  EXPECT_EQ(handle_local_picker_input(key(Key::Left)), Verdict::Pass);
  EXPECT_EQ(PICKER_NUDGE, 0u);
}

TEST_F(PickerHandlers, GlobalInputIsNoticedTheSameWay) {
  PickerInput on_status = right_click();
  on_status.on_status_button = true;
  handle_global_picker_input(on_status);
  EXPECT_TRUE(PICKER_CANCEL.exchange(false));
  PickerInput shift_up = key(Key::Up);
  shift_up.shift = true;
  handle_global_picker_input(shift_up);
  EXPECT_EQ(PICKER_NUDGE.exchange(0), 0x103u);
  handle_global_picker_input(key(Key::Other, U't'));
  EXPECT_EQ(PICKER_LETTER.exchange(0), static_cast<uint32_t>(U't'));
}

TEST_F(PickerHandlers, RemovingTheMonitorsClearsEveryValue) {
  PICKER_DIALOG_OPEN = true;
  PICKER_CANCEL = true;
  PICKER_CHORD_HIT = 2;
  PICKER_NUDGE = 1;
  PICKER_LETTER = U'c';
  remove_picker_monitors();
  EXPECT_FALSE(PICKER_MONITORS_ACTIVE);
  EXPECT_FALSE(PICKER_DIALOG_OPEN);
  EXPECT_FALSE(PICKER_CANCEL);
  EXPECT_EQ(PICKER_CHORD_HIT, 0u);
  EXPECT_EQ(PICKER_NUDGE, 0u);
  EXPECT_EQ(PICKER_LETTER, 0u);
}

TEST(FoundationHooks, HiddenFromTheTaskbarNothingBringsItBack) {
  set_dock_icon_hidden(true);
  EXPECT_EQ(activation_policy(), ActivationPolicy::Accessory);
  EXPECT_TRUE(set_activation_policy(ActivationPolicy::Regular));
  EXPECT_EQ(activation_policy(), ActivationPolicy::Accessory);
  set_dock_icon_hidden(false);
  EXPECT_TRUE(set_activation_policy(ActivationPolicy::Regular));
  EXPECT_EQ(activation_policy(), ActivationPolicy::Regular);
}

// The threads of this process that carry `name`.
int threads_named(const std::string& name) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  closedir(dir);
  return count;
}

// The quit step is process-wide and final, so it runs in a child process.
TEST(FoundationHooksDeathTest, QuitRunsOnceAndTheWatchdogEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        request_dock_reveal();
        const bool requested = DOCK_REVEAL_REQUESTED;
        PICKER_MONITORS_ACTIVE = true;
        begin_native_quit();
        begin_native_quit();
        request_dock_reveal();  // a click after quit has begun asks for nothing
        std::fprintf(stderr, "requested=%d after=%d suppressed=%d pickers=%d threads=%d\n", requested,
                     DOCK_REVEAL_REQUESTED.load(), REVEAL_SUPPRESSED.load(), PICKER_MONITORS_ACTIVE.load(),
                     threads_named("orvel-quit-exit"));
        std::fflush(stderr);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // the watchdog ends this
      },
      ::testing::ExitedWithCode(0), "requested=1 after=0 suppressed=1 pickers=0 threads=1");
}

}  // namespace
