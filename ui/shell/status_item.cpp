#include "ui/shell/status_item.hpp"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "icons/brand.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/menus.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/widgets/icon.hpp"

namespace orvel_ui::status_item {

namespace {

using orvel_icons::kind::Icon;

// Everything lives on the UI thread except the sender, which any thread may
// use and which therefore has its own lock.
struct State {
  QPointer<QSystemTrayIcon> icon;
  QPointer<QMenu> menu;
  QPointer<QTimer> pending_menu;  // the single click's delayed menu
  bool said_no_host = false;

  std::mutex sender_mutex;
  std::optional<orvel_core::Sender<TrayCommand>> sender;
};

State& state() {
  static State* s = new State;  // never destroyed: commands may be sent during exit
  return *s;
}

bool on_ui_thread() { return qApp && QThread::currentThread() == qApp->thread(); }

struct Fixed {
  const char* label_id;
  Icon icon;
  TrayCommand command;
};
constexpr Fixed kEntries[] = {
    {"shot-menu-area", Icon::Crop, TrayCommand::ShotArea},
    {"shot-menu-fullscreen", Icon::Monitor, TrayCommand::ShotFullscreen},
    {"shot-menu-window", Icon::AppWindow, TrayCommand::ShotWindow},
    {"shot-menu-previous", Icon::Repeat, TrayCommand::ShotPrevious},
    {"shot-menu-scrolling", Icon::ArrowDown, TrayCommand::ShotScrolling},
    {"shot-menu-history", Icon::Clock, TrayCommand::ShotHistory},
};

// The application's own entries, for desktops that show no global menu.
constexpr Fixed kAppEntries[] = {
    {"menu-show-record-bar", Icon::Record, TrayCommand::Record},
    {"menu-settings", Icon::Gear, TrayCommand::Settings},
    {"common-permissions-settings", Icon::Lock, TrayCommand::Permissions},
    {"menu-about", Icon::Star, TrayCommand::About},
    {"menu-check-updates", Icon::ArrowsClockwise, TrayCommand::CheckUpdates},
};

QIcon tray_image() {
  // The host picks its size; each is drawn at build time, so that nothing is
  // decoded or scaled (and no image plugin loaded) before the icon docks.
  QIcon icon;
  for (int side : orvel_icons::brand::kTraySides) {
    const auto pixels = orvel_icons::brand::tray_pixels(side);
    if (pixels.size() != size_t{4} * side * side) continue;
    icon.addPixmap(
        QPixmap::fromImage(QImage(pixels.data(), side, side, side * 4, QImage::Format_ARGB32_Premultiplied)));
  }
  return icon;
}

QIcon entry_image(Icon icon) {
  auto png = widgets::template_png(icon, 32);
  if (!png) return {};
  QPixmap pixmap;
  if (!pixmap.loadFromData(*png, "PNG")) return {};
  pixmap.setDevicePixelRatio(2.0);  // 16 x 16 logical pixels
  return QIcon(pixmap);
}

void cancel_pending_menu() {
  State& s = state();
  if (s.pending_menu) {
    s.pending_menu->stop();
    s.pending_menu->deleteLater();
    s.pending_menu = nullptr;
  }
}

void show_menu() {
  State& s = state();
  if (!s.icon || !s.menu || s.menu->isVisible()) return;
  QRect where = s.icon->geometry();
  const QPoint at = where.isValid() ? where.bottomLeft() + QPoint(0, 1) : QCursor::pos();
  s.menu->popup(at);
}

MenuModel current_model() {
  AppState* st = state::app_state_if_any();
  return st ? model_from(st->settings->shortcuts.screenshot) : MenuModel{};
}

bool setting_on() {
  AppState* st = state::app_state_if_any();
  return st && st->settings->general.show_in_menubar;
}

void create_icon() {
  State& s = state();
  if (!QSystemTrayIcon::isSystemTrayAvailable() && !s.said_no_host) {
    s.said_no_host = true;
    dlog::log("status item: no system tray on this desktop; running without a tray icon");
  }
  auto* icon = new QSystemTrayIcon(qApp);
  icon->setObjectName("status-item");
  const QIcon image = tray_image();
  if (!image.isNull()) icon->setIcon(image);
  QObject::connect(icon, &QSystemTrayIcon::activated, icon, [](QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
      case QSystemTrayIcon::Trigger:
        // The modifiers the click came with: by the time a busy loop reads
        // it, Control may already be up again.
        handle_click(QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier) ? Click::ControlSingle
                                                                                        : Click::Single);
        break;
      case QSystemTrayIcon::DoubleClick:
        handle_click(Click::Double);
        break;
      case QSystemTrayIcon::Context:
        handle_click(Click::Context);
        break;
      default:
        break;
    }
  });
  s.icon = icon;
  icon->show();
  // The dock request leaves now rather than with the next round trip, which
  // may come only after the first window is built.
  // Off X (the offscreen platform) the interface is there without a connection.
  if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->connection())
    xcb_flush(x11->connection());
  // The tooltip's text is the first the start looks up, which reads the
  // whole catalogue, and the menu (fonts, entry pictures) is only needed at
  // the first click: neither holds up the dock request.
  QTimer::singleShot(0, icon, [icon] {
    icon->setToolTip(i18n::t("menu-tray-tooltip"));
    rebuild_menu(current_model());
  });
}

}  // namespace

MenuModel model_from(const orvel_app::settings::ScreenshotShortcuts& shortcuts) {
  return {shortcuts.area, shortcuts.fullscreen, shortcuts.window, shortcuts.previous, shortcuts.scrolling};
}

MenuLayout build_menu(const MenuModel& model, const QFontMetricsF& metrics, bool app_entries) {
  const std::string* chords[] = {&model.area,     &model.fullscreen, &model.window,
                                 &model.previous, &model.scrolling,  nullptr};
  MenuLayout layout;
  for (size_t i = 0; i < std::size(kEntries); ++i) {
    MenuEntry e;
    e.label_id = kEntries[i].label_id;
    e.label = i18n::t(e.label_id);
    if (chords[i] && !chords[i]->empty()) e.glyphs = widgets::shortcut_glyphs(*chords[i]);
    e.icon = kEntries[i].icon;
    e.command = kEntries[i].command;
    layout.entries.push_back(std::move(e));
  }
  std::vector<MenuEntry> app;
  if (app_entries) {
    for (const Fixed& f : kAppEntries) {
      MenuEntry e;
      e.label_id = f.label_id;
      e.label = i18n::t(e.label_id);
      e.icon = f.icon;
      e.command = f.command;
      app.push_back(std::move(e));
    }
  }
  MenuEntry quit;
  quit.label_id = "menu-quit";
  quit.label = i18n::t("menu-quit");
  quit.glyphs = widgets::shortcut_glyphs("cmd-q");
  quit.icon = Icon::X;
  quit.command = TrayCommand::Quit;

  qreal widest_label = 0, widest_glyphs = 0;
  auto measure = [&](const MenuEntry& e) {
    widest_label = std::max(widest_label, metrics.horizontalAdvance(e.label));
    widest_glyphs = std::max(widest_glyphs, metrics.horizontalAdvance(e.glyphs));
  };
  for (const MenuEntry& e : layout.entries) measure(e);
  for (const MenuEntry& e : app) measure(e);
  measure(quit);
  layout.min_width = std::max<qreal>(220, widest_label + 28 + 56 + widest_glyphs + 28);
  const qreal space = metrics.horizontalAdvance(QChar(' '));
  auto title = [&](MenuEntry& e) {
    int count = 1;
    if (space > 0) {
      const qreal room = std::max<qreal>(0, layout.min_width - 56 - metrics.horizontalAdvance(e.label) -
                                                metrics.horizontalAdvance(e.glyphs));
      count = static_cast<int>(std::ceil(room / space));
    }
    e.title = e.label + QString(count, QChar(' ')) + e.glyphs;
  };
  for (MenuEntry& e : layout.entries) title(e);
  layout.entries.push_back(MenuEntry{});  // the separator
  if (!app.empty()) {
    for (MenuEntry& e : app) {
      title(e);
      layout.entries.push_back(std::move(e));
    }
    layout.entries.push_back(MenuEntry{});
  }
  title(quit);
  layout.entries.push_back(std::move(quit));
  return layout;
}

orvel_core::Receiver<TrayCommand> install() {
  auto [sender, receiver] = orvel_core::make_channel<TrayCommand>();
  {
    State& s = state();
    std::lock_guard lock(s.sender_mutex);
    if (!s.sender) s.sender.emplace(std::move(sender));
  }
  sync();
  return std::move(receiver);
}

void send(TrayCommand command) {
  State& s = state();
  std::lock_guard lock(s.sender_mutex);
  if (s.sender) (void)s.sender->send(command);
}

void sync() {
  State& s = state();
  if (!setting_on()) {
    remove();
    return;
  }
  if (s.icon) {
    rebuild_menu(current_model());
    return;
  }
  if (on_ui_thread()) create_icon();
}

void refresh_from_settings() {
  if (state().icon) rebuild_menu(current_model());
}

void rebuild_menu(const MenuModel& model) {
  State& s = state();
  if (!on_ui_thread() || !s.icon) return;
  s.icon->setToolTip(i18n::t("menu-tray-tooltip"));
  auto* menu = new QMenu;
  menu->setObjectName("status-menu");
  const MenuLayout layout = build_menu(model, QFontMetricsF(menu->font()), !menus::global_menus_offered());
  menu->setMinimumWidth(static_cast<int>(std::ceil(layout.min_width)));
  for (const MenuEntry& e : layout.entries) {
    if (!e.command) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(e.title);
    action->setObjectName(QString::fromStdString(e.label_id));
    action->setIconVisibleInMenu(true);
    if (e.icon) {
      const QIcon image = entry_image(*e.icon);
      if (!image.isNull()) action->setIcon(image);
    }
    const TrayCommand command = *e.command;
    QObject::connect(action, &QAction::triggered, menu, [command] { send(command); });
  }
  QMenu* old = s.menu;
  s.menu = menu;
  s.icon->setContextMenu(menu);
  if (old) old->deleteLater();
}

void remove() {
  State& s = state();
  cancel_pending_menu();
  if (s.icon) {
    s.icon->hide();
    s.icon->setContextMenu(nullptr);
    s.icon->deleteLater();
    s.icon = nullptr;
  }
  if (s.menu) {
    s.menu->deleteLater();
    s.menu = nullptr;
  }
}

bool present() { return !state().icon.isNull(); }

QSystemTrayIcon* tray_icon() { return state().icon; }
QMenu* current_menu() { return state().menu; }

void handle_click(Click click) {
  State& s = state();
  switch (click) {
    case Click::Context:
    case Click::ControlSingle:
      cancel_pending_menu();
      QTimer::singleShot(0, qApp, show_menu);
      return;
    case Click::Double:
      cancel_pending_menu();
      send(TrayCommand::ShowBar);
      return;
    case Click::Single: {
      cancel_pending_menu();
      auto* timer = new QTimer(qApp);
      timer->setSingleShot(true);
      QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        if (state().pending_menu == timer) state().pending_menu = nullptr;
        timer->deleteLater();
        show_menu();
      });
      s.pending_menu = timer;
      timer->start(QApplication::doubleClickInterval());
      return;
    }
  }
}

}  // namespace orvel_ui::status_item
