// A whole take end to end: a real X display (with an animated window and
// input driven by xdotool), a PulseAudio microphone and system audio with a
// tone in each, the real HEVC encoder, and a stand-in camera. The bundle it
// leaves is checked with outside tools: ffprobe plays the movies, the WAV
// files are read back, the events database is queried.
//
// The take runs in a fresh copy of this program (see live_env::run_self) on
// a private X server and sound server that the test starts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/live_env.hpp"
#include "app/live_fakes.hpp"
#include "app/recording/live_session.hpp"
#include "app/recording/recording_stage.hpp"
#include "bundle_query.hpp"
#include "core/session_writer.hpp"
#include "support/sandbox.hpp"
#include "take_child.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel_app::live;
using orvel_capture::LiveSource;
using orvel_capture::TrackKind;
using orvel_core::TrackEntry;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;
constexpr const char* kChildVar = "GLIMARA_LIVE_CHILD_DIR";

using bundle_test::column;
using bundle_test::query;

// A window that changes colour every 50 ms, so the movie has motion.
class AnimatedWindow {
 public:
  AnimatedWindow() {
    painter_ = std::jthread([this](std::stop_token stop) {
      uint32_t shade = 0;
      while (!stop.stop_requested()) {
        shade = (shade + 0x0a1f33) & 0xffffff;
        window_.paint(shade);
        std::this_thread::sleep_for(50ms);
      }
    });
  }

 private:
  take_child::ColourWindow window_{200, 150, 640, 360, 0x336699};
  std::jthread painter_;  // last: it ends before the window goes
};

// A desktop whose clean-up is only written down, to see when the take
// applies and restores it.
class NotedDesktop final : public orvel_app::recording_stage::DesktopBackend {
 public:
  std::optional<std::string> read_pref(const orvel_app::recording_stage::PrefKey&) override {
    return std::nullopt;
  }
  void write_pref(const orvel_app::recording_stage::PrefKey&,
                  const orvel_app::recording_stage::PrefValue&) override {}
  void delete_pref(const orvel_app::recording_stage::PrefKey&) override {}
  void restart_process(std::string_view) override {}
  void hide_other_apps() override { note("hide"); }
  void show_other_apps() override { note("show"); }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

bool xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::run_quiet(argv);
}

TEST(LiveSessionEndToEnd, RecordsDisplayAreaMicrophoneAndInput) {
  test_support::TempDir dir("live-e2e");
  std::string output;
  ASSERT_NO_FATAL_FAILURE(take_child::run(dir, kScreenWidth, kScreenHeight, "DISABLED_LiveSessionInChild.*",
                                          kChildVar, 3, output));
}

// The take itself, run by the test above in a fresh process.
TEST(DISABLED_LiveSessionInChild, Record) {
  const auto scratch = take_child::scratch(kChildVar);
  if (!scratch) GTEST_SKIP() << "runs only as the child of LiveSessionEndToEnd";
  const fs::path& dir = *scratch;

  // A tone in each sink before the take (880 Hz system audio, 440 Hz microphone).
  auto tones = live_env::start_tones(dir, 12);
  ASSERT_TRUE(tones) << "no sound from the private sound server";
  AnimatedWindow window;

  auto camera = std::make_shared<live_fakes::CameraControl>();
  LivePlatform platform;
  platform.camera = std::make_shared<live_fakes::FakeCameraLibrary>(camera);

  LiveConfig config;
  config.bundle = dir / "take.pelmora";
  config.source = LiveSource::Display{0};
  config.planned_length = 30s;
  config.record_screen = true;
  config.record_mic = true;
  config.record_system_audio = true;
  config.record_camera = true;
  config.record_key_presses = true;
  config.stage.hide_other_apps = true;
  auto desktop = std::make_shared<NotedDesktop>();
  orvel_app::recording_stage::set_backend(desktop);

  const auto started_at = std::chrono::steady_clock::now();
  auto session = LiveSession::start(config, platform);
  ASSERT_TRUE(session) << session.error();
  EXPECT_TRUE(fs::exists(config.bundle / ".recording"));
  EXPECT_EQ(desktop->calls(), (std::vector<std::string>{"hide"})) << "a display take cleans up the desktop";

  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(xdotool({"mousemove", "100", "100"}));
  EXPECT_TRUE(xdotool({"mousemove", "400", "300"}));
  EXPECT_TRUE(xdotool({"click", "1"}));
  EXPECT_TRUE(xdotool({"key", "a"}));
  EXPECT_TRUE(xdotool({"mousemove", "900", "500", "click", "3"}));
  // 2.5 s of recorded time, however long a loaded machine takes for it.
  EXPECT_TRUE(live_env::eventually([&] { return session->telemetry().recorded_ms >= 2500; }, 60s));

  // How many frames the encoder keeps depends on how busy the machine is;
  // that frames flow and are counted does not.
  EXPECT_TRUE(live_env::eventually([&] { return session->telemetry().fps > 0; }, 30s));
  const LiveTelemetry running = session->telemetry();
  EXPECT_GT(running.screen_frames, 0u);
  EXPECT_GE(running.recorded_ms, 2500u);
  EXPECT_GT(running.bundle_bytes, 0u);
  EXPECT_FALSE(running.last_error) << *running.last_error;
  EXPECT_FALSE(running.camera_failed);

  auto result = session->stop();
  const double take_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(desktop->calls(), (std::vector<std::string>{"hide", "show"})) << "and puts it back at the end";
  orvel_app::recording_stage::set_backend(nullptr);
  const fs::path bundle = config.bundle;
  EXPECT_FALSE(fs::exists(bundle / ".recording"));

  // session.json
  const std::string text = test_support::read_file(bundle / "session.json");
  auto manifest = orvel_core::parse_session_json(text);
  ASSERT_TRUE(manifest) << text;
  EXPECT_EQ(manifest->canvas_width, static_cast<uint32_t>(kScreenWidth));
  EXPECT_EQ(manifest->canvas_height, static_cast<uint32_t>(kScreenHeight));
  EXPECT_EQ(manifest->capture_rect, (orvel_capture::CaptureRect{0, 0, kScreenWidth, kScreenHeight}));
  EXPECT_EQ(manifest->tracks, (std::vector<TrackEntry>{{TrackKind::Screen, "screen.mov"},
                                                       {TrackKind::Camera, "camera.mov"},
                                                       {TrackKind::Mic, "audio_mic.wav"},
                                                       {TrackKind::System, "audio_sys.wav"}}));
  EXPECT_TRUE(manifest->pauses.empty());

  // screen.mov plays, one frame per video_samples row, at the rows' times.
  const auto rows = column(bundle, "SELECT t_ns FROM video_samples WHERE track = 'screen' ORDER BY idx");
  ASSERT_EQ(rows.size(), result->screen_frames);
  EXPECT_EQ(query(bundle, "SELECT MAX(idx) + 1 FROM video_samples WHERE track = 'screen'"),
            static_cast<int64_t>(rows.size()));
  auto times = live_env::movie_frame_times(bundle / "screen.mov");
  ASSERT_TRUE(times) << "ffprobe cannot read screen.mov";
  ASSERT_EQ(times->size(), rows.size());
  int off = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const double expected = static_cast<double>(rows[i] - rows[0]) / 1e9;
    if (std::abs((*times)[i] - (*times)[0] - expected) > 0.002 && ++off <= 3)
      ADD_FAILURE() << "frame " << i << " plays at " << (*times)[i] << " s, recorded at " << expected << " s";
  }
  EXPECT_EQ(off, 0);
  EXPECT_EQ(query(bundle, "SELECT encode_fps FROM timeline_meta WHERE track = 'screen'"), 60);

  // camera.mov from the stand-in camera.
  auto camera_times = live_env::movie_frame_times(bundle / "camera.mov");
  ASSERT_TRUE(camera_times);
  EXPECT_EQ(camera_times->size(), result->camera_frames);
  EXPECT_GT(result->camera_frames, 0u);

  // Both WAV files are whole and about as long as the take, with the tones in them.
  const double recorded = std::chrono::duration<double>(result->duration).count();
  EXPECT_LE(recorded, take_seconds);
  struct Track {
    const char* file;
    const char* db_id;
  };
  for (const Track& track : {Track{"audio_mic.wav", "mic"}, Track{"audio_sys.wav", "sys"}}) {
    SCOPED_TRACE(track.file);
    auto wav = live_env::read_wav_info(bundle / track.file);
    ASSERT_TRUE(wav);
    EXPECT_TRUE(wav->riff_ok);
    EXPECT_TRUE(wav->data_size_ok);
    EXPECT_EQ(wav->bits, 16);
    EXPECT_EQ(wav->rate, query(bundle, std::string("SELECT sample_rate FROM timeline_meta WHERE track = '") +
                                           track.db_id + "'"));
    EXPECT_EQ(wav->channels, query(bundle, std::string("SELECT channels FROM timeline_meta WHERE track = '") +
                                               track.db_id + "'"));
    EXPECT_NEAR(wav->seconds(), recorded, 0.6);
    EXPECT_GT(wav->peak, 3000) << "the tone reached the track";
    EXPECT_GT(
        query(bundle, std::string("SELECT COUNT(*) FROM audio_samples WHERE track = '") + track.db_id + "'"),
        10);
  }
  EXPECT_EQ(query(bundle, "SELECT sample_rate FROM timeline_meta WHERE track = 'sys'"), 48000);

  // Input events.
  EXPECT_EQ(query(bundle, "SELECT COUNT(*) FROM events"), static_cast<int64_t>(result->event_count));
  EXPECT_GE(query(bundle, "SELECT COUNT(*) FROM events WHERE type = 'cursor_move'"), 1);
  EXPECT_EQ(query(bundle, "SELECT COUNT(*) FROM events WHERE type = 'click' AND button = 'left'"), 1);
  EXPECT_EQ(query(bundle, "SELECT COUNT(*) FROM events WHERE type = 'click' AND button = 'right'"), 1);
  EXPECT_GE(query(bundle, "SELECT COUNT(*) FROM events WHERE type = 'key_press'"), 1);
  EXPECT_EQ(query(bundle, "SELECT COUNT(*) FROM events WHERE type = 'click' AND x = 900 AND y = 500"), 1);
}

// A microphone-only take: no screen capturer runs and no movie remains.
TEST(DISABLED_LiveSessionInChild, MicrophoneOnly) {
  const auto scratch = take_child::scratch(kChildVar);
  if (!scratch) GTEST_SKIP() << "runs only as the child of LiveSessionEndToEnd";
  const fs::path& dir = *scratch;

  LiveConfig config;
  config.bundle = dir / "mic-only.pelmora";
  config.source = LiveSource::Display{0};
  config.planned_length = 30s;
  config.record_screen = false;
  config.record_mic = true;
  auto session = LiveSession::start(config);
  ASSERT_TRUE(session) << session.error();
  std::this_thread::sleep_for(1s);
  auto result = session->stop();
  ASSERT_TRUE(result) << result.error();

  EXPECT_EQ(result->screen_frames, 0u);
  EXPECT_FALSE(fs::exists(config.bundle / "screen.mov"));
  auto manifest = orvel_core::parse_session_json(test_support::read_file(config.bundle / "session.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->canvas_width, 1920u);
  EXPECT_EQ(manifest->canvas_height, 1080u);
  EXPECT_EQ(manifest->capture_rect, (orvel_capture::CaptureRect{0, 0, 1920, 1080}));
  EXPECT_EQ(manifest->tracks, (std::vector<TrackEntry>{{TrackKind::Mic, "audio_mic.wav"}}));
  auto wav = live_env::read_wav_info(config.bundle / "audio_mic.wav");
  ASSERT_TRUE(wav);
  EXPECT_TRUE(wav->data_size_ok);
  EXPECT_EQ(query(config.bundle, "SELECT COUNT(*) FROM events"), 0) << "no screen capturer, no input monitor";
}

// An area take: the movie is the area's size and session.json holds the area.
TEST(DISABLED_LiveSessionInChild, Area) {
  const auto scratch = take_child::scratch(kChildVar);
  if (!scratch) GTEST_SKIP() << "runs only as the child of LiveSessionEndToEnd";
  const fs::path& dir = *scratch;
  AnimatedWindow window;

  LiveConfig config;
  config.bundle = dir / "area.pelmora";
  config.source = LiveSource::Area{100, 50, 640, 360};
  config.planned_length = 30s;
  config.stage.hide_other_apps = true;
  auto desktop = std::make_shared<NotedDesktop>();
  orvel_app::recording_stage::set_backend(desktop);
  auto session = LiveSession::start(config);
  ASSERT_TRUE(session) << session.error();
  std::this_thread::sleep_for(1500ms);
  auto result = session->stop();
  ASSERT_TRUE(result) << result.error();

  auto manifest = orvel_core::parse_session_json(test_support::read_file(config.bundle / "session.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->canvas_width, 640u);
  EXPECT_EQ(manifest->canvas_height, 360u);
  EXPECT_EQ(manifest->capture_rect, (orvel_capture::CaptureRect{100, 50, 640, 360}));
  EXPECT_EQ(manifest->tracks, (std::vector<TrackEntry>{{TrackKind::Screen, "screen.mov"}}));
  auto times = live_env::movie_frame_times(config.bundle / "screen.mov");
  ASSERT_TRUE(times);
  EXPECT_EQ(times->size(), result->screen_frames);
  EXPECT_GT(result->screen_frames, 0u);
  EXPECT_TRUE(desktop->calls().empty()) << "only display takes clean up the desktop";
  orvel_app::recording_stage::set_backend(nullptr);
}

}  // namespace
