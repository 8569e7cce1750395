// The window registry on a real X server: open-or-focus keeps one window per
// slot and replaces a handle whose window the user closed, a failed open
// leaves the slot empty, closing empties the slot whether or not the window
// still lives, and the capture flags follow the recording phase and settings.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include "support/take_walk.hpp"
#include "ui/native/capture_visibility.hpp"
#include "ui/native/window_helpers.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;

class FlowsRegistryX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { picker_test::start_environment(); }
  void TearDown() override {
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QWidget* open_plain(std::string*) {
    ++opens;
    auto* w = new QWidget;
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setGeometry(100, 100, 300, 200);
    w->show();
    return w;
  }

  int opens = 0;
};

TEST_F(FlowsRegistryX11, OpenOrFocusKeepsOneWindowAndReplacesAGoneOne) {
  WindowRegistry registry;
  auto opener = [this](std::string* e) { return open_plain(e); };
  QWidget* first = registry.open_or_focus(WindowSlot::Settings, opener, "Could not open the settings");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(registry.find(WindowSlot::Settings), first);
  EXPECT_EQ(registry.open_or_focus(WindowSlot::Settings, opener, "Could not open the settings"), first)
      << "an open window is brought up, not doubled";
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(registry.registered(WindowSlot::Permissions), nullptr) << "each slot holds its own window";
  EXPECT_TRUE(picker_test::wait_for([&] { return first->isVisible(); }));

  // The user closes it: the handle goes stale and the next open makes a new one.
  first->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(registry.registered(WindowSlot::Settings), nullptr);
  QWidget* second = registry.open_or_focus(WindowSlot::Settings, opener, "Could not open the settings");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(registry.registered(WindowSlot::Settings), second);
}

TEST_F(FlowsRegistryX11, AFailedOpenLeavesTheSlotEmpty) {
  WindowRegistry registry;
  testing::internal::CaptureStderr();
  QWidget* w = registry.open_or_focus(
      WindowSlot::Permissions,
      [](std::string* e) -> QWidget* {
        *e = "no display";
        return nullptr;
      },
      "Could not open the permission settings");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(registry.registered(WindowSlot::Permissions), nullptr);
  EXPECT_NE(err.find("Could not open the permission settings: no display"), std::string::npos) << err;
}

TEST_F(FlowsRegistryX11, ClosingEmptiesTheSlotAndTheWindowGoes) {
  WindowRegistry registry;
  registry.close(WindowSlot::Settings);  // nothing registered: nothing happens
  EXPECT_EQ(registry.registered(WindowSlot::Settings), nullptr);

  QWidget* w = registry.open_or_focus(
      WindowSlot::Settings, [this](std::string* e) { return open_plain(e); }, "x");
  ASSERT_NE(w, nullptr);
  QPointer<QWidget> watch(w);
  registry.close(WindowSlot::Settings);
  EXPECT_EQ(registry.registered(WindowSlot::Settings), nullptr) << "emptied at once";
  EXPECT_TRUE(!watch || !watch->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watch.isNull());

  // A window asked to close is still registered until it is deleted, but no
  // longer found.
  QWidget* closing = open_plain(nullptr);
  registry.open(WindowSlot::ShotToast, closing);
  WindowHandle other(closing);
  close_registered(other);
  EXPECT_EQ(registry.registered(WindowSlot::ShotToast), closing);
  EXPECT_EQ(registry.find(WindowSlot::ShotToast), nullptr);
  registry.forget(WindowSlot::ShotToast);
  EXPECT_EQ(registry.registered(WindowSlot::ShotToast), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  WindowList& list = registry.list(WindowGroup::ShotPins);
  for (int i = 0; i < 3; ++i) list.emplace_back(open_plain(nullptr));
  delete list[1].data();  // one the user already closed
  registry.close(WindowGroup::ShotPins);
  EXPECT_TRUE(registry.list(WindowGroup::ShotPins).empty());
}

TEST_F(FlowsRegistryX11, CaptureFlagsFollowThePhaseAndTheHideSetting) {
  orvel_app::settings::Settings s;
  AppState app(s, nullptr);
  struct Case {
    RecordingPhase phase;
    bool hide_orvel;
    bool recording_active;
    bool bar_visible;
  };
  const Case cases[] = {
      {RecordingPhase::Idle, true, false, false},     {RecordingPhase::Idle, false, false, false},
      {RecordingPhase::Recording, true, true, false}, {RecordingPhase::Recording, false, true, true},
      {RecordingPhase::Countdown, false, true, true}, {RecordingPhase::Saving, true, true, false},
  };
  for (const Case& c : cases) {
    test_support::walk_take(app.take, c.phase);
    app.settings.change_unwritten(
        [&](orvel_app::settings::Settings& s) { s.recording.hide_orvel = c.hide_orvel; });
    sync_capture_visibility(app);
    EXPECT_EQ(native::RECORDING_ACTIVE.load(), c.recording_active) << phase_name(c.phase);
    EXPECT_EQ(native::BAR_IN_CAPTURE.load(), c.bar_visible) << phase_name(c.phase) << c.hide_orvel;
  }
  // Recording the bar's own window keeps it in the recording whatever the setting.
  native::BAR_WINDOW_NUMBER.store(4242);
  app.settings.change_unwritten([&](orvel_app::settings::Settings& s) {
    s.last_source = orvel_app::settings::CaptureSourceKind::Window;
    s.last_window = 4242;
    s.recording.hide_orvel = true;
  });
  test_support::walk_take(app.take, RecordingPhase::Recording);
  sync_capture_visibility(app);
  EXPECT_TRUE(native::BAR_IN_CAPTURE.load());
  test_support::walk_take(app.take, RecordingPhase::Idle);
  sync_capture_visibility(app);
  EXPECT_FALSE(native::BAR_IN_CAPTURE.load());
  native::BAR_WINDOW_NUMBER.store(0);
}

}  // namespace
