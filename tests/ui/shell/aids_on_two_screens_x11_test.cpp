// A take's aids on two screens (two RandR monitors on one private X server,
// the 1920x1080 primary on the left, a 1366x768 one lower on its right):
// with the take on the second screen and the pointer on the first, the
// record bar, the camera bubble and the speaker notes open whole on the
// take's screen, where the bubble belongs in the recording, not on the
// pointer's or the primary one.
#include <gtest/gtest.h>

#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "capture/sources.hpp"
#include "support/app_process.hpp"
#include "support/real_wiring.hpp"
#include "support/runtime_dir.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/capture_control_bar/bar_support.hpp"
#include "ui/windows/flows/bar_switching.hpp"
#include "ui/windows/record_aids/aid_windows.hpp"
#include "ui/windows/record_bar/record_bar.hpp"

namespace {

using orvel_ui::WindowSlot;

namespace aids = orvel_ui::windows::record_aids;
using bar_test::wait_for;

constexpr int kWaitMs = 20000;

const QRect kFirst(0, 0, 1920, 1080);
const QRect kSecond(1920, 200, 1366, 768);

std::string monitor_geometry(const QRect& r) {
  return std::to_string(r.width()) + "/300x" + std::to_string(r.height()) + "/200+" + std::to_string(r.x()) +
         "+" + std::to_string(r.y());
}

// The application on a server of its own whose two monitors are made before
// Qt looks at its screens.
bool two_screen_app() {
  if (QCoreApplication::instance() != nullptr) return QGuiApplication::screens().size() == 2;
  static auto* server = new test_support::PrivateXServer("3286x1080x24");  // lives as long as the process
  (void)server;
  if (!test_support::run_quiet({"xrandr", "--setmonitor", "FIRST", monitor_geometry(kFirst), "screen"}) ||
      !test_support::run_quiet({"xrandr", "--setmonitor", "SECOND", monitor_geometry(kSecond), "none"}))
    return false;
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) (void)test_support::make_runtime_dir("aids-two-screens");
  static int argc = 1;
  static char arg0[] = "glimara_test";
  static char* argv[] = {arg0, nullptr};
  new QApplication(argc, argv);  // lives as long as the process
  return QGuiApplication::screens().size() == 2;
}

class AidsOnTwoScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(two_screens_) << "the server should offer two monitors, not " << [] {
      std::string all;
      for (QScreen* s : QGuiApplication::screens())
        all += std::to_string(s->geometry().x()) + "," + std::to_string(s->geometry().y()) + " " +
               std::to_string(s->geometry().width()) + "x" + std::to_string(s->geometry().height()) + "; ";
      return all;
    }();
    const QPoint c = kFirst.center();
    ASSERT_TRUE(
        test_support::run_quiet({"xdotool", "mousemove", std::to_string(c.x()), std::to_string(c.y())}));
    ASSERT_TRUE(wait_for([&] { return kFirst.contains(QCursor::pos()); }, 3000))
        << QCursor::pos().x() << "," << QCursor::pos().y() << " screens "
        << QGuiApplication::screens().size();
  }
  void TearDown() override {
    if (st) {
      aids::close_speaker_notes(*st);
      aids::close_camera_pip(*st);
      orvel_ui::windows::close_record_bar(*st);
    }
    bar_test::settle();
    orvel_ui::state::set_app_state(nullptr);
  }
  // The capture layer's number of the display on the second monitor.
  static std::optional<uint32_t> second_display() {
    const auto displays = orvel_capture::sources::list_displays();
    if (!displays) return std::nullopt;
    for (const auto& d : *displays)
      if (static_cast<int>(d.x) == kSecond.x() && static_cast<int>(d.y) == kSecond.y()) return d.index;
    return std::nullopt;
  }

  // The application comes first: the home would otherwise make an offscreen one.
  bool two_screens_ = two_screen_app();
  test_support::RealWiring wiring;
  bar_test::Home home;
  std::unique_ptr<orvel_ui::AppState> st;
};

TEST_F(AidsOnTwoScreens, TheBubbleAndTheNotesOpenOnTheTakesScreen) {
  const auto display = second_display();
  ASSERT_TRUE(display) << "no display of the capture layer starts at the second monitor";
  auto s = home.settings();
  s.last_source = orvel_app::settings::CaptureSourceKind::Display;
  s.last_display = *display;
  st = home.state(s);

  orvel_ui::windows::spawn_record_bar(*st);
  ASSERT_TRUE(st->registry.registered(WindowSlot::RecordBar));
  QWidget* bar = st->registry.registered(WindowSlot::RecordBar);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(bar, kWaitMs));
  EXPECT_TRUE(wait_for([&] { return kSecond.contains(bar->frameGeometry()); }))
      << "the record bar at " << bar->frameGeometry().x() << "," << bar->frameGeometry().y();

  aids::open_camera_pip_with(*st, std::make_shared<orvel_app::live::CameraPreviewSlot>());
  aids::open_speaker_notes(*st);
  const std::pair<const char*, QWidget*> aids_opened[] = {
      {"the camera bubble", st->registry.registered(WindowSlot::CameraPip)},
      {"the speaker notes", st->registry.registered(WindowSlot::SpeakerNotes)}};
  for (const auto& [what, window] : aids_opened) {
    ASSERT_TRUE(window) << what;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kWaitMs)) << what;
    EXPECT_TRUE(wait_for([&] { return kSecond.contains(window->frameGeometry()); }))
        << what << " at " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "x" << window->frameGeometry().height();
  }
}

}  // namespace
