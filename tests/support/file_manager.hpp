// A session bus of the test's own with a stand-in for the desktop's file
// manager on it: org.freedesktop.FileManager1 answering ShowItems and
// keeping the URIs it was asked to show. The bus is a real dbus-daemon; the
// stand-in is served by the test's own event loop on a connection of its
// own, so the application under test reaches it as it would the real one.
//
// Start the bus before anything in the process opens the session bus (the
// Qt application object may, for its theme): Qt keeps the first session
// connection for the life of the process.
#pragma once

#include <QtCore/QStringList>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVirtualObject>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/app_process.hpp"
#include "support/private_desktop.hpp"
#include "support/sandbox.hpp"

namespace test_support {

// org.freedesktop.FileManager1 as far as a reveal needs it.
class FileManagerStub : public QDBusVirtualObject {
 public:
  // The URI lists of every ShowItems call so far, oldest first.
  std::vector<QStringList> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.FileManager1\">"
        "<method name=\"ShowItems\"><arg type=\"as\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
        "</method></interface>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String("org.freedesktop.FileManager1") ||
        message.member() != QLatin1String("ShowItems"))
      return false;
    {
      std::lock_guard lock(mutex_);
      shown_.push_back(message.arguments().value(0).toStringList());
    }
    connection.send(message.createReply());
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<QStringList> shown_;
};

// dbus-daemon for the test (one that starts none of the machine's services)
// and DBUS_SESSION_BUS_ADDRESS pointing at it (put back afterwards); the file
// manager stand-in is put on it by serve_file_manager, once a Qt application
// object exists.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(const std::filesystem::path& folder)
      : daemon_(folder), address_(daemon_.address()) {
    if (!address_.empty()) set_env("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  ~PrivateSessionBus() {
    if (serving_) QDBusConnection::disconnectFromBus(kName);
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool running() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

  // Registers org.freedesktop.FileManager1 on a connection of its own; true
  // when the name is ours.
  bool serve_file_manager() {
    if (serving_ || address_.empty()) return serving_;
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address_), kName);
    serving_ = bus.isConnected() &&
               bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &file_manager_) &&
               bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    return serving_;
  }
  const FileManagerStub& file_manager() const { return file_manager_; }

 private:
  static inline const QString kName = QStringLiteral("test-file-manager");
  EnvGuard env_{"DBUS_SESSION_BUS_ADDRESS"};
  PrivateBus daemon_;
  std::string address_;
  FileManagerStub file_manager_;
  bool serving_ = false;
};

}  // namespace test_support
