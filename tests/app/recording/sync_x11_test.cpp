// Sync of a take's tracks: during a real take the screen flashes white and a
// short beep plays into both sound servers' sinks (system audio and the
// microphone) at the same moments, and the stand-in camera sees the flash too.
// Read back from the bundle alone (the movies decoded by FFmpeg, the WAV
// files, and the per-frame and per-block times of the events database), each
// beep must land within 50 ms of its flash on every track: of the time
// between the movie's last dark frame and its first bright one, for a machine
// too busy to keep every frame shows the flash only from its next kept frame.
//
// The test does not trust its own scheduling to be exact on a loaded machine:
// it notes when each flash was actually shown (and when the stand-in camera,
// which runs on the machine's threads, actually served it) and when each beep
// was actually due at the sink, and checks the tracks against that difference
// (a few milliseconds when the machine keeps up).
//
// The take runs in a fresh copy of this program (see live_env::run_self) on
// a private X server and sound server that the test starts.
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/live_env.hpp"
#include "app/live_fakes.hpp"
#include "app/recording/live_session.hpp"
#include "bundle_query.hpp"
#include "support/sandbox.hpp"
#include "take_child.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel_app::live;
using orvel_capture::LiveSource;
using Clock = std::chrono::steady_clock;

// A small display and camera, so that even two busy cores encode every frame
// and a dropped frame does not blur when a flash shows.
constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 360;
constexpr const char* kChildVar = "GLIMARA_SYNC_CHILD_DIR";

constexpr int kFlashes = 3;
constexpr auto kFlashLength = 300ms;
constexpr auto kFlashGap = 1000ms;
// How far from its flash a beep may land on any track.
constexpr double kToleranceMs = 50;

constexpr uint32_t kBeepRate = 48000;
constexpr double kBeepHz = 1000;
constexpr auto kBeepLength = 120ms;
// Playback buffered ahead at the sink: small, so the server's own account of
// when a sample sounds stays close.
constexpr uint32_t kPlayerBufferFrames = kBeepRate / 50;  // 20 ms
constexpr uint32_t kPlayerChunkFrames = kBeepRate / 200;  // 5 ms

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Plays silence into one sink without a break and puts a beep where the
// server says a sample will sound at a requested moment. Before each write it
// asks the stream's latency (how long until what was written so far sounds),
// so every sample's sounding time is known when it is written.
class Beeper {
 public:
  explicit Beeper(std::string sink) : sink_(std::move(sink)) {
    thread_ = std::jthread([this](std::stop_token stop) { play(stop); });
  }

  // Once the stream has played `seconds` (false on a failure or after 10 s).
  bool wait_playing(double seconds) {
    return live_env::eventually(
               [&] {
                 std::lock_guard lock(mutex_);
                 return failed_ || played_frames_ >= seconds * kBeepRate;
               },
               10s) &&
           !failed();
  }
  bool failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }
  std::string error() {
    std::lock_guard lock(mutex_);
    return error_;
  }
  // Asks for a beep sounding from `at`; must come well before it (the writes
  // run a buffer's length ahead).
  void beep_at(Clock::time_point at) {
    std::lock_guard lock(mutex_);
    wanted_.push_back(at);
  }
  // When each beep started sounding, by the server's account when it was written.
  std::vector<Clock::time_point> beeps() {
    std::lock_guard lock(mutex_);
    return placed_;
  }

 private:
  void play(std::stop_token stop) {
    const pa_sample_spec format{PA_SAMPLE_S16LE, kBeepRate, 1};
    const uint32_t bytes_ahead = kPlayerBufferFrames * 2;
    const pa_buffer_attr attr{static_cast<uint32_t>(-1), bytes_ahead, static_cast<uint32_t>(-1),
                              static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
    int err = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Glimara sync test", PA_STREAM_PLAYBACK, sink_.c_str(),
                                      "beeps", &format, nullptr, &attr, &err);
    if (stream == nullptr) return fail(std::string("pa_simple_new: ") + pa_strerror(err));
    const auto beep_frames =
        static_cast<int64_t>(kBeepRate * std::chrono::duration<double>(kBeepLength).count());
    int64_t beep_pos = -1;  // frames of the current beep written; -1 between beeps
    std::vector<int16_t> chunk(kPlayerChunkFrames);
    while (!stop.stop_requested()) {
      const pa_usec_t latency = pa_simple_get_latency(stream, &err);
      if (latency == static_cast<pa_usec_t>(-1)) break;
      const Clock::time_point sounds = Clock::now() + std::chrono::microseconds(latency);
      {
        std::lock_guard lock(mutex_);
        for (uint32_t i = 0; i < chunk.size(); ++i) {
          const auto at = sounds + std::chrono::nanoseconds(int64_t{i} * 1'000'000'000 / kBeepRate);
          if (beep_pos < 0 && !wanted_.empty() && at >= wanted_.front()) {
            wanted_.pop_front();
            placed_.push_back(at);
            beep_pos = 0;
          }
          chunk[i] = 0;
          if (beep_pos >= 0) {
            chunk[i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * kBeepHz * beep_pos / kBeepRate));
            if (++beep_pos >= beep_frames) beep_pos = -1;
          }
        }
      }
      if (pa_simple_write(stream, chunk.data(), chunk.size() * 2, &err) < 0) {
        pa_simple_free(stream);
        return fail(std::string("pa_simple_write: ") + pa_strerror(err));
      }
      std::lock_guard lock(mutex_);
      played_frames_ += chunk.size();
    }
    pa_simple_free(stream);
  }
  void fail(std::string text) {
    std::lock_guard lock(mutex_);
    failed_ = true;
    error_ = std::move(text);
  }

  std::string sink_;
  std::mutex mutex_;
  std::deque<Clock::time_point> wanted_;
  std::vector<Clock::time_point> placed_;
  uint64_t played_frames_ = 0;
  bool failed_ = false;
  std::string error_;
  std::jthread thread_;  // last: it ends before the fields it uses
};

// ---------------------------------------------------------------------------
// Reading the bundle back

// A frame's or a block's row: its session time and its index or frame count.
struct Row {
  int64_t t_ns;
  int64_t n;
};

// The rows of `sql` (two integer columns) on the bundle's events database.
std::vector<Row> rows(const fs::path& bundle, const std::string& sql) {
  std::vector<Row> out;
  bundle_test::for_each_row(bundle, sql, [&](sqlite3_stmt* stmt) {
    out.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1)});
  });
  return out;
}

// The mean grey level of each frame of a movie, decoded by FFmpeg in stored
// order (one per video_samples row); none when it cannot be decoded.
std::optional<std::vector<double>> frame_brightness(const fs::path& movie) {
  constexpr int kSide = 8;
  auto out = test_support::run_output({"ffmpeg", "-v", "error", "-i", movie.string(), "-an", "-fps_mode",
                                       "passthrough", "-enc_time_base", "-1", "-vf",
                                       "scale=8:8:flags=area,format=gray", "-f", "rawvideo", "-"});
  if (!out || out->empty() || out->size() % (kSide * kSide) != 0) return std::nullopt;
  std::vector<double> means;
  for (size_t at = 0; at < out->size(); at += kSide * kSide) {
    double sum = 0;
    for (size_t i = 0; i < kSide * kSide; ++i) sum += static_cast<uint8_t>((*out)[at + i]);
    means.push_back(sum / (kSide * kSide));
  }
  return means;
}

// Where a flash begins in a movie: the session times (ms) of its first
// bright frame and of the dark frame before it. The flash was shown between
// the two: a loaded machine keeps fewer frames, and the movie can only show
// the flash from its next kept frame on.
struct Onset {
  double before_ms;
  double at_ms;
};
std::vector<Onset> flash_times(const std::vector<double>& brightness, const std::vector<Row>& samples) {
  std::vector<Onset> out;
  bool lit = true;  // a movie that starts lit has no onset at its first frame
  for (size_t i = 0; i < brightness.size() && i < samples.size(); ++i) {
    const bool now_lit = brightness[i] > 200;
    if (now_lit && !lit && i > 0) out.push_back({samples[i - 1].t_ns / 1e6, samples[i].t_ns / 1e6});
    if (brightness[i] < 180 || now_lit) lit = now_lit;
  }
  return out;
}

// The samples of a 16-bit PCM WAV file: each frame's largest magnitude over
// its channels, and the rate. None for another layout.
struct Wav {
  uint32_t rate = 0;
  std::vector<int> peaks;
};
std::optional<Wav> read_wav(const fs::path& file) {
  auto info = live_env::read_wav_info(file);
  if (!info || info->bits != 16 || info->channels == 0) return std::nullopt;
  const std::string bytes = test_support::read_file(file);
  Wav wav{info->rate, {}};
  const size_t frame_bytes = size_t{info->channels} * 2;
  for (size_t at = 44; at + frame_bytes <= bytes.size(); at += frame_bytes) {
    int peak = 0;
    for (size_t c = 0; c < info->channels; ++c) {
      int16_t v;
      std::memcpy(&v, bytes.data() + at + 2 * c, 2);
      peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    wav.peaks.push_back(peak);
  }
  return wav;
}

// The session time (ms) of frame `n` of a WAV track, from its blocks' rows
// (time and frames, in arrival order). The file starts at the first block;
// a block that arrives later than the frames so far reach follows silence
// that fills the gap up to its time, and its frames run from its time on.
std::optional<double> wav_frame_time(const std::vector<Row>& blocks, uint32_t rate, int64_t n) {
  if (blocks.empty() || rate == 0) return std::nullopt;
  const int64_t first = blocks.front().t_ns;
  int64_t pos = 0;
  for (const Row& block : blocks) {
    const int64_t expected = (block.t_ns - first) * int64_t{rate} / 1'000'000'000;
    pos = std::max(pos, expected);
    if (n < pos) return std::nullopt;  // in the silence before this block
    if (n < pos + block.n) return (block.t_ns + (n - pos) * 1e9 / rate) / 1e6;
    pos += block.n;
  }
  return std::nullopt;
}

// Session times (ms) where a beep begins: a loud frame after at least 200 ms
// of quiet.
std::vector<double> beep_times(const Wav& wav, const std::vector<Row>& blocks) {
  std::vector<double> out;
  const int64_t quiet_frames = wav.rate / 5;
  int64_t last_loud = -quiet_frames - 1;
  for (int64_t i = 0; i < static_cast<int64_t>(wav.peaks.size()); ++i) {
    if (wav.peaks[i] < 4000) continue;
    if (i - last_loud > quiet_frames) {
      if (auto t = wav_frame_time(blocks, wav.rate, i)) out.push_back(*t);
    }
    last_loud = i;
  }
  return out;
}

// ---------------------------------------------------------------------------

TEST(RecordingSync, EachBeepLandsWithItsFlashOnEveryTrack) {
  test_support::TempDir dir("rec-sync");
  std::string output;
  ASSERT_NO_FATAL_FAILURE(take_child::run(dir, kScreenWidth, kScreenHeight, "DISABLED_RecordingSyncInChild.*",
                                          kChildVar, 1, output));
  // The measured gaps, for the log.
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("flash ")) std::printf("%s\n", line.c_str());
  }
}

// The take itself, run by the test above in a fresh process.
TEST(DISABLED_RecordingSyncInChild, FlashesAndBeeps) {
  const auto scratch = take_child::scratch(kChildVar);
  if (!scratch) GTEST_SKIP() << "runs only as the child of RecordingSync";
  const fs::path& dir = *scratch;

  // Black over the whole display; white while a flash shows.
  take_child::ColourWindow window(0, 0, 0, 0, 0x000000);
  Beeper system_sound("glimara_null");
  Beeper microphone("glimara_mic");
  ASSERT_TRUE(system_sound.wait_playing(0.3)) << system_sound.error();
  ASSERT_TRUE(microphone.wait_playing(0.3)) << microphone.error();

  auto camera = std::make_shared<live_fakes::CameraControl>();
  camera->width = 160;
  camera->height = 120;
  camera->interval = 10ms;
  LivePlatform platform;
  platform.camera = std::make_shared<live_fakes::FakeCameraLibrary>(camera);

  LiveConfig config;
  config.bundle = dir / "sync.pelmora";
  config.source = LiveSource::Display{0};
  config.planned_length = 30s;
  config.record_screen = true;
  config.record_mic = true;
  config.record_system_audio = true;
  config.record_camera = true;
  auto session = LiveSession::start(config, platform);
  ASSERT_TRUE(session) << session.error();

  // Every track is under way before the first flash.
  const fs::path bundle = config.bundle;
  auto count = [&](const char* table, const char* track) {
    return bundle_test::query(
        bundle, std::string("SELECT COUNT(*) FROM ") + table + " WHERE track = '" + track + "'");
  };
  ASSERT_TRUE(live_env::eventually(
      [&] {
        return count("video_samples", "screen") >= 10 && count("video_samples", "camera") >= 10 &&
               count("audio_samples", "mic") >= 16 && count("audio_samples", "sys") >= 16;
      },
      60s))
      << "a track never started";

  // A moment on the take's own clock: a key typed now is stamped by the
  // take's input monitor, and the events database keeps its time (ms).
  int64_t keys_typed = 0;
  auto mark = [&]() -> std::optional<int64_t> {
    if (!test_support::run_quiet({"xdotool", "key", "x"})) return std::nullopt;
    ++keys_typed;
    const std::string typed = "FROM events WHERE type = 'key_press'";
    if (!live_env::eventually(
            [&] { return bundle_test::query(bundle, "SELECT COUNT(*) " + typed) >= keys_typed; }, 60s))
      return std::nullopt;
    return bundle_test::query(bundle, "SELECT MAX(t_ms) " + typed);
  };
  // Whether every video track kept a frame taken after `mark_ms`.
  auto kept_after = [&](int64_t mark_ms) {
    for (const char* track : {"screen", "camera"}) {
      if (bundle_test::query(bundle, std::string("SELECT COUNT(*) FROM video_samples WHERE track = '") +
                                         track + "' AND t_ns > " +
                                         std::to_string((mark_ms + 1) * 1'000'000)) == 0)
        return false;
    }
    return true;
  };

  std::vector<Clock::time_point> shown;
  Clock::time_point at = Clock::now() + 500ms;
  for (int i = 0; i < kFlashes; ++i) {
    system_sound.beep_at(at);
    microphone.beep_at(at);
    std::this_thread::sleep_until(at);
    camera->flash = true;
    window.paint(0xffffff);
    shown.push_back(Clock::now());
    std::this_thread::sleep_for(kFlashLength);
    // The stand-in camera runs on this machine's threads: the flash lasts
    // until it has served a white frame, as a real camera would have.
    ASSERT_TRUE(
        live_env::eventually([&] { return camera->flashes_served().size() > static_cast<size_t>(i); }, 10s))
        << "the camera never saw flash " << i;
    // A machine too busy to keep every frame keeps fewer: the flash lasts
    // until every movie holds a frame of it, and the dark until every movie
    // holds a frame of that, so that each flash has its onset on every track.
    const auto lit = mark();
    ASSERT_TRUE(lit) << "the take stored no typed key";
    ASSERT_TRUE(live_env::eventually([&] { return kept_after(*lit); }, 60s))
        << "flash " << i << " was not kept";
    camera->flash = false;
    window.paint(0x000000);
    const auto dark = mark();
    ASSERT_TRUE(dark) << "the take stored no typed key";
    ASSERT_TRUE(live_env::eventually([&] { return kept_after(*dark); }, 60s)) << "the dark after flash " << i;
    // The beeps are written a buffer's length ahead of their time.
    at = std::max(at + kFlashGap, Clock::now() + 500ms);
  }
  // Dark frames and quiet blocks after the last flash, so that it is whole on every track.
  ASSERT_TRUE(live_env::eventually([&] { return system_sound.beeps().size() == kFlashes; }, 10s));
  ASSERT_TRUE(live_env::eventually([&] { return microphone.beeps().size() == kFlashes; }, 10s));
  const int64_t screen_before = count("video_samples", "screen");
  ASSERT_TRUE(
      live_env::eventually([&] { return count("video_samples", "screen") >= screen_before + 10; }, 60s));
  std::this_thread::sleep_for(300ms);
  auto result = session->stop();
  ASSERT_TRUE(result) << result.error();

  const auto sys_placed = system_sound.beeps();
  const auto mic_placed = microphone.beeps();

  // What the bundle holds.
  // When each flash reached a video track's source: the screen showed it when
  // the paint returned; the stand-in camera saw it when it served its first
  // white frame (late, when the machine held its thread up).
  const auto camera_saw = camera->flashes_served();
  ASSERT_EQ(camera_saw.size(), static_cast<size_t>(kFlashes)) << "flashes the camera served";
  struct Track {
    std::string name;
    std::vector<Onset> onsets;
    const std::vector<Clock::time_point>* truth;  // for a video track, when its source saw each flash
    bool video;
  };
  std::vector<Track> tracks;
  for (const char* name : {"screen", "camera"}) {
    auto brightness = frame_brightness(bundle / (std::string(name) + ".mov"));
    ASSERT_TRUE(brightness) << "FFmpeg cannot decode " << name << ".mov";
    const auto samples = rows(
        bundle, std::string("SELECT t_ns, idx FROM video_samples WHERE track = '") + name + "' ORDER BY idx");
    ASSERT_EQ(brightness->size(), samples.size()) << name << ": one frame per row";
    tracks.push_back({name, flash_times(*brightness, samples),
                      name == std::string("screen") ? &shown : &camera_saw, true});
  }
  for (auto [name, file, placed] :
       {std::tuple{"mic", "audio_mic.wav", &mic_placed}, std::tuple{"sys", "audio_sys.wav", &sys_placed}}) {
    auto wav = read_wav(bundle / file);
    ASSERT_TRUE(wav) << file;
    const auto blocks = rows(bundle, std::string("SELECT t_ns, samples FROM audio_samples WHERE track = '") +
                                         name + "' ORDER BY id");
    std::vector<Onset> beeps;
    for (double t : beep_times(*wav, blocks)) beeps.push_back({t, t});
    tracks.push_back({name, std::move(beeps), placed, false});
  }
  for (const Track& track : tracks) {
    ASSERT_EQ(track.onsets.size(), static_cast<size_t>(kFlashes)) << track.name << " onsets";
  }

  // For every flash, every video track against every audio track: the gap
  // between them in the bundle is the gap between the flash shown and the
  // beep sounding, within the tolerance. The flash lies somewhere from the
  // movie's last dark frame to its first bright one.
  for (int i = 0; i < kFlashes; ++i) {
    for (const Track& video : tracks) {
      if (!video.video) continue;
      for (const Track& audio : tracks) {
        if (audio.video) continue;
        const double beep = audio.onsets[i].at_ms;
        const double happened = ms_between((*video.truth)[i], (*audio.truth)[i]);
        // Where the beep puts the flash on the movie's clock.
        const double flash = beep - happened;
        const Onset& seen = video.onsets[i];
        std::printf(
            "flash %d: %s beep %+.1f ms from the %s flash (%+.1f ms from the dark frame before it; shown "
            "%+.1f "
            "ms apart)\n",
            i, audio.name.c_str(), beep - seen.at_ms, video.name.c_str(), beep - seen.before_ms, happened);
        EXPECT_GE(flash, seen.before_ms - kToleranceMs)
            << "flash " << i << ": the " << audio.name << " beep lands " << seen.before_ms - flash
            << " ms before the " << video.name << "'s last dark frame would allow";
        EXPECT_LE(flash, seen.at_ms + kToleranceMs)
            << "flash " << i << ": the " << audio.name << " beep lands " << flash - seen.at_ms
            << " ms after the " << video.name << "'s first bright frame would allow";
      }
    }
  }
}

}  // namespace
