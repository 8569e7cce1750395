// The microphone track: conversions and gap padding of the input feed, and
// the capturer against a real PulseAudio server whose default input is the
// monitor of the null sink "glimara_mic", into which the tests play tones.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>

#include "audio_fixture.hpp"
#include "capture/mic.hpp"

namespace orvel_capture {
namespace {

using namespace std::chrono_literals;
using audio_test::PrivatePulse;
using audio_test::read_wav;
using audio_test::TempDir;

// ---------------------------------------------------------------------------
// Conversions

TEST(MicConversion, FloatIsClampedScaledAndTruncated) {
  struct Case {
    float in;
    int16_t out;
  };
  const Case cases[] = {{1.5f, 32767},      {1.0f, 32767},
                        {0.5f, 16383},      {-1.0f, -32767},
                        {-7.0f, -32767},    {-0.5f, -16383},
                        {1e-6f, 0},         {0.0f, 0},
                        {std::nanf(""), 0}, {std::numeric_limits<float>::infinity(), 32767}};
  for (const Case& c : cases) EXPECT_EQ(mic::from_f32(c.in), c.out) << c.in;
}

TEST(MicConversion, UnsignedHasItsTopBitFlipped) {
  EXPECT_EQ(mic::from_u16(0), -32768);
  EXPECT_EQ(mic::from_u16(32768), 0);
  EXPECT_EQ(mic::from_u16(65535), 32767);
}

// ---------------------------------------------------------------------------
// The feed: what the data callback does with each buffer

constexpr uint64_t kSecond = 1'000'000'000;

std::vector<uint8_t> bytes_of(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

struct FeedRig {
  explicit FeedRig(MicFormat format) : FeedRig(format, make_channel<wav::SampleBlock>()) {}

  FeedRig(MicFormat format, std::pair<Sender<wav::SampleBlock>, Receiver<wav::SampleBlock>> track)
      : timeline_channel(make_channel<TimelineSample>()),
        blocks(std::move(track.second)),
        feed(format, std::move(track.first), timeline_channel.first, muted) {}

  // Every block queued so far, in order.
  std::vector<wav::SampleBlock> drain() {
    std::vector<wav::SampleBlock> out;
    while (auto b = blocks.try_recv()) out.push_back(std::move(*b));
    return out;
  }
  std::vector<TimelineSample> timeline() {
    std::vector<TimelineSample> out;
    while (auto s = timeline_channel.second.try_recv()) out.push_back(*s);
    return out;
  }

  std::shared_ptr<std::atomic<bool>> muted = std::make_shared<std::atomic<bool>>(false);
  std::pair<Sender<TimelineSample>, Receiver<TimelineSample>> timeline_channel;
  Receiver<wav::SampleBlock> blocks;
  mic::MicFeed feed;
};

TEST(MicFeed, FallingBehindTheClockPadsOneSilentBlockBeforeTheBuffer) {
  // 48 kHz mono: after 1 s of audio, the next buffer arrives 1.25 s after the first.
  FeedRig rig({48000, 1});
  std::vector<int16_t> second_of_audio(48000, 7);
  rig.feed.deliver(kSecond, mic::SampleFormat::I16, bytes_of(second_of_audio));
  rig.feed.deliver(kSecond + kSecond * 5 / 4, mic::SampleFormat::I16, bytes_of({1, 2, 3}));

  auto blocks = rig.drain();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].size(), 48000u);
  EXPECT_EQ(blocks[1], wav::SampleBlock(12000, 0));
  EXPECT_EQ(blocks[2], (wav::SampleBlock{1, 2, 3}));
  EXPECT_EQ(rig.feed.written(), 48000u + 12000u + 3u);

  // One timing record per buffer, none for the padding.
  auto timeline = rig.timeline();
  ASSERT_EQ(timeline.size(), 2u);
  EXPECT_EQ(timeline[0], TimelineSample(TimelineSample::Audio{TrackKind::Mic, kSecond, 48000, 48000, 1}));
  EXPECT_EQ(timeline[1],
            TimelineSample(TimelineSample::Audio{TrackKind::Mic, kSecond + kSecond * 5 / 4, 3, 48000, 1}));
}

TEST(MicFeed, LongGapsArePaddedInWholeFrameBlocksOfAtMost48000Samples) {
  struct Case {
    MicFormat format;
    uint64_t padding_frames;
    std::vector<size_t> blocks;
  };
  const Case cases[] = {
      // Two seconds of stereo at 48 kHz: four full blocks.
      {{48000, 2}, 96000, {48000, 48000, 48000, 48000}},
      // 7 channels do not divide 48000: blocks hold 6857 whole frames.
      {{8000, 7}, 8000, {47999, 8001}},
      // On time: nothing.
      {{48000, 2}, 0, {}},
  };
  for (const Case& c : cases) {
    FeedRig rig(c.format);
    std::vector<int16_t> frame(c.format.channels, 1);
    rig.feed.deliver(1, mic::SampleFormat::I16, bytes_of(frame));
    // The second buffer comes when the clock stands `padding_frames` past
    // the one frame written.
    const uint64_t rate = c.format.sample_rate;
    const uint64_t due = ((1 + c.padding_frames) * kSecond + rate - 1) / rate;
    rig.feed.deliver(1 + due, mic::SampleFormat::I16, bytes_of(frame));
    auto blocks = rig.drain();
    ASSERT_EQ(blocks.size(), c.blocks.size() + 2) << c.format.channels << " channels";
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      EXPECT_EQ(blocks[i + 1].size(), c.blocks[i]);
      EXPECT_EQ(blocks[i + 1].size() % c.format.channels, 0u) << "a padding block splits a frame";
      EXPECT_EQ(blocks[i + 1], wav::SampleBlock(c.blocks[i], 0));
    }
    EXPECT_EQ(blocks.back(), wav::SampleBlock(frame.begin(), frame.end()));
    EXPECT_EQ(rig.feed.written(), (2 + c.padding_frames) * c.format.channels);
  }
}

TEST(MicFeed, EarlyBuffersAndTheFirstBufferAreNeverPadded) {
  FeedRig rig({48000, 1});
  rig.feed.deliver(5 * kSecond, mic::SampleFormat::I16, bytes_of({1}));
  rig.feed.deliver(4 * kSecond, mic::SampleFormat::I16, bytes_of({2}));  // earlier than the first
  auto blocks = rig.drain();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], wav::SampleBlock{1});
  EXPECT_EQ(blocks[1], wav::SampleBlock{2});
}

TEST(MicFeed, MutedBuffersBecomeZerosOfTheSameLength) {
  FeedRig rig({44100, 2});
  rig.muted->store(true);
  std::vector<float> floats = {0.5f, -0.5f, 1.0f, -1.0f};
  std::vector<uint8_t> bytes(floats.size() * 4);
  std::memcpy(bytes.data(), floats.data(), bytes.size());
  rig.feed.deliver(1, mic::SampleFormat::F32, bytes);
  rig.muted->store(false);
  rig.feed.deliver(2, mic::SampleFormat::F32, bytes);
  auto blocks = rig.drain();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], wav::SampleBlock(4, 0));
  EXPECT_EQ(blocks[1], (wav::SampleBlock{16383, -16383, 32767, -32767}));
  // A muted buffer still has its timing record.
  EXPECT_EQ(rig.timeline().size(), 2u);
}

TEST(MicFeed, PaddingStopsWhenTheWriterIsGone) {
  FeedRig rig({48000, 1});
  rig.feed.deliver(1, mic::SampleFormat::I16, bytes_of({1}));
  { Receiver<wav::SampleBlock> gone = std::move(rig.blocks); }
  rig.feed.deliver(1 + kSecond, mic::SampleFormat::I16, bytes_of({2}));
  // No padding was counted, only the two buffers.
  EXPECT_EQ(rig.feed.written(), 2u);
  EXPECT_EQ(rig.timeline().size(), 2u);
}

// ---------------------------------------------------------------------------
// The capturer on a real server

class MicCapture : public ::testing::Test {
 protected:
  void SetUp() override { start_server({}); }

  void start_server(const audio_test::MicSinkSpec& sink) {
    pulse_.reset();
    pulse_ = PrivatePulse::start(sink);
    ASSERT_NE(pulse_, nullptr);
  }

  MicCapturer make_capturer(std::optional<std::filesystem::path> file = std::nullopt) {
    return MicCapturer(file.value_or(path()), clock_.start(), muted_, timeline_.first);
  }

  std::filesystem::path path() const { return dir_ / "audio_mic.wav"; }

  // Plays a tone into the microphone's sink and waits until the server has it.
  std::optional<audio_test::Child> play_tone(double frequency, uint32_t rate = 44100, uint16_t channels = 2) {
    auto file = dir_ / ("tone" + std::to_string(static_cast<int>(frequency)) + ".wav");
    audio_test::write_tone(file, frequency, 20.0, rate, channels);
    auto player = audio_test::play(file, "glimara_mic");
    bool playing = audio_test::eventually(
        [&] {
          auto inputs = pulse_->pactl({"list", "short", "sink-inputs"});
          return inputs && !inputs->empty();
        },
        5s);
    EXPECT_TRUE(playing);
    return player;
  }

  // Collects the timing records sent so far.
  const std::vector<TimelineSample::Audio>& records() {
    while (auto s = timeline_.second.try_recv())
      records_.push_back(std::get<TimelineSample::Audio>(s->value));
    return records_;
  }

  // Waits for the first buffer: an idle null sink may take up to two seconds
  // to render its first small block.
  bool wait_for_audio() {
    return audio_test::eventually([&] { return !records().empty(); }, 5s);
  }

  // Seconds of track between the first buffer and session time `t_ns`.
  double track_seconds_at(uint64_t t_ns) { return static_cast<double>(t_ns - records().front().t_ns) / 1e9; }

  std::unique_ptr<PrivatePulse> pulse_;
  TempDir dir_;
  SessionClock clock_ = SessionClock::starting_now();
  std::shared_ptr<std::atomic<bool>> muted_ = std::make_shared<std::atomic<bool>>(false);
  std::pair<Sender<TimelineSample>, Receiver<TimelineSample>> timeline_ = make_channel<TimelineSample>();
  std::vector<TimelineSample::Audio> records_;
};

// The track's length against the session time it covers. Normally it is
// within a few buffers; on a very busy machine the server may hand buffers
// over more than 250 ms late, which counts as a stall and is padded.
constexpr double kLengthTolerance = 0.5;
// Tone checks: the tone's share of the signal's power. Underruns of the
// player on a busy machine leave short holes, so "present" is well below 1.
constexpr double kPresent = 0.6;
constexpr double kAbsent = 0.02;

void expect_consistent_header(const audio_test::Wav& wav, uint32_t rate, uint16_t channels) {
  EXPECT_EQ(wav.format, 1);
  EXPECT_EQ(wav.bits, 16);
  EXPECT_EQ(wav.sample_rate, rate);
  EXPECT_EQ(wav.channels, channels);
  EXPECT_EQ(wav.byte_rate, rate * channels * 2);
  EXPECT_EQ(wav.block_align, channels * 2);
  EXPECT_EQ(wav.riff_size, wav.file_size - 8);
  EXPECT_EQ(wav.data_size, wav.file_size - 44);
}

TEST_F(MicCapture, RecordsTheToneAtTheInputsOwnFormat) {
  auto player = play_tone(440);
  MicCapturer capturer = make_capturer();
  ASSERT_TRUE(capturer.start()) << "start failed";
  EXPECT_EQ(capturer.format(), (MicFormat{44100, 2}));
  ASSERT_TRUE(wait_for_audio());
  std::this_thread::sleep_for(1200ms);
  const uint64_t stop_t = clock_.t_ns();
  auto stopped = capturer.stop();
  ASSERT_TRUE(stopped) << stopped.error().text();

  auto wav = read_wav(path());
  ASSERT_TRUE(wav);
  expect_consistent_header(*wav, 44100, 2);
  EXPECT_NEAR(wav->seconds(), track_seconds_at(stop_t), kLengthTolerance);
  for (uint16_t c = 0; c < 2; ++c) {
    auto signal = wav->channel(c, 4410);
    EXPECT_GT(audio_test::tone_share(signal, 44100, 440), kPresent);
    EXPECT_LT(audio_test::tone_share(signal, 44100, 1000), kAbsent);
    EXPECT_GT(audio_test::rms(signal), 5000);
  }

  // One timing record per buffer, in time order; together with the little
  // padding they make up the track.
  uint64_t frames = 0, last_t = 0;
  for (const TimelineSample::Audio& r : records()) {
    EXPECT_EQ(r.track, TrackKind::Mic);
    EXPECT_EQ(r.sample_rate, 44100u);
    EXPECT_EQ(r.channels, 2);
    EXPECT_GT(r.t_ns, last_t);
    last_t = r.t_ns;
    frames += r.samples;
  }
  EXPECT_LE(frames, wav->frames());
  // A steady input is padded only where the server handed a buffer over
  // late, which a loaded machine does: the padding stays within the length
  // tolerance.
  EXPECT_LT(static_cast<double>(wav->frames() - frames), kLengthTolerance * 44100)
      << "more padding than a stall explains on a steady input";
  // The format stays after stop.
  EXPECT_EQ(capturer.format(), (MicFormat{44100, 2}));
}

TEST_F(MicCapture, ReadsAFloatInputAsFloat) {
  start_server({"float32le", 48000, 1});
  auto player = play_tone(1000, 48000, 1);
  MicCapturer capturer = make_capturer();
  ASSERT_TRUE(capturer.start());
  EXPECT_EQ(capturer.format(), (MicFormat{48000, 1}));
  ASSERT_TRUE(wait_for_audio());
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(capturer.stop());
  auto wav = read_wav(path());
  ASSERT_TRUE(wav);
  expect_consistent_header(*wav, 48000, 1);
  auto signal = wav->channel(0, 4800);
  EXPECT_GT(audio_test::tone_share(signal, 48000, 1000), kPresent);
  // Half of full scale, truncated rather than rounded: peaks of 16383.
  double peak = 0;
  for (double x : signal) peak = std::max(peak, std::abs(x));
  EXPECT_NEAR(peak, 16383, 40);
}

TEST_F(MicCapture, MutedFromStartToStopWritesSilenceOfTheFullLength) {
  auto player = play_tone(440);
  muted_->store(true);
  MicCapturer capturer = make_capturer();
  ASSERT_TRUE(capturer.start());
  ASSERT_TRUE(wait_for_audio());
  std::this_thread::sleep_for(1000ms);
  const uint64_t stop_t = clock_.t_ns();
  ASSERT_TRUE(capturer.stop());
  auto wav = read_wav(path());
  ASSERT_TRUE(wav);
  EXPECT_NEAR(wav->seconds(), track_seconds_at(stop_t), kLengthTolerance);
  EXPECT_GT(wav->seconds(), 0.8);
  EXPECT_EQ(audio_test::rms(wav->channel(0)), 0.0);
  EXPECT_EQ(audio_test::rms(wav->channel(1)), 0.0);
}

TEST_F(MicCapture, UnmutingMidwayLetsTheToneIn) {
  auto player = play_tone(440);
  muted_->store(true);
  MicCapturer capturer = make_capturer();
  ASSERT_TRUE(capturer.start());
  ASSERT_TRUE(wait_for_audio());
  std::this_thread::sleep_for(600ms);
  muted_->store(false);
  const uint64_t unmute_t = clock_.t_ns();
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(capturer.stop());
  auto wav = read_wav(path());
  ASSERT_TRUE(wav);
  const auto at = static_cast<uint64_t>(track_seconds_at(unmute_t) * 44100);
  EXPECT_EQ(audio_test::rms(wav->channel(0, 0, at - 4410)), 0.0);
  EXPECT_GT(audio_test::tone_share(wav->channel(0, at + 6615), 44100, 440), kPresent);
}

TEST_F(MicCapture, AStalledInputIsPaddedSoTheTrackKeepsTime) {
  auto player = play_tone(440);
  MicCapturer capturer = make_capturer();
  ASSERT_TRUE(capturer.start());
  ASSERT_TRUE(wait_for_audio());
  std::this_thread::sleep_for(500ms);
  // A suspended sink stops feeding its monitor: the input stalls.
  const uint64_t suspend_t = clock_.t_ns();
  ASSERT_TRUE(pulse_->pactl({"suspend-sink", "glimara_mic", "1"}));
  std::this_thread::sleep_for(1000ms);
  ASSERT_TRUE(pulse_->pactl({"suspend-sink", "glimara_mic", "0"}));
  const uint64_t resume_t = clock_.t_ns();
  std::this_thread::sleep_for(800ms);
  const uint64_t stop_t = clock_.t_ns();
  ASSERT_TRUE(capturer.stop());

  auto wav = read_wav(path());
  ASSERT_TRUE(wav);
  EXPECT_NEAR(wav->seconds(), track_seconds_at(stop_t), kLengthTolerance);
  // Silence fills the stall: the longest silent stretch lasts about as long
  // as the suspension, with the tone before and after it. (Found by content:
  // a late buffer before the stall may have shifted the track a little.)
  const double stall = static_cast<double>(resume_t - suspend_t) / 1e9;
  uint64_t best_from = 0, best_length = 0;
  for (uint64_t f = 0, from = 0; f <= wav->frames(); ++f) {
    if (f < wav->frames() && wav->samples[f * 2] == 0 && wav->samples[f * 2 + 1] == 0) continue;
    if (f - from > best_length) best_from = from, best_length = f - from;
    from = f + 1;
  }
  // The sink was suspended for at least the 1 s slept and at most the time
  // between the two commands.
  EXPECT_GT(best_length / 44100.0, 0.8);
  EXPECT_LT(best_length / 44100.0, stall + 0.3);
  const uint64_t tenth = 4410;
  ASSERT_GT(best_from, 2 * tenth);
  EXPECT_GT(audio_test::tone_share(wav->channel(0, tenth, best_from - tenth), 44100, 440), kPresent);
  EXPECT_GT(audio_test::tone_share(wav->channel(0, best_from + best_length + tenth), 44100, 440), kPresent);
}

TEST_F(MicCapture, AnInputThatNeverDeliversFailsAtStopWithAHeaderOnlyFile) {
  ASSERT_TRUE(pulse_->pactl({"suspend-sink", "glimara_mic", "1"}));
  MicCapturer capturer = make_capturer();
  ASSERT_TRUE(capturer.start());
  std::this_thread::sleep_for(300ms);
  auto stopped = capturer.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(),
            "encoder error: microphone captured no data (check Microphone permission)");
  EXPECT_EQ(std::filesystem::file_size(path()), 44u);
}

TEST_F(MicCapture, AnInputThatGoesAwayIsReportedAtStopAfterTheFileIsComplete) {
  auto player = play_tone(440);
  MicCapturer capturer = make_capturer();
  ASSERT_TRUE(capturer.start());
  ASSERT_TRUE(wait_for_audio());
  std::this_thread::sleep_for(500ms);
  auto modules = pulse_->pactl({"list", "short", "modules"});
  ASSERT_TRUE(modules);
  std::string index;
  std::istringstream lines(*modules);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("sink_name=glimara_mic") != std::string::npos) index = line.substr(0, line.find('\t'));
  }
  ASSERT_FALSE(index.empty());
  const uint64_t gone_t = clock_.t_ns();
  ASSERT_TRUE(pulse_->pactl({"unload-module", index}));
  std::this_thread::sleep_for(300ms);

  auto stopped = capturer.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(
      stopped.error().text(),
      "encoder error: microphone capture error: The requested device is no longer available. For example, "
      "it has been unplugged.");
  auto wav = read_wav(path());
  ASSERT_TRUE(wav);
  expect_consistent_header(*wav, 44100, 2);
  EXPECT_NEAR(wav->seconds(), track_seconds_at(gone_t), kLengthTolerance);
}

TEST_F(MicCapture, NoServerMeansNoMicrophoneAndNoFile) {
  audio_test::NoServer no_server;
  MicCapturer capturer = make_capturer();
  auto started = capturer.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), CaptureError::Kind::TargetUnavailable);
  EXPECT_EQ(started.error().text(), "capture target unavailable: no microphone device is available");
  EXPECT_FALSE(std::filesystem::exists(path()));
  EXPECT_FALSE(capturer.format());
  // Nothing runs, so stopping succeeds.
  EXPECT_TRUE(capturer.stop());
}

TEST_F(MicCapture, StopWithoutStartAndASecondStopSucceed) {
  MicCapturer capturer = make_capturer();
  EXPECT_TRUE(capturer.stop());
  auto player = play_tone(440);
  ASSERT_TRUE(capturer.start());
  ASSERT_TRUE(wait_for_audio());
  EXPECT_TRUE(capturer.stop());
  EXPECT_TRUE(capturer.stop());
}

TEST_F(MicCapture, AnUnwritableTrackReportsTheWritersError) {
  auto player = play_tone(440);
  MicCapturer capturer = make_capturer(dir_ / "missing" / "audio_mic.wav");
  ASSERT_TRUE(capturer.start());
  ASSERT_TRUE(wait_for_audio());
  auto stopped = capturer.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), CaptureError::Kind::Io);
}

TEST_F(MicCapture, DroppingARunningCapturerFinishesTheFile) {
  auto player = play_tone(440);
  {
    MicCapturer capturer = make_capturer();
    ASSERT_TRUE(capturer.start());
    ASSERT_TRUE(wait_for_audio());
    std::this_thread::sleep_for(300ms);
  }
  auto wav = read_wav(path());
  ASSERT_TRUE(wav);
  expect_consistent_header(*wav, 44100, 2);
  EXPECT_GT(wav->seconds(), 0.2);
}

// ---------------------------------------------------------------------------
// The Bluetooth check

TEST_F(MicCapture, BluetoothIsTheDefaultInputsBus) {
  EXPECT_FALSE(orvel_default_mic_is_bluetooth());
  ASSERT_TRUE(pulse_->pactl({"load-module", "module-remap-source", "source_name=headset",
                             "master=glimara_mic.monitor", "source_properties=device.bus=bluetooth"}));
  ASSERT_TRUE(pulse_->pactl({"set-default-source", "headset"}));
  EXPECT_TRUE(orvel_default_mic_is_bluetooth());
  audio_test::NoServer no_server;
  EXPECT_FALSE(orvel_default_mic_is_bluetooth());
}

}  // namespace
}  // namespace orvel_capture
