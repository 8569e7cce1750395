// The application menus as data: the full menu bar, the launcher menu (what
// the Dock menu is elsewhere: one "Show Record Bar" item, offered here as an
// action of the desktop entry) and the reduced menu bar used while shortcuts
// are suspended. Labels are looked up when a builder runs, so rebuilding
// after a language switch relabels everything but the product-name title.
//
// Linux has no menu bar of its own at the top of the screen. Where the
// desktop shows application menus in a panel (a registrar of global menus on
// the session bus), every managed window of ours carries a hidden native
// copy of the menus, which Qt exports over D-Bus; elsewhere the menus are
// kept in a window-less QMenuBar, the record of what is set.
#pragma once

#include <QtCore/QString>
#include <optional>
#include <string>
#include <vector>

#include "ui/shell/actions.hpp"

class QMenuBar;
class QMenu;

namespace orvel_ui::menus {

enum class SystemRole : uint8_t { Undo, Redo };

struct MenuItem {
  bool separator = false;
  std::string label_id{};  // empty for a separator
  QString label{};
  actions::ActionType action = actions::ActionType::ShowAbout;
  std::optional<SystemRole> role{};
  static MenuItem sep() { return MenuItem{.separator = true}; }
};

struct Menu {
  QString title;
  std::vector<MenuItem> items;
};

// Four menus: Glimara, File, Edit, Window.
std::vector<Menu> app_menus();
// One item: Show Record Bar -> NewRecording.
std::vector<MenuItem> dock_menu_items();
// Glimara with About and Quit.
std::vector<Menu> capture_menus();

// Sets the application's menus and launcher menu; each item shows the chord
// currently bound to its action.
void set_menus(std::vector<Menu> menus, std::vector<MenuItem> dock);

// Whether the desktop takes application menus over D-Bus.
bool global_menus_offered();

// What was set last.
const std::vector<Menu>& current_menus();
const std::vector<MenuItem>& current_dock_menu();
// The live menu bar and launcher menu built from them (null without a
// QApplication).
QMenuBar* menu_bar();
QMenu* dock_menu();

}  // namespace orvel_ui::menus
