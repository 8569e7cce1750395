// Every view follows the parts of the state it reads and no other: a change
// of one of them syncs it, a change of any other part leaves it as it is.
// Through the real AppState, with the views as the windows make them; and the
// capture bar, opened as the application opens it, repaints on a change of
// its mode and not on a new shot or a window that opens.
#include <gtest/gtest.h>

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtTest/QTest>
#include <functional>
#include <memory>
#include <string>

#include "capture_control_bar/bar_support.hpp"
#include "ui/shell/about_window.hpp"
#include "ui/windows/capture_control_bar/capture_control_bar.hpp"
#include "ui/windows/capture_control_bar/dropdown.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/record_aids/camera_pip.hpp"
#include "ui/windows/record_aids/permissions.hpp"
#include "ui/windows/record_aids/speaker_notes.hpp"
#include "ui/windows/record_bar/record_bar.hpp"
#include "ui/windows/settings/settings_view.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/updater/updater.hpp"

namespace {

using namespace bar_test;
using orvel_ui::AppState;
using orvel_ui::kAllStateChanges;
using orvel_ui::kTakeStep;
using orvel_ui::StateChange;
using orvel_ui::StateChanges;
using orvel_ui::View;
namespace windows = orvel_ui::windows;

constexpr StateChange kParts[] = {
    StateChange::Settings,   StateChange::Bar,         StateChange::Recording,
    StateChange::Library,    StateChange::Permissions, StateChange::Windows,
    StateChange::Appearance, StateChange::Shortcuts,   StateChange::Shot,
};

std::string part_name(StateChange part) {
  switch (part) {
    case StateChange::Settings:
      return "Settings";
    case StateChange::Bar:
      return "Bar";
    case StateChange::Recording:
      return "Recording";
    case StateChange::Library:
      return "Library";
    case StateChange::Permissions:
      return "Permissions";
    case StateChange::Windows:
      return "Windows";
    case StateChange::Appearance:
      return "Appearance";
    case StateChange::Shortcuts:
      return "Shortcuts";
    case StateChange::Shot:
      return "Shot";
  }
  return "?";
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

class ViewsFollow : public ::testing::Test {
 protected:
  void SetUp() override {
    state = home.state(home.settings());
    state->permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    orvel_ui::state::set_app_state(nullptr);
  }
  Home home;
  Flows flows;
  std::unique_ptr<AppState> state;
};

TEST_F(ViewsFollow, EachViewSyncsOnThePartsItReadsOnly) {
  struct Case {
    const char* view;
    std::function<std::unique_ptr<View>(AppState&)> make;
    StateChanges follows;
  };
  const StateChanges look = StateChange::Settings | StateChange::Appearance;
  const Case cases[] = {
      {"about", [](AppState&) { return std::make_unique<windows::AboutView>(); }, look},
      {"updater",
       [](AppState& s) {
         return std::make_unique<windows::updater::UpdaterView>(&s, std::nullopt, nullptr,
                                                                QString("rolled back"));
       },
       look},
      {"shot history", [](AppState& s) { return std::make_unique<windows::ShotHistoryView>(&s); }, look},
      {"speaker notes",
       [](AppState& s) { return std::make_unique<windows::speaker_notes::SpeakerNotesView>(&s); }, look},
      {"camera",
       [](AppState& s) { return std::make_unique<windows::camera_pip::CameraPipView>(&s, nullptr); },
       StateChange::Recording},
      {"record bar", [](AppState& s) { return std::make_unique<windows::record_bar::RecordBarView>(&s); },
       kTakeStep | look},
      {"capture bar",
       [](AppState& s) { return std::make_unique<windows::capture_control_bar::CaptureControlBarView>(&s); },
       kTakeStep | look | StateChange::Permissions | StateChange::Windows},
      {"bar drop-down",
       [](AppState& s) {
         return std::make_unique<windows::capture_control_bar::BarDropdownView>(
             &s, windows::capture_control_bar::BarDropdownKind::Home);
       },
       StateChange::Bar | look | StateChange::Permissions},
      {"permissions",
       [](AppState& s) { return std::make_unique<windows::permissions::PermissionsView>(&s, false); },
       StateChange::Permissions | look},
      {"settings", [](AppState& s) { return std::make_unique<windows::settings_window::SettingsView>(&s); },
       look | StateChange::Shortcuts | StateChange::Permissions | StateChange::Library},
  };
  for (const Case& c : cases) {
    std::unique_ptr<View> view = c.make(*state);
    settle();
    for (StateChange part : kParts) {
      const uint64_t before = view->followed_syncs();
      state->notify(part);
      EXPECT_EQ(view->followed_syncs() - before, (c.follows & part) ? 1u : 0u)
          << c.view << " on a change of " << part_name(part);
    }
    // A change of several parts syncs a view once, when one of them is its own.
    const uint64_t before = view->followed_syncs();
    state->notify(kAllStateChanges);
    state->notify(~c.follows & kAllStateChanges);
    EXPECT_EQ(view->followed_syncs() - before, 1u) << c.view;
  }
}

TEST_F(ViewsFollow, TheCaptureBarRepaintsOnItsModeNotOnAShotOrAWindow) {
  windows::capture_control_bar::CaptureControlBarView* bar =
      windows::capture_control_bar::spawn_capture_control_bar(*state);
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(bar->window()));
  PaintCounter counter(bar);
  ASSERT_TRUE(wait_for([&] {
    bar->update();
    return counter.paints > 0;
  }));
  settle();
  ASSERT_NE(ccb::find_chip(*bar, "shot-previous"), nullptr) << "the bar opens in the screenshot mode";

  // A new shot and a window that opens are not the bar's: neither syncs it,
  // and no repaint is asked for.
  const int paints = counter.paints;
  const uint64_t syncs = bar->syncs();
  state->latest_shot.clear();
  state->notify(orvel_ui::LatestShot::kChanges);
  state->notify(StateChange::Windows);
  EXPECT_EQ(bar->syncs(), syncs);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(counter.paints, paints) << "repainted for a change it does not show";

  // Its mode is.
  state->bar.mode = ccb::CaptureBarMode::Record;
  state->notify(orvel_ui::BarChoice::kChanges);
  EXPECT_EQ(bar->syncs(), syncs + 1);
  EXPECT_TRUE(wait_for([&] { return counter.paints > paints; })) << "not repainted for its own mode";
  EXPECT_EQ(ccb::find_chip(*bar, "shot-previous"), nullptr) << "the record mode's tray";
}

}  // namespace
