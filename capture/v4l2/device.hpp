// The camera frame library of this system: Video4Linux2 capture devices
// (/dev/videoN), opened non-blocking, streamed through memory-mapped buffers
// and waited on with poll(2) under a time-out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/v4l2/library.hpp"

namespace orvel_capture::v4l2 {

// Cameras are the nodes "videoN" of `device_dir`; N is the camera's index.
// Access needs no prompt here: whether a node may be opened is decided by its
// file permissions, and a refusal shows as an open failure.
class V4l2Library final : public CameraLibrary {
 public:
  explicit V4l2Library(std::filesystem::path device_dir = "/dev") : device_dir_(std::move(device_dir)) {}

  bool access_authorized() override { return true; }
  void request_access(std::move_only_function<void(bool)> answer) override { answer(true); }
  // Capture nodes only (see is_capture_node), in index order; nodes that
  // cannot be opened or queried are left out.
  std::expected<std::vector<PlatformCamera>, std::string> list_cameras() override;
  std::expected<std::unique_ptr<CameraStream>, std::string> open(
      uint32_t index, const FormatRequest& request, std::span<const FrameFormat> accepted) override;

 private:
  std::filesystem::path device_dir_;
};

// The library the capturer uses unless it is given another.
std::shared_ptr<CameraLibrary> system_camera_library();

// Whether a node with these VIDIOC_QUERYCAP capability fields captures video
// through streaming I/O. The node's own capabilities (`device_caps`) count
// when the driver provides them, so the metadata node that UVC cameras add
// next to their video node is not taken for a second camera.
bool is_capture_node(uint32_t capabilities, uint32_t device_caps);

// N of a node named "videoN" (decimal, no sign, no leading zero unless N is
// 0); none for any other name.
std::optional<uint32_t> video_node_number(std::string_view file_name);

// A fixed-size, possibly unterminated name field of a V4L2 structure, read up
// to its first 0 byte.
std::string fixed_field_text(std::span<const uint8_t> field);

// The sizes worth trying within a stepwise or continuous size range: the
// size closest to the target inside the range (aligned to the steps) and the
// range's largest size.
std::vector<std::pair<uint32_t, uint32_t>> stepwise_sizes(uint32_t min_width, uint32_t max_width,
                                                          uint32_t step_width, uint32_t min_height,
                                                          uint32_t max_height, uint32_t step_height,
                                                          uint32_t target_width, uint32_t target_height);

}  // namespace orvel_capture::v4l2
