// The recording phase controller driving real takes: a private X server and
// PulseAudio server, the real LiveSession, its bundle checked with ffprobe.
// Each take runs in a fresh copy of this program (the capture layer keeps one
// X connection per process), with AppState on a QCoreApplication.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/live_env.hpp"
#include "app/recording/recovery.hpp"
#include "support/app_process.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"
#include "ui/child_take_support.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/capture_visibility.hpp"
#include "ui/shell/actions.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/launch.hpp"

namespace {

namespace fs = std::filesystem;
namespace settings = orvel_app::settings;
using namespace std::chrono_literals;
using orvel_ui::AppState;
using orvel_ui::RecordingPhase;

constexpr const char* kChildVar = "GLIMARA_SHELL_RECORDING_SCRATCH";

std::pair<int, std::string> run_child(const std::string& filter, const fs::path& dir) {
  return child_take::run_child(kChildVar, filter, dir);
}

// Whether an encoder process of this one's own runs now (started ahead of a
// take, or the take's).
bool encoder_running() { return test_support::own_child_named("glimara-enc") > 0; }

// Settings for a take of the whole display with system audio, stored where
// the child's settings and recordings live.

settings::Settings take_settings(const fs::path& dir, uint8_t countdown) {
  settings::Settings s;
  s.advanced.recordings_folder = dir / "Recordings";
  s.advanced.verbose_log = true;
  s.recording.countdown_secs = countdown;
  s.recording.sys_audio_mode = settings::SystemAudioMode::AllApps;
  s.recording.sys_audio = true;
  s.last_source = settings::CaptureSourceKind::Display;
  return s;
}

void child_home(const fs::path& dir) {
  test_support::set_env("HOME", dir.string());
  test_support::set_env("XDG_CONFIG_HOME", (dir / "config").string());
  test_support::set_env("XDG_STATE_HOME", (dir / "state").string());
  fs::create_directories(dir / "Recordings");
}

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "shell_recording";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

// The event loop runs the recording tick too.
using child_take::run_until;

// Starts the 250 ms recording tick the launch step runs.
void start_tick(AppState& s) {
  auto* tick = new QTimer(&s);
  QObject::connect(tick, &QTimer::timeout, &s, [&s] {
    s.tick_recording();
    s.notify(orvel_ui::kAllStateChanges);
  });
  tick->start(250);
}

// A quit child's start: its own home, a saved take setting, a state with the
// recording tick, and the launch's quit hook.
AppState* quit_child_state(const fs::path& dir, uint8_t countdown = 0) {
  child_home(dir);
  app();
  EXPECT_TRUE(take_settings(dir, countdown).save());
  orvel_ui::dlog::set_verbose(true);
  auto* s = new AppState(&app());
  s->look_around();
  orvel_ui::state::set_app_state(s);
  start_tick(*s);
  QObject::connect(&app(), &QCoreApplication::aboutToQuit, [] {
    orvel_ui::state::prepare_quit();
    orvel_ui::shell::begin_native_quit();
  });
  return s;
}

// A finished bundle: session.json written, lock gone, screen movie playable.
void expect_complete_bundle(const fs::path& bundle) {
  EXPECT_TRUE(fs::exists(bundle / "session.json")) << bundle;
  EXPECT_FALSE(fs::exists(bundle / ".recording")) << bundle;
  auto frames = live_env::movie_frame_times(bundle / "screen.mov");
  ASSERT_TRUE(frames) << "ffprobe cannot read " << bundle / "screen.mov";
  EXPECT_GT(frames->size(), 0u);
  auto wav = live_env::read_wav_info(bundle / "audio_sys.wav");
  ASSERT_TRUE(wav);
  EXPECT_TRUE(wav->riff_ok && wav->data_size_ok);
}

TEST(ShellRecording, CountdownPauseStopSaveAndDiscard) {
  test_support::EnvGuard env({"DISPLAY", "PULSE_SERVER", "HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"});
  test_support::TempDir dir("shell-rec");
  auto [code, output] = run_child("DISABLED_ShellRecordingChild.Controller", dir.path());
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST(ShellRecording, QuitDuringATakeLeavesACompleteBundleAndExitsZero) {
  test_support::EnvGuard env({"DISPLAY", "PULSE_SERVER", "HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"});
  test_support::TempDir dir("shell-quit");
  auto [code, output] = run_child("DISABLED_ShellRecordingChild.QuitWhileRecording", dir.path());
  ASSERT_EQ(code, 0) << output;
  // The child ends through the watchdog, not by returning from its test.
  EXPECT_EQ(output.find("[  PASSED  ]"), std::string::npos) << output;
  EXPECT_EQ(output.find("Failure"), std::string::npos) << output;

  std::vector<fs::path> bundles;
  for (const auto& e : fs::directory_iterator(dir.path() / "Recordings")) bundles.push_back(e.path());
  ASSERT_EQ(bundles.size(), 1u) << output;
  expect_complete_bundle(bundles[0]);
  // The saved take is the one the settings name, although the process ended
  // before the save could report back to the main thread.
  test_support::set_env("XDG_CONFIG_HOME", (dir.path() / "config").string());
  EXPECT_EQ(settings::Settings::load().last_bundle, bundles[0]);
  const std::string log = test_support::read_file(dir.path() / "state" / "Glimara" / "glimara.log");
  const auto saved = log.find("begin_save: live.stop returned ok=true");
  const auto exiting = log.find("quit: terminate stalled, exiting");
  ASSERT_NE(saved, std::string::npos) << log;
  ASSERT_NE(exiting, std::string::npos) << log;
  EXPECT_LT(saved, exiting) << "the watchdog waited for the save";
  // The Quit command and the quit hook both ran the quit step: one save.
  EXPECT_EQ(test_support::count_in(log, "begin_save: enter"), 1u) << log;
}

// A quit while the session is still starting saves nothing of its own, but
// the take that comes up is stopped whole before the process ends, and the
// settings name it as the last take instead of the one before.
TEST(ShellRecording, QuitWhileStartingLeavesNoCutOffBundle) {
  test_support::EnvGuard env({"DISPLAY", "PULSE_SERVER", "HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"});
  test_support::TempDir dir("shell-quit-starting");
  auto [code, output] = run_child("DISABLED_ShellRecordingChild.QuitWhileStarting", dir.path());
  ASSERT_EQ(code, 0) << output;
  EXPECT_EQ(output.find("Failure"), std::string::npos) << output;

  std::vector<fs::path> bundles;
  for (const auto& e : fs::directory_iterator(dir.path() / "Recordings")) bundles.push_back(e.path());
  ASSERT_EQ(bundles.size(), 1u) << output;
  EXPECT_TRUE(fs::exists(bundles[0] / "session.json")) << output;
  EXPECT_FALSE(fs::exists(bundles[0] / ".recording")) << "the take was cut off\n" << output;
  test_support::set_env("XDG_CONFIG_HOME", (dir.path() / "config").string());
  EXPECT_EQ(settings::Settings::load().last_bundle, bundles[0]);
  const std::string log = test_support::read_file(dir.path() / "state" / "Glimara" / "glimara.log");
  const auto stopped = log.find("begin_recording: quitting, take stopped ok=true");
  const auto exiting = log.find("quit: terminate stalled, exiting");
  ASSERT_NE(stopped, std::string::npos) << log;
  ASSERT_NE(exiting, std::string::npos) << log;
  EXPECT_LT(stopped, exiting);
}

// The bundles a child left in its recordings folder.
std::vector<fs::path> bundles_in(const fs::path& dir) {
  std::vector<fs::path> bundles;
  for (const auto& e : fs::directory_iterator(dir / "Recordings")) bundles.push_back(e.path());
  return bundles;
}

// A quit that comes before the take runs, the way the application ends: the
// quit from inside the event loop, then what the process does once the loop
// has returned. The take that never recorded leaves the last take named; one
// that came up is saved whole, and the next start finds it named, with
// nothing left to recover.
TEST(ShellRecording, QuitBeforeTheTakeRunsNamesTheRightLastTake) {
  struct Case {
    const char* child;
    bool records;
  };
  for (const Case& c : {Case{"QuitDuringCountdown", false}, Case{"QuitAsTheStartReturns", true}}) {
    SCOPED_TRACE(c.child);
    test_support::EnvGuard env({"DISPLAY", "PULSE_SERVER", "HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"});
    test_support::TempDir dir("shell-quit-early");
    auto [code, output] = run_child(std::string("DISABLED_ShellRecordingChild.") + c.child, dir.path());
    ASSERT_EQ(code, 0) << output;
    EXPECT_EQ(output.find("Failure"), std::string::npos) << output;

    const std::vector<fs::path> bundles = bundles_in(dir.path());
    test_support::set_env("XDG_CONFIG_HOME", (dir.path() / "config").string());
    const std::optional<fs::path> named = settings::Settings::load().last_bundle;
    if (c.records) {
      ASSERT_EQ(bundles.size(), 1u) << output;
      expect_complete_bundle(bundles[0]);
      EXPECT_EQ(named, bundles[0]) << output;
    } else {
      EXPECT_TRUE(bundles.empty()) << output;
      EXPECT_EQ(named, dir.path() / "earlier.pelmora") << output;
    }
    EXPECT_TRUE(orvel_app::recovery::find_incomplete_recordings_in(dir.path() / "Recordings").empty())
        << "the take was cut off\n"
        << output;
  }
}

// ---------------------------------------------------------------------------
// The children

TEST(DISABLED_ShellRecordingChild, Controller) {
  const char* scratch = std::getenv(kChildVar);
  if (!scratch) GTEST_SKIP();
  const fs::path dir(scratch);
  child_home(dir);
  app();
  settings::Settings stored = take_settings(dir, 1);
  ASSERT_TRUE(stored.save());
  orvel_ui::dlog::set_verbose(true);

  AppState s;
  s.look_around();
  orvel_ui::state::set_app_state(&s);
  orvel_ui::actions::register_handlers();
  ASSERT_EQ(s.permissions.screen_recording, orvel_capture::PermissionStatus::Granted);
  start_tick(s);

  // A picked window that has closed since: asked to pick again, no
  // countdown and no take; the same when it closes during the countdown.
  s.settings.change_unwritten([&](orvel_app::settings::Settings& st) {
    st.last_source = settings::CaptureSourceKind::Window;
    st.last_window = 0x3fffffff;
  });
  s.start_or_countdown();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
  EXPECT_EQ(s.last_error.value_or(""), orvel_ui::i18n::lookup("error-select-window"));
  s.last_error.reset();
  s.take.count_down(3, orvel_ui::Take::Clock::now());
  s.begin_recording();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
  EXPECT_EQ(s.last_error.value_or(""), orvel_ui::i18n::lookup("error-select-window"));
  EXPECT_FALSE(s.take.bundle());
  EXPECT_FALSE(s.take.start_in_flight());
  run_until([] { return false; }, 300ms);
  EXPECT_TRUE(fs::is_empty(dir / "Recordings"));
  s.settings.change_unwritten(
      [&](orvel_app::settings::Settings& st) { st.last_source = settings::CaptureSourceKind::Display; });

  // A countdown the user cancels: the encoder it started for the take goes
  // again.
  ASSERT_FALSE(encoder_running());
  s.start_or_countdown();
  ASSERT_TRUE(run_until([&] { return encoder_running() || s.take.phase() != RecordingPhase::Countdown; }));
  ASSERT_EQ(s.take.phase(), RecordingPhase::Countdown);
  s.cancel_countdown();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
  EXPECT_TRUE(run_until([] { return !encoder_running(); })) << "a cancelled countdown kept its encoder";
  EXPECT_TRUE(fs::is_empty(dir / "Recordings"));

  // Countdown of one second, then the take. The encoder starts while it
  // runs.
  ASSERT_FALSE(encoder_running());
  const auto started = std::chrono::steady_clock::now();
  s.start_or_countdown();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Countdown);
  EXPECT_EQ(s.take.countdown_remaining(), 1);
  EXPECT_FALSE(s.last_error);
  EXPECT_TRUE(run_until([&] { return encoder_running() || s.take.phase() != RecordingPhase::Countdown; }));
  EXPECT_EQ(s.take.phase(), RecordingPhase::Countdown) << "the encoder was not started before the take began";
  ASSERT_TRUE(run_until(
      [&] { return s.take.phase() == RecordingPhase::Recording || s.take.phase() == RecordingPhase::Idle; }));
  ASSERT_EQ(s.take.phase(), RecordingPhase::Recording) << s.last_error.value_or("");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  ASSERT_TRUE(s.take.bundle());
  const fs::path bundle = *s.take.bundle();
  EXPECT_EQ(bundle.parent_path(), dir / "Recordings");
  EXPECT_TRUE(fs::exists(bundle / ".recording"));
  EXPECT_TRUE(s.take.sys_audio());
  EXPECT_FALSE(s.take.mic());
  EXPECT_TRUE(orvel_ui::native::RECORDING_ACTIVE.load());

  // Record, pause, resume: paused time does not count.
  ASSERT_TRUE(run_until([&] { return s.take.recorded_ms() >= 700; }));
  s.toggle_pause();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Paused);
  const uint64_t at_pause = s.take.elapsed_ms();
  EXPECT_GE(at_pause, 700u);
  const std::string paused_text = s.format_elapsed();
  run_until([] { return false; }, 600ms);
  EXPECT_EQ(s.take.elapsed_ms(), at_pause);
  EXPECT_EQ(s.format_elapsed(), paused_text);
  s.toggle_pause();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Recording);
  run_until([] { return false; }, 700ms);

  // Stop through the action: saving, then idle with the take reviewed.
  bool saved = false;
  QObject::connect(&s, &AppState::save_finished, [&] { saved = true; });
  ASSERT_TRUE(orvel_ui::actions::dispatch(orvel_ui::actions::ActionType::StopRecording));
  EXPECT_EQ(s.take.phase(), RecordingPhase::Saving);
  EXPECT_FALSE(s.take.bar_hidden()) << "the record bar stays up to say the take is being saved";
  EXPECT_GE(s.take.elapsed_ms(), at_pause + 600);
  ASSERT_TRUE(run_until([&] { return saved; }));
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
  EXPECT_FALSE(orvel_ui::native::RECORDING_ACTIVE.load())
      << "own overlays would show in screenshots after the take";
  EXPECT_FALSE(orvel_ui::native::BAR_IN_CAPTURE.load());
  EXPECT_FALSE(s.last_error) << *s.last_error;
  ASSERT_TRUE(s.take.reviewed());
  EXPECT_EQ(s.take.reviewed()->bundle, bundle);
  EXPECT_GT(s.take.reviewed()->screen_frames, 0u);
  EXPECT_GT(s.take.reviewed()->duration_ms, 1000u);
  EXPECT_EQ(s.take.last_bundle(), bundle);
  EXPECT_EQ(settings::Settings::load().last_bundle, bundle)
      << "the saved take is remembered in settings.json";
  expect_complete_bundle(bundle);

  // A second take, cancelled: its bundle is removed, the first one stays.
  s.settings.change_unwritten([&](orvel_app::settings::Settings& st) { st.recording.countdown_secs = 0; });
  s.start_or_countdown();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Starting);
  ASSERT_TRUE(run_until([&] { return s.take.phase() == RecordingPhase::Recording; }));
  const fs::path second = *s.take.bundle();
  EXPECT_NE(second, bundle);
  ASSERT_TRUE(orvel_ui::actions::dispatch(orvel_ui::actions::ActionType::CancelRecording));
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
  ASSERT_TRUE(run_until([&] { return !fs::exists(second); }));
  EXPECT_TRUE(fs::exists(bundle / "session.json"));

  // Restart: the take is thrown away and a new one starts at once.
  s.start_or_countdown();
  ASSERT_TRUE(run_until([&] { return s.take.phase() == RecordingPhase::Recording; }));
  const fs::path restarted = *s.take.bundle();
  ASSERT_TRUE(run_until([&] { return s.take.recorded_ms() >= 500; }));
  ASSERT_TRUE(orvel_ui::actions::dispatch(orvel_ui::actions::ActionType::RestartRecording));
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
  EXPECT_EQ(s.take.elapsed_ms(), 0u);
  ASSERT_TRUE(run_until([&] { return s.take.phase() == RecordingPhase::Recording; }))
      << s.last_error.value_or("");
  // The old take is gone (its folder name may come back within the same
  // second): only the saved take and the new one are there.
  std::set<fs::path> folders;
  for (const auto& e : fs::directory_iterator(dir / "Recordings")) folders.insert(e.path());
  EXPECT_EQ(folders, (std::set<fs::path>{bundle, *s.take.bundle()}));
  EXPECT_LT(s.take.recorded_ms(), 500u) << "a new take";
  ASSERT_TRUE(orvel_ui::actions::dispatch(orvel_ui::actions::ActionType::CancelRecording));
  ASSERT_TRUE(run_until([&] { return s.take.phase() == RecordingPhase::Idle && !s.take.start_in_flight(); }));

  // A discard while the session is starting: the phase stays Starting until
  // the start returns, then the new bundle is removed.
  s.start_or_countdown();
  ASSERT_EQ(s.take.phase(), RecordingPhase::Starting);
  ASSERT_TRUE(s.take.bundle());
  const fs::path starting = *s.take.bundle();
  ASSERT_TRUE(orvel_ui::actions::dispatch(orvel_ui::actions::ActionType::CancelRecording));
  EXPECT_EQ(s.take.phase(), RecordingPhase::Starting);
  EXPECT_TRUE(s.take.cancel_requested());
  ASSERT_TRUE(run_until([&] { return !s.take.start_in_flight(); }));
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
  EXPECT_FALSE(s.take.session());
  ASSERT_TRUE(run_until([&] { return !fs::exists(starting); }));
  EXPECT_TRUE(fs::exists(bundle / "session.json"));

  // A re-record keeps the bundle folder and its title; the new take writes
  // into it and the save finishes it.
  s.start_or_countdown();
  ASSERT_TRUE(run_until([&] { return s.take.phase() == RecordingPhase::Recording; }));
  const fs::path third = *s.take.bundle();
  std::FILE* title = std::fopen((third / "name.json").c_str(), "w");
  std::fputs(R"({"name": "Demo"})", title);
  std::fclose(title);
  run_until([] { return false; }, 500ms);
  s.request_rerecord();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Starting);
  ASSERT_TRUE(run_until([&] { return s.take.phase() == RecordingPhase::Recording; }))
      << s.last_error.value_or("");
  EXPECT_EQ(*s.take.bundle(), third);
  EXPECT_TRUE(s.take.reuses_bundle());
  EXPECT_EQ(test_support::read_file(third / "name.json"), R"({"name": "Demo"})");
  run_until([] { return false; }, 700ms);
  saved = false;
  ASSERT_TRUE(orvel_ui::actions::dispatch(orvel_ui::actions::ActionType::StopRecording));
  ASSERT_TRUE(run_until([&] { return saved; }));
  expect_complete_bundle(third);
  EXPECT_EQ(test_support::read_file(third / "name.json"), R"({"name": "Demo"})");

  // Discarding the project stops the take, deletes its bundle and forgets it.
  s.start_or_countdown();
  ASSERT_TRUE(run_until([&] { return s.take.phase() == RecordingPhase::Recording; }));
  const fs::path fourth = *s.take.bundle();
  EXPECT_NE(fourth, third) << "the next start after a re-record uses a fresh folder";
  s.request_discard_project();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Starting);
  ASSERT_TRUE(run_until([&] { return s.take.phase() == RecordingPhase::Idle; }));
  EXPECT_FALSE(fs::exists(fourth));
  EXPECT_TRUE(fs::exists(third / "session.json"));
  orvel_ui::state::set_app_state(nullptr);
}

TEST(DISABLED_ShellRecordingChild, QuitWhileRecording) {
  const char* scratch = std::getenv(kChildVar);
  if (!scratch) GTEST_SKIP();
  AppState* s = quit_child_state(scratch);
  s->start_or_countdown();
  ASSERT_TRUE(run_until([&] { return s->take.phase() == RecordingPhase::Recording; }))
      << s->last_error.value_or("");
  run_until([] { return false; }, 1500ms);

  // The Quit command: the take is stopped and saved; the process must not
  // end before the save is written, and then ends with status 0.
  orvel_ui::shell::quit_app();
  EXPECT_EQ(s->take.phase(), RecordingPhase::Saving);
  EXPECT_GE(s->take.elapsed_ms(), 1500u) << "the running segment is counted before the save";
  QCoreApplication::exec();
  // A quit that stalls after the event loop: only the watchdog ends it.
  while (true) std::this_thread::sleep_for(1s);
}

TEST(DISABLED_ShellRecordingChild, QuitWhileStarting) {
  const char* scratch = std::getenv(kChildVar);
  if (!scratch) GTEST_SKIP();
  AppState* s = quit_child_state(scratch);
  // An earlier take, which the settings name until this one is saved.
  ASSERT_TRUE(s->settings.change(
      [&](orvel_app::settings::Settings& st) { st.last_bundle = fs::path(scratch) / "earlier.pelmora"; }));
  s->start_or_countdown();
  ASSERT_EQ(s->take.phase(), RecordingPhase::Starting) << s->last_error.value_or("");
  orvel_ui::shell::quit_app();
  EXPECT_EQ(s->take.phase(), RecordingPhase::Starting) << "a start is not a take: nothing to save yet";
  QCoreApplication::exec();
  while (true) std::this_thread::sleep_for(1s);
}

// The end of a quit child: the quit from inside the event loop (`before`
// runs first, there), then what `run` does once the loop has returned; the
// process then ends as the application's does.
void quit_from_the_loop(const std::function<void()>& before) {
  QTimer::singleShot(0, &app(), [before] {
    before();
    orvel_ui::shell::quit_app();
  });
  QCoreApplication::exec();
  orvel_ui::shell::finish_after_loop();
}

// The earlier take the settings name until a new one is saved.
void name_an_earlier_take(AppState& s, const fs::path& dir) {
  ASSERT_TRUE(s.settings.change(
      [&](orvel_app::settings::Settings& st) { st.last_bundle = dir / "earlier.pelmora"; }));
}

TEST(DISABLED_ShellRecordingChild, QuitDuringCountdown) {
  const char* scratch = std::getenv(kChildVar);
  if (!scratch) GTEST_SKIP();
  AppState* s = quit_child_state(scratch, 3);
  name_an_earlier_take(*s, scratch);
  s->start_or_countdown();
  ASSERT_EQ(s->take.phase(), RecordingPhase::Countdown) << s->last_error.value_or("");
  quit_from_the_loop([] {});
  EXPECT_FALSE(s->take.start_in_flight());
}

TEST(DISABLED_ShellRecordingChild, QuitAsTheStartReturns) {
  const char* scratch = std::getenv(kChildVar);
  if (!scratch) GTEST_SKIP();
  AppState* s = quit_child_state(scratch);
  name_an_earlier_take(*s, scratch);
  s->start_or_countdown();
  ASSERT_EQ(s->take.phase(), RecordingPhase::Starting) << s->last_error.value_or("");
  // The loop is busy while the start returns: its answer is still queued
  // when the quit comes.
  quit_from_the_loop([] {
    EXPECT_TRUE(orvel_ui::shell::wait_for_saves(60s)) << "the start did not return";
    std::this_thread::sleep_for(200ms);
  });
}

}  // namespace
