// The capture control bar on a real X server with openbox: where it opens,
// how it resizes around its centre, drop-downs placed above it by real
// clicks, and the swap back that recovers from a stale window handle.
#include <gtest/gtest.h>

#include <QtGui/QScreen>

#include "bar_support.hpp"
#include "ui/foundation_x11_env.hpp"
#include "ui/windows/capture_control_bar/bar_chip.hpp"
#include "ui/windows/capture_control_bar/capture_control_bar.hpp"
#include "ui/windows/capture_control_bar/dropdown.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"

namespace {

using namespace bar_test;
using ccb::BarDropdownKind;
using orvel_app::settings::CaptureSourceKind;
using orvel_app::settings::RecordBarStyle;
using orvel_ui::AppState;

class BarWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { foundation_test::ensure_desktop(); }
  void TearDown() override {
    if (st) {
      ccb::close_bar_dropdown(*st);
      ccb::close_capture_control_bar(*st, 0);
    }
    for (QWidget* w : QApplication::topLevelWidgets()) delete w;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    orvel_ui::state::set_app_state(nullptr);
  }
  ccb::CaptureControlBarView* spawn() {
    auto* v = ccb::spawn_capture_control_bar(*st);
    EXPECT_NE(v, nullptr);
    if (v) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(v->window()));
    }
    return v;
  }
  // The point of the chip's centre on the screen.
  static QPoint centre_of(QWidget* w) { return w->mapToGlobal(w->rect().center()); }

  Home home;
  Flows flows;
  foundation_test::Observer x;
  std::unique_ptr<AppState> st;
};

TEST_F(BarWindows, OpensAtTheBottomCentreOfThePrimaryDisplay) {
  st = home.state(home.settings());
  auto* v = spawn();
  ASSERT_NE(v, nullptr);
  QRect d = QGuiApplication::primaryScreen()->geometry();
  QWidget* win = v->window();
  ASSERT_TRUE(foundation_test::wait_for([&] { return win->size() == QSize(423, 64); }));
  EXPECT_EQ(win->geometry().bottom() + 1, d.bottom() + 1 - 28);
  EXPECT_NEAR(win->geometry().center().x(), d.center().x(), 1);
  EXPECT_EQ(win->windowTitle(), QString::fromLatin1(ccb::kBarTitle));
  // A wider bar keeps its centre.
  QPoint before = win->geometry().center();
  st->bar_record_mode = 1;
  st->settings.last_source = CaptureSourceKind::Display;
  st->settings.recording.bar_style = RecordBarStyle::Labeled;
  st->notify();
  ASSERT_TRUE(foundation_test::wait_for([&] { return win->size() == QSize(648, 80); }));
  EXPECT_NEAR(win->geometry().center().x(), before.x(), 1);
  EXPECT_NEAR(win->geometry().center().y(), before.y(), 1);
}

TEST_F(BarWindows, RealClicksRunTheShotAndPlaceTheDropdownAboveTheBar) {
  st = home.state(home.settings());
  auto* v = spawn();
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(foundation_test::wait_for([&] { return v->window()->size() == QSize(423, 64); }));
  QPoint p = centre_of(ccb::find_chip(*v, "src-display"));
  x.click(p.x(), p.y());
  ASSERT_TRUE(foundation_test::wait_for([&] { return !flows.log.hotkeys.empty(); }));
  EXPECT_EQ(flows.log.hotkeys.front(), ccb::ShotHotkey::Fullscreen);
  QWidget* home_chip = ccb::find_chip(*v, "bar-home");
  p = centre_of(home_chip);
  x.click(p.x(), p.y());
  ASSERT_TRUE(foundation_test::wait_for([&] { return ccb::dropdown_view(*st) != nullptr; }));
  QPointer<QWidget> dd = ccb::dropdown_view(*st)->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dd));
  ASSERT_TRUE(dd) << "the panel stays open after it appears";
  QRect bar = v->window()->geometry();
  EXPECT_EQ(dd->geometry().top(), bar.top() - 6 - 408);
  EXPECT_NEAR(dd->geometry().left(), p.x() - 16, 1);
  // Once the list arrives the panel shrinks to its content, top edge kept.
  ASSERT_TRUE(foundation_test::wait_for([&] { return dd && dd->height() == 104; }));
  ASSERT_TRUE(dd);
  EXPECT_EQ(dd->geometry().top(), bar.top() - 6 - 408);
  x.click(p.x(), p.y());
  ASSERT_TRUE(foundation_test::wait_for([&] { return ccb::dropdown_view(*st) == nullptr; }));
  EXPECT_EQ(BarDropdownKind(st->bar_dropdown_kind), BarDropdownKind::None);
}

TEST_F(BarWindows, APanelThatLosesActivationCloses) {
  st = home.state(home.settings());
  st->bar_record_mode = 1;
  st->bar_dropdown_kind = uint8_t(BarDropdownKind::CleanDesktop);
  auto* v = ccb::open_bar_dropdown(*st, BarDropdownKind::CleanDesktop, QRect(100, 100, 320, 208));
  ASSERT_NE(v, nullptr);
  QPointer<QWidget> win = v->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
  win->activateWindow();
  ASSERT_TRUE(foundation_test::wait_for([&] { return win && win->isActiveWindow() && v->dismiss_armed(); }));
  // Another window takes the focus: the panel goes and AppState forgets it.
  auto* other = new QWidget();
  other->setGeometry(600, 300, 200, 150);
  other->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(other));
  other->activateWindow();
  ASSERT_TRUE(foundation_test::wait_for([&] { return !win; }));
  EXPECT_EQ(BarDropdownKind(st->bar_dropdown_kind), BarDropdownKind::None);
  EXPECT_FALSE(st->bar_dropdown_window);
}

TEST_F(BarWindows, SwitchingBackRecoversFromAStaleHandle) {
  st = home.state(home.settings());
  // A handle that holds something else than the bar.
  auto* stranger = new QWidget();
  stranger->show();
  st->capture_bar_window = stranger;
  ccb::switch_to_capture_control_bar(*st);
  ASSERT_TRUE(foundation_test::wait_for([&] { return ccb::capture_bar_view(*st) != nullptr; }));
  auto* v = ccb::capture_bar_view(*st);
  EXPECT_TRUE(QTest::qWaitForWindowExposed(v->window()));
  // Healthy: switching again brings the same bar up, spawns nothing.
  ccb::switch_to_capture_control_bar(*st);
  settle();
  EXPECT_EQ(ccb::capture_bar_view(*st), v);
  // Hidden or recording: nothing happens.
  ccb::hide_idle_capture_bar(*st);
  settle();
  EXPECT_TRUE(st->bar_hidden);
  EXPECT_EQ(ccb::capture_bar_view(*st), nullptr);
  ccb::switch_to_capture_control_bar(*st);
  settle();
  EXPECT_EQ(ccb::capture_bar_view(*st), nullptr);
  st->bar_hidden = false;
  st->phase = orvel_ui::RecordingPhase::Recording;
  ccb::switch_to_capture_control_bar(*st);
  settle();
  EXPECT_EQ(ccb::capture_bar_view(*st), nullptr);
  st->phase = orvel_ui::RecordingPhase::Idle;
  ccb::open_record_bar(*st);
  ASSERT_TRUE(foundation_test::wait_for([&] { return ccb::capture_bar_view(*st) != nullptr; }));
}

}  // namespace
