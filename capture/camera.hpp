// Camera capture during a recording, and the list of cameras to choose from.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "capture/contract.hpp"
#include "capture/v4l2/library.hpp"

namespace orvel_capture {

// One camera the user can pick.
struct CameraDevice {
  // The camera's index in decimal, or the platform's identifier when it has
  // no number; what the recording settings store.
  std::string id;
  // The camera's name, or "Camera N" (N its position from 1) when blank.
  std::string name;
  // The camera's index, or its position in the list (from 0) when unnumbered.
  uint32_t index = 0;
  friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};

namespace camera {

// How long one wait of the camera thread lasts (for the access answer, for
// the session start) before it looks for a stop message again.
inline constexpr std::chrono::milliseconds kPollInterval{100};
// The longest a frame fetch waits for the camera, which bounds how long a
// camera that stops answering can hold up `stop`.
inline constexpr std::chrono::milliseconds kFrameWait{100};
// The pause after a failed fetch before the next one.
inline constexpr std::chrono::milliseconds kFetchRetry{10};
// How long `list_camera_devices` waits for an access answer.
inline constexpr std::chrono::milliseconds kListAccessWait{800};

// The frame formats the capturer takes, in every open attempt.
inline constexpr v4l2::FrameFormat kAcceptedFormats[] = {v4l2::FrameFormat::Mjpeg, v4l2::FrameFormat::Yuyv,
                                                         v4l2::FrameFormat::Nv12, v4l2::FrameFormat::RawRgb,
                                                         v4l2::FrameFormat::RawBgr};

// Names the platform's cameras: ids, indexes, and "Camera N" for blank names.
std::vector<CameraDevice> name_cameras(const std::vector<v4l2::PlatformCamera>& cameras);

}  // namespace camera

// The cameras of `library` (by default the system's V4L2 devices) in its
// order. Fails with TargetUnavailable "could not enumerate cameras: {}".
// Waits up to 800 ms for an access answer when access is not yet granted.
CaptureResult<std::vector<CameraDevice>> list_camera_devices(
    std::shared_ptr<v4l2::CameraLibrary> library = nullptr);

// Records one camera while a recording runs. Backed here by a V4L2 device
// streamed through mmap buffers; MJPEG frames are decoded by libjpeg-turbo,
// YUYV, NV12 and 24-bit RGB/BGR frames converted directly, all into BGRA.
//
// One camera thread per start: it waits for camera access, opens the camera
// (MJPEG, then YUYV, at the size closest to the maximum and 30 fps, then the
// library's own choice), reports the set-up outcome, waits for the session's
// start instant and then hands every frame to the sink, stamped in session
// time. Every wait is bounded, so `stop` returns even when the camera stops
// answering.
class MacCameraCapturer {
 public:
  // `library` null means the system's cameras. Each side of the maximum
  // should be at least 2.
  MacCameraCapturer(uint32_t device_index, uint32_t max_width, uint32_t max_height,
                    std::shared_ptr<v4l2::CameraLibrary> library = nullptr);
  MacCameraCapturer(const MacCameraCapturer&) = delete;
  MacCameraCapturer& operator=(const MacCameraCapturer&) = delete;
  // Stops a running capture and ignores the outcome.
  ~MacCameraCapturer();

  // When set before `start`, frames are stamped from this instant at once,
  // without waiting for `begin`.
  void set_preset_start(std::optional<ClockInstant> start) { preset_start_ = start; }

  // Spawns the camera thread and returns at once; the outcome of opening the
  // camera comes through take_setup_result. Fails only when no thread can be
  // created (Encoder "failed to spawn thread"). A capture left running by an
  // earlier start is told to stop and left to end on its own.
  CaptureResult<> start(FrameSink sink);

  // The set-up outcome, exactly once: nothing while the camera is still being
  // opened and nothing after the outcome was taken. Never blocks.
  std::optional<CaptureResult<>> take_setup_result();

  // Hands the session's start instant to the camera thread; frames flow from
  // then on. Does nothing before start.
  void begin(ClockInstant session_start);

  // Ends the camera thread and waits for it. Succeeds at once when nothing
  // was started; Encoder "camera capture thread panicked" when the thread
  // ended abnormally.
  CaptureResult<> stop();

 private:
  struct ThreadOutcome;

  uint32_t device_index_;
  uint32_t max_width_;
  uint32_t max_height_;
  std::shared_ptr<v4l2::CameraLibrary> library_;
  std::optional<ClockInstant> preset_start_;
  // Present after start; its message tells the camera thread to end.
  std::optional<Sender<std::monostate>> stop_sender_;
  // Present after start until the set-up outcome has been taken.
  std::optional<Receiver<CaptureResult<>>> setup_receiver_;
  // Present after start; carries the session start instant.
  std::optional<Sender<ClockInstant>> begin_sender_;
  std::thread thread_;
  // Whether the camera thread ended abnormally, read after joining it.
  std::shared_ptr<ThreadOutcome> outcome_;
};

static_assert(CameraCapturer<MacCameraCapturer>);

}  // namespace orvel_capture
