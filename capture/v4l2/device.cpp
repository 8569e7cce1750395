#include "capture/v4l2/device.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/fd.hpp"

namespace orvel_capture::v4l2 {

namespace {

// Buffers the driver is asked for: enough that a slow consumer does not make
// the camera drop frames at once, few enough to keep latency low.
constexpr uint32_t kBufferCount = 4;

int xioctl(int fd, unsigned long request, void* arg) {
  int result;
  do {
    result = ioctl(fd, request, arg);
  } while (result == -1 && errno == EINTR);
  return result;
}

std::string errno_text(int err) { return std::generic_category().message(err); }

using orvel_base::Fd;

std::vector<FrameInterval> list_intervals(int fd, uint32_t fourcc, uint32_t width, uint32_t height) {
  std::vector<FrameInterval> intervals;
  v4l2_frmivalenum ival{};
  ival.pixel_format = fourcc;
  ival.width = width;
  ival.height = height;
  for (ival.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) == 0; ++ival.index) {
    if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      intervals.push_back({ival.discrete.numerator, ival.discrete.denominator});
      continue;
    }
    // A range: its ends, and 1/30 s when the range holds it.
    const v4l2_fract& lo = ival.stepwise.min;
    const v4l2_fract& hi = ival.stepwise.max;
    intervals.push_back({lo.numerator, lo.denominator});
    intervals.push_back({hi.numerator, hi.denominator});
    uint64_t n = 1, d = 30;
    if (uint64_t{lo.numerator} * d <= n * lo.denominator &&
        n * hi.denominator <= uint64_t{hi.numerator} * d) {
      intervals.push_back({1, 30});
    }
    break;
  }
  return intervals;
}

std::vector<FrameMode> list_modes(int fd, uint32_t target_width, uint32_t target_height) {
  std::vector<FrameMode> modes;
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
    std::optional<FrameFormat> format = from_fourcc(desc.pixelformat);
    if (!format) continue;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    v4l2_frmsizeenum size{};
    size.pixel_format = desc.pixelformat;
    for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(size.discrete.width, size.discrete.height);
        continue;
      }
      const v4l2_frmsize_stepwise& s = size.stepwise;
      sizes = stepwise_sizes(s.min_width, s.max_width, s.step_width, s.min_height, s.max_height,
                             s.step_height, target_width, target_height);
      break;
    }
    for (auto [width, height] : sizes) {
      modes.push_back(FrameMode{*format, desc.pixelformat, width, height,
                                list_intervals(fd, desc.pixelformat, width, height)});
    }
  }
  return modes;
}

std::optional<ModeChoice> current_mode(int fd) {
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(fd, VIDIOC_G_FMT, &fmt) != 0) return std::nullopt;
  std::optional<FrameFormat> format = from_fourcc(fmt.fmt.pix.pixelformat);
  if (!format) return std::nullopt;
  return ModeChoice{*format, fmt.fmt.pix.pixelformat, fmt.fmt.pix.width, fmt.fmt.pix.height, std::nullopt};
}

// One memory-mapped driver buffer.
struct MappedBuffer {
  void* start = MAP_FAILED;
  size_t length = 0;
};

class V4l2Stream final : public CameraStream {
 public:
  V4l2Stream(int fd, std::string path, RawFrame layout) : fd_(fd), path_(std::move(path)), layout_(layout) {}
  V4l2Stream(const V4l2Stream&) = delete;
  V4l2Stream& operator=(const V4l2Stream&) = delete;
  ~V4l2Stream() override {
    stop_stream();
    ::close(fd_);
  }

  std::expected<void, std::string> open_stream() override {
    if (streaming_) return {};
    if (auto mapped = map_buffers(); !mapped) {
      unmap_buffers();
      return std::unexpected("Could not open device stream: " + mapped.error());
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
      std::string reason = errno_text(errno);
      unmap_buffers();
      return std::unexpected("Could not open device stream: " + reason);
    }
    streaming_ = true;
    return {};
  }

  void stop_stream() override {
    if (streaming_) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      xioctl(fd_, VIDIOC_STREAMOFF, &type);
      streaming_ = false;
    }
    held_.reset();
    unmap_buffers();
  }

  std::expected<RawFrame, std::string> next_frame(std::chrono::milliseconds timeout) override {
    release_frame();
    if (!streaming_) return std::unexpected("the stream of " + path_ + " is not open");
    pollfd watch{fd_, POLLIN, 0};
    int ready = ::poll(&watch, 1, static_cast<int>(std::max<int64_t>(timeout.count(), 0)));
    if (ready < 0) return std::unexpected("Could not wait for a frame: " + errno_text(errno));
    if (ready == 0) return std::unexpected("Timed out waiting for a frame from " + path_);
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_DQBUF, &buf) != 0) {
      return std::unexpected("Could not read a frame from " + path_ + ": " + errno_text(errno));
    }
    if (buf.index >= buffers_.size()) return std::unexpected("the camera returned an unknown buffer");
    held_ = buf.index;
    if (buf.flags & V4L2_BUF_FLAG_ERROR) {
      release_frame();
      return std::unexpected("the camera delivered a damaged frame");
    }
    const MappedBuffer& mapped = buffers_[buf.index];
    size_t used = std::min<size_t>(buf.bytesused, mapped.length);
    RawFrame frame = layout_;
    frame.bytes = std::span<const uint8_t>(static_cast<const uint8_t*>(mapped.start), used);
    return frame;
  }

  void release_frame() override {
    if (!held_) return;
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = *held_;
    held_.reset();
    // A buffer that cannot be queued again is lost to this stream; later
    // fetches fail or time out, which the caller already handles.
    xioctl(fd_, VIDIOC_QBUF, &buf);
  }

 private:
  std::expected<void, std::string> map_buffers() {
    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_REQBUFS, &request) != 0) return std::unexpected(errno_text(errno));
    requested_ = true;
    if (request.count < 2) return std::unexpected(std::string("not enough buffer memory"));
    for (uint32_t i = 0; i < request.count; ++i) {
      v4l2_buffer buf{};
      buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buf.memory = V4L2_MEMORY_MMAP;
      buf.index = i;
      if (xioctl(fd_, VIDIOC_QUERYBUF, &buf) != 0) return std::unexpected(errno_text(errno));
      void* start = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
      if (start == MAP_FAILED) return std::unexpected(errno_text(errno));
      buffers_.push_back({start, buf.length});
      if (xioctl(fd_, VIDIOC_QBUF, &buf) != 0) return std::unexpected(errno_text(errno));
    }
    return {};
  }

  void unmap_buffers() {
    for (MappedBuffer& buffer : buffers_) munmap(buffer.start, buffer.length);
    buffers_.clear();
    if (requested_) {
      v4l2_requestbuffers release{};
      release.count = 0;
      release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      release.memory = V4L2_MEMORY_MMAP;
      xioctl(fd_, VIDIOC_REQBUFS, &release);
      requested_ = false;
    }
  }

  int fd_;
  std::string path_;
  // Format, sides and stride of every frame; the bytes are filled per frame.
  RawFrame layout_;
  std::vector<MappedBuffer> buffers_;
  // Buffers were requested from the driver and must be given back.
  bool requested_ = false;
  bool streaming_ = false;
  // The buffer of the frame last handed out, until it is queued again.
  std::optional<uint32_t> held_;
};

std::string open_failure(const std::string& path, const std::string& reason) {
  return "Could not open device " + path + ": " + reason;
}

std::expected<ModeChoice, std::string> pick_mode(int fd, const FormatRequest& request,
                                                 std::span<const FrameFormat> accepted) {
  std::vector<FrameMode> modes = list_modes(fd, request.width, request.height);
  if (request.kind == FormatRequest::Kind::Closest) {
    bool wanted = std::find(accepted.begin(), accepted.end(), request.format) != accepted.end();
    std::optional<ModeChoice> choice =
        wanted ? choose_closest(modes, request.format, request.width, request.height, request.fps)
               : std::nullopt;
    if (!choice)
      return std::unexpected("the camera offers no " + std::string(format_name(request.format)) + " format");
    return *choice;
  }
  std::optional<ModeChoice> choice =
      choose_any(modes, current_mode(fd), accepted, request.width, request.height, request.fps);
  if (!choice) return std::unexpected(std::string("the camera offers none of the accepted formats"));
  return *choice;
}

// Sets the chosen format; the frame layout the driver settled on, or why not.
std::expected<RawFrame, std::string> apply_mode(int fd, const ModeChoice& choice) {
  uint32_t fourcc = choice.fourcc != 0 ? choice.fourcc : to_fourcc(choice.format);
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = choice.width;
  fmt.fmt.pix.height = choice.height;
  fmt.fmt.pix.pixelformat = fourcc;
  fmt.fmt.pix.field = V4L2_FIELD_ANY;
  if (xioctl(fd, VIDIOC_S_FMT, &fmt) != 0) return std::unexpected(errno_text(errno));
  if (fmt.fmt.pix.pixelformat != fourcc) {
    return std::unexpected("the camera did not accept the " + std::string(format_name(choice.format)) +
                           " format");
  }
  if (choice.interval) {
    // Many cameras have a fixed rate; a refused rate leaves the camera's own.
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe = {choice.interval->numerator, choice.interval->denominator};
    xioctl(fd, VIDIOC_S_PARM, &parm);
  }
  return RawFrame{choice.format, fmt.fmt.pix.width, fmt.fmt.pix.height, fmt.fmt.pix.bytesperline, {}};
}

}  // namespace

std::expected<std::vector<PlatformCamera>, std::string> V4l2Library::list_cameras() {
  std::error_code error;
  std::filesystem::directory_iterator entries(device_dir_, error);
  if (error) return std::unexpected("could not read " + device_dir_.string() + ": " + error.message());
  std::vector<std::pair<uint32_t, std::filesystem::path>> nodes;
  for (const auto& entry : entries) {
    if (std::optional<uint32_t> number = video_node_number(entry.path().filename().string())) {
      nodes.emplace_back(*number, entry.path());
    }
  }
  std::sort(nodes.begin(), nodes.end());
  std::vector<PlatformCamera> cameras;
  for (const auto& [number, path] : nodes) {
    Fd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    v4l2_capability caps{};
    if (fd.get() < 0 || xioctl(fd.get(), VIDIOC_QUERYCAP, &caps) != 0) continue;
    if (!is_capture_node(caps.capabilities, caps.device_caps)) continue;
    cameras.push_back(PlatformCamera{number, {}, fixed_field_text(caps.card)});
  }
  return cameras;
}

std::expected<std::unique_ptr<CameraStream>, std::string> V4l2Library::open(
    uint32_t index, const FormatRequest& request, std::span<const FrameFormat> accepted) {
  std::string path = (device_dir_ / ("video" + std::to_string(index))).string();
  Fd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(open_failure(path, errno_text(errno)));
  v4l2_capability caps{};
  if (xioctl(fd.get(), VIDIOC_QUERYCAP, &caps) != 0)
    return std::unexpected(open_failure(path, errno_text(errno)));
  if (!is_capture_node(caps.capabilities, caps.device_caps)) {
    return std::unexpected(open_failure(path, "not a video capture device"));
  }
  std::expected<ModeChoice, std::string> choice = pick_mode(fd.get(), request, accepted);
  if (!choice) return std::unexpected(open_failure(path, choice.error()));
  std::expected<RawFrame, std::string> layout = apply_mode(fd.get(), *choice);
  if (!layout) return std::unexpected(open_failure(path, layout.error()));
  return std::make_unique<V4l2Stream>(fd.release(), path, *layout);
}

std::shared_ptr<CameraLibrary> system_camera_library() { return std::make_shared<V4l2Library>(); }

bool is_capture_node(uint32_t capabilities, uint32_t device_caps) {
  uint32_t caps = (capabilities & V4L2_CAP_DEVICE_CAPS) ? device_caps : capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

std::optional<uint32_t> video_node_number(std::string_view file_name) {
  constexpr std::string_view kPrefix = "video";
  if (!file_name.starts_with(kPrefix)) return std::nullopt;
  std::string_view digits = file_name.substr(kPrefix.size());
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  uint32_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  return number;
}

std::string fixed_field_text(std::span<const uint8_t> field) {
  auto end = std::find(field.begin(), field.end(), uint8_t{0});
  return std::string(field.begin(), end);
}

std::vector<std::pair<uint32_t, uint32_t>> stepwise_sizes(uint32_t min_width, uint32_t max_width,
                                                          uint32_t step_width, uint32_t min_height,
                                                          uint32_t max_height, uint32_t step_height,
                                                          uint32_t target_width, uint32_t target_height) {
  auto fit = [](uint32_t lo, uint32_t hi, uint32_t step, uint32_t target) {
    if (hi < lo) hi = lo;
    uint32_t value = std::clamp(target, lo, hi);
    step = std::max<uint32_t>(step, 1);
    return lo + (value - lo) / step * step;
  };
  std::pair<uint32_t, uint32_t> closest{fit(min_width, max_width, step_width, target_width),
                                        fit(min_height, max_height, step_height, target_height)};
  std::pair<uint32_t, uint32_t> largest{std::max(min_width, max_width), std::max(min_height, max_height)};
  if (closest == largest) return {closest};
  return {closest, largest};
}

}  // namespace orvel_capture::v4l2
