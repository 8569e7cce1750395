#include "ui/shell/menus.hpp"

#include <memory>

#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#include "ui/i18n/manager.hpp"
#include "ui/shell/keymap.hpp"

namespace orvel_ui::menus {

namespace {

using actions::ActionType;

MenuItem item(const char* id, ActionType action, std::optional<SystemRole> role = std::nullopt) {
  return MenuItem{false, id, i18n::t(id), action, role};
}

struct Host {
  std::vector<Menu> menus;
  std::vector<MenuItem> dock;
  std::unique_ptr<QMenuBar> bar;
  std::unique_ptr<QMenu> dock_menu;
};

Host& host() {
  static Host* h = new Host;
  return *h;
}

QAction* make_action(QObject* parent, const MenuItem& it) {
  auto* a = new QAction(it.label, parent);
  a->setObjectName(QString::fromUtf8(actions::name(it.action).data(), actions::name(it.action).size()));
  // The chord is shown beside the label; the key binding itself fires it, so
  // the menu's copy of the shortcut must not.
  a->setShortcut(bound_keys(it.action));
  a->setShortcutContext(Qt::WidgetShortcut);
  const ActionType action = it.action;
  QObject::connect(a, &QAction::triggered, [action] { actions::dispatch(action); });
  return a;
}

void fill(QMenu* menu, const std::vector<MenuItem>& items) {
  for (const MenuItem& it : items) {
    if (it.separator) {
      menu->addSeparator();
    } else {
      menu->addAction(make_action(menu, it));
    }
  }
}

}  // namespace

std::vector<Menu> app_menus() {
  return {
      Menu{QStringLiteral("Glimara"),
           {item("menu-about", ActionType::ShowAbout), MenuItem::sep(),
            item("menu-check-updates", ActionType::CheckUpdates), item("menu-settings", ActionType::OpenSettings),
            MenuItem::sep(), item("menu-quit", ActionType::QuitApp)}},
      Menu{i18n::t("menu-file"),
           {item("shot-menu-area", ActionType::ScreenshotArea), item("shot-menu-window", ActionType::ScreenshotWindow),
            item("shot-menu-fullscreen", ActionType::ScreenshotFullscreen),
            item("shot-menu-previous", ActionType::ScreenshotPreviousArea),
            item("shot-menu-scrolling", ActionType::ScrollingCapture), item("shot-menu-ocr", ActionType::CaptureText),
            MenuItem::sep(), item("shot-menu-history", ActionType::OpenShotHistory)}},
      Menu{i18n::t("common-edit"),
           {item("common-undo", ActionType::UndoEdit, SystemRole::Undo),
            item("common-redo", ActionType::RedoEdit, SystemRole::Redo)}},
      Menu{i18n::t("common-window"), {item("common-permissions-settings", ActionType::OpenPermissions)}},
  };
}

std::vector<MenuItem> dock_menu_items() { return {item("menu-show-record-bar", ActionType::NewRecording)}; }

std::vector<Menu> capture_menus() {
  return {Menu{QStringLiteral("Glimara"),
               {item("menu-about", ActionType::ShowAbout), item("menu-quit", ActionType::QuitApp)}}};
}

void set_menus(std::vector<Menu> menus, std::vector<MenuItem> dock) {
  Host& h = host();
  h.menus = std::move(menus);
  h.dock = std::move(dock);
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  if (!h.bar) h.bar = std::make_unique<QMenuBar>();
  if (!h.dock_menu) h.dock_menu = std::make_unique<QMenu>();
  h.bar->clear();
  for (const Menu& m : h.menus) fill(h.bar->addMenu(m.title), m.items);
  h.dock_menu->clear();
  fill(h.dock_menu.get(), h.dock);
}

const std::vector<Menu>& current_menus() { return host().menus; }
const std::vector<MenuItem>& current_dock_menu() { return host().dock; }
QMenuBar* menu_bar() { return host().bar.get(); }
QMenu* dock_menu() { return host().dock_menu.get(); }

}  // namespace orvel_ui::menus
