// What the editor hands on to the rest of the desktop, on a real X server
// with openbox and driven by XTest as a user would: the pin button leaves a
// pinned shot of the composed picture and no editor; Save writes a package
// that the history window lists and reopens as an editor with the same
// layers and pixels; the share menu opens the file with the application the
// desktop's MIME defaults name (a stand-in registered with xdg-mime under a
// private home), copies its URI for other clients, and shows it in the file
// manager (a stand-in on a private session bus).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtCore/QUrl>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusUnixFileDescriptor>
#include <QtDBus/QDBusVirtualObject>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMenu>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "app/annotate/overlays.hpp"
#include "app/annotate/share_file.hpp"
#include "app/document/shot_package.hpp"
#include "support/file_manager.hpp"
#include "ui/background.hpp"
#include "ui/windows/registry.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_pin/shot_pin.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using picker_test::wait_for;
using namespace editor_test;
namespace fs = std::filesystem;

// Four flat quarters, so that a turn and a scale can be read back from a
// few pixels: red top left, green top right, blue bottom left, yellow
// bottom right.
constexpr QRgb kQuarters[2][2] = {{qRgb(220, 30, 30), qRgb(30, 200, 40)},
                                  {qRgb(40, 60, 230), qRgb(240, 220, 20)}};

CapturedShot quarters_shot(uint32_t w, uint32_t h) {
  return painted_shot(w, h, [&](uint32_t x, uint32_t y, uint8_t* p) {
    const QRgb c = kQuarters[y < h / 2 ? 0 : 1][x < w / 2 ? 0 : 1];
    p[0] = static_cast<uint8_t>(qBlue(c));
    p[1] = static_cast<uint8_t>(qGreen(c));
    p[2] = static_cast<uint8_t>(qRed(c));
  });
}

bool near(QRgb a, QRgb b, int tolerance = 12) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The PNG this process offers on the clipboard, decoded.
QImage clipboard_image() {
  const QMimeData* d = QGuiApplication::clipboard()->mimeData();
  if (d == nullptr || !d->hasFormat("image/png")) return {};
  return QImage::fromData(d->data("image/png"), "PNG").convertToFormat(QImage::Format_ARGB32);
}

// org.freedesktop.portal.OpenURI as far as OpenFile goes: keeps the bytes
// of each file it is handed by descriptor, and answers with a request path.
class OpenUriPortal : public QDBusVirtualObject {
 public:
  std::vector<QByteArray> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String("org.freedesktop.portal.OpenURI") ||
        message.member() != QLatin1String("OpenFile"))
      return false;
    const auto fd = qvariant_cast<QDBusUnixFileDescriptor>(message.arguments().value(1));
    QByteArray bytes;
    if (fd.isValid()) {
      char buf[65536];
      off_t at = 0;
      for (ssize_t n; (n = ::pread(fd.fileDescriptor(), buf, sizeof buf, at)) > 0; at += n)
        bytes.append(buf, static_cast<qsizetype>(n));
    }
    {
      std::lock_guard lock(mutex_);
      opened_.push_back(bytes);
    }
    connection.send(message.createReply(
        QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1/t")))));
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<QByteArray> opened_;
};

// The process's session bus is this suite's own, with a file manager
// stand-in on it; it has to be in place before the application object is
// made, which may open the session bus for its theme.
class OutputsHandoffX11 : public editor_test::EditorX11Fixture {
 protected:
  static void SetUpTestSuite() {
    bus_folder_ = new test_support::TempDir("handoff-bus");
    bus_ = new test_support::PrivateSessionBus(bus_folder_->path());
    EditorX11Fixture::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
    delete bus_folder_;
    bus_folder_ = nullptr;
  }

  void SetUp() override {
    // A home of the test's own: the settings the outputs write, the MIME
    // defaults and the opener's environment never touch the user's.
    fs::create_directories(home_.path() / "config");
    fs::create_directories(home_.path() / "data" / "applications");
    test_support::set_env("HOME", home_.path().string());
    test_support::set_env("XDG_CONFIG_HOME", (home_.path() / "config").string());
    test_support::set_env("XDG_DATA_HOME", (home_.path() / "data").string());
    // The generic opener: no desktop's own tool is asked.
    test_support::set_env("XDG_CURRENT_DESKTOP", "X-Generic");
    for (const char* name : {"KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                             "LXQT_SESSION_CONFIG", "DESKTOP_SESSION", "BROWSER"})
      test_support::set_env(name, std::nullopt);
    EditorX11Fixture::SetUp();
  }

  // Ctrl+C in the editor; the picture the clipboard then offers.
  QImage copy_by_key(ShotAnnotateView* v) {
    QGuiApplication::clipboard()->clear();
    if (!activate(v)) return {};
    chord("c");
    QImage img;
    wait_for([&] { return !v->model().output_busy && !(img = clipboard_image()).isNull(); });
    return img;
  }

  // The file menu's Share row, clicked; the share menu it opens.
  QMenu* share_by_clicks(ShotAnnotateView* v) {
    if (!click_until(centre_of(v, u"shot-annotate-menu"), [&] {
          auto* menu = shot_annotate::FileMenu::find(*v);
          return menu && menu->isVisible();
        }))
      return nullptr;
    QMenu* menu = nullptr;
    click_until(centre_of(v, u"shot-file-share"), [&] {
      menu = v->findChild<QMenu*>("shot-share-menu");
      return menu && menu->isVisible();
    });
    return menu;
  }

  // Clicks the share menu's item `id` and waits for the menu to go.
  static bool pick(QMenu* menu, const char* id) {
    auto* action = menu->findChild<QAction*>(QString::fromLatin1(id));
    if (action == nullptr) return false;
    QPointer<QMenu> open(menu);
    return click_until(menu->mapToGlobal(menu->actionGeometry(action).center()),
                       [&] { return open.isNull() || !open->isVisible(); });
  }

  static void pointer_aside() {
    picker_test::move_pointer(picker_test::kMonitorW - 5, picker_test::kMonitorH - 5);
    picker_test::sync_server();
  }

  static inline test_support::TempDir* bus_folder_ = nullptr;
  static inline test_support::PrivateSessionBus* bus_ = nullptr;
  test_support::EnvGuard env_{"HOME",
                              "XDG_CONFIG_HOME",
                              "XDG_DATA_HOME",
                              "XDG_CURRENT_DESKTOP",
                              "KDE_FULL_SESSION",
                              "GNOME_DESKTOP_SESSION_ID",
                              "MATE_DESKTOP_SESSION_ID",
                              "LXQT_SESSION_CONFIG",
                              "DESKTOP_SESSION",
                              "BROWSER"};
  test_support::TempDir home_{"handoff-home"};
};

// The pin button: the composed picture (here turned a quarter) floats in a
// pin of its pixel size, the editor is gone, and the pin took the place of
// the copy on closing, so the clipboard gets nothing although that setting
// is on.
TEST_F(OutputsHandoffX11, ThePinButtonLeavesAPinOfTheComposedPictureAndNoEditor) {
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.auto_copy_on_annotate_close = true; });
  ShotAnnotateView* v = open_placed(quarters_shot(400, 240));
  ASSERT_NE(v, nullptr);
  v->model().look.transform.rotate = 90;
  QGuiApplication::clipboard()->clear();
  ASSERT_TRUE(state_->registry.list(WindowGroup::ShotPins).empty());
  ASSERT_TRUE(click_until(centre_of(v, u"shot-pin"),
                          [&] { return !state_->registry.list(WindowGroup::ShotPins).empty(); }));
  ASSERT_TRUE(wait_for([&] { return editors().empty(); }));

  ShotPinView* pin = nullptr;
  ASSERT_TRUE(wait_for([&] {
    QWidget* w = reach(state_->registry.list(WindowGroup::ShotPins).front());
    pin = w ? w->findChild<ShotPinView*>() : nullptr;
    return pin && pin->window()->isVisible();
  }));
  EXPECT_EQ(state_->registry.list(WindowGroup::ShotPins).size(), 1u);
  EXPECT_EQ(pin->pixel_width(), 240u);
  EXPECT_EQ(pin->pixel_height(), 400u);
  EXPECT_FALSE(pin->has_original()) << "a plain shot has no original to carry";

  // What the screen shows in the pin: the quarters turned clockwise, so
  // blue is now top left and red top right.
  pointer_aside();
  ASSERT_TRUE(wait_for([&] { return !pin->hovered(); }));
  const QSize s = pin->size();
  const QSizeF drawn = QSizeF(240, 400).scaled(QSizeF(s), Qt::KeepAspectRatio);
  ASSERT_GT(drawn.width(), 40);
  const QPointF origin((s.width() - drawn.width()) / 2, (s.height() - drawn.height()) / 2);
  auto shown_at = [&](double fx, double fy) {
    const QPoint p = pin->mapToGlobal((origin + QPointF(fx * drawn.width(), fy * drawn.height())).toPoint());
    return screen_pixel(p);
  };
  struct Probe {
    double fx, fy;
    QRgb colour;
  };
  const Probe probes[] = {{0.25, 0.25, kQuarters[1][0]},
                          {0.75, 0.25, kQuarters[0][0]},
                          {0.25, 0.75, kQuarters[1][1]},
                          {0.75, 0.75, kQuarters[0][1]}};
  for (const Probe& probe : probes) {
    QRgb got = 0;
    EXPECT_TRUE(wait_for([&] { return near(got = shown_at(probe.fx, probe.fy), probe.colour); },
                         std::chrono::seconds(5)))
        << "at " << probe.fx << "," << probe.fy << ": " << std::hex << got << " not " << probe.colour;
  }

  // The closed editor made no copy of its own.
  orvel_ui::work_pool().waitForDone(30000);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  const QMimeData* d = QGuiApplication::clipboard()->mimeData();
  EXPECT_FALSE(d && d->hasFormat("image/png"));
}

// Ctrl+S writes a package through the save panel (its name typed), the
// history window lists it, and its row's Annotate button opens a new editor
// with the same layers, image overlay and look: it copies the same pixels,
// and what is drawn in it undoes back to them.
TEST_F(OutputsHandoffX11, ASavedPackageReopensFromTheHistoryWithItsLayersAndPixels) {
  ShotAnnotateView* first = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(first, nullptr);
  EditorModel& m = first->model();
  ASSERT_TRUE(
      click_until(centre_of(first, u"shot-tool-arrow"), [&] { return m.tool == AnnotateTool::Arrow; }));
  drag(first, at(first, 0.2f, 0.3f), at(first, 0.7f, 0.6f));
  ASSERT_TRUE(wait_for([&] { return m.doc.layers().size() == 1 && !m.drag; }));
  {
    std::vector<uint8_t> px(size_t{120} * 80 * 4, 0);
    for (size_t i = 0; i < px.size(); i += 4) {
      px[i + 1] = 190;
      px[i + 3] = 255;
    }
    ASSERT_EQ(add_image_overlay(m, share_pixels(std::move(px)), 120, 80, "green"), OverlayRefusal::None);
  }
  m.edit(kDirtyLook, [&] {
    orvel_app::BackgroundStyle bg;
    bg.fill = orvel_app::BackgroundFill::Solid;
    bg.color = "#2060C0";
    bg.padding = 0.1f;
    bg.radius = 8.0f;
    m.look.background = bg;
  });
  const QImage before = copy_by_key(first);
  ASSERT_FALSE(before.isNull());
  EXPECT_GT(before.width(), 600) << "the background frames the shot";

  chord("s");
  QFileDialog* panel = nullptr;
  ASSERT_TRUE(wait_for([&] {
    panel = first->window()->findChild<QFileDialog*>("shot-save-panel");
    return panel && panel->isVisible() && QApplication::activeWindow() == panel;
  }));
  const fs::path typed = folder_.path() / "notes";
  ASSERT_TRUE(type_text(QString::fromStdString(typed.string()), 15));
  picker_test::tap("Return");
  picker_test::sync_server();
  ASSERT_TRUE(wait_for([&] { return !m.output_busy && m.package_path.has_value(); }));
  const fs::path saved = folder_.path() / "notes.snip";
  EXPECT_EQ(fs::path(*m.package_path), saved);
  ASSERT_TRUE(fs::exists(saved));

  ShotHistoryView* history = open_shot_history(*state_);
  ASSERT_NE(history, nullptr);
  ASSERT_TRUE(wait_for([&] {
    return !history->loading() && !history->rows().empty() && history->rows().front().path == saved &&
           history->element_rect(u"annotate-notes.snip").has_value() && history->window()->isVisible();
  }));
  history->window()->activateWindow();
  history->window()->raise();
  ASSERT_TRUE(wait_for([&] { return history->window()->isActiveWindow() && placed_on_server(history); }));
  const size_t open_before = editors().size();
  ASSERT_TRUE(click_until(centre_of(history, u"annotate-notes.snip"),
                          [&] { return editors().size() == open_before + 1; }));
  ShotAnnotateView* second = editors().back();
  ASSERT_NE(second, first);
  EditorModel& r = second->model();
  ASSERT_TRUE(wait_for([&] { return second->window()->isVisible() && r.display_image != nullptr; }));
  ASSERT_EQ(r.doc.layers().size(), 1u);
  EXPECT_EQ(r.doc.layers()[0].mode, orvel_app::OverlayMode::Arrow);
  ASSERT_EQ(r.image_overlays.size(), 1u);
  EXPECT_EQ(r.image_overlays[0].width, 120u);
  ASSERT_TRUE(r.look.background.has_value());
  EXPECT_EQ(r.look.background->color, "#2060C0");
  ASSERT_TRUE(r.package_path) << "a reopened package saves back where it came from";
  EXPECT_EQ(fs::path(*r.package_path), saved);
  history->window()->close();

  ASSERT_TRUE(move_on_server(second, QPoint(0, 0)));
  const QImage reopened = copy_by_key(second);
  ASSERT_EQ(reopened.size(), before.size());
  EXPECT_TRUE(reopened == before) << "the reopened package gives the same pixels";

  // A rectangle drawn in the reopened editor and taken back.
  ASSERT_TRUE(click_until(centre_of(second, u"shot-tool-rectangle"),
                          [&] { return r.tool == AnnotateTool::Rectangle; }));
  drag(second, at(second, 0.1f, 0.1f), at(second, 0.4f, 0.5f));
  ASSERT_TRUE(wait_for([&] { return r.doc.layers().size() == 2 && !r.drag; }));
  ASSERT_TRUE(activate(second));
  chord("z");
  ASSERT_TRUE(wait_for([&] { return r.doc.layers().size() == 1; }));
  EXPECT_TRUE(copy_by_key(second) == before);

  // Save writes the package back in place, without asking where.
  drag(second, at(second, 0.5f, 0.2f), at(second, 0.8f, 0.6f));
  ASSERT_TRUE(wait_for([&] { return r.doc.layers().size() == 2 && !r.drag; }));
  ASSERT_TRUE(activate(second));
  chord("s");
  ASSERT_TRUE(wait_for([&] {
    const auto back = orvel_app::shot_package::load_shot_package(saved);
    return !r.output_busy && back && back->project.elements.size() == 2;
  }));
  const auto* panel_after = second->window()->findChild<QFileDialog*>("shot-save-panel");
  EXPECT_TRUE(panel_after == nullptr || !panel_after->isVisible()) << "no save panel for a known package";
  EXPECT_EQ(fs::path(*r.package_path), saved);
}

// Share, then "Open with default application": no desktop portal answers on
// this bus, so the desktop's opener runs and starts the application that
// xdg-mime made the default for PNG pictures, with the shared file.
TEST_F(OutputsHandoffX11, OpenWithStartsTheDesktopsDefaultApplicationForPng) {
  const fs::path record = home_.path() / "opened.txt";
  const fs::path viewer = home_.path() / "viewer.sh";
  std::ofstream(viewer) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << ".part'\nmv '"
                        << record.string() << ".part' '" << record.string() << "'\n";
  fs::permissions(viewer, fs::perms::owner_all);
  std::ofstream(home_.path() / "data" / "applications" / "glimara-test-viewer.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test viewer\nExec=" << viewer.string()
      << " %f\nMimeType=image/png;\nNoDisplay=true\n";
  auto [code, out] = test_support::run_tool(
      {"xdg-mime", "default", "glimara-test-viewer.desktop", "image/png"}, home_.path() / "xdg-mime.txt");
  ASSERT_EQ(code, 0) << out;
  ASSERT_NE(test_support::read_file(home_.path() / "config" / "mimeapps.list").find("glimara-test-viewer"),
            std::string::npos);

  ShotAnnotateView* v = open_placed(quarters_shot(320, 200));
  ASSERT_NE(v, nullptr);
  v->model().look.transform.flip_v = true;
  QMenu* menu = share_by_clicks(v);
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pick(menu, "shot-share-open-app"));
  // The desktop's opener is a chain of shell scripts: slow on busy cores.
  ASSERT_TRUE(wait_for([&] { return fs::exists(record); }, std::chrono::seconds(120)))
      << "the default application was not started";
  std::string opened = test_support::read_file(record);
  while (!opened.empty() && opened.back() == '\n') opened.pop_back();
  const fs::path file(opened);
  EXPECT_TRUE(file.filename().string().starts_with(kShareFileStem)) << file;
  const QImage img = QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(img.size(), QSize(320, 200));
  EXPECT_TRUE(near(img.pixel(40, 40), kQuarters[1][0])) << "the shared picture is the composed one";
  EXPECT_TRUE(v->window()->isVisible()) << "sharing leaves the editor open";
}

// Share, then "Copy file URI" and "Show in file manager": another client
// reads the URI from the clipboard, and the file manager on the session
// bus is asked to show the same file.
TEST_F(OutputsHandoffX11, TheShareMenuCopiesTheUriAndShowsTheFileInTheFileManager) {
  ASSERT_TRUE(bus_ && bus_->serve_file_manager());
  ShotAnnotateView* v = open_placed(quarters_shot(320, 200));
  ASSERT_NE(v, nullptr);
  QMenu* menu = share_by_clicks(v);
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pick(menu, "shot-share-copy-uri"));
  QByteArray uri;
  ASSERT_TRUE(wait_for([&] {
    uri = clipboard_read("text/uri-list").trimmed();
    return uri.startsWith("file:///");
  }));
  const fs::path file = QUrl(QString::fromLatin1(uri)).toLocalFile().toStdString();
  EXPECT_TRUE(file.filename().string().starts_with(kShareFileStem)) << file;
  EXPECT_EQ(QImage(QString::fromStdString(file.string())).size(), QSize(320, 200));

  menu = share_by_clicks(v);
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pick(menu, "shot-share-reveal"));
  std::vector<QStringList> shown;
  ASSERT_TRUE(wait_for([&] { return !(shown = bus_->file_manager().shown()).empty(); }));
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_EQ(shown[0].size(), 1);
  // The second share wrote a file of its own; the first one is still there.
  const fs::path revealed = QUrl(shown[0][0]).toLocalFile().toStdString();
  EXPECT_NE(revealed, file);
  EXPECT_EQ(revealed.parent_path(), file.parent_path());
  EXPECT_EQ(QImage(QString::fromStdString(revealed.string())).size(), QSize(320, 200));
  EXPECT_TRUE(fs::exists(file));
}

// Where a desktop portal runs, Open with hands it the shared file by
// descriptor (a sandboxed or remote opener never resolves the name).
TEST_F(OutputsHandoffX11, OpenWithHandsTheFileToTheDesktopPortalWhenOneRuns) {
  ASSERT_TRUE(bus_ && bus_->running());
  OpenUriPortal portal;
  const QString name = QStringLiteral("test-portal");
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), name);
  ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
  ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
  struct Leave {
    QString name;
    ~Leave() { QDBusConnection::disconnectFromBus(name); }
  } leave{name};

  ShotAnnotateView* v = open_placed(quarters_shot(320, 200));
  ASSERT_NE(v, nullptr);
  QMenu* menu = share_by_clicks(v);
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(pick(menu, "shot-share-open-app"));
  std::vector<QByteArray> opened;
  ASSERT_TRUE(wait_for([&] { return !(opened = portal.opened()).empty(); }));
  ASSERT_EQ(opened.size(), 1u);
  const QImage img = QImage::fromData(opened[0], "PNG");
  EXPECT_EQ(img.size(), QSize(320, 200));
  EXPECT_TRUE(near(img.pixel(40, 40), kQuarters[0][0]));
}

}  // namespace
