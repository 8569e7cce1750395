#include "ui/windows/flows/reveal.hpp"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "app/recording/bundle.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/folder_question.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows {

namespace {

namespace fs = std::filesystem;

QUrl file_url(const fs::path& path) {
  return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path.string())));
}

QString native_text(const fs::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

// Opens `folder` with the desktop's opener; `done` learns whether it did.
// The opener's own chatter goes to the log's null device rather than to our
// standard error. An opener still running after a while counts as done: some
// stay until the program they started ends.
void open_folder(const fs::path& folder, std::function<void(bool)> done) {
  // Not parented: an opener still running when the application quits is
  // left alone rather than killed with the object.
  auto* opener = new QProcess;
  opener->setProgram(QStringLiteral("xdg-open"));
  opener->setArguments({native_text(folder)});
  opener->setStandardOutputFile(QProcess::nullDevice());
  opener->setStandardErrorFile(QProcess::nullDevice());
  auto answered = std::make_shared<bool>(false);
  auto answer = [answered, done](bool ok) {
    if (std::exchange(*answered, true)) return;
    if (done) done(ok);
  };
  QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, answer](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart) return;
    answer(false);
    opener->deleteLater();
  });
  QObject::connect(opener, &QProcess::finished, opener, [opener, answer](int code, QProcess::ExitStatus st) {
    answer(st == QProcess::NormalExit && code == 0);
    opener->deleteLater();
  });
  QTimer::singleShot(5000, qApp, [answer] { answer(true); });
  opener->start();
}

// The folder's path on the clipboard, and the user told so in our words,
// naming the folder: the clipboard is no place to read it from.
void copy_folder_path(const fs::path& folder) {
  QGuiApplication::clipboard()->setText(native_text(folder));
  const QString shown = folder_for_people(folder);
  open_shot_toast_with_path(
      QString::fromStdString(i18n::lookup("shot-path-copied", {{"folder", shown.toStdString()}})), shown);
}

// The file whose place a toast already told the user: a failed opener for it
// then only puts the folder's path on the clipboard.
fs::path& already_told() {
  static fs::path told;
  return told;
}

// Where nothing could show the file: a toast names it and its folder, and
// offers to open the folder; when that fails too, the folder's path goes to
// the clipboard so that the user can paste it into whatever they use.
void offer_folder(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : path;
  // A take is a folder with a suffix of its own: its stem is its name.
  const bool take = orvel_app::project::is_project_bundle_name(path.filename().string());
  const QString name = native_text(take ? path.stem() : path.filename());
  // The home folder as "~", as the screenshot toasts name theirs: the whole
  // path rarely fits, and the end of it is what tells the folder apart.
  const QString shown = folder_for_people(folder);
  const QString message = QString::fromStdString(
      i18n::lookup("shot-take-saved", {{"take", name.toStdString()}, {"folder", shown.toStdString()}}));
  dlog::log("reveal: told the user: " + message.toStdString());
  open_shot_toast_with_path(message, shown, ShotToastView::Action{i18n::t("shot-open-folder"), [folder] {
                                                                    open_folder(folder, [folder](bool ok) {
                                                                      if (!ok) copy_folder_path(folder);
                                                                    });
                                                                  }});
}

void open_folder_of(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : path;
  open_folder(folder, [path, folder](bool ok) {
    if (ok) return;
    dlog::log("reveal: no file manager for " + folder.string());
    if (already_told() == path) {
      copy_folder_path(folder);
    } else {
      offer_folder(path);
    }
  });
}

// How long showing a take waits for its folder: a look at a folder answers
// at once on a share that answers at all.
constexpr std::chrono::milliseconds kRevealLookLimit{2000};

enum class BundleLook : uint8_t { Missing, There };

}  // namespace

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

namespace {

bool capture_ui_in_progress(const AppState& app) {
  return !app.registry.list(WindowGroup::ShotAreaPickers).empty() ||
         !app.registry.list(WindowGroup::ShotWindowPickers).empty() ||
         app.registry.registered(WindowSlot::ShotScrollBar) ||
         app.registry.registered(WindowSlot::ShotCountdown) ||
         app.registry.registered(WindowSlot::AreaPicker) ||
         !app.registry.list(WindowGroup::WindowPickers).empty() ||
         !app.registry.list(WindowGroup::DisplayPickers).empty();
}

}  // namespace

void reveal_from_dock(AppState& app) {
  if (capture_ui_in_progress(app)) return;
  if (!app.registry.list(WindowGroup::Editors).empty()) {
    const WindowList editors = app.registry.list(WindowGroup::Editors);
    for (const auto& handle : editors) {
      if (QWidget* w = reach(handle)) native::force_window_front(w);
    }
    return;
  }
  if (!app.registry.list(WindowGroup::ShotOverlays).empty() ||
      app.registry.registered(WindowSlot::RecordBar) || app.registry.registered(WindowSlot::CaptureBar))
    return;
  if (QWidget* settings = app.registry.find(WindowSlot::Settings); settings && settings->isVisible()) {
    native::force_window_front(settings);
    return;
  }
  capture_control_bar::open_record_bar(app);
}

void reveal_project_in_finder(const fs::path& bundle) {
  if (bundle.empty() || bundle.native().find('\0') != std::string::npos) return;
  // The take's folder may be on a share that stopped answering: it is
  // looked at on the folder pool, and a silent one is said so.
  shell::ask_folder(
      qApp, kRevealLookLimit,
      [bundle] {
        std::error_code ec;
        return fs::exists(bundle, ec) && !ec ? BundleLook::There : BundleLook::Missing;
      },
      [bundle](BundleLook look, shell::Timing timing) {
        if (timing == shell::Timing::Late || look == BundleLook::Missing) return;
        // Where the take is, said at once: whether a file manager comes (or
        // an opener that hangs on a dialog of its own) is not known for a
        // while, if ever.
        offer_folder(bundle);
        already_told() = bundle;
        if (auto& reveal = capture_services().reveal_path) reveal(bundle);
      },
      [bundle] {
        dlog::log("reveal: the folder of " + bundle.string() + " is not answering");
        const fs::path folder = bundle.has_parent_path() ? bundle.parent_path() : bundle;
        open_shot_toast_with_path(i18n::t("shot-reveal-folder-silent"), folder_for_people(folder));
      });
}

}  // namespace orvel_ui::windows
