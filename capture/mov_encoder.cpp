#include "capture/mov_encoder.hpp"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <limits>
#include <mutex>

#include "base/cores.hpp"
#include "base/utf8.hpp"
#include "capture/pace_keeper.hpp"
#include "capture/pace_memory.hpp"
#include "interfaces/hevc/hevc_encoder.h"
#include "interfaces/hevc/hevc_encoder_params.hpp"

namespace orvel_capture::encoder {

namespace {

CaptureError encoder_error(std::string text) { return CaptureError::encoder(std::move(text)); }

// The encoder passes the system's text of a failed write on; a full disk (or
// quota, or file size limit) becomes DiskFull so that the take can tell it
// from a broken encoder. The encoder's process speaks the C locale's words,
// the application perhaps its user's: both are a full disk.
CaptureError error_of_text(std::string text) {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  for (int code : {ENOSPC, EDQUOT, EFBIG}) {
    if (text == std::strerror(code) || (c_locale != locale_t{} && text == ::strerror_l(code, c_locale)))
      return CaptureError::disk_full();
  }
  return encoder_error(std::move(text));
}

// Slots big enough for a 4K picture whatever the first frame: a window that
// grows mid-take still fits (the memfd's pages are only taken as written).
constexpr uint32_t kSlotWidth = 3840;
constexpr uint32_t kSlotHeight = 2160;

// A frame that carries its own bytes holds exactly width x height BGRA
// pixels; anything else is refused before it reaches an encoder.
CaptureResult<> check_bgra_size(const VideoFrame& frame) {
  uint64_t expected;
  if (__builtin_mul_overflow(uint64_t{frame.width}, uint64_t{frame.height}, &expected) ||
      __builtin_mul_overflow(expected, uint64_t{4}, &expected)) {
    expected = std::numeric_limits<uint64_t>::max();
  }
  if (frame.data.size() != expected)
    return std::unexpected(encoder_error("frame data length " + std::to_string(frame.data.size()) +
                                         " does not match BGRA size (expected " + std::to_string(expected) +
                                         ")"));
  return {};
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

namespace {

// The pace the last take of each kind settled at, in this run or an earlier
// one: a take starts there where that is faster than what the cores promise.
orvel_media::PaceMemory& recent_paces() {
  static orvel_media::PaceMemory paces(orvel_media::default_pace_file());
  return paces;
}

// Movie time never repeats: each frame is at least this long after the one
// before, as the encoder process times them.
constexpr int64_t kMinFrameGapNs = 1'000'000;

}  // namespace

// Which frames a take hands the encoder process: the one pace of a take. The
// ring holds the frames waiting for x265, and the pace reads it as the queue
// of an encoder: frames it took out as encoded, frames in it as waiting. The
// capture thread decides here, at its own priority, so that an encoder
// process that gets no time for a moment finds the frames of that moment
// spread over its ring rather than the first few in a row and a frozen
// picture after.
struct VtMovEncoder::ChildPace {
  orvel_media::TakeKind kind;
  orvel_media::PaceKeeper keeper;
  size_t depth;                // frames the ring may hold for this canvas
  int64_t first_t_ns = -1;     // capture time of the first frame kept
  int64_t last_movie_ns = 0;   // movie time of the last frame kept
  bool fed_on_demand = false;  // measuring: a ring run dry takes the next frame
  uint64_t kept = 0;

  // Movie time starts at 0, follows the capture clock, and never repeats or
  // runs backwards.
  int64_t movie_ns(uint64_t t_ns) const {
    if (kept == 0) return 0;
    return std::max(static_cast<int64_t>(t_ns) - first_t_ns, last_movie_ns + kMinFrameGapNs);
  }
};

struct VtMovEncoder::DueLink {
  std::mutex mutex;  // orders the stores into `cell`: the later look wins
  std::shared_ptr<std::atomic<uint64_t>> cell;
  std::atomic<bool> on_demand{false};
};

VtMovEncoder::VtMovEncoder(std::filesystem::path output, uint32_t fps)
    : output_(std::move(output)), fps_(fps) {}

VtMovEncoder::VtMovEncoder(VtMovEncoder&& other) noexcept
    : output_(std::move(other.output_)),
      fps_(other.fps_),
      finished_(std::exchange(other.finished_, true)),
      due_(std::move(other.due_)),
      child_(std::move(other.child_)),
      child_start_error_(std::move(other.child_start_error_)),
      canvas_(other.canvas_),
      child_failure_told_(other.child_failure_told_),
      child_warmed_up_(other.child_warmed_up_),
      pace_(std::move(other.pace_)),
      due_link_(std::move(other.due_link_)) {
  other.child_.reset();
}

VtMovEncoder& VtMovEncoder::operator=(VtMovEncoder&& other) noexcept {
  if (this != &other) {
    (void)finish_once();
    output_ = std::move(other.output_);
    fps_ = other.fps_;
    finished_ = std::exchange(other.finished_, true);
    due_ = std::move(other.due_);
    child_ = std::move(other.child_);
    other.child_.reset();
    child_start_error_ = std::move(other.child_start_error_);
    canvas_ = other.canvas_;
    child_failure_told_ = other.child_failure_told_;
    child_warmed_up_ = other.child_warmed_up_;
    pace_ = std::move(other.pace_);
    due_link_ = std::move(other.due_link_);
  }
  return *this;
}

VtMovEncoder::~VtMovEncoder() { (void)finish_once(); }

CaptureResult<> VtMovEncoder::start_child(uint32_t width, uint32_t height) {
  if (child_) return {};
  const std::string& path = output_.native();
  if (!orvel_base::utf8::is_valid(path))
    return std::unexpected(encoder_error("output path is not valid UTF-8"));
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(encoder_error("output path contains a NUL byte"));
  }
  // The folder is looked at here, where the frame that needs it can be
  // told: the encoder's own open comes after the frame has gone.
  std::error_code ec;
  const std::filesystem::path folder = output_.has_parent_path() ? output_.parent_path() : ".";
  if (!std::filesystem::is_directory(folder, ec))
    return std::unexpected(encoder_error(ec ? ec.message() : std::strerror(ENOTDIR)));
  // The spare a countdown started, else one of its own.
  std::optional<EncoderProcess> spare = EncoderProcess::take_spare(width, height);
  auto started = spare ? std::expected<EncoderProcess, std::string>(std::move(*spare))
                       : EncoderProcess::spawn(std::max(width, kSlotWidth), std::max(height, kSlotHeight),
                                               take_slots_for(width & ~1U, height & ~1U));
  if (!started) return std::unexpected(error_of_text(std::move(started.error())));
  if (auto opened = started->open(output_, fps_ == 0 ? 60 : fps_); !opened)
    return std::unexpected(error_of_text(std::move(opened.error())));
  child_.emplace(std::move(*started));
  due_link_ = std::make_shared<DueLink>();
  due_link_->cell = due_;
  child_->on_drained([link = due_link_] {
    std::lock_guard lock(link->mutex);
    if (link->on_demand.load() && link->cell) link->cell->store(0);
  });
  if (due_) due_->store(0);
  return {};
}

CaptureResult<FrameWritten> VtMovEncoder::push_to_child(const VideoFrame& frame) {
  const uint8_t* bgra = nullptr;
  uint32_t width = frame.width;
  uint32_t height = frame.height;
  int64_t stride = 0;
  if (frame.release) {
    const auto* buffer = static_cast<const OrvelPixelBuffer*>(frame.pixel_buffer);
    if (buffer == nullptr || buffer->bgra == nullptr)
      return std::unexpected(encoder_error("编码器或像素缓冲为空"));
    bgra = buffer->bgra;
    width = static_cast<uint32_t>(std::max(buffer->width, 0));
    height = static_cast<uint32_t>(std::max(buffer->height, 0));
    stride = buffer->stride > 0 ? buffer->stride : int64_t{width} * 4;
  } else {
    if (auto sized = check_bgra_size(frame); !sized) return std::unexpected(sized.error());
    bgra = frame.data.data();
    stride = int64_t{width} * 4;
  }
  // Refused here, as the encoder would: a picture it cannot take must not
  // reach it, where it would end the movie.
  if (width < 2 || height < 2 || width > uint32_t{std::numeric_limits<int32_t>::max()} ||
      height > uint32_t{std::numeric_limits<int32_t>::max()})
    return std::unexpected(encoder_error("帧尺寸无效"));
  if (child_start_error_) return std::unexpected(*child_start_error_);
  if (!child_) {
    if (auto started = start_child(width, height); !started) {
      child_start_error_ = started.error();
      return std::unexpected(started.error());
    }
  }
  if (!canvas_) canvas_.emplace(width & ~1U, height & ~1U);
  // A stalled encoder is a lost one: its ring stays full and no frame
  // reaches the movie, however long the take runs.
  (void)child_->stalled();
  const uint64_t before = child_->pushed();
  const bool kept = child_wants(frame.t_ns) && child_->push(bgra, width, height, stride, frame.t_ns);
  if (!kept && !child_failure_told_) {
    if (auto failure = child_->failure()) {
      // Once: the movie takes no later frame, and says so no more often.
      child_failure_told_ = true;
      return std::unexpected(error_of_text(std::move(*failure)));
    }
  }
  const uint64_t after = child_->pushed();
  if (kept && pace_) {
    ChildPace& p = *pace_;
    const int64_t movie_ns = p.movie_ns(frame.t_ns);
    if (p.kept == 0) p.first_t_ns = static_cast<int64_t>(frame.t_ns);
    p.keeper.kept(movie_ns);
    p.last_movie_ns = movie_ns;
    ++p.kept;
  }
  publish_child_due();
  return FrameWritten{after > before, after == 0 ? 0 : after - 1};
}

void VtMovEncoder::publish_child_due() {
  if (!due_link_) return;
  std::lock_guard lock(due_link_->mutex);
  due_link_->on_demand.store(pace_ && pace_->fed_on_demand);
  if (due_link_->cell) due_link_->cell->store(next_frame_due_ns());
}

bool VtMovEncoder::child_wants(uint64_t t_ns) {
  if (!pace_) {
    const auto [w, h] = *canvas_;
    const int fps = static_cast<int>(fps_ == 0 ? 60 : fps_);
    const int cores = static_cast<int>(orvel_base::usable_cores());
    const auto setup = native::x265_setup_for(static_cast<int>(w), static_cast<int>(h), fps, cores);
    const orvel_media::TakeKind kind{static_cast<int>(w), static_cast<int>(h), fps, cores};
    const int64_t promised = int64_t{setup.start_pace} * orvel_media::PaceKeeper::frame_ns_of(fps);
    // x265 takes its first frames into its own queues without encoding
    // them; after a warm-up those are full already.
    const auto held = static_cast<uint64_t>(child_warmed_up_ ? 0 : setup.held_frames());
    const size_t depth =
        std::min<size_t>(native::converted_queue_depth(static_cast<int>(w), static_cast<int>(h)), kTakeSlots);
    pace_ = std::make_unique<ChildPace>(ChildPace{
        kind,
        orvel_media::PaceKeeper(fps, orvel_media::PaceKeeper::start_for(promised, recent_paces().find(kind)),
                                held, depth),
        depth});
  }
  ChildPace& p = *pace_;
  const int64_t movie_ns = p.movie_ns(t_ns);
  const auto waiting = static_cast<size_t>(child_->waiting());
  // Fed on demand only from the frame after the one that began the
  // measuring: a capturer told this frame was not due yet holds to that.
  const bool on_demand = p.fed_on_demand;
  const bool due = p.kept == 0 || p.keeper.wants(movie_ns, child_->taken(), waiting);
  if (p.keeper.measuring()) p.fed_on_demand = true;
  if (!due && !(on_demand && waiting == 0)) return false;
  if (waiting >= p.depth) {
    // The encoder is behind by a whole queue: dropped, and the pace rises.
    p.keeper.refused(movie_ns);
    return false;
  }
  return true;
}

CaptureResult<> VtMovEncoder::prepare(uint32_t width, uint32_t height) {
  if (finished_) return std::unexpected(encoder_error("AVAssetWriter 状态异常（2）"));
  if (auto started = start_child(width, height); !started) return started;
  if (auto prepared = child_->prepare(width, height); !prepared)
    return std::unexpected(error_of_text(std::move(prepared.error())));
  // The encoder ran x265 through its first pictures where the cores cannot
  // keep the rate (hevc_encoder.h, orvel_vt_encoder_prepare).
  const int cores = static_cast<int>(orvel_base::usable_cores());
  child_warmed_up_ = native::x265_setup_for(static_cast<int>(width & ~1U), static_cast<int>(height & ~1U),
                                            static_cast<int>(fps_ == 0 ? 60 : fps_), cores)
                         .lean;
  return {};
}

CaptureResult<FrameWritten> VtMovEncoder::write_frame(const VideoFrame& frame) {
  if (finished_) return std::unexpected(encoder_error("AVAssetWriter 状态异常（2）"));
  return push_to_child(frame);
}

uint64_t VtMovEncoder::next_frame_due_ns() const {
  // A ring run dry takes the next frame whatever the pace says: x265 is
  // working through the frame it took last and wants another as soon as it
  // is done. Between frames the encoder process says so itself (on_drained
  // in start_child).
  if (!pace_ || finished_ || !child_ || pace_->kept == 0 || !pace_->keeper.holds_back()) return 0;
  if (pace_->fed_on_demand && child_->waiting() == 0) return 0;
  return static_cast<uint64_t>(std::max<int64_t>(pace_->first_t_ns + pace_->keeper.next_due_ns(), 0));
}

void VtMovEncoder::publish_due(std::shared_ptr<std::atomic<uint64_t>> due) {
  if (due == due_) return;
  due_ = std::move(due);
  if (due_link_) {
    std::lock_guard lock(due_link_->mutex);
    due_link_->cell = due_;
  }
  publish_child_due();
}

uint64_t VtMovEncoder::frames_waiting() const { return child_ && !finished_ ? child_->waiting() : 0; }

bool VtMovEncoder::movie_lost() const { return child_failure_told_; }

bool VtMovEncoder::check_lost() {
  if (child_failure_told_ || !child_ || finished_) return child_failure_told_;
  if (child_->stalled()) child_failure_told_ = true;
  return child_failure_told_;
}

std::optional<std::pair<uint32_t, uint32_t>> VtMovEncoder::dimensions() const { return canvas_; }

CaptureResult<> VtMovEncoder::finish() && { return finish_once(); }

CaptureResult<> VtMovEncoder::finish_once() {
  if (finished_) return {};
  finished_ = true;
  if (!child_) return {};
  std::optional<EncoderProcess> child = std::move(child_);
  child_.reset();
  // The next take may start where this one's measuring left the pace.
  if (pace_ && pace_->kept > 0) recent_paces().remember(pace_->kind, pace_->keeper.settled_pace_ns());
  if (auto done = child->finish(); !done) return std::unexpected(error_of_text(std::move(done.error())));
  return {};
}

}  // namespace orvel_capture::encoder
