// Export in every format on a real X server with openbox, as a user does it:
// Ctrl+E, a click on the format, Enter, a bare name typed into the save
// panel with xdotool; the written files are read back by other programs
// (file, webpinfo, gifsicle) and the history lists each. A ninth image
// overlay pasted with Ctrl+V is refused with its text, and the file menu and
// the export dialog are the one pop-up open at a time.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>

#include "app/annotate/overlays.hpp"
#include "app/history/library.hpp"
#include "support/app_process.hpp"
#include "support/foreign_lock.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/export_dialog.hpp"
#include "ui/windows/shot_annotate/preset_menu.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using picker_test::wait_for;
using namespace editor_test;
using shot_annotate::ExportDialog;
namespace fs = std::filesystem;

// Runs a program to its end; its standard output, or none when it failed.
std::optional<std::string> output_of(const QString& program, const QStringList& args) {
  const std::optional<QByteArray> out = run_client(program, args);
  return out ? std::optional<std::string>(out->toStdString()) : std::nullopt;
}

SharedPixels solid(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = b;
    px[i + 1] = g;
    px[i + 2] = r;
    px[i + 3] = 255;
  }
  return share_pixels(std::move(px));
}

class OutputsFormatsX11 : public editor_test::EditorX11Fixture {
 protected:
  // Ctrl+E, a click on the format's segment, Enter, then `typed` into the
  // save panel and Enter, as a user exports.
  void export_through_panel(ShotAnnotateView* v, const char* segment, ShotExportFormat format,
                            const fs::path& typed) {
    ASSERT_TRUE(activate(v));
    chord("e");
    ExportDialog* dialog = nullptr;
    ASSERT_TRUE(wait_for([&] { return (dialog = ExportDialog::find(*v)) && dialog->isVisible(); }));
    ASSERT_TRUE(click_until(centre_of(v, QString::fromLatin1(segment)),
                            [&] { return dialog->options.format == format; }));
    picker_test::tap("Return");
    picker_test::sync_server();
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(wait_for([&] {
      panel = v->window()->findChild<QFileDialog*>("shot-export-save-panel");
      return panel && panel->isVisible() && QApplication::activeWindow() == panel;
    }));
    ASSERT_TRUE(type_text(QString::fromStdString(typed.string()), 15));
    picker_test::tap("Return");
    picker_test::sync_server();
  }
};

struct FormatCase {
  ShotExportFormat format;
  const char* segment;  // the format control's segment
  const char* name;     // typed without an extension
  const char* written;  // the file the export writes
  const char* file_says;
};

// Each format from its segment to a file that other programs read back.
TEST_F(OutputsFormatsX11, EachFormatIsWrittenThroughTheSavePanelAndRecorded) {
  ShotAnnotateView* v = open_placed(pattern_shot(320, 200));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  // GIF is offered with an image overlay: the two frames are the shot
  // without it and with it at full opacity.
  ASSERT_EQ(add_image_overlay(m, solid(80, 60, 20, 20, 230), 80, 60, "red"), OverlayRefusal::None);
  m.compare_flash_ms = 700;

  const FormatCase cases[] = {
      {ShotExportFormat::Png, "shot-export-fmt0", "as-png", "as-png.png", "PNG image data, 320 x 200"},
      {ShotExportFormat::Webp, "shot-export-fmt1", "as-webp", "as-webp.webp", "Web/P image"},
      {ShotExportFormat::Jpeg, "shot-export-fmt2", "as-jpeg", "as-jpeg.jpg", "JPEG image data"},
      {ShotExportFormat::Gif, "shot-export-fmt3", "as-gif", "as-gif.gif",
       "GIF image data, version 89a, 320 x 200"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(export_through_panel(v, c.segment, c.format, folder_.path() / c.name));
    const fs::path written = folder_.path() / c.written;
    ASSERT_TRUE(wait_for([&] { return !m.output_busy && fs::exists(written); }, std::chrono::seconds(30)));
    EXPECT_EQ(m.notice, i18n::t("shot-exported").toStdString());
    EXPECT_EQ(state_->settings->screenshot.annotate_export_format, c.format);

    const auto described = output_of("file", {"--brief", QString::fromStdString(written.string())});
    ASSERT_TRUE(described);
    EXPECT_NE(described->find(c.file_says), std::string::npos) << *described;
    if (c.format == ShotExportFormat::Webp) {
      const auto info = output_of("webpinfo", {QString::fromStdString(written.string())});
      ASSERT_TRUE(info) << "webpinfo found errors";
      EXPECT_NE(info->find("Width: 320"), std::string::npos) << *info;
      EXPECT_NE(info->find("Height: 200"), std::string::npos) << *info;
    }
    if (c.format == ShotExportFormat::Gif) {
      const auto info = output_of("gifsicle", {"--info", QString::fromStdString(written.string())});
      ASSERT_TRUE(info);
      EXPECT_NE(info->find("2 images"), std::string::npos) << *info;
      EXPECT_NE(info->find("loop forever"), std::string::npos) << *info;
      EXPECT_EQ(test_support::count_in(*info, "delay 0.70s"), 2u) << *info;
    }
    if (c.format == ShotExportFormat::Jpeg) {
      const QImage img(QString::fromStdString(written.string()), "JPEG");
      EXPECT_EQ(img.size(), QSize(320, 200));
    }
  }

  // The history lists every export.
  std::set<fs::path> listed;
  const auto library = orvel_app::history::ScreenshotLibrary::read(folder_.path(), 30);
  for (const auto& e : library.entries()) listed.insert(e.path);
  std::set<fs::path> want;
  for (const FormatCase& c : cases) want.insert(folder_.path() / c.written);
  EXPECT_EQ(listed, want);
}

// Another program holds the history while the user exports: the file is
// written, the editor says the shot is listed later, and it is, once the
// other program lets go.
TEST_F(OutputsFormatsX11, AnExportWhileAnotherProgramHoldsTheHistorySaysItIsListedLater) {
  ShotAnnotateView* v = open_placed(pattern_shot(320, 200));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  test_support::ForeignHistoryLock lock(folder_.path());
  ASSERT_TRUE(lock.held());
  ASSERT_NO_FATAL_FAILURE(
      export_through_panel(v, "shot-export-fmt0", ShotExportFormat::Png, folder_.path() / "held"));
  const fs::path written = folder_.path() / "held.png";
  ASSERT_TRUE(wait_for([&] { return !m.output_busy && fs::exists(written); }, std::chrono::seconds(60)));
  EXPECT_EQ(m.notice, i18n::t("shot-history-busy").toStdString());

  lock.let_go();
  const fs::path index = folder_.path() / ".orvel-shots.json";
  EXPECT_TRUE(wait_for(
      [&] {
        QFile f(QString::fromStdString(index.string()));
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("held.png");
      },
      std::chrono::seconds(60)))
      << "the waiting entry reached the history once the other program let go";
}

// Eight image overlays are the most an editor holds: a ninth picture pasted
// from the clipboard is refused with its text and changes nothing.
TEST_F(OutputsFormatsX11, ANinthOverlayPastedWithCtrlVIsRefused) {
  ShotAnnotateView* v = open_placed(pattern_shot(400, 300));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(add_image_overlay(m, solid(40, 30, 0, 0, 200), 40, 30, "o" + std::to_string(i)),
              OverlayRefusal::None);
  QImage pic(50, 40, QImage::Format_ARGB32);
  pic.fill(QColor(0, 200, 0));
  const fs::path file = folder_.path() / "ninth.png";
  ASSERT_TRUE(pic.save(QString::fromStdString(file.string()), "PNG"));
  QFile png(QString::fromStdString(file.string()));
  ASSERT_TRUE(png.open(QIODevice::ReadOnly));
  ASSERT_TRUE(put_on_clipboard(png.readAll(), "image/png"));
  m.notice.reset();
  const size_t undo_before = m.undo_stack.size();
  ASSERT_TRUE(activate(v));
  chord("v");
  const std::string limit = i18n::t_arg("shot-overlay-limit", "n", "8").toStdString();
  ASSERT_TRUE(wait_for([&] { return m.notice == limit; }));
  EXPECT_EQ(m.notice, "At most 8 overlay images");
  EXPECT_EQ(m.image_overlays.size(), 8u);
  EXPECT_EQ(m.undo_stack.size(), undo_before);
}

// The menu button opens the file menu in place of an open preset menu; a
// press on the canvas then only closes it (the rectangle tool draws
// nothing); Ctrl+E with the preset menu open shows the export dialog alone.
TEST_F(OutputsFormatsX11, TheFileMenuAndTheExportDialogCloseThePresetMenuAndACanvasPressOnlyClosesTheMenu) {
  ShotAnnotateView* v = open_placed(pattern_shot(400, 300));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(
      click_until(centre_of(v, u"shot-tool-rectangle"), [&] { return m.tool == AnnotateTool::Rectangle; }));
  shot_annotate::toggle_preset_menu(*v);
  ASSERT_TRUE(m.bg_panel.preset_menu_open);
  ASSERT_TRUE(click_until(centre_of(v, u"shot-annotate-menu"), [&] { return m.open_menu == kMenuFile; }));
  EXPECT_FALSE(m.bg_panel.preset_menu_open);

  const QPoint press = at(v, 0.3f, 0.3f);
  const QPoint release = at(v, 0.6f, 0.6f);
  picker_test::move_pointer(press.x(), press.y());
  picker_test::press_button(1, true);
  picker_test::sync_server();
  picker_test::move_pointer(release.x(), release.y());
  picker_test::sync_server();
  picker_test::press_button(1, false);
  picker_test::sync_server();
  ASSERT_TRUE(wait_for([&] { return m.open_menu == kMenuNone; }));
  QTest::qWait(100);
  EXPECT_TRUE(m.doc.layers().empty()) << "the press that closed the menu drew nothing";
  EXPECT_FALSE(m.drag.has_value());

  shot_annotate::toggle_preset_menu(*v);
  ASSERT_TRUE(m.bg_panel.preset_menu_open);
  ASSERT_TRUE(activate(v));
  chord("e");
  ASSERT_TRUE(wait_for([&] {
    const ExportDialog* d = ExportDialog::find(*v);
    return d && d->isVisible();
  }));
  EXPECT_FALSE(m.bg_panel.preset_menu_open);
}

}  // namespace
