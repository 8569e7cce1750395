#include "capture/system_audio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace orvel_capture {

namespace {

constexpr uint64_t kNanosPerSecond = 1'000'000'000;
// Silence goes out in blocks of at most one second.
constexpr uint64_t kMaxPadFrames = system_audio::kTrackRate;

uint64_t mul_sat(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

uint64_t add_sat(uint64_t a, uint64_t b) {
  uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

int16_t round_to_i16(float value) {
  return static_cast<int16_t>(std::clamp(std::round(value), -32768.0f, 32767.0f));
}

}  // namespace

namespace system_audio {

std::vector<int16_t> to_stereo(const std::vector<int16_t>& samples, uint16_t channels) {
  std::vector<int16_t> stereo;
  if (channels == 1) {
    stereo.reserve(samples.size() * 2);
    for (int16_t s : samples) stereo.insert(stereo.end(), {s, s});
  } else if (channels == 2) {
    stereo = samples;
  } else if (channels > 2) {
    stereo.reserve((samples.size() / channels + 1) * 2);
    for (size_t i = 0; i < samples.size(); i += channels) {
      stereo.push_back(samples[i]);
      stereo.push_back(i + 1 < samples.size() ? samples[i + 1] : int16_t{0});
    }
  }
  return stereo;
}

std::vector<int16_t> resample_to_track_rate(std::vector<int16_t> stereo, uint32_t rate) {
  if (rate == kTrackRate || rate == 0) return stereo;
  const uint64_t frames_in = stereo.size() / 2;
  if (frames_in == 0) return {};
  const uint64_t frames_out = std::max<uint64_t>(mul_sat(frames_in, kTrackRate) / rate, 1);
  std::vector<int16_t> out;
  out.reserve(frames_out * 2);
  for (uint64_t j = 0; j < frames_out; ++j) {
    double p = static_cast<double>(rate) * static_cast<double>(j) / kTrackRate;
    uint64_t i0 = std::min(static_cast<uint64_t>(std::floor(p)), frames_in - 1);
    uint64_t i1 = std::min(i0 + 1, frames_in - 1);
    auto f = static_cast<float>(p - static_cast<double>(i0));
    for (uint64_t c = 0; c < 2; ++c) {
      float x0 = stereo[i0 * 2 + c];
      float x1 = stereo[i1 * 2 + c];
      out.push_back(round_to_i16(x0 + (x1 - x0) * f));
    }
  }
  return out;
}

int16_t from_float(float sample) {
  if (std::isnan(sample)) return 0;
  return round_to_i16(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
}

}  // namespace system_audio

SystemAudioCapturer::SystemAudioCapturer(std::filesystem::path path, SessionClock clock,
                                         std::shared_ptr<std::atomic<bool>> mute,
                                         std::optional<Sender<TimelineSample>> timeline)
    : path_(std::move(path)),
      clock_(clock),
      mute_(mute ? std::move(mute) : std::make_shared<std::atomic<bool>>(false)),
      timeline_(std::move(timeline)) {}

SystemAudioCapturer::~SystemAudioCapturer() { (void)stop(); }

CaptureResult<> SystemAudioCapturer::start() {
  auto [sender, receiver] = make_channel<wav::SampleBlock>();
  cut_at_ns_.reset();
  wav::WavWriterOptions options;
  options.on_trouble = trouble_hook_;
  auto writer = wav::WavWriter::spawn(path_, system_audio::kTrackRate, 2, std::move(receiver), options);
  if (!writer) return std::unexpected(writer.error());
  // An earlier writer finishes its file on its own once its sender goes.
  writer_sender_ = std::move(sender);
  writer_ = std::move(*writer);
  return {};
}

void SystemAudioCapturer::pad_to(uint64_t t_ns) {
  uint64_t elapsed = t_ns > *first_t_ns_ ? t_ns - *first_t_ns_ : 0;
  uint64_t expected = mul_sat(elapsed, system_audio::kTrackRate) / kNanosPerSecond;
  if (expected <= frames_written_) return;
  if (writer_sender_) {
    for (uint64_t missing = expected - frames_written_; missing > 0;) {
      uint64_t n = std::min(missing, kMaxPadFrames);
      writer_sender_->send(wav::SampleBlock(n * 2, 0));
      missing -= n;
    }
  }
  frames_written_ = expected;
}

void SystemAudioCapturer::fill_silence_until(uint64_t t_ns) {
  if (first_t_ns_ && writer_sender_) pad_to(t_ns);
}

void SystemAudioCapturer::submit(AudioBlock block) {
  if (block.samples.empty() || block.sample_rate == 0 || block.channels == 0) return;
  const uint64_t t = block.t_ns != 0 ? block.t_ns : clock_.t_ns();
  std::vector<int16_t> stereo = system_audio::to_stereo(block.samples, block.channels);
  if (stereo.size() < 2) return;
  stereo = system_audio::resample_to_track_rate(std::move(stereo), block.sample_rate);

  if (!first_t_ns_) {
    first_t_ns_ = std::max<uint64_t>(t, 1);
  } else {
    pad_to(t);
  }
  if (mute_->load(std::memory_order_relaxed)) std::fill(stereo.begin(), stereo.end(), int16_t{0});
  const uint64_t frames = stereo.size() / 2;
  if (writer_sender_) writer_sender_->send(std::move(stereo));
  frames_written_ = add_sat(frames_written_, frames);
  received_ = true;
  if (timeline_) {
    timeline_->send(TimelineSample::Audio{TrackKind::System, t, static_cast<uint32_t>(frames),
                                          system_audio::kTrackRate, 2});
  }
}

CaptureResult<> SystemAudioCapturer::stop() {
  writer_sender_.reset();
  if (!writer_) return {};
  wav::WavWriter writer = std::move(*writer_);
  writer_.reset();
  uint64_t on_disk = 0;
  auto bytes = std::move(writer).finish(&on_disk);
  if (!bytes) {
    const uint64_t frames = on_disk / 4;
    cut_at_ns_ =
        add_sat(first_t_ns_.value_or(1), mul_sat(frames, kNanosPerSecond) / system_audio::kTrackRate);
    return std::unexpected(bytes.error());
  }
  if (*bytes == 0 || !received_) {
    return std::unexpected(
        CaptureError::encoder("system audio captured no data (check Screen Recording permission)"));
  }
  return {};
}

}  // namespace orvel_capture
