// The recording lifecycle tasks around real takes: a stop while the take is
// still starting, a start that fails, a cancelled take, and a project
// discard that forgets the bundle even when the settings name it with a
// trailing separator; each with the window steps it must queue. Runs in a
// fresh copy of this program with its own X and PulseAudio servers (the
// capture layer keeps one X connection per process).
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/live_env.hpp"
#include "flows_x11_support.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"
#include "ui/child_take_support.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/actions.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/wiring.hpp"

namespace {

namespace fs = std::filesystem;
namespace settings = orvel_app::settings;
using namespace std::chrono_literals;
using orvel_ui::AppState;
using orvel_ui::RecordingPhase;

constexpr const char* kChildVar = "GLIMARA_URLS_LIFECYCLE_SCRATCH";

using child_take::run_until;

using flows_test::logged;

TEST(UrlsLifecycle, StopsCancelsFailuresAndProjectDiscards) {
  test_support::EnvGuard env({"DISPLAY", "PULSE_SERVER", "HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"});
  test_support::TempDir dir("urls-lifecycle");
  auto [code, output] = child_take::run_child(kChildVar, "DISABLED_UrlsLifecycleChild.Tasks", dir.path());
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST(DISABLED_UrlsLifecycleChild, Tasks) {
  const auto home = child_take::child_home(kChildVar);
  if (!home) GTEST_SKIP();
  const fs::path dir = *home;
  fs::create_directories(dir / "Recordings");
  static int argc = 1;
  static char name[] = "urls_lifecycle";
  static char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  ASSERT_TRUE(child_take::store_silent_display_take(dir / "Recordings"));

  std::vector<std::string> steps;
  orvel_ui::wiring::TestDouble<orvel_ui::WindowLayer> layer;
  auto& h = *layer;
  h.switch_to_capture_control_bar = [&] { steps.push_back("capture bar"); };
  h.switch_to_record_bar = [&] { steps.push_back("record bar"); };
  h.close_area_guide = [&] { steps.push_back("close area guide"); };
  h.close_source_pickers = [&] { steps.push_back("close pickers"); };
  auto took = [&](const std::string& step) {
    return std::find(steps.begin(), steps.end(), step) != steps.end();
  };

  AppState s;
  s.look_around();
  orvel_ui::state::set_app_state(&s);
  orvel_ui::actions::register_handlers();
  ASSERT_EQ(s.permissions.screen_recording, orvel_capture::PermissionStatus::Granted);
  auto bundles = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir / "Recordings")) out.push_back(e.path());
    return out;
  };

  // A stop while the take starts: the session starts, is stopped at once, and
  // its bundle goes; the capture control bar comes back.
  s.start_or_countdown();
  ASSERT_EQ(s.take.phase(), RecordingPhase::Starting);
  ASSERT_TRUE(orvel_ui::actions::dispatch(orvel_ui::actions::ActionType::StopRecording));
  ASSERT_TRUE(orvel_ui::actions::dispatch(orvel_ui::actions::ActionType::StopRecording));
  EXPECT_EQ(s.take.phase(), RecordingPhase::Starting);
  EXPECT_TRUE(s.take.cancel_requested()) << "a second stop leaves the request set";
  steps.clear();
  ASSERT_TRUE(run_until([&] { return s.take.phase() == RecordingPhase::Idle && took("capture bar"); }));
  EXPECT_TRUE(logged("begin_recording: cancelled while starting"));
  EXPECT_FALSE(s.take.session());
  EXPECT_TRUE(took("close area guide"));
  ASSERT_TRUE(run_until([&] { return bundles().empty(); })) << "the cancelled take leaves no bundle";

  // A start that fails: the message is kept, the phase is idle again.
  s.settings.change_unwritten([&](orvel_app::settings::Settings& st) { st.last_display = 41; });
  steps.clear();
  s.start_or_countdown();
  ASSERT_TRUE(run_until([&] { return s.take.phase() == RecordingPhase::Idle && took("capture bar"); }));
  EXPECT_TRUE(s.last_error.has_value());
  EXPECT_FALSE(s.take.session());
  EXPECT_FALSE(s.take.bar_hidden());
  EXPECT_TRUE(took("close area guide"));
  EXPECT_TRUE(logged("begin_recording: err="));
  s.settings.change_unwritten([&](orvel_app::settings::Settings& st) { st.last_display = 0; });

  // A successful start reads 60 fps and no time before the first tick.
  s.start_or_countdown();
  ASSERT_TRUE(run_until([&] { return s.take.phase() == RecordingPhase::Recording; }))
      << s.last_error.value_or("");
  EXPECT_FLOAT_EQ(s.take.fps(), 60.0f);
  EXPECT_EQ(s.take.elapsed_ms(), 0u);
  EXPECT_FALSE(s.last_error);

  // Cancelling the take: idle at once, and the bar of the idle phase is asked for.
  const fs::path cancelled = *s.take.bundle();
  steps.clear();
  ASSERT_TRUE(orvel_ui::actions::dispatch(orvel_ui::actions::ActionType::CancelRecording));
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
  EXPECT_TRUE(
      run_until([&] { return took("capture bar") && took("close pickers") && !fs::exists(cancelled); }));

  // A project discard forgets the bundle wherever it is named, also with a
  // trailing separator in the settings.
  s.start_or_countdown();
  ASSERT_TRUE(run_until([&] { return s.take.phase() == RecordingPhase::Recording; }));
  const fs::path discarded = *s.take.bundle();
  const fs::path other = dir / "Recordings" / "Kept.pelmora";
  s.settings.change_unwritten(
      [&](orvel_app::settings::Settings& st) { st.last_bundle = fs::path(discarded.string() + "/"); });
  s.take.name_last(discarded / "");
  s.request_discard_project();
  ASSERT_TRUE(run_until([&] { return s.take.phase() == RecordingPhase::Idle; }));
  EXPECT_FALSE(fs::exists(discarded));
  EXPECT_FALSE(s.settings->last_bundle) << "named with a trailing separator, still the same folder";
  EXPECT_FALSE(s.take.last_bundle());
  EXPECT_FALSE(settings::Settings::load().last_bundle);

  // Another folder named in the settings stays.
  s.start_or_countdown();
  ASSERT_TRUE(run_until([&] { return s.take.phase() == RecordingPhase::Recording; }));
  s.settings.change_unwritten([&](orvel_app::settings::Settings& st) { st.last_bundle = other; });
  s.request_discard_project();
  ASSERT_TRUE(run_until([&] { return s.take.phase() == RecordingPhase::Idle; }));
  EXPECT_EQ(s.settings->last_bundle, std::optional<fs::path>(other));
  orvel_ui::state::set_app_state(nullptr);
}

}  // namespace
