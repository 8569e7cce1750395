// A recordings folder that stops answering between takes (a share whose
// server went away): the UI thread goes on processing events, the bar's
// warning and a start that is refused say the folder is not answering (the
// rest of the program still works), and once the folder answers again the
// warning and the refusal go and a take starts.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/recording/bundle.hpp"
#include "support/hanging_folder.hpp"
#include "support/offscreen_gui.hpp"
#include "support/sandbox.hpp"
#include "support/ui_watchdog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"

namespace {

namespace fs = std::filesystem;
namespace settings = orvel_app::settings;
using orvel_ui::AppState;
using orvel_ui::RecordingPhase;

class SilentRecordingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::OffscreenGui::ensure();
    test_support::set_env("HOME", home_.path().string());
    test_support::set_env("XDG_CONFIG_HOME", (home_.path() / ".config").string());
    test_support::set_env("XDG_STATE_HOME", (home_.path() / ".state").string());
    orvel_ui::i18n::apply(std::string("en-US"));
  }
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};
  test_support::TempDir home_{"silent-folder"};
};

// The bar's disk warning names the silent folder, or says nothing of it.
bool warns_of_silence(const AppState& s) {
  return s.warnings.disk && !s.warnings.disk->silent_folder.empty() &&
         s.warnings.disk->message().find("isn't answering") != std::string::npos;
}

TEST_F(SilentRecordingsFolder, TheBarAndTheStartSayItIsNotAnsweringAndNothingWaitsForIt) {
  if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    GTEST_SKIP() << why;
  }
  test_support::HangingFolder share(home_.path() / "backing", home_.path() / "share",
                                    home_.path() / "control");
  ASSERT_TRUE(share.mounted());
  // A deep path on the share, not yet made.
  const fs::path recordings = home_.path() / "share" / "Users" / "someone" / "Videos" / "Recordings";
  settings::Settings stored;
  stored.advanced.recordings_folder = recordings;
  stored.recording.countdown_secs = 3;
  stored.recording.sys_audio_mode = settings::SystemAudioMode::Off;
  stored.last_source = settings::CaptureSourceKind::Display;
  AppState s(stored, nullptr);
  s.permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
  s.refresh_preflight_warnings();
  ASSERT_FALSE(s.disk_gate(s.take_config()).has_value()) << "the answering share refused a take";
  EXPECT_FALSE(s.warnings.disk.has_value()) << s.warnings.disk->message();

  share.hang();
  test_support::UiWatchdog watchdog;
  // Pressed while it hangs: no countdown, the refusal says why, and the
  // folder was asked (the question is held there).
  s.start_or_countdown();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
  ASSERT_TRUE(s.last_error.has_value());
  EXPECT_NE(s.last_error->find("isn't answering"), std::string::npos) << *s.last_error;
  EXPECT_NE(s.last_error->find(recordings.string()), std::string::npos) << *s.last_error;
  EXPECT_NE(s.last_error->find("Screenshots"), std::string::npos) << "what still works is not said";
  EXPECT_TRUE(s.last_error.is_disk_refusal());
  EXPECT_TRUE(QTest::qWaitFor([&] { return share.held() >= 1; }, 60'000)) << "the folder was never asked";
  // The bar's warning follows once the folder counts as silent, with no one
  // asking meanwhile.
  EXPECT_TRUE(QTest::qWaitFor([&] { return warns_of_silence(s); }, 60'000));
  // A bar that opens again, and the press again: answered from what is
  // known, the same words.
  (void)s.measure_bar_warnings_again();
  EXPECT_TRUE(warns_of_silence(s));
  s.start_or_countdown();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
  ASSERT_TRUE(s.last_error.has_value());
  EXPECT_NE(s.last_error->find("isn't answering"), std::string::npos) << *s.last_error;

  // It answers again: the warning and the refusal go, and a take counts down.
  share.answer();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !s.warnings.disk && !s.last_error; }, 60'000))
      << s.last_error.value_or(s.warnings.disk ? s.warnings.disk->message() : "");
  EXPECT_TRUE(fs::is_directory(home_.path() / "backing" / "Users" / "someone" / "Videos" / "Recordings"));
  s.start_or_countdown();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Countdown) << s.last_error.value_or("");
  s.cancel_countdown();
}

// A start with the recordings folder already silent, a take a crash left
// in it: the start does not wait on it, and the banner for that take comes
// once the folder answers.
TEST_F(SilentRecordingsFolder, TheStartLooksForCrashedTakesWithoutWaitingOnTheFolder) {
  if (const std::string why = test_support::hanging_folder_unavailable(); !why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    GTEST_SKIP() << why;
  }
  test_support::HangingFolder share(home_.path() / "backing", home_.path() / "share",
                                    home_.path() / "control");
  ASSERT_TRUE(share.mounted());
  const fs::path recordings = home_.path() / "share" / "Recordings";
  fs::create_directories(recordings);
  const fs::path crashed = orvel_app::live::next_bundle_path_in(recordings);
  fs::create_directories(crashed);
  ASSERT_TRUE(orvel_app::recovery::write_recording_lock(crashed));
  std::FILE* movie = std::fopen((crashed / "screen.mov").c_str(), "w");  // cut off early
  ASSERT_NE(movie, nullptr);
  std::fputs("junk", movie);
  std::fclose(movie);
  settings::Settings stored;
  stored.advanced.recordings_folder = recordings;
  ASSERT_TRUE(stored.save());

  share.hang();
  std::optional<AppState> s;
  {
    test_support::UiWatchdog watchdog;
    s.emplace(stored, nullptr);
    s->look_around();
    EXPECT_FALSE(s->warnings.incomplete.has_value()) << "the silent folder was read";
    EXPECT_TRUE(QTest::qWaitFor([&] { return share.held() >= 1; }, 60'000)) << "the folder was never asked";
  }
  share.answer();
  (void)QTest::qWaitFor([&] { return s->warnings.incomplete.has_value(); }, 60'000);
  ASSERT_TRUE(s->warnings.incomplete.has_value());
  EXPECT_EQ(s->warnings.incomplete->path, crashed);
}

}  // namespace
