// Camera frame formats, raw frames as a camera delivers them, and the choice
// of a capture mode among those a camera offers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvel_capture::v4l2 {

// The frame formats the camera layer knows. Gray is listed so that a camera
// offering it can be described, but the capturer never accepts it.
enum class FrameFormat : uint8_t {
  Mjpeg,   // one JPEG image per frame
  Yuyv,    // packed 4:2:2, Y0 U Y1 V per two pixels
  Nv12,    // 4:2:0, a Y plane followed by one interleaved U,V plane
  RawRgb,  // 24-bit R,G,B
  RawBgr,  // 24-bit B,G,R
  Gray,    // 8-bit luma
};

// Short upper-case name used in descriptions, e.g. "MJPEG".
std::string_view format_name(FrameFormat format);

// The V4L2 fourcc of a format and back; none for a fourcc that is none of
// the formats above.
uint32_t to_fourcc(FrameFormat format);
std::optional<FrameFormat> from_fourcc(uint32_t fourcc);

// One frame as the camera delivered it. `bytes` is borrowed from the camera
// and valid until the frame is released. `stride` is the length of one row of
// the first plane in bytes (0 means tightly packed); unused for MJPEG, whose
// sides come from the JPEG data itself.
struct RawFrame {
  FrameFormat format = FrameFormat::RawRgb;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  std::span<const uint8_t> bytes;
};

// Seconds per frame as a fraction, as V4L2 states frame intervals.
struct FrameInterval {
  uint32_t numerator = 1;
  uint32_t denominator = 30;
  double fps() const { return numerator == 0 ? 0.0 : static_cast<double>(denominator) / numerator; }
  friend bool operator==(const FrameInterval&, const FrameInterval&) = default;
};

// One size a camera offers in one format, with the frame intervals it offers
// there (empty when the camera does not say).
struct FrameMode {
  FrameFormat format = FrameFormat::Mjpeg;
  // The camera's own code for the format (MJPEG comes as "MJPG" or "JPEG");
  // 0 means to_fourcc(format).
  uint32_t fourcc = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<FrameInterval> intervals;
};

// What an open attempt settles on: a format and size, and the frame interval
// to ask for when the camera listed any.
struct ModeChoice {
  FrameFormat format = FrameFormat::Mjpeg;
  uint32_t fourcc = 0;  // as in FrameMode
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<FrameInterval> interval;
  friend bool operator==(const ModeChoice&, const ModeChoice&) = default;
};

// The mode of `format` closest to max_width x max_height: the largest that
// fits inside it, or when none fits the smallest; on equal sizes the first
// listed. Its interval is the one closest to `fps` (the faster on a tie).
// None when the camera does not offer `format`.
std::optional<ModeChoice> choose_closest(std::span<const FrameMode> modes, FrameFormat format,
                                         uint32_t max_width, uint32_t max_height, uint32_t fps);

// The camera layer's own choice when the caller has no preference: the
// camera's current mode when its format is accepted, else the closest mode
// (as above) of the first accepted format the camera lists.
std::optional<ModeChoice> choose_any(std::span<const FrameMode> modes, std::optional<ModeChoice> current,
                                     std::span<const FrameFormat> accepted, uint32_t max_width,
                                     uint32_t max_height, uint32_t fps);

}  // namespace orvel_capture::v4l2
