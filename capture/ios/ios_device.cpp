#include "capture/ios/ios_device.hpp"

#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "capture/mov_encoder.hpp"

namespace orvel_capture {

namespace {

// Forwards to the entry points of capture/ios/ios_capture.h.
class SystemNativeLayer final : public ios::NativeLayer {
 public:
  void allow_screen_capture_devices() override { orvel_ios_allow_screen_capture_devices(); }
  void warmup_devices() override { orvel_ios_warmup_devices(); }
  int32_t list_devices(OrvelIosDeviceEntry* entries, int32_t capacity) override {
    return orvel_ios_list_devices(entries, capacity);
  }
  OrvelIosCapture* capture_start(const char* unique_id, OrvelIosFrameCallback on_frame, void* ctx,
                                 char* error, size_t capacity) override {
    return orvel_ios_capture_start(unique_id, on_frame, ctx, error, capacity);
  }
  bool capture_is_running(const OrvelIosCapture* capture) override {
    return orvel_ios_capture_is_running(capture);
  }
  void capture_stop(OrvelIosCapture* capture) override { orvel_ios_capture_stop(capture); }
};

std::shared_ptr<ios::NativeLayer> or_system(std::shared_ptr<ios::NativeLayer> native) {
  return native ? std::move(native) : ios::system_native_layer();
}

// A NUL-terminated text field of a native buffer, invalid UTF-8 replaced.
std::string read_field(const char* field, size_t size) {
  return encoder::read_error_buffer(std::string_view(field, size));
}

void release_buffer(OrvelIosPixelBuffer* buffer) {
  if (buffer != nullptr && buffer->release != nullptr) buffer->release(buffer);
}

}  // namespace

namespace ios {

std::shared_ptr<NativeLayer> system_native_layer() { return std::make_shared<SystemNativeLayer>(); }

}  // namespace ios

CaptureResult<std::vector<IosDeviceInfo>> list_ios_devices(std::shared_ptr<ios::NativeLayer> native) {
  native = or_system(std::move(native));
  native->allow_screen_capture_devices();
  native->warmup_devices();
  std::array<OrvelIosDeviceEntry, ios::kListCapacity> entries{};
  int32_t count = native->list_devices(entries.data(), ios::kListCapacity);
  if (count < 0) return std::unexpected(CaptureError::target_unavailable("failed to enumerate iOS devices"));
  std::vector<IosDeviceInfo> devices;
  for (int32_t i = 0; i < std::min(count, ios::kListCapacity); ++i) {
    const OrvelIosDeviceEntry& entry = entries[i];
    std::string unique_id = read_field(entry.unique_id, sizeof entry.unique_id);
    if (unique_id.empty()) continue;
    devices.push_back(IosDeviceInfo{std::move(unique_id), read_field(entry.name, sizeof entry.name)});
  }
  return devices;
}

void warmup_ios_devices(std::shared_ptr<ios::NativeLayer> native) {
  native = or_system(std::move(native));
  try {
    std::thread([native] {
      // PR_SET_NAME cuts the name to the 15 bytes a thread name may have.
      prctl(PR_SET_NAME, "orvel-ios-warmup", 0, 0, 0);
      native->allow_screen_capture_devices();
      native->warmup_devices();
      (void)list_ios_devices(native);
    }).detach();
  } catch (const std::system_error&) {
    // Devices then show up when they are first listed.
  }
}

// What the native side's frame callback works on. Its address is handed to
// the native capture, which never calls back once stopped, so it lives from
// a successful start until the native capture is stopped.
struct MacIosDeviceCapturer::FrameContext {
  FrameContext(FrameSink frame_sink, SessionClock session_clock)
      : sink(std::move(frame_sink)), clock(session_clock) {}

  std::mutex sink_mutex;
  FrameSink sink;
  // A sink call threw; later frames are released without calling the sink.
  bool sink_broken = false;
  mutable std::mutex size_mutex;
  // The latest frame's sides; 0 until the first frame.
  uint32_t width = 0;
  uint32_t height = 0;
  SessionClock clock;
};

MacIosDeviceCapturer::MacIosDeviceCapturer(std::string unique_id, SessionClock clock,
                                           std::shared_ptr<ios::NativeLayer> native,
                                           std::chrono::milliseconds first_frame_wait)
    : unique_id_(std::move(unique_id)),
      clock_(clock),
      native_(or_system(std::move(native))),
      first_frame_wait_(first_frame_wait) {}

MacIosDeviceCapturer::~MacIosDeviceCapturer() { end_capture(); }

void MacIosDeviceCapturer::on_frame(void* ctx, OrvelIosPixelBuffer* buffer, int32_t width, int32_t height) {
  if (ctx == nullptr || buffer == nullptr || width < 1 || height < 1) {
    release_buffer(buffer);
    return;
  }
  auto* context = static_cast<FrameContext*>(ctx);
  {
    std::lock_guard lock(context->size_mutex);
    context->width = static_cast<uint32_t>(width);
    context->height = static_cast<uint32_t>(height);
  }
  VideoFrame frame;
  frame.t_ns = context->clock.t_ns();
  frame.release = [](void* pixels) { release_buffer(static_cast<OrvelIosPixelBuffer*>(pixels)); };
  // The plane comes first in the buffer, so this one address serves both as
  // the OrvelPixelBuffer the encoder reads and as the buffer to release.
  frame.pixel_buffer = buffer;
  frame.width = static_cast<uint32_t>(width);
  frame.height = static_cast<uint32_t>(height);

  std::lock_guard lock(context->sink_mutex);
  if (context->sink_broken) return;  // the frame releases its buffer as it goes
  try {
    context->sink(std::move(frame));
  } catch (...) {
    // Nothing may unwind into the native caller.
    context->sink_broken = true;
  }
}

CaptureResult<> MacIosDeviceCapturer::start_frames(FrameSink sink) {
  if (handle_ != nullptr) return {};
  if (unique_id_.find('\0') != std::string::npos) {
    return std::unexpected(CaptureError::target_unavailable("device id contains invalid characters"));
  }
  native_->allow_screen_capture_devices();
  native_->warmup_devices();
  auto context = std::make_unique<FrameContext>(std::move(sink), clock_);

  std::array<char, ios::kErrorBufferSize> error{};
  OrvelIosCapture* handle =
      native_->capture_start(unique_id_.c_str(), &on_frame, context.get(), error.data(), error.size());
  if (handle == nullptr) {
    std::string text = read_field(error.data(), error.size());
    if (text.empty()) text = "could not start iOS device capture";
    return std::unexpected(CaptureError::target_unavailable(std::move(text)));
  }
  handle_ = handle;
  context_ = std::move(context);
  stored_rect_ = ios::kAssumedRect;

  auto deadline = std::chrono::steady_clock::now() + first_frame_wait_;
  while (true) {
    if (std::chrono::steady_clock::now() >= deadline) {
      if (has_frame()) return {};
      end_capture();
      return std::unexpected(CaptureError::target_unavailable(
          "no video from the iOS device. Unlock it, tap Trust This Computer, then try again"));
    }
    if (has_frame()) return {};
    if (!native_->capture_is_running(handle_)) {
      end_capture();
      return std::unexpected(
          CaptureError::target_unavailable("iOS device disconnected before the first frame arrived"));
    }
    std::this_thread::sleep_for(ios::kFirstFramePoll);
  }
}

CaptureResult<> MacIosDeviceCapturer::stop() {
  end_capture();
  return {};
}

void MacIosDeviceCapturer::end_capture() {
  // The native capture is stopped first: once that returns, no delivery can
  // still be using the context.
  if (OrvelIosCapture* handle = std::exchange(handle_, nullptr)) native_->capture_stop(handle);
  context_.reset();
}

std::optional<CaptureRect> MacIosDeviceCapturer::capture_rect() const {
  if (context_) {
    std::lock_guard lock(context_->size_mutex);
    if (context_->width != 0 && context_->height != 0) {
      return CaptureRect{0, 0, static_cast<double>(context_->width), static_cast<double>(context_->height)};
    }
  }
  return stored_rect_;
}

bool MacIosDeviceCapturer::has_frame() const {
  if (!context_) return false;
  std::lock_guard lock(context_->size_mutex);
  return context_->width != 0 && context_->height != 0;
}

bool MacIosDeviceCapturer::is_running() const {
  return handle_ != nullptr && native_->capture_is_running(handle_);
}

}  // namespace orvel_capture
