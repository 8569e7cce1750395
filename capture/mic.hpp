// Microphone capture into the recording's "audio_mic.wav".
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "capture/contract.hpp"
#include "capture/timeline_sample.hpp"
#include "capture/wav_writer.hpp"

namespace orvel_capture {

// The input stream's rate and channel count, which are also the track's.
struct MicFormat {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  friend bool operator==(const MicFormat&, const MicFormat&) = default;
};

namespace mic {

// The sample formats the input stream is read in.
enum class SampleFormat : uint8_t { F32, I16, U16 };

// To signed 16-bit: floats are clamped to [-1, 1], scaled by 32767 and
// truncated (NaN gives 0, so full scale is +-32767, never -32768); unsigned
// 16-bit has its top bit flipped.
int16_t from_f32(float sample);
int16_t from_u16(uint16_t sample);

// What the microphone thread shares with the input stream's data callback:
// it turns each input buffer into one block for the WAV writer, padding the
// track with silence first when the input fell behind the session clock, and
// reports the buffer on the timeline. Its counters are atomics and it takes
// no lock, so the callback never waits.
class MicFeed {
 public:
  MicFeed(MicFormat format, Sender<wav::SampleBlock> track, std::optional<Sender<TimelineSample>> timeline,
          std::shared_ptr<std::atomic<bool>> muted);

  // One input buffer of interleaved samples in `sample_format` (native byte
  // order), received at session time `t_ns`. Only one thread delivers.
  void deliver(uint64_t t_ns, SampleFormat sample_format, std::span<const uint8_t> bytes);

  // Lets go of the track's sending end; call once no buffer can arrive.
  void close() { track_.close(); }

  // Samples (all channels) sent to the track so far, padding included.
  uint64_t written() const { return written_.load(std::memory_order_relaxed); }

 private:
  // Sends silence until the track reaches the time `t_ns` stands for.
  void pad_to(uint64_t t_ns);

  MicFormat format_;
  Sender<wav::SampleBlock> track_;
  std::optional<Sender<TimelineSample>> timeline_;
  std::shared_ptr<std::atomic<bool>> muted_;
  // Session time of the first buffer, at least 1; 0 until it arrives.
  std::atomic<uint64_t> first_t_ns_{0};
  std::atomic<uint64_t> written_{0};
};

}  // namespace mic

// Records the system's default audio input into a WAV track while a
// recording runs. Backed here by the default PulseAudio source, read at its
// own rate and channel count (as 32-bit float, or 16-bit when the source is
// 16-bit) on a microphone thread that owns the stream; the library's loop
// thread runs the data callback. A buffer's time is its arrival on the
// session clock smoothed along the input's own sample clock
// (`pulse::AudioTimeAnchor`), so delivery jitter is not mistaken for gaps.
class MicCapturer {
 public:
  MicCapturer(std::filesystem::path path, ClockInstant session_start,
              std::shared_ptr<std::atomic<bool>> muted, std::optional<Sender<TimelineSample>> timeline);
  MicCapturer(const MicCapturer&) = delete;
  MicCapturer& operator=(const MicCapturer&) = delete;
  // Stops a running capture and ignores the outcome.
  ~MicCapturer();

  // Opens the default input and starts the track; blocks until the
  // microphone thread reports. Fails with TargetUnavailable "no microphone
  // device is available" when there is no input, and with the texts of the
  // failing step otherwise; a failed start leaves no file.
  CaptureResult<> start();

  // Who hears, on the writer's thread, that the file refused samples while
  // the take runs (see wav::WavWriterOptions::on_trouble). Set before start.
  void set_trouble_hook(std::function<void(const CaptureError&)> hook) { trouble_hook_ = std::move(hook); }

  // Ends the capture and finishes the file. Errors, first that applies: the
  // thread failed abnormally, the writer's error, "microphone captured no
  // data (check Microphone permission)", "microphone capture error: {}" with
  // the first error the stream reported. Succeeds when nothing runs.
  CaptureResult<> stop();

  // Set once a start succeeded; stays after stop.
  std::optional<MicFormat> format() const { return format_; }

 private:
  struct ThreadOutcome;

  std::filesystem::path path_;
  ClockInstant session_start_;
  std::shared_ptr<std::atomic<bool>> muted_;
  std::optional<Sender<TimelineSample>> timeline_;
  // Present from a successful start until stop; its message (or its going
  // away) ends the microphone thread.
  std::optional<Sender<bool>> stop_sender_;
  std::thread thread_;
  // The microphone thread's result, read after joining it.
  std::shared_ptr<ThreadOutcome> outcome_;
  std::optional<MicFormat> format_;
  std::function<void(const CaptureError&)> trouble_hook_;
};

}  // namespace orvel_capture

// Whether the default audio input is a Bluetooth device (its "device.bus"
// is "bluetooth"); false when it cannot be told.
extern "C" bool orvel_default_mic_is_bluetooth(void);
