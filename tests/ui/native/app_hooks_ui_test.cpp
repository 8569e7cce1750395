// The monitors and hooks inside a running Qt application (offscreen):
// events that reach our windows, the OCR window's right clicks, the system's
// request to terminate.
#include <gtest/gtest.h>
#include <signal.h>

#include <QtTest/QTest>
#include <QtWidgets/QWidget>
#include <cstdio>
#include <cstring>

#include "support/gallery.hpp"
#include "ui/background.hpp"
#include "ui/native/app_hooks.hpp"
#include "ui/native/monitors.hpp"

namespace {

using namespace orvel_ui::native;

// A window that counts the keys and clicks that reach it.
class Target : public QWidget {
 public:
  int keys = 0;
  int right_clicks = 0;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // Modifier keys on their own are nobody's business here.
    if (e->key() != Qt::Key_Shift && e->key() != Qt::Key_Control) ++keys;
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::RightButton) ++right_clicks;
  }
};

class FoundationHooksUi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::gallery::app(); }
  void SetUp() override {
    target_.resize(200, 150);
    target_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target_));
  }
  // The global input monitor starts on the work pool and is handed over on
  // the UI thread; the test application is never destroyed, so nothing waits
  // for that at exit. Let the start finish, hand it over (it is stopped, the
  // monitors being off) and let the stop end, before the next test or the
  // process's exit tears down what its threads still use.
  void TearDown() override {
    remove_picker_monitors();
    for (int round = 0; round < 2; ++round) {
      orvel_ui::work_pool().waitForDone();
      QCoreApplication::processEvents();
    }
  }
  QWindow* window() { return target_.windowHandle(); }
  Target target_;
};

TEST_F(FoundationHooksUi, PickerMonitorsTakeTheirKeysAndLeaveTheRest) {
  install_picker_monitors();
  set_picker_chord(0, "cmd-shift-4");
  QTest::keyClick(window(), Qt::Key_Escape);
  EXPECT_TRUE(PICKER_CANCEL.exchange(false));
  QTest::keyClick(window(), Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(PICKER_NUDGE.exchange(0), 0x101u);
  QTest::keyClick(window(), Qt::Key_4, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(PICKER_CHORD_HIT.exchange(0), 1u);
  EXPECT_EQ(target_.keys, 0);  // all swallowed

  QTest::keyClick(window(), Qt::Key_X);
  EXPECT_EQ(target_.keys, 1);

  // The preset name dialog gets its own Escape.
  PICKER_DIALOG_OPEN = true;
  QTest::keyClick(window(), Qt::Key_Escape);
  EXPECT_FALSE(PICKER_CANCEL);
  EXPECT_EQ(target_.keys, 2);

  // After removal nothing is watched any more.
  remove_picker_monitors();
  QTest::keyClick(window(), Qt::Key_Escape);
  EXPECT_FALSE(PICKER_CANCEL);
  EXPECT_EQ(target_.keys, 3);
}

TEST_F(FoundationHooksUi, RightClicksInTheOcrWindowAreItsOwn) {
  install_right_click_monitor();
  install_picker_monitors();
  QTest::mouseClick(window(), Qt::RightButton, {}, QPoint(30, 40));
  EXPECT_TRUE(PICKER_CANCEL.exchange(false));  // an ordinary window: the picker is cancelled
  EXPECT_FALSE(OCR_RIGHT_CLICK);

  target_.setWindowTitle("Orvel Shot OCR");
  QTest::mouseClick(window(), Qt::RightButton, {}, QPoint(30, 40));
  EXPECT_FALSE(PICKER_CANCEL);
  ASSERT_TRUE(OCR_RIGHT_CLICK.exchange(false));
  EXPECT_EQ(OCR_RIGHT_CLICK_X, 30.0f);
  EXPECT_EQ(OCR_RIGHT_CLICK_Y, 40.0f);
  EXPECT_EQ(target_.right_clicks, 0);
}

// The terminate hook ends the process, so it runs in a child: a `kill`,
// Ctrl+C in a terminal and a closed terminal all take the one quit path.
TEST_F(FoundationHooksUi, TerminateSignalTakesTheQuitPath) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    EXPECT_EXIT(
        {
          test_support::gallery::app();
          install_dock_reveal_hook();
          set_quit_watchdog([] { std::fprintf(stderr, "watchdog started\n"); });
          ::kill(::getpid(), signal);
          const int code = QCoreApplication::exec();
          std::fprintf(stderr, "loop ended %d quitting=%d\n", code, QUITTING.load());
          std::fflush(stderr);
          std::_Exit(7);
        },
        ::testing::ExitedWithCode(7), "watchdog started\nloop ended 0 quitting=1");
  }
}

}  // namespace
