// The input monitor against a private Xvfb, driven with XTest: the cursor
// poll, clicks and key presses with their names, stamps and the target filter.
#include <gtest/gtest.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/input_monitor.hpp"
#include "x11_fixture.hpp"

namespace orvel_capture {
namespace {

using namespace std::chrono_literals;
using glimara_test::NewWindow;

// Synthetic keys and buttons through XTest, as if a user pressed them.
class FakeInput {
 public:
  explicit FakeInput(xcb_connection_t* c) : c_(c), syms_(xcb_key_symbols_alloc(c)) {}
  ~FakeInput() { xcb_key_symbols_free(syms_); }

  xcb_keycode_t keycode(xcb_keysym_t sym) const {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms_, sym);
    const xcb_keycode_t first = codes ? codes[0] : 0;
    std::free(codes);
    return first;
  }
  void down(xcb_keysym_t sym) { fake(XCB_KEY_PRESS, keycode(sym)); }
  void up(xcb_keysym_t sym) { fake(XCB_KEY_RELEASE, keycode(sym)); }
  // Presses the keys in order and releases them in reverse.
  void chord(const std::vector<xcb_keysym_t>& syms) {
    for (xcb_keysym_t s : syms) down(s);
    for (auto it = syms.rbegin(); it != syms.rend(); ++it) up(*it);
  }
  void click(uint8_t button) {
    fake(XCB_BUTTON_PRESS, button);
    fake(XCB_BUTTON_RELEASE, button);
  }

 private:
  void fake(uint8_t type, uint8_t detail) {
    xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

  xcb_connection_t* c_;
  xcb_key_symbols_t* syms_;
};

constexpr xcb_keysym_t kControlL = 0xffe3;
constexpr xcb_keysym_t kShiftL = 0xffe1;
constexpr xcb_keysym_t kAltL = 0xffe9;
constexpr xcb_keysym_t kSuperL = 0xffeb;
constexpr xcb_keysym_t kCapsLock = 0xffe5;
constexpr xcb_keysym_t kKp7 = 0xffb7;  // on the keypad's Home key
constexpr xcb_keysym_t kPrint = 0xff61;

class InputMonitorTest : public glimara_test::X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    input_.emplace(conn());
  }
  void TearDown() override {
    monitor_.reset();
    input_.reset();
    X11Test::TearDown();
  }

  void spawn(ClockInstant start = ClockInstant::now(), TargetFilter filter = {}) {
    auto [tx, rx] = make_channel<CaptureEvent>();
    received_.emplace(std::move(rx));
    monitor_.emplace(spawn_event_monitor(
        start, [tx](CaptureEvent e) { tx.send(std::move(e)); }, filter));
    ASSERT_EQ(monitor_->warning(), std::nullopt);
  }

  // Collects events until `done` holds for the list or `timeout` passes.
  std::vector<CaptureEvent> collect(const std::function<bool(const std::vector<CaptureEvent>&)>& done,
                                    std::chrono::milliseconds timeout = 2000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(events_) && std::chrono::steady_clock::now() < deadline) {
      if (auto e = received_->recv_timeout(20ms)) events_.push_back(std::move(*e));
    }
    return events_;
  }
  // Everything that arrives within `quiet`.
  std::vector<CaptureEvent> settle(std::chrono::milliseconds quiet = 300ms) {
    return collect([](const auto&) { return false; }, quiet);
  }

  template <class T>
  static std::vector<T> only(const std::vector<CaptureEvent>& events) {
    std::vector<T> out;
    for (const CaptureEvent& e : events) {
      if (const T* v = e.get_if<T>()) out.push_back(*v);
    }
    return out;
  }
  static std::vector<std::string> key_words(const std::vector<CaptureEvent>& events) {
    std::vector<std::string> words;
    for (const auto& k : only<CaptureEvent::KeyPress>(events)) words.push_back(k.key);
    return words;
  }
  static auto has_keys(size_t n) {
    return [n](const std::vector<CaptureEvent>& e) { return only<CaptureEvent::KeyPress>(e).size() >= n; };
  }
  static auto has_clicks(size_t n) {
    return [n](const std::vector<CaptureEvent>& e) { return only<CaptureEvent::Click>(e).size() >= n; };
  }

  void focus(xcb_window_t window) {
    xcb_set_input_focus(conn(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
  }

  std::optional<FakeInput> input_;
  std::optional<Receiver<CaptureEvent>> received_;
  std::optional<EventMonitor> monitor_;
  std::vector<CaptureEvent> events_;
};

TEST_F(InputMonitorTest, CursorPollReportsTheFirstSampleAndEveryMove) {
  warp_pointer(10, 20);
  spawn();
  collect([](const auto& e) { return !e.empty(); });
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_[0], CaptureEvent(CaptureEvent::CursorMove{events_[0].t_ms(), 10, 20}));

  // A still pointer produces nothing more.
  EXPECT_EQ(settle(150ms).size(), 1u);

  warp_pointer(300, 400);
  collect([](const auto& e) { return e.size() >= 2; });
  const auto moves = only<CaptureEvent::CursorMove>(events_);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[1].x, 300);
  EXPECT_EQ(moves[1].y, 400);
}

TEST_F(InputMonitorTest, ClicksCarryTheButtonAndThePointer) {
  warp_pointer(300, 400);
  spawn();
  input_->click(1);
  input_->click(3);
  input_->click(2);
  input_->click(4);  // the wheel: no click
  input_->click(5);
  input_->click(8);  // back and forward buttons count as middle
  input_->click(9);
  collect(has_clicks(5));
  const auto clicks = only<CaptureEvent::Click>(settle(200ms));
  ASSERT_EQ(clicks.size(), 5u);
  const MouseButton expected[] = {MouseButton::Left, MouseButton::Right, MouseButton::Middle,
                                  MouseButton::Middle, MouseButton::Middle};
  for (size_t i = 0; i < clicks.size(); ++i) {
    EXPECT_EQ(clicks[i].button, expected[i]) << i;
    EXPECT_EQ(clicks[i].x, 300);
    EXPECT_EQ(clicks[i].y, 400);
  }
}

TEST_F(InputMonitorTest, KeyPressesAreNamedWithTheirHeldModifiers) {
  spawn();
  // Ctrl is the command key here, Alt option and Super control.
  input_->chord({kControlL, kShiftL, '4'});
  input_->chord({kSuperL, kAltL, 'a'});
  EXPECT_EQ(key_words(collect(has_keys(9))),
            (std::vector<std::string>{"command", "shift", "shift", "command", "4", "control", "option",
                                      "control", "option"}));
  collect(has_keys(10));
  EXPECT_EQ(key_words(events_).back(), "a");
}

TEST_F(InputMonitorTest, RepeatsAreDroppedAndUnnamedKeysGetTheirCode) {
  spawn();
  input_->down('x');
  input_->down('x');  // what the server's auto-repeat looks like
  input_->up('x');
  input_->chord({kKp7});
  input_->chord({kPrint});
  input_->chord({kCapsLock});  // locks: recorded
  input_->chord({kCapsLock});  // unlocks: not recorded
  input_->chord({kShiftL});    // a modifier alone is its own name, and its release is nothing
  const std::string print = "keycode:" + std::to_string(1000 + input_->keycode(kPrint));
  collect(has_keys(5));
  EXPECT_EQ(key_words(settle(200ms)),
            (std::vector<std::string>{"x", "keycode:89", print, "caps_lock", "shift"}));
}

TEST_F(InputMonitorTest, StampsFollowTheSessionClockAndNeverGoBack) {
  const ClockInstant start = ClockInstant::now();
  std::this_thread::sleep_for(30ms);
  spawn(start);
  const uint64_t before = SessionClock(start).t_ms();
  for (int i = 0; i < 5; ++i) {
    warp_pointer(static_cast<int16_t>(50 + i * 10), 50);
    input_->chord({'q'});
    input_->click(1);
    std::this_thread::sleep_for(20ms);
  }
  collect([](const auto& e) { return only<CaptureEvent::Click>(e).size() >= 5; });
  const uint64_t after = SessionClock(start).t_ms();
  ASSERT_EQ(only<CaptureEvent::Click>(events_).size(), 5u);
  ASSERT_EQ(only<CaptureEvent::KeyPress>(events_).size(), 5u);
  EXPECT_GE(events_.front().t_ms(), 30u);
  for (size_t i = 1; i < events_.size(); ++i) {
    EXPECT_LE(events_[i - 1].t_ms(), events_[i].t_ms()) << i;
  }
  for (const CaptureEvent& e : events_) {
    if (!e.is<CaptureEvent::CursorMove>()) {
      EXPECT_GE(e.t_ms(), before);
    }
    EXPECT_LE(e.t_ms(), after);
  }
}

TEST_F(InputMonitorTest, EventsBeforeTheSessionStartCarryZero) {
  const ClockInstant later = ClockInstant::from_ns(ClockInstant::now().as_ns() + 3600'000'000'000ull);
  spawn(later);
  input_->chord({'q'});
  input_->click(1);
  collect(has_clicks(1));
  for (const CaptureEvent& e : settle(200ms)) EXPECT_EQ(e.t_ms(), 0u) << e.type_word();
  EXPECT_EQ(only<CaptureEvent::Click>(events_).size(), 1u);
}

TEST_F(InputMonitorTest, TargetFilterKeepsClicksAndKeysOfOneProcess) {
  const xcb_window_t mine = create_window(NewWindow{.x = 0, .y = 0, .width = 200, .height = 200, .pid = 500});
  const xcb_window_t other =
      create_window(NewWindow{.x = 400, .y = 0, .width = 200, .height = 200, .pid = 501});
  focus(mine);
  spawn(ClockInstant::now(), TargetFilter{true, 500});

  // The event thread reads the pointer and the focus when a click or key
  // arrives, so each step waits for it before the next one changes them.
  const auto step = [&](const std::function<void()>& act) {
    act();
    settle(150ms);
  };
  step([&] { warp_pointer(100, 100); });
  step([&] { input_->click(1); });  // on its window: kept
  step([&] { warp_pointer(500, 100); });
  step([&] { input_->click(1); });  // on another process's window: dropped
  step([&] { warp_pointer(900, 600); });
  step([&] { input_->click(3); });      // on the bare root while its window is active: kept
  step([&] { input_->chord({'k'}); });  // to its focused window: kept
  step([&] { focus(other); });
  step([&] { input_->click(2); });      // on the bare root while another process is active: dropped
  step([&] { input_->chord({'j'}); });  // to another process's window: dropped
  step([&] { focus(XCB_WINDOW_NONE); });
  step([&] { input_->click(2); });  // nothing active: kept

  const auto clicks = only<CaptureEvent::Click>(events_);
  ASSERT_EQ(clicks.size(), 3u);
  EXPECT_EQ(clicks[0].x, 100);
  EXPECT_EQ(clicks[1].button, MouseButton::Right);
  EXPECT_EQ(clicks[2].button, MouseButton::Middle);
  EXPECT_EQ(key_words(events_), std::vector<std::string>{"k"});
  // The cursor path is never filtered.
  EXPECT_GE(only<CaptureEvent::CursorMove>(events_).size(), 3u);
}

TEST_F(InputMonitorTest, AThrowingSinkEndsDeliveryQuietly) {
  int calls = 0;
  monitor_.emplace(spawn_event_monitor(ClockInstant::now(),
                                       [&calls](CaptureEvent) {
                                         ++calls;
                                         throw std::runtime_error("sink failed");
                                       },
                                       {}));
  for (int i = 0; i < 3; ++i) {
    warp_pointer(static_cast<int16_t>(10 + 50 * i), 10);
    input_->click(1);
    std::this_thread::sleep_for(40ms);
  }
  monitor_.reset();
  EXPECT_EQ(calls, 1);
}

TEST_F(InputMonitorTest, StoppingIsPrompt) {
  spawn();
  const auto begin = std::chrono::steady_clock::now();
  monitor_->stop();
  // Nothing happens on the server: a stop that waited for an event would not
  // return. The bound is a loaded machine's, not a speed goal.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  // Stopping again, and dropping a stopped monitor, do nothing.
  monitor_->stop();
  monitor_.reset();
}

TEST(TargetFilter, AcceptsByTargetThenByFrontmostProcess) {
  struct Case {
    TargetFilter filter;
    int32_t target, frontmost;
    bool accepted;
  };
  const Case cases[] = {
      {{false, 500}, 501, 501, true},  // filter off
      {{true, 0}, 501, 501, true},     // no process to filter by
      {{true, 500}, 500, 501, true},   // aimed at the process
      {{true, 500}, 501, 500, false},  // aimed elsewhere
      {{true, 500}, 0, 500, true},     // unknown target, the process in front
      {{true, 500}, 0, 0, true},       // unknown target, nothing in front
      {{true, 500}, -1, 501, false},   // unknown target, another process in front
  };
  for (const Case& c : cases) {
    EXPECT_EQ(target_filter_accepts(c.filter, c.target, c.frontmost), c.accepted)
        << c.filter.enabled << " " << c.filter.pid << " " << c.target << " " << c.frontmost;
  }
}

TEST(KeycodeName, NamesEveryKnownCodeAndNumbersTheRest) {
  // clang-format off
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "a"}, {11, "b"}, {46, "m"}, {18, "1"}, {29, "0"}, {24, "="}, {27, "-"}, {30, "]"}, {33, "["},
      {41, ";"}, {44, "/"}, {47, "."}, {39, "'"}, {42, "\\"}, {43, ","}, {50, "`"}, {36, "return"},
      {48, "tab"}, {49, "space"}, {51, "delete"}, {53, "escape"}, {115, "home"}, {116, "page_up"},
      {117, "fwd_delete"}, {119, "end"}, {121, "page_down"}, {123, "arrow_left"}, {124, "arrow_right"},
      {125, "arrow_down"}, {126, "arrow_up"}, {54, "command"}, {55, "command"}, {56, "shift"}, {60, "shift"},
      {57, "caps_lock"}, {58, "option"}, {61, "option"}, {59, "control"}, {62, "control"}, {63, "fn"},
      {122, "f1"}, {120, "f2"}, {99, "f3"}, {118, "f4"}, {96, "f5"}, {111, "f12"}, {10, "keycode:10"},
      {52, "keycode:52"}, {89, "keycode:89"}, {114, "keycode:114"}, {127, "keycode:127"}, {-3, "keycode:-3"},
      {1107, "keycode:1107"},
  };
  // clang-format on
  for (const auto& [code, name] : cases) EXPECT_EQ(keycode_name(code), name) << code;
}

TEST(KeycodeName, ModifierNames) {
  for (const char* name : {"fn", "shift", "option", "command", "control", "caps_lock"}) {
    EXPECT_TRUE(is_modifier_name(name)) << name;
  }
  for (const char* name : {"cmd", "alt", "ctrl", "a", "caps", ""})
    EXPECT_FALSE(is_modifier_name(name)) << name;
}

}  // namespace
}  // namespace orvel_capture
