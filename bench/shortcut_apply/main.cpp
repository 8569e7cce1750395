// From a screenshot shortcut changed on the settings page to the new global
// grab being active and the old one released, on a private 1920x1080 Xvfb
// with openbox: the Area row records a new chord through the page's own key
// path (the save, the key bindings and the hotkey grabs all run), and the
// clock stops when another client finds the new chord held and the old one
// free. After each run, untimed, an XTest press of the new chord has to open
// the area picker. Median of 20.
//
// Usage: bench_shortcut_apply [runs]
// Goal: under 100 ms.
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <QtWidgets/QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/bench_util.hpp"
#include "support/goals.hpp"
#include "support/picker_display.hpp"
#include "support/x_session.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/flows/hotkey_flows.hpp"
#include "ui/windows/settings/settings_view.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"
#include "ui/windows/wiring.hpp"
#include "ui/wiring.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_ui::windows::settings_window;

// Whether another client holds Ctrl+Alt+`digit` (without lock modifiers): a
// grab of our own fails with BadAccess exactly then. A grab that succeeds is
// given back at once.
bool held_by_someone(bench_util::Input& x, xcb_keysym_t digit) {
  xcb_key_symbols_t* syms = xcb_key_symbols_alloc(x.conn());
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, digit);
  const xcb_keycode_t code = codes ? codes[0] : 0;
  std::free(codes);
  xcb_key_symbols_free(syms);
  const uint16_t mods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
  xcb_generic_error_t* error = xcb_request_check(
      x.conn(),
      xcb_grab_key_checked(x.conn(), 0, x.root(), mods, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  const bool held = error != nullptr;
  std::free(error);
  if (!held) {
    xcb_ungrab_key(x.conn(), code, x.root(), mods);
    x.sync();
  }
  return held;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  bench_util::PickerDisplay display;
  QApplication app(argc, argv);
  i18n::init("en-US");

  orvel_app::settings::Settings s;
  s.screenshot.takeover_prompted = true;
  s.screenshot.picker_dwell_ms = 0;
  s.shortcuts.screenshot.area = "alt-cmd-9";
  AppState state(s, nullptr);
  state.permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
  state::set_app_state(&state);
  wiring::install(make_window_layer());
  wiring::install(make_window_flows());
  wiring::install(make_capture_services());
  window_layer().start_shot_hotkeys();
  if (!state.hotkeys.global || state.hotkeys.global->failed()) {
    std::fprintf(stderr, "shortcut_apply: the global hotkeys did not start\n");
    return 2;
  }
  SettingsView view(&state);
  view.resize(900, 700);
  view.show();
  view.open_on_page(SettingsPage::Screenshot);
  bench_util::pump_until([] { return false; }, std::chrono::milliseconds(200));
  bench_util::Input x;

  std::vector<double> times;
  xcb_keysym_t old_digit = XK_9;
  for (int i = 0; i <= runs; ++i) {
    const int d = 1 + i % 8;  // 1..8, never the 9 it starts with twice in a row
    const xcb_keysym_t new_digit = XK_0 + static_cast<xcb_keysym_t>(d);
    view.begin_capture(ShortcutAction::ShotArea);
    bench_util::pump_until([] { return false; }, std::chrono::milliseconds(20));
    const auto t0 = Clock::now();
    view.capture_key(std::to_string(d), HeldKeys{.alt = true, .cmd = true});
    if (!bench_util::pump_until(
            [&] { return held_by_someone(x, new_digit) && !held_by_someone(x, old_digit); },
            std::chrono::seconds(5))) {
      std::fprintf(stderr, "shortcut_apply: the grab did not move in run %d (area is %s)\n", i,
                   state.settings->shortcuts.screenshot.area.c_str());
      return 2;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (i > 0) times.push_back(ms);
    // Untimed: the new chord fires the area picker.
    forget_shot_hotkey_presses();
    x.key(XK_Control_L, true);
    x.key(XK_Alt_L, true);
    x.key(new_digit, true);
    x.key(new_digit, false);
    x.key(XK_Alt_L, false);
    x.key(XK_Control_L, false);
    if (!bench_util::pump_until([&] { return !state.registry.list(WindowGroup::ShotAreaPickers).empty(); },
                                std::chrono::seconds(10))) {
      std::fprintf(stderr, "shortcut_apply: the new chord did not open the picker in run %d\n", i);
      return 2;
    }
    close_shot_pickers(state);
    bench_util::pump_until([] { return false; }, std::chrono::milliseconds(100));
    old_digit = new_digit;
  }
  const double m = bench_util::median(times);
  bench_goal::report(m < 100.0,
                     "a shortcut changed on the page to its new grab active and the old one released, median "
                     "%.1f ms over %zu runs (< 100 ms)",
                     m, times.size());
  state.hotkeys.global.reset();
  state::set_app_state(nullptr);
  return 0;
}
