// The camera frame library: what the camera capturer needs from the platform
// to list cameras, open one in a chosen format and fetch its frames. The
// system's implementation is V4L2 (capture/v4l2/device.hpp); tests put a fake
// camera behind the same interface, since no camera exists where they run.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/v4l2/frame.hpp"

namespace orvel_capture::v4l2 {

// One camera as the platform lists it.
struct PlatformCamera {
  // The camera's numeric index when the platform numbers its cameras.
  std::optional<uint32_t> index;
  // The camera's identifier when it has no number.
  std::string identifier;
  // The human-readable name, as given (possibly empty).
  std::string name;
};

// The format an open attempt asks for.
struct FormatRequest {
  enum class Kind : uint8_t {
    Closest,  // `format`, at the size closest to width x height and the rate closest to fps
    Any,      // no preference: the library's own choice among the accepted formats
  };
  Kind kind = Kind::Any;
  FrameFormat format = FrameFormat::Mjpeg;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 30;

  static FormatRequest closest(FrameFormat format, uint32_t width, uint32_t height, uint32_t fps) {
    return FormatRequest{Kind::Closest, format, width, height, fps};
  }
  static FormatRequest any(uint32_t width, uint32_t height, uint32_t fps) {
    return FormatRequest{Kind::Any, FrameFormat::Mjpeg, width, height, fps};
  }
  friend bool operator==(const FormatRequest&, const FormatRequest&) = default;
};

// An opened camera. Failures are described in plain text.
class CameraStream {
 public:
  virtual ~CameraStream() = default;

  // Starts the camera's stream.
  virtual std::expected<void, std::string> open_stream() = 0;
  // Stops the stream; does nothing when it does not run. Destroying the
  // object stops it too and lets go of the camera.
  virtual void stop_stream() = 0;
  // The next frame, waiting at most `timeout` for the camera, so a camera
  // that stops answering cannot hold the caller for ever. The frame's bytes
  // stay valid until release_frame or the next call.
  virtual std::expected<RawFrame, std::string> next_frame(std::chrono::milliseconds timeout) = 0;
  // Hands the memory of the last fetched frame back to the camera.
  virtual void release_frame() = 0;
};

class CameraLibrary {
 public:
  virtual ~CameraLibrary() = default;

  // Whether the user has allowed camera access.
  virtual bool access_authorized() = 0;
  // Asks the user for camera access. `answer` is called once, on any thread,
  // with whether access was granted; it is dropped uncalled when no answer
  // will come.
  virtual void request_access(std::move_only_function<void(bool)> answer) = 0;
  // The platform's cameras in the platform's order.
  virtual std::expected<std::vector<PlatformCamera>, std::string> list_cameras() = 0;
  // Opens the camera numbered `index` in the requested format, taking only
  // frame formats out of `accepted`.
  virtual std::expected<std::unique_ptr<CameraStream>, std::string> open(
      uint32_t index, const FormatRequest& request, std::span<const FrameFormat> accepted) = 0;
};

}  // namespace orvel_capture::v4l2
