// A take into a folder on a share that stops answering mid-take: the UI
// thread never stops processing events; once the folder counts as silent
// the take stops by itself and the record bar, saving, says why and where
// the take's frames are; when the share answers again the take is saved
// there with its movie. The real start and save threads tell the state; the
// bar follows the state.
// The take runs in a fresh copy of this program with its own X and
// PulseAudio servers (the capture layer keeps one X connection per process).
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/hanging_folder.hpp"
#include "support/sandbox.hpp"
#include "support/ui_watchdog.hpp"
#include "ui/child_take_support.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/actions.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/record_bar/record_bar.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel_ui::AppState;
using orvel_ui::RecordingPhase;

constexpr const char* kChildVar = "GLIMARA_HANGING_FOLDER_TAKE_SCRATCH";

using child_take::run_until;

TEST(RecordBarHangingFolder, ATakeWhoseFolderStopsAnsweringStopsAndSaysWhereItsFramesAre) {
  if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    GTEST_SKIP() << why;
  }
  test_support::EnvGuard env({"DISPLAY", "PULSE_SERVER", "HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"});
  test_support::TempDir dir("hanging-folder-take");
  test_support::HangingFolder share(dir.path() / "backing", dir.path() / "share", dir.path() / "control");
  ASSERT_TRUE(share.mounted());
  auto [code, output] =
      child_take::run_child(kChildVar, "DISABLED_RecordBarHangingFolderChild.Take", dir.path());
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST(DISABLED_RecordBarHangingFolderChild, Take) {
  const auto home = child_take::child_home(kChildVar);
  if (!home) GTEST_SKIP();
  const fs::path dir = *home;
  const fs::path recordings = dir / "share" / "Recordings";
  fs::create_directories(recordings);
  // The share is told to hang, and to answer again, through its control
  // folder, as the parent's HangingFolder does.
  const auto hang = [&] { std::ofstream(dir / "control" / "hang") << "hang\n"; };
  const auto answer = [&] { fs::remove(dir / "control" / "hang"); };
  const auto held = [&] {
    std::ifstream in(dir / "control" / "held");
    long n = 0;
    in >> n;
    return n;
  };
  static int argc = 1;
  static char name[] = "hanging_folder_take";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  orvel_ui::i18n::apply(std::string("en-US"));

  ASSERT_TRUE(child_take::store_silent_display_take(recordings));

  AppState s;
  s.look_around();
  orvel_ui::state::set_app_state(&s);
  orvel_ui::actions::register_handlers();
  ASSERT_EQ(s.permissions.screen_recording, orvel_capture::PermissionStatus::Granted);
  orvel_ui::windows::record_bar::RecordBarView bar(&s);
  bar.show();

  s.start_or_countdown();
  ASSERT_TRUE(run_until([&] { return s.take.phase() != RecordingPhase::Starting; }, 180s));
  ASSERT_EQ(s.take.phase(), RecordingPhase::Recording) << s.last_error.value_or("");
  ASSERT_TRUE(run_until([&] { return s.take.recorded_ms() >= 1000; }, 120s));
  const fs::path bundle = *s.take.bundle();

  // From here on the UI thread must never stop for the folder.
  test_support::UiWatchdog watchdog;
  hang();
  ASSERT_TRUE(run_until([&] { return held() >= 1; }, 60s)) << "nothing reached into the hung folder";
  ASSERT_TRUE(run_until([&] { return s.take.phase() != RecordingPhase::Recording; }, 60s))
      << "the take went on into a folder that stopped answering";
  EXPECT_EQ(s.take.phase(), RecordingPhase::Saving);
  // The bar, saving, says why the take stopped and where its frames are.
  auto* text = qobject_cast<QLabel*>(orvel_ui::find_element(&bar, u"disk-warn-text"));
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(run_until([&] { return text->isVisibleTo(&bar); }, 30s));
  EXPECT_TRUE(text->text().contains(QStringLiteral("stopped answering"))) << text->text().toStdString();
  EXPECT_TRUE(text->text().contains(QString::fromStdString(bundle.string()))) << text->text().toStdString();
  auto* saving = qobject_cast<QLabel*>(orvel_ui::find_element(&bar, u"saving-text"));
  ASSERT_NE(saving, nullptr);
  // The bar's row grew to hold the warning, below the saving line: the
  // layout follows the phase an event or two later on a loaded machine.
  EXPECT_TRUE(run_until(
      [&] {
        return saving->isVisibleTo(&bar) &&
               text->mapTo(&bar, QPoint(0, 0)).y() > saving->mapTo(&bar, QPoint(0, 0)).y();
      },
      30s))
      << "saving shown " << saving->isVisibleTo(&bar) << ", warning at "
      << text->mapTo(&bar, QPoint(0, 0)).y() << ", saving at " << saving->mapTo(&bar, QPoint(0, 0)).y();
  EXPECT_LE(text->mapTo(&bar, QPoint(0, text->height())).y(), bar.height());
  // The save waits on the folder, not the bar: still saving, and saying so.
  EXPECT_TRUE(run_until([&] { return held() >= 1; }, 60s));
  EXPECT_EQ(s.take.phase(), RecordingPhase::Saving);

  // The share answers again: the take is saved there, its movie with it.
  answer();
  ASSERT_TRUE(run_until([&] { return s.take.phase() != RecordingPhase::Saving; }, 300s))
      << "the save never ended once the folder answered";
  EXPECT_TRUE(s.take.reviewed().has_value()) << s.last_error.value_or("");
  EXPECT_TRUE(fs::exists(dir / "backing" / "Recordings" / bundle.filename() / "screen.mov"));
}

}  // namespace
