// The global screenshot hotkeys against a private Xvfb, driven with XTest:
// chords fire once, consumed chords never reach the focused window, double
// taps follow their timing, and capturing reports instead of firing.
#include <gtest/gtest.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/hotkeys.hpp"
#include "support/x_server.hpp"
#include "x11_fixture.hpp"

namespace orvel_capture {
namespace {

using namespace std::chrono_literals;

constexpr xcb_keysym_t kControlL = 0xffe3;
constexpr xcb_keysym_t kShiftL = 0xffe1;
constexpr xcb_keysym_t kShiftR = 0xffe2;
constexpr xcb_keysym_t kAltL = 0xffe9;
constexpr xcb_keysym_t kCapsLock = 0xffe5;
constexpr xcb_keysym_t kNumLock = 0xff7f;

constexpr uint16_t kControlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

const std::vector<ShotHotkeyBinding> kArea = {{"shift-cmd-4", ShotHotkey::Area}};

class HotkeysTest : public glimara_test::X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    syms_ = xcb_key_symbols_alloc(conn());
  }
  void TearDown() override {
    started_.reset();
    xcb_key_symbols_free(syms_);
    X11Test::TearDown();
  }

  void start(const std::vector<ShotHotkeyBinding>& bindings, bool consume) {
    started_.emplace(GlobalHotkeys::start(bindings, consume));
    ASSERT_FALSE(hotkeys().failed());
    ASSERT_FALSE(hotkeys().listen_only());
  }
  GlobalHotkeys& hotkeys() { return started_->hotkeys; }

  xcb_keycode_t keycode(xcb_keysym_t sym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms_, sym);
    const xcb_keycode_t first = codes ? codes[0] : 0;
    std::free(codes);
    return first;
  }
  void fake(uint8_t type, xcb_keysym_t sym) {
    xcb_test_fake_input(conn(), type, keycode(sym), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    sync();
  }
  void down(xcb_keysym_t sym) { fake(XCB_KEY_PRESS, sym); }
  void up(xcb_keysym_t sym) { fake(XCB_KEY_RELEASE, sym); }
  void press_chord(const std::vector<xcb_keysym_t>& syms) {
    for (xcb_keysym_t s : syms) down(s);
    for (auto it = syms.rbegin(); it != syms.rend(); ++it) up(*it);
  }
  void area_chord() { press_chord({kControlL, kShiftL, '4'}); }
  // A quick tap: down, `hold`, up.
  void tap(xcb_keysym_t sym, std::chrono::milliseconds hold = 30ms) {
    down(sym);
    std::this_thread::sleep_for(hold);
    up(sym);
  }

  // The hotkeys fired: waits for `expected` of them (a second each), then a
  // little longer for any that should not be there.
  std::vector<ShotHotkey> fired(size_t expected = 0) {
    std::vector<ShotHotkey> out;
    while (out.size() < expected) {
      auto v = started_->fired.recv_timeout(1s);
      if (!v) break;
      out.push_back(*v);
    }
    while (auto v = started_->fired.recv_timeout(250ms)) out.push_back(*v);
    return out;
  }

  // A focused window that reports its key presses.
  xcb_window_t focused_window() {
    const xcb_window_t w = create_window({.x = 0, .y = 0, .width = 300, .height = 300});
    const uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_change_window_attributes(conn(), w, XCB_CW_EVENT_MASK, &mask);
    xcb_set_input_focus(conn(), XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
    sync();
    return w;
  }
  // The keycodes of the key presses the window received so far.
  std::vector<xcb_keycode_t> window_presses() {
    std::this_thread::sleep_for(50ms);
    sync();
    std::vector<xcb_keycode_t> codes;
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn())) {
      if ((e->response_type & 0x7f) == XCB_KEY_PRESS) {
        codes.push_back(reinterpret_cast<xcb_key_press_event_t*>(e)->detail);
      }
      std::free(e);
    }
    return codes;
  }
  bool window_got(xcb_keysym_t sym) {
    const auto codes = window_presses();
    return std::ranges::find(codes, keycode(sym)) != codes.end();
  }

  // Whether this client could grab `sym` with exactly `modifiers` on the
  // root (a grab it gets is let go at once); false while another client,
  // the hotkeys say, holds that grab.
  bool grab_is_free(xcb_keysym_t sym, uint16_t modifiers) {
    const xcb_keycode_t code = keycode(sym);
    const xcb_void_cookie_t grab =
        xcb_grab_key_checked(conn(), 0, root(), modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = xcb_request_check(conn(), grab);
    if (error != nullptr) {
      std::free(error);
      return false;
    }
    xcb_ungrab_key(conn(), code, root(), modifiers);
    sync();
    return true;
  }

  // Writes the server's mapping of its highest keycode back unchanged: every
  // client gets a keyboard MappingNotify, and nothing really changes.
  void reannounce_keymap() {
    const xcb_keycode_t last = xcb_get_setup(conn())->max_keycode;
    xcb_get_keyboard_mapping_reply_t* map =
        xcb_get_keyboard_mapping_reply(conn(), xcb_get_keyboard_mapping(conn(), last, 1), nullptr);
    ASSERT_NE(map, nullptr);
    xcb_change_keyboard_mapping(conn(), 1, last, map->keysyms_per_keycode,
                                xcb_get_keyboard_mapping_keysyms(map));
    std::free(map);
    sync();
  }

  xcb_key_symbols_t* syms_ = nullptr;
  std::optional<StartedHotkeys> started_;
};

TEST_F(HotkeysTest, ChordFiresItsHotkeyOnce) {
  start({{"shift-cmd-4", ShotHotkey::Area}, {"shift-cmd-3", ShotHotkey::Fullscreen}}, false);
  area_chord();
  EXPECT_EQ(fired(1), std::vector{ShotHotkey::Area});
  // Ctrl+Shift+3 is the other chord; Ctrl+Alt+Shift+4 is neither.
  press_chord({kControlL, kShiftL, '3'});
  press_chord({kControlL, kAltL, kShiftL, '4'});
  EXPECT_EQ(fired(1), std::vector{ShotHotkey::Fullscreen});
}

// "cmd--" is Ctrl and the minus key, grabbed and fired as such; the window
// with the keyboard never sees it.
TEST_F(HotkeysTest, CtrlMinusIsGrabbedAndFires) {
  constexpr xcb_keysym_t kMinus = 0x2d;
  focused_window();
  start({{"cmd--", ShotHotkey::Area}}, true);
  EXPECT_FALSE(grab_is_free(kMinus, XCB_MOD_MASK_CONTROL)) << "Ctrl+minus is not grabbed";
  press_chord({kControlL, kMinus});
  EXPECT_EQ(fired(1), std::vector{ShotHotkey::Area});
  EXPECT_FALSE(window_got(kMinus));
}

TEST_F(HotkeysTest, HeldKeyFiresOnce) {
  start(kArea, false);
  down(kControlL);
  down(kShiftL);
  down('4');
  down('4');  // an auto-repeat
  up('4');
  up(kShiftL);
  up(kControlL);
  EXPECT_EQ(fired(1), std::vector{ShotHotkey::Area});
}

TEST_F(HotkeysTest, ConsumedChordNeverReachesTheFocusedWindow) {
  focused_window();
  start(kArea, true);
  area_chord();
  EXPECT_EQ(fired(1), std::vector{ShotHotkey::Area});
  EXPECT_FALSE(window_got('4'));

  // With Caps Lock and Num Lock on the chord is still taken.
  press_chord({kCapsLock});
  area_chord();
  press_chord({kNumLock});
  area_chord();
  press_chord({kCapsLock});
  area_chord();
  press_chord({kNumLock});
  EXPECT_EQ(fired(3), std::vector(3, ShotHotkey::Area));
  EXPECT_FALSE(window_got('4'));

  // Other keys pass.
  press_chord({kShiftL, '4'});
  EXPECT_TRUE(window_got('4'));
  EXPECT_TRUE(fired().empty());
}

// The server announces a mapping change at the first key press of a keyboard
// that was not the last to type (so at the first XTest press of a process),
// mostly with the very same map. While the hotkeys take such a notice in,
// the chord stays grabbed: another client that keeps trying to take the same
// grab meanwhile is refused every time, and the chord typed right after is
// still swallowed.
TEST_F(HotkeysTest, ConsumedChordStaysTakenThroughAMappingNotice) {
  focused_window();
  start(kArea, true);
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    reannounce_keymap();
    int taken = 0;
    for (int probe = 0; probe < 200; ++probe) taken += grab_is_free('4', kControlShift) ? 1 : 0;
    EXPECT_EQ(taken, 0) << "round " << round;
    area_chord();
  }
  EXPECT_EQ(fired(kRounds), std::vector(kRounds, ShotHotkey::Area));
  EXPECT_FALSE(window_got('4'));
}

TEST_F(HotkeysTest, UnconsumedChordReachesTheFocusedWindow) {
  focused_window();
  start(kArea, false);
  area_chord();
  EXPECT_EQ(fired(1), std::vector{ShotHotkey::Area});
  EXPECT_TRUE(window_got('4'));
}

TEST_F(HotkeysTest, UpdateChangesChordsAndConsume) {
  focused_window();
  start(kArea, false);
  hotkeys().update({{"shift-cmd-5", ShotHotkey::Window}}, true);
  area_chord();
  EXPECT_TRUE(fired().empty());
  EXPECT_TRUE(window_got('4'));
  press_chord({kControlL, kShiftL, '5'});
  EXPECT_EQ(fired(1), std::vector{ShotHotkey::Window});
  EXPECT_FALSE(window_got('5'));

  // Suspended: nothing fires, nothing is taken, the thread lives on.
  hotkeys().update({}, false);
  press_chord({kControlL, kShiftL, '5'});
  EXPECT_TRUE(fired().empty());
  EXPECT_TRUE(window_got('5'));
  EXPECT_FALSE(hotkeys().failed());

  hotkeys().update(kArea, true);
  area_chord();
  EXPECT_EQ(fired(1), std::vector{ShotHotkey::Area});
  EXPECT_FALSE(window_got('4'));
}

TEST_F(HotkeysTest, DoubleTapFiresOnlyWhenQuick) {
  start({{"double-shift", ShotHotkey::Fullscreen}}, true);
  tap(kShiftL);
  std::this_thread::sleep_for(60ms);
  tap(kShiftR);
  EXPECT_EQ(fired(1), std::vector{ShotHotkey::Fullscreen});

  tap(kShiftL);
  std::this_thread::sleep_for(450ms);
  tap(kShiftL);
  EXPECT_TRUE(fired().empty());

  // Held too long before the release (after a pause that ends what went before).
  std::this_thread::sleep_for(600ms);
  tap(kShiftL, 350ms);
  std::this_thread::sleep_for(60ms);
  tap(kShiftL);
  EXPECT_TRUE(fired().empty());
}

TEST_F(HotkeysTest, CapturingReportsDoubleTapsAndLetsChordsThrough) {
  focused_window();
  start({{"shift-cmd-4", ShotHotkey::Area}, {"double-alt", ShotHotkey::Window}}, true);
  hotkeys().set_capturing(true);
  const uint64_t generation = hotkeys().capture_generation();
  EXPECT_EQ(generation, 1u);

  area_chord();
  EXPECT_TRUE(window_got('4'));
  tap(kAltL);
  std::this_thread::sleep_for(60ms);
  tap(kAltL);
  auto captured = started_->captured.recv_timeout(1s);
  ASSERT_TRUE(captured);
  EXPECT_EQ(*captured, (HotkeyCapture{generation, "double-alt"}));
  EXPECT_TRUE(fired().empty());

  hotkeys().set_capturing(false);
  area_chord();
  EXPECT_EQ(fired(1), std::vector{ShotHotkey::Area});
  EXPECT_FALSE(window_got('4'));
}

TEST_F(HotkeysTest, DroppingReleasesTheGrabsAtOnce) {
  focused_window();
  start(kArea, true);
  started_.reset();
  area_chord();
  EXPECT_TRUE(window_got('4'));

  // A new instance can take the same chord straight away.
  start(kArea, true);
  area_chord();
  EXPECT_EQ(fired(1), std::vector{ShotHotkey::Area});
  EXPECT_FALSE(window_got('4'));
}

TEST_F(HotkeysTest, KeepAliveLeavesAHealthyThreadAlone) {
  start(kArea, false);
  hotkeys().ensure_alive();
  area_chord();
  EXPECT_EQ(fired(1), std::vector{ShotHotkey::Area});
}

// The hotkey threads of this process, found by the name each gives itself.
size_t hotkey_threads() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name == "orvel-shot-hotk";
  }
  return n;
}

// Waits up to ten seconds for `n` hotkey threads: a new thread names itself
// once it runs.
bool hotkey_threads_become(size_t n) {
  for (int i = 0; i < 1000 && hotkey_threads() != n; ++i) std::this_thread::sleep_for(10ms);
  return hotkey_threads() == n;
}

// The sockets this process holds open, its X connections among them.
size_t open_sockets() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
    n += !ec && target.string().starts_with("socket:");
  }
  return n;
}

// A thread that was waited for can still be listed by the kernel for a
// moment after it returned, so what shows that the drop waited is what the
// thread held: its two connections are closed by the time the handle is gone.
TEST_F(HotkeysTest, DroppingWaitsForTheThread) {
  ASSERT_TRUE(hotkey_threads_become(0));
  const size_t before = open_sockets();
  start(kArea, true);
  ASSERT_TRUE(hotkey_threads_become(1));
  // The thread's two connections, beside what the process keeps for itself.
  const size_t running = open_sockets();
  ASSERT_GE(running, before + 2);
  started_.reset();
  // Nothing of the handle runs on: no thread is left to use its connections.
  EXPECT_EQ(open_sockets(), running - 2);
  EXPECT_TRUE(hotkey_threads_become(0));

  // A restart by keep-alive waits for the thread it replaces too: only the
  // new thread's connections are open once it returns.
  start(kArea, true);
  ASSERT_TRUE(hotkey_threads_become(1));
  EXPECT_EQ(open_sockets(), running);
  hotkeys().update({{"ctrl-alt-5", ShotHotkey::Area}}, true);
  hotkeys().ensure_alive();
  EXPECT_EQ(open_sockets(), running);
  EXPECT_TRUE(hotkey_threads_become(1));
}

// Shutting down is final for the process, so it runs in a child of its own.
using HotkeysDeathTest = HotkeysTest;

TEST_F(HotkeysDeathTest, AServerThatGoesAwayLeavesTheProcessAlive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A server of its own, which ends while hotkeys listen on it.
        auto server = std::make_unique<test_support::PrivateXServer>();
        auto end = make_channel<bool>();
        set_hotkey_end_listener([told = end.first] { told.send(true); });
        std::optional<StartedHotkeys> own(GlobalHotkeys::start(kArea, true));
        const bool listened = !own->hotkeys.failed();
        server.reset();
        // The thread that lost its server says so, for a new one to be started.
        const bool said = end.second.recv_timeout(30s).has_value();
        // Asking for new chords writes to the dead connections.
        own->hotkeys.update({{"ctrl-alt-5", ShotHotkey::Area}}, true);
        own.reset();
        set_hotkey_end_listener({});
        std::exit(listened && said ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(HotkeysDeathTest, ShutdownReleasesGrabsAndStopsEverything) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        focused_window();
        start(kArea, true);
        shut_down_global_hotkeys();
        area_chord();
        bool ok = window_got('4') && fired().empty();
        // No thread starts any more, and keep-alive does not bring one back.
        StartedHotkeys again = GlobalHotkeys::start(kArea, true);
        again.hotkeys.ensure_alive();
        area_chord();
        ok = ok && window_got('4') && !again.fired.recv_timeout(300ms);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvel_capture
