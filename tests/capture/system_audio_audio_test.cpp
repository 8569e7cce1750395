// The system-audio track: block conversion, resampling and gap padding in
// `SystemAudioCapturer::submit`, the producer's timing and application rules,
// and the PulseAudio producer against a real server, where tests play tones
// into the default output "glimara_null" as named applications.
#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio_fixture.hpp"
#include "capture/pulse/connection.hpp"
#include "capture/pulse/monitor_stream.hpp"
#include "capture/pulse/record_stream.hpp"
#include "capture/pulse/time_anchor.hpp"
#include "capture/system_audio.hpp"

namespace orvel_capture {
namespace {

using namespace std::chrono_literals;
using audio_test::read_wav;
using audio_test::TempDir;

constexpr uint64_t kSecond = 1'000'000'000;
constexpr uint64_t kMs = 1'000'000;

// ---------------------------------------------------------------------------
// Conversions

TEST(SystemAudioConversion, AnyChannelCountBecomesStereo) {
  struct Case {
    uint16_t channels;
    std::vector<int16_t> in;
    std::vector<int16_t> out;
  };
  const Case cases[] = {
      {1, {1, 2, 3}, {1, 1, 2, 2, 3, 3}},
      {2, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 7, 8}},
      // A short last frame of one sample gets a silent right channel.
      {3, {1, 2, 3, 4}, {1, 2, 4, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(system_audio::to_stereo(c.in, c.channels), c.out) << c.channels;
}

TEST(SystemAudioConversion, ResamplingTo48kInterpolatesLinearly) {
  // 441 mono frames at 44.1 kHz are 10 ms: 480 frames at 48 kHz.
  std::vector<int16_t> ten_ms(441 * 2, 1000);
  auto out = system_audio::resample_to_track_rate(ten_ms, 44100);
  EXPECT_EQ(out.size(), 960u);
  EXPECT_EQ(out, std::vector<int16_t>(960, 1000));

  // 24 kHz doubles: every second frame lies halfway between two inputs.
  std::vector<int16_t> ramp = {0, 0, 100, -100, 201, -201};
  EXPECT_EQ(system_audio::resample_to_track_rate(ramp, 24000),
            (std::vector<int16_t>{0, 0, 50, -50, 100, -100, 151, -151, 201, -201, 201, -201}));

  // At 48 kHz the samples pass unchanged; a tiny block still yields a frame.
  EXPECT_EQ(system_audio::resample_to_track_rate({5, 6}, 48000), (std::vector<int16_t>{5, 6}));
  EXPECT_EQ(system_audio::resample_to_track_rate({5, 6}, 96000), (std::vector<int16_t>{5, 6}));
}

TEST(SystemAudioConversion, FloatsAreRoundedHalfAwayFromZero) {
  struct Case {
    float in;
    int16_t out;
  };
  const Case cases[] = {{1.5f, 32767}, {1.0f, 32767},   {-1.0f, -32767}, {-3.0f, -32767},
                        {0.5f, 16384}, {-0.5f, -16384}, {0.0f, 0},       {std::nanf(""), 0}};
  for (const Case& c : cases) EXPECT_EQ(system_audio::from_float(c.in), c.out) << c.in;
}

// ---------------------------------------------------------------------------
// The capturer, fed directly

struct TrackRig {
  explicit TrackRig(SessionClock c = SessionClock::starting_now(), std::string name = "audio_sys.wav")
      : clock(c), path(dir / name), capturer(path, clock, mute, timeline.first) {}

  std::vector<TimelineSample::Audio> records() {
    std::vector<TimelineSample::Audio> out;
    while (auto s = timeline.second.try_recv()) out.push_back(std::get<TimelineSample::Audio>(s->value));
    return out;
  }

  static AudioBlock block(uint64_t t_ns, size_t frames, int16_t value, uint32_t rate = 48000,
                          uint16_t channels = 2) {
    return AudioBlock{std::vector<int16_t>(frames * channels, value), t_ns, rate, channels};
  }

  TempDir dir;
  SessionClock clock;
  std::filesystem::path path;
  std::shared_ptr<std::atomic<bool>> mute = std::make_shared<std::atomic<bool>>(false);
  std::pair<Sender<TimelineSample>, Receiver<TimelineSample>> timeline = make_channel<TimelineSample>();
  SystemAudioCapturer capturer;
};

// The track as runs of (value, frames), left channel.
std::vector<std::pair<int16_t, uint64_t>> runs(const audio_test::Wav& wav) {
  std::vector<std::pair<int16_t, uint64_t>> out;
  for (uint64_t f = 0; f < wav.frames(); ++f) {
    int16_t v = wav.samples[f * 2];
    if (out.empty() || out.back().first != v) out.emplace_back(v, 0);
    ++out.back().second;
  }
  return out;
}

TEST(SystemAudioTrack, GapsAfterTheFirstBlockBecomeSilence) {
  TrackRig rig;
  ASSERT_TRUE(rig.capturer.start());
  rig.capturer.submit(TrackRig::block(kSecond, 48000, 100));                   // one second of audio
  rig.capturer.submit(TrackRig::block(kSecond * 5 / 2, 480, 200));             // 1.5 s after the first
  rig.capturer.submit(TrackRig::block(kSecond / 2, 480, 300));                 // earlier than the first
  rig.capturer.submit(TrackRig::block(kSecond * 5 / 2 + 10 * kMs, 480, 400));  // on time
  rig.capturer.submit(TrackRig::block(kSecond * 6, 100, 500));                 // 3.47 s late
  ASSERT_TRUE(rig.capturer.stop());

  auto wav = read_wav(rig.path);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->sample_rate, 48000u);
  EXPECT_EQ(wav->channels, 2);
  EXPECT_EQ(wav->data_size, wav->file_size - 44);
  using Run = std::pair<int16_t, uint64_t>;
  const uint64_t late_gap = 5 * 48000 - (48000 + 24000 + 3 * 480);
  EXPECT_EQ(runs(*wav),
            (std::vector<Run>{
                {100, 48000}, {0, 24000}, {200, 480}, {300, 480}, {400, 480}, {0, late_gap}, {500, 100}}));
  // Both channels carry the block (the right one too).
  EXPECT_EQ(wav->samples[1], 100);

  auto records = rig.records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[1], (TimelineSample::Audio{TrackKind::System, kSecond * 5 / 2, 480, 48000, 2}));
  EXPECT_EQ(records[2].t_ns, kSecond / 2);
}

TEST(SystemAudioTrack, OtherFormatsAreConvertedBeforeTheyAreWritten) {
  TrackRig rig;
  ASSERT_TRUE(rig.capturer.start());
  // Mono 44.1 kHz, 10 ms; then 6 channels at 48 kHz.
  rig.capturer.submit(AudioBlock{std::vector<int16_t>(441, 7), 1, 44100, 1});
  AudioBlock surround{{}, 1 + 10 * kMs, 48000, 6};
  for (int f = 0; f < 10; ++f) surround.samples.insert(surround.samples.end(), {1, 2, 3, 4, 5, 6});
  rig.capturer.submit(std::move(surround));
  ASSERT_TRUE(rig.capturer.stop());

  auto wav = read_wav(rig.path);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->frames(), 480u + 10u);
  EXPECT_EQ(wav->samples[0], 7);
  EXPECT_EQ(wav->samples[959], 7);
  EXPECT_EQ(wav->samples[960], 1);
  EXPECT_EQ(wav->samples[961], 2);
  auto records = rig.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].samples, 480u);
  EXPECT_EQ(records[0].sample_rate, 48000u);
  EXPECT_EQ(records[0].channels, 2);
}

TEST(SystemAudioTrack, UnusableBlocksAreDroppedWithoutATrace) {
  TrackRig rig;
  ASSERT_TRUE(rig.capturer.start());
  rig.capturer.submit(AudioBlock{{}, kSecond, 48000, 2});
  rig.capturer.submit(AudioBlock{{1, 2}, kSecond, 0, 2});
  rig.capturer.submit(AudioBlock{{1, 2}, kSecond, 48000, 0});
  rig.capturer.submit(AudioBlock{{1}, kSecond, 48000, 2});  // less than one stereo frame
  EXPECT_TRUE(rig.records().empty());
  auto stopped = rig.capturer.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(),
            "encoder error: system audio captured no data (check Screen Recording permission)");
  EXPECT_EQ(std::filesystem::file_size(rig.path), 44u);
}

TEST(SystemAudioTrack, AnUnstampedBlockTakesTheClocksTime) {
  TrackRig rig(SessionClock(ClockInstant::from_ns(ClockInstant::now().as_ns() - 2 * kSecond)));
  ASSERT_TRUE(rig.capturer.start());
  rig.capturer.submit(TrackRig::block(0, 10, 1));
  auto records = rig.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_GE(records[0].t_ns, 2 * kSecond);
  EXPECT_LT(records[0].t_ns, 3 * kSecond);
}

TEST(SystemAudioTrack, MutedBlocksAreSilentButKeepTheirLength) {
  TrackRig rig;
  ASSERT_TRUE(rig.capturer.start());
  rig.mute->store(true);
  rig.capturer.submit(TrackRig::block(kSecond, 480, 9));
  rig.mute->store(false);
  rig.capturer.submit(TrackRig::block(kSecond + 10 * kMs, 480, 9));
  ASSERT_TRUE(rig.capturer.stop());
  auto wav = read_wav(rig.path);
  ASSERT_TRUE(wav);
  using Run = std::pair<int16_t, uint64_t>;
  EXPECT_EQ(runs(*wav), (std::vector<Run>{{0, 480}, {9, 480}}));
  EXPECT_EQ(rig.records().size(), 2u);
}

TEST(SystemAudioTrack, StopRightAfterStartReportsNoData) {
  TrackRig rig;
  EXPECT_TRUE(rig.capturer.stop()) << "never started";
  ASSERT_TRUE(rig.capturer.start());
  auto stopped = rig.capturer.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), CaptureError::Kind::Encoder);
  EXPECT_EQ(stopped.error().text(),
            "encoder error: system audio captured no data (check Screen Recording permission)");
  EXPECT_TRUE(rig.capturer.stop()) << "a second stop has nothing to do";
}

TEST(SystemAudioTrack, AnUnwritableFileFailsAtStopWhileTheTimelineGoesOn) {
  TrackRig rig(SessionClock::starting_now(), "missing/audio_sys.wav");
  ASSERT_TRUE(rig.capturer.start());
  rig.capturer.submit(TrackRig::block(kSecond, 480, 1));
  rig.capturer.submit(TrackRig::block(3 * kSecond, 480, 1));
  EXPECT_EQ(rig.records().size(), 2u);
  auto stopped = rig.capturer.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), CaptureError::Kind::Io);
}

// ---------------------------------------------------------------------------
// The producer's rules

TEST(AudioTimeAnchor, FollowsTheAudioClockAndReanchorsOnBreaks) {
  pulse::AudioTimeAnchor anchor;
  EXPECT_EQ(anchor.stamp(1000 * kMs, 0.0), 1000 * kMs);
  // Arrival jitter does not reach the times: 10 ms of audio is 10 ms.
  EXPECT_EQ(anchor.stamp(1035 * kMs, 0.010), 1010 * kMs);
  EXPECT_EQ(anchor.stamp(1021 * kMs, 0.020), 1020 * kMs);
  // The same position twice still moves on by 1 ms.
  EXPECT_EQ(anchor.stamp(1030 * kMs, 0.020), 1021 * kMs);
  // A stall: the position barely moved while 300 ms passed.
  EXPECT_EQ(anchor.stamp(1330 * kMs, 0.030), 1330 * kMs);
  EXPECT_EQ(anchor.stamp(1340 * kMs, 0.040), 1340 * kMs);
  EXPECT_EQ(anchor.stamp(1390 * kMs, 0.200), 1500 * kMs);
  // Going back by less than 50 ms keeps the anchor; by more re-anchors at
  // the clock, never before the last time.
  EXPECT_EQ(anchor.stamp(1400 * kMs, 0.160), 1501 * kMs);
  EXPECT_EQ(anchor.stamp(1400 * kMs, 0.100), 1502 * kMs);
  EXPECT_EQ(anchor.stamp(1450 * kMs, 0.600), 2002 * kMs);
  // A jump of more than 2 s re-anchors at the clock too.
  EXPECT_EQ(anchor.stamp(1600 * kMs, 3.0), 2003 * kMs);
  EXPECT_EQ(anchor.stamp(1700 * kMs, 3.2), 2203 * kMs);
}

TEST(AudioTimeAnchor, ABlockIsRecordedItsAgeBeforeItArrived) {
  struct Case {
    uint64_t now_ns;
    std::optional<std::chrono::microseconds> age;
    uint64_t recorded_ns;
  };
  const Case cases[] = {
      {500 * kMs, std::nullopt, 500 * kMs},  // no timing yet: its arrival
      {500 * kMs, 120ms, 380 * kMs},         // waited in the queues
      {500 * kMs, -40ms, 540 * kMs},         // a monitor's frames, still to be played
      {100 * kMs, 300ms, 0},                 // before the session began
      {UINT64_MAX - kMs, -2000ms, UINT64_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(pulse::recorded_at(c.now_ns, c.age), c.recorded_ns) << c.now_ns;
}

// A delivery that waited for a busy loop thread is dated by when its frames
// were recorded, so it follows the frames before it; dated by its arrival,
// it would land as late as the thread was held up.
TEST(PulseRecordStream, DeliveriesAreDatedByTheServerNotByTheirArrival) {
  auto connection = pulse::Connection::open("Glimara timing test", "orvel-pa-test");
  ASSERT_TRUE(connection) << connection.error().text;
  struct Delivery {
    std::optional<int64_t> recorded_ns;
    uint64_t frames_before;
  };
  constexpr uint32_t kRate = 48000;
  std::mutex mutex;
  std::vector<Delivery> got;
  uint64_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  pulse::RecordOptions options;
  options.name = "Timing test";
  options.sample_spec = pa_sample_spec{PA_SAMPLE_S16LE, kRate, 2};
  options.device = "glimara_null.monitor";
  auto stream = pulse::RecordStream::open(
      **connection, options,
      [&](std::span<const uint8_t> bytes, pulse::RecordStream::Age age) {
        const auto now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count();
        std::lock_guard lock(mutex);
        got.push_back({age ? std::optional(now - age->count() * 1000) : std::nullopt, frames});
        frames += bytes.size() / 4;
      },
      nullptr);
  ASSERT_TRUE(stream) << stream.error().failure.text;
  auto deliveries = [&] {
    std::lock_guard lock(mutex);
    return got.size();
  };
  auto wait_for_deliveries = [&](size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (deliveries() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return deliveries() >= n;
  };
  ASSERT_TRUE(wait_for_deliveries(10));
  size_t held_from = 0;
  {
    // The loop thread cannot read while the lock is held: the server's
    // frames wait for it, as they do for a thread a busy machine holds up.
    pulse::Connection::Lock lock(**connection);
    held_from = deliveries();
    std::this_thread::sleep_for(400ms);
  }
  ASSERT_TRUE(wait_for_deliveries(held_from + 10));
  stream->reset();

  // The first dated delivery is the reference; every later one lies its
  // frames' length after it.
  std::lock_guard lock(mutex);
  size_t first = 0;
  while (first < got.size() && !got[first].recorded_ns) ++first;
  ASSERT_LT(first, held_from) << "the server never dated a delivery before the hold";
  for (size_t i = first + 1; i < got.size(); ++i) {
    ASSERT_TRUE(got[i].recorded_ns) << "delivery " << i << " has no date";
    const double expected_ms =
        (*got[first].recorded_ns +
         static_cast<double>(got[i].frames_before - got[first].frames_before) * 1e9 / kRate) /
        1e6;
    EXPECT_NEAR(*got[i].recorded_ns / 1e6, expected_ms, 20.0)
        << "delivery " << i << (i == held_from ? ", the first after the hold" : "");
  }
}

// A beep played into an output is dated, on its monitor, when the output
// plays it: the player knows that moment from its own stream's latency.
TEST(PulseRecordStream, ABeepIsDatedWhenItIsPlayed) {
  using Clock = std::chrono::steady_clock;
  constexpr uint32_t kRate = 48000;
  const auto start = Clock::now();
  auto since_start_ms = [&](Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - start).count();
  };
  // The recorder: the date of every delivery's first frame and its frames.
  auto connection = pulse::Connection::open("Glimara timing test", "orvel-pa-test");
  ASSERT_TRUE(connection) << connection.error().text;
  std::mutex mutex;
  std::vector<std::pair<double, std::vector<int16_t>>> got;  // date (ms since start), mono frames
  pulse::RecordOptions options;
  options.name = "Timing test";
  options.sample_spec = pa_sample_spec{PA_SAMPLE_S16LE, kRate, 1};
  options.device = "glimara_mic.monitor";
  auto stream = pulse::RecordStream::open(
      **connection, options,
      [&](std::span<const uint8_t> bytes, pulse::RecordStream::Age age) {
        const double now = since_start_ms(Clock::now());
        std::vector<int16_t> frames(bytes.size() / 2);
        std::memcpy(frames.data(), bytes.data(), frames.size() * 2);
        std::lock_guard lock(mutex);
        got.emplace_back(age ? now - age->count() / 1000.0 : -1e9, std::move(frames));
      },
      nullptr);
  ASSERT_TRUE(stream) << stream.error().failure.text;

  // The player: silence in 5 ms writes, then a beep whose first sample
  // plays, by its stream's account, at `played`.
  const pa_sample_spec format{PA_SAMPLE_S16LE, kRate, 1};
  const pa_buffer_attr attr{static_cast<uint32_t>(-1), kRate / 50 * 2, static_cast<uint32_t>(-1),
                            static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
  int err = 0;
  pa_simple* player = pa_simple_new(nullptr, "Glimara timing test", PA_STREAM_PLAYBACK, "glimara_mic", "beep",
                                    &format, nullptr, &attr, &err);
  ASSERT_NE(player, nullptr) << pa_strerror(err);
  std::vector<int16_t> chunk(kRate / 200);
  std::optional<double> played;
  int beep_left = 0;
  const auto beep_from = Clock::now() + 600ms;
  for (int i = 0; i < 300; ++i) {  // 1.5 s
    const pa_usec_t latency = pa_simple_get_latency(player, &err);
    ASSERT_NE(latency, static_cast<pa_usec_t>(-1)) << pa_strerror(err);
    const auto sounds = Clock::now() + std::chrono::microseconds(latency);
    if (!played && sounds >= beep_from) {
      played = since_start_ms(sounds);
      beep_left = kRate / 10;
    }
    for (auto& v : chunk) {
      v = beep_left > 0
              ? static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * (kRate / 10 - beep_left) / kRate))
              : 0;
      if (beep_left > 0) --beep_left;
    }
    ASSERT_GE(pa_simple_write(player, chunk.data(), chunk.size() * 2, &err), 0) << pa_strerror(err);
  }
  pa_simple_drain(player, &err);
  pa_simple_free(player);
  stream->reset();
  ASSERT_TRUE(played);

  // The first loud frame on the monitor, dated from its delivery.
  std::lock_guard lock(mutex);
  std::optional<double> heard;
  for (const auto& [date, frames] : got) {
    for (size_t i = 0; i < frames.size() && !heard; ++i) {
      if (std::abs(frames[i]) > 4000) {
        ASSERT_GT(date, -1e8) << "a delivery without the server's timing";
        heard = date + static_cast<double>(i) * 1000.0 / kRate;
      }
    }
  }
  ASSERT_TRUE(heard) << "the beep never reached the monitor";
  std::printf("beep played at %.1f ms, dated %.1f ms on the monitor\n", *played, *heard);
  EXPECT_NEAR(*heard, *played, 15.0);
}

TEST(SystemAudioApp, TheApplicationIsMatchedByBinaryIdOrName) {
  struct Case {
    pulse::SinkInputInfo input;
    const char* app;
    bool matches;
  };
  auto input = [](std::string binary, std::string id, std::string name) {
    return pulse::SinkInputInfo{1, 0, false, std::move(binary), std::move(id), std::move(name)};
  };
  const Case cases[] = {
      {input("firefox", "", "Firefox"), "Firefox", true},
      {input("chrome", "", "Google Chrome"), "Google-chrome", true},
      {input("totem", "org.gnome.Totem", "Videos"), "org.gnome.Totem", true},
      {input("paplay", "", "Tone Alpha"), "tone_alpha", true},
      {input("vlc", "", "VLC media player"), "vlc", true},
      {input("vlc", "", "VLC media player"), "VLC media", false},
      {input("firefox", "", "Firefox"), "firefox-esr", false},
      {input("firefox", "", "Firefox"), "", false},
      {input("", "", ""), "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pulse::sink_input_matches_app(c.input, c.app), c.matches)
        << c.app << " / " << c.input.process_binary << " / " << c.input.app_name;
  }
}

TEST(SystemAudioApp, ThePlayingStreamWithTheLowestIndexIsRecorded) {
  auto input = [](uint32_t index, bool corked, std::string name) {
    return pulse::SinkInputInfo{index, 0, corked, "player", "", std::move(name)};
  };
  std::vector<pulse::SinkInputInfo> inputs = {input(9, false, "Other"), input(7, true, "Mine"),
                                              input(8, false, "Mine"), input(5, false, "Mine")};
  EXPECT_EQ(pulse::pick_sink_input(inputs, "mine")->index, 5u);
  inputs.pop_back();
  EXPECT_EQ(pulse::pick_sink_input(inputs, "mine")->index, 8u);
  inputs.pop_back();
  EXPECT_EQ(pulse::pick_sink_input(inputs, "mine")->index, 7u) << "a paused stream is better than none";
  EXPECT_FALSE(pulse::pick_sink_input(inputs, "nobody"));
}

// ---------------------------------------------------------------------------
// The producer on a real server

// The recording session's side: the capturer behind a mutex, fed by the sink.
struct Session {
  explicit Session(const std::filesystem::path& path)
      : clock(SessionClock::starting_now()), track(std::make_shared<Track>(path, clock, timeline.first)) {}

  struct Track {
    Track(const std::filesystem::path& path, SessionClock clock, Sender<TimelineSample> timeline)
        : capturer(path, clock, nullptr, std::move(timeline)) {}
    std::mutex mutex;
    SystemAudioCapturer capturer;
    uint64_t blocks = 0;
    std::vector<double> heard;  // the left channel of every block, as delivered
  };

  std::shared_ptr<SharedAudioSink> sink() {
    return share_audio_sink([track = track](AudioBlock block) {
      std::lock_guard lock(track->mutex);
      ++track->blocks;
      for (size_t i = 0; i < block.samples.size(); i += block.channels)
        track->heard.push_back(block.samples[i]);
      track->capturer.submit(std::move(block));
    });
  }

  // Whether the last 300 ms delivered carry a tone of `frequency`.
  bool hears(double frequency) {
    std::lock_guard lock(track->mutex);
    const size_t span = 14400;
    if (track->heard.size() < span) return false;
    std::vector<double> recent(track->heard.end() - span, track->heard.end());
    return audio_test::tone_share(recent, 48000, frequency) > 0.6;
  }

  uint64_t blocks() {
    std::lock_guard lock(track->mutex);
    return track->blocks;
  }

  const std::vector<TimelineSample::Audio>& records() {
    while (auto s = timeline.second.try_recv()) records_.push_back(std::get<TimelineSample::Audio>(s->value));
    return records_;
  }

  // The idle null sink may take up to two seconds to render its first block.
  bool wait_for_audio() {
    return audio_test::eventually([&] { return !records().empty(); }, 5s);
  }

  double seconds_since_first(uint64_t t_ns) {
    return static_cast<double>(t_ns - records().front().t_ns) / 1e9;
  }

  CaptureResult<> stop() {
    std::lock_guard lock(track->mutex);
    return track->capturer.stop();
  }

  SessionClock clock;
  std::pair<Sender<TimelineSample>, Receiver<TimelineSample>> timeline = make_channel<TimelineSample>();
  std::shared_ptr<Track> track;
  std::vector<TimelineSample::Audio> records_;
};

class SystemAudioCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    pulse_ = audio_test::PrivatePulse::start();
    ASSERT_NE(pulse_, nullptr);
    ASSERT_TRUE(session_.track->capturer.start());
  }

  std::filesystem::path path() const { return dir_ / "audio_sys.wav"; }

  // Plays a tone into `sink` as application `app` and waits until the
  // server plays it.
  std::optional<audio_test::Child> play_tone(double frequency, const std::string& app,
                                             const std::string& sink = "glimara_null") {
    auto file = dir_ / (app + std::to_string(static_cast<int>(frequency)) + ".wav");
    audio_test::write_tone(file, frequency, 20.0, 44100, 2, 0.3);
    auto player = audio_test::play(file, sink, app);
    bool playing = audio_test::eventually(
        [&] {
          auto inputs = pulse_->pactl({"list", "sink-inputs"});
          return inputs && inputs->find("application.name = \"" + app + "\"") != std::string::npos;
        },
        5s);
    EXPECT_TRUE(playing) << app;
    return player;
  }

  audio_test::Wav finish(PulseMonitorStream& producer) {
    producer.stop();
    auto stopped = session_.stop();
    EXPECT_TRUE(stopped) << stopped.error().text();
    auto wav = read_wav(path());
    EXPECT_TRUE(wav);
    if (!wav) return {};
    EXPECT_EQ(wav->sample_rate, 48000u);
    EXPECT_EQ(wav->channels, 2);
    EXPECT_EQ(wav->byte_rate, 192000u);
    EXPECT_EQ(wav->riff_size, wav->file_size - 8);
    EXPECT_EQ(wav->data_size, wav->file_size - 44);
    return *wav;
  }

  std::unique_ptr<audio_test::PrivatePulse> pulse_;
  TempDir dir_;
  Session session_{dir_ / "audio_sys.wav"};
};

// As in the microphone tests: a busy machine may hand buffers over late
// enough to count as stalls, and players may underrun.
constexpr double kLengthTolerance = 0.5;
constexpr double kPresent = 0.6;
constexpr double kAbsent = 0.02;

TEST_F(SystemAudioCapture, RecordsEveryApplicationFromTheDefaultOutput) {
  auto alpha = play_tone(440, "Tone Alpha");
  auto beta = play_tone(1500, "Tone Beta");
  PulseMonitorStream producer(session_.clock);
  ASSERT_TRUE(producer.start(session_.sink(), std::nullopt));
  ASSERT_TRUE(session_.wait_for_audio());
  std::this_thread::sleep_for(1200ms);
  const uint64_t stop_t = session_.clock.t_ns();
  auto wav = finish(producer);

  EXPECT_NEAR(wav.seconds(), session_.seconds_since_first(stop_t), kLengthTolerance);
  auto left = wav.channel(0, 4800);
  // Two tones of equal strength: about half the power each.
  EXPECT_GT(audio_test::tone_share(left, 48000, 440), kPresent / 3);
  EXPECT_GT(audio_test::tone_share(left, 48000, 1500), kPresent / 3);
  for (const TimelineSample::Audio& r : session_.records()) {
    EXPECT_EQ(r.track, TrackKind::System);
    EXPECT_EQ(r.sample_rate, 48000u);
    EXPECT_EQ(r.channels, 2);
  }
}

TEST_F(SystemAudioCapture, OneApplicationIsRecordedAlone) {
  auto alpha = play_tone(440, "Tone Alpha");
  auto beta = play_tone(1500, "Tone Beta");
  PulseMonitorStream producer(session_.clock);
  ASSERT_TRUE(producer.start(session_.sink(), "tone-alpha"));
  ASSERT_TRUE(session_.wait_for_audio());
  std::this_thread::sleep_for(1000ms);
  auto wav = finish(producer);

  auto left = wav.channel(0, 4800);
  EXPECT_GT(audio_test::tone_share(left, 48000, 440), kPresent);
  EXPECT_LT(audio_test::tone_share(left, 48000, 1500), kAbsent);
}

TEST_F(SystemAudioCapture, AnApplicationThatPlaysNothingFallsBackToEveryApplication) {
  auto beta = play_tone(1500, "Tone Beta");
  PulseMonitorStream producer(session_.clock);
  auto started = producer.start(session_.sink(), "Silent App");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), CaptureError::Kind::TargetUnavailable);
  EXPECT_EQ(started.error().text(), "capture target unavailable: no running app found (Silent App)");
  EXPECT_FALSE(producer.running());

  testing::internal::CaptureStderr();
  auto fell_back = producer.start_or_fall_back(session_.sink(), "Silent App");
  std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(fell_back) << fell_back.error().text();
  EXPECT_NE(said.find("system audio of the chosen application failed, recording every application instead: "
                      "capture target unavailable: no running app found (Silent App)\n"),
            std::string::npos)
      << said;
  ASSERT_TRUE(session_.wait_for_audio());
  std::this_thread::sleep_for(500ms);
  auto wav = finish(producer);
  EXPECT_GT(audio_test::tone_share(wav.channel(0, 4800), 48000, 1500), kPresent);
}

TEST_F(SystemAudioCapture, TheApplicationsNextStreamTakesOverAfterAGap) {
  auto first = play_tone(440, "Tone Alpha");
  PulseMonitorStream producer(session_.clock);
  ASSERT_TRUE(producer.start(session_.sink(), "Tone Alpha"));
  ASSERT_TRUE(session_.wait_for_audio());
  std::this_thread::sleep_for(600ms);
  const uint64_t gap_t = session_.clock.t_ns();
  first.reset();
  std::this_thread::sleep_for(600ms);
  auto other = play_tone(1500, "Tone Beta");
  auto second = play_tone(880, "Tone Alpha");
  ASSERT_TRUE(audio_test::eventually([&] { return session_.hears(880); }, 5s));
  std::this_thread::sleep_for(500ms);
  const uint64_t stop_t = session_.clock.t_ns();
  auto wav = finish(producer);

  // The gap is padded, so the track still lines up with the clock.
  EXPECT_NEAR(wav.seconds(), session_.seconds_since_first(stop_t), kLengthTolerance);
  const auto gap_at = static_cast<uint64_t>(session_.seconds_since_first(gap_t) * 48000);
  EXPECT_GT(audio_test::tone_share(wav.channel(0, 4800, gap_at - 4800), 48000, 440), kPresent);
  auto tail = wav.channel(0, wav.frames() - 24000);
  EXPECT_GT(audio_test::tone_share(tail, 48000, 880), kPresent);
  EXPECT_LT(audio_test::tone_share(tail, 48000, 1500), kAbsent);
}

TEST_F(SystemAudioCapture, SwitchingTheDefaultOutputIsFollowed) {
  // The old output stays silent; the new one plays a tone. (Nothing plays on
  // the old one because the server would move such streams to the new
  // default along with the recording.)
  PulseMonitorStream producer(session_.clock);
  ASSERT_TRUE(producer.start(session_.sink(), std::nullopt));
  ASSERT_TRUE(session_.wait_for_audio());
  auto headphones = play_tone(880, "Tone Beta", "glimara_mic");
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(pulse_->pactl({"set-default-sink", "glimara_mic"}));
  const uint64_t switch_t = session_.clock.t_ns();
  ASSERT_TRUE(audio_test::eventually([&] { return session_.hears(880); }, 5s));
  std::this_thread::sleep_for(500ms);
  auto wav = finish(producer);

  // (Well before the switch: a late buffer may have shifted the track.)
  const auto switch_at = static_cast<uint64_t>(session_.seconds_since_first(switch_t) * 48000);
  EXPECT_EQ(audio_test::rms(wav.channel(0, 0, switch_at - 24000)), 0.0);
  EXPECT_GT(audio_test::tone_share(wav.channel(0, wav.frames() - 24000), 48000, 880), kPresent);
}

TEST_F(SystemAudioCapture, NothingReachesTheSinkAfterStop) {
  auto alpha = play_tone(440, "Tone Alpha");
  PulseMonitorStream producer(session_.clock);
  producer.stop();  // nothing to stop yet
  ASSERT_TRUE(producer.start(session_.sink(), std::nullopt));
  EXPECT_TRUE(producer.running());
  ASSERT_TRUE(session_.wait_for_audio());
  producer.stop();
  producer.stop();
  EXPECT_FALSE(producer.running());
  const uint64_t blocks = session_.blocks();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(session_.blocks(), blocks);
  EXPECT_TRUE(session_.stop());
}

TEST_F(SystemAudioCapture, NoServerFailsTheStart) {
  audio_test::NoServer no_server;
  PulseMonitorStream producer(session_.clock);
  auto started = producer.start(session_.sink(), std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), CaptureError::Kind::Encoder);
  EXPECT_TRUE(started.error().text().starts_with("encoder error: failed to start system audio capture: "))
      << started.error().text();
  EXPECT_FALSE(producer.running());
}

}  // namespace
}  // namespace orvel_capture
