#include "capture/pulse/record_stream.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace orvel_capture::pulse {

namespace {

// The byte that repeated makes silence in a sample format.
uint8_t silence_byte(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8:
      return 0x80;
    case PA_SAMPLE_ALAW:
      return 0xd5;
    case PA_SAMPLE_ULAW:
      return 0xff;
    default:
      return 0;
  }
}

}  // namespace

RecordStream::RecordStream(Connection& connection, const pa_sample_spec& sample, DataFn on_data, EndFn on_end)
    : connection_(connection),
      sample_(sample),
      frame_bytes_(std::max<size_t>(pa_frame_size(&sample), 1)),
      on_data_(std::move(on_data)),
      on_end_(std::move(on_end)) {}

std::expected<std::unique_ptr<RecordStream>, OpenFailure> RecordStream::open(Connection& connection,
                                                                             const RecordOptions& options,
                                                                             DataFn on_data, EndFn on_end) {
  auto fail = [](OpenStage stage, Failure failure) {
    return std::unexpected(OpenFailure{stage, std::move(failure)});
  };
  if (!pa_sample_spec_valid(&options.sample_spec))
    return fail(OpenStage::Create, Failure::from_code(PA_ERR_INVALID));
  std::unique_ptr<RecordStream> self(
      new RecordStream(connection, options.sample_spec, std::move(on_data), std::move(on_end)));

  Connection::Lock lock(connection);
  pa_context* context = connection.context();
  self->stream_ = pa_stream_new(context, options.name.c_str(), &options.sample_spec,
                                options.map ? &*options.map : nullptr);
  if (!self->stream_) return fail(OpenStage::Create, Failure::from_context(context));
  pa_stream_set_read_callback(self->stream_, on_read, self.get());
  pa_stream_set_state_callback(self->stream_, on_state, self.get());
  if (options.monitor_input && pa_stream_set_monitor_stream(self->stream_, *options.monitor_input) < 0) {
    return fail(OpenStage::Create, Failure::from_context(context));
  }

  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(options.fragment.count()), &options.sample_spec));
  const char* device = options.device.empty() ? nullptr : options.device.c_str();
  // The server's timing, kept fresh and interpolated between its updates,
  // dates every delivery (see `next_frame_age`).
  const auto flags = static_cast<pa_stream_flags_t>(options.flags | PA_STREAM_INTERPOLATE_TIMING |
                                                    PA_STREAM_AUTO_TIMING_UPDATE);
  if (pa_stream_connect_record(self->stream_, device, &attr, flags) < 0) {
    return fail(OpenStage::Connect, Failure::from_context(context));
  }
  pa_stream* stream = self->stream_;
  auto settled = [stream] {
    pa_stream_state_t state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
  };
  bool answered = connection.wait_locked(settled, kDefaultTimeout);
  if (!answered) return fail(OpenStage::Connect, Failure::from_code(PA_ERR_TIMEOUT));
  if (pa_stream_get_state(stream) != PA_STREAM_READY) {
    return fail(OpenStage::Connect, Failure::from_context(context));
  }
  if (const char* name = pa_stream_get_device_name(stream)) self->device_ = name;
  return self;
}

RecordStream::~RecordStream() {
  if (!stream_) return;
  Connection::Lock lock(connection_);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_state_t state = pa_stream_get_state(stream_);
  if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

RecordStream::Age RecordStream::next_frame_age() const {
  // The stream's latency is the time from the recording of the next frame
  // to be read until now: it counts what waits in our queue and in the
  // server, however late this thread came to read it. A monitor's frames
  // are taken before they are played, so its latency may be negative.
  pa_usec_t latency = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream_, &latency, &negative) < 0) return std::nullopt;
  const auto us = std::chrono::microseconds(static_cast<int64_t>(latency));
  return negative ? -us : us;
}

void RecordStream::on_read(pa_stream* stream, size_t, void* userdata) {
  auto* self = static_cast<RecordStream*>(userdata);
  // Taken before reading: the age of the first frame this delivery holds
  // (a part of a frame carried over from the last one is not a frame yet).
  Age age = self->next_frame_age();
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
    const size_t at = self->pending_.size();
    self->pending_.resize(at + bytes);
    if (data) {
      std::memcpy(self->pending_.data() + at, data, bytes);
    } else {
      // A hole: frames the server left out. Silence of the same length keeps
      // the frames after it at their time.
      std::memset(self->pending_.data() + at, silence_byte(self->sample_.format), bytes);
    }
    pa_stream_drop(stream);
  }
  size_t whole = self->pending_.size() / self->frame_bytes_ * self->frame_bytes_;
  if (whole == 0) return;
  // The server's age holds two parts: how long the frames waited for this
  // thread, which a busy machine makes long now and then, and a part that
  // stays. An output that renders far ahead of playing (an idle sink) has
  // its monitor dated by the render, hundreds of milliseconds before the
  // frames are played or even delivered; that part stays for as long as the
  // stream. So the least age seen counts as the stream's own, and frames are
  // dated by what they waited beyond it.
  if (age) {
    self->least_age_ = std::min(self->least_age_.value_or(*age), *age);
    if (*self->least_age_ > std::chrono::microseconds(0)) *age -= *self->least_age_;
  }
  self->on_data_(std::span<const uint8_t>(self->pending_.data(), whole), age);
  self->pending_.erase(self->pending_.begin(), self->pending_.begin() + static_cast<ptrdiff_t>(whole));
}

void RecordStream::on_state(pa_stream* stream, void* userdata) {
  auto* self = static_cast<RecordStream*>(userdata);
  pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY) self->started_ = true;
  bool over = state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
  if (over && self->started_ && !self->ended_) {
    self->ended_ = true;
    if (self->on_end_) self->on_end_(Failure::from_context(pa_stream_get_context(stream)));
  }
  self->connection_.wake();
}

}  // namespace orvel_capture::pulse
