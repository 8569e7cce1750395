#include "capture/camera.hpp"

#include <string_view>
#include <system_error>
#include <utility>

#include "base/text.hpp"
#include "capture/v4l2/convert.hpp"
#include "capture/v4l2/device.hpp"

namespace orvel_capture {

namespace {

using v4l2::CameraLibrary;
using v4l2::CameraStream;
using v4l2::FormatRequest;
using v4l2::FrameFormat;

constexpr std::string_view kCameraPermission =
    "Camera (grant access in System Settings \u2192 Privacy & Security \u2192 Camera, then try again)";
constexpr uint32_t kTargetFps = 30;

std::shared_ptr<CameraLibrary> or_system(std::shared_ptr<CameraLibrary> library) {
  return library ? std::move(library) : v4l2::system_camera_library();
}

// Everything the camera thread owns; released when the thread ends.
struct CameraThreadArgs {
  Sender<CaptureResult<>> setup;
  Receiver<ClockInstant> begin;
  Receiver<std::monostate> stop;
  std::optional<ClockInstant> preset_start;
  uint32_t device_index = 0;
  uint32_t max_width = 0;
  uint32_t max_height = 0;
  FrameSink sink;
  std::shared_ptr<CameraLibrary> library;
};

// True only when a stop message waits; a stop channel whose senders are gone
// does not count.
bool stop_requested(Receiver<std::monostate>& stop) { return stop.try_recv().has_value(); }

// Asks for camera access when it is not granted yet. None when access is
// granted, else the set-up failure to report.
std::optional<CaptureError> wait_for_access(CameraLibrary& library, Receiver<std::monostate>& stop) {
  if (library.access_authorized()) return std::nullopt;
  auto [answer_sender, answer] = make_channel<bool>();
  library.request_access([sender = std::move(answer_sender)](bool granted) { sender.send(granted); });
  while (true) {
    if (stop_requested(stop)) return CaptureError::encoder("camera start was cancelled");
    std::expected<bool, RecvError> granted = answer.recv_timeout(camera::kPollInterval);
    if (granted) {
      if (*granted) return std::nullopt;
      return CaptureError::permission_denied(kCameraPermission);
    }
    if (granted.error() == RecvError::Closed) {
      return CaptureError::target_unavailable("timed out waiting for camera authorization");
    }
  }
}

// The three open attempts, each made only after the one before failed; the
// error is the last attempt's description.
std::expected<std::unique_ptr<CameraStream>, std::string> open_camera(const CameraThreadArgs& args) {
  const FormatRequest attempts[] = {
      FormatRequest::closest(FrameFormat::Mjpeg, args.max_width, args.max_height, kTargetFps),
      FormatRequest::closest(FrameFormat::Yuyv, args.max_width, args.max_height, kTargetFps),
      FormatRequest::any(args.max_width, args.max_height, kTargetFps),
  };
  std::expected<std::unique_ptr<CameraStream>, std::string> opened;
  for (const FormatRequest& request : attempts) {
    opened = args.library->open(args.device_index, request, camera::kAcceptedFormats);
    if (opened) return opened;
  }
  return opened;
}

// The session start: the preset one, or the instant `begin` sends. None when
// the thread is to end instead.
std::optional<ClockInstant> wait_for_begin(CameraThreadArgs& args) {
  if (args.preset_start) return args.preset_start;
  while (true) {
    if (stop_requested(args.stop)) return std::nullopt;
    std::expected<ClockInstant, RecvError> start = args.begin.recv_timeout(camera::kPollInterval);
    if (start) return *start;
    if (start.error() == RecvError::Closed) return std::nullopt;
  }
}

void deliver_frames(CameraThreadArgs& args, CameraStream& stream, SessionClock clock) {
  v4l2::FrameConverter converter;
  while (!stop_requested(args.stop)) {
    std::expected<v4l2::RawFrame, std::string> raw = stream.next_frame(camera::kFrameWait);
    if (!raw) {
      std::this_thread::sleep_for(camera::kFetchRetry);
      continue;
    }
    std::optional<v4l2::BgraImage> image = converter.to_bgra(*raw);
    // The pixels are copied out, so the camera gets its buffer back before the sink runs.
    stream.release_frame();
    if (!image) continue;
    args.sink(VideoFrame(std::move(image->data), image->width, image->height, clock.t_ns()));
  }
  stream.stop_stream();
}

void run_camera(CameraThreadArgs& args) {
  auto report = [&](CaptureResult<> outcome) { args.setup.send(std::move(outcome)); };
  if (std::optional<CaptureError> refused = wait_for_access(*args.library, args.stop)) {
    return report(std::unexpected(std::move(*refused)));
  }
  if (stop_requested(args.stop)) return report({});

  std::expected<std::unique_ptr<CameraStream>, std::string> opened = open_camera(args);
  if (!opened) {
    return report(std::unexpected(CaptureError::target_unavailable(
        "no camera device is available: " + opened.error() +
        " (check System Settings \u2192 Privacy & Security \u2192 Camera)")));
  }
  CameraStream& stream = **opened;
  if (stop_requested(args.stop)) {
    stream.stop_stream();
    return report({});
  }
  if (std::expected<void, std::string> streaming = stream.open_stream(); !streaming) {
    return report(std::unexpected(
        CaptureError::target_unavailable("failed to open camera: " + streaming.error() +
                                         " (check Camera permission, or quit other apps using the camera)")));
  }
  report({});

  std::optional<ClockInstant> start = wait_for_begin(args);
  if (!start) {
    stream.stop_stream();
    return;
  }
  deliver_frames(args, stream, SessionClock(*start));
}

}  // namespace

namespace camera {

std::vector<CameraDevice> name_cameras(const std::vector<v4l2::PlatformCamera>& cameras) {
  std::vector<CameraDevice> devices;
  devices.reserve(cameras.size());
  for (uint32_t position = 0; position < cameras.size(); ++position) {
    const v4l2::PlatformCamera& camera = cameras[position];
    CameraDevice device;
    device.id = camera.index ? std::to_string(*camera.index) : camera.identifier;
    device.index = camera.index.value_or(position);
    // A name of only (say) no-break spaces counts as blank too.
    device.name =
        orvel_base::text::is_blank(camera.name) ? "Camera " + std::to_string(position + 1) : camera.name;
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace camera

CaptureResult<std::vector<CameraDevice>> list_camera_devices(std::shared_ptr<CameraLibrary> library) {
  library = or_system(std::move(library));
  if (!library->access_authorized()) {
    // Gives the user a moment to answer; the answer itself does not matter,
    // since the list is read either way.
    auto [answer_sender, answer] = make_channel<bool>();
    library->request_access([sender = std::move(answer_sender)](bool granted) { sender.send(granted); });
    (void)answer.recv_timeout(camera::kListAccessWait);
  }
  std::expected<std::vector<v4l2::PlatformCamera>, std::string> cameras = library->list_cameras();
  if (!cameras) {
    return std::unexpected(
        CaptureError::target_unavailable("could not enumerate cameras: " + cameras.error()));
  }
  return camera::name_cameras(*cameras);
}

struct MacCameraCapturer::ThreadOutcome {
  // The thread ended on an unexpected exception.
  bool panicked = false;
};

MacCameraCapturer::MacCameraCapturer(uint32_t device_index, uint32_t max_width, uint32_t max_height,
                                     std::shared_ptr<CameraLibrary> library)
    : device_index_(device_index),
      max_width_(max_width),
      max_height_(max_height),
      library_(or_system(std::move(library))) {}

MacCameraCapturer::~MacCameraCapturer() { (void)stop(); }

CaptureResult<> MacCameraCapturer::start(FrameSink sink) {
  auto [setup_sender, setup_receiver] = make_channel<CaptureResult<>>();
  auto [begin_sender, begin_receiver] = make_channel<ClockInstant>();
  auto [stop_sender, stop_receiver] = make_channel<std::monostate>();
  auto outcome = std::make_shared<ThreadOutcome>();
  auto body = [outcome](CameraThreadArgs args) {
    try {
      run_camera(args);
    } catch (...) {
      outcome->panicked = true;
    }
  };
  std::thread thread;
  try {
    thread =
        std::thread(std::move(body), CameraThreadArgs{std::move(setup_sender), std::move(begin_receiver),
                                                      std::move(stop_receiver), preset_start_, device_index_,
                                                      max_width_, max_height_, std::move(sink), library_});
  } catch (const std::system_error&) {
    return std::unexpected(CaptureError::encoder("failed to spawn thread"));
  }

  // A capture left by an earlier start is told to end, so it lets go of the
  // camera, but not waited for.
  if (stop_sender_) stop_sender_->send({});
  if (thread_.joinable()) thread_.detach();
  stop_sender_ = std::move(stop_sender);
  setup_receiver_ = std::move(setup_receiver);
  begin_sender_ = std::move(begin_sender);
  thread_ = std::move(thread);
  outcome_ = std::move(outcome);
  return {};
}

std::optional<CaptureResult<>> MacCameraCapturer::take_setup_result() {
  if (!setup_receiver_) return std::nullopt;
  std::expected<CaptureResult<>, RecvError> outcome = setup_receiver_->try_recv();
  if (!outcome && outcome.error() == RecvError::Timeout) return std::nullopt;
  setup_receiver_.reset();
  if (!outcome) return std::unexpected(CaptureError::encoder("camera capture thread exited unexpectedly"));
  return std::move(*outcome);
}

void MacCameraCapturer::begin(ClockInstant session_start) {
  if (begin_sender_) begin_sender_->send(session_start);
}

CaptureResult<> MacCameraCapturer::stop() {
  if (stop_sender_) {
    stop_sender_->send({});
    stop_sender_.reset();
  }
  if (!thread_.joinable()) return {};
  thread_.join();
  begin_sender_.reset();
  std::shared_ptr<ThreadOutcome> outcome = std::exchange(outcome_, nullptr);
  if (outcome && outcome->panicked)
    return std::unexpected(CaptureError::encoder("camera capture thread panicked"));
  return {};
}

}  // namespace orvel_capture
