// The recording source pickers and the area guide frame off screen: what a
// drag, Return and Start do to the state, and pictures of each picker and
// both guides in both themes and languages for people to look at.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include "support/gallery.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/capture_control_bar/bar_support.hpp"
#include "ui/windows/record_pickers/area_frame.hpp"
#include "ui/windows/record_pickers/area_picker.hpp"
#include "ui/windows/record_pickers/display_picker.hpp"
#include "ui/windows/record_pickers/picker_common.hpp"
#include "ui/windows/record_pickers/window_picker.hpp"
#include "ui/windows/shot_area_picker/picker_gallery_support.hpp"

namespace {

using namespace bar_test;
namespace rp = orvel_ui::windows::record_pickers;
namespace i18n = orvel_ui::i18n;
using orvel_app::settings::CaptureSourceKind;
using orvel_app::settings::ThemeMode;

constexpr int kW = 1200;
constexpr int kH = 800;

using picker_gallery::mouse;

QImage desktop() { return picker_gallery::desktop_picture(kW, kH); }

void key(QWidget* w, int k) {
  QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

void drag(QWidget* w, QPointF a, QPointF b) {
  mouse(w, QEvent::MouseButtonPress, a);
  mouse(w, QEvent::MouseMove, (a + b) / 2, Qt::NoButton);
  mouse(w, QEvent::MouseMove, b, Qt::NoButton);
  mouse(w, QEvent::MouseButtonRelease, b);
}

class RecordPickers : public ::testing::Test {
 protected:
  void TearDown() override {
    settle();
    i18n::apply(std::string("en-US"));
    orvel_ui::state::set_app_state(nullptr);
  }
  std::unique_ptr<orvel_ui::AppState> make(ThemeMode theme) {
    auto s = home.settings();
    s.general.theme = theme;
    s.general.locale = i18n::current_locale().to_string();
    s.last_source = CaptureSourceKind::Display;
    return home.state(std::move(s));
  }
  Home home;
};

TEST_F(RecordPickers, AreaPickerNeedsTheMinimumSizeAndShowsStartOnlyAfterTheDrag) {
  auto st = make(ThemeMode::Dark);
  rp::AreaPickerView picker(st.get());
  picker.resize(kW, kH);
  picker.show();
  settle();

  // Return with nothing selected, then with 159 x 90: the error, nothing stored.
  key(&picker, Qt::Key_Return);
  ASSERT_TRUE(st->last_error);
  EXPECT_EQ(*st->last_error, i18n::t_arg2_i32("error-area-min", "width", 160, "height", 90).toStdString());
  drag(&picker, {100, 100}, {259, 190});
  EXPECT_EQ(picker.selection()->width, 159u);
  EXPECT_FALSE(picker.start_button()->isVisible());
  key(&picker, Qt::Key_Enter);
  EXPECT_EQ(st->settings->last_source, CaptureSourceKind::Display);
  EXPECT_FALSE(st->settings->last_area);

  // While the button is held the Start row stays hidden; on release it shows.
  mouse(&picker, QEvent::MouseButtonPress, {100, 100});
  mouse(&picker, QEvent::MouseMove, {500, 400}, Qt::NoButton);
  EXPECT_TRUE(picker.dragging());
  EXPECT_FALSE(picker.start_button()->isVisible());
  mouse(&picker, QEvent::MouseButtonRelease, {500, 400});
  EXPECT_TRUE(picker.start_button()->isVisible());
  EXPECT_EQ(picker.start_button()->geometry().top(), 412);
  // A press on Start does not start a new drag.
  const QRect start = picker.start_button()->geometry();
  mouse(picker.start_button(), QEvent::MouseButtonPress, QPointF(start.width() / 2.0, 10));
  EXPECT_FALSE(picker.dragging());
  EXPECT_EQ(picker.selection_view_rect(), QRectF(100, 100, 400, 300));
}

// Pictures only: the pickers' highlights, buttons, marked corners and guide
// frames are checked on a real X server in pickers_x11_test.cpp.
TEST_F(RecordPickers, PicturesOfEveryPickerAndGuide) {
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::apply(std::string(locale));
    for (ThemeMode theme : {ThemeMode::Dark, ThemeMode::Light}) {
      auto st = make(theme);
      const std::string suffix =
          std::string("-") + (theme == ThemeMode::Dark ? "dark" : "light") + "-" + locale;

      rp::AreaPickerView area(st.get());
      area.resize(kW, kH);
      area.set_backdrop(desktop());
      area.show();
      test_support::gallery::save(area, "record-area-picker-empty" + suffix);
      drag(&area, {160, 140}, {640, 460});
      settle();
      test_support::gallery::save(area, "record-area-picker-selected" + suffix);
      drag(&area, {700, 600}, {790, 650});
      settle();
      test_support::gallery::save(area, "record-area-picker-too-small" + suffix);

      rp::WindowPickerView windows(st.get(), QPointF(0, 0), false);
      windows.resize(kW, kH);
      orvel_capture::WindowInfo editor;
      editor.id = 7;
      editor.title = "notes.txt — Editor";
      editor.app_name = "Editor";
      editor.x = 120;
      editor.y = 110;
      editor.width = 560;
      editor.height = 380;
      windows.set_windows({editor});
      windows.set_backdrop(desktop());
      windows.show();
      windows.set_hovered(7);
      settle();
      test_support::gallery::save(windows, "record-window-picker" + suffix);
      windows.set_windows({});
      windows.set_hovered(std::nullopt);
      settle();
      test_support::gallery::save(windows, "record-window-picker-none" + suffix);

      rp::DisplayPickerView display(st.get(), 1, 2, 1512, 982);
      display.resize(kW, kH);
      display.set_backdrop(desktop());
      display.show();
      settle();
      test_support::gallery::save(display, "record-display-picker" + suffix);

      rp::AreaFrameView frame(st.get(), false, 400, 250);
      frame.resize(408, 258);
      test_support::gallery::save(frame, "record-area-guide" + suffix);
      rp::AreaFrameView corners(st.get(), true, 600, 400);
      corners.resize(600, 400);
      test_support::gallery::save(corners, "record-display-guide" + suffix);
      orvel_ui::state::set_app_state(nullptr);
    }
  }
}

}  // namespace
