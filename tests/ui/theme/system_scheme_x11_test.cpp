// The real glimara binary on a private X server and a private session bus,
// with the settings portal played by a small service in the test: an open
// settings window with the "system" theme is drawn dark while the desktop
// prefers dark, and light once the portal announces the light scheme.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <QtGui/QImage>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>

#include "app/settings/settings.hpp"
#include "support/app_process.hpp"
#include "support/private_desktop.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Child;

constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// org.freedesktop.portal.Settings, answering the colour scheme only.
class Portal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  uint scheme = 1;

 public slots:
  QDBusVariant ReadOne(const QString&, const QString&) { return QDBusVariant(QVariant::fromValue(scheme)); }
};

class SystemSchemeApp : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::prepare_app_home(home());
    orvel_app::settings::Settings s;
    s.advanced.verbose_log = true;
    s.general.theme = orvel_app::settings::ThemeMode::System;
    s.general.locale = "en-US";
    s.general.permissions_prompted = true;
    s.screenshot.takeover_prompted = true;
    ASSERT_TRUE(s.save());

    // A bus that starts none of the machine's services: the portal is the test's.
    bus_.emplace(home() / "bus");
    const std::string address = bus_->address();
    ASSERT_FALSE(address.empty()) << bus_->error();
    test_support::set_env("DBUS_SESSION_BUS_ADDRESS", address);
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "system-scheme-app";
      static char* argv[] = {name, nullptr};
      qapp_.emplace(argc, argv);
    }
    portal_bus_.emplace(QDBusConnection::connectToBus(QString::fromStdString(address), "portal"));
    ASSERT_TRUE(portal_bus_->isConnected());
    ASSERT_TRUE(portal_bus_->registerObject(kPath, &portal_, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portal_bus_->registerService("org.freedesktop.portal.Desktop"));

    app_.emplace(std::vector<std::string>{test_support::kGlimaraBinary.string()}, home() / "app.txt");
    ASSERT_TRUE(serve_until([&] { return log_has("---- app launched ----"); }))
        << test_support::read_file(home() / "app.txt");
  }
  void TearDown() override {
    app_.reset();
    portal_bus_.reset();
    QDBusConnection::disconnectFromBus("portal");
    bus_.reset();
  }

  fs::path home() const { return dir_.path(); }
  bool log_has(const std::string& line) const {
    return test_support::read_file(test_support::app_log_file(home())).find(line) != std::string::npos;
  }
  // Polls with the test's event loop running: the portal answers on it.
  static bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    return test_support::wait_until(
        [&] {
          QCoreApplication::processEvents();
          return done();
        },
        limit);
  }
  std::optional<std::string> visible_window(const std::string& title) {
    return test_support::visible_window(title, home() / "search.txt");
  }
  // The colour of the window's bottom-left corner, inside its outer margin.
  std::optional<QRgb> corner(const std::string& window) {
    const fs::path png = home() / "window.png";
    if (test_support::run_tool({"import", "-window", window, png.string()}, home() / "import.txt").first != 0)
      return std::nullopt;
    const QImage image(QString::fromStdString(png.string()));
    if (image.width() < 20 || image.height() < 20) return std::nullopt;
    return image.pixel(8, image.height() - 8) & 0xFFFFFF;
  }

  test_support::PrivateXServer x_{"1280x800x24"};
  test_support::EnvGuard env_{"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                              "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};
  test_support::TempDir dir_{"system-scheme-app"};
  std::optional<QCoreApplication> qapp_;
  Portal portal_;
  std::optional<QDBusConnection> portal_bus_;
  std::optional<test_support::PrivateBus> bus_;
  std::optional<Child> app_;
};

TEST_F(SystemSchemeApp, TheOpenSettingsWindowFollowsTheDesktopScheme) {
  auto [code, out] = test_support::run_tool(
      {test_support::kGlimaraBinary.string(), "glimara://open-settings?tab=general"}, home() / "second.txt");
  ASSERT_EQ(code, 0) << out;
  std::optional<std::string> window;
  ASSERT_TRUE(serve_until([&] { return (window = visible_window("Settings")).has_value(); }));
  constexpr QRgb kDark = 0x08080B;
  constexpr QRgb kLight = 0xF5F5F7;
  ASSERT_TRUE(serve_until([&] { return corner(*window) == kDark; }))
      << std::hex << corner(*window).value_or(0);

  QDBusMessage changed =
      QDBusMessage::createSignal(kPath, "org.freedesktop.portal.Settings", "SettingChanged");
  changed << QString("org.freedesktop.appearance") << QString("color-scheme")
          << QVariant::fromValue(QDBusVariant(2u));
  ASSERT_TRUE(portal_bus_->send(changed));
  EXPECT_TRUE(serve_until([&] { return corner(*window) == kLight; }))
      << std::hex << corner(*window).value_or(0);
}

}  // namespace

#include "system_scheme_x11_test.moc"
