#include "capture/v4l2/frame.hpp"

#include <linux/videodev2.h>

#include <algorithm>
#include <cmath>

namespace orvel_capture::v4l2 {

namespace {

uint64_t area(const FrameMode& mode) { return static_cast<uint64_t>(mode.width) * mode.height; }

std::optional<FrameInterval> closest_interval(std::span<const FrameInterval> intervals, uint32_t fps) {
  std::optional<FrameInterval> best;
  double best_gap = 0;
  for (const FrameInterval& interval : intervals) {
    if (interval.numerator == 0 || interval.denominator == 0) continue;
    double gap = std::fabs(interval.fps() - fps);
    bool closer = !best || gap < best_gap;
    bool tie_but_faster = best && gap == best_gap && interval.fps() > best->fps();
    if (closer || tie_but_faster) {
      best = interval;
      best_gap = gap;
    }
  }
  return best;
}

// Prefers the largest mode that fits the bounds, so the camera is never asked
// for more than the recording wants; when nothing fits, the least oversized.
const FrameMode* closest_mode(std::span<const FrameMode> modes, FrameFormat format, uint32_t max_width,
                              uint32_t max_height) {
  const FrameMode* fitting = nullptr;
  const FrameMode* oversized = nullptr;
  for (const FrameMode& mode : modes) {
    if (mode.format != format || mode.width == 0 || mode.height == 0) continue;
    if (mode.width <= max_width && mode.height <= max_height) {
      if (!fitting || area(mode) > area(*fitting)) fitting = &mode;
    } else if (!oversized || area(mode) < area(*oversized)) {
      oversized = &mode;
    }
  }
  return fitting ? fitting : oversized;
}

}  // namespace

std::string_view format_name(FrameFormat format) {
  switch (format) {
    case FrameFormat::Mjpeg:
      return "MJPEG";
    case FrameFormat::Yuyv:
      return "YUYV";
    case FrameFormat::Nv12:
      return "NV12";
    case FrameFormat::RawRgb:
      return "RAWRGB";
    case FrameFormat::RawBgr:
      return "RAWBGR";
    case FrameFormat::Gray:
      return "GRAY";
  }
  return "UNKNOWN";
}

uint32_t to_fourcc(FrameFormat format) {
  switch (format) {
    case FrameFormat::Mjpeg:
      return V4L2_PIX_FMT_MJPEG;
    case FrameFormat::Yuyv:
      return V4L2_PIX_FMT_YUYV;
    case FrameFormat::Nv12:
      return V4L2_PIX_FMT_NV12;
    case FrameFormat::RawRgb:
      return V4L2_PIX_FMT_RGB24;
    case FrameFormat::RawBgr:
      return V4L2_PIX_FMT_BGR24;
    case FrameFormat::Gray:
      return V4L2_PIX_FMT_GREY;
  }
  return 0;
}

std::optional<FrameFormat> from_fourcc(uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
      return FrameFormat::Mjpeg;
    case V4L2_PIX_FMT_YUYV:
      return FrameFormat::Yuyv;
    case V4L2_PIX_FMT_NV12:
      return FrameFormat::Nv12;
    case V4L2_PIX_FMT_RGB24:
      return FrameFormat::RawRgb;
    case V4L2_PIX_FMT_BGR24:
      return FrameFormat::RawBgr;
    case V4L2_PIX_FMT_GREY:
      return FrameFormat::Gray;
    default:
      return std::nullopt;
  }
}

std::optional<ModeChoice> choose_closest(std::span<const FrameMode> modes, FrameFormat format,
                                         uint32_t max_width, uint32_t max_height, uint32_t fps) {
  const FrameMode* mode = closest_mode(modes, format, max_width, max_height);
  if (!mode) return std::nullopt;
  return ModeChoice{mode->format, mode->fourcc, mode->width, mode->height,
                    closest_interval(mode->intervals, fps)};
}

std::optional<ModeChoice> choose_any(std::span<const FrameMode> modes, std::optional<ModeChoice> current,
                                     std::span<const FrameFormat> accepted, uint32_t max_width,
                                     uint32_t max_height, uint32_t fps) {
  auto is_accepted = [&](FrameFormat format) {
    return std::find(accepted.begin(), accepted.end(), format) != accepted.end();
  };
  if (current && current->width > 0 && current->height > 0 && is_accepted(current->format)) return current;
  for (const FrameMode& mode : modes) {
    if (is_accepted(mode.format)) return choose_closest(modes, mode.format, max_width, max_height, fps);
  }
  return std::nullopt;
}

}  // namespace orvel_capture::v4l2
