#include "ui/shell/launch_closures.hpp"

#include <utility>
#include <vector>

#include "capture/hotkeys.hpp"
#include "ui/shell/about_window.hpp"
#include "ui/shell/actions.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/crash_upload.hpp"
#include "ui/shell/launch.hpp"
#include "ui/shell/pumps.hpp"
#include "ui/shell/status_item.hpp"

namespace orvel_ui::shell {

namespace {

using orvel_capture::ShotHotkey;
using orvel_capture::ShotHotkeyBinding;

std::vector<ShotHotkeyBinding> screenshot_bindings(const orvel_app::settings::ScreenshotShortcuts& s) {
  const std::pair<const std::string*, ShotHotkey> table[] = {
      {&s.area, ShotHotkey::Area},           {&s.fullscreen, ShotHotkey::Fullscreen},
      {&s.window, ShotHotkey::Window},       {&s.previous, ShotHotkey::PreviousArea},
      {&s.scrolling, ShotHotkey::Scrolling}, {&s.ocr, ShotHotkey::CaptureText},
      {&s.translate, ShotHotkey::Translate},
  };
  std::vector<ShotHotkeyBinding> out;
  for (const auto& [chord, hotkey] : table)
    if (!chord->empty()) out.push_back({*chord, hotkey});
  return out;
}

void start_shot_hotkeys() {
  AppState* s = state::app_state_if_any();
  if (!s) return;
  // The old monitor goes first: its grabs are released before the new ones.
  s->shot_hotkeys.reset();
  auto started = orvel_capture::GlobalHotkeys::start(screenshot_bindings(s->settings.shortcuts.screenshot),
                                                     s->settings.screenshot.hotkey_takeover);
  s->shot_hotkeys.emplace(std::move(started.hotkeys));
  pumps::start_hotkey_pump(std::move(started.fired), std::move(started.captured));
}

void rebuild_shot_hotkeys(bool on) {
  AppState* s = state::app_state_if_any();
  if (!s || !s->shot_hotkeys) return;
  if (on)
    s->shot_hotkeys->update(screenshot_bindings(s->settings.shortcuts.screenshot),
                            s->settings.screenshot.hotkey_takeover);
  else
    s->shot_hotkeys->update({}, false);
}

}  // namespace

void install_launch_closures() {
  LaunchServices& services = launch_services();
  services.spawn_crash_upload = [] {
    if (AppState* s = state::app_state_if_any()) crash::spawn_upload(s->settings.advanced);
  };
  services.install_status_item = [] { pumps::start_command_pump(status_item::install()); };
  services.remove_status_item = [] { status_item::remove(); };
  services.refresh_status_menu = [](bool show_chords) {
    if (show_chords)
      status_item::refresh_from_settings();
    else
      status_item::rebuild_menu({});
  };
  services.start_shot_hotkeys = start_shot_hotkeys;
  services.rebuild_shot_hotkeys = rebuild_shot_hotkeys;
  // Other parts may register handlers of their own: theirs run first.
  services.register_action_handlers = [others = std::move(services.register_action_handlers)] {
    if (others) others();
    actions::set_handler(actions::ActionType::ShowAbout,
                         [](const actions::Action&) { windows::open_about(); });
  };
}

}  // namespace orvel_ui::shell
