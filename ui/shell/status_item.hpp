// The tray icon: a click shows a small menu of screenshot commands and Quit,
// a double click shows the application's bar, a right click (or a
// Control-click) shows the menu at once. The icon exists while the general
// setting show_in_menubar is on. Its handlers never act themselves: they send
// a one-byte `TrayCommand` that the command pump (ui/shell/pumps) runs every
// 80 ms, outside any other update.
//
// Where no tray host runs the application goes on without an icon and says
// so once in the log.
#pragma once

#include <QtCore/QString>
#include <QtGui/QFontMetricsF>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/shortcuts.hpp"
#include "core/channel.hpp"
#include "icons/kind.hpp"

class QMenu;
class QSystemTrayIcon;

namespace orvel_ui::status_item {

enum class TrayCommand : uint8_t {
  Record = 0,
  ShowBar = 1,
  Stop = 2,
  Pause = 3,
  Home = 4,
  Settings = 5,
  Permissions = 6,
  ShotArea = 7,
  ShotFullscreen = 8,
  ShotWindow = 9,
  ShotPrevious = 10,
  ShotScrolling = 11,
  ShotHistory = 12,
  Quit = 13,
  About = 14,
  CheckUpdates = 15,
};

// The five screenshot chords the menu shows ("" shows none).
struct MenuModel {
  std::string area, fullscreen, window, previous, scrolling;
  friend bool operator==(const MenuModel&, const MenuModel&) = default;
};
MenuModel model_from(const orvel_app::settings::ScreenshotShortcuts& shortcuts);

// One entry of the menu as data; a separator has no command.
struct MenuEntry {
  std::string label_id;  // "shot-menu-area", ... ("" for the separator)
  QString label;         // in the current language
  QString glyphs;        // the shortcut as shown ("" for none)
  QString title;         // label, padding spaces, glyphs
  std::optional<orvel_icons::kind::Icon> icon;
  std::optional<TrayCommand> command;
};
struct MenuLayout {
  // Six commands, a separator, the application's entries when asked for and
  // a separator after them, Quit.
  std::vector<MenuEntry> entries;
  qreal min_width = 0;  // logical pixels, never below 220
};

// The menu for `model`, its widths measured with `metrics` (the menu's
// font): the shortcuts are right-aligned in a column by padding each label
// with spaces, since the menu shows no key equivalents of its own. With
// `app_entries` it also holds Settings…, Permissions, About and Check for
// Updates…, which otherwise live in the application's menus: where no panel
// shows those, the tray is the only place a user finds them.
MenuLayout build_menu(const MenuModel& model, const QFontMetricsF& metrics, bool app_entries = false);

// Creates the command channel once (a second call keeps the first sender and
// hands back a receiver that never gets anything), runs `sync` and returns
// the receiving end for the command pump.
orvel_core::Receiver<TrayCommand> install();

// Sends a command to the pump; dropped silently when nobody listens.
void send(TrayCommand command);

// Makes the icon follow show_in_menubar of the current settings.
void sync();
// Rebuilds the menu from the current shortcut settings while the icon exists.
void refresh_from_settings();
// Builds and installs the menu from `model` (empty chords while a shortcut is
// being recorded).
void rebuild_menu(const MenuModel& model);
// Takes the icon away (the quit path).
void remove();

// Whether the icon exists now (the `Tray` marker).
bool present();
// The icon and its current menu, for tests; null when absent.
QSystemTrayIcon* tray_icon();
QMenu* current_menu();

// How clicks are read: a single left click waits the double-click interval
// before it shows the menu, so that a double click can cancel it.
enum class Click { Single, Double, Context, ControlSingle };
void handle_click(Click click);

}  // namespace orvel_ui::status_item
