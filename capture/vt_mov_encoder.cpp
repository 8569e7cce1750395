#include "capture/vt_mov_encoder.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/utf8.hpp"
#include "capture/native/vt_encoder.h"

namespace orvel_capture::encoder {

namespace {

constexpr size_t kErrorCapacity = 512;

CaptureError encoder_error(std::string text) { return CaptureError::encoder(std::move(text)); }

// The native side passes the system's text of a failed write on; a full disk
// (or quota, or file size limit) becomes DiskFull so that the take can tell
// it from a broken encoder.
CaptureError native_error(const std::array<char, kErrorCapacity>& buffer) {
  std::string text = read_error_buffer(std::string_view(buffer.data(), buffer.size()));
  for (int code : {ENOSPC, EDQUOT, EFBIG}) {
    if (text == std::strerror(code)) return CaptureError::disk_full();
  }
  return encoder_error(std::move(text));
}

int32_t saturate_i32(uint64_t v) {
  return static_cast<int32_t>(std::min<uint64_t>(v, std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::string read_error_buffer(std::string_view buffer) {
  buffer = buffer.substr(0, buffer.find('\0'));
  std::string out;
  out.reserve(buffer.size());
  while (!buffer.empty()) {
    const auto cp = orvel_base::utf8::decode_front(buffer);
    const size_t n = cp ? cp->length : 1;
    if (cp) {
      out.append(buffer.substr(0, n));
    } else {
      out += "\uFFFD";
    }
    buffer.remove_prefix(n);
  }
  return out;
}

VtMovEncoder::VtMovEncoder(std::filesystem::path output, uint32_t fps, Pacing pacing)
    : output_(std::move(output)), fps_(fps), pacing_(pacing) {}

VtMovEncoder::VtMovEncoder(VtMovEncoder&& other) noexcept
    : output_(std::move(other.output_)),
      native_(std::exchange(other.native_, nullptr)),
      fps_(other.fps_),
      pacing_(other.pacing_),
      finished_(std::exchange(other.finished_, true)),
      due_(std::move(other.due_)) {}

VtMovEncoder& VtMovEncoder::operator=(VtMovEncoder&& other) noexcept {
  if (this != &other) {
    (void)finish_once();
    output_ = std::move(other.output_);
    native_ = std::exchange(other.native_, nullptr);
    fps_ = other.fps_;
    pacing_ = other.pacing_;
    finished_ = std::exchange(other.finished_, true);
    due_ = std::move(other.due_);
  }
  return *this;
}

VtMovEncoder::~VtMovEncoder() { (void)finish_once(); }

CaptureResult<> VtMovEncoder::open_native() {
  if (native_ != nullptr) return {};
  const std::string& path = output_.native();
  if (!orvel_base::utf8::is_valid(path))
    return std::unexpected(encoder_error("output path is not valid UTF-8"));
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(encoder_error("output path contains a NUL byte"));
  }
  std::array<char, kErrorCapacity> error{};
  native_ = orvel_vt_encoder_open(path.c_str(), saturate_i32(fps_), error.data(), error.size());
  if (native_ == nullptr) return std::unexpected(native_error(error));
  orvel_vt_encoder_set_real_time(native_, pacing_ == Pacing::RealTime);
  if (due_) orvel_vt_encoder_set_due_cell(native_, due_.get());
  return {};
}

CaptureResult<> VtMovEncoder::prepare(uint32_t width, uint32_t height) {
  if (finished_) return std::unexpected(encoder_error("AVAssetWriter 状态异常（2）"));
  if (auto opened = open_native(); !opened) return opened;
  std::array<char, kErrorCapacity> error{};
  if (!orvel_vt_encoder_prepare(native_, saturate_i32(width), saturate_i32(height), error.data(),
                                error.size()))
    return std::unexpected(native_error(error));
  return {};
}

CaptureResult<FrameWritten> VtMovEncoder::write_frame(const VideoFrame& frame) {
  if (finished_) return std::unexpected(encoder_error("AVAssetWriter 状态异常（2）"));
  if (auto opened = open_native(); !opened) return std::unexpected(opened.error());
  std::array<char, kErrorCapacity> error{};

  uint64_t before = orvel_vt_encoder_frames(native_);
  auto t_ns = static_cast<int64_t>(std::min<uint64_t>(frame.t_ns, std::numeric_limits<int64_t>::max()));
  bool ok;
  if (frame.release) {
    auto* buffer = static_cast<const OrvelPixelBuffer*>(frame.pixel_buffer);
    ok = orvel_vt_encoder_append_cvpixelbuffer(native_, buffer, t_ns, error.data(), error.size());
  } else {
    uint64_t expected;
    if (__builtin_mul_overflow(uint64_t{frame.width}, uint64_t{frame.height}, &expected) ||
        __builtin_mul_overflow(expected, uint64_t{4}, &expected)) {
      expected = std::numeric_limits<uint64_t>::max();
    }
    if (frame.data.size() != expected) {
      return std::unexpected(encoder_error("frame data length " + std::to_string(frame.data.size()) +
                                           " does not match BGRA size (expected " + std::to_string(expected) +
                                           ")"));
    }
    uint64_t row = uint64_t{frame.width} * 4;
    int32_t stride = row > uint64_t{std::numeric_limits<int32_t>::max()} ? -1 : static_cast<int32_t>(row);
    ok = orvel_vt_encoder_append_bgra(native_, frame.data.data(), saturate_i32(frame.width),
                                      saturate_i32(frame.height), stride, t_ns, error.data(), error.size());
  }
  if (!ok) return std::unexpected(native_error(error));
  uint64_t after = orvel_vt_encoder_frames(native_);
  return FrameWritten{after > before, after == 0 ? 0 : after - 1};
}

uint64_t VtMovEncoder::next_frame_due_ns() const {
  if (native_ == nullptr || finished_) return 0;
  return static_cast<uint64_t>(std::max<int64_t>(orvel_vt_encoder_next_due_ns(native_), 0));
}

void VtMovEncoder::publish_due(std::shared_ptr<std::atomic<uint64_t>> due) {
  if (due == due_) return;
  // The native encoder lets go of the old cell before it is dropped.
  if (native_ != nullptr && !finished_) orvel_vt_encoder_set_due_cell(native_, due.get());
  due_ = std::move(due);
}

std::optional<std::pair<uint32_t, uint32_t>> VtMovEncoder::dimensions() const {
  if (native_ == nullptr) return std::nullopt;
  int32_t w = orvel_vt_encoder_width(native_);
  int32_t h = orvel_vt_encoder_height(native_);
  if (w < 2 || h < 2) return std::nullopt;
  return std::pair<uint32_t, uint32_t>(w, h);
}

CaptureResult<> VtMovEncoder::finish() && { return finish_once(); }

CaptureResult<> VtMovEncoder::finish_once() {
  if (finished_) return {};
  finished_ = true;
  if (native_ == nullptr) return {};
  std::array<char, kErrorCapacity> error{};
  bool ok = orvel_vt_encoder_finish(native_, error.data(), error.size());
  orvel_vt_encoder_free(std::exchange(native_, nullptr));
  if (!ok) return std::unexpected(native_error(error));
  return {};
}

}  // namespace orvel_capture::encoder
