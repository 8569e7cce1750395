// The editor's side panel by the keyboard alone on a real X server: F6 takes
// the keys from the canvas into the panel, Tab walks its controls under the
// ring, Space presses a chip, the arrows move a slider, and Escape gives the
// keys back to the canvas; at 1.5x and 2x in Chinese too. Every key goes
// through XTest.
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <cmath>
#include <string>

#include "app/annotate/look_handlers.hpp"
#include "app/annotate/style_edit.hpp"
#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"
#include "ui/windows/shot_annotate/style_menus.hpp"

namespace {

// A key by its X name ("F6", "shift+Tab", "Prior") through XTest.
void press(const char* keys) { ASSERT_TRUE(test_support::run_quiet({"xdotool", "key", keys})); }

using namespace orvel_ui::windows;
using orvel_app::BackgroundFill;
using orvel_app::annotate::AnnotateTool;
using orvel_app::annotate::EditorModel;
using orvel_app::annotate::PropsTab;
using picker_test::wait_for;
using shot_annotate::SidePanel;

class PanelKeysX11 : public editor_test::EditorX11Fixture {
 protected:
  static QString on(const SidePanel& panel) {
    QWidget* w = panel.key_control();
    return w ? w->objectName() : QString();
  }
  // Presses Tab (Shift+Tab with `back`) until the panel's keys are on `id`;
  // false after `limit` presses (each waits for the keys to move).
  static bool step_to(const SidePanel& panel, const QString& id, bool back = false, int limit = 80) {
    for (int i = 0; i < limit; ++i) {
      if (on(panel) == id) return true;
      QWidget* before = panel.key_control();
      press(back ? "shift+Tab" : "Tab");
      if (!wait_for([&] { return panel.key_control() != before; }, std::chrono::seconds(5))) return false;
    }
    return on(panel) == id;
  }
  static bool near(QRgb a, const QColor& b) { return picker_test::colours_near(QColor(a), b); }
  // The screen just outside the middle of `w`'s left edge, where the ring runs.
  static QRgb ring_pixel(QWidget* w) {
    return editor_test::screen_pixel(w->mapToGlobal(QPoint(-2, w->height() / 2)));
  }
};

TEST_F(PanelKeysX11, F6TabSpaceAndArrowsWorkTheBackgroundTabAndEscapeGivesTheKeysBack) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  SidePanel& panel = v->side_panel();
  ASSERT_FALSE(m.look.background);
  ASSERT_EQ(m.props_tab, PropsTab::Annotate);

  // The canvas keeps Tab: without F6 the panel has no keys.
  press("Tab");
  QTest::qWait(100);
  EXPECT_FALSE(panel.has_keys());

  press("F6");
  ASSERT_TRUE(wait_for([&] { return panel.has_keys(); }));
  EXPECT_EQ(on(panel), "props-tab1") << "the first control: the strip's first tab";
  const QColor ring = shot_annotate::EditorPalette::current().text;
  QWidget* first = panel.key_control();
  EXPECT_TRUE(wait_for([&] { return near(ring_pixel(first), ring); }))
      << "the ring around the tab: " << QColor(ring_pixel(first)).name().toStdString();

  // The strip's second tab, pressed by Space, opens the background tab.
  ASSERT_TRUE(step_to(panel, "props-tab0"));
  press("space");
  ASSERT_TRUE(wait_for([&] { return m.props_tab == PropsTab::Background; }));
  EXPECT_EQ(on(panel), "props-tab0") << "the keys stay on the tab pressed";

  // On to the solid fill chip; Space chooses it and the canvas shows it.
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  ASSERT_NE(canvas, nullptr);
  const QRect canvas_rect(canvas->mapToGlobal(QPoint(0, 0)), canvas->size());
  const QImage before = editor_test::grab_screen(canvas_rect);
  ASSERT_TRUE(step_to(panel, "chip-bg-fill-solid"));
  QWidget* chip = panel.key_control();
  EXPECT_TRUE(wait_for([&] { return near(ring_pixel(chip), ring); }))
      << "the ring around the chip: " << QColor(ring_pixel(chip)).name().toStdString();
  const size_t undo_before_fill = m.undo_stack.size();
  press("space");
  ASSERT_TRUE(
      wait_for([&] { return m.look.background && m.look.background->fill == BackgroundFill::Solid; }));
  EXPECT_EQ(m.undo_stack.size(), undo_before_fill + 1);
  EXPECT_TRUE(wait_for([&] { return editor_test::grab_screen(canvas_rect) != before; }))
      << "the canvas shows the new look";

  // The padding slider, further down: brought into sight, stepped by Right.
  ASSERT_TRUE(step_to(panel, "shot-bg-slider-0"));
  auto* slider = static_cast<shot_annotate::PanelSlider*>(panel.key_control());
  auto* area = v->findChild<QScrollArea*>("shot-props-scroll");
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(wait_for([&] {
    const QRect in_view(slider->mapTo(area->viewport(), QPoint(0, 0)), slider->size());
    return area->viewport()->rect().contains(in_view);
  })) << "the slider is scrolled into sight";
  EXPECT_TRUE(wait_for([&] { return near(ring_pixel(slider), ring); }))
      << "the ring around the slider: " << QColor(ring_pixel(slider)).name().toStdString();
  const float padding = m.look.background->padding;
  const size_t undo = m.undo_stack.size();
  press("Right");
  ASSERT_TRUE(wait_for([&] { return m.look.background->padding > padding; }));
  EXPECT_EQ(m.undo_stack.size(), undo + 1) << "one undo step for the key";
  press("End");
  ASSERT_TRUE(wait_for([&] { return slider->fraction() == 1.0f; }));
  const float top = m.look.background->padding;
  press("Right");
  QTest::qWait(100);
  EXPECT_EQ(m.look.background->padding, top) << "no step past the end";
  EXPECT_EQ(m.undo_stack.size(), undo + 2) << "and no undo step for it";
  press("Home");
  ASSERT_TRUE(wait_for([&] { return slider->fraction() == 0.0f; }));
  press("Next");  // Page Down at the start: nothing lower
  press("Prior");
  ASSERT_TRUE(wait_for([&] { return slider->fraction() > 0.09f && slider->fraction() < 0.11f; }));
  m.undo();
  EXPECT_TRUE(wait_for([&] { return slider->fraction() == 0.0f; })) << "one undo takes back one page step";

  // Shift+Tab walks back. F6 gives the keys back and F6 again lands on the
  // control last used.
  ASSERT_TRUE(step_to(panel, "chip-bg-fill-solid", true));
  press("F6");
  ASSERT_TRUE(wait_for([&] { return !panel.has_keys(); }));
  press("F6");
  ASSERT_TRUE(wait_for([&] { return panel.has_keys(); }));
  EXPECT_EQ(on(panel), "chip-bg-fill-solid");

  // Escape gives the keys back, the ring goes, and a tool key works again.
  press("Escape");
  ASSERT_TRUE(wait_for([&] { return !panel.has_keys(); }));
  EXPECT_TRUE(wait_for([&] { return !near(ring_pixel(chip), ring); })) << "the ring is gone";
  EXPECT_TRUE(m.look.background) << "Escape in the panel did nothing on the canvas";
  press("h");
  ASSERT_TRUE(wait_for([&] { return m.tool == AnnotateTool::Highlighter; }));
}

// While the panel has the keys the canvas's keys wait: a tool letter does
// not change the tool out of sight of the panel.
TEST_F(PanelKeysX11, TheCanvasKeysWaitWhileThePanelHasTheKeys) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  SidePanel& panel = v->side_panel();
  press("F6");
  ASSERT_TRUE(wait_for([&] { return panel.has_keys(); }));
  const AnnotateTool tool = m.tool;
  press("h");
  press("Tab");
  ASSERT_TRUE(wait_for([&] { return on(panel) == "props-tab0"; }));
  EXPECT_EQ(m.tool, tool);
  // A click on the canvas gives the keys back to it.
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  ASSERT_NE(canvas, nullptr);
  click(canvas->mapToGlobal(canvas->rect().center()));
  ASSERT_TRUE(wait_for([&] { return !panel.has_keys(); }));
}

// A drop-down by keys: Space opens its menu, Tab walks into the rows under
// the chip, Space chooses one; Escape first closes an open menu and only
// then gives the keys back.
TEST_F(PanelKeysX11, ADropdownOpensAndChoosesByKeys) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  SidePanel& panel = v->side_panel();
  v->choose_tool(AnnotateTool::Arrow);
  ASSERT_TRUE(wait_for([&] { return editor_test::shown(v, u"shot-head-dd-in"); }));
  press("F6");
  ASSERT_TRUE(wait_for([&] { return panel.has_keys(); }));
  ASSERT_TRUE(step_to(panel, "shot-head-dd-in"));
  press("space");
  ASSERT_TRUE(wait_for([&] { return m.open_menu == shot_annotate::kMenuArrowHead; }));
  ASSERT_TRUE(step_to(panel, "shot-head-Diamond"));
  press("space");
  ASSERT_TRUE(wait_for(
      [&] { return orvel_app::annotate::shown_arrow_head(m) == orvel_app::OverlayArrowHead::Diamond; }));
  ASSERT_TRUE(wait_for([&] { return m.open_menu == orvel_app::annotate::kMenuNone; }));
  EXPECT_TRUE(panel.has_keys());
  // The chosen row went with the menu: Tab goes on from where it was.
  press("Tab");
  ASSERT_TRUE(
      wait_for([&] { return panel.key_control() != nullptr && !on(panel).startsWith("shot-head-"); }));

  ASSERT_TRUE(step_to(panel, "shot-head-dd-in", true));
  press("Return");
  ASSERT_TRUE(wait_for([&] { return m.open_menu == shot_annotate::kMenuArrowHead; }));
  press("Escape");
  ASSERT_TRUE(wait_for([&] { return m.open_menu == orvel_app::annotate::kMenuNone; }));
  EXPECT_TRUE(panel.has_keys()) << "the first Escape closed the menu only";
  EXPECT_EQ(m.tool, AnnotateTool::Arrow);
  press("Escape");
  ASSERT_TRUE(wait_for([&] { return !panel.has_keys(); }));
}

// A switch by keys: Space and Return flip it as a click does.
TEST_F(PanelKeysX11, ASwitchFlipsByKeys) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  SidePanel& panel = v->side_panel();
  v->choose_tool(AnnotateTool::Rectangle);
  ASSERT_TRUE(wait_for([&] { return editor_test::shown(v, u"shot-fill-toggle"); }));
  const bool filled = orvel_app::annotate::shown_fill(m);
  press("F6");
  ASSERT_TRUE(wait_for([&] { return panel.has_keys(); }));
  ASSERT_TRUE(step_to(panel, "shot-fill-toggle"));
  press("space");
  ASSERT_TRUE(wait_for([&] { return orvel_app::annotate::shown_fill(m) != filled; }));
  press("Return");
  ASSERT_TRUE(wait_for([&] { return orvel_app::annotate::shown_fill(m) == filled; }));
  EXPECT_EQ(m.tool, AnnotateTool::Rectangle);
}

// The watermark's text field by keys: Return starts the edit, what is typed
// goes in, Tab ends the edit and moves on.
TEST_F(PanelKeysX11, TheWatermarkFieldIsTypedInByKeys) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  SidePanel& panel = v->side_panel();
  press("F6");
  ASSERT_TRUE(wait_for([&] { return panel.has_keys(); }));
  ASSERT_TRUE(step_to(panel, "props-tab3"));
  press("Return");
  ASSERT_TRUE(wait_for([&] { return m.props_tab == PropsTab::Watermark; }));
  ASSERT_TRUE(step_to(panel, "shot-watermark-field"));
  press("Return");
  ASSERT_TRUE(wait_for([&] { return m.watermark_editing; }));
  ASSERT_TRUE(editor_test::type_text("memo h"));
  ASSERT_TRUE(wait_for([&] { return m.look.watermark && m.look.watermark->text == "memo h"; }))
      << "the letters and the space go into the field, not to the tools";
  EXPECT_NE(m.tool, AnnotateTool::Highlighter);
  press("Tab");
  ASSERT_TRUE(wait_for([&] { return !m.watermark_editing; }));
  EXPECT_NE(on(panel), "shot-watermark-field");
  EXPECT_EQ(m.look.watermark->text, "memo h");
  press("Escape");
  ASSERT_TRUE(wait_for([&] { return !panel.has_keys(); }));
  EXPECT_TRUE(v->hasFocus()) << "the editor has the keys again";
}

// A Qt field of the panel (the output width): Return puts the caret in it,
// Tab leaves it with what was typed committed, and Escape drops an edit and
// leaves the keys in the panel, not nowhere.
TEST_F(PanelKeysX11, TheOutputSizeFieldTakesDigitsByKeys) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  SidePanel& panel = v->side_panel();
  press("F6");
  ASSERT_TRUE(wait_for([&] { return panel.has_keys(); }));
  ASSERT_TRUE(step_to(panel, "props-tab0"));
  press("Return");
  ASSERT_TRUE(wait_for([&] { return m.props_tab == PropsTab::Background; }));
  // The output size shows with a background.
  ASSERT_TRUE(step_to(panel, "chip-bg-fill-solid"));
  press("space");
  ASSERT_TRUE(wait_for([&] { return m.look.background.has_value(); }));
  ASSERT_TRUE(step_to(panel, "shot-out-w"));
  QWidget* field = panel.key_control();
  press("Return");
  ASSERT_TRUE(wait_for([&] { return field->hasFocus(); }));
  ASSERT_TRUE(editor_test::type_text("800"));
  press("Tab");
  ASSERT_TRUE(wait_for([&] { return m.look.output_size && m.look.output_size->width == 800; }));
  EXPECT_TRUE(v->hasFocus());
  EXPECT_NE(panel.key_control(), field);

  ASSERT_TRUE(step_to(panel, "shot-out-w", true));
  press("Return");
  ASSERT_TRUE(wait_for([&] { return field->hasFocus(); }));
  ASSERT_TRUE(editor_test::type_text("5"));
  press("Escape");
  ASSERT_TRUE(wait_for([&] { return v->hasFocus(); })) << "the editor has the keys after the field";
  EXPECT_EQ(m.look.output_size->width, 800u) << "Escape dropped the edit";
  EXPECT_TRUE(panel.has_keys());
  press("Escape");
  ASSERT_TRUE(wait_for([&] { return !panel.has_keys(); }));
}

// The same field clicked into: Escape drops the edit and the editor has the
// keys again, so a tool letter works without another click.
TEST_F(PanelKeysX11, EscapeInTheOutputSizeFieldGivesTheKeysBackToTheEditor) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(click_until(centre_of(v, u"props-tab0"), [&] { return m.props_tab == PropsTab::Background; }));
  ASSERT_TRUE(
      click_until(centre_of(v, u"chip-bg-fill-solid"), [&] { return m.look.background.has_value(); }));
  QWidget* field = nullptr;
  ASSERT_TRUE(wait_for([&] {
    field = v->findChild<QWidget*>("shot-out-w");
    return field && field->isVisible();
  }));
  v->findChild<QScrollArea*>("shot-props-scroll")->ensureWidgetVisible(field, 10, 40);
  ASSERT_TRUE(click_until(field->mapToGlobal(field->rect().center()), [&] { return field->hasFocus(); }));
  ASSERT_TRUE(editor_test::type_text("5"));
  press("Escape");
  ASSERT_TRUE(wait_for([&] { return v->hasFocus(); }));
  press("h");
  ASSERT_TRUE(wait_for([&] { return m.tool == AnnotateTool::Highlighter; }));
}

}  // namespace

namespace {

using namespace orvel_ui::windows;
using orvel_app::BackgroundFill;
using picker_test::wait_for;
using shot_annotate::SidePanel;

struct Scale {
  int dpi;
  double ratio;
};

// The same keys on a scaled desktop in Chinese: the strip, a chip and the
// ring read from the server's own (device) pixels.
class PanelKeysScaledX11 : public editor_test::EditorX11Fixture, public ::testing::WithParamInterface<Scale> {
 protected:
  static void SetUpTestSuite() {}
  void SetUp() override {
    picker_test::start_scaled_environment(1920, 1080, GetParam().dpi);
    EditorX11Fixture::SetUp();
    orvel_ui::i18n::apply(std::string("zh-CN"));
  }
  void TearDown() override {
    EditorX11Fixture::TearDown();
    orvel_ui::i18n::apply(std::string("en-US"));
  }
  static QColor device_pixel(QPoint logical) {
    const double r = GetParam().ratio;
    const QPoint d(static_cast<int>(std::lround(logical.x() * r)),
                   static_cast<int>(std::lround(logical.y() * r)));
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().pixelColor(d);
  }
  static bool near(const QColor& a, const QColor& b) { return picker_test::colours_near(a, b); }
  static bool tab_to(const SidePanel& panel, const QString& id) {
    for (int i = 0; i < 80; ++i) {
      QWidget* at = panel.key_control();
      if (at && at->objectName() == id) return true;
      press("Tab");
      if (!wait_for([&] { return panel.key_control() != at; }, std::chrono::seconds(5))) return false;
    }
    return false;
  }
};

TEST_P(PanelKeysScaledX11, TheBackgroundFillIsChosenByKeysUnderTheRing) {
  ASSERT_NEAR(qApp->devicePixelRatio(), GetParam().ratio, 0.01);
  ShotAnnotateView* v = open_editor(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  v->window()->activateWindow();
  v->window()->raise();
  v->setFocus();
  ASSERT_TRUE(wait_for([&] { return QApplication::activeWindow() == v->window() && v->hasFocus(); }));
  auto& m = v->model();
  SidePanel& panel = v->side_panel();
  press("F6");
  ASSERT_TRUE(wait_for([&] { return panel.has_keys(); }));
  ASSERT_TRUE(tab_to(panel, "props-tab0"));
  press("Return");
  ASSERT_TRUE(wait_for([&] { return m.props_tab == orvel_app::annotate::PropsTab::Background; }));
  ASSERT_TRUE(tab_to(panel, "chip-bg-fill-solid"));
  QWidget* chip = panel.key_control();
  const QColor ring = shot_annotate::EditorPalette::current().text;
  const QPoint edge = chip->mapToGlobal(QPoint(-2, chip->height() / 2));
  EXPECT_TRUE(wait_for([&] { return near(device_pixel(edge), ring); }))
      << "the ring at " << GetParam().ratio << "x: " << device_pixel(edge).name().toStdString();
  press("space");
  ASSERT_TRUE(
      wait_for([&] { return m.look.background && m.look.background->fill == BackgroundFill::Solid; }));
  press("Escape");
  ASSERT_TRUE(wait_for([&] { return !panel.has_keys(); }));
}

INSTANTIATE_TEST_SUITE_P(Scales, PanelKeysScaledX11, ::testing::Values(Scale{144, 1.5}, Scale{192, 2.0}),
                         [](const auto& info) { return info.param.dpi == 144 ? "OneAndAHalf" : "Double"; });

}  // namespace
