#include "ui/windows/shot_annotate/share_menu.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusUnixFileDescriptor>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QMenu>
#include <algorithm>
#include <cmath>

#include "app/annotate/share_file.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/widgets/tooltips.hpp"
#include "ui/windows/shot_annotate/controls.hpp"
#include "ui/windows/shot_annotate/outputs.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_pin/shot_pin.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"

namespace orvel_ui::windows::shot_annotate {

using namespace orvel_app::annotate;
namespace fs = std::filesystem;

namespace {

constexpr int kCloseAgainMs = 120;

fs::path path_of(const QByteArray& bytes) { return fs::path(bytes.toStdString()); }

// xdg-open with the path as its only argument: no shell sees it.
void open_with_xdg_open(const QByteArray& path) {
  QProcess::startDetached(QStringLiteral("xdg-open"), {QFile::decodeName(path)});
}

void share_now(ShotAnnotateView& view);
void pin_now(ShotAnnotateView& view, bool whole_lines);

}  // namespace

void share_image(ShotAnnotateView& view) {
  EditorModel& m = view.model();
  m.open_menu = kMenuNone;
  if (m.output_busy) return;
  // The shared file leaves the editor for good: it is written only once the
  // words under every mosaic are hidden (or, past the time limit, their
  // lines; the status line then says so and stays).
  QPointer<ShotAnnotateView> editor(&view);
  when_hiding_settled(view, [editor](bool) {
    if (editor) share_now(*editor);
  });
}

namespace {

void share_now(ShotAnnotateView& view) {
  std::optional<OutputSnapshot> snapshot = begin_output(view);
  if (!snapshot) return;
  if (!view.on_share) {
    // The menu opens under the top bar's left end, where the file menu was.
    view.on_share = [editor = QPointer<ShotAnnotateView>(&view)](const QByteArray& path,
                                                                 const QByteArray& uri) {
      if (editor) open_share_menu(*editor, path, uri, editor->mapToGlobal(QPoint(52, 40)));
    };
  }
  QPointer<ShotAnnotateView> editor(&view);
  run_in_background(
      &view,
      [s = std::move(*snapshot)]() -> std::optional<fs::path> {
        std::optional<std::string> png = encode_output_png(s, look_functions());
        if (!png) return std::nullopt;
        auto written = write_share_png(*png);
        if (!written) return std::nullopt;
        return *written;
      },
      [editor](std::optional<fs::path> written) {
        if (!editor) return;
        if (written) editor->model().share_path = *written;
        finish_output(*editor, written ? std::nullopt : std::optional(i18n::t("shot-share-failed")));
      });
}

}  // namespace

QMenu* open_share_menu(ShotAnnotateView& view, const QByteArray& path, const QByteArray& uri, QPoint at) {
  if (QMenu* old = view.findChild<QMenu*>("shot-share-menu")) old->deleteLater();
  auto* menu = new EditorMenu(&view, EditorPalette::current());
  menu->setObjectName("shot-share-menu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* open = menu->addAction(i18n::t("shot-share-open-app"), [path] { open_with_default_app(path); });
  open->setObjectName("shot-share-open-app");
  QAction* copy = menu->addAction(i18n::t("shot-share-copy-uri"), [uri] { copy_file_uri(uri); });
  copy->setObjectName("shot-share-copy-uri");
  QAction* reveal = menu->addAction(i18n::t("shot-share-reveal"), [path] { reveal_file(path); });
  reveal->setObjectName("shot-share-reveal");
  menu->popup(at);
  return menu;
}

void open_with_default_app(const QByteArray& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (!bus.isConnected() || fd < 0) {
    if (fd >= 0) ::close(fd);
    open_with_xdg_open(path);
    return;
  }
  // The portal opens the file we hand it by descriptor, so a sandbox or
  // another program never resolves the name itself.
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
  call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(fd)) << QVariantMap();
  ::close(fd);  // QDBusUnixFileDescriptor holds its own duplicate
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, path] {
    // No portal on this desktop (or it refused): the desktop's own opener.
    if (watcher->isError()) open_with_xdg_open(path);
    watcher->deleteLater();
  });
}

void copy_file_uri(const QByteArray& uri) {
  auto* mime = new QMimeData();
  mime->setData(QStringLiteral("text/uri-list"), uri + "\r\n");
  mime->setData(QStringLiteral("text/plain"), uri);
  mime->setText(QString::fromLatin1(uri));
  QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

void reveal_file(const QByteArray& path) {
  if (auto& reveal = capture_services().reveal_path) reveal(path_of(path));
}

CapturedShot pinned_shot(const ComposedImage& composed, const BaseImage& base, ShotMode mode) {
  CapturedShot s;
  s.width = composed.width;
  s.height = composed.height;
  s.pixels = std::make_shared<const std::vector<uint8_t>>(composed.pixels);
  const double ratio = std::max(static_cast<double>(base.width) / std::max(base.rect.width, 1.0), 1.0);
  s.rect = {base.rect.x, base.rect.y, composed.width / ratio, composed.height / ratio};
  s.mode = mode;
  s.baked = true;
  return s;
}

void pin_image(ShotAnnotateView& view) {
  if (view.model().output_busy) return;
  // Like Share, the pin is made of the picture with its words hidden.
  QPointer<ShotAnnotateView> editor(&view);
  when_hiding_settled(view, [editor](bool whole_lines) {
    if (editor) pin_now(*editor, whole_lines);
  });
}

namespace {

void pin_now(ShotAnnotateView& view, bool whole_lines) {
  std::optional<OutputSnapshot> snapshot = begin_output(view);
  if (!snapshot) return;
  const CapturedShot& opened = view.captured_shot();
  std::shared_ptr<const CapturedShot> source;
  // Only a shot that keeps its capture from before a look was baked in
  // hands that capture on: a plain shot pins without an original.
  if (opened.original && opened.original->pixels) {
    const CapturedShot& src = *opened.original;
    CapturedShot o;
    o.pixels = src.pixels;
    o.width = src.width;
    o.height = src.height;
    o.rect = src.rect;
    o.mode = opened.mode;
    source = std::make_shared<const CapturedShot>(std::move(o));
  }
  QPointer<ShotAnnotateView> editor(&view);
  QPointer<AppState> app(view.app());
  const uint64_t id = view.editor_id();
  const ShotMode mode = opened.mode;
  const BaseImage base = snapshot->base;
  run_in_background(
      QCoreApplication::instance(),
      [s = std::move(*snapshot)] { return compose_output(s, look_functions()); },
      [editor, app, id, mode, base, source, whole_lines](std::optional<ComposedImage> composed) {
        if (!composed) {
          if (editor) finish_output(*editor, std::nullopt);
          open_shot_toast(i18n::t("shot-failed"));
          return;
        }
        if (editor) {
          // The pin stands in for the copy on closing.
          editor->model().close_handled = true;
          finish_output(*editor, std::nullopt);
        }
        if (!app) return;
        CapturedShot pin = pinned_shot(*composed, base, mode);
        pin.original = source;
        open_shot_pin_with(app.data(), pin);
        // The editor's status line goes with it: the toast says what the
        // pin hides.
        if (whole_lines) open_shot_toast(i18n::t("shot-hiding-lines"));
        close_shot_annotate(*app, id, 2);
        QTimer::singleShot(kCloseAgainMs, app.data(), [app, id] {
          if (app) close_shot_annotate(*app, id, 2);
        });
      });
}

}  // namespace

}  // namespace orvel_ui::windows::shot_annotate
