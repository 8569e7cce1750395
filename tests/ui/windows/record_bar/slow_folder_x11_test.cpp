// A take into a slow folder without fallocate (as a network share, each
// write request waiting): while the start sets the take's disk room aside,
// the record bar says so and where, and once the take runs it shows the
// timer. The real start thread tells the state; the bar follows the state.
// The take runs in a fresh copy of this program with its own X and
// PulseAudio servers (the capture layer keeps one X connection per process).
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/live_env.hpp"
#include "support/sandbox.hpp"
#include "support/slow_folder.hpp"
#include "support/x_server.hpp"
#include "ui/child_take_support.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/actions.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/view.hpp"
#include "ui/windows/record_bar/record_bar.hpp"

namespace {

namespace fs = std::filesystem;
namespace settings = orvel_app::settings;
using namespace std::chrono_literals;
using orvel_ui::AppState;
using orvel_ui::RecordingPhase;

constexpr const char* kChildVar = "GLIMARA_SLOW_FOLDER_TAKE_SCRATCH";

using child_take::run_until;

TEST(RecordBarSlowFolder, PreparingSaysItSetsDiskSpaceAsideThenTheTakeRuns) {
  if (const std::string why = test_support::slow_folder_unavailable(); !why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    GTEST_SKIP() << why;
  }
  test_support::EnvGuard env({"DISPLAY", "PULSE_SERVER", "HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"});
  test_support::TempDir dir("slow-folder-take");
  // 100 ms a write request: the 4 MiB room takes a few seconds.
  test_support::SlowFolder share(dir.path() / "backing", dir.path() / "share", dir.path() / "writes", 100);
  ASSERT_TRUE(share.mounted());
  auto [code, output] =
      child_take::run_child(kChildVar, "DISABLED_RecordBarSlowFolderChild.Take", dir.path());
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST(DISABLED_RecordBarSlowFolderChild, Take) {
  const char* scratch = std::getenv(kChildVar);
  if (!scratch) GTEST_SKIP();
  const fs::path dir(scratch);
  test_support::set_env("HOME", dir.string());
  test_support::set_env("XDG_CONFIG_HOME", (dir / "config").string());
  test_support::set_env("XDG_STATE_HOME", (dir / "state").string());
  const fs::path recordings = dir / "share" / "Recordings";
  fs::create_directories(recordings);
  static int argc = 1;
  static char name[] = "slow_folder_take";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  orvel_ui::i18n::apply(std::string("en-US"));

  settings::Settings stored;
  stored.advanced.recordings_folder = recordings;
  stored.recording.countdown_secs = 0;
  stored.recording.sys_audio_mode = settings::SystemAudioMode::Off;
  stored.last_source = settings::CaptureSourceKind::Display;
  ASSERT_TRUE(stored.save());

  AppState s;
  s.look_around();
  orvel_ui::state::set_app_state(&s);
  orvel_ui::actions::register_handlers();
  ASSERT_EQ(s.permissions.screen_recording, orvel_capture::PermissionStatus::Granted);
  orvel_ui::windows::record_bar::RecordBarView bar(&s);
  bar.show();
  auto shown = [&] {
    auto* l = qobject_cast<QLabel*>(orvel_ui::find_element(&bar, u"preparing-text"));
    return l && l->isVisibleTo(&bar) ? l->text() : QString();
  };
  const QString plain = orvel_ui::i18n::t("record-preparing");
  // The folder is the take's, its middle left out where the path is long.
  auto says_why = [&] {
    const QString text = shown();
    return text != plain && text.startsWith(plain) && text.contains(QStringLiteral("Recordings"));
  };

  s.start_or_countdown();
  ASSERT_EQ(s.take.phase(), RecordingPhase::Starting);
  // The UI thread runs on while the start waits on the folder: the bar
  // tells why, with the folder.
  ASSERT_TRUE(run_until([&] { return says_why() || s.take.phase() != RecordingPhase::Starting; }, 120s))
      << shown().toStdString();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Starting);
  EXPECT_TRUE(says_why()) << shown().toStdString();
  EXPECT_EQ(shown(), orvel_ui::windows::record_bar::preparing_text(s));
  EXPECT_TRUE(s.take.setting_room_aside());

  // The room is set aside: the usual text while the rest starts, then the
  // timer once the take runs.
  ASSERT_TRUE(run_until([&] { return s.take.phase() != RecordingPhase::Starting; }, 120s));
  ASSERT_EQ(s.take.phase(), RecordingPhase::Recording) << s.last_error.value_or("");
  EXPECT_FALSE(s.take.setting_room_aside());
  EXPECT_TRUE(fs::exists(dir / "backing" / "Recordings" / s.take.bundle()->filename() / ".reserve"));
  EXPECT_TRUE(run_until([&] { return shown().isEmpty() && orvel_ui::find_element(&bar, u"timer-text"); }));

  const fs::path bundle = *s.take.bundle();
  ASSERT_TRUE(orvel_ui::actions::dispatch(orvel_ui::actions::ActionType::CancelRecording));
  ASSERT_TRUE(
      run_until([&] { return s.take.phase() == RecordingPhase::Idle && !s.take.start_in_flight(); }, 120s));
  EXPECT_TRUE(run_until([&] { return !fs::exists(bundle); }, 120s));
}

}  // namespace
