// Recording the screen of an iPhone or iPad connected by USB, and listing such
// devices for the source pickers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/contract.hpp"
#include "capture/ios/ios_capture.h"

namespace orvel_capture {

// One listed device.
struct IosDeviceInfo {
  std::string unique_id;  // never empty
  std::string name;
  friend bool operator==(const IosDeviceInfo&, const IosDeviceInfo&) = default;
};

namespace ios {

// The native layer's entry points (capture/ios/ios_capture.h) behind an
// interface, so the flow above them can run against a stand-in device.
class NativeLayer {
 public:
  virtual ~NativeLayer() = default;
  virtual void allow_screen_capture_devices() = 0;
  virtual void warmup_devices() = 0;
  virtual int32_t list_devices(OrvelIosDeviceEntry* entries, int32_t capacity) = 0;
  virtual OrvelIosCapture* capture_start(const char* unique_id, OrvelIosFrameCallback on_frame, void* ctx,
                                         char* error, size_t capacity) = 0;
  virtual bool capture_is_running(const OrvelIosCapture* capture) = 0;
  virtual void capture_stop(OrvelIosCapture* capture) = 0;
};

// The entry points of this system.
std::shared_ptr<NativeLayer> system_native_layer();

// Entries of the buffer that list_ios_devices hands the native side.
inline constexpr int32_t kListCapacity = 16;
// The size of the error buffer of a capture start.
inline constexpr size_t kErrorBufferSize = 512;
// The capture rectangle assumed from a start until the first frame tells the
// real size: a portrait phone screen.
inline constexpr CaptureRect kAssumedRect{0, 0, 1170, 2532};
// How long start_frames waits for the first frame, and how often it looks.
inline constexpr std::chrono::milliseconds kFirstFrameWait{8000};
inline constexpr std::chrono::milliseconds kFirstFramePoll{50};

}  // namespace ios

// The connected devices, in the native list's order (at most 16). Fails with
// TargetUnavailable "failed to enumerate iOS devices". `native` null means
// the system's layer.
CaptureResult<std::vector<IosDeviceInfo>> list_ios_devices(
    std::shared_ptr<ios::NativeLayer> native = nullptr);

// Makes devices show up sooner: lists them once on a detached background
// thread and returns at once. A thread that cannot be started is ignored.
void warmup_ios_devices(std::shared_ptr<ios::NativeLayer> native = nullptr);

// Records an iOS device's screen in place of the screen capturer. Backed
// here by the native layer of capture/ios/ios_capture.h, which finds no
// device on this system; frames it delivers are pixel buffers handed to the
// sink without a copy, stamped on the session clock on arrival.
class MacIosDeviceCapturer {
 public:
  // `native` null means the system's layer. `first_frame_wait` is how long
  // start_frames waits for video.
  MacIosDeviceCapturer(std::string unique_id, SessionClock clock,
                       std::shared_ptr<ios::NativeLayer> native = nullptr,
                       std::chrono::milliseconds first_frame_wait = ios::kFirstFrameWait);
  MacIosDeviceCapturer(const MacIosDeviceCapturer&) = delete;
  MacIosDeviceCapturer& operator=(const MacIosDeviceCapturer&) = delete;
  ~MacIosDeviceCapturer();

  // Opens the device and returns once its first frame has arrived. Fails
  // with TargetUnavailable: "device id contains invalid characters", the
  // native layer's message (or "could not start iOS device capture"), "iOS
  // device disconnected before the first frame arrived", or "no video from
  // the iOS device. Unlock it, tap Trust This Computer, then try again"; a
  // failed start leaves nothing running. While a capture runs it succeeds at
  // once and drops `sink`.
  CaptureResult<> start_frames(FrameSink sink);

  // Stops the capture when one runs; always succeeds.
  CaptureResult<> stop();

  // (0, 0, width, height) of the latest frame while a capture has delivered
  // one; else the stored rectangle: none before the first start, then
  // (0, 0, 1170, 2532).
  std::optional<CaptureRect> capture_rect() const;

  // Whether a running capture has delivered a frame.
  bool has_frame() const;

  // The native capture while one runs, for orvel_ios_capture_is_running.
  OrvelIosCapture* native_handle() const { return handle_; }
  // orvel_ios_capture_is_running of the native capture; false when none runs.
  bool is_running() const;

 private:
  struct FrameContext;

  // Runs on the capture queue for every frame; `ctx` is a FrameContext.
  static void on_frame(void* ctx, OrvelIosPixelBuffer* buffer, int32_t width, int32_t height);
  // Stops the native capture and drops the frame context.
  void end_capture();

  std::string unique_id_;
  SessionClock clock_;
  std::shared_ptr<ios::NativeLayer> native_;
  std::chrono::milliseconds first_frame_wait_;
  // Present while a native capture runs.
  OrvelIosCapture* handle_ = nullptr;
  std::optional<CaptureRect> stored_rect_;
  // Owned here; its address is the native side's frame context. Exists from
  // a successful start until stop.
  std::unique_ptr<FrameContext> context_;
};

}  // namespace orvel_capture
