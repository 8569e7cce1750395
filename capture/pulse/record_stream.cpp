#include "capture/pulse/record_stream.hpp"

#include <utility>

namespace orvel_capture::pulse {

RecordStream::RecordStream(Connection& connection, size_t frame_bytes, DataFn on_data, EndFn on_end)
    : connection_(connection),
      frame_bytes_(frame_bytes == 0 ? 1 : frame_bytes),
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
  std::unique_ptr<RecordStream> self(new RecordStream(connection, pa_frame_size(&options.sample_spec),
                                                      std::move(on_data), std::move(on_end)));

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
  if (pa_stream_connect_record(self->stream_, device, &attr, options.flags) < 0) {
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

void RecordStream::on_read(pa_stream* stream, size_t, void* userdata) {
  auto* self = static_cast<RecordStream*>(userdata);
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
    // A hole (no data) is skipped: the capturers pad gaps by time.
    if (data) {
      auto* first = static_cast<const uint8_t*>(data);
      self->pending_.insert(self->pending_.end(), first, first + bytes);
    }
    pa_stream_drop(stream);
  }
  size_t whole = self->pending_.size() / self->frame_bytes_ * self->frame_bytes_;
  if (whole == 0) return;
  self->on_data_(std::span<const uint8_t>(self->pending_.data(), whole));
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
