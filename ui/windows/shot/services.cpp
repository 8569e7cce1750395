#include "ui/windows/shot/services.hpp"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCall>
#include <QtWidgets/QFileDialog>
#include <span>

#include "app/document/shot_package.hpp"
#include "app/screenshot/pipeline.hpp"
#include "ui/dlog.hpp"

namespace orvel_ui::windows {

std::optional<std::filesystem::path> persist_shot_default(const orvel_app::settings::Settings& settings,
                                                          const CapturedShot& shot, std::string* error) {
  if (!shot.complete()) {
    if (error) *error = "encode failed: no picture";
    return std::nullopt;
  }
  orvel_app::screenshot::ScreenshotPipeline::Hooks hooks;
  hooks.stage = std::make_shared<orvel_app::screenshot::NoDesktopStage>();
  hooks.history = std::make_shared<orvel_app::screenshot::LibraryHistory>();
  orvel_app::screenshot::ScreenshotPipeline pipeline(std::move(hooks));
  auto saved =
      pipeline.save(std::span<const uint8_t>(shot.pixels->data(), size_t{shot.width} * shot.height * 4),
                    shot.width, shot.height, shot.mode, shot.rect, settings);
  if (!saved) {
    if (error) *error = saved.error().text();
    return std::nullopt;
  }
  return *saved;
}

void reveal_in_file_manager(const std::filesystem::path& path) {
  const QString uri =
      QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path.string()))).toString();
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{uri} << QString();
  // Fire and forget: the UI thread never waits on the file manager.
  QDBusConnection::sessionBus().asyncCall(call);
}

namespace {

void annotate_editor_missing(AppState*, CapturedShot) {
  dlog::log("shot annotate: the editor is not available");
}

ShotServices make_defaults() {
  ShotServices s;
  s.persist_shot = persist_shot_default;
  s.present_shot = [](AppState*, CapturedShot) {
    dlog::log("shot present: the capture flows are not available");
  };
  s.open_shot_annotate = annotate_editor_missing;
  s.open_shot_annotate_package = [](AppState*, orvel_app::LoadedShotPackage) {
    dlog::log("shot annotate: the editor is not available");
  };
  s.reveal_path = reveal_in_file_manager;
  s.apply_default_look = [](CapturedShot shot, const orvel_app::settings::Settings&) { return shot; };
  s.ask_save_path = [](QWidget* parent, const std::filesystem::path& folder,
                       const QString& name) -> std::optional<std::filesystem::path> {
    const QString start =
        QFile::decodeName(QByteArray::fromStdString((folder / name.toStdString()).string()));
    const QString chosen = QFileDialog::getSaveFileName(parent, QString(), start);
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(QFile::encodeName(chosen).toStdString());
  };
  return s;
}

}  // namespace

bool annotate_editor_available() {
  const auto& open = shot_services().open_shot_annotate;
  if (!open) return false;
  const auto* fn = open.target<void (*)(AppState*, CapturedShot)>();
  return fn == nullptr || *fn != &annotate_editor_missing;
}

ShotServices& shot_services() {
  static ShotServices services = make_defaults();
  return services;
}

}  // namespace orvel_ui::windows
