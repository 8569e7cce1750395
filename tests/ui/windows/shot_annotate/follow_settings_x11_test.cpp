// An open editor follows a theme or language chosen in the settings window
// at once: its panels repaint in the new colours, and its tooltips, labels
// and title read in the new language without reopening it.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include "ui/i18n/manager.hpp"
#include "ui/theme/palette.hpp"
#include "ui/windows/flows/url_commands.hpp"
#include "ui/windows/settings/settings_view.hpp"
#include "ui/windows/shot_annotate/controls.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace editor_test;
using picker_test::wait_for;
namespace s = orvel_app::settings;
using orvel_ui::windows::settings_window::settings_view_of;
using orvel_ui::windows::settings_window::SettingsView;

class FollowSettingsX11 : public EditorX11Fixture {
 protected:
  void SetUp() override {
    EditorX11Fixture::SetUp();
    i18n::apply(std::string("en-US"));
    state_->settings.change_unwritten(
        [&](orvel_app::settings::Settings& st) { st.general.theme = s::ThemeMode::Dark; });
  }
  void TearDown() override {
    if (state_ && state_->registry.registered(WindowSlot::Settings))
      delete state_->registry.registered(WindowSlot::Settings);
    i18n::apply(std::string("en-US"));
    EditorX11Fixture::TearDown();
  }

  SettingsView* open_settings() {
    url_commands::handle(*state_, "glimara://open-settings?tab=general");
    SettingsView* sv = nullptr;
    wait_for([&] {
      sv = settings_view_of(state_->registry.registered(WindowSlot::Settings));
      return sv != nullptr && sv->window()->isVisible();
    });
    return sv;
  }

  // A real click on the settings window's element `id`.
  static bool click_setting(SettingsView* sv, const char* id, const std::function<bool()>& done) {
    QWidget* w = find_element(sv, QString::fromLatin1(id));
    if (w == nullptr || !wait_for([&] { return w->isVisible(); })) return false;
    return click_until(w->mapToGlobal(w->rect().center()), done);
  }

  // The editor as it paints itself now.
  static QImage painted(ShotAnnotateView* v) { return v->grab().toImage(); }

  // The colour the side panel paints below its tabs and beside the column.
  static QColor side_panel_colour(ShotAnnotateView* v) {
    QWidget* panel = find_element(v, u"shot-props-panel");
    if (panel == nullptr) return {};
    const QPoint p = panel->mapTo(v, QPoint(panel->width() - 3, panel->height() - 3));
    return painted(v).pixelColor(p);
  }

  // Whether the button `id` shows pixels within `tolerance` of `ink`: its
  // label or icon is drawn in that colour.
  static bool inked(ShotAnnotateView* v, QStringView id, QColor ink, int tolerance = 60) {
    const auto r = element_rect_in(v, id);
    if (!r) return false;
    const QImage img = painted(v).copy(*r);
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
                std::abs(c.blue() - ink.blue()) <=
            tolerance)
          return true;
      }
    }
    return false;
  }

  static bool close(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 6;
  }
};

TEST_F(FollowSettingsX11, ThemeAndLanguageChosenInSettingsReachTheOpenEditorAtOnce) {
  ShotAnnotateView* v = open_placed(pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  const auto dark = shot_annotate::EditorPalette::from(theme::palette_for(s::ThemeMode::Dark));
  const auto light = shot_annotate::EditorPalette::from(theme::palette_for(s::ThemeMode::Light));
  ASSERT_FALSE(close(dark.bg, light.bg));
  ASSERT_TRUE(wait_for([&] { return close(side_panel_colour(v), dark.bg); }))
      << "the side panel starts dark: " << side_panel_colour(v).name().toStdString();
  QWidget* frame = v->window();
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Annotate"));

  SettingsView* sv = open_settings();
  ASSERT_NE(sv, nullptr);

  // Light: the side panel, the preset button and the zoom chip repaint in
  // the light colours.
  ASSERT_TRUE(
      click_setting(sv, "theme1", [&] { return state_->settings->general.theme == s::ThemeMode::Light; }));
  EXPECT_TRUE(wait_for([&] { return close(side_panel_colour(v), light.bg); }))
      << "the side panel: " << side_panel_colour(v).name().toStdString();
  EXPECT_TRUE(wait_for([&] { return inked(v, u"shot-bg-preset", light.text); }))
      << "the preset button's label";
  EXPECT_TRUE(wait_for([&] { return inked(v, u"shot-zoom-chip", light.text); })) << "the zoom chip's label";

  // Chinese: tooltips, the step chips' labels and the title follow.
  const auto* select = find_element(v, u"shot-tool-select");
  ASSERT_NE(select, nullptr);
  ASSERT_FALSE(select->toolTip().isEmpty());
  const QString select_tip_en = select->toolTip();
  ASSERT_TRUE(click_setting(sv, "locale2", [&] { return i18n::t("shot-annotate-title") != "Annotate"; }));
  const QString title_zh = i18n::t("shot-annotate-title");
  const QString select_tip_zh = i18n::t("shot-tool-select");
  ASSERT_NE(select_tip_zh, select_tip_en);
  EXPECT_TRUE(wait_for([&] { return select->toolTip() == select_tip_zh; }))
      << "the tool tip reads " << select->toolTip().toStdString();
  EXPECT_TRUE(wait_for([&] { return frame->windowTitle() == title_zh; }))
      << "the title reads " << frame->windowTitle().toStdString();
  const auto* tabs = find_element(v, u"props-tab0");
  ASSERT_NE(tabs, nullptr);
  EXPECT_TRUE(wait_for([&] { return tabs->toolTip() == i18n::t("shot-props-tab-background"); }))
      << "the side panel's tab reads " << tabs->toolTip().toStdString();

  // Back to dark: the colours return.
  ASSERT_TRUE(
      click_setting(sv, "theme0", [&] { return state_->settings->general.theme == s::ThemeMode::Dark; }));
  EXPECT_TRUE(wait_for([&] { return close(side_panel_colour(v), dark.bg); }));
  EXPECT_TRUE(wait_for([&] { return inked(v, u"shot-bg-preset", dark.text); }));
}

}  // namespace
