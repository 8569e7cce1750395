// The screenshot hotkeys end to end on a real X server with two monitors:
// chords and double taps typed through XTest reach the flows through the
// global hotkeys and the hotkey pump; the Print key family is grabbed only
// while the user lets the application take it over; the window picker
// session captures the chosen window; a self-timer cancelled in its last
// pause captures nothing; and a session closed without a capture leaves no
// one-shot action behind.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "capture/sources.hpp"
#include "capture/x11/exclusion.hpp"
#include "flows_x11_support.hpp"
#include "support/real_wiring.hpp"
#include "support/sandbox.hpp"
#include "support/x_resources.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/capture_visibility.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/native/x11.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/launch.hpp"
#include "ui/shell/pumps.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/flows/hotkey_flows.hpp"
#include "ui/windows/flows/timed_shot.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_services.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/shot_window_picker/shot_window_picker.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_capture::ShotHotkey;

// XTest and grabs on a connection of the test's own, as another client.
class Keyboard {
 public:
  Keyboard() : conn_(xcb_connect(nullptr, nullptr)), syms_(xcb_key_symbols_alloc(conn_)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  }
  ~Keyboard() {
    xcb_key_symbols_free(syms_);
    xcb_disconnect(conn_);
  }
  xcb_keycode_t code(xcb_keysym_t sym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms_, sym);
    const xcb_keycode_t c = codes ? codes[0] : 0;
    std::free(codes);
    return c;
  }
  void key(xcb_keysym_t sym, bool down) {
    xcb_test_fake_input(conn_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code(sym), XCB_CURRENT_TIME, XCB_NONE,
                        0, 0, 0);
    sync();
  }
  void chord(std::initializer_list<xcb_keysym_t> keys) {
    for (xcb_keysym_t k : keys) key(k, true);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) key(*it, false);
  }
  // Whether this client may grab `sym` with `modifiers` on the root: false
  // while another client holds that grab.
  bool can_grab(xcb_keysym_t sym, uint16_t modifiers) {
    const xcb_keycode_t c = code(sym);
    xcb_generic_error_t* e = xcb_request_check(
        conn_, xcb_grab_key_checked(conn_, 0, root_, modifiers, c, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const bool ok = e == nullptr;
    std::free(e);
    if (ok) xcb_ungrab_key(conn_, c, root_, modifiers);
    sync();
    return ok;
  }
  void hold(xcb_keysym_t sym, uint16_t modifiers) {
    xcb_grab_key(conn_, 0, root_, modifiers, code(sym), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    sync();
  }
  void release_all() {
    xcb_ungrab_key(conn_, XCB_GRAB_ANY, root_, XCB_MOD_MASK_ANY);
    sync();
  }
  void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

 private:
  xcb_connection_t* conn_;
  xcb_key_symbols_t* syms_;
  xcb_window_t root_ = 0;
};

// Keeps the event loop running for `ms` (for things that must NOT happen).
void run_for(int ms) {
  picker_test::wait_for([] { return false; }, std::chrono::milliseconds(ms));
}

class HotkeyFlowsX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { picker_test::start_environment(); }

  void SetUp() override {
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    i18n::init("en-US");
    orvel_app::settings::Settings s = flows_test::quiet_capture_settings(shots_.path());
    s.screenshot.takeover_prompted = true;
    state_ = std::make_unique<AppState>(s, nullptr);
    state_->permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
    state::set_app_state(state_.get());
    forget_shot_hotkey_presses();
    // Counts what the pump hands to the flows.
    wiring_.layer->dispatch_shot_hotkey = [this, real = wiring_.layer->dispatch_shot_hotkey](ShotHotkey h) {
      fired_.push_back(h);
      real(h);
    };
  }

  void TearDown() override {
    keyboard_.release_all();
    close_shot_pickers(*state_);
    close_shot_countdown(*state_);
    picker_test::wait_for([] {
      return !picker_test::pointer_grabbed_by_someone() && !picker_test::keyboard_grabbed_by_someone();
    });
    orvel_ui::work_pool().waitForDone(30000);
    state_->hotkeys.global.reset();
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state::set_app_state(nullptr);
    state_.reset();
  }

  void start_hotkeys() {
    ASSERT_TRUE(window_layer().start_shot_hotkeys) << "the flows provide the hotkey start";
    window_layer().start_shot_hotkeys();
    ASSERT_TRUE(state_->hotkeys.global);
    ASSERT_FALSE(state_->hotkeys.global->failed());
  }

  bool wait_area_pickers() {
    return picker_test::wait_for([&] {
      if (state_->registry.list(WindowGroup::ShotAreaPickers).size() != 2) return false;
      for (auto& h : state_->registry.list(WindowGroup::ShotAreaPickers)) {
        auto* v = qobject_cast<ShotAreaPickerView*>(h.data());
        if (!v || !v->has_still()) return false;
      }
      return picker_test::keyboard_grabbed_by_someone();
    });
  }

  void cancel_pickers() {
    picker_test::tap("Escape");
    ASSERT_TRUE(picker_test::wait_for([&] {
      return state_->registry.list(WindowGroup::ShotAreaPickers).empty() &&
             state_->registry.list(WindowGroup::ShotWindowPickers).empty() && !shot_picking_active();
    }));
  }

  test_support::TempDir config_{"hotkey-flows-config"};
  test_support::TempDir shots_{"hotkey-flows-shots"};
  std::unique_ptr<AppState> state_;
  // The application's own wiring for the whole test.
  test_support::RealWiring wiring_;
  std::vector<ShotHotkey> fired_;
  Keyboard keyboard_;
};

TEST_F(HotkeyFlowsX11, AreaChordOpensOnePickerPerDisplayInTheCaptureLayersOrder) {
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.takeover_prompted = false; });
  start_hotkeys();
  keyboard_.chord({XK_Shift_L, XK_Control_L, XK_4});  // "shift-cmd-4"
  ASSERT_TRUE(wait_area_pickers()) << "one picker per display, each with its still";
  EXPECT_EQ(state_->shot_flow.pick_mode, ShotPickMode::Capture);
  // Each picker's display index names, in the capture layer's list, the
  // display the picker covers.
  auto displays = orvel_capture::sources::list_displays();
  ASSERT_TRUE(displays && displays->size() == 2);
  std::vector<uint32_t> indexes;
  for (auto& h : state_->registry.list(WindowGroup::ShotAreaPickers)) {
    auto* v = qobject_cast<ShotAreaPickerView*>(h.data());
    ASSERT_TRUE(v);
    ASSERT_LT(v->display_index(), displays->size());
    const auto& d = (*displays)[v->display_index()];
    EXPECT_EQ(QPoint(static_cast<int>(d.x), static_cast<int>(d.y)), v->window()->geometry().topLeft());
    EXPECT_EQ(QSize(static_cast<int>(d.width), static_cast<int>(d.height)), v->window()->geometry().size());
    indexes.push_back(v->display_index());
  }
  EXPECT_NE(indexes[0], indexes[1]);
  EXPECT_TRUE(state_->registry.find(WindowSlot::Takeover))
      << "the unanswered question comes with the capture";
  // Screenshots leave the question out; a take records it like every other window.
  if (QWidget* found = state_->registry.find(WindowSlot::Takeover)) {
    QWidget* question = found->window();
    EXPECT_TRUE(native::is_excluded(question));
    native::RECORDING_ACTIVE = true;
    native::apply_capture_visibility();
    EXPECT_FALSE(native::is_excluded(question)) << "a take records the question";
    native::RECORDING_ACTIVE = false;
    native::apply_capture_visibility();
    EXPECT_TRUE(native::is_excluded(question));
  }
  cancel_pickers();
  EXPECT_TRUE(state_->registry.find(WindowSlot::Takeover)) << "the prompt stays until answered";
}

TEST_F(HotkeyFlowsX11, AHeldChordFiresOnceAndADoubleTappedModifierFiresItsHotkey) {
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.shortcuts.screenshot.window = "double-shift"; });
  start_hotkeys();

  // A held key: the server repeats it, and the test presses it again on top.
  keyboard_.key(XK_Shift_L, true);
  keyboard_.key(XK_Control_L, true);
  keyboard_.key(XK_6, true);  // "shift-cmd-6", the previous area
  ASSERT_TRUE(picker_test::wait_for([&] { return !fired_.empty(); }));
  for (int i = 0; i < 3; ++i) {
    keyboard_.key(XK_6, true);
    run_for(150);
  }
  run_for(800);
  keyboard_.key(XK_6, false);
  keyboard_.key(XK_Control_L, false);
  keyboard_.key(XK_Shift_L, false);
  run_for(300);
  EXPECT_EQ(fired_, std::vector<ShotHotkey>{ShotHotkey::PreviousArea}) << "one press, one request";
  ASSERT_TRUE(wait_area_pickers()) << "no previous area: the area pickers open";
  cancel_pickers();

  // Two quick taps of Shift: the window picker.
  fired_.clear();
  keyboard_.key(XK_Shift_L, true);
  keyboard_.key(XK_Shift_L, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  keyboard_.key(XK_Shift_L, true);
  keyboard_.key(XK_Shift_L, false);
  ASSERT_TRUE(picker_test::wait_for(
      [&] { return state_->registry.list(WindowGroup::ShotWindowPickers).size() == 2; }));
  EXPECT_EQ(fired_, std::vector<ShotHotkey>{ShotHotkey::Window});
  ASSERT_TRUE(picker_test::wait_for([] { return picker_test::keyboard_grabbed_by_someone(); }));
  cancel_pickers();
}

// The Print key with no modifier, Shift and Alt: the desktop's screenshot keys.
constexpr uint16_t kPrintVariants[] = {0, XCB_MOD_MASK_SHIFT, XCB_MOD_MASK_1};

TEST_F(HotkeyFlowsX11, TakeoverGrabsThePrintFamilyAndLetsGoWhenSwitchedOff) {
  // The window manager may bind some of them itself (openbox's stock
  // configuration binds Print and Alt+Print); here another client surely
  // holds those two, and Shift+Print is free.
  Keyboard desktop;
  desktop.hold(XK_Print, 0);
  desktop.hold(XK_Print, XCB_MOD_MASK_1);
  const std::vector<uint16_t> free_before = {XCB_MOD_MASK_SHIFT};
  ASSERT_TRUE(keyboard_.can_grab(XK_Print, XCB_MOD_MASK_SHIFT));
  state_->settings.change_unwritten([&](orvel_app::settings::Settings& s) {
    s.screenshot.takeover_prompted = false;
    s.screenshot.hotkey_takeover = true;
  });
  start_hotkeys();
  for (uint16_t m : free_before) EXPECT_FALSE(keyboard_.can_grab(XK_Print, m)) << "taken over: " << m;

  // Shift+Print is the area.
  keyboard_.chord({XK_Shift_L, XK_Print});
  ASSERT_TRUE(wait_area_pickers());
  EXPECT_EQ(fired_, std::vector<ShotHotkey>{ShotHotkey::Area});
  cancel_pickers();

  // "Keep Custom Keys": the grabs go with the next event, and the answer stays.
  ASSERT_TRUE(picker_test::wait_for([&] { return state_->registry.find(WindowSlot::Takeover) != nullptr; }));
  apply_shot_takeover_choice(*state_, false);
  EXPECT_FALSE(state_->registry.find(WindowSlot::Takeover));
  EXPECT_TRUE(state_->settings->screenshot.takeover_prompted);
  EXPECT_FALSE(state_->settings->screenshot.hotkey_takeover);
  ASSERT_TRUE(picker_test::wait_for([&] {
    for (uint16_t m : free_before)
      if (!keyboard_.can_grab(XK_Print, m)) return false;
    return true;
  })) << "switched off, the desktop's own keys are free again";
  const auto saved = orvel_app::settings::Settings::load();
  EXPECT_TRUE(saved.screenshot.takeover_prompted);
  EXPECT_FALSE(saved.screenshot.hotkey_takeover);
  // The chords Glimara acts on are taken, takeover or not: Ctrl+Shift+4 must
  // not also type "$" into the focused window.
  EXPECT_FALSE(keyboard_.can_grab(XK_4, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL));
}

// Take Over while another client (here standing in for the window manager)
// holds Print and Alt+Print: the application says which keys it could not
// take, in the user's language.
TEST_F(HotkeyFlowsX11, TakeOverTellsWhichPrintKeysAnotherProgramHolds) {
  Keyboard desktop;
  desktop.hold(XK_Print, 0);
  desktop.hold(XK_Print, XCB_MOD_MASK_1);
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.takeover_prompted = false; });
  start_hotkeys();
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(locale);
    close_shot_toast();
    apply_shot_takeover_choice(*state_, true);
    const QString want =
        i18n::t_arg_shared("shot-takeover-key-held", "key",
                           QStringLiteral("Print") + i18n::t("list-separator") + QStringLiteral("Alt+Print"));
    EXPECT_TRUE(picker_test::wait_for([&] {
      return current_shot_toast() && current_shot_toast()->message() == want;
    })) << locale
        << ": " << (current_shot_toast() ? current_shot_toast()->message().toStdString() : "no toast");
    apply_shot_takeover_choice(*state_, false);
  }
  i18n::init("en-US");
}

// A new user's first shot: the takeover question comes with it, but the
// frozen screen the pickers show (and capture from) does not contain it.
TEST_F(HotkeyFlowsX11, TheTakeoverQuestionIsNotInTheFirstShot) {
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.takeover_prompted = false; });
  start_hotkeys();
  keyboard_.chord({XK_Shift_L, XK_Control_L, XK_4});
  ASSERT_TRUE(wait_area_pickers());
  ASSERT_TRUE(picker_test::wait_for([&] { return state_->registry.find(WindowSlot::Takeover) != nullptr; }));
  const QRect prompt = state_->registry.find(WindowSlot::Takeover)->geometry();
  int wrong = 0, seen = 0;
  for (auto& h : state_->registry.list(WindowGroup::ShotAreaPickers)) {
    auto* v = qobject_cast<ShotAreaPickerView*>(h.data());
    ASSERT_TRUE(v && v->frozen_still());
    const auto& still = *v->frozen_still();
    const QRect area = prompt.intersected(v->window()->geometry());
    for (int y = area.top(); y <= area.bottom(); y += 3) {
      for (int x = area.left(); x <= area.right(); x += 3) {
        const int cx = x - v->window()->geometry().x(), cy = y - v->window()->geometry().y();
        const uint8_t* px = still.bgra.data() + (size_t(cy) * still.width + size_t(cx)) * 4;
        const uint32_t rgb = uint32_t(px[2]) << 16 | uint32_t(px[1]) << 8 | px[0];
        ++seen;
        if (rgb != picker_test::pattern_rgb(x, y)) ++wrong;
      }
    }
  }
  EXPECT_GT(seen, 1000);
  EXPECT_EQ(wrong, 0) << "the still shows the question's window where the desktop is";
  cancel_pickers();
}

TEST_F(HotkeyFlowsX11, PrintKeysHeldByAnotherClientAreSaidOnceAndTheOtherChordsKeepWorking) {
  // Another client holds every Print chord (those the window manager holds
  // already stay its own).
  Keyboard desktop;
  for (uint16_t m : kPrintVariants) desktop.hold(XK_Print, m);
  const size_t held = std::size(kPrintVariants);
  const size_t before = orvel_capture::hotkeys_held_elsewhere();
  start_hotkeys();
  EXPECT_EQ(orvel_capture::hotkeys_held_elsewhere(), before + held) << "each key another client holds, once";
  rebuild_shot_hotkeys(*state_);
  rebuild_shot_hotkeys(*state_);
  EXPECT_EQ(orvel_capture::hotkeys_held_elsewhere(), before + held) << "said once, not at every rebuild";
  keyboard_.chord({XK_Shift_L, XK_Control_L, XK_4});
  ASSERT_TRUE(wait_area_pickers()) << "the user's own chords still work";
  EXPECT_EQ(fired_, std::vector<ShotHotkey>{ShotHotkey::Area});
  cancel_pickers();
}

TEST_F(HotkeyFlowsX11, TheRepeatAndRePressRulesAbsorbAPressDeliveredTwice) {
  dispatch_shot_hotkey(*state_, ShotHotkey::Area);
  dispatch_shot_hotkey(*state_, ShotHotkey::Area);  // the key binding's copy of the same press
  ASSERT_TRUE(wait_area_pickers());
  std::vector<QPointer<QWidget>> first(state_->registry.list(WindowGroup::ShotAreaPickers).begin(),
                                       state_->registry.list(WindowGroup::ShotAreaPickers).end());
  forget_shot_hotkey_presses();
  dispatch_shot_hotkey(*state_, ShotHotkey::Area);  // a new press while the pickers are open
  for (size_t i = 0; i < first.size(); ++i)
    EXPECT_EQ(first[i], state_->registry.list(WindowGroup::ShotAreaPickers)[i]) << "kept open";
  // Another mode replaces them.
  dispatch_shot_hotkey(*state_, ShotHotkey::CaptureText);
  ASSERT_TRUE(wait_area_pickers());
  EXPECT_EQ(state_->shot_flow.pick_mode, ShotPickMode::Ocr);
  cancel_pickers();
}

TEST_F(HotkeyFlowsX11, TheWindowPickerCapturesOnlyTheChosenWindow) {
  // A white window of another client, wherever openbox put it.
  picker_test::OtherWindow other(150, 120, 300, 200, "chosen window");
  std::optional<orvel_capture::WindowInfo> target;
  ASSERT_TRUE(picker_test::wait_for(
      [&] {
        for (const auto& w :
             orvel_capture::sources::list_windows().value_or(std::vector<orvel_capture::WindowInfo>{}))
          if (w.id == other.id()) target = w;
        return target.has_value();
      },
      std::chrono::seconds(60)))
      << other.describe();
  dispatch_shot_hotkey(*state_, ShotHotkey::Window);
  ASSERT_TRUE(picker_test::wait_for(
      [&] { return state_->registry.list(WindowGroup::ShotWindowPickers).size() == 2; }));
  ASSERT_TRUE(picker_test::wait_for([&] {
    for (auto& h : state_->registry.list(WindowGroup::ShotWindowPickers)) {
      auto* v = qobject_cast<ShotWindowPickerView*>(h.data());
      if (!v || !v->has_backdrop()) return false;
    }
    return picker_test::pointer_grabbed_by_someone();
  }));
  const int cx = static_cast<int>(target->x) + static_cast<int>(target->width) / 2;
  const int cy = static_cast<int>(target->y) + static_cast<int>(target->height) / 2;
  picker_test::move_pointer(cx, cy);
  ASSERT_TRUE(picker_test::wait_for([&] {
    for (auto& h : state_->registry.list(WindowGroup::ShotWindowPickers)) {
      auto* v = qobject_cast<ShotWindowPickerView*>(h.data());
      if (!v || v->hovered_window() != target->id) return false;
    }
    return true;
  })) << "every picker agrees on the hovered window";
  picker_test::press_button(1, true);
  picker_test::press_button(1, false);
  ASSERT_TRUE(picker_test::wait_for([&] { return !state_->latest_shot.empty(); }, std::chrono::seconds(30)));
  const CapturedShot shot = *state_->latest_shot.whole();
  ASSERT_EQ(shot.width, target->width);
  ASSERT_EQ(shot.height, target->height);
  // What the screen shows in the window's frame (here the test pattern lies
  // above it), pixel for pixel: none of the pickers' dimming or outline.
  int wrong = 0;
  const auto& px = *shot.pixels;
  for (uint32_t y = 0; y < shot.height; ++y)
    for (uint32_t x = 0; x < shot.width; ++x) {
      const uint8_t* p = &px[(size_t{y} * shot.width + x) * 4];
      const uint32_t rgb = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
      if (rgb != picker_test::pattern_rgb(static_cast<int>(target->x + x), static_cast<int>(target->y + y)))
        ++wrong;
    }
  EXPECT_EQ(wrong, 0) << "only the window's frame, as the screen shows it";
  ASSERT_TRUE(state_->settings->screenshot.last_area);
  EXPECT_EQ(state_->settings->screenshot.last_area->width, target->width);
  EXPECT_TRUE(state_->registry.list(WindowGroup::ShotWindowPickers).empty());
  EXPECT_TRUE(picker_test::wait_for([] { return !picker_test::pointer_grabbed_by_someone(); }));
}

// A session that ends without a capture takes nothing: a box under 8x8 is
// no capture, and the cancel that follows ends the session with the action
// it was opened with; the window picker does the same, and hands back the
// one-shot text choice.
TEST_F(HotkeyFlowsX11, SessionsClosedWithoutACaptureTakeNothing) {
  open_shot_area_picker_with(*state_, ShotPickMode::Capture, std::nullopt, AfterCaptureAction::Annotate);
  ASSERT_TRUE(wait_area_pickers());
  // The drag must reach the pickers, not the desktop they are opening over.
  ASSERT_TRUE(picker_test::wait_for([] { return picker_test::pointer_grabbed_by_someone(); }));
  picker_test::move_pointer(300, 300);
  run_for(100);
  picker_test::press_button(1, true);
  picker_test::move_pointer(303, 302);
  picker_test::move_pointer(305, 305);
  run_for(100);
  picker_test::press_button(1, false);
  run_for(300);
  EXPECT_EQ(state_->registry.list(WindowGroup::ShotAreaPickers).size(), 2u)
      << "a 5x5 box is discarded, the pickers stay";
  cancel_pickers();
  EXPECT_TRUE(picker_test::wait_for(
      [&] { return state_->registry.list(WindowGroup::ShotAreaPickers).empty() && !shot_picking_active(); }));
  EXPECT_FALSE(state_->latest_shot);

  state_->shot_flow.ocr_keep_linebreaks = false;
  open_shot_window_picker(*state_, AfterCaptureAction::Annotate);
  ASSERT_TRUE(picker_test::wait_for(
      [&] { return state_->registry.list(WindowGroup::ShotWindowPickers).size() == 2; }));
  ASSERT_TRUE(picker_test::wait_for([] { return picker_test::keyboard_grabbed_by_someone(); }));
  cancel_pickers();
  ASSERT_TRUE(picker_test::wait_for([&] { return state_->shot_flow.ocr_keep_linebreaks; }));
  EXPECT_FALSE(state_->latest_shot);
  EXPECT_TRUE(state_->registry.list(WindowGroup::Editors).empty());
}

TEST_F(HotkeyFlowsX11, ATimedShotCapturesWhenItsCountEndsUnlessCancelledInTheLastPause) {
  const LiveSource area = LiveSource::Area{100, 120, 64, 48};
  // Uncancelled: the area after one second, with the action it was given.
  start_timed_shot_target(*state_, flows_host(*state_), 0, area, AfterCaptureAction::Copy);
  ASSERT_TRUE(state_->registry.find(WindowSlot::ShotCountdown));
  ASSERT_TRUE(state_->registry.find(WindowSlot::TimedHighlight)) << "an area countdown outlines the area";
  ASSERT_TRUE(picker_test::wait_for([&] { return !state_->latest_shot.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(state_->latest_shot.whole()->width, 64u);
  EXPECT_FALSE(state_->registry.find(WindowSlot::ShotCountdown));
  EXPECT_FALSE(state_->registry.find(WindowSlot::TimedHighlight));
  state_->latest_shot.clear();

  // Cancelled as the count ends: the pill closes, the 80 ms pause begins, and
  // the cancel lands inside it.
  start_timed_shot_target(*state_, flows_host(*state_), 1, area, std::nullopt);
  QWidget* pill = state_->registry.find(WindowSlot::ShotCountdown);
  ASSERT_TRUE(pill);
  struct OnHide : QObject {
    AppState* app;
    bool cancelled = false;
    explicit OnHide(AppState* a) : app(a) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Hide && !cancelled) {
        cancelled = true;
        QTimer::singleShot(0, [a = app] { cancel_timed_shot(*a); });
      }
      return false;
    }
  } on_hide(state_.get());
  pill->installEventFilter(&on_hide);
  ASSERT_TRUE(picker_test::wait_for([&] { return on_hide.cancelled; }, std::chrono::seconds(10)));
  run_for(1000);
  EXPECT_FALSE(state_->latest_shot) << "the cancel in the last pause stops the capture";
  EXPECT_FALSE(state_->registry.find(WindowSlot::ShotCountdown));
}

}  // namespace

namespace {

// An append session whose editor is gone by the time the capture is there:
// the capture opens in an editor of its own, and the session ends; a
// cancelled append session ends as well.
TEST_F(HotkeyFlowsX11, AnAppendSessionEndsWithItsCaptureOrItsCancel) {
  orvel_ui::wiring::TestDouble<WindowFlows> flows;
  std::optional<CapturedShot> opened;
  flows->open_shot_annotate = [&](AppState*, CapturedShot shot) { opened = std::move(shot); };
  state_->shot_flow.append_target = 7;
  open_shot_area_picker_with(*state_, ShotPickMode::Append);
  ASSERT_TRUE(wait_area_pickers());
  cancel_pickers();
  EXPECT_TRUE(picker_test::wait_for([&] { return !state_->shot_flow.append_target.has_value(); }))
      << "the cancel ends the append session";
  EXPECT_FALSE(state_->latest_shot);

  state_->shot_flow.append_target = 7;
  open_shot_area_picker_with(*state_, ShotPickMode::Append);
  ASSERT_TRUE(wait_area_pickers());
  ShotAreaPickerView* v = nullptr;
  for (auto& h : state_->registry.list(WindowGroup::ShotAreaPickers)) {
    auto* p = qobject_cast<ShotAreaPickerView*>(h.data());
    if (p && p->window()->geometry().contains(200, 200)) v = p;
  }
  ASSERT_TRUE(v);
  picker_test::move_pointer(200, 200);
  ASSERT_TRUE(picker_test::wait_for(
      [&] { return v->hover() && v->hover()->toPoint() == v->mapFromGlobal(QPoint(200, 200)); }));
  picker_test::press_button(1, true);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->dragging(); }));
  picker_test::move_pointer(260, 250);
  picker_test::move_pointer(320, 290);
  ASSERT_TRUE(picker_test::wait_for(
      [&] { return v->sel_end() && v->sel_end()->toPoint() == v->mapFromGlobal(QPoint(320, 290)); }));
  picker_test::press_button(1, false);
  const bool got = picker_test::wait_for([&] { return opened.has_value(); }, std::chrono::seconds(30));
  ASSERT_TRUE(got) << "the capture opens in a new editor";
  EXPECT_EQ(opened->width, 120u);
  EXPECT_EQ(opened->height, 90u);
  EXPECT_FALSE(opened->saved_path) << "an appended capture is never saved";
  EXPECT_FALSE(state_->shot_flow.append_target);
  EXPECT_FALSE(state_->latest_shot) << "not the ordinary after-capture path";
}

// A toast shown while the self-timer counts down (a shot saved a moment
// earlier, say) sits above the pill; the count goes on and ends in its
// capture.
TEST_F(HotkeyFlowsX11, AToastDuringASelfTimerLeavesTheCountRunningAndTheShotIsTaken) {
  const LiveSource area = LiveSource::Area{100, 120, 64, 48};
  start_timed_shot_target(*state_, flows_host(*state_), 2, area, AfterCaptureAction::Copy);
  QPointer<QWidget> pill = state_->registry.find(WindowSlot::ShotCountdown);
  ASSERT_TRUE(pill);
  ASSERT_TRUE(picker_test::wait_for([&] { return pill && pill->window()->isVisible(); }));

  QPointer<ShotToastView> toast = open_shot_toast("Saved");
  ASSERT_TRUE(toast);
  ASSERT_TRUE(picker_test::wait_for([&] { return toast && toast->placed(); }));
  ASSERT_TRUE(pill) << "the toast leaves the pill on screen";
  EXPECT_TRUE(state_->registry.find(WindowSlot::TimedHighlight)) << "and the outline of its area";
  // Qt's idea of a new window's frame follows the server's notices, and on a
  // loaded machine the ones for where the toast was first put arrive after
  // its move: wait for the frame to settle before judging it.
  QRect pill_frame, toast_frame;
  const bool above = picker_test::wait_for([&] {
    if (!toast || !pill) return false;
    pill_frame = pill->window()->geometry();
    toast_frame = toast->window()->geometry();
    return !toast_frame.intersects(pill_frame) && toast_frame.bottom() <= pill_frame.top();
  });
  EXPECT_TRUE(above) << "the toast sits above the pill: toast " << toast_frame.y() << "+"
                     << toast_frame.height() << ", pill " << pill_frame.y();

  ASSERT_TRUE(picker_test::wait_for([&] { return !state_->latest_shot.empty(); }, std::chrono::seconds(30)))
      << "the count ends in its capture";
  EXPECT_EQ(state_->latest_shot.whole()->width, 64u);
  EXPECT_EQ(state_->latest_shot.whole()->height, 48u);
}

// A pill opened a moment before the toast may not be where Qt believes yet:
// its window manager's word can come late on a loaded machine. The toast
// placed meanwhile moves above the pill once Qt learns where it is.
TEST_F(HotkeyFlowsX11, AToastPlacedBeforeThePillsPositionIsKnownMovesAboveItWhenItIs) {
  start_timed_shot_target(*state_, flows_host(*state_), 60, std::nullopt, AfterCaptureAction::Copy);
  QPointer<QWidget> pill = state_->registry.find(WindowSlot::ShotCountdown);
  ASSERT_TRUE(pill);
  QWidget* pill_window = pill->window();
  const auto id = native::x11::window_of(pill_window);
  ASSERT_TRUE(id);
  ASSERT_TRUE(picker_test::wait_for([&] {
    return native::x11::frame_of(*id).has_value() && !native::resync_window_position(pill_window);
  })) << "the window manager has framed the pill, and Qt knows where";
  const QRect settled = pill_window->geometry();

  // What Qt believes of a window the manager has not placed yet, told again
  // until it holds: the window's own checks of its place may undo it.
  xcb_configure_notify_event_t event{};
  event.response_type = XCB_CONFIGURE_NOTIFY;
  event.event = *id;
  event.window = *id;
  event.width = static_cast<uint16_t>(pill_window->width());
  event.height = static_cast<uint16_t>(pill_window->height());
  char bytes[32] = {};
  std::memcpy(bytes, &event, sizeof event);
  xcb_connection_t* c = native::x11::connection();
  // The toast opens, and places itself, while Qt believes that.
  QPointer<ShotToastView> toast;
  ASSERT_TRUE(picker_test::wait_for([&] {
    if (pill_window->geometry().topLeft() != QPoint(0, 0)) {
      xcb_send_event(c, 0, *id, XCB_EVENT_MASK_STRUCTURE_NOTIFY, bytes);
      xcb_flush(c);
      return false;
    }
    toast = open_shot_toast("Saved");
    return true;
  }));
  ASSERT_TRUE(toast && toast->placed());
  native::resync_window_position(pill_window);
  QRect toast_frame;
  const bool above = picker_test::wait_for([&] {
    if (!toast) return false;
    toast_frame = toast->window()->geometry();
    return pill_window->geometry() == settled && toast_frame.bottom() < settled.top();
  });
  EXPECT_TRUE(above) << "toast " << toast_frame.y() << "+" << toast_frame.height() << ", pill "
                     << settled.y();
  cancel_timed_shot(*state_);
}

}  // namespace

namespace {

// A day of shots, in small: sessions opened by the chord and cancelled, and
// full-screen captures saved, one after another. Whatever a session takes
// on the X server (windows, pixmaps, pictures, GCs, shared memory) and in the
// lists the next session walks (the capture layer's windows left out of
// stills, the application's widgets) it gives back: a tray instance that
// lives for weeks opens its pickers as fast as a fresh one.
TEST_F(HotkeyFlowsX11, PickerSessionsAndCapturesLeaveNothingBehind) {
  namespace fs = std::filesystem;
  start_hotkeys();
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  QWidget probe;
  probe.winId();
  const std::optional<uint32_t> client = test_support::client_of(c, static_cast<uint32_t>(probe.winId()));
  ASSERT_TRUE(client) << "the server answers X-Resource and knows the application's client";
  size_t saved = 0;
  const auto shot = [&](int i) {
    keyboard_.chord({XK_Shift_L, XK_Control_L, XK_4});
    ASSERT_TRUE(wait_area_pickers()) << "session " << i;
    cancel_pickers();
    capture_fullscreen_under_pointer(*state_, AfterCaptureAction::Save);
    ++saved;
    ASSERT_TRUE(picker_test::wait_for(
        [&] {
          size_t n = 0;
          for (const auto& e : fs::recursive_directory_iterator(shots_.path()))
            n += e.path().extension() == ".png";
          return n >= saved;
        },
        std::chrono::seconds(60)))
        << "capture " << i << " reached the folder";
  };
  struct Held {
    std::map<std::string, uint32_t> server;
    size_t left_out = 0;
    size_t widgets = 0;
  };
  const auto held = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return Held{test_support::client_resources(c, *client), orvel_capture::x11::excluded_windows().size(),
                static_cast<size_t>(QApplication::allWidgets().size())};
  };
  // The first sessions make what every later one reuses (the picker frames,
  // the spare still).
  for (int i = 0; i < 2; ++i) shot(i);
  const Held before = held();
  ASSERT_FALSE(before.server.empty());
  for (int i = 2; i < 10; ++i) shot(i);
  // What the last session let go of may still be on its way (a deferred
  // deletion, a window the server destroys after the request).
  const auto grown = [&](const Held& now) {
    std::string out;
    for (const auto& [kind, count] : now.server) {
      const auto was = before.server.find(kind);
      if (count > (was == before.server.end() ? 0u : was->second))
        out += kind + " " + std::to_string(was == before.server.end() ? 0u : was->second) + " -> " +
               std::to_string(count) + "; ";
    }
    if (now.left_out > before.left_out) out += "windows left out of stills; ";
    if (now.widgets > before.widgets)
      out += "widgets " + std::to_string(before.widgets) + " -> " + std::to_string(now.widgets) + "; ";
    return out;
  };
  Held after;
  picker_test::wait_for([&] { return grown(after = held()).empty(); }, std::chrono::seconds(30));
  EXPECT_EQ(grown(after), "") << "after 8 more sessions and captures";
  xcb_disconnect(c);
}

// The whole-screen paints of each picker, counted for every picker ever
// painted while it watches.
class WholePaints : public QObject {
 public:
  WholePaints() { QCoreApplication::instance()->installEventFilter(this); }
  ~WholePaints() override { QCoreApplication::instance()->removeEventFilter(this); }
  std::map<const QObject*, int> count;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* v = qobject_cast<ShotAreaPickerView*>(watched);
    if (v != nullptr && event->type() == QEvent::Paint &&
        QRegion(v->rect()).subtracted(static_cast<QPaintEvent*>(event)->region()).isEmpty())
      ++count[v];
    return false;
  }
};

// The pickers the chord opens hold the screen as it was at the press: each
// paints its whole screen of still and dim once. Qt's repaint of a widget it
// shows and the repaint a gained focus asks for came after the exposure had
// painted it, each painting it whole again before the user saw the first
// frame.
TEST_F(HotkeyFlowsX11, TheChordsPickersPaintTheirWholeScreenOnce) {
  start_hotkeys();
  WholePaints paints;
  keyboard_.chord({XK_Shift_L, XK_Control_L, XK_4});
  ASSERT_TRUE(wait_area_pickers());
  std::vector<QPointer<ShotAreaPickerView>> views;
  for (auto& h : state_->registry.list(orvel_ui::WindowGroup::ShotAreaPickers))
    views.emplace_back(qobject_cast<ShotAreaPickerView*>(h.data()));
  ASSERT_TRUE(picker_test::wait_for([&] {
    return std::ranges::all_of(views, [](const auto& v) { return v && v->painted_whole_since_shown(); });
  })) << "every picker is painted";
  // What the show, the exposure and the focus left queued is through.
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  for (const auto& v : views) {
    ASSERT_TRUE(v);
    EXPECT_EQ(paints.count[v.data()], 1)
        << "the picker at " << v->window()->geometry().x() << " painted whole";
  }
  cancel_pickers();
}

}  // namespace
