// The area picker's choices without a display server: initial boxes, the
// self-timer and preset delays, boxes too small to keep, the pause menu's
// settings and the colour copy's conditions.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>

#include "support/gallery.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"

namespace {

using namespace orvel_ui::windows;
namespace dwell = orvel_ui::windows::shot_dwell;

class Host : public ShotPickerHost {
 public:
  const orvel_app::settings::Settings& settings() const override { return s; }
  void change_settings(const std::function<void(orvel_app::settings::Settings&)>& edit) override {
    edit(s);
    ++saves;
  }
  void close_shot_pickers() override { ++closes; }
  void run_selection(ShotPickMode m, const orvel_capture::LiveSource& t, std::optional<FrozenCrop>,
                     std::optional<AfterCaptureAction> a) override {
    runs.emplace_back(m, t);
    run_actions.push_back(a);
  }
  void open_shot_scroller(const PickRect& r, std::optional<AfterCaptureAction> a) override {
    scrollers.push_back(r);
    scroller_actions.push_back(a);
  }
  void start_timed_shot_target(uint32_t secs, std::optional<orvel_capture::LiveSource> t,
                               std::optional<AfterCaptureAction> p) override {
    timed.push_back(secs);
    timed_targets.push_back(t);
    timed_pending.push_back(p);
  }
  orvel_app::settings::Settings s;
  int saves = 0, closes = 0;
  std::vector<std::pair<ShotPickMode, orvel_capture::LiveSource>> runs;
  std::vector<std::optional<AfterCaptureAction>> run_actions;
  std::vector<PickRect> scrollers;
  std::vector<std::optional<AfterCaptureAction>> scroller_actions;
  std::vector<uint32_t> timed;
  std::vector<std::optional<orvel_capture::LiveSource>> timed_targets;
  std::vector<std::optional<AfterCaptureAction>> timed_pending;
};

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class PickerView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::gallery::app(); }
  ShotAreaPickerView* make(ShotPickMode mode = ShotPickMode::Capture,
                           std::optional<InitialBox> box = std::nullopt, QPointF origin = {0, 0},
                           std::optional<AfterCaptureAction> action = std::nullopt) {
    ShotAreaPickerView::Options o;
    o.start_tasks = false;
    o.after_capture = action;
    o.virtual_desktop = QRect(0, 0, 2000, 1000);
    auto* v = new ShotAreaPickerView(host_, mode, 0, box, origin, o);
    v->resize(1000, 1000);
    views_.emplace_back(v);
    return v;
  }
  void drag_box(ShotAreaPickerView* v, QPointF a, QPointF b) {
    QMouseEvent press(QEvent::MouseButtonPress, a, a, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(v, &press);
    QMouseEvent move(QEvent::MouseMove, b, b, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(v, &move);
  }
  Host host_;
  std::vector<QPointer<ShotAreaPickerView>> views_;
  void TearDown() override {
    for (auto& v : views_) delete v.data();
  }
};

TEST_F(PickerView, AnInitialBoxAppliesOnlyOnTheDisplayHoldingItsCentreAndScrollingLocksIt) {
  ShotAreaPickerView* here = make(ShotPickMode::Capture, InitialBox{{100, 100, 200, 100}, false, true},
                                  {0, 0}, AfterCaptureAction::Pin);
  ShotAreaPickerView* other =
      make(ShotPickMode::Capture, InitialBox{{100, 100, 200, 100}, false, true}, QPointF(1000, 0));
  here->sync();
  other->sync();
  settle();
  EXPECT_TRUE(here->scroll_locked());
  EXPECT_EQ(here->mode(), ShotPickMode::Scrolling);
  EXPECT_EQ(here->selection_rect(), (PickRect{100, 100, 200, 100}));
  EXPECT_FALSE(other->selection_rect().has_value());
  EXPECT_FALSE(other->scroll_locked());
  ASSERT_EQ(host_.scrollers.size(), 1u) << "the scrolling bar opens once";
  EXPECT_EQ(host_.scroller_actions.front(), AfterCaptureAction::Pin) << "the opener's action goes to the bar";
}

TEST_F(PickerView, ABoxUnderEightPointsIsDroppedAndNothingIsSaved) {
  ShotAreaPickerView* v = make();
  drag_box(v, {10, 10}, {17, 100});
  v->finish_selection();
  settle();
  EXPECT_FALSE(v->sel_start().has_value());
  EXPECT_TRUE(host_.runs.empty());
  EXPECT_EQ(host_.saves, 0);
  drag_box(v, {10, 10}, {18, 18});
  v->finish_selection();
  settle();
  ASSERT_EQ(host_.runs.size(), 1u);
  EXPECT_EQ(host_.s.screenshot.last_area, (PickRect{10, 10, 8, 8}));
}

TEST_F(PickerView, TheSelfTimerTakesItsSecondsWithinOneToSixty) {
  for (auto [stored, secs] : {std::pair{0u, 1u}, {5u, 5u}, {120u, 60u}}) {
    host_.s.screenshot.timed_delay_secs = stored;
    ShotAreaPickerView* v = make();
    drag_box(v, {100, 100}, {400, 300});
    v->apply_dwell({dwell::ActionCode::CaptureTimed});
    settle();
    ASSERT_FALSE(host_.timed.empty());
    EXPECT_EQ(host_.timed.back(), secs);
    EXPECT_FALSE(host_.timed_pending.back().has_value());
    EXPECT_EQ(host_.s.screenshot.last_area, (PickRect{100, 100, 300, 200}));
  }
}

TEST_F(PickerView, PresetDelaysRoundIntoTheCountdownAndAPresetWithoutOneRemembersTheBox) {
  struct Case {
    std::optional<float> delay;
    std::optional<uint32_t> secs;
  };
  for (const Case& c :
       {Case{0.4f, 1u}, Case{75.0f, 60u}, Case{std::nullopt, std::nullopt}, Case{0.0f, std::nullopt}}) {
    host_.timed.clear();
    ShotAreaPickerView* v = make();
    drag_box(v, {100, 100}, {300, 300});
    orvel_app::settings::FixedSizePreset p{"id", "Web", 120, 80, {}, {}, c.delay, false};
    v->apply_fixed_preset(p);
    settle();
    if (c.secs) {
      ASSERT_EQ(host_.timed.size(), 1u);
      EXPECT_EQ(host_.timed.front(), *c.secs);
    } else {
      EXPECT_TRUE(host_.timed.empty());
      EXPECT_TRUE(v->fixed_box());
      // Centred on the 200 x 200 box.
      EXPECT_EQ(host_.s.screenshot.last_area, (PickRect{140, 160, 120, 80}));
    }
  }
}

TEST_F(PickerView, MenuSettingsAreStoredAtOnceAndCopyingIsRefusedWhileTheMenuIsOpen) {
  ShotAreaPickerView* v = make();
  shot_area_picker::FrozenStill still;
  still.width = still.height = 1000;
  still.bgra.assign(size_t{1000} * 1000 * 4, 0x80);
  v->set_frozen_still(still);
  drag_box(v, {100, 100}, {400, 300});
  const auto t0 = std::chrono::steady_clock::now();
  v->set_hover({400, 300});
  v->poll_tick(false, t0);
  v->poll_tick(false, t0 + std::chrono::milliseconds(1000));
  ASSERT_EQ(v->menu_page(), dwell::MenuPage::Main);
  EXPECT_FALSE(v->copy_hover_color());
  v->apply_dwell({dwell::ActionCode::OpenDelayPage});
  EXPECT_EQ(v->menu_page(), dwell::MenuPage::Delay);
  const int saves = host_.saves;
  v->apply_dwell({dwell::ActionCode::SetDelay, 0, 0, 10});
  EXPECT_EQ(host_.s.screenshot.timed_delay_secs, 10u);
  EXPECT_EQ(host_.saves, saves + 1);
  EXPECT_EQ(v->menu_page(), dwell::MenuPage::Main);
  v->apply_dwell({dwell::ActionCode::ToggleScrollAxis});
  v->apply_dwell({dwell::ActionCode::ToggleScrollAxis});
  EXPECT_FALSE(host_.s.screenshot.scroll_horizontal);
  EXPECT_EQ(host_.saves, saves + 3);
  EXPECT_EQ(v->menu_page(), dwell::MenuPage::Main);
  v->apply_dwell({dwell::ActionCode::EditFixedSize});
  ASSERT_TRUE(v->fixed_editor().has_value());
  EXPECT_EQ(v->fixed_editor()->width, 300u);
  EXPECT_FLOAT_EQ(v->fixed_editor()->aspect, 1.5f);
  EXPECT_TRUE(v->fixed_editor()->return_hover.has_value());
}

TEST_F(PickerView, PinFromAnOcrPickerCapturesAsAPlainShotAndCaptureNowKeepsTheMode) {
  for (auto [code, mode, pending] :
       {std::tuple{dwell::ActionCode::CapturePin, ShotPickMode::Capture,
                   std::optional(AfterCaptureAction::Pin)},
        std::tuple{dwell::ActionCode::CaptureNow, ShotPickMode::Ocr, std::optional<AfterCaptureAction>()}}) {
    host_.runs.clear();
    host_.run_actions.clear();
    ShotAreaPickerView* v = make(ShotPickMode::Ocr);
    v->set_after_capture(AfterCaptureAction::Annotate);
    drag_box(v, {100, 100}, {400, 300});
    v->apply_dwell({code});
    settle();
    ASSERT_EQ(host_.runs.size(), 1u);
    EXPECT_EQ(host_.runs.front().first, mode);
    EXPECT_EQ(host_.run_actions.front(), pending);
  }
}

}  // namespace
