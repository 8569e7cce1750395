// Stand-ins for the devices a recording can use but that cannot exist where
// the tests run: a camera behind the camera library interface, and an
// iPhone behind the iOS-device layer. Everything else a take touches is real.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/ios/ios_device.hpp"
#include "capture/v4l2/library.hpp"

namespace live_fakes {

// ---------------------------------------------------------------------------
// Camera

struct CameraControl {
  uint32_t width = 640;
  uint32_t height = 480;
  std::chrono::milliseconds interval{33};
  // Every open attempt fails with this text when set.
  std::atomic<bool> fail_open{false};
  std::string failure = "camera is in use by another application";
  std::atomic<uint64_t> frames_served{0};
  // While set, every frame served is white (a flash the camera sees).
  std::atomic<bool> flash{false};

  // When the first white frame of each flash was served. A real camera keeps
  // its pace whatever the machine does; this one is paced by a thread of the
  // machine, so on a loaded one it can see a flash late. Sync tests measure
  // the recorder against these times, not against when the flash was set.
  std::vector<std::chrono::steady_clock::time_point> flashes_served() {
    std::lock_guard lock(mutex);
    return flash_starts;
  }
  void note_frame(bool white) {
    std::lock_guard lock(mutex);
    if (white && !last_white) flash_starts.push_back(std::chrono::steady_clock::now());
    last_white = white;
  }

  // While held, a stream's stop waits for release(): the take cannot finish.
  void hold_stop() {
    std::lock_guard lock(mutex);
    holding = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      holding = false;
    }
    changed.notify_all();
  }
  // Waits up to ten seconds for a stop to reach the camera.
  bool wait_stop_reached() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [this] { return stop_reached; });
  }
  void stop_stream() {
    std::unique_lock lock(mutex);
    stop_reached = true;
    changed.notify_all();
    changed.wait(lock, [this] { return !holding; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool stop_reached = false;
  bool last_white = false;
  std::vector<std::chrono::steady_clock::time_point> flash_starts;
};

// 24-bit RGB frames whose colour changes with every frame (white during a
// flash), at the control's pace.
class FakeCameraStream final : public orvel_capture::v4l2::CameraStream {
 public:
  explicit FakeCameraStream(std::shared_ptr<CameraControl> control)
      : control_(std::move(control)), pixels_(size_t{control_->width} * control_->height * 3) {}

  std::expected<void, std::string> open_stream() override { return {}; }
  void stop_stream() override { control_->stop_stream(); }

  std::expected<orvel_capture::v4l2::RawFrame, std::string> next_frame(
      std::chrono::milliseconds timeout) override {
    std::this_thread::sleep_for(std::min(timeout, control_->interval));
    const uint64_t n = control_->frames_served.fetch_add(1);
    const bool white = control_->flash.load();
    control_->note_frame(white);
    if (white) {
      std::fill(pixels_.begin(), pixels_.end(), uint8_t{255});
      return orvel_capture::v4l2::RawFrame{orvel_capture::v4l2::FrameFormat::RawRgb, control_->width,
                                           control_->height, 0, pixels_};
    }
    for (size_t i = 0; i < pixels_.size(); i += 3) {
      pixels_[i] = static_cast<uint8_t>(n * 7);
      pixels_[i + 1] = static_cast<uint8_t>(i / 3 % 251);
      pixels_[i + 2] = 128;
    }
    return orvel_capture::v4l2::RawFrame{orvel_capture::v4l2::FrameFormat::RawRgb, control_->width,
                                         control_->height, 0, pixels_};
  }
  void release_frame() override {}

 private:
  std::shared_ptr<CameraControl> control_;
  std::vector<uint8_t> pixels_;
};

class FakeCameraLibrary final : public orvel_capture::v4l2::CameraLibrary {
 public:
  explicit FakeCameraLibrary(std::shared_ptr<CameraControl> control) : control_(std::move(control)) {}

  bool access_authorized() override { return true; }
  void request_access(std::move_only_function<void(bool)> answer) override { answer(true); }
  std::expected<std::vector<orvel_capture::v4l2::PlatformCamera>, std::string> list_cameras() override {
    return std::vector<orvel_capture::v4l2::PlatformCamera>{{0, "", "Fake camera"}};
  }
  std::expected<std::unique_ptr<orvel_capture::v4l2::CameraStream>, std::string> open(
      uint32_t, const orvel_capture::v4l2::FormatRequest&,
      std::span<const orvel_capture::v4l2::FrameFormat>) override {
    if (control_->fail_open) return std::unexpected(control_->failure);
    return std::make_unique<FakeCameraStream>(control_);
  }

 private:
  std::shared_ptr<CameraControl> control_;
};

// ---------------------------------------------------------------------------
// iOS device

struct IosControl {
  int32_t width = 390;
  int32_t height = 844;
  std::chrono::milliseconds interval{16};
  // Clear: the device sends nothing (but its capture still runs).
  std::atomic<bool> delivering{true};
  // Clear: the device's capture has ended (unplugged).
  std::atomic<bool> running{true};
  // A start fails with this text when set.
  std::optional<std::string> start_failure;
  // The layer fails abnormally (throws) when asked to allow devices, or
  // whether a capture runs.
  std::atomic<bool> throw_on_allow{false};
  std::atomic<bool> throw_on_running{false};
  std::atomic<int> buffers_made{0};
  std::atomic<int> buffers_released{0};
};

class FakeIosLayer final : public orvel_capture::ios::NativeLayer {
 public:
  explicit FakeIosLayer(std::shared_ptr<IosControl> control) : control_(std::move(control)) {}

  void allow_screen_capture_devices() override {
    if (control_->throw_on_allow) throw std::runtime_error("device layer fell over");
  }
  void warmup_devices() override {}
  int32_t list_devices(OrvelIosDeviceEntry*, int32_t) override { return 0; }

  OrvelIosCapture* capture_start(const char*, OrvelIosFrameCallback on_frame, void* ctx, char* error,
                                 size_t capacity) override {
    if (control_->start_failure) {
      std::snprintf(error, capacity, "%s", control_->start_failure->c_str());
      return nullptr;
    }
    auto* session = new Session{control_, on_frame, ctx, {}, {}};
    session->queue = std::thread([session] { session->run(); });
    return reinterpret_cast<OrvelIosCapture*>(session);
  }

  bool capture_is_running(const OrvelIosCapture* capture) override {
    if (control_->throw_on_running) throw std::runtime_error("device layer fell over");
    return capture != nullptr && control_->running;
  }

  void capture_stop(OrvelIosCapture* capture) override {
    auto* session = reinterpret_cast<Session*>(capture);
    if (session == nullptr) return;
    session->stopped = true;
    session->queue.join();
    delete session;
  }

 private:
  struct Buffer {
    OrvelIosPixelBuffer base;  // first, so its address is the buffer's
    IosControl* control;
    std::vector<uint8_t> pixels;
  };

  static void release(OrvelIosPixelBuffer* buffer) {
    auto* own = reinterpret_cast<Buffer*>(buffer);
    own->control->buffers_released.fetch_add(1);
    delete own;
  }

  struct Session {
    std::shared_ptr<IosControl> control;
    OrvelIosFrameCallback on_frame;
    void* ctx;
    std::atomic<bool> stopped{false};
    std::thread queue;

    void run() {
      uint8_t shade = 0;
      while (!stopped) {
        std::this_thread::sleep_for(control->interval);
        if (!control->delivering || !control->running) continue;
        const int32_t w = control->width;
        const int32_t h = control->height;
        auto* buffer = new Buffer{{{nullptr, w, h, w * 4}, &release},
                                  control.get(),
                                  std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, shade += 9)};
        buffer->base.plane.bgra = buffer->pixels.data();
        control->buffers_made.fetch_add(1);
        on_frame(ctx, &buffer->base, w, h);
      }
    }
  };

  std::shared_ptr<IosControl> control_;
};

}  // namespace live_fakes
