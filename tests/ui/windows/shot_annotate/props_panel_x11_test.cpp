// The annotation properties on a real X server, driven by XTest: every
// property slider dragged and released away from its track commits exactly
// one undo entry, a swatch click restyles the selected layer, a style menu
// opens and chooses, and a colour picked in the colour dialog reaches the
// copied picture.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtCore/QProcess>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <cstdlib>

#include "app/annotate/colour_targets.hpp"
#include "app/annotate/selection.hpp"
#include "app/annotate/style_edit.hpp"
#include "app/annotate/text_edit.hpp"
#include "support/gallery.hpp"
#include "ui/windows/shot_annotate/colour_panel.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace {

using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using orvel_app::OverlayLayer;
using orvel_app::OverlayMode;
using orvel_app::ShotLayer;
using picker_test::wait_for;

QByteArray run_client(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000)) {
    p.kill();
    p.waitForFinished(5000);
    return {};
  }
  return p.readAllStandardOutput();
}

// Whether the X server sends the keyboard to the window of `w`. Qt counts
// the editor active again as soon as the dialog above it closes; the server
// moves its focus only once the window manager has handed it over, and a key
// typed before then goes to whichever window the server still focuses.
bool keyboard_on_server(const QWidget* w) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_get_input_focus_reply_t* r =
      xcb_connection_has_error(c) ? nullptr : xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  const bool ours = r != nullptr && r->focus == static_cast<xcb_window_t>(w->window()->winId());
  std::free(r);
  xcb_disconnect(c);
  return ours;
}

class PropsPanelX11 : public editor_test::EditorX11Fixture {
 protected:
  // Replaces the layers by one of `mode` and selects it.
  static size_t select_new_layer(ShotAnnotateView* v, OverlayMode mode,
                                 const std::function<void(OverlayLayer&)>& tweak = {}) {
    EditorModel& m = v->model();
    OverlayLayer layer = OverlayLayer::for_mode(mode);
    layer.center = {0.4f, 0.5f};
    if (tweak) tweak(layer);
    m.doc.replace_layers({ShotLayer{mode, std::move(layer), std::nullopt}});
    m.selected_layer = 0;
    m.compose_dirty = true;
    m.mark(kDirtySelection | kDirtyLayers | kDirtyCanvas | kDirtyPanels);
    m.notify();
    return 0;
  }

  // The control with `id` in the panel, scrolled into view; null when absent.
  static QWidget* control(ShotAnnotateView* v, QStringView id) {
    QWidget* w = orvel_ui::find_element(&v->side_panel(), id);
    if (!w || w->isHidden()) return nullptr;
    if (auto* area = v->findChild<QScrollArea*>("shot-props-scroll")) area->ensureWidgetVisible(w, 0, 0);
    return w;
  }
};

TEST_F(PropsPanelX11, EachSliderReleasedAwayFromItsTrackCommitsOneUndoEntry) {
  ShotAnnotateView* v = open_editor(editor_test::pattern_shot(640, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  struct Case {
    PropSlider kind;
    OverlayMode mode;
    std::function<void(OverlayLayer&)> tweak;
  };
  const Case cases[] = {
      {PropSlider::Stroke, OverlayMode::Arrow, {}},
      {PropSlider::Opacity, OverlayMode::Arrow, {}},
      {PropSlider::Roundness, OverlayMode::Outline,
       [](OverlayLayer& l) { l.shape = orvel_app::OverlayShape::Rectangle; }},
      {PropSlider::TextSize, OverlayMode::Text, {}},
      {PropSlider::BlockSize, OverlayMode::Mosaic, {}},
      {PropSlider::Blur, OverlayMode::Blur, {}},
      {PropSlider::TextBackgroundRadius, OverlayMode::Text, {}},
      {PropSlider::Magnify, OverlayMode::Magnifier, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    select_new_layer(v, c.mode, c.tweak);
    const QString id = QStringLiteral("shot-slider%1").arg(static_cast<int>(c.kind));
    QWidget* track = nullptr;
    ASSERT_TRUE(wait_for([&] { return (track = control(v, id)) != nullptr; }));
    QTest::qWait(50);
    const ShotLayer before = m.doc.layers()[0];
    const size_t undo_before = m.undo_stack.size();
    const QPoint left = track->mapToGlobal(QPoint(track->width() / 10, track->height() / 2));
    const QPoint far = track->mapToGlobal(QPoint(track->width() * 4 / 5, track->height() / 2));
    picker_test::move_pointer(left.x(), left.y());
    QTest::qWait(30);
    picker_test::press_button(1, true);
    ASSERT_TRUE(wait_for([&] { return m.live_slider.has_value(); }));
    picker_test::move_pointer(far.x() - 20, far.y());
    QTest::qWait(30);
    picker_test::move_pointer(far.x(), far.y());
    // Away from the track, straight down over other controls: the value
    // follows x only.
    picker_test::move_pointer(far.x(), far.y() + 160);
    const float want = prop_slider_value(c.kind, static_cast<float>(track->width() * 4 / 5) / track->width());
    ASSERT_TRUE(wait_for([&] { return m.live_slider && m.live_slider->value == want; }));
    // While held the layer keeps its stored value.
    EXPECT_EQ(m.doc.layers()[0], before);
    EXPECT_EQ(m.undo_stack.size(), undo_before);
    picker_test::press_button(1, false);
    ASSERT_TRUE(wait_for([&] { return !m.live_slider.has_value(); }));
    EXPECT_EQ(m.undo_stack.size(), undo_before + 1);
    EXPECT_FLOAT_EQ(prop_slider_shown(m, c.kind), want);
    EXPECT_NE(m.doc.layers()[0], before);
    m.undo();
    EXPECT_EQ(m.doc.layers()[0], before);
  }
}

TEST_F(PropsPanelX11, ASwatchClickRestylesTheSelectedLayerAndAMenuChoosesItsHead) {
  ShotAnnotateView* v = open_editor(editor_test::pattern_shot(640, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  select_new_layer(v, OverlayMode::Arrow);
  QWidget* blue = nullptr;
  ASSERT_TRUE(wait_for([&] { return (blue = control(v, u"shot-color-#3B82F6")) != nullptr; }));
  ASSERT_TRUE(click_until(blue->mapToGlobal(blue->rect().center()),
                          [&] { return m.doc.layers()[0].layer.color.to_hex() == "#3B82F6"; }));
  EXPECT_EQ(m.undo_stack.size(), 1u);
  EXPECT_EQ(m.style.color, "#3B82F6");

  QWidget* chip = nullptr;
  ASSERT_TRUE(wait_for([&] { return (chip = control(v, u"shot-head-dd-in")) != nullptr; }));
  ASSERT_TRUE(click_until(chip->mapToGlobal(chip->rect().center()), [&] { return m.open_menu == 1; }));
  QWidget* menu = nullptr;
  ASSERT_TRUE(wait_for([&] { return (menu = control(v, u"shot-head-dd-menu")) != nullptr; }));
  // Seven heads: a scrolling panel of seven 28 px rows under the chip.
  EXPECT_EQ(menu->height(), 196 + 2);
  EXPECT_GT(menu->mapToGlobal(QPoint(0, 0)).y(), chip->mapToGlobal(QPoint(0, chip->height())).y() - 1);
  QWidget* diamond = nullptr;
  ASSERT_TRUE(wait_for([&] { return (diamond = control(v, u"shot-head-Diamond")) != nullptr; }));
  ASSERT_TRUE(click_until(diamond->mapToGlobal(diamond->rect().center()), [&] {
    return m.doc.layers()[0].layer.arrow_head == orvel_app::OverlayArrowHead::Diamond;
  }));
  EXPECT_EQ(m.open_menu, kMenuNone);
  EXPECT_EQ(m.undo_stack.size(), 2u);
  ASSERT_TRUE(wait_for([&] { return menu->isHidden(); }));
}

TEST_F(PropsPanelX11, TheFontMenuAndTheStepShapeMenuRestyleTheSelectedLayer) {
  ShotAnnotateView* v = open_editor(editor_test::pattern_shot(640, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  select_new_layer(v, OverlayMode::Text, [](OverlayLayer& l) { l.content_mut().text = "Menu"; });
  QWidget* chip = nullptr;
  ASSERT_TRUE(wait_for([&] { return (chip = control(v, u"shot-font-dd")) != nullptr; }));
  ASSERT_TRUE(
      click_until(chip->mapToGlobal(chip->rect().center()), [&] { return m.open_menu == kMenuFont; }));
  QWidget* list = nullptr;
  ASSERT_TRUE(
      wait_for([&] { return (list = v->findChild<QWidget*>("shot-font-dd-menu")) && list->isVisible(); }));
  QWidget* mono = nullptr;
  for (QWidget* row : list->findChildren<QWidget*>()) {
    if (row->objectName().startsWith("shot-font-") && row->objectName().endsWith("-DejaVu Sans Mono"))
      mono = row;
  }
  ASSERT_NE(mono, nullptr);
  list->findChild<QScrollArea*>()->ensureWidgetVisible(mono, 0, 0);
  QTest::qWait(50);
  ASSERT_TRUE(click_until(mono->mapToGlobal(mono->rect().center()),
                          [&] { return m.doc.layers()[0].layer.content().font == "DejaVu Sans Mono"; }));
  EXPECT_EQ(m.undo_stack.size(), 1u);
  EXPECT_EQ(m.style.font, "DejaVu Sans Mono");
  ASSERT_TRUE(wait_for([&] { return list->isHidden(); }));

  select_new_layer(v, OverlayMode::Step);
  const size_t undo = m.undo_stack.size();
  ASSERT_TRUE(wait_for([&] { return (chip = control(v, u"shot-step-dd-in")) != nullptr; }));
  ASSERT_TRUE(
      click_until(chip->mapToGlobal(chip->rect().center()), [&] { return m.open_menu == kMenuStepStyle; }));
  QWidget* square = nullptr;
  ASSERT_TRUE(wait_for([&] { return (square = control(v, u"shot-step-shape-Square")) != nullptr; }));
  ASSERT_TRUE(click_until(square->mapToGlobal(square->rect().center()), [&] {
    return m.doc.layers()[0].layer.content().step_style == orvel_app::OverlayStepStyle::Square;
  }));
  EXPECT_EQ(m.open_menu, kMenuNone);
  EXPECT_EQ(m.undo_stack.size(), undo + 1);
}

TEST_F(PropsPanelX11, AColourPickedInTheDialogIsCommittedOnCloseAndCopied) {
  ShotAnnotateView* v = open_editor(editor_test::pattern_shot(640, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  select_new_layer(v, OverlayMode::Box, [](OverlayLayer& l) {
    l.center = {0.5f, 0.5f};
    l.size = 0.5f;
    l.aspect = 0.6f;
    l.opacity = 1.0f;
    l.round = 0.0f;
    l.rotate = 0.0f;
    l.shape = orvel_app::OverlayShape::Rectangle;
    l.color = orvel_app::OverlayColor::rgb(255, 0, 0);
  });
  QWidget* custom = nullptr;
  ASSERT_TRUE(wait_for([&] { return (custom = control(v, u"shot-color-custom")) != nullptr; }));
  QColorDialog* dialog = nullptr;
  ASSERT_TRUE(click_until(custom->mapToGlobal(custom->rect().center()), [&] {
    return (dialog = shot_annotate::colour_dialog_of(*v)) && dialog->isVisible();
  }));
  EXPECT_FALSE(dialog->testOption(QColorDialog::ShowAlphaChannel));
  EXPECT_FALSE(dialog->isModal());
  test_support::gallery::save_image(dialog->grab().toImage(), "editor-colour-dialog-x11");
  ASSERT_TRUE(m.color_panel);
  // The dialog opened at the layer's colour.
  EXPECT_EQ(dialog->currentColor().name().toUpper(),
            QString::fromStdString(m.doc.layers()[0].layer.color.to_hex()));
  EXPECT_TRUE(orvel_ui::find_element(&v->side_panel(), u"shot-color-custom")->isVisible());

  // Type the colour into the dialog's hex field with real keys.
  QLineEdit* hex = nullptr;
  for (QLineEdit* e : dialog->findChildren<QLineEdit*>()) {
    if (e->text().startsWith('#')) hex = e;
  }
  ASSERT_NE(hex, nullptr);
  dialog->activateWindow();
  ASSERT_TRUE(wait_for([&] { return QApplication::activeWindow() == dialog; }));
  ASSERT_TRUE(click_until(hex->mapToGlobal(hex->rect().center()), [&] { return hex->hasFocus(); }));
  picker_test::key("Control_L", true);
  picker_test::tap("a");
  picker_test::key("Control_L", false);
  picker_test::key("Shift_L", true);
  picker_test::tap("#");
  picker_test::key("Shift_L", false);
  for (const char* k : {"0", "0", "c", "0", "0", "0", "Return"}) picker_test::tap(k);
  ASSERT_TRUE(wait_for([&] { return m.pending_color && m.pending_color->text == "#00C000"; }))
      << hex->text().toStdString();
  EXPECT_TRUE(m.undo_stack.empty());  // previewed, not stored
  EXPECT_EQ(m.doc.layers()[0].layer.color.to_hex(), "#FF0000")
      << "the box's own colour stays until the close";

  // Escape closes the dialog: one undo entry, the colour stored.
  picker_test::tap("Escape");
  ASSERT_TRUE(wait_for([&] { return !m.color_panel.has_value(); }));
  EXPECT_EQ(m.undo_stack.size(), 1u);
  EXPECT_EQ(m.doc.layers()[0].layer.color.to_hex(), "#00C000");
  EXPECT_FALSE(m.pending_color);

  // Copied from the keyboard, the picture has the box in that colour. With
  // the box selected Ctrl+C would copy the layer: the selection is dropped.
  orvel_app::annotate::deselect_all(m);
  v->window()->activateWindow();
  v->setFocus();
  ASSERT_TRUE(wait_for(
      [&] { return QApplication::activeWindow() == v->window() && v->hasFocus() && keyboard_on_server(v); }));
  picker_test::key("Control_L", true);
  picker_test::tap("c");
  picker_test::key("Control_L", false);
  picker_test::sync_server();
  QByteArray png;
  ASSERT_TRUE(wait_for([&] {
    if (!run_client("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"}).contains("image/png"))
      return false;
    png = run_client("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"});
    return !png.isEmpty();
  }));
  const QImage img = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(img.size(), QSize(640, 400));
  EXPECT_EQ(img.pixel(320, 200), qRgb(0, 0xC0, 0));
}

}  // namespace
