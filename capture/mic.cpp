#include "capture/mic.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "capture/pulse/connection.hpp"
#include "capture/pulse/record_stream.hpp"
#include "capture/pulse/time_anchor.hpp"

namespace orvel_capture {

namespace {

constexpr uint64_t kNanosPerSecond = 1'000'000'000;
// Silence goes out in blocks of at most this many samples, so that a long
// gap is filled by bounded allocations.
constexpr uint64_t kMaxPadSamples = 48'000;

constexpr const char* kNoDevice = "no microphone device is available";
constexpr const char* kDeviceGone =
    "The requested device is no longer available. For example, it has been unplugged.";

uint64_t mul_sat(uint64_t a, uint64_t b) {
  uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

size_t sample_size(mic::SampleFormat format) { return format == mic::SampleFormat::F32 ? 4 : 2; }

template <class T>
T load(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

std::string backend_text(const pulse::Failure& failure) {
  return "A backend-specific error has occurred: " + failure.text;
}

bool device_gone(const pulse::Failure& failure) {
  return failure.code == PA_ERR_NOENTITY || failure.code == PA_ERR_KILLED;
}

// Descriptions of the failing step, in the words the messages expect.
std::string config_text(const pulse::Failure& failure) {
  if (device_gone(failure)) return kDeviceGone;
  if (failure.code == PA_ERR_NOTSUPPORTED) return "The requested stream type is not supported by the device.";
  return backend_text(failure);
}

std::string build_text(const pulse::Failure& failure) {
  if (device_gone(failure)) return kDeviceGone;
  if (failure.code == PA_ERR_INVALID || failure.code == PA_ERR_NOTSUPPORTED) {
    return "The requested stream configuration is not supported by the device.";
  }
  return backend_text(failure);
}

std::string play_text(const pulse::Failure& failure) {
  if (device_gone(failure)) return "the device associated with the stream is no longer available";
  return backend_text(failure);
}

std::string running_text(const pulse::Failure& failure) {
  return device_gone(failure) ? std::string(kDeviceGone) : backend_text(failure);
}

// The server converts any source format for us; floats and 16-bit samples
// are taken as the device has them, everything else (8, 24 and 32-bit
// integers, A-law, mu-law) is read as float, which holds it without loss.
mic::SampleFormat read_format(pa_sample_format_t device_format) {
  switch (device_format) {
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return mic::SampleFormat::I16;
    default:
      return mic::SampleFormat::F32;
  }
}

pa_sample_format_t pulse_format(mic::SampleFormat format) {
  return format == mic::SampleFormat::I16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
}

// The first error the stream reported while running.
class ErrorSlot {
 public:
  void keep_first(std::string text) {
    std::lock_guard lock(mutex_);
    if (!text_) text_ = std::move(text);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(text_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

// Times the input's buffers (see `pulse::AudioTimeAnchor`); used on the
// loop thread only.
class BufferClock {
 public:
  BufferClock(SessionClock clock, MicFormat format) : clock_(clock), format_(format) {}

  // The session time of a buffer of `samples` samples arriving now whose
  // first frame the server dates `age` ago.
  uint64_t stamp(size_t samples, pulse::RecordStream::Age age) {
    const double position = static_cast<double>(frames_) / format_.sample_rate;
    frames_ += samples / std::max<uint16_t>(format_.channels, 1);
    return anchor_.stamp(pulse::recorded_at(clock_.t_ns(), age), position);
  }

 private:
  SessionClock clock_;
  MicFormat format_;
  pulse::AudioTimeAnchor anchor_;
  // Frames received so far: the input's own clock.
  uint64_t frames_ = 0;
};

using StartOutcome = CaptureResult<MicFormat>;

// What the microphone thread is given.
struct MicThreadArgs {
  Sender<StartOutcome> started;
  Receiver<bool> stop;
  std::optional<Sender<TimelineSample>> timeline;
  std::filesystem::path path;
  SessionClock clock;
  std::shared_ptr<std::atomic<bool>> muted;
  std::function<void(const CaptureError&)> trouble_hook;
};

CaptureError stream_error(const pulse::OpenFailure& failure) {
  if (failure.stage == pulse::OpenStage::Create) {
    return CaptureError::encoder("failed to create microphone capture stream: " +
                                 build_text(failure.failure));
  }
  return CaptureError::encoder("failed to start microphone capture: " + play_text(failure.failure));
}

// The microphone thread: opens the stream and the track, reports the start
// outcome, records until told to stop, then finishes the file. A failure
// before recording reaches `start` through the start channel only.
CaptureResult<> run_microphone(MicThreadArgs& args) {
  auto report = [&](CaptureError error) -> CaptureResult<> {
    args.started.send(std::unexpected(std::move(error)));
    return {};
  };
  auto connection = pulse::Connection::open("Glimara microphone", "orvel-pulse-mic");
  if (!connection) return report(CaptureError::target_unavailable(kNoDevice));
  auto server = (*connection)->server_info();
  if (!server || server->default_source.empty()) return report(CaptureError::target_unavailable(kNoDevice));
  auto source = (*connection)->source_info(server->default_source);
  if (!source) {
    return report(CaptureError::other(
        WrappedError{"could not open the default microphone input: " + config_text(source.error()) +
                         " (check System Settings \u2192 Privacy & Security \u2192 Microphone)",
                     std::nullopt}));
  }

  const MicFormat format{source->sample_spec.rate, source->sample_spec.channels};
  const mic::SampleFormat sample_format = read_format(source->sample_spec.format);
  auto [track_sender, track_receiver] = make_channel<wav::SampleBlock>();
  auto feed = std::make_shared<mic::MicFeed>(format, std::move(track_sender), args.timeline, args.muted);
  auto errors = std::make_shared<ErrorSlot>();

  pulse::RecordOptions options;
  options.name = "Microphone";
  options.sample_spec =
      pa_sample_spec{pulse_format(sample_format), format.sample_rate, static_cast<uint8_t>(format.channels)};
  options.map = source->map;
  options.device = source->name;
  // The track belongs to this device: when it goes away the stream ends
  // with an error instead of moving to another input.
  options.flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  // A buffer's time is when the server says it was recorded, smoothed along
  // the input's own clock: the server hands buffers over with scheduling
  // jitter, and a buffer that waited for a busy loop thread was recorded
  // well before it arrived; taking either as its time would shift the track
  // against the video. A real stall still re-anchors and is padded.
  auto timing = std::make_shared<BufferClock>(args.clock, format);
  auto stream = pulse::RecordStream::open(
      **connection, options,
      [feed, timing, sample_format](std::span<const uint8_t> bytes, pulse::RecordStream::Age age) {
        feed->deliver(timing->stamp(bytes.size() / sample_size(sample_format), age), sample_format, bytes);
      },
      [errors](const pulse::Failure& failure) { errors->keep_first(running_text(failure)); });
  if (!stream) return report(stream_error(stream.error()));

  wav::WavWriterOptions writer_options;
  writer_options.on_trouble = args.trouble_hook;
  auto writer = wav::WavWriter::spawn(args.path, format.sample_rate, format.channels,
                                      std::move(track_receiver), writer_options);
  if (!writer) return report(writer.error());
  args.started.send(format);

  args.stop.recv();
  stream->reset();  // no callback runs after this
  feed->close();
  auto bytes = std::move(*writer).finish();
  if (!bytes) return std::unexpected(bytes.error());
  if (*bytes == 0) {
    return std::unexpected(
        CaptureError::encoder("microphone captured no data (check Microphone permission)"));
  }
  if (auto text = errors->take()) {
    return std::unexpected(CaptureError::encoder("microphone capture error: " + *text));
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversions and the feed

namespace mic {

int16_t from_f32(float sample) {
  if (std::isnan(sample)) return 0;
  float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<int16_t>(std::clamp(std::trunc(scaled), -32768.0f, 32767.0f));
}

int16_t from_u16(uint16_t sample) { return static_cast<int16_t>(static_cast<int32_t>(sample) - 32768); }

MicFeed::MicFeed(MicFormat format, Sender<wav::SampleBlock> track,
                 std::optional<Sender<TimelineSample>> timeline, std::shared_ptr<std::atomic<bool>> muted)
    : format_(format), track_(std::move(track)), timeline_(std::move(timeline)), muted_(std::move(muted)) {
  if (format_.channels == 0) format_.channels = 1;
}

void MicFeed::pad_to(uint64_t t_ns) {
  uint64_t first = first_t_ns_.load(std::memory_order_relaxed);
  uint64_t elapsed = t_ns > first ? t_ns - first : 0;
  uint64_t expected = mul_sat(mul_sat(elapsed, format_.sample_rate) / kNanosPerSecond, format_.channels);
  uint64_t written = written_.load(std::memory_order_relaxed);
  if (written >= expected) return;
  // Whole frames per block, so a block never splits a frame.
  const uint64_t channels = format_.channels;
  const uint64_t chunk = std::max(kMaxPadSamples / channels * channels, channels);
  for (uint64_t missing = expected - written; missing > 0;) {
    uint64_t n = std::min(missing, chunk);
    if (!track_.send(wav::SampleBlock(n, 0))) return;
    missing -= n;
  }
  written_.store(expected, std::memory_order_relaxed);
}

void MicFeed::deliver(uint64_t t_ns, SampleFormat sample_format, std::span<const uint8_t> bytes) {
  uint64_t unset = 0;
  if (!first_t_ns_.compare_exchange_strong(unset, std::max<uint64_t>(t_ns, 1))) pad_to(t_ns);

  const size_t size = sample_size(sample_format);
  const size_t n = bytes.size() / size;
  wav::SampleBlock block(n, 0);
  if (!(muted_ && muted_->load(std::memory_order_relaxed))) {
    const uint8_t* at = bytes.data();
    for (size_t i = 0; i < n; ++i, at += size) {
      switch (sample_format) {
        case SampleFormat::F32:
          block[i] = from_f32(load<float>(at));
          break;
        case SampleFormat::I16:
          block[i] = load<int16_t>(at);
          break;
        case SampleFormat::U16:
          block[i] = from_u16(load<uint16_t>(at));
          break;
      }
    }
  }
  written_.fetch_add(n, std::memory_order_relaxed);
  if (timeline_) {
    timeline_->send(TimelineSample::Audio{TrackKind::Mic, t_ns, static_cast<uint32_t>(n / format_.channels),
                                          format_.sample_rate, format_.channels});
  }
  track_.send(std::move(block));
}

}  // namespace mic

// ---------------------------------------------------------------------------
// The capturer

struct MicCapturer::ThreadOutcome {
  CaptureResult<> result;
  // The thread ended on an unexpected exception.
  bool panicked = false;
};

MicCapturer::MicCapturer(std::filesystem::path path, ClockInstant session_start,
                         std::shared_ptr<std::atomic<bool>> muted,
                         std::optional<Sender<TimelineSample>> timeline)
    : path_(std::move(path)),
      session_start_(session_start),
      muted_(muted ? std::move(muted) : std::make_shared<std::atomic<bool>>(false)),
      timeline_(std::move(timeline)) {}

MicCapturer::~MicCapturer() { (void)stop(); }

CaptureResult<> MicCapturer::start() {
  auto [started_sender, started] = make_channel<StartOutcome>();
  auto [stop_sender, stop_receiver] = make_channel<bool>();
  auto outcome = std::make_shared<ThreadOutcome>();
  auto body = [outcome](MicThreadArgs args) {
    try {
      outcome->result = run_microphone(args);
    } catch (...) {
      outcome->panicked = true;
    }
  };
  std::thread thread;
  try {
    thread = std::thread(std::move(body),
                         MicThreadArgs{std::move(started_sender), std::move(stop_receiver), timeline_, path_,
                                       SessionClock(session_start_), muted_, trouble_hook_});
  } catch (const std::system_error&) {
    return std::unexpected(CaptureError::encoder("failed to spawn thread"));
  }

  std::optional<StartOutcome> message = started.recv();
  if (!message) {
    thread.detach();
    return std::unexpected(CaptureError::encoder("microphone capture thread exited unexpectedly"));
  }
  if (!*message) {
    thread.join();
    return std::unexpected(std::move(message->error()));
  }
  // A capture left running by an earlier start ends when its stop sender
  // goes; its thread finishes the file on its own.
  stop_sender_.reset();
  if (thread_.joinable()) thread_.detach();
  stop_sender_ = std::move(stop_sender);
  thread_ = std::move(thread);
  outcome_ = std::move(outcome);
  format_ = **message;
  return {};
}

CaptureResult<> MicCapturer::stop() {
  if (stop_sender_) {
    stop_sender_->send(true);
    stop_sender_.reset();
  }
  if (!thread_.joinable()) return {};
  thread_.join();
  std::shared_ptr<ThreadOutcome> outcome = std::exchange(outcome_, nullptr);
  if (outcome->panicked) return std::unexpected(CaptureError::encoder("microphone capture thread panicked"));
  return std::move(outcome->result);
}

}  // namespace orvel_capture

extern "C" bool orvel_default_mic_is_bluetooth(void) {
  using namespace orvel_capture;
  try {
    auto connection = pulse::Connection::open("Glimara", "orvel-pulse-bt", std::chrono::milliseconds(2000));
    if (!connection) return false;
    auto server = (*connection)->server_info();
    if (!server || server->default_source.empty()) return false;
    auto source = (*connection)->source_info(server->default_source);
    return source && source->bus == "bluetooth";
  } catch (...) {
    return false;
  }
}
