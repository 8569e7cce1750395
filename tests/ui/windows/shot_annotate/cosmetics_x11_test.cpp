// What the editor looks like on a real X server without a compositor, in
// the dark theme: its tooltips, its share menu, the export dialog as its
// format changes, and its side panel in crop mode. Each is read back from
// the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QToolTip>
#include <cstdlib>
#include <filesystem>

#include "app/annotate/share_file.hpp"
#include "app/annotate/style_edit.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/theme/palette.hpp"
#include "ui/widgets/tooltips.hpp"
#include "ui/windows/shot_annotate/controls.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/export_dialog.hpp"
#include "ui/windows/shot_annotate/file_menu.hpp"
#include "ui/windows/shot_annotate/font_menu.hpp"

namespace editor_test {
namespace {

namespace fs = std::filesystem;
using namespace orvel_app::annotate;
namespace sa = orvel_ui::windows::shot_annotate;

// Whether two colours differ by at most `tol` in every channel.
bool near(QRgb a, QRgb b, int tol = 10) {
  return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol &&
         std::abs(qBlue(a) - qBlue(b)) <= tol;
}

std::string rgb(QRgb c) { return QColor(c).name().toStdString(); }

// What the editor window itself draws at the global point `g`, without the
// pop-ups and tooltips over it.
QRgb editor_pixel(ShotAnnotateView* v, QPoint g) {
  QWidget* w = v->window();
  return w->grab(QRect(w->mapFromGlobal(g), QSize(1, 1))).toImage().pixel(0, 0);
}

class CosmeticsX11 : public EditorX11Fixture {
 protected:
  void SetUp() override {
    EditorX11Fixture::SetUp();
    state_->settings.change_unwritten(
        [&](orvel_app::settings::Settings& s) { s.general.theme = orvel_app::settings::ThemeMode::Dark; });
  }

  static sa::EditorPalette dark() { return sa::EditorPalette::from(orvel_ui::theme::ThemePalette::dark()); }

  // Opens the file menu and chooses Share; the share menu once it shows.
  QMenu* share_by_clicks(ShotAnnotateView* v) {
    if (!click_until(centre_of(v, u"shot-annotate-menu"), [&] {
          auto* menu = sa::FileMenu::find(*v);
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

  // Shares and copies the file's link; the path another client pastes.
  fs::path share_and_copy_link(ShotAnnotateView* v, const QByteArray& before) {
    QMenu* menu = share_by_clicks(v);
    if (menu == nullptr || !pick(menu, "shot-share-copy-uri")) return {};
    QByteArray uri;
    if (!wait_for([&] {
          uri = clipboard_read("text/uri-list").trimmed();
          return uri.startsWith("file:///") && uri != before;
        }))
      return {};
    return QUrl(QString::fromLatin1(uri)).toLocalFile().toStdString();
  }
};

// A button's tooltip is the editor's own tip, not Qt's: its colours are the
// dark palette's, and its rounded corners show the editor beneath rather
// than black squares (no compositor blends them here).
TEST_F(CosmeticsX11, ButtonTooltipsAreTheDarkRoundedTip) {
  ShotAnnotateView* v = open_placed(pattern_shot(480, 300));
  ASSERT_NE(v, nullptr);
  const QPoint over = centre_of(v, u"shot-pin");
  picker_test::move_pointer(over.x() - 4, over.y());
  QTest::qWait(50);
  picker_test::move_pointer(over.x(), over.y());
  ASSERT_TRUE(wait_for([] {
    return orvel_ui::widgets::current_tooltip() != nullptr &&
           orvel_ui::widgets::current_tooltip()->isVisible();
  })) << "no tooltip over the pin button";
  auto* tip = dynamic_cast<sa::ShotTip*>(orvel_ui::widgets::current_tooltip());
  ASSERT_NE(tip, nullptr) << "the tooltip is not the editor's tip";
  EXPECT_EQ(tip->text(), orvel_ui::i18n::t("shot-pin"));
  EXPECT_EQ(tip->palette_copy(), orvel_ui::theme::ThemePalette::dark());
  EXPECT_FALSE(QToolTip::isVisible()) << "Qt's own tooltip shows too";
  const QRect g = tip->geometry();
  EXPECT_GT(g.top(), over.y());

  // On the screen: the fill inside the padding, and each corner.
  const QRgb fill = orvel_ui::theme::to_qcolor(orvel_ui::theme::ThemePalette::dark().surface).rgb();
  const QPoint inside(g.right() - 3, g.center().y());
  ASSERT_TRUE(wait_for([&] { return near(screen_pixel(inside), fill); }))
      << "the tip's fill is " << rgb(screen_pixel(inside)) << ", not " << rgb(fill);
  for (const QPoint corner : {g.topLeft(), g.topRight(), g.bottomLeft(), g.bottomRight()}) {
    const QRgb shown = screen_pixel(corner);
    const QRgb beneath = editor_pixel(v, corner);
    EXPECT_TRUE(near(shown, beneath, 16)) << "corner " << corner.x() << "," << corner.y() << " shows "
                                          << rgb(shown) << " over " << rgb(beneath);
  }
  grab_screen(g.adjusted(-20, -40, 20, 10)).save(QString::fromStdString(folder_.path() / "tip.png"));

  // Leaving the button takes the tip away.
  picker_test::move_pointer(over.x() + 300, over.y() + 300);
  EXPECT_TRUE(wait_for([] { return orvel_ui::widgets::current_tooltip() == nullptr; }));
}

// The share menu is drawn in the editor's dark colours with rounded corners,
// and every share writes a file of its own: the link copied from the first
// share still names its picture after the second.
TEST_F(CosmeticsX11, TheShareMenuIsDarkAndEachShareKeepsItsOwnFile) {
  ShotAnnotateView* v = open_placed(pattern_shot(320, 200));
  ASSERT_NE(v, nullptr);
  QMenu* menu = share_by_clicks(v);
  ASSERT_NE(menu, nullptr);
  const QRect g = menu->geometry();
  const sa::EditorPalette p = dark();
  // The card's padding beside the first row, and the rows' text.
  const QPoint padding(g.left() + 3, g.top() + menu->actionGeometry(menu->actions().front()).center().y());
  ASSERT_TRUE(wait_for([&] { return near(screen_pixel(padding), p.surface.rgb()); }))
      << "the menu's fill is " << rgb(screen_pixel(padding)) << ", not " << rgb(p.surface.rgb());
  const QImage shown = grab_screen(g);
  shown.save(QString::fromStdString(folder_.path() / "share-menu.png"));
  int light = 0;
  int darkish = 0;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x) {
      const int l = qGray(shown.pixel(x, y));
      light += l > 170 ? 1 : 0;
      darkish += l < 60 ? 1 : 0;
    }
  EXPECT_GT(darkish, shown.width() * shown.height() * 3 / 4) << "the menu is not dark";
  EXPECT_GT(light, 20) << "no light text on the menu";
  for (const QPoint corner : {g.topLeft(), g.topRight(), g.bottomLeft(), g.bottomRight()}) {
    const QRgb on_screen = screen_pixel(corner);
    const QRgb beneath = editor_pixel(v, corner);
    EXPECT_TRUE(near(on_screen, beneath, 16)) << "corner " << corner.x() << "," << corner.y() << " shows "
                                              << rgb(on_screen) << " over " << rgb(beneath);
  }
  menu->close();

  const fs::path first = share_and_copy_link(v, {});
  ASSERT_FALSE(first.empty()) << "no link from the first share";
  const fs::path second = share_and_copy_link(v, QByteArray("file://") + QByteArray(first.c_str()));
  ASSERT_FALSE(second.empty()) << "no new link from the second share";
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), second.parent_path());
  for (const fs::path& f : {first, second}) {
    EXPECT_TRUE(f.filename().string().starts_with(kShareFileStem)) << f;
    EXPECT_EQ(QImage(QString::fromStdString(f.string())).size(), QSize(320, 200)) << f;
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 077, 0u) << f;
  }
}

// Choosing JPEG adds the quality rows, and Scaled the percent chips, in
// room the card already keeps: the card, the format row and the footer stay
// where they are, on the screen as in Qt.
TEST_F(CosmeticsX11, TheExportDialogKeepsItsSizeAndRowsWhenTheFormatChanges) {
  state_->settings.change_unwritten([&](orvel_app::settings::Settings& s) {
    s.screenshot.annotate_export_format = orvel_app::settings::ShotExportFormat::Png;
    s.screenshot.annotate_export_scaled = false;
  });
  ShotAnnotateView* v = open_placed(pattern_shot(480, 300));
  ASSERT_NE(v, nullptr);
  chord("e");
  sa::ExportDialog* d = nullptr;
  ASSERT_TRUE(wait_for([&] {
    d = sa::ExportDialog::find(*v);
    return d != nullptr && d->isVisible();
  }));
  auto geometry_of = [&](const char* id) {
    const QWidget* w = orvel_ui::find_element(d, QString::fromLatin1(id));
    return w ? w->geometry() : QRect();
  };
  const QRect box = d->box_rect();
  const QRect fmt = geometry_of("shot-export-fmt0");
  const QRect go = geometry_of("shot-export-go");
  ASSERT_FALSE(fmt.isEmpty());
  ASSERT_FALSE(go.isEmpty());
  const QPoint go_fill = d->mapToGlobal(QPoint(go.left() + 5, go.center().y()));
  const QPoint card_bottom = d->mapToGlobal(QPoint(box.center().x(), box.bottom() - 3));
  const QRgb accent = dark().accent.rgb();
  const QRgb surface = dark().surface.rgb();
  ASSERT_TRUE(wait_for([&] { return near(screen_pixel(go_fill), accent); }))
      << "Export shows " << rgb(screen_pixel(go_fill));
  EXPECT_TRUE(near(screen_pixel(card_bottom), surface)) << rgb(screen_pixel(card_bottom));

  ASSERT_TRUE(click_until(centre_of(v, u"shot-export-fmt2"),
                          [&] { return d->options.format == ShotExportFormat::Jpeg; }));
  const QWidget* quality = orvel_ui::find_element(d, u"shot-export-quality");
  ASSERT_NE(quality, nullptr);
  EXPECT_TRUE(quality->isVisible());
  EXPECT_EQ(d->box_rect(), box) << "the card changed its size or place";
  EXPECT_EQ(geometry_of("shot-export-fmt0"), fmt) << "the format row moved";
  EXPECT_EQ(geometry_of("shot-export-go"), go) << "the footer moved";
  EXPECT_TRUE(box.contains(quality->geometry()));
  EXPECT_LT(quality->geometry().bottom(), go.top());
  picker_test::sync_server();
  EXPECT_TRUE(wait_for([&] { return near(screen_pixel(go_fill), accent); }));
  EXPECT_TRUE(near(screen_pixel(card_bottom), surface)) << rgb(screen_pixel(card_bottom));
  grab_screen(QRect(d->mapToGlobal(box.topLeft()), box.size()))
      .save(QString::fromStdString(folder_.path() / "export-jpeg.png"));

  ASSERT_TRUE(click_until(centre_of(v, u"shot-export-size-mode1"), [&] { return d->options.scaled; }));
  EXPECT_TRUE(shown(d, u"chip-shot-export-pct-50"));
  EXPECT_EQ(d->box_rect(), box);
  EXPECT_EQ(geometry_of("shot-export-fmt0"), fmt);
  EXPECT_EQ(geometry_of("shot-export-go"), go);
  // And back to PNG: the quality rows go, nothing else moves.
  ASSERT_TRUE(click_until(centre_of(v, u"shot-export-fmt0"),
                          [&] { return d->options.format == ShotExportFormat::Png; }));
  EXPECT_FALSE(quality->isVisible());
  EXPECT_EQ(d->box_rect(), box);
  EXPECT_EQ(geometry_of("shot-export-go"), go);
}

// With the crop tool the side panel keeps its tabs and tells how to crop,
// rather than showing an empty column.
TEST_F(CosmeticsX11, TheSidePanelTellsHowToCropInCropMode) {
  ShotAnnotateView* v = open_placed(pattern_shot(480, 300));
  ASSERT_NE(v, nullptr);
  auto& m = v->model();
  ASSERT_TRUE(click_until(centre_of(v, u"shot-tool-crop"), [&] { return m.tool == AnnotateTool::Crop; }));
  EXPECT_EQ(props_sections(m), std::vector<PropsSection>{PropsSection::CropHint});
  QWidget* column = orvel_ui::find_element(v, u"shot-annotate-props");
  ASSERT_NE(column, nullptr);
  ASSERT_TRUE(wait_for([&] { return column->isVisible(); }));
  EXPECT_TRUE(shown(v, u"props-tab1"));
  picker_test::sync_server();
  // The column's top on the screen: the hint's light text on the dark panel.
  const QRect top(column->mapToGlobal(QPoint(0, 0)), QSize(column->width(), 60));
  auto light_pixels = [&] {
    const QImage img = grab_screen(top);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) n += qGray(img.pixel(x, y)) > 110 ? 1 : 0;
    return n;
  };
  EXPECT_TRUE(wait_for([&] { return light_pixels() > 40; })) << "the panel is blank in crop mode";
  grab_screen(QRect(column->mapToGlobal(QPoint(-40, -10)), QSize(column->width() + 40, 200)))
      .save(QString::fromStdString(folder_.path() / "crop-panel.png"));
  // Back to the select tool: its own hint, not the crop one.
  ASSERT_TRUE(click_until(centre_of(v, u"shot-tool-select"), [&] { return m.tool == AnnotateTool::Select; }));
  EXPECT_EQ(props_sections(m).back(), PropsSection::Hint);
}

// The mosaic style list lies on the dark panel colour, not Qt's light grey
// window colour; the close question is a dark box too; and the notice the
// first mosaic drag gives stands in the status line under the canvas.
TEST_F(CosmeticsX11, TheMosaicListTheCloseQuestionAndTheNoticeKeepTheDarkTheme) {
  ShotAnnotateView* v = open_placed(pattern_shot(480, 300));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  const QRgb surface = dark().surface.rgb();
  ASSERT_TRUE(click_until(centre_of(v, u"shot-tool-mosaic"), [&] { return m.tool == AnnotateTool::Mosaic; }));
  QWidget* list = nullptr;
  ASSERT_TRUE(click_until(centre_of(v, u"shot-mosaic-dd-in"), [&] {
    list = orvel_ui::find_element(v, u"shot-mosaic-dd-menu");
    return list != nullptr && list->isVisible() && list->height() > 100;
  }));
  QTest::qWait(100);
  // The right end of each row that is neither the chosen one nor under the
  // pointer (the pointer rests on the chip above).
  int light = 0;
  for (int row = 1; row < 6; ++row) {
    const QPoint g = list->mapToGlobal(QPoint(list->width() - 6, 1 + row * 28 + 14));
    if (!near(editor_pixel(v, g), surface, 6)) ++light;
  }
  EXPECT_EQ(light, 0) << "rows on " << rgb(editor_pixel(v, list->mapToGlobal(QPoint(list->width() - 6, 71))))
                      << ", the panel is " << rgb(surface);
  ASSERT_TRUE(click_until(centre_of(v, u"shot-mosaic-dd-in"), [&] { return !list->isVisible(); }));

  // A mosaic drag over the picture: its notice is in the status line, a
  // strip of its own below the canvas.
  drag(v, at(v, 0.2f, 0.4f), at(v, 0.6f, 0.45f));
  ASSERT_TRUE(wait_for([&] { return !m.drag && m.doc.layers().size() == 1; }));
  auto* status = orvel_ui::find_element(v, u"shot-annotate-status");
  auto* canvas = orvel_ui::find_element(v, u"shot-annotate-canvas");
  ASSERT_TRUE(status && canvas);
  EXPECT_EQ(status->y(), canvas->geometry().bottom() + 1);
  EXPECT_FALSE(status->geometry().intersects(canvas->geometry()));

  // The close question, asked for the unsaved drag.
  ASSERT_TRUE(activate(v));
  chord("w");
  QMessageBox* box = nullptr;
  ASSERT_TRUE(wait_for([&] { return (box = v->window()->findChild<QMessageBox*>("shot-close-prompt")); }));
  ASSERT_TRUE(wait_for([&] { return box->isVisible(); }));
  EXPECT_EQ(box->palette().color(QPalette::Window).rgb(), surface);
  EXPECT_EQ(box->palette().color(QPalette::WindowText).rgb(), dark().text.rgb());
  const QPoint corner = box->mapToGlobal(QPoint(4, box->height() - 4));
  EXPECT_TRUE(wait_for([&] { return near(screen_pixel(corner), surface, 6); }))
      << "the question on " << rgb(screen_pixel(corner));
  auto* cancel = box->findChild<QAbstractButton*>("shot-close-cancel");
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  ASSERT_TRUE(wait_for([&] { return v->window()->findChild<QMessageBox*>("shot-close-prompt") == nullptr; }));
}

// The font list writes each family's name in that family, except a symbol
// font, whose letters are pictures: its name is written in the menu's font.
TEST_F(CosmeticsX11, SymbolFontsAreListedInTheMenusFont) {
  const QFont menu_font(QStringLiteral("DejaVu Sans"));
  // The names as the list has them (with their foundry when several give one).
  const auto listed = [](const char* prefix) {
    for (const QString& f : QFontDatabase::families())
      if (f.startsWith(QLatin1String(prefix))) return f.toStdString();
    return std::string();
  };
  struct Case {
    const char* family;
    bool own;  // written in its own glyphs
  };
  for (const Case& c : {Case{"DejaVu Serif", true}, Case{"Standard Symbols PS", false}}) {
    SCOPED_TRACE(c.family);
    const std::string name = listed(c.family);
    if (name.empty()) GTEST_SKIP() << c.family << " is not installed";
    const QFont f = sa::font_row_font(name, menu_font);
    EXPECT_EQ(QFontInfo(f).family(), c.own ? QString::fromLatin1(c.family) : QFontInfo(menu_font).family());
  }
  EXPECT_EQ(sa::font_row_font("", menu_font), menu_font) << "System";
}

}  // namespace
}  // namespace editor_test
