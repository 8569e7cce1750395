// One PulseAudio record stream: a source (a microphone, or a sink's monitor)
// or a single playback stream of a sink, delivered as whole frames of the
// requested sample format on the connection's loop thread.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/pulse/connection.hpp"

namespace orvel_capture::pulse {

struct RecordOptions {
  std::string name;  // how the server lists the stream
  pa_sample_spec sample_spec{};
  std::optional<pa_channel_map> map;  // none: the server's default for the channel count
  std::string device;                 // the source's name; empty for the default source
  // Record only this playback stream; `device` must then be the monitor of
  // the sink it plays on.
  std::optional<uint32_t> monitor_input;
  // How much audio one delivery holds, roughly.
  std::chrono::microseconds fragment{10'000};
  pa_stream_flags_t flags = PA_STREAM_ADJUST_LATENCY;
};

// Which step of opening a stream failed.
enum class OpenStage : uint8_t { Create, Connect };

struct OpenFailure {
  OpenStage stage = OpenStage::Create;
  Failure failure;
};

class RecordStream {
 public:
  // By the server's clock, how long before the delivery the first of its
  // frames was recorded; for the monitor of an output it is negative while
  // those frames are still to be played. None until the server has told the
  // stream its timing.
  using Age = std::optional<std::chrono::microseconds>;
  // Whole frames, in order, with no gap: a stretch the server left out comes
  // as silence. Runs on the loop thread with the lock held.
  using DataFn = std::function<void(std::span<const uint8_t> frames, Age first_frame_age)>;
  // The stream failed or the server ended it after it had started; runs on
  // the loop thread with the lock held, at most once.
  using EndFn = std::function<void(const Failure& failure)>;

  // Creates the stream and waits until it records (bounded by the
  // connection's time-out).
  static std::expected<std::unique_ptr<RecordStream>, OpenFailure> open(Connection& connection,
                                                                        const RecordOptions& options,
                                                                        DataFn on_data, EndFn on_end);

  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;
  // Disconnects; once it returns no callback runs any more. Must not run on
  // the loop thread.
  ~RecordStream();

  // The source the server recorded from, as it answered when the stream started.
  const std::string& device() const { return device_; }

 private:
  RecordStream(Connection& connection, const pa_sample_spec& sample, DataFn on_data, EndFn on_end);

  // The server's account of the age of the next frame to be read.
  Age next_frame_age() const;

  static void on_read(pa_stream* stream, size_t bytes, void* userdata);
  static void on_state(pa_stream* stream, void* userdata);

  Connection& connection_;
  pa_stream* stream_ = nullptr;
  pa_sample_spec sample_;
  size_t frame_bytes_;
  DataFn on_data_;
  EndFn on_end_;
  // The least age the server gave a delivery so far (see `on_read`).
  std::optional<std::chrono::microseconds> least_age_;
  // Bytes read so far that do not yet make a whole frame.
  std::vector<uint8_t> pending_;
  // Set once the stream reached READY, so that a later failure is an end.
  bool started_ = false;
  bool ended_ = false;
  std::string device_;
};

}  // namespace orvel_capture::pulse
