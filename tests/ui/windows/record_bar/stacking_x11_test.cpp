// The record bar during a take on a real X server with openbox: a screenshot
// picker opened meanwhile covers the screen, but the bar stays above it (and
// the picker above every other window), so that a take started by a link
// never runs unnoticed.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <memory>
#include <vector>

#include "support/sandbox.hpp"
#include "support/take_walk.hpp"
#include "support/x11_stacking.hpp"
#include "ui/native/stacking.hpp"
#include "ui/native/x11.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/flows/bar_switching.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/flows_x11_support.hpp"
#include "ui/windows/record_bar/record_bar.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;

class RecordBarStacking : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { picker_test::start_environment(); }
  void SetUp() override {
    auto s = flows_test::quiet_capture_settings(folder_.path());
    s.screenshot.takeover_prompted = true;
    state_ = std::make_unique<AppState>(s, nullptr);
    state::set_app_state(state_.get());
    conn_ = xcb_connect(nullptr, nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  }
  void TearDown() override {
    close_shot_pickers(*state_);
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state::set_app_state(nullptr);
    state_.reset();
    xcb_disconnect(conn_);
  }

  // Where a window of ours lies in the server's stacking order (its frame
  // when the window manager gave it one); -1 when it is not there.
  long position(const QWidget* w) const {
    const auto id = native::x11::window_of(w);
    if (!id) return -1;
    const xcb_window_t top = native::x11::frame_of(*id).value_or(*id);
    const auto order = test_support::stacking(conn_, root_);
    const auto it = std::find(order.begin(), order.end(), top);
    return it == order.end() ? -1 : static_cast<long>(it - order.begin());
  }

  bool bar_above_pickers(QWidget* bar) const {
    const long b = position(bar);
    if (b < 0 || state_->registry.list(WindowGroup::ShotAreaPickers).empty()) return false;
    for (const auto& p : state_->registry.list(WindowGroup::ShotAreaPickers)) {
      const long at = p ? position(p->window()) : -1;
      if (at < 0 || at > b) return false;
    }
    return true;
  }

  test_support::TempDir folder_{"record-bar-stacking"};
  std::unique_ptr<AppState> state_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
};

TEST_F(RecordBarStacking, TheBarStaysAboveAScreenshotPickerOpenedDuringATake) {
  // Another program's window, raised last: the pickers must still cover it.
  QWidget other;
  other.setWindowTitle("another program");
  other.setGeometry(300, 300, 400, 300);
  other.show();
  ASSERT_TRUE(picker_test::wait_for([&] { return position(&other) >= 0; }));

  test_support::walk_take(state_->take, RecordingPhase::Recording);
  spawn_record_bar(*state_);
  QWidget* bar = state_->registry.registered(WindowSlot::RecordBar);
  ASSERT_TRUE(bar);
  ASSERT_TRUE(picker_test::wait_for([&] { return bar->isVisible() && position(bar) >= 0; }));

  open_shot_area_picker_with(*state_, ShotPickMode::Capture);
  ASSERT_TRUE(picker_test::wait_for([&] {
    for (const auto& p : state_->registry.list(WindowGroup::ShotAreaPickers))
      if (!p || !p->window()->isVisible()) return false;
    return !state_->registry.list(WindowGroup::ShotAreaPickers).empty();
  }));
  EXPECT_TRUE(picker_test::wait_for([&] { return bar_above_pickers(bar); }))
      << "the record bar is under the full-screen picker";

  // The picker raised again (as the pickers do when they take the keyboard)
  // ends below the bar once more, and above the other program's window.
  stacking::raise(state_->registry.list(WindowGroup::ShotAreaPickers).front()->window());
  other.raise();
  EXPECT_TRUE(picker_test::wait_for([&] { return bar_above_pickers(bar); }));
  EXPECT_TRUE(picker_test::wait_for([&] {
    for (const auto& p : state_->registry.list(WindowGroup::ShotAreaPickers))
      if (!p || position(p->window()) < position(&other)) return false;
    return true;
  })) << "the other program's window covers a picker";
  // And it stays that way: nobody keeps fighting over the top.
  picker_test::wait_for([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_TRUE(bar_above_pickers(bar));
  EXPECT_FALSE(stacking::restack()) << "the order is settled";
}

}  // namespace
