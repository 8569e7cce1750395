// The menus of the real glimara reach a desktop panel that shows application
// menus: the test plays that panel on a private session bus (it owns the
// registrar's name), reads the menu layout Qt exports for the application's
// window over D-Bus, and clicks About there.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/app_process.hpp"
#include "support/gallery.hpp"
#include "support/openbox.hpp"
#include "support/private_desktop.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;

// What a panel learns: which connection serves the menus of which window.
class Registrar : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.AppMenu.Registrar")

 public:
  struct Entry {
    uint window = 0;
    QString service;
    QString path;
  };
  // The window registered last and still there.
  std::optional<Entry> latest() {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) return std::nullopt;
    return entries_.back();
  }

 public slots:
  void RegisterWindow(uint windowId, const QDBusObjectPath& menuObjectPath, const QDBusMessage& message) {
    std::lock_guard lock(mutex_);
    // A window registered again (its menu bar was made anew) keeps only its
    // newest menu, as a panel's registrar does.
    std::erase_if(entries_, [&](const Entry& e) { return e.window == windowId; });
    entries_.push_back({windowId, message.service(), menuObjectPath.path()});
  }
  void UnregisterWindow(uint windowId) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.window == windowId; });
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

struct MenuNode {
  int id = 0;
  QVariantMap props;
  std::vector<MenuNode> children;
  QString label() const { return props.value("label").toString(); }
  bool separator() const { return props.value("type").toString() == "separator"; }
};

// One (ia{sv}av) node of a dbusmenu layout, with its children.
MenuNode read_node(const QDBusArgument& arg) {
  MenuNode n;
  arg.beginStructure();
  arg >> n.id >> n.props;
  arg.beginArray();
  while (!arg.atEnd()) {
    QDBusVariant child;
    arg >> child;
    n.children.push_back(read_node(qvariant_cast<QDBusArgument>(child.variant())));
  }
  arg.endArray();
  arg.endStructure();
  return n;
}

std::string window_tree(const std::string& display) {
  QProcess p;
  p.start("xwininfo", {"-display", QString::fromStdString(display), "-root", "-tree"});
  p.waitForFinished(10000);
  return p.readAllStandardOutput().toStdString();
}

TEST(ShellMenusOverDBus, PanelReadsTheMenusAndItsAboutItemOpensTheAboutWindow) {
  static int argc = 1;
  static char name[] = "shell-menus-dbus";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);

  test_support::TempDir dir("shell-menus-dbus");
  test_support::EnvGuard env({"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME",
                              "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"});
  test_support::prepare_app_home(dir.path());
  const test_support::TempDir bus_dir("shell-menus-bus", test_support::TempDir::For::Sockets);
  // A bus that starts none of the machine's services: the registrar is the test's.
  const test_support::PrivateBus bus(bus_dir.path());
  const std::string address = bus.address();
  ASSERT_FALSE(address.empty()) << bus.error();
  test_support::set_env("DBUS_SESSION_BUS_ADDRESS", address);

  // The registrar answers from a thread of its own, since the application
  // waits for its answer while this thread may be waiting for the
  // application.
  QThread registrar_thread;
  registrar_thread.start();
  struct Stop {
    QThread& t;
    ~Stop() {
      QDBusConnection::disconnectFromBus("glimara-test-panel");
      t.quit();
      t.wait();
    }
  } stop{registrar_thread};
  QDBusConnection panel =
      QDBusConnection::connectToBus(QString::fromStdString(address), "glimara-test-panel");
  ASSERT_TRUE(panel.isConnected()) << panel.lastError().message().toStdString();
  Registrar registrar;
  registrar.moveToThread(&registrar_thread);
  ASSERT_TRUE(
      panel.registerObject("/com/canonical/AppMenu/Registrar", &registrar, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(panel.registerService("com.canonical.AppMenu.Registrar"));

  test_support::PrivateXServer x;
  test_support::Openbox wm;  // About is a managed, framed window
  test_support::Child app({test_support::kGlimaraBinary.string()}, dir.path() / "app.txt");
  // Windows come and go while the application starts: ask the one
  // registered last until a layout comes back.
  Registrar::Entry entry;
  QDBusMessage reply;
  ASSERT_TRUE(test_support::wait_until([&] {
    auto last = registrar.latest();
    if (!last) return false;
    entry = *last;
    QDBusMessage get =
        QDBusMessage::createMethodCall(entry.service, entry.path, "com.canonical.dbusmenu", "GetLayout");
    get << 0 << -1 << QStringList{};
    reply = panel.call(get, QDBus::Block, 20000);
    return reply.type() == QDBusMessage::ReplyMessage;
  })) << reply.errorMessage().toStdString()
      << "\n"
      << test_support::read_file(dir.path() / "app.txt");
  EXPECT_NE(entry.window, 0u);
  ASSERT_EQ(reply.arguments().size(), 2);
  const MenuNode root = read_node(qvariant_cast<QDBusArgument>(reply.arguments()[1]));

  std::vector<QString> titles;
  for (const MenuNode& m : root.children) titles.push_back(m.label());
  ASSERT_EQ(titles, (std::vector<QString>{"Glimara", "File", "Edit", "Window"}));
  std::vector<QString> app_items;
  int about_id = -1;
  for (const MenuNode& it : root.children[0].children) {
    app_items.push_back(it.separator() ? "-" : it.label());
    if (it.label() == "About Glimara") about_id = it.id;
  }
  EXPECT_EQ(app_items,
            (std::vector<QString>{"About Glimara", "-", "Check for Updates…", "Settings…", "-", "Quit"}));
  ASSERT_GE(about_id, 0);
  // The chord of a menu item travels with it: Quit shows Ctrl+Q.
  const MenuNode& quit = root.children[0].children.back();
  ASSERT_TRUE(quit.props.contains("shortcut"));
  QList<QStringList> chord;
  qvariant_cast<QDBusArgument>(quit.props.value("shortcut")) >> chord;
  EXPECT_EQ(chord, (QList<QStringList>{{"Control", "Q"}}));

  // The menus are built again while the application settles (its language and
  // key map arrive): a rebuilt menu numbers its items anew, and a window may
  // register a new menu bar. A panel that finds its click ignored reads the
  // registrar and the layout again, as a user clicks again.
  const auto about_click = [&] {
    if (auto last = registrar.latest()) entry = *last;
    QDBusMessage get =
        QDBusMessage::createMethodCall(entry.service, entry.path, "com.canonical.dbusmenu", "GetLayout");
    get << 0 << -1 << QStringList{};
    const QDBusMessage now = panel.call(get, QDBus::Block, 20000);
    if (now.type() == QDBusMessage::ReplyMessage && now.arguments().size() == 2) {
      const MenuNode fresh = read_node(qvariant_cast<QDBusArgument>(now.arguments()[1]));
      if (!fresh.children.empty()) {
        for (const MenuNode& it : fresh.children[0].children) {
          if (it.label() == "About Glimara") about_id = it.id;
        }
      }
    }
    QDBusMessage click =
        QDBusMessage::createMethodCall(entry.service, entry.path, "com.canonical.dbusmenu", "Event");
    click << about_id << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return click;
  };
  const auto about_shown = [&] {
    return window_tree(x.display()).find("\"About Glimara\"") != std::string::npos;
  };
  QDBusMessage click;
  EXPECT_TRUE(test_support::wait_until([&] {
    click = about_click();
    EXPECT_TRUE(panel.send(click));  // a one-way call: the menu sends no reply
    return test_support::wait_until(about_shown, std::chrono::seconds(5));
  })) << window_tree(x.display())
      << "\n"
      << test_support::read_file(dir.path() / "app.txt");
  // Asked for again from the panel: still one About window.
  ASSERT_TRUE(panel.send(click));
  // Messages from one sender are handled in order: the answer to this call
  // comes after the click was handled.
  QDBusMessage barrier =
      QDBusMessage::createMethodCall(entry.service, entry.path, "com.canonical.dbusmenu", "GetLayout");
  barrier << 0 << 0 << QStringList{};
  panel.call(barrier, QDBus::Block, 20000);
  {
    // What the user sees, for people to look at.
    QProcess shot;
    shot.start("import",
               {"-display", QString::fromStdString(x.display()), "-window", "root",
                QString::fromStdString((test_support::gallery::dir() / "shell_about_x11.png").string())});
    shot.waitForFinished(20000);
  }
  const std::string tree = window_tree(x.display());
  EXPECT_EQ(test_support::count_in(tree, "\"About Glimara\""), 1u) << tree;

  // It took the keyboard when it opened: Escape typed now closes it.
  {
    QProcess key;
    key.start("xdotool", {"key", "Escape"});
    key.waitForFinished(10000);
  }
  EXPECT_TRUE(test_support::wait_until([&] {
    return window_tree(x.display()).find("\"About Glimara\"") == std::string::npos;
  })) << window_tree(x.display());

  // The application quits as usual with the panel present.
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  const auto status = app.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

}  // namespace

#include "keymap_dbus_x11_test.moc"
