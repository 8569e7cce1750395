// System audio into the recording's "audio_sys.wav".
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "capture/contract.hpp"
#include "capture/timeline_sample.hpp"
#include "capture/wav_writer.hpp"

namespace orvel_capture {

namespace system_audio {

inline constexpr uint32_t kTrackRate = 48'000;

// Interleaved samples of any channel count as stereo: mono is doubled, more
// channels keep the first two (a short last frame gets a silent right).
std::vector<int16_t> to_stereo(const std::vector<int16_t>& samples, uint16_t channels);

// Stereo at `rate` to stereo at 48 kHz by linear interpolation; at 48 kHz
// the samples are returned as they are.
std::vector<int16_t> resample_to_track_rate(std::vector<int16_t> stereo, uint32_t rate);

// A float sample as 16-bit: clamped to [-1, 1], scaled by 32767, rounded
// half away from zero; NaN gives 0.
int16_t from_float(float sample);

}  // namespace system_audio

// Turns blocks of system audio into the 48 kHz stereo track, aligned with the
// session clock: a gap between blocks becomes silence, nothing is padded
// before the first block, and while muted the track gets zeros. Blocks are
// handed in through `submit` by the system-audio producer; here that is
// `PulseMonitorStream` (capture/pulse/monitor_stream.hpp), which records the
// default PulseAudio sink's monitor or one application's playback stream.
//
// Not thread-safe: the recording session keeps it behind a mutex that its
// audio sink locks for each block.
class SystemAudioCapturer {
 public:
  SystemAudioCapturer(std::filesystem::path path, SessionClock clock, std::shared_ptr<std::atomic<bool>> mute,
                      std::optional<Sender<TimelineSample>> timeline);
  SystemAudioCapturer(const SystemAudioCapturer&) = delete;
  SystemAudioCapturer& operator=(const SystemAudioCapturer&) = delete;
  // Stops and ignores the outcome.
  ~SystemAudioCapturer();

  // Who hears, on the writer's thread, that the file refused samples while
  // the take runs (see WavWriterOptions::on_trouble). Set before start.
  void set_trouble_hook(std::function<void(const CaptureError&)> hook) { trouble_hook_ = std::move(hook); }

  // Starts the WAV writer (48 kHz, 2 channels). Fails only when no thread
  // can be started.
  CaptureResult<> start();

  // Closes the track and finishes the file. A track that received no block,
  // or whose file holds no samples, fails with "system audio captured no
  // data (check Screen Recording permission)". Succeeds when never started.
  CaptureResult<> stop();

  // Converts, pads and queues one block; returns at once (never waits for
  // the disk). Empty blocks and blocks without rate or channels are dropped.
  void submit(AudioBlock block);

  // Pads the track with silence up to session time `t_ns` (a take that ends
  // while no sound comes keeps its track as long as its picture). Nothing
  // before the first block or after stop.
  void fill_silence_until(uint64_t t_ns);

  // After a stop whose file could not take every sample: the session time
  // at which the sound in the file ends. None when the track is whole.
  std::optional<uint64_t> cut_at_ns() const { return cut_at_ns_; }

 private:
  // Sends silence until the track reaches session time `t_ns`.
  void pad_to(uint64_t t_ns);

  std::filesystem::path path_;
  SessionClock clock_;
  std::shared_ptr<std::atomic<bool>> mute_;
  std::optional<Sender<TimelineSample>> timeline_;
  // Session time of the first block, at least 1.
  std::optional<uint64_t> first_t_ns_;
  // To the writer thread; none before start and after stop.
  std::optional<Sender<wav::SampleBlock>> writer_sender_;
  std::optional<wav::WavWriter> writer_;
  // Stereo frames sent to the writer so far, padding included.
  uint64_t frames_written_ = 0;
  // At least one block arrived.
  bool received_ = false;
  std::function<void(const CaptureError&)> trouble_hook_;
  // Where the sound in a track that failed ends.
  std::optional<uint64_t> cut_at_ns_;
};

}  // namespace orvel_capture
