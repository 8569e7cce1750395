// The desktop's colour-scheme preference, followed while the application
// runs: the settings portal (org.freedesktop.portal.Settings on the session
// bus) is asked for org.freedesktop.appearance color-scheme without waiting
// for the answer, and its SettingChanged signal keeps the answer current.
// The application's watcher re-syncs every open view when the answer
// changes, so that windows whose theme is "system" switch palette at once.
#pragma once

#include <QtCore/QObject>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <atomic>
#include <cstdint>
#include <optional>

class QDBusPendingCallWatcher;

namespace orvel_ui::theme {

// The portal's values of color-scheme.
enum class ColourScheme : uint8_t { NoPreference = 0, Dark = 1, Light = 2 };

class SchemeWatcher : public QObject {
  Q_OBJECT

 public:
  // Subscribes to the portal's changes on `bus` and asks for the current
  // value (ReadOne, or Read where the portal predates it).
  explicit SchemeWatcher(QDBusConnection bus, QObject* parent = nullptr);

  // The portal's last word; none before it answered, or when there is no
  // portal or it does not know the setting. Safe from any thread.
  std::optional<ColourScheme> scheme() const;
  // The first question has been answered, with a value or not.
  bool answered() const { return answered_.load(); }

 signals:
  // scheme() has changed.
  void changed();

 private slots:
  void setting_changed(const QDBusMessage& message);

 private:
  void ask(const char* method);
  void asked(QDBusPendingCallWatcher* call, bool read_one);
  // Stores a portal value; true when it changed what scheme() answers.
  bool take(const QVariant& value);

  QDBusConnection bus_;
  std::atomic<int> scheme_{-1};  // a ColourScheme, or -1 for none
  std::atomic<bool> answered_{false};
  bool signalled_ = false;  // a change arrived before the first answer, which is then older
};

// The application's watcher on the session bus, started on first use on the
// UI thread once a QGuiApplication exists (null before that, or on another
// thread before it started). Its changes re-sync every visible view.
SchemeWatcher* follow_system_scheme();

}  // namespace orvel_ui::theme
