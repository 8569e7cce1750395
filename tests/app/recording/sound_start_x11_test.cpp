// The system sound of a take covers its whole movie, on a busy machine too:
// a tone plays into the default output without a break while a take of the
// display records it, with two busy loops on the take's two cores. Read
// back from the bundle alone (the events database and the WAV file), the
// track's first block is no later than the movie's first frame, and the
// tone is heard from the movie's first frame to its last.
//
// The take runs in a fresh copy of this program (see live_env::run_self) on
// a private X server and sound server that the test starts.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/live_env.hpp"
#include "app/recording/live_session.hpp"
#include "bundle_query.hpp"
#include "support/sandbox.hpp"
#include "take_child.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel_app::live;
using orvel_capture::LiveSource;

constexpr const char* kChildVar = "GLIMARA_SOUND_START_CHILD_DIR";
constexpr int kTakes = 3;

// Keeps the calling process on two cores and two loops spinning there.
class BusyCores {
 public:
  BusyCores() {
    cpu_set_t all;
    CPU_ZERO(&all);
    if (::sched_getaffinity(0, sizeof all, &all) == 0) {
      cpu_set_t two;
      CPU_ZERO(&two);
      for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
          CPU_SET(cpu, &two);
          ++kept;
        }
      }
      (void)::sched_setaffinity(0, sizeof two, &two);
    }
    for (int i = 0; i < 2; ++i) {
      loops_.emplace_back([this] {
        volatile uint64_t n = 0;
        while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
      });
    }
  }
  ~BusyCores() {
    stop_.store(true);
    for (auto& t : loops_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
};

TEST(RecordingSound, TheSystemSoundCoversTheWholeMovieOnABusyMachine) {
  test_support::TempDir dir("sound-start");
  std::string output;
  ASSERT_NO_FATAL_FAILURE(
      take_child::run(dir, 640, 360, "DISABLED_RecordingSoundInChild.*", kChildVar, 1, output));
}

TEST(DISABLED_RecordingSoundInChild, TakesWithATone) {
  const auto scratch = take_child::scratch(kChildVar);
  if (!scratch) GTEST_SKIP() << "runs only as the child of RecordingSound";
  const fs::path& dir = *scratch;
  // A tone into the default output for the whole test, played as a desktop
  // application plays it (nobody else listens to the output closely).
  const fs::path tone = dir / "tone.wav";
  live_env::write_tone(tone, 880, 120);
  auto player = live_env::Child::spawn({"paplay", "--device=glimara_null", tone.string()});
  ASSERT_TRUE(player);
  std::this_thread::sleep_for(500ms);  // a head start for the player, not a bound on anything

  for (int take = 0; take < kTakes; ++take) {
    SCOPED_TRACE("take " + std::to_string(take));
    std::optional<BusyCores> busy;
    busy.emplace();
    LiveConfig config;
    config.bundle = dir / ("take-" + std::to_string(take) + ".pelmora");
    config.source = LiveSource::Display{0};
    config.planned_length = 30s;
    config.record_screen = true;
    config.record_system_audio = true;
    auto session = LiveSession::start(config);
    ASSERT_TRUE(session) << session.error();
    const fs::path bundle = config.bundle;
    auto frames = [&] {
      return bundle_test::query(bundle, "SELECT COUNT(*) FROM video_samples WHERE track = 'screen'");
    };
    ASSERT_TRUE(live_env::eventually([&] { return frames() >= 20; }, 60s)) << "the movie never started";
    std::this_thread::sleep_for(1s);
    auto result = session->stop();
    busy.reset();
    ASSERT_TRUE(result) << result.error();

    const int64_t first_frame =
        bundle_test::query(bundle, "SELECT MIN(t_ns) FROM video_samples WHERE track = 'screen'");
    const int64_t last_frame =
        bundle_test::query(bundle, "SELECT MAX(t_ns) FROM video_samples WHERE track = 'screen'");
    const int64_t first_block =
        bundle_test::query(bundle, "SELECT MIN(t_ns) FROM audio_samples WHERE track = 'sys'");
    ASSERT_GE(first_frame, 0);
    ASSERT_GE(first_block, 0) << "the take has no system sound";
    std::printf("take %d: sound from %.1f ms, movie from %.1f ms to %.1f ms\n", take, first_block / 1e6,
                first_frame / 1e6, last_frame / 1e6);
    EXPECT_LE(first_block, first_frame)
        << "the sound begins " << (first_block - first_frame) / 1e6 << " ms after the movie's first frame";

    // The tone is heard in every 100 ms of the track up to the last frame.
    const fs::path wav = bundle / "audio_sys.wav";
    auto info = live_env::read_wav_info(wav);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->bits, 16);
    ASSERT_EQ(info->channels, 2);
    const std::string bytes = test_support::read_file(wav);
    const double covered_s = (last_frame - first_block) / 1e9;
    EXPECT_GE(info->seconds(), covered_s - 0.1) << "the track ends before the movie";
    const uint64_t window = info->rate / 10;
    for (uint64_t from = 0; from + window <= info->frames && from < covered_s * info->rate; from += window) {
      int peak = 0;
      for (uint64_t f = from; f < from + window; ++f) {
        int16_t v;
        std::memcpy(&v, bytes.data() + 44 + f * 4, 2);
        peak = std::max(peak, std::abs(static_cast<int>(v)));
      }
      EXPECT_GT(peak, 4000) << "silence at " << static_cast<double>(from) / info->rate << " s of the track";
    }
  }
}

}  // namespace
