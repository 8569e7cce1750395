#include "ui/windows/reveal.hpp"

#include <QtCore/QFile>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QApplication>
#include <string>
#include <system_error>

#include "ui/dlog.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/window/window_helpers.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows {

namespace {

namespace fs = std::filesystem;

QUrl file_url(const fs::path& path) {
  return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path.string())));
}

void open_folder_of(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : path;
  if (!QDesktopServices::openUrl(file_url(folder)))
    dlog::log("reveal: no file manager for " + folder.string());
}

bool capture_ui_in_progress(const AppState& app) {
  return !app.shot_area_pickers.empty() || !app.shot_window_pickers.empty() || app.shot_scroll_bar_window ||
         app.shot_countdown_window || app.area_picker_window || !app.window_pickers.empty() ||
         !app.display_pickers.empty();
}

}  // namespace

void reveal_from_dock(AppState& app) {
  if (capture_ui_in_progress(app)) return;
  if (!app.annotate_windows.empty()) {
    const WindowList editors = app.annotate_windows;
    for (const auto& handle : editors) {
      if (QWidget* w = reach(handle)) native::force_window_front(w);
    }
    return;
  }
  if (!app.shot_overlays.empty() || app.record_bar_window || app.capture_bar_window) return;
  if (QWidget* settings = reach(app.settings_window); settings && settings->isVisible()) {
    native::force_window_front(settings);
    return;
  }
  capture_control_bar::open_record_bar(app);
}

void show_in_file_manager(const fs::path& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    open_folder_of(path);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{file_url(path).toString()} << QString();
  // The answer comes back on the event loop: the UI thread never waits on
  // the file manager.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, path] {
    if (watcher->isError()) {
      dlog::log("reveal: file manager did not answer (" + watcher->error().name().toStdString() +
                "), opening the folder");
      open_folder_of(path);
    }
    watcher->deleteLater();
  });
}

void reveal_project_in_finder(const fs::path& bundle) {
  if (bundle.empty() || bundle.native().find('\0') != std::string::npos) return;
  std::error_code ec;
  if (!fs::exists(bundle, ec) || ec) return;
  if (auto& reveal = capture_services().reveal_path) reveal(bundle);
}

}  // namespace orvel_ui::windows
