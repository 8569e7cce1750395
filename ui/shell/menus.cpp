#include "ui/shell/menus.hpp"

#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <memory>

#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_options.hpp"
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
  // The per-window copies exported to a global menu panel.
  std::vector<QPointer<QMenuBar>> window_bars;
  bool watching = false;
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
  QObject::connect(a, &QAction::triggered, [action] {
    dlog::log("menu: " + std::string(actions::name(action)));
    actions::dispatch(action);
  });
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

void fill_bar(QMenuBar* bar, const std::vector<Menu>& menus) {
  // clear() takes the menus out of the bar but leaves them alive as its
  // children, and the menus are set again at every take's start and end: a
  // tray instance would keep every take's copy for as long as it runs. Later,
  // not now, for a menu that is open at this moment.
  const QList<QMenu*> old = bar->findChildren<QMenu*>(Qt::FindDirectChildrenOnly);
  bar->clear();
  for (QMenu* m : old) m->deleteLater();
  for (const Menu& m : menus) fill(bar->addMenu(m.title), m.items);
}

constexpr const char* kWindowBarName = "glimara-global-menu";

// A desktop that shows the active window's menus in a panel learns them over
// D-Bus, and Qt exports a menu bar only for the window it belongs to. So,
// where such a panel exists, every managed window of ours carries a copy of
// the current menus (Qt keeps a native menu bar hidden in the window itself).
class WindowBarAttacher : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) attach(static_cast<QWidget*>(watched));
    return false;
  }

 private:
  static void attach(QWidget* w) {
    auto* frame = qobject_cast<WindowFrame*>(w);
    if (!frame || !frame->isWindow() || frame->options().full_screen_picker ||
        frame->windowFlags().testFlag(Qt::X11BypassWindowManagerHint))
      return;
    if (frame->findChild<QMenuBar*>(kWindowBarName, Qt::FindDirectChildrenOnly)) return;
    auto* bar = new QMenuBar(frame);
    bar->setObjectName(kWindowBarName);
    if (!bar->isNativeMenuBar()) {
      delete bar;
      return;
    }
    fill_bar(bar, host().menus);
    host().window_bars.emplace_back(bar);
  }
};

}  // namespace

std::vector<Menu> app_menus() {
  return {
      Menu{QStringLiteral("Glimara"),
           {item("menu-about", ActionType::ShowAbout), MenuItem::sep(),
            item("menu-check-updates", ActionType::CheckUpdates),
            item("menu-settings", ActionType::OpenSettings), MenuItem::sep(),
            item("menu-quit", ActionType::QuitApp)}},
      Menu{i18n::t("menu-file"),
           {item("shot-menu-area", ActionType::ScreenshotArea),
            item("shot-menu-window", ActionType::ScreenshotWindow),
            item("shot-menu-fullscreen", ActionType::ScreenshotFullscreen),
            item("shot-menu-previous", ActionType::ScreenshotPreviousArea),
            item("shot-menu-scrolling", ActionType::ScrollingCapture),
            item("shot-menu-ocr", ActionType::CaptureText), MenuItem::sep(),
            item("shot-menu-history", ActionType::OpenShotHistory)}},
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
  dlog::log("menus: set " + std::to_string(menus.size()));
  h.menus = std::move(menus);
  h.dock = std::move(dock);
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  if (!h.bar) h.bar = std::make_unique<QMenuBar>();
  if (!h.dock_menu) h.dock_menu = std::make_unique<QMenu>();
  fill_bar(h.bar.get(), h.menus);
  h.dock_menu->clear();
  fill(h.dock_menu.get(), h.dock);
  // Qt offers a native menu bar only where a global menu panel listens.
  if (!h.watching && h.bar->isNativeMenuBar()) {
    h.watching = true;
    qApp->installEventFilter(new WindowBarAttacher(qApp));
  }
  std::erase_if(h.window_bars, [](const QPointer<QMenuBar>& b) { return b.isNull(); });
  for (const QPointer<QMenuBar>& b : h.window_bars) fill_bar(b.data(), h.menus);
}

bool global_menus_offered() {
  const Host& h = host();
  return h.bar && h.bar->isNativeMenuBar();
}

const std::vector<Menu>& current_menus() { return host().menus; }
const std::vector<MenuItem>& current_dock_menu() { return host().dock; }
QMenuBar* menu_bar() { return host().bar.get(); }
QMenu* dock_menu() { return host().dock_menu.get(); }

}  // namespace orvel_ui::menus
