#include "ui/theme/system_scheme.hpp"

#include <QtCore/QThread>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>

#include "ui/dlog.hpp"
#include "ui/view.hpp"

namespace orvel_ui::theme {

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kGroup = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

std::atomic<SchemeWatcher*> g_watcher{nullptr};

// Every view of every visible window reads the palette again.
void resync_open_views() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (auto* view = qobject_cast<View*>(top)) view->sync_after(StateChange::Appearance);
    for (View* view : top->findChildren<View*>()) view->sync_after(StateChange::Appearance);
  }
}

}  // namespace

SchemeWatcher::SchemeWatcher(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
  if (!bus_.isConnected()) {
    answered_ = true;
    return;
  }
  // The slot takes the whole message: one taking the variant argument was
  // refused now and then (the D-Bus types are registered on the bus thread).
  if (!bus_.connect(kService, kPath, kInterface, "SettingChanged", this, SLOT(setting_changed(QDBusMessage))))
    dlog::log("theme: the desktop's colour-scheme changes cannot be followed");
  ask("ReadOne");
}

std::optional<ColourScheme> SchemeWatcher::scheme() const {
  const int s = scheme_.load();
  if (s < 0) return std::nullopt;
  return static_cast<ColourScheme>(s);
}

void SchemeWatcher::ask(const char* method) {
  QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  m << QString::fromLatin1(kGroup) << QString::fromLatin1(kKey);
  auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(m, 2000), this);
  const bool read_one = std::string_view(method) == "ReadOne";
  connect(call, &QDBusPendingCallWatcher::finished, this,
          [this, read_one](QDBusPendingCallWatcher* c) { asked(c, read_one); });
}

void SchemeWatcher::asked(QDBusPendingCallWatcher* call, bool read_one) {
  call->deleteLater();
  const QDBusMessage reply = call->reply();
  // Portals before version 2 know only Read.
  if (read_one && reply.type() == QDBusMessage::ErrorMessage &&
      reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
    ask("Read");
    return;
  }
  answered_ = true;
  if (signalled_ || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
  if (take(reply.arguments().first())) emit changed();
}

void SchemeWatcher::setting_changed(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  if (args.size() < 3 || args[0].toString() != QLatin1String(kGroup) ||
      args[1].toString() != QLatin1String(kKey))
    return;
  signalled_ = true;
  if (take(args[2])) emit changed();
}

bool SchemeWatcher::take(const QVariant& value) {
  QVariant v = value;
  // Read wraps the value in a second variant.
  for (int i = 0; i < 3 && v.canConvert<QDBusVariant>(); ++i) v = v.value<QDBusVariant>().variant();
  bool ok = false;
  const uint n = v.toUInt(&ok);
  const int next = ok && n <= 2 ? static_cast<int>(n) : -1;
  return scheme_.exchange(next) != next;
}

SchemeWatcher* follow_system_scheme() {
  if (SchemeWatcher* w = g_watcher.load()) return w;
  if (qGuiApp == nullptr || QThread::currentThread() != qGuiApp->thread()) return nullptr;
  auto* w = new SchemeWatcher(QDBusConnection::sessionBus(), qGuiApp);
  QObject::connect(w, &SchemeWatcher::changed, w, &resync_open_views);
  QObject::connect(w, &QObject::destroyed, [] { g_watcher = nullptr; });
  g_watcher = w;
  return w;
}

}  // namespace orvel_ui::theme
