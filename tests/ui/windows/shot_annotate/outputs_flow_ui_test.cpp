// The editor's file outputs driven through the window: the export dialog
// from Ctrl+E to the written file (Qt's save dialog answered as a user
// would), Save to a package and Save again without a dialog, the file menu,
// the share menu with its private file and copied URI, and pictures of each
// in both locales.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QMimeData>
#include <QtCore/QThreadPool>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <algorithm>
#include <fstream>
#include <functional>

#include "app/annotate/layer_create.hpp"
#include "app/document/shot_package.hpp"
#include "app/history/library.hpp"
#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "support/small_disk.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/theme/palette.hpp"
#include "ui/view.hpp"
#include "ui/windows/shot_annotate/editor_ui_fixture.hpp"
#include "ui/windows/shot_annotate/export_dialog.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/share_menu.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
namespace gallery = test_support::gallery;
namespace fs = std::filesystem;
using shot_annotate::ExportDialog;
using shot_annotate::FileMenu;

CapturedShot picture(uint32_t w, uint32_t h) {
  return editor_test::painted_shot(w, h, [](uint32_t x, uint32_t y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(200 - x % 100);
    p[1] = static_cast<uint8_t>(180 + y % 60);
    p[2] = (y / 40) % 2 ? 240 : 210;
  });
}

class OutputFlows : public editor_test::EditorUiFixture {
 protected:
  OutputFlows() : EditorUiFixture("output-flows") {}
  void configure(orvel_app::settings::Settings& s) override {
    s.screenshot.save_dir = (dir_.path() / "shots").string();
  }
  void SetUp() override {
    EditorUiFixture::SetUp();
    view_ = std::make_unique<editor_test::SizedEditor>(state_.get(), picture(400, 300));
    view_->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view_->model().display_image != nullptr; }, 20000));
  }
  void TearDown() override {
    view_.reset();
    EditorUiFixture::TearDown();
  }

  EditorModel& model() { return view_->model(); }
  QWidget* element(QStringView id) { return find_element(view_.get(), id); }
  static void click(QWidget* w, QPoint at = {}) {
    ASSERT_NE(w, nullptr);
    if (at.isNull()) at = w->rect().center();
    QTest::mousePress(w, Qt::LeftButton, {}, at);
    QTest::mouseRelease(w, Qt::LeftButton, {}, at);
  }
  // The save or open dialog, answered with `name` typed into its file field.
  static bool answer_panel(const char* id, const QString& name) {
    QFileDialog* panel = nullptr;
    if (!QTest::qWaitFor(
            [&] {
              for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String(id) && w->isVisible())
                  panel = qobject_cast<QFileDialog*>(w);
              return panel != nullptr;
            },
            10000)) {
      return false;
    }
    auto* field = panel->findChild<QLineEdit*>("fileNameEdit");
    if (field == nullptr) return false;
    field->setText(name);
    QTest::keyClick(field, Qt::Key_Return);
    return true;
  }
  bool wait_idle() {
    return QTest::qWaitFor([&] { return !model().output_busy; }, 20000);
  }
  QString status() const {
    return view_->model().notice ? QString::fromStdString(*view_->model().notice) : QString();
  }

  std::unique_ptr<ShotAnnotateView> view_;
};

TEST_F(OutputFlows, ExportDialogFromCtrlEToAJpegTypedWithItsOwnExtension) {
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.annotate_export_scale_pct = 38; });
  QTest::keyClick(view_.get(), Qt::Key_E, Qt::ControlModifier);
  auto* dialog = ExportDialog::find(*view_);
  ASSERT_TRUE(dialog && dialog->isVisible());
  EXPECT_EQ(dialog->box_rect().width(), 400);
  EXPECT_EQ(dialog->options.scale_pct, 50);
  EXPECT_TRUE(element(u"shot-export-fmt3")->isHidden()) << "GIF needs an image overlay";
  EXPECT_EQ(dialog->readout(), (PixelDims{400, 300}));
  // Scaled at 50 %, JPEG, quality from the middle of the track.
  click(element(u"shot-export-size-mode1"));
  EXPECT_TRUE(element(u"chip-shot-export-pct-50")->isVisible());
  EXPECT_EQ(dialog->readout(), (PixelDims{200, 150}));
  click(element(u"shot-export-fmt2"));
  QWidget* quality = element(u"shot-export-quality");
  ASSERT_TRUE(quality && quality->isVisible());
  click(quality, QPoint(quality->width() / 2, 12));
  EXPECT_EQ(dialog->options.jpeg_quality, 70);
  click(quality, QPoint(0, 12));
  EXPECT_EQ(dialog->options.jpeg_quality, 40);
  click(quality, QPoint(quality->width() - 1, 12));
  EXPECT_GE(dialog->options.jpeg_quality, 99);
  // Keys other than Escape and Enter do nothing while it is open.
  QTest::keyClick(view_.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_FALSE(model().output_busy);

  QTest::keyClick(view_.get(), Qt::Key_Return);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(state_->settings->screenshot.annotate_export_format, ShotExportFormat::Jpeg);
  EXPECT_TRUE(state_->settings->screenshot.annotate_export_scaled);
  EXPECT_TRUE(model().output_busy);
  const fs::path target = dir_.path() / "typed.PNG";
  ASSERT_TRUE(answer_panel("shot-export-save-panel", QString::fromStdString(target.string())));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(status(), QStringLiteral("Exported"));
  ASSERT_TRUE(fs::exists(target)) << "the typed extension wins over the dialog's format";
  const QImage written(QString::fromStdString(target.string()), "PNG");
  EXPECT_EQ(written.size(), QSize(200, 150));
  EXPECT_EQ(state_->settings->screenshot.annotate_export_format, ShotExportFormat::Png);
  EXPECT_EQ(state_->settings->screenshot.annotate_done_action,
            orvel_app::settings::AnnotateDoneAction::Export);
  EXPECT_EQ(view_->captured_shot().saved_path, target);
  const auto entries = orvel_app::history::ScreenshotLibrary::read(dir_.path() / "shots", 30).entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, target);
}

TEST_F(OutputFlows, ExportDialogClosesFromTheDimAreaAndACancelledPanelWritesNothing) {
  ExportDialog::of(*view_)->open_from_settings();
  auto* dialog = ExportDialog::find(*view_);
  click(element(u"shot-export-fmt1"));
  EXPECT_EQ(dialog->options.format, ShotExportFormat::Webp);
  click(dialog, dialog->box_rect().topLeft() + QPoint(100, 60));  // inside the card: stays
  EXPECT_TRUE(dialog->isVisible());
  click(dialog, QPoint(5, 5));
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(state_->settings->screenshot.annotate_export_format, ShotExportFormat::Png) << "nothing saved";
  ExportDialog::of(*view_)->open_from_settings();
  EXPECT_EQ(dialog->options.format, ShotExportFormat::Png);
  QTest::keyClick(view_.get(), Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());

  shot_annotate::run_export(*view_);
  QFileDialog* panel = view_->window()->findChild<QFileDialog*>("shot-export-save-panel");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return (panel = view_->window()->findChild<QFileDialog*>()) != nullptr; }, 5000));
  panel->reject();
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(status().isEmpty());
}

TEST_F(OutputFlows, SaveAsksOnceThenWritesTheSamePackage) {
  auto& m = model();
  m.edit(kDirtyCanvas, [&] {
    DrawnLayerStyle box;
    add_drawn_layer(m.doc, orvel_app::OverlayMode::Outline, "#EF4444", box, {0.1f, 0.1f}, {0.6f, 0.5f}, 400,
                    300, 5);
  });
  QTest::keyClick(view_.get(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(m.output_busy);
  const fs::path typed = dir_.path() / "notes.png";
  ASSERT_TRUE(answer_panel("shot-save-panel", QString::fromStdString(typed.string())));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(status(), QStringLiteral("Annotation saved"));
  const fs::path saved = dir_.path() / "notes.snip";
  ASSERT_TRUE(m.package_path);
  EXPECT_EQ(fs::path(*m.package_path), saved);
  const uint64_t created = m.package_created_at;
  EXPECT_GT(created, 0u);
  auto loaded = orvel_app::shot_package::load_shot_package(saved);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->project.elements.size(), 1u);

  // The second Save goes straight to the same file.
  m.edit(kDirtyCanvas, [&] {
    DrawnLayerStyle box;
    add_drawn_layer(m.doc, orvel_app::OverlayMode::Outline, "#22C55E", box, {0.2f, 0.2f}, {0.7f, 0.6f}, 400,
                    300, 5);
  });
  shot_annotate::save_package(*view_);
  EXPECT_EQ(view_->window()->findChild<QFileDialog*>("shot-save-panel"), nullptr);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(m.package_created_at, created);
  loaded = orvel_app::shot_package::load_shot_package(saved);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->project.elements.size(), 2u);
  const auto entries = orvel_app::history::ScreenshotLibrary::read(dir_.path() / "shots", 30).entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].path, saved);
}

// A history that cannot be written does not turn a saved package into a
// failure, and the next Save does not ask again.
TEST_F(OutputFlows, AFailedHistoryRecordKeepsTheSavedPackage) {
  std::ofstream(dir_.path() / "blocker") << "x";
  state_->settings.change_unwritten([&](orvel_app::settings::Settings& s) {
    s.screenshot.save_dir = (dir_.path() / "blocker" / "shots").string();
  });
  shot_annotate::save_package_to(*view_, dir_.path() / "kept.snip");
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(status(), QStringLiteral("Annotation saved"));
  ASSERT_TRUE(model().package_path);
  EXPECT_TRUE(fs::exists(dir_.path() / "kept.snip"));
}

// Ctrl+S onto a full disk says where the package was to go and that the
// disk is full, not only that something failed; nothing is marked saved.
TEST_F(OutputFlows, SavingOntoAFullDiskSaysWhereAndWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
  test_support::SmallDisk disk(dir_.path() / "disk", "256k");
  ASSERT_TRUE(disk.mounted()) << disk.why();
  disk.fill();
  QTest::keyClick(view_.get(), Qt::Key_S, Qt::ControlModifier);
  const fs::path typed = disk.path() / "notes";
  ASSERT_TRUE(answer_panel("shot-save-panel", QString::fromStdString(typed.string())));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(status(), "Not saved to " + folder_for_people(typed.string() + ".snip") + ": the disk is full");
  EXPECT_FALSE(model().package_path) << "nothing was saved";
  EXPECT_FALSE(fs::exists(typed.string() + ".snip"));
}

// The save and export panels in the application's language and theme: a
// Chinese dark application and an English light one, each panel's labels,
// buttons and painted colours.
TEST_F(OutputFlows, SaveAndExportPanelsSpeakTheAppsLanguageInItsTheme) {
  using orvel_app::settings::ThemeMode;
  struct Case {
    const char* locale;
    ThemeMode theme;
  };
  struct Panel {
    const char* id;
    const char* accept;
    std::function<void()> open;
  };
  const Panel panels[] = {
      {"shot-save-panel", "shot-save", [&] { QTest::keyClick(view_.get(), Qt::Key_S, Qt::ControlModifier); }},
      {"shot-export-save-panel", "shot-export", [&] { shot_annotate::run_export(*view_); }},
  };
  for (const Case c : {Case{"zh-CN", ThemeMode::Dark}, Case{"en-US", ThemeMode::Light}}) {
    i18n::init(c.locale);
    state_->settings.change_unwritten([&](orvel_app::settings::Settings& s) { s.general.theme = c.theme; });
    const theme::ThemePalette colours = theme::palette_for(c.theme);
    for (const Panel& p : panels) {
      SCOPED_TRACE(std::string(c.locale) + " " + p.id);
      p.open();
      QFileDialog* panel = nullptr;
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            panel = view_->window()->findChild<QFileDialog*>(QString::fromLatin1(p.id));
            return panel != nullptr && panel->isVisible();
          },
          10000));
      const auto label = [&](const char* name) {
        auto* l = panel->findChild<QLabel*>(QString::fromLatin1(name));
        return l ? l->text() : QStringLiteral("(none)");
      };
      EXPECT_EQ(label("lookInLabel"), i18n::t("common-destination"));
      EXPECT_EQ(label("fileNameLabel"), i18n::t("export-file-name"));
      EXPECT_EQ(label("fileTypeLabel"), i18n::t("common-format"));
      auto* buttons = panel->findChild<QDialogButtonBox*>("buttonBox");
      ASSERT_NE(buttons, nullptr);
      QStringList texts;
      for (QAbstractButton* b : buttons->buttons()) texts << b->text().remove('&');
      EXPECT_TRUE(texts.contains(i18n::t(p.accept))) << texts.join(", ").toStdString();
      EXPECT_TRUE(texts.contains(i18n::t("common-cancel"))) << texts.join(", ").toStdString();
      // Painted in the theme: the panel's own ground and the file list's.
      const QImage drawn = panel->grab().toImage();
      const auto near = [](QRgb got, const QColor& want) {
        return std::abs(qRed(got) - want.red()) + std::abs(qGreen(got) - want.green()) +
                   std::abs(qBlue(got) - want.blue()) <=
               12;
      };
      const QRgb ground = drawn.pixel(2, drawn.height() - 3);
      EXPECT_TRUE(near(ground, theme::to_qcolor(colours.surface))) << std::hex << ground;
      auto* list = panel->findChild<QAbstractItemView*>("treeView");
      ASSERT_NE(list, nullptr);
      const QPoint inside = list->viewport()->mapTo(
          panel, QPoint(list->viewport()->width() - 3, list->viewport()->height() - 3));
      const QRgb field = drawn.pixel(inside);
      EXPECT_TRUE(near(field, theme::to_qcolor(colours.window_bg))) << std::hex << field;
      panel->reject();
      ASSERT_TRUE(wait_idle());
    }
  }
  i18n::init("en-US");
}

// With the application in Chinese, Qt's own texts in the save panel (the
// sidebar's places, the list's column headers) are Chinese too, and the
// type list offers the package Save writes.
TEST_F(OutputFlows, TheSavePanelInChineseSpeaksChineseThroughoutAndOffersThePackage) {
  const auto chinese = [](const QString& t) {
    return std::any_of(t.begin(), t.end(),
                       [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
  };
  for (const char* locale : {"zh-CN", "en-US"}) {
    SCOPED_TRACE(locale);
    i18n::boot(locale);
    QTest::keyClick(view_.get(), Qt::Key_S, Qt::ControlModifier);
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          panel = view_->window()->findChild<QFileDialog*>("shot-save-panel");
          return panel != nullptr && panel->isVisible();
        },
        10000));
    auto* sidebar = panel->findChild<QAbstractItemView*>("sidebar");
    ASSERT_NE(sidebar, nullptr);
    ASSERT_GT(sidebar->model()->rowCount(), 0);
    const QString place = sidebar->model()->index(0, 0).data().toString();
    auto* list = panel->findChild<QAbstractItemView*>("treeView");
    ASSERT_NE(list, nullptr);
    const QString column = list->model()->headerData(0, Qt::Horizontal).toString();
    auto* types = panel->findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    QStringList offered;
    for (int i = 0; i < types->count(); ++i) offered << types->itemText(i);
    EXPECT_EQ(types->currentText(), i18n::t("shot-package-filter")) << offered.join(", ").toStdString();
    EXPECT_TRUE(types->currentText().contains("*.snip"));
    if (std::string(locale) == "zh-CN") {
      EXPECT_TRUE(chinese(place)) << place.toStdString();
      EXPECT_TRUE(chinese(column)) << column.toStdString();
      for (const QString& t : offered) EXPECT_TRUE(chinese(t)) << t.toStdString();
    } else {
      EXPECT_EQ(place, QStringLiteral("Computer"));
      EXPECT_EQ(column, QStringLiteral("Name"));
    }
    panel->reject();
    ASSERT_TRUE(wait_idle());
  }
}

TEST_F(OutputFlows, FileMenuRowsChordsAndCopy) {
  QGuiApplication::clipboard()->clear();
  click(element(u"shot-annotate-menu"));
  view_->sync();
  auto* menu = FileMenu::find(*view_);
  ASSERT_TRUE(menu && menu->isVisible());
  EXPECT_EQ(menu->width(), 200);
  const QPoint anchor = element(u"shot-annotate-menu")->mapTo(view_.get(), QPoint(0, 0));
  EXPECT_EQ(menu->pos(), anchor + QPoint(0, 36));
  const char* ids[] = {"shot-file-open", "shot-file-export", "shot-file-save",
                       "shot-file-copy", "shot-file-share",  "shot-file-close"};
  int last_y = -1;
  for (const char* id : ids) {
    QWidget* row = element(QString::fromLatin1(id));
    ASSERT_NE(row, nullptr) << id;
    EXPECT_EQ(row->height(), 32);
    EXPECT_GT(row->y(), last_y);
    last_y = row->y();
  }
  EXPECT_EQ(element(u"shot-file-close")->y() - element(u"shot-file-share")->y(), 32 + 9) << "the divider";
  EXPECT_EQ(FileMenu::chord_text(0), QStringLiteral("Ctrl+O"));
  EXPECT_EQ(FileMenu::chord_text(3), QStringLiteral("Ctrl+C"));
  EXPECT_TRUE(FileMenu::chord_text(4).isEmpty());
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(locale);
    view_->sync();
    gallery::save(*view_, std::string("shot-annotate-file-menu-") + locale);
  }
  i18n::init("en-US");
  click(element(u"shot-file-copy"));
  EXPECT_EQ(model().open_menu, kMenuNone);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QMimeData* d = QGuiApplication::clipboard()->mimeData();
        return d && d->hasFormat("image/png");
      },
      20000));
  view_->sync();
  EXPECT_FALSE(menu->isVisible());
}

TEST_F(OutputFlows, ShareWritesAPrivateFileAndTheMenuCopiesItsUri) {
  shot_annotate::share_image(*view_);
  QMenu* menu = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = view_->findChild<QMenu*>("shot-share-menu")) != nullptr; },
                              20000));
  ASSERT_EQ(menu->actions().size(), 3);
  gallery::save(*menu, "shot-annotate-share-menu-en-US");
  QAction* copy = menu->findChild<QAction*>("shot-share-copy-uri");
  ASSERT_NE(copy, nullptr);
  copy->trigger();
  const QMimeData* d = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(d && d->hasFormat("text/uri-list"));
  const QByteArray uri = d->data("text/uri-list").trimmed();
  EXPECT_EQ(d->text().toLatin1(), uri);
  ASSERT_TRUE(uri.startsWith("file:///"));
  const fs::path file(QByteArray::fromPercentEncoding(uri.mid(7)).toStdString());
  EXPECT_EQ(file.filename(), fs::path("orvel-annotate-share.png"));
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(QImage(QString::fromStdString(file.string())).size(), QSize(400, 300));
  menu->close();
  i18n::init("zh-CN");
  QMenu* zh = shot_annotate::open_share_menu(*view_, "/tmp/x.png", "file:///tmp/x.png", QPoint(100, 100));
  gallery::save(*zh, "shot-annotate-share-menu-zh-CN");
  EXPECT_EQ(zh->actions().front()->text(), QStringLiteral("用默认应用打开"));
  zh->close();
}

TEST_F(OutputFlows, ExportDialogPictures) {
  orvel_app::ShotImageOverlay o;
  o.image = view_->model().shot.pixels;
  o.width = 400;
  o.height = 300;
  model().image_overlays.push_back(o);
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(locale);
    ExportDialog* dialog = ExportDialog::of(*view_);
    dialog->open_from_settings();
    EXPECT_FALSE(element(u"shot-export-fmt3")->isHidden());
    const char* names[] = {"png", "webp", "jpeg", "gif"};
    for (int f = 0; f < 4; ++f) {
      dialog->options.format = static_cast<ShotExportFormat>(f);
      dialog->options.scaled = f == 1;
      dialog->sync();
      gallery::save(*view_, std::string("shot-export-dialog-") + names[f] + "-" + locale);
      EXPECT_TRUE(view_->rect().contains(dialog->box_rect()));
      EXPECT_EQ(element(u"shot-export-quality")->isVisible(), f == 2);
      EXPECT_EQ(element(u"shot-export-gif-delay")->isVisible(), f == 3);
    }
    dialog->close_dialog();
  }
}

}  // namespace
