// Turning camera frames into the 8-bit BGRA rows that video frames carry.
//
// MJPEG is decoded by libjpeg-turbo straight into BGRA. YUYV and NV12 use the
// ITU-R BT.601 limited-range integer conversion (C = Y - 16, D = U - 128,
// E = V - 128; R = (298C + 409E + 128) / 256, G = (298C - 100D - 208E + 128)
// / 256, B = (298C + 516D + 128) / 256, rounded toward minus infinity and
// clamped to 0..255). Alpha is always 255 and rows are tightly packed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "capture/v4l2/frame.hpp"

namespace orvel_capture::v4l2 {

// Frames with a longer side are refused before anything is allocated, so a
// damaged JPEG header cannot ask for gigabytes.
inline constexpr uint32_t kMaxFrameSide = 8192;

struct BgraImage {
  uint32_t width = 0;
  uint32_t height = 0;
  // width * height * 4 bytes, B,G,R,A.
  std::vector<uint8_t> data;
};

// The conversions of the uncompressed formats. `stride` is the row length of
// the source in bytes, 0 for tightly packed rows. None when a side is 0 or
// above kMaxFrameSide, the stride is shorter than a row, or `bytes` is
// shorter than the frame needs.
std::optional<BgraImage> yuyv_to_bgra(std::span<const uint8_t> bytes, uint32_t width, uint32_t height,
                                      uint32_t stride);
// NV12's interleaved U,V plane follows the Y plane and has the same stride.
std::optional<BgraImage> nv12_to_bgra(std::span<const uint8_t> bytes, uint32_t width, uint32_t height,
                                      uint32_t stride);
std::optional<BgraImage> rgb_to_bgra(std::span<const uint8_t> bytes, uint32_t width, uint32_t height,
                                     uint32_t stride);
std::optional<BgraImage> bgr_to_bgra(std::span<const uint8_t> bytes, uint32_t width, uint32_t height,
                                     uint32_t stride);

// Converts frames of any accepted format; keeps one JPEG decompressor for the
// frames of one camera. Used from one thread at a time.
class FrameConverter {
 public:
  FrameConverter() = default;
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;
  ~FrameConverter();

  // None for a frame that cannot be decoded or is too short (it is skipped),
  // and for Gray, which is not an accepted format. An MJPEG frame takes its
  // sides from the JPEG data; recoverable damage (a truncated or slightly
  // corrupt frame, common with USB cameras) still gives an image.
  std::optional<BgraImage> to_bgra(const RawFrame& frame);

 private:
  std::optional<BgraImage> decode_jpeg(std::span<const uint8_t> bytes);

  void* jpeg_ = nullptr;  // libjpeg-turbo decompressor, made at the first MJPEG frame
};

}  // namespace orvel_capture::v4l2
