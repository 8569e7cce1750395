// Key bindings with real X key events: a chord that names a digit with
// Shift ("shift-cmd-4") fires although X reports the shifted symbol.
#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "ui/foundation_x11_env.hpp"
#include "ui/shell/actions.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/keymap.hpp"

namespace {

using orvel_ui::actions::ActionType;

TEST(ShellKeysX11, ShiftedDigitChordsFire) {
  foundation_test::ensure_desktop();
  test_support::TempDir home("shell-keys");
  test_support::EnvGuard env({"HOME", "XDG_CONFIG_HOME"});
  test_support::set_env("HOME", home.path().string());
  test_support::set_env("XDG_CONFIG_HOME", (home.path() / ".config").string());
  orvel_app::settings::Settings s;
  s.advanced.recordings_folder = home.path();
  orvel_ui::AppState state(s, nullptr);
  orvel_ui::state::set_app_state(&state);
  std::vector<ActionType> fired;
  orvel_ui::actions::clear_handlers();
  for (ActionType t : orvel_ui::actions::all_types())
    orvel_ui::actions::set_handler(t, [&](const orvel_ui::actions::Action& a) { fired.push_back(a.type); });
  orvel_ui::apply_keymap();

  QWidget window;
  window.resize(300, 200);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(foundation_test::wait_for([&] { return QApplication::activeWindow() == &window; }));

  foundation_test::Observer x;
  struct Case {
    std::vector<uint32_t> keysyms;  // pressed in order, released in reverse
    ActionType action;
  };
  const Case cases[] = {
      {{0xffe3, 0xffe1, '4'}, ActionType::ScreenshotArea},        // Ctrl+Shift+4: "shift-cmd-4"
      {{0xffe3, 0xffe1, '3'}, ActionType::ScreenshotFullscreen},  // "shift-cmd-3"
      {{0xffe3, 0xffe1, 'r'}, ActionType::StopRecording},         // "cmd-shift-r"
      {{0xffe3, 'r'}, ActionType::NewRecording},                  // "cmd-r"
  };
  for (const Case& c : cases) {
    fired.clear();
    for (uint32_t k : c.keysyms) x.key(k, true);
    for (auto it = c.keysyms.rbegin(); it != c.keysyms.rend(); ++it) x.key(*it, false);
    x.sync();
    EXPECT_TRUE(foundation_test::wait_for([&] { return !fired.empty(); })) << static_cast<int>(c.action);
    EXPECT_EQ(fired, std::vector<ActionType>{c.action});
  }
  orvel_ui::suspend_keymap();
  orvel_ui::actions::clear_handlers();
  orvel_ui::state::set_app_state(nullptr);
}

}  // namespace
