// A take into a slow folder without fallocate (as a network share, each
// write request waiting): while the start sets the take's disk room aside,
// the record bar says so and where, and once the take runs it shows the
// timer; the bar's Stop ends the picture at the press however slow the
// folder, and the bar says "Saving…" until the take is on the disk. The
// real start thread tells the state; the bar follows the state.
// The take runs in a fresh copy of this program with its own X and
// PulseAudio servers (the capture layer keeps one X connection per process).
#include <gtest/gtest.h>

#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/live_env.hpp"
#include "app/recording/take_child.hpp"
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
using namespace std::chrono_literals;
using orvel_ui::AppState;
using orvel_ui::RecordingPhase;

constexpr const char* kChildVar = "GLIMARA_SLOW_FOLDER_TAKE_SCRATCH";

using child_take::run_until;

// A left click at the centre of `w`, delivered to it as the pointer's is.
void click(QWidget* w) {
  const QPointF local(w->rect().center());
  const QPointF global(w->mapToGlobal(w->rect().center()));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
}

// The frames of a movie shrunk to 4x4, as RGB bytes, in order.
std::vector<std::string> small_frames(const fs::path& movie, const fs::path& scratch) {
  const fs::path raw = scratch / "frames.rgb";
  if (!test_support::run_quiet({"ffmpeg", "-v", "error", "-y", "-i", movie.string(), "-vf", "scale=4:4",
                                "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24",
                                raw.string()}))
    return {};
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> frames;
  for (size_t at = 0; at + 48 <= bytes.size(); at += 48) frames.push_back(bytes.substr(at, 48));
  return frames;
}

// Whether a 4x4 frame's middle is mostly red.
bool reddish(const std::string& frame) {
  const auto px = [&](size_t i) { return static_cast<unsigned char>(frame[i]); };
  const size_t middle = (1 * 4 + 1) * 3;
  return px(middle) > 150 && px(middle + 1) < 90 && px(middle + 2) < 90;
}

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
  const auto home = child_take::child_home(kChildVar);
  if (!home) GTEST_SKIP();
  const fs::path dir = *home;
  const fs::path recordings = dir / "share" / "Recordings";
  fs::create_directories(recordings);
  static int argc = 1;
  static char name[] = "slow_folder_take";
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

// The picture stops at the press of Stop, whatever the folder is doing:
// at 50 ms a write the events database and the movie lag seconds behind the
// take, and a stop read only after they caught up went on recording the
// screen for a minute. The screen turns red right after the press; no frame
// of the movie is red, the movie ends within a frame of the press, every
// frame the take counted is in it, and the bar says "Saving…" throughout.
TEST(RecordBarSlowFolder, StopEndsThePictureAtThePressAndTheBarSaysSaving) {
  if (const std::string why = test_support::slow_folder_unavailable(); !why.empty()) {
    std::printf("skipped: %s\n", why.c_str());
    GTEST_SKIP() << why;
  }
  test_support::EnvGuard env({"DISPLAY", "PULSE_SERVER", "HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"});
  test_support::TempDir dir("slow-folder-stop");
  test_support::SlowFolder share(dir.path() / "backing", dir.path() / "share", dir.path() / "writes", 50);
  ASSERT_TRUE(share.mounted());
  auto [code, output] =
      child_take::run_child(kChildVar, "DISABLED_RecordBarSlowFolderChild.Stop", dir.path());
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST(DISABLED_RecordBarSlowFolderChild, Stop) {
  const auto dir = child_take::child_home(kChildVar);
  if (!dir) GTEST_SKIP();
  const fs::path recordings = *dir / "share" / "Recordings";
  fs::create_directories(recordings);
  static int argc = 1;
  static char name[] = "slow_folder_stop";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  orvel_ui::i18n::apply(std::string("en-US"));

  ASSERT_TRUE(child_take::store_silent_display_take(recordings));

  // A green screen, red once Stop is pressed.
  take_child::ColourWindow screen(0, 0, 0, 0, 0x00c000);

  AppState s;
  s.look_around();
  orvel_ui::state::set_app_state(&s);
  orvel_ui::actions::register_handlers();
  orvel_ui::windows::record_bar::RecordBarView bar(&s);
  bar.show();

  s.start_or_countdown();
  ASSERT_TRUE(run_until([&] { return s.take.phase() != RecordingPhase::Starting; }, 180s));
  ASSERT_EQ(s.take.phase(), RecordingPhase::Recording) << s.last_error.value_or("");
  // Two seconds of picture, by the take's own count.
  ASSERT_TRUE(run_until([&] { return s.take.recorded_ms() >= 2000; }, 120s));

  QWidget* stop = orvel_ui::find_element(&bar, u"bar-stop");
  ASSERT_NE(stop, nullptr);
  click(stop);
  ASSERT_EQ(s.take.phase(), RecordingPhase::Saving);
  // The screen changes a few frames after the press.
  const auto pressed = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - pressed < 50ms) QCoreApplication::processEvents();
  screen.paint(0xe00000);

  auto saving_shown = [&] {
    auto* l = qobject_cast<QLabel*>(orvel_ui::find_element(&bar, u"saving-text"));
    return l && l->isVisibleTo(&bar) && l->text() == QStringLiteral("Saving…");
  };
  bool saving_said_throughout = true;
  uint64_t saving_turns = 0;
  ASSERT_TRUE(run_until(
      [&] {
        if (s.take.phase() != RecordingPhase::Saving) return true;
        ++saving_turns;
        if (!saving_shown()) saving_said_throughout = false;
        return false;
      },
      300s))
      << "the save never ended";
  EXPECT_GT(saving_turns, 0u);
  EXPECT_TRUE(saving_said_throughout) << "the bar did not say it was saving all along";
  ASSERT_TRUE(s.take.reviewed()) << s.last_error.value_or("");
  EXPECT_FALSE(s.last_error) << *s.last_error;
  const orvel_ui::ReviewedTake taken = *s.take.reviewed();
  const fs::path movie = taken.bundle / "screen.mov";

  // No frame drawn after the press, and the movie ends within a frame of it.
  const auto frames = small_frames(movie, *dir);
  ASSERT_GT(frames.size(), 10u);
  size_t red = 0;
  for (const auto& f : frames) red += reddish(f) ? 1 : 0;
  EXPECT_EQ(red, 0u) << "frames recorded after Stop";
  const auto times = live_env::movie_frame_times(movie);
  ASSERT_TRUE(times && !times->empty());
  const double recorded = static_cast<double>(taken.duration_ms) / 1000.0;
  EXPECT_LE(times->back(), recorded + 1.0 / 60 + 0.002) << "the movie runs past the press";
  EXPECT_GE(times->back(), recorded - 1.0) << "the movie lost the end of the take";
  EXPECT_EQ(frames.size(), taken.screen_frames) << "a frame the take counted is missing from the movie";
  // Every frame the take counted has its row in the events database.
  const auto rows = test_support::run_output(
      {"sqlite3", (taken.bundle / "events.sqlite").string(), "select count(*) from video_samples"});
  ASSERT_TRUE(rows);
  EXPECT_EQ(std::stoull(*rows), taken.screen_frames);
}

}  // namespace
