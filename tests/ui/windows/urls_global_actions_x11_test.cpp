// The application-wide action handlers, one table row per situation: the
// phase before, the action, and what must (and must not) follow, with the
// real bars and screenshot pickers on a two-monitor X server and recorders
// only where a window belongs to a later part (the recording source pickers,
// the recording aids, the file manager).
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "flows_x11_support.hpp"
#include "support/sandbox.hpp"
#include "support/take_walk.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/actions.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/folder_watch.hpp"
#include "ui/windows/capture_control_bar/flows.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/flows/global_actions.hpp"
#include "ui/windows/record_bar/record_bar.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"
#include "ui/windows/window_ports.hpp"
#include "ui/wiring.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel_ui;
using namespace orvel_ui::windows;
using actions::ActionType;
using P = RecordingPhase;
using flows_test::logged;
using flows_test::stills_taken;

class GlobalActionsX11 : public ::testing::Test {
 public:
  bool called(const std::string& what) const {
    return std::find(calls_.begin(), calls_.end(), what) != calls_.end();
  }
  std::vector<std::string> calls_;

 protected:
  static void SetUpTestSuite() { picker_test::start_environment(); }

  void SetUp() override {
    i18n::init("en-US");
    auto& h = *layer_;
    h.switch_to_record_bar = [this] { calls_.push_back("record bar"); };
    h.close_area_guide = [this] { calls_.push_back("close area guide"); };
    h.close_camera_pip = [this] { calls_.push_back("close camera"); };
    h.close_speaker_notes = [this] { calls_.push_back("close notes"); };
    services_->reveal_path = [this](const fs::path& p) { calls_.push_back("reveal " + p.string()); };
    auto& f = *flows_;
    f.open_display_picker = [this] { calls_.push_back("display picker"); };
    f.open_window_picker = [this] { calls_.push_back("window picker"); };
    f.open_area_picker = [this] { calls_.push_back("area picker"); };
    orvel_app::settings::Settings s;
    s.screenshot.save_dir = shots_.path().string();
    s.screenshot.overlay_enabled = false;
    s.screenshot.auto_copy_to_clipboard = false;
    s.screenshot.takeover_prompted = true;
    state_ = std::make_unique<AppState>(s, nullptr);
    state_->permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
    state::set_app_state(state_.get());
    actions::clear_handlers();
    actions::register_handlers();
    global_actions::register_global_actions();
  }
  void TearDown() override {
    close_shot_pickers(*state_);
    orvel_ui::work_pool().waitForDone(30000);
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    actions::clear_handlers();
    state::set_app_state(nullptr);
    state_.reset();
  }

  // Drops the windows and calls of the previous row.
  void reset_row(P phase) {
    close_shot_pickers(*state_);
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state_->registry.forget(WindowSlot::CaptureBar);
    state_->registry.forget(WindowSlot::RecordBar);
    state_->take.show_bar();
    test_support::walk_take(state_->take, P::Idle);
    test_support::walk_take(state_->take, phase);
    calls_.clear();
  }

  test_support::TempDir shots_{"actions-shots"};
  std::unique_ptr<AppState> state_;
  // The windows the actions reach are recorded; the file manager too.
  orvel_ui::wiring::TestDouble<WindowLayer> layer_;
  orvel_ui::wiring::TestDouble<WindowFlows> flows_;
  orvel_ui::wiring::TestDouble<CaptureServices> services_;
};

TEST_F(GlobalActionsX11, EachActionDoesWhatItsPhaseAllows) {
  struct Case {
    const char* name;
    P phase;
    ActionType action;
    std::function<void(AppState&)> before;
    std::function<void(AppState&, GlobalActionsX11&)> check;
  };
  auto no_picker = [](AppState& s, GlobalActionsX11& t) {
    EXPECT_TRUE(s.registry.list(WindowGroup::ShotAreaPickers).empty());
    EXPECT_FALSE(t.called("display picker") || t.called("window picker") || t.called("area picker"));
  };
  const Case cases[] = {
      {"new recording brings the hidden bar back", P::Idle, ActionType::NewRecording,
       [](AppState& s) { s.take.hide_bar(); },
       [](AppState& s, GlobalActionsX11&) {
         EXPECT_FALSE(s.take.bar_hidden());
         EXPECT_TRUE(picker_test::wait_for([&] {
           return s.registry.registered(WindowSlot::CaptureBar) &&
                  s.registry.registered(WindowSlot::CaptureBar)->isVisible();
         }));
       }},
      {"show home during a take shows the record bar", P::Recording, ActionType::ShowHome,
       [](AppState& s) { s.take.hide_bar(); },
       [](AppState& s, GlobalActionsX11& t) {
         EXPECT_FALSE(s.take.bar_hidden());
         EXPECT_TRUE(t.called("record bar"));
       }},
      {"record full screen while idle opens the display picker",
       P::Idle,
       ActionType::RecordFullScreen,
       {},
       [](AppState&, GlobalActionsX11& t) { EXPECT_TRUE(t.called("display picker")); }},
      {"record area while recording shows only the bar",
       P::Recording,
       ActionType::RecordArea,
       {},
       [no_picker](AppState& s, GlobalActionsX11& t) {
         EXPECT_TRUE(t.called("record bar"));
         no_picker(s, t);
       }},
      {"record area during the countdown opens the area picker",
       P::Countdown,
       ActionType::RecordArea,
       {},
       [](AppState&, GlobalActionsX11& t) { EXPECT_TRUE(t.called("area picker")); }},
      {"record window while saving opens no picker", P::Saving, ActionType::RecordWindow, {}, no_picker},
      {"stop during the countdown only closes the aids",
       P::Countdown,
       ActionType::StopRecording,
       {},
       [](AppState& s, GlobalActionsX11& t) {
         EXPECT_EQ(s.take.phase(), P::Countdown);
         EXPECT_TRUE(t.called("close area guide") && t.called("close camera") && t.called("close notes"));
       }},
      {"stop while starting marks the take for cancelling",
       P::Starting,
       ActionType::StopRecording,
       {},
       [](AppState& s, GlobalActionsX11&) {
         EXPECT_EQ(s.take.phase(), P::Starting);
         EXPECT_TRUE(s.take.cancel_requested());
       }},
      {"pause while idle changes nothing",
       P::Idle,
       ActionType::PauseRecording,
       {},
       [](AppState& s, GlobalActionsX11&) { EXPECT_EQ(s.take.phase(), P::Idle); }},
      {"hide while paused closes the record bar and keeps the take", P::Paused, ActionType::HideRecordBar,
       [](AppState& s) {
         auto* bar = new record_bar::RecordBarView(&s);
         bar->show();
         s.registry.open(WindowSlot::RecordBar, bar->window());
       },
       [](AppState& s, GlobalActionsX11&) {
         EXPECT_EQ(s.take.phase(), P::Paused);
         EXPECT_TRUE(s.take.bar_hidden());
         EXPECT_FALSE(s.registry.registered(WindowSlot::RecordBar));
         EXPECT_TRUE(picker_test::wait_for([] {
           for (auto* w : QApplication::topLevelWidgets())
             if (qobject_cast<record_bar::RecordBarView*>(w) && w->isVisible()) return false;
           return true;
         }));
       }},
      {"hide while idle hides the capture control bar", P::Idle, ActionType::HideRecordBar,
       [](AppState&) { actions::dispatch(ActionType::ShowHome); },
       [](AppState& s, GlobalActionsX11&) {
         EXPECT_TRUE(s.take.bar_hidden());
         EXPECT_TRUE(picker_test::wait_for([&] {
           return !s.registry.registered(WindowSlot::CaptureBar) ||
                  !s.registry.registered(WindowSlot::CaptureBar)->isVisible();
         }));
       }},
      {"previous area without a stored one opens the area pickers", P::Idle,
       ActionType::ScreenshotPreviousArea,
       [](AppState& s) {
         s.settings.change_unwritten(
             [](orvel_app::settings::Settings& st) { st.screenshot.last_area.reset(); });
       },
       [](AppState& s, GlobalActionsX11&) {
         EXPECT_EQ(s.registry.list(WindowGroup::ShotAreaPickers).size(), 2u);
         EXPECT_EQ(s.shot_flow.pick_mode, ShotPickMode::Capture);
         EXPECT_TRUE(stills_taken(s));
       }},
      {"previous area captures the stored rectangle at once", P::Idle, ActionType::ScreenshotPreviousArea,
       [](AppState& s) {
         s.settings.change_unwritten([&](orvel_app::settings::Settings& st) {
           st.screenshot.last_area = orvel_app::settings::ScreenRect{1300, 20, 64, 48};
         });
       },
       [](AppState& s, GlobalActionsX11&) {
         EXPECT_TRUE(s.registry.list(WindowGroup::ShotAreaPickers).empty());
         ASSERT_TRUE(picker_test::wait_for([&] { return !s.latest_shot.empty(); }));
         EXPECT_EQ(s.latest_shot.whole()->rect.x, 1300);
         EXPECT_EQ(s.latest_shot.whole()->width, 64u);
       }},
      {"text capture opens the pickers for recognition",
       P::Idle,
       ActionType::CaptureText,
       {},
       [](AppState& s, GlobalActionsX11&) {
         EXPECT_EQ(s.shot_flow.pick_mode, ShotPickMode::Ocr);
         EXPECT_EQ(s.registry.list(WindowGroup::ShotAreaPickers).size(), 2u);
         EXPECT_TRUE(stills_taken(s));
       }},
      {"translate opens the pickers for translation",
       P::Idle,
       ActionType::TranslateText,
       {},
       [](AppState& s, GlobalActionsX11&) {
         EXPECT_EQ(s.shot_flow.pick_mode, ShotPickMode::Translate);
         EXPECT_TRUE(stills_taken(s));
       }},
      {"reveal with no bundle on disk reveals nothing", P::Idle, ActionType::RevealInFinder,
       [](AppState& s) {
         s.settings.change_unwritten(
             [](orvel_app::settings::Settings& st) { st.last_bundle = "/nonexistent/take.pelmora"; });
       },
       [](AppState&, GlobalActionsX11& t) {
         // The look at the bundle answers on the folder pool.
         ASSERT_TRUE(orvel_ui::shell::folder_pool().waitForDone(60'000));
         QApplication::processEvents();
         EXPECT_TRUE(t.calls_.empty());
       }},
      {"reveal shows the last bundle", P::Idle, ActionType::RevealInFinder,
       [](AppState& s) {
         s.settings.change_unwritten(
             [](orvel_app::settings::Settings& st) { st.last_bundle = st.screenshot.save_dir.value(); });
       },
       [](AppState& s, GlobalActionsX11& t) {
         const std::string shown = "reveal " + s.settings->screenshot.save_dir.value();
         EXPECT_TRUE(picker_test::wait_for([&] { return t.called(shown); }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_row(c.phase);
    if (c.before) c.before(*state_);
    calls_.clear();
    EXPECT_TRUE(actions::dispatch(c.action));
    c.check(*state_, *this);
  }
}

// Windows of later parts: the action is handled, says so in the log, and
// nothing opens or changes.
TEST_F(GlobalActionsX11, ActionsOfMissingWindowsChangeNothing) {
  flows_->open_window_picker = nullptr;
  const auto settings = *state_->settings;
  const size_t windows = QApplication::topLevelWidgets().size();
  struct Case {
    ActionType action;
    const char* log;
  };
  const Case cases[] = {
      {ActionType::RecordMobile, "iOS device recording: the window is not available"},
      // Without the bar's window picker the fallback must not raise the
      // action again.
      {ActionType::RecordWindow, "recording window picker: the window is not available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    EXPECT_TRUE(actions::dispatch(c.action));
    EXPECT_TRUE(logged(c.log));
  }
  // Restoring with an empty history is handled and shows nothing.
  EXPECT_TRUE(actions::dispatch(ActionType::RestoreShotOverlay));
  orvel_ui::work_pool().waitForDone(30000);
  QApplication::processEvents();
  EXPECT_FALSE(logged("restored shot overlay"));
  EXPECT_TRUE(state_->registry.list(WindowGroup::ShotOverlays).empty());
  // A window number while no windows are numbered is handled and changes nothing.
  EXPECT_TRUE(actions::dispatch(actions::Action{.type = ActionType::ShotUiPick, .window_number = 1}));
  EXPECT_TRUE(state_->registry.list(WindowGroup::OwnShotBadges).empty());
  EXPECT_EQ(*state_->settings, settings);
  EXPECT_EQ(state_->take.phase(), P::Idle);
  EXPECT_TRUE(state_->registry.list(WindowGroup::ShotAreaPickers).empty());
  size_t visible = 0;
  for (auto* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w != state_->registry.registered(WindowSlot::CaptureBar)) ++visible;
  EXPECT_LE(QApplication::topLevelWidgets().size(), windows + 2) << "only the bar may have come up";
  EXPECT_EQ(visible, 0u);

  for (ActionType none :
       {ActionType::UndoEdit, ActionType::RedoEdit, ActionType::SaveProject, ActionType::ExportProject,
        ActionType::PasteFromClipboard, ActionType::SplitAtPlayhead}) {
    EXPECT_FALSE(actions::dispatch(none)) << actions::name(none);
  }
}

// The settings action opens the settings window, once, however often it comes.
TEST_F(GlobalActionsX11, OpenSettingsOpensOneSettingsWindow) {
  EXPECT_TRUE(actions::dispatch(ActionType::OpenSettings));
  ASSERT_TRUE(state_->registry.registered(WindowSlot::Settings));
  QWidget* first = state_->registry.registered(WindowSlot::Settings);
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(actions::dispatch(ActionType::OpenSettings));
  EXPECT_EQ(state_->registry.registered(WindowSlot::Settings), first);
  delete first;
}

}  // namespace
