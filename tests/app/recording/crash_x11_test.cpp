// A recording process killed with SIGKILL mid-take, then found and rebuilt by
// crash recovery: the movie plays up to the crash, the WAV headers are
// repaired, session.json is written and the lock is gone.
//
// The take runs in a fresh copy of this program on a private X server and
// sound server (see live_env.hpp), which the test kills without warning.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/live_env.hpp"
#include "app/recording/bundle.hpp"
#include "app/recording/live_session.hpp"
#include "app/recording/recovery.hpp"
#include "bundle_query.hpp"
#include "core/session_writer.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel_capture::LiveSource;
using orvel_capture::TrackKind;
using orvel_core::TrackEntry;

constexpr const char* kChildVar = "GLIMARA_CRASH_CHILD_DIR";
constexpr const char* kStartedFile = "started";

TEST(RecordingCrash, KilledTakeIsFoundAndRecovered) {
  test_support::EnvGuard env({"DISPLAY", "PULSE_SERVER"});
  test_support::TempDir dir("live-crash");
  std::optional<test_support::PrivateXServer> display;
  ASSERT_NO_THROW(display.emplace("1280x720x24")) << "Xvfb did not start";
  auto pulse = live_env::PrivatePulse::start(dir / "pulse");
  ASSERT_TRUE(pulse) << "PulseAudio did not start";
  auto tones = live_env::start_tones(dir.path(), 15);
  ASSERT_TRUE(tones) << "no sound from the private sound server";

  const fs::path recordings = dir / "Recordings";
  fs::create_directories(recordings);
  const fs::path log = dir / "child.log";
  auto child = live_env::run_self("DISABLED_RecordingCrashChild.*",
                                  {std::string(kChildVar) + "=" + recordings.string()}, log);
  ASSERT_TRUE(child);
  ASSERT_TRUE(
      live_env::eventually([&] { return fs::exists(recordings / kStartedFile) || child->ended(); }, 20s));
  ASSERT_TRUE(fs::exists(recordings / kStartedFile)) << "the take did not start:\n"
                                                     << test_support::read_file(log);
  const fs::path bundle = test_support::read_file(recordings / kStartedFile);
  // The movie is written in fragments that end at key frames, which come
  // every 60 frames; the kill comes once a fragment or two are out (how
  // long that takes depends on how busy the machine is).
  size_t playable_before = 0;
  live_env::eventually(
      [&] {
        auto times = live_env::movie_frame_times(bundle / "screen.mov");
        playable_before = times ? times->size() : 0;
        return playable_before >= 60;
      },
      30s);
  std::this_thread::sleep_for(300ms);
  child->kill(SIGKILL);
  ASSERT_GE(playable_before, 60u) << "the take wrote too little to test:\n" << test_support::read_file(log);

  // What the crash left: a locked bundle without session.json.
  ASSERT_TRUE(fs::is_directory(bundle)) << bundle;
  EXPECT_TRUE(fs::exists(bundle / ".recording"));
  EXPECT_FALSE(fs::exists(bundle / "session.json"));
  for (const char* file : {"screen.mov", "audio_mic.wav", "audio_sys.wav", "events.sqlite"})
    EXPECT_TRUE(fs::exists(bundle / file)) << file;

  // The fragmented movie plays up to the crash.
  auto times = live_env::movie_frame_times(bundle / "screen.mov");
  ASSERT_TRUE(times) << "ffprobe cannot read the interrupted screen.mov";
  EXPECT_GE(times->size(), playable_before) << "everything that played before the kill still plays";

  // Crash recovery finds it and rebuilds it.
  auto found = orvel_app::recovery::find_incomplete_recordings_in(recordings);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, bundle);
  EXPECT_GT(found[0].size_bytes, 0u);

  auto recovered = orvel_app::recovery::recover_recording(bundle);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_FALSE(fs::exists(bundle / ".recording"));
  auto manifest = orvel_core::parse_session_json(test_support::read_file(bundle / "session.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->canvas_width, 1280u);
  EXPECT_EQ(manifest->canvas_height, 720u);
  EXPECT_EQ(manifest->tracks, (std::vector<TrackEntry>{{TrackKind::Screen, "screen.mov"},
                                                       {TrackKind::Mic, "audio_mic.wav"},
                                                       {TrackKind::System, "audio_sys.wav"}}));
  for (const char* file : {"audio_mic.wav", "audio_sys.wav"}) {
    SCOPED_TRACE(file);
    auto wav = live_env::read_wav_info(bundle / file);
    ASSERT_TRUE(wav);
    EXPECT_TRUE(wav->riff_ok) << "RIFF size repaired";
    EXPECT_TRUE(wav->data_size_ok) << "data size repaired";
    EXPECT_GT(wav->seconds(), 1.0);
    EXPECT_GT(wav->peak, 3000);
  }
  EXPECT_TRUE(orvel_app::recovery::find_incomplete_recordings_in(recordings).empty());

  // The events database survives the kill (its journal is replayed on open).
  EXPECT_GE(bundle_test::query(bundle, "SELECT COUNT(*) FROM video_samples WHERE track = 'screen'"), 45)
      << "rows reach the database in batches, all but the last few frames' times";
}

// The take killed by the test above, run in a fresh process: it records
// until it is killed.
TEST(DISABLED_RecordingCrashChild, Record) {
  const char* scratch = std::getenv(kChildVar);
  if (scratch == nullptr) GTEST_SKIP() << "runs only as the child of RecordingCrash";
  const fs::path recordings(scratch);
  test_support::set_env("XDG_CONFIG_HOME", (recordings.parent_path() / "config").string());

  orvel_app::live::LiveConfig config;
  config.bundle = orvel_app::live::next_bundle_path_in(recordings);
  config.source = LiveSource::Display{0};
  config.planned_length = 60s;
  config.record_screen = true;
  config.record_mic = true;
  config.record_system_audio = true;
  auto session = orvel_app::live::LiveSession::start(config);
  ASSERT_TRUE(session) << session.error();

  const fs::path tmp = recordings / ".started.tmp";
  std::ofstream(tmp) << config.bundle.string();
  fs::rename(tmp, recordings / kStartedFile);
  // Killed from outside; the time limit only guards against a lost parent.
  std::this_thread::sleep_for(60s);
  std::_Exit(3);
}

}  // namespace
