// The desktop's colour scheme, followed live through the settings portal on a
// private session bus: a small service in the test stands for the portal
// (org.freedesktop.portal.Settings with ReadOne and Read, and its
// SettingChanged signal). The watcher reads either portal version and
// follows the signal; an open settings window and About window with the
// "system" theme switch palette when the signal fires.
#include <gtest/gtest.h>

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusContext>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

#include "support/app_process.hpp"
#include "support/gallery.hpp"
#include "support/private_desktop.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/about_window.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/theme/palette.hpp"
#include "ui/theme/system_scheme.hpp"
#include "ui/windows/settings/open_settings.hpp"
#include "ui/windows/settings/settings_view.hpp"

namespace {

using orvel_ui::WindowSlot;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel_ui::theme::ColourScheme;
using orvel_ui::theme::SchemeWatcher;
using orvel_ui::theme::ThemePalette;

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";

// org.freedesktop.portal.Settings as far as the colour scheme needs it.
class Portal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  bool has_read_one = true;        // false: a portal before version 2
  std::optional<uint> scheme = 1;  // none: the portal does not know the setting
  int asked = 0;

 public slots:
  QDBusVariant ReadOne(const QString& group, const QString& key) {
    ++asked;
    if (!has_read_one) {
      sendErrorReply(QDBusError::UnknownMethod, "No such method ReadOne");
      return {};
    }
    return value(group, key);
  }
  QDBusVariant Read(const QString& group, const QString& key) {
    ++asked;
    // Read answers a variant inside a variant.
    return QDBusVariant(QVariant::fromValue(value(group, key)));
  }

 private:
  QDBusVariant value(const QString& group, const QString& key) {
    if (group != "org.freedesktop.appearance" || key != "color-scheme" || !scheme) {
      sendErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found");
      return {};
    }
    return QDBusVariant(QVariant::fromValue(*scheme));
  }
};

class SystemScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_.path() / ".state").c_str(), 1);
    // A bus that starts none of the machine's services: the portal is the test's.
    bus_.emplace(dir_.path() / "bus");
    address_ = bus_->address();
    ASSERT_FALSE(address_.empty()) << bus_->error();
    // The application's own connection is the session bus: this one.
    test_support::set_env("DBUS_SESSION_BUS_ADDRESS", address_);
    test_support::gallery::app();
    portal_bus_.emplace(QDBusConnection::connectToBus(QString::fromStdString(address_), "portal"));
    ASSERT_TRUE(portal_bus_->isConnected());
    ASSERT_TRUE(portal_bus_->registerObject(kPath, &portal_, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portal_bus_->registerService("org.freedesktop.portal.Desktop"));
  }
  void TearDown() override {
    portal_bus_.reset();
    QDBusConnection::disconnectFromBus("portal");
    QDBusConnection::disconnectFromBus("client");
    bus_.reset();
  }

  QDBusConnection client() {
    return QDBusConnection::connectToBus(QString::fromStdString(address_), "client");
  }
  // The portal announces a new value of `key` in the appearance group.
  void announce(uint value, const char* key = "color-scheme") {
    QDBusMessage m = QDBusMessage::createSignal(kPath, kInterface, "SettingChanged");
    m << QString("org.freedesktop.appearance") << QString(key) << QVariant::fromValue(QDBusVariant(value));
    ASSERT_TRUE(portal_bus_->send(m));
  }
  // Polls with the event loop running: the portal and the watcher both answer on it.
  static bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    return test_support::wait_until(
        [&] {
          QCoreApplication::processEvents();
          return done();
        },
        limit);
  }
  // Lets the loop run a while for something that must not happen.
  static void serve_for(std::chrono::milliseconds span) {
    test_support::wait_until(
        [] {
          QCoreApplication::processEvents();
          return false;
        },
        span);
  }

  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "DBUS_SESSION_BUS_ADDRESS"};
  test_support::TempDir dir_{"system-scheme"};
  std::optional<test_support::PrivateBus> bus_;
  std::string address_;
  Portal portal_;
  std::optional<QDBusConnection> portal_bus_;
};

TEST_F(SystemScheme, EitherPortalVersionIsReadAndItsChangesFollowed) {
  for (bool read_one : {true, false}) {
    SCOPED_TRACE(read_one ? "ReadOne" : "Read only");
    portal_.has_read_one = read_one;
    portal_.scheme = 1;
    auto watcher = std::make_unique<SchemeWatcher>(client());
    SchemeWatcher& w = *watcher;
    int changes = 0;
    QObject::connect(&w, &SchemeWatcher::changed, [&] { ++changes; });
    ASSERT_TRUE(serve_until([&] { return w.answered(); }));
    EXPECT_EQ(w.scheme(), ColourScheme::Dark);
    EXPECT_EQ(changes, 1);

    announce(2);
    ASSERT_TRUE(serve_until([&] { return w.scheme() == ColourScheme::Light; }));
    EXPECT_EQ(changes, 2);
    // Other settings of the group, and the same value again, change nothing.
    announce(1, "accent-color");
    announce(2);
    announce(0);
    ASSERT_TRUE(serve_until([&] { return w.scheme() == ColourScheme::NoPreference; }));
    EXPECT_EQ(changes, 3);
    watcher.reset();
    QDBusConnection::disconnectFromBus("client");
  }
}

TEST_F(SystemScheme, WithoutAnAnswerThereIsNoScheme) {
  // The portal does not know the setting.
  portal_.scheme.reset();
  {
    auto w = std::make_unique<SchemeWatcher>(client());
    ASSERT_TRUE(serve_until([&] { return w->answered(); }));
    EXPECT_EQ(w->scheme(), std::nullopt);
    w.reset();
    QDBusConnection::disconnectFromBus("client");
  }
  // No portal on the bus at all.
  ASSERT_TRUE(portal_bus_->unregisterService("org.freedesktop.portal.Desktop"));
  SchemeWatcher w(client());
  ASSERT_TRUE(serve_until([&] { return w.answered(); }));
  EXPECT_EQ(w.scheme(), std::nullopt);
  // No session bus.
  SchemeWatcher unconnected(QDBusConnection("no-such-connection"));
  EXPECT_TRUE(unconnected.answered());
  EXPECT_EQ(unconnected.scheme(), std::nullopt);
}

TEST_F(SystemScheme, OpenWindowsWithTheSystemThemeSwitchPaletteWhenTheDesktopDoes) {
  portal_.scheme = 2;
  orvel_ui::i18n::apply(std::string("en-US"));
  orvel_app::settings::Settings st;
  st.general.locale = "en-US";
  st.general.theme = orvel_app::settings::ThemeMode::System;
  orvel_ui::AppState app(std::move(st), nullptr);
  orvel_ui::state::set_app_state(&app);
  orvel_ui::windows::open_settings(app);
  auto* view =
      orvel_ui::windows::settings_window::settings_view_of(app.registry.registered(WindowSlot::Settings));
  ASSERT_NE(view, nullptr);
  orvel_ui::windows::AboutView* about = orvel_ui::windows::open_about();
  ASSERT_NE(about, nullptr);
  auto* name = about->findChild<QWidget*>("about-name");
  ASSERT_NE(name, nullptr);

  // The window background in the settings window's outer margin.
  auto background = [&] { return view->grab().toImage().pixelColor(8, view->height() - 8); };
  auto name_colour = [&] { return name->palette().color(QPalette::WindowText); };
  const ThemePalette dark = ThemePalette::dark();
  const ThemePalette light = ThemePalette::light();
  ASSERT_TRUE(
      serve_until([&] { return portal_.asked > 0 && orvel_ui::theme::follow_system_scheme()->answered(); }));
  EXPECT_EQ(view->current_palette(), light);
  EXPECT_EQ(background().rgb(), orvel_ui::theme::to_qcolor(light.window_bg).rgb());

  announce(1);
  ASSERT_TRUE(serve_until([&] { return view->current_palette() == dark; }));
  EXPECT_EQ(background().rgb(), orvel_ui::theme::to_qcolor(dark.window_bg).rgb());
  EXPECT_EQ(name_colour(), orvel_ui::theme::to_qcolor(dark.text_primary));
  test_support::gallery::save(*view->window(), "settings-system-scheme-dark");

  // No preference: back to the light fallback.
  announce(0);
  ASSERT_TRUE(serve_until([&] { return view->current_palette() == light; }));
  EXPECT_EQ(background().rgb(), orvel_ui::theme::to_qcolor(light.window_bg).rgb());
  EXPECT_EQ(name_colour(), orvel_ui::theme::to_qcolor(light.text_primary));

  // A fixed theme pays no attention to the desktop.
  app.settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.general.theme = orvel_app::settings::ThemeMode::Light; });
  app.notify(orvel_ui::kAllStateChanges);
  announce(1);
  serve_for(300ms);
  EXPECT_EQ(view->current_palette(), light);

  delete about->window();
  delete app.registry.registered(WindowSlot::Settings);
  orvel_ui::state::set_app_state(nullptr);
}

}  // namespace

#include "system_scheme_ui_test.moc"
