// The swap between the capture control bar and the record bar: who closes,
// who opens, what a hidden bar or a stale record bar handle does, and the
// record bar's hand-back once the take is over.
#include <gtest/gtest.h>

#include "support/take_walk.hpp"
#include "ui/windows/capture_control_bar/bar_support.hpp"
#include "ui/windows/capture_control_bar/capture_control_bar.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/flows/bar_switching.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/record_bar/record_bar.hpp"
#include "ui/wiring.hpp"

namespace {

using orvel_ui::WindowSlot;

using namespace bar_test;
using orvel_ui::AppState;
using orvel_ui::RecordingPhase;
namespace windows = orvel_ui::windows;
namespace record_bar = orvel_ui::windows::record_bar;

class BarSwitching : public ::testing::Test {
 protected:
  void SetUp() override {
    st = home.state(home.settings());
    auto& h = *layer;
    h.sync_area_guide = [this] { ++guide_syncs; };
    h.switch_to_capture_control_bar = [this] { ccb::switch_to_capture_control_bar(*st); };
    h.switch_to_record_bar = [this] { windows::switch_to_record_bar(*st); };
  }
  void TearDown() override {
    st->registry.close(WindowSlot::RecordBar);
    st->registry.close(WindowSlot::CaptureBar);
    settle();
    orvel_ui::state::set_app_state(nullptr);
  }
  Home home;
  std::unique_ptr<AppState> st;
  orvel_ui::wiring::TestDouble<orvel_ui::WindowLayer> layer;
  int guide_syncs = 0;
};

TEST_F(BarSwitching, ATakeReplacesTheCaptureBarAndTheEndHandsBack) {
  ccb::spawn_capture_control_bar(*st);
  ASSERT_TRUE(st->registry.registered(WindowSlot::CaptureBar));
  test_support::walk_take(st->take, RecordingPhase::Countdown);
  windows::switch_to_record_bar(*st);
  settle();
  EXPECT_FALSE(st->registry.registered(WindowSlot::CaptureBar)) << "the capture bar closes";
  ASSERT_TRUE(st->registry.registered(WindowSlot::RecordBar));
  record_bar::RecordBarView* bar = record_bar::record_bar_view(*st);
  ASSERT_TRUE(bar);
  EXPECT_FALSE(st->take.bar_hidden());
  EXPECT_GE(guide_syncs, 1) << "a new record bar syncs the area guide";

  // Again while it exists: the same window, brought forward.
  QWidget* first = st->registry.registered(WindowSlot::RecordBar);
  windows::switch_to_record_bar(*st);
  settle();
  EXPECT_EQ(st->registry.registered(WindowSlot::RecordBar), first);

  // The take is over: the bar's tick hands back once.
  test_support::walk_take(st->take, RecordingPhase::Idle);
  bar->tick();
  settle();
  EXPECT_FALSE(st->registry.registered(WindowSlot::RecordBar)) << "the record bar closed";
  EXPECT_TRUE(st->registry.registered(WindowSlot::CaptureBar)) << "the capture bar is back";
}

TEST_F(BarSwitching, HiddenBarsOnlyLoseTheCaptureBar) {
  ccb::spawn_capture_control_bar(*st);
  test_support::walk_take(st->take, RecordingPhase::Recording);
  st->take.hide_bar();
  windows::switch_to_record_bar(*st);
  settle();
  EXPECT_FALSE(st->registry.registered(WindowSlot::CaptureBar));
  EXPECT_FALSE(st->registry.registered(WindowSlot::RecordBar));
}

TEST_F(BarSwitching, AStaleRecordBarHandleIsDroppedAndReplacedOnlyDuringATake) {
  for (RecordingPhase phase : {RecordingPhase::Idle, RecordingPhase::Recording}) {
    SCOPED_TRACE(int(phase));
    // A window that is not a record bar sits in the record bar's field.
    auto* stranger = new QWidget;
    stranger->show();
    st->registry.open(WindowSlot::RecordBar, stranger);
    test_support::walk_take(st->take, phase);
    windows::switch_to_record_bar(*st);
    settle();
    if (phase == RecordingPhase::Idle) {
      EXPECT_FALSE(st->registry.registered(WindowSlot::RecordBar)) << "no bar once the take is over";
    } else {
      ASSERT_TRUE(st->registry.registered(WindowSlot::RecordBar));
      EXPECT_TRUE(record_bar::record_bar_view(*st)) << "a fresh record bar";
      windows::close_record_bar(*st);
      EXPECT_FALSE(st->registry.registered(WindowSlot::RecordBar));
    }
    settle();
  }
}

}  // namespace
