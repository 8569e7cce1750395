// The background tab and the preset menu on a real X server, driven by
// XTest clicks in a real editor: fills, packs, gradients, the custom gradient
// editor, blur, alignment, sliders released off their track, a picture
// chosen through the file dialog and fitted, and a preset saved, made the
// default, opened by a new capture and deleted. The look is checked in the
// exported pixels.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <cstdlib>
#include <filesystem>

#include "app/annotate/look_handlers.hpp"
#include "app/annotate/output.hpp"
#include "app/screenshot/bg_presets.hpp"
#include "capture/sources.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/shot_annotate/controls.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/outputs.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace {

using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using orvel_app::BackgroundAlign;
using orvel_app::BackgroundFill;
using orvel_app::ImageFit;
using orvel_app::WallpaperPack;
using picker_test::wait_for;
using namespace editor_test;
using shot_annotate::SidePanel;
namespace fs = std::filesystem;
namespace store = orvel_app::shot_bg_preset;

class BackgroundX11 : public editor_test::EditorX11Fixture {
 protected:
  void SetUp() override {
    EditorX11Fixture::SetUp();
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
  }
  void TearDown() override {
    EditorX11Fixture::TearDown();
    unsetenv("XDG_CONFIG_HOME");
  }

  ShotAnnotateView* open_background_tab() {
    ShotAnnotateView* v = open_editor(pattern_shot(600, 400));
    if (!v) return nullptr;
    if (!click_until(centre_of(v, u"props-tab0"),
                     [&] { return v->side_panel().shown() == SidePanel::Content::Background; }))
      return nullptr;
    return v;
  }

  // Scrolls the panel to the control and clicks it until `done` holds.
  static bool click_control(ShotAnnotateView* v, const QString& id, const std::function<bool()>& done) {
    QWidget* w = nullptr;
    if (!wait_for([&] {
          w = v->findChild<QWidget*>(id);
          return w && w->isVisible();
        }))
      return false;
    if (auto* area = v->findChild<QScrollArea*>("shot-props-scroll"); area && area->isAncestorOf(w)) {
      area->ensureWidgetVisible(w, 10, 40);
      QTest::qWait(50);
    }
    return click_until(w->mapToGlobal(w->rect().center()), done);
  }

  // The exported picture, as the copy and save commands compose it (BGRA).
  static std::optional<ComposedImage> exported(ShotAnnotateView* v) {
    return compose_output(take_output_snapshot(v->model()), shot_annotate::look_functions());
  }
  // Within a little of `want` (a drop shadow may darken the background).
  static bool near(const std::array<int, 4>& got, const std::array<int, 4>& want) {
    for (int i = 0; i < 4; ++i)
      if (std::abs(got[i] - want[i]) > 40) return false;
    return true;
  }
  static std::array<int, 4> bgra_at(const ComposedImage& img, uint32_t x, uint32_t y) {
    const uint8_t* p = img.pixels.data() + (size_t{y} * img.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }

  test_support::TempDir config_{"bg-config"};
};

TEST_F(BackgroundX11, FillPackGradientBlurAndAlignmentChipsSetTheLook) {
  ShotAnnotateView* v = open_background_tab();
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  const auto& bg = m.look.background;

  ASSERT_TRUE(
      click_control(v, "chip-bg-fill-solid", [&] { return bg && bg->fill == BackgroundFill::Solid; }));
  auto img = exported(v);
  ASSERT_TRUE(img);
  EXPECT_GT(img->width, 600u);                                                  // the padding around the shot
  EXPECT_EQ(bgra_at(*img, 2, 2), (std::array<int, 4>{0x1E, 0x1C, 0x1C, 255}));  // #1C1C1E
  ASSERT_TRUE(store::load_index().last);
  EXPECT_EQ(store::load_index().last->bg, bg) << "every chip remembers the look";

  ASSERT_TRUE(
      click_control(v, "bg-fill-transparent", [&] { return bg && bg->fill == BackgroundFill::Transparent; }));
  img = exported(v);
  ASSERT_TRUE(img);
  EXPECT_EQ(bgra_at(*img, 2, 2)[3], 0) << "a transparent background";

  ASSERT_TRUE(
      click_control(v, "chip-bg-fill-gradient", [&] { return bg && bg->fill == BackgroundFill::Gradient; }));
  ASSERT_TRUE(click_control(v, "shot-grad-toggle", [&] { return m.bg_panel.gradients_expanded; }));
  ASSERT_TRUE(click_control(v, "shot-mesh-12", [&] { return bg->gradient_id == 12; }));
  img = exported(v);
  ASSERT_TRUE(img);
  EXPECT_NE(bgra_at(*img, 2, 2), bgra_at(*img, img->width - 3, img->height - 3))
      << "a gradient, not one colour";

  // A wallpaper look (from a preset): its pack chips and blur tiles.
  choose_fill(m, BackgroundFill::Wallpaper);
  ASSERT_TRUE(
      click_control(v, "chip-pack-sunset", [&] { return bg->wallpaper_pack == WallpaperPack::Sunset; }));
  EXPECT_EQ(bg->color, "#FF6B6B");
  ASSERT_TRUE(click_control(v, "bg-blur-2", [&] { return bg->blur == 0.34f; }));
  ASSERT_TRUE(click_control(v, "bg-blur-4", [&] { return bg->blur == 1.0f; }));
  ASSERT_TRUE(click_control(v, "bg-align-8", [&] { return bg->align == BackgroundAlign::BottomRight; }));

  ASSERT_TRUE(click_control(v, "chip-bg-fill-none", [&] { return !bg; }));
  EXPECT_FALSE(store::load_index().last->bg);
}

TEST_F(BackgroundX11, CustomGradientStopsAreAddedDraggedAndDeleted) {
  ShotAnnotateView* v = open_background_tab();
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  const auto& bg = m.look.background;
  ASSERT_TRUE(click_control(v, "chip-bg-fill-gradient", [&] { return bg.has_value(); }));
  ASSERT_TRUE(click_control(v, "shot-grad-advanced", [&] { return bg->custom_gradient.has_value(); }));
  const auto& g = bg->custom_gradient;
  ASSERT_EQ(g->stops.size(), 2u);

  QWidget* track = nullptr;
  ASSERT_TRUE(wait_for([&] {
    track = v->findChild<QWidget*>("shot-gstop-at");
    return track && track->isVisible();
  }));
  v->findChild<QScrollArea*>("shot-props-scroll")->ensureWidgetVisible(track, 10, 60);
  QTest::qWait(50);
  const auto at = [&](double f) {
    return track->mapToGlobal(QPoint(static_cast<int>(f * track->width()), track->height() / 2));
  };
  // A click away from both stops adds a third there.
  ASSERT_TRUE(click_until(at(0.3), [&] { return g->stops.size() == 3u; }));
  EXPECT_NEAR(g->stops[2].at, 0.3f, 0.011f);
  EXPECT_EQ(m.bg_panel.selected_gradient_stop, 2u);

  // Drag it to 0.7 and let go below the track: the look is remembered.
  const QPoint from = at(0.3);
  picker_test::move_pointer(from.x(), from.y());
  QTest::qWait(30);
  picker_test::press_button(1, true);
  QTest::qWait(30);
  const QPoint to = at(0.7);
  picker_test::move_pointer(to.x(), to.y());
  ASSERT_TRUE(wait_for([&] { return std::abs(g->stops[2].at - 0.7f) < 0.011f; }));
  picker_test::move_pointer(to.x(), to.y() + 80);
  QTest::qWait(30);
  picker_test::press_button(1, false);
  ASSERT_TRUE(wait_for([&] {
    const auto last = store::load_index().last;
    return last && last->bg && last->bg->custom_gradient && last->bg->custom_gradient->stops.size() == 3u &&
           std::abs(last->bg->custom_gradient->stops[2].at - 0.7f) < 0.011f;
  }));

  ASSERT_TRUE(
      click_control(v, "chip-g-rad", [&] { return g->spread == orvel_app::scene::GradientSpread::Radial; }));
  ASSERT_TRUE(click_control(v, "grad-pos-0", [&] { return g->cx == 0.0f && g->cy == 0.0f; }));
  ASSERT_TRUE(click_control(v, "shot-gstop-del", [&] { return g->stops.size() == 2u; }));
  EXPECT_TRUE(wait_for([&] { return v->findChild<QWidget*>("shot-gstop-del")->isHidden(); }))
      << "two stops cannot lose one";
  EXPECT_EQ(bg->color, g->sorted_stops().front().color);
  EXPECT_EQ(bg->color2, g->sorted_stops().back().color);
}

TEST_F(BackgroundX11, SwatchesColourTheSolidFillThePairAndAGradientStop) {
  ShotAnnotateView* v = open_background_tab();
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  const auto& bg = m.look.background;
  // Each choice of the background is a step of its own.
  const size_t undo = m.undo_stack.size();

  ASSERT_TRUE(
      click_control(v, "chip-bg-fill-solid", [&] { return bg && bg->fill == BackgroundFill::Solid; }));
  ASSERT_TRUE(click_control(v, "shot-bg-sc-#3B82F6", [&] { return bg->color == "#3B82F6"; }));
  auto img = exported(v);
  ASSERT_TRUE(img);
  EXPECT_EQ(bgra_at(*img, 2, 2), (std::array<int, 4>{0xF6, 0x82, 0x3B, 255}));
  EXPECT_EQ(m.undo_stack.size(), undo + 2) << "the fill and the swatch";
  ASSERT_TRUE(wait_for([&] {
    const auto last = store::load_index().last;
    return last && last->bg && last->bg->color == "#3B82F6";
  })) << "the look is remembered";

  // A gradient from its colour pair: the start colour replaces the tile's.
  ASSERT_TRUE(
      click_control(v, "chip-bg-fill-gradient", [&] { return bg->fill == BackgroundFill::Gradient; }));
  ASSERT_TRUE(click_control(v, "shot-mesh-3", [&] { return bg->gradient_id == 3; }));
  ASSERT_TRUE(click_control(v, "shot-bg-c1-#22C55E", [&] { return bg->color == "#22C55E"; }));
  EXPECT_FALSE(bg->gradient_id) << "the tile gives way to the pair";
  ASSERT_TRUE(click_control(v, "shot-bg-c2-#FDE68A", [&] { return bg->color2 == "#FDE68A"; }));

  // The custom gradient's first stop (top, going down) turned red.
  ASSERT_TRUE(click_control(v, "shot-grad-advanced", [&] { return bg->custom_gradient.has_value(); }));
  ASSERT_TRUE(click_control(v, "shot-gstop-0", [&] { return m.bg_panel.selected_gradient_stop == 0; }));
  ASSERT_TRUE(click_control(v, "shot-bg-st0-#EF4444",
                            [&] { return bg->custom_gradient->stops[0].color == "#EF4444"; }));
  EXPECT_EQ(bg->color, "#EF4444") << "the first colour follows the lowest stop";
  img = exported(v);
  ASSERT_TRUE(img);
  EXPECT_TRUE(near(bgra_at(*img, img->width / 2, 1), {0x44, 0x44, 0xEF, 255}))
      << bgra_at(*img, img->width / 2, 1)[2];
  m.undo();
  EXPECT_NE(bg->custom_gradient->stops[0].color, "#EF4444") << "one undo takes back the stop's colour";
  EXPECT_EQ(bg->color2, "#FDE68A") << "and only that";
  m.redo();
  EXPECT_EQ(bg->custom_gradient->stops[0].color, "#EF4444");
}

TEST_F(BackgroundX11, ASliderReleasedOffItsTrackStillCommits) {
  ShotAnnotateView* v = open_background_tab();
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(click_control(v, "chip-bg-fill-solid", [&] { return m.look.background.has_value(); }));
  m.look.preset_id = "s1";
  QWidget* slider = nullptr;
  ASSERT_TRUE(wait_for([&] {
    slider = v->findChild<QWidget*>("shot-bg-slider-0");
    return slider && slider->isVisible() && slider->width() > 100;
  }));
  v->findChild<QScrollArea*>("shot-props-scroll")->ensureWidgetVisible(slider, 10, 40);
  QTest::qWait(50);
  const QPoint p = slider->mapToGlobal(QPoint(slider->width() / 2, slider->height() / 2));
  picker_test::move_pointer(p.x(), p.y());
  QTest::qWait(30);
  picker_test::press_button(1, true);
  ASSERT_TRUE(wait_for([&] { return m.look.background->padding == 0.2f; }));
  // Out past the right end and down into the canvas before letting go.
  picker_test::move_pointer(p.x() + 400, p.y() + 200);
  ASSERT_TRUE(wait_for([&] { return m.look.background->padding == 0.4f; }));
  picker_test::press_button(1, false);
  ASSERT_TRUE(wait_for([&] { return !m.look.preset_id; }));
  EXPECT_FALSE(m.bg_panel.slider_drag);
  EXPECT_EQ(store::load_index().last->bg->padding, 0.4f);
}

TEST_F(BackgroundX11, APictureChosenInTheFileDialogIsFittedCoverOrContain) {
  ShotAnnotateView* v = open_background_tab();
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  const auto& bg = m.look.background;
  // Tall: red above, blue below.
  QImage pic(100, 400, QImage::Format_RGB32);
  pic.fill(Qt::red);
  for (int y = 200; y < 400; ++y)
    for (int x = 0; x < 100; ++x) pic.setPixel(x, y, qRgb(0, 0, 255));
  const fs::path file = folder_.path() / "tall.png";
  ASSERT_TRUE(pic.save(QString::fromStdString(file.string())));

  ASSERT_TRUE(
      click_control(v, "chip-bg-fill-image", [&] { return bg && bg->fill == BackgroundFill::Image; }));
  // The preview opens the file dialog.
  QFileDialog* dialog = nullptr;
  const auto open_dialog = [&] {
    dialog = nullptr;
    return click_control(v, "shot-bg-img-preview", [&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
      return dialog != nullptr;
    });
  };
  ASSERT_TRUE(open_dialog());
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  EXPECT_FALSE(dialog->isModal() && dialog->windowModality() == Qt::ApplicationModal);
  dialog->selectFile(QString::fromStdString(file.string()));
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(wait_for([&] { return bg->wallpaper == file.string(); }));
  EXPECT_EQ(bg->color, "#FF0000");
  EXPECT_EQ(bg->color2, "#0000FF");
  // The thumbnail arrives and brings its remove button.
  ASSERT_TRUE(wait_for([&] {
    auto* x = v->findChild<QWidget*>("shot-bg-remove-img");
    return x && x->isVisible();
  }));

  // Cover crops the middle of the picture: blue at the bottom left.
  auto img = exported(v);
  ASSERT_TRUE(img);
  const uint32_t bottom = img->height - 3;
  EXPECT_TRUE(near(bgra_at(*img, 2, bottom), std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_TRUE(near(bgra_at(*img, 2, 2), std::array<int, 4>{0, 0, 255, 255}));
  // Contain shows it whole in the middle, on the first colour (red).
  ASSERT_TRUE(click_control(v, "chip-fit-contain", [&] { return bg->image_fit == ImageFit::Contain; }));
  img = exported(v);
  ASSERT_TRUE(img);
  EXPECT_TRUE(near(bgra_at(*img, 2, img->height - 3), std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_TRUE(near(bgra_at(*img, img->width / 2, img->height - 3), std::array<int, 4>{255, 0, 0, 255}));

  // A picture past the limits is refused from its header.
  const fs::path huge = folder_.path() / "huge.png";
  {
    // A PNG header claiming 20000 x 20000.
    const unsigned char head[] = {0x89, 'P',  'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,    0, 0,
                                  13,   'I',  'H', 'D', 'R',  0,    0,    0x4E, 0x20, 0, 0,
                                  0x4E, 0x20, 8,   6,   0,    0,    0,    0,    0,    0, 0};
    std::FILE* f = std::fopen(huge.c_str(), "wb");
    std::fwrite(head, 1, sizeof head, f);
    std::fclose(f);
  }
  ASSERT_TRUE(open_dialog());
  emit dialog->fileSelected(QString::fromStdString(huge.string()));
  dialog->reject();
  ASSERT_TRUE(wait_for([&] { return m.notice.has_value(); }));
  EXPECT_EQ(bg->wallpaper, file.string()) << "the refused picture changes nothing";

  // A picture 16384 px wide, past what pasted pictures may be, is taken and
  // decoded reduced: its middle covers the canvas, red on the left, blue on
  // the right.
  QImage strip(16384, 48, QImage::Format_RGB32);
  strip.fill(Qt::red);
  for (int y = 0; y < 48; ++y)
    for (int x = 8192; x < 16384; ++x) strip.setPixel(x, y, qRgb(0, 0, 255));
  const fs::path wide = folder_.path() / "wide.png";
  ASSERT_TRUE(strip.save(QString::fromStdString(wide.string())));
  ASSERT_TRUE(click_control(v, "chip-fit-cover", [&] { return bg->image_fit == ImageFit::Cover; }));
  ASSERT_TRUE(open_dialog());
  dialog->selectFile(QString::fromStdString(wide.string()));
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(wait_for([&] { return bg->wallpaper == wide.string(); }));
  img = exported(v);
  ASSERT_TRUE(img);
  EXPECT_TRUE(near(bgra_at(*img, 2, img->height / 2), std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_TRUE(near(bgra_at(*img, img->width - 3, img->height / 2), std::array<int, 4>{255, 0, 0, 255}));
}

// Escape from the real keyboard closes the preset menu wherever the focus
// is in the editor: the default list first, then the menu; in the name field
// it closes the menu and abandons the name.
TEST_F(BackgroundX11, EscapeClosesThePresetMenuWhereverTheFocusIs) {
  ShotAnnotateView* v = open_background_tab();
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  const auto open_menu = [&] {
    return click_control(v, "shot-bg-preset", [&] { return m.bg_panel.preset_menu_open; });
  };
  // Focus on a control of the side panel.
  ASSERT_TRUE(open_menu());
  QWidget* chip = v->findChild<QWidget*>("chip-bg-fill-solid");
  ASSERT_NE(chip, nullptr);
  chip->setFocusPolicy(Qt::StrongFocus);
  chip->setFocus();
  ASSERT_TRUE(wait_for([&] { return QApplication::focusWidget() == chip; }));
  picker_test::tap("Escape");
  ASSERT_TRUE(wait_for([&] { return !m.bg_panel.preset_menu_open; }));
  EXPECT_FALSE(m.look.background) << "Escape closed the menu and did nothing else";

  // The default list open: the first Escape closes the list, the second the menu.
  ASSERT_TRUE(open_menu());
  ASSERT_TRUE(click_control(v, "shot-bg-preset-default", [&] { return m.bg_panel.default_list_open; }));
  picker_test::tap("Escape");
  ASSERT_TRUE(wait_for([&] { return !m.bg_panel.default_list_open; }));
  EXPECT_TRUE(m.bg_panel.preset_menu_open);
  picker_test::tap("Escape");
  ASSERT_TRUE(wait_for([&] { return !m.bg_panel.preset_menu_open; }));

  // Naming a preset: Escape in the field closes the menu without saving.
  ASSERT_TRUE(open_menu());
  ASSERT_TRUE(click_control(v, "shot-bg-preset-add", [&] { return m.bg_panel.preset_name_editing; }));
  auto* name = v->findChild<QLineEdit*>("shot-bg-preset-name");
  ASSERT_NE(name, nullptr);
  ASSERT_TRUE(wait_for([&] { return name->hasFocus(); }));
  picker_test::tap("Escape");
  ASSERT_TRUE(wait_for([&] { return !m.bg_panel.preset_menu_open; }));
  EXPECT_FALSE(m.bg_panel.preset_name_editing);
  EXPECT_TRUE(store::list_presets().empty());
}

// The output size fields take what the keyboard types and pastes: digits
// only, each side held to its limit, and the swap keeps the limits; the
// preset button says "None" for a plain look and names the menu otherwise.
// A fill chosen at a click shows on the canvas before the side panel grows
// the new fill's controls; the panel follows, and a value typed into a field
// shows at once.
TEST_F(BackgroundX11, AFillClickShowsItsPictureBeforeThePanelGrowsItsControls) {
  ShotAnnotateView* v = open_background_tab();
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  auto* toggle = v->findChild<QWidget*>("shot-grad-toggle");
  ASSERT_NE(toggle, nullptr);
  ASSERT_FALSE(toggle->isVisible()) << "no gradient controls before a gradient";
  // At each picture of the gradient look: were its controls already there?
  std::vector<bool> controls_at_picture;
  // Let go of before this test's locals go: the editor outlives them.
  struct Disconnect {
    QMetaObject::Connection c;
    ~Disconnect() { QObject::disconnect(c); }
  } watch;
  watch.c = QObject::connect(v, &ShotAnnotateView::picture_installed, v, [&] {
    if (m.look.background && m.look.background->fill == BackgroundFill::Gradient)
      controls_at_picture.push_back(toggle->isVisible());
  });
  ASSERT_TRUE(click_control(v, "chip-bg-fill-gradient", [&] {
    return m.look.background && m.look.background->fill == BackgroundFill::Gradient;
  }));
  ASSERT_TRUE(wait_for([&] { return !controls_at_picture.empty() && toggle->isVisible(); }))
      << "the picture came and the panel followed it";
  EXPECT_FALSE(controls_at_picture.front()) << "the panel was repainted ahead of the click's picture";
  // A chip of the new fill works as soon as it shows.
  ASSERT_TRUE(click_control(v, "shot-grad-toggle", [&] { return m.bg_panel.gradients_expanded; }));
  ASSERT_TRUE(click_control(v, "shot-mesh-3", [&] { return m.look.background->gradient_id == 3; }));
}

TEST_F(BackgroundX11, OutputSizeFieldsHoldTheirLimitsAndThePresetButtonNamesTheLook) {
  ShotAnnotateView* v = open_background_tab();
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  auto* button = v->findChild<shot_annotate::EditorButton*>("shot-bg-preset");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->label(), orvel_ui::i18n::t("shot-bg-preset-none"));
  ASSERT_TRUE(click_control(v, "chip-bg-fill-solid", [&] { return m.look.background.has_value(); }));
  // A look that came from no preset: the button names the menu.
  ASSERT_TRUE(wait_for([&] { return button->label() == QString::fromUtf8("Presets\u2026"); }))
      << button->label().toStdString();

  const auto type_into = [&](const char* id, const QStringList& keys) {
    auto* field = v->findChild<QLineEdit*>(id);
    if (!field || !click_control(v, id, [&] { return field->hasFocus(); })) return false;
    if (!xdotool({"key", "--delay", "30", "ctrl+a", "BackSpace"})) return false;
    for (const QString& k : keys) {
      if (!xdotool(k.startsWith("type:") ? QStringList{"type", "--delay", "30", k.mid(5)}
                                         : QStringList{"key", "--delay", "30", k}))
        return false;
    }
    return xdotool({"key", "Return"});
  };
  // 20000 typed into the width stays 16384.
  ASSERT_TRUE(type_into("shot-out-w", {"type:20000"}));
  ASSERT_TRUE(wait_for([&] { return m.look.output_size && m.look.output_size->width == 16384; }));
  EXPECT_EQ(v->findChild<QLineEdit*>("shot-out-w")->text(), QStringLiteral("16384"));
  // "1,920 px" pasted into the height is 1920.
  QGuiApplication::clipboard()->setText(QStringLiteral("1,920 px"));
  ASSERT_TRUE(type_into("shot-out-h", {"ctrl+v"}));
  ASSERT_TRUE(wait_for([&] { return m.look.output_size && m.look.output_size->height == 1920; }));
  EXPECT_EQ(button->label(), QString::fromUtf8("Presets\u2026"));
  // 100 x 30000 swapped is held to 16384 wide.
  ASSERT_TRUE(type_into("shot-out-w", {"type:100"}));
  ASSERT_TRUE(type_into("shot-out-h", {"type:30000"}));
  ASSERT_TRUE(wait_for([&] { return m.look.output_size && m.look.output_size->height == 30000; }));
  EXPECT_EQ(m.look.output_size->width, 100u);
  ASSERT_TRUE(click_control(v, "shot-out-swap", [&] { return m.look.output_size->height == 100; }));
  EXPECT_EQ(m.look.output_size->width, 16384u);
  ASSERT_TRUE(
      wait_for([&] { return v->findChild<QLineEdit*>("shot-out-w")->text() == QStringLiteral("16384"); }));
  EXPECT_EQ(v->findChild<QLineEdit*>("shot-out-h")->text(), QStringLiteral("100"));
}

TEST_F(BackgroundX11, APresetIsSavedMadeTheDefaultOpensANewCaptureAndIsDeleted) {
  ShotAnnotateView* v = open_background_tab();
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(click_control(v, "chip-bg-fill-solid", [&] { return m.look.background.has_value(); }));
  ASSERT_TRUE(click_control(v, "shot-bg-preset", [&] { return m.bg_panel.preset_menu_open; }));
  ASSERT_TRUE(click_control(v, "shot-bg-preset-add", [&] { return m.bg_panel.preset_name_editing; }));
  auto* name = v->findChild<QLineEdit*>("shot-bg-preset-name");
  ASSERT_NE(name, nullptr);
  ASSERT_TRUE(wait_for([&] { return name->isVisible(); }));
  EXPECT_EQ(name->text().toStdString(), "Solid");
  name->setFocus();
  name->selectAll();
  QTest::keyClicks(name, "Dark card");
  ASSERT_TRUE(click_control(v, "shot-bg-preset-save", [&] { return m.look.preset_id.has_value(); }));
  const std::string id = *m.look.preset_id;
  const fs::path folder = config_.path() / "Glimara" / store::kFolderName;
  EXPECT_TRUE(fs::exists(folder / (id + ".json")));
  EXPECT_EQ(store::list_presets().front().name, "Dark card");
  EXPECT_FALSE(m.bg_panel.preset_menu_open);

  ASSERT_TRUE(click_control(v, "shot-bg-preset", [&] { return m.bg_panel.preset_menu_open; }));
  ASSERT_TRUE(click_control(v, "shot-bg-preset-default", [&] { return m.bg_panel.default_list_open; }));
  ASSERT_TRUE(click_control(v, QString::fromStdString("shot-bg-pre-def-" + id),
                            [&] { return m.bg_panel.default_preset_id == id; }));
  EXPECT_EQ(store::load_index().default_id, id);

  // A new capture of the screen opens with that look.
  const size_t before = editors().size();
  run_shot_capture_from(*state_, orvel_capture::LiveSource::Area{40, 60, 200, 150}, std::nullopt,
                        AfterCaptureAction::Annotate);
  ASSERT_TRUE(wait_for([&] { return editors().size() == before + 1; }, std::chrono::seconds(30)));
  ShotAnnotateView* fresh = editors().back();
  ASSERT_TRUE(wait_for([&] { return fresh->model().display_image != nullptr; }));
  const CapturedShot& shot = fresh->captured_shot();
  EXPECT_TRUE(shot.baked);
  EXPECT_GT(shot.width, 200u) << "the look's padding is drawn around the capture";
  ASSERT_TRUE(shot.complete());
  const uint8_t* corner = shot.pixels->data() + (size_t{2} * shot.width + 2) * 4;
  EXPECT_EQ((std::array<int, 3>{corner[0], corner[1], corner[2]}), (std::array<int, 3>{0x1E, 0x1C, 0x1C}));

  // Deleting it (in the new editor, now in front) removes the file and the default.
  EditorModel& fm = fresh->model();
  ASSERT_TRUE(click_control(fresh, "shot-bg-preset", [&] { return fm.bg_panel.preset_menu_open; }));
  ASSERT_TRUE(click_control(fresh, QString::fromStdString("shot-bg-pre-del-" + id),
                            [&] { return !fs::exists(folder / (id + ".json")); }));
  EXPECT_FALSE(store::load_index().default_id);
  EXPECT_TRUE(fm.bg_panel.presets.empty());
}

}  // namespace
