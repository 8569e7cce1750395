#include "capture/native/vt_encoder.h"

#include "media/movie_writer.hpp"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using orvel_media::kMovieClockHz;
using orvel_media::MovieWriter;
using orvel_media::WriterStatus;

// Movie time never repeats: each frame is at least this long after the one
// before.
constexpr int64_t kMinFrameGapNs = 1'000'000;
// Real-time pacing. An encoder that falls behind would otherwise refuse every
// frame until it catches up, which freezes the picture for a second or more
// on a busy machine. Instead the movie keeps a frame every `pace_ns` of
// capture time, on a schedule of its own: an encoder that manages 45 of 60
// frames a second keeps three frames in four, not one in two, and the gaps
// stay within a frame of each other while the times stay true. The pace
// follows what the encoder was seen to manage: over each kPaceWindowNs of
// movie time in which frames waited all along, it encoded so many, and the
// pace becomes the time it took for each; after a window in which it caught
// up the pace falls a step. A refused frame raises the pace at once, at most
// every kPaceRaiseNs. A machine that cannot keep even 12 frames a second
// still gets evenly spaced frames, down to 5 a second, rather than bursts and
// freezes.
constexpr int kMaxPace = 12;  // frames' time between two kept frames, at most
constexpr int64_t kPaceRaiseNs = 200'000'000;
constexpr int64_t kPaceWindowNs = 1'000'000'000;

void copy_error(char* error, size_t capacity, std::string_view message) {
  if (error == nullptr || capacity == 0) return;
  size_t n = std::min(message.size(), capacity - 1);
  std::memcpy(error, message.data(), n);
  error[capacity - 1] = 0;
  if (n < capacity - 1) error[n] = 0;
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

}  // namespace

struct OrvelVtEncoderImpl {
  std::string path;
  int32_t fps = 60;
  int32_t width = 0;  // canvas; 0 until the movie is set up
  int32_t height = 0;
  uint64_t frames = 0;
  bool session_started = false;
  int64_t first_pts_ns = -1;  // capture time of the first frame taken
  int64_t last_pts_ns = 0;    // movie time of the last frame appended
  bool real_time = true;
  bool finished = false;
  int64_t pace_ns = 0;                    // movie time between kept frames (real time only)
  int64_t due_ns = 0;                     // movie time the next frame is due at
  int64_t pace_changed_ns = 0;            // movie time of the last change of pace
  int64_t window_start_ns = -1;           // movie time the pace's measuring window began; -1 before
  uint64_t window_encoded = 0;            // frames handed to x265 when it began
  bool window_busy = true;                // frames waited at every look in the window
  int64_t measured_pace_ns = 0;           // where the last measuring window set the pace; 0 before one
  std::unique_ptr<MovieWriter> prepared;  // opened ahead of the first frame, no file yet
  std::unique_ptr<MovieWriter> writer;
};

namespace {

int64_t frame_ns_of(int fps) { return 1'000'000'000 / std::max(fps, 1); }

// How early a frame may come and still count as due: a quarter of a frame
// absorbs the capture clock's jitter.
int64_t due_slack_ns(int fps) { return frame_ns_of(fps) / 4; }

// Whether the pace keeps every frame.
bool keeps_every_frame(const OrvelVtEncoderImpl& e) { return e.pace_ns <= frame_ns_of(e.fps); }

void set_pace(OrvelVtEncoderImpl& e, int64_t pace_ns, int64_t movie_ns) {
  const int64_t frame_ns = frame_ns_of(e.fps);
  pace_ns = std::clamp(pace_ns, frame_ns, kMaxPace * frame_ns);
  if (pace_ns == e.pace_ns) return;
  e.pace_ns = pace_ns;
  e.pace_changed_ns = movie_ns;
}

// The pace the last take of each kind in this process settled at. A take
// starts there rather than at what the cores promise: the measuring only
// moves the pace a step a second, and a take that started low kept far
// fewer frames in its first seconds than the machine managed.
struct TakeKind {
  int width, height, fps, cores;
  friend bool operator==(const TakeKind&, const TakeKind&) = default;
};
constexpr size_t kRememberedKinds = 8;

class RecentPaces {
 public:
  int64_t start_for(const TakeKind& kind, int64_t fallback) {
    std::lock_guard lock(mutex_);
    for (const auto& [k, pace] : paces_)
      if (k == kind) return pace;
    return fallback;
  }

  void remember(const TakeKind& kind, int64_t pace) {
    std::lock_guard lock(mutex_);
    std::erase_if(paces_, [&](const auto& entry) { return entry.first == kind; });
    if (paces_.size() >= kRememberedKinds) paces_.erase(paces_.begin());
    paces_.emplace_back(kind, pace);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<TakeKind, int64_t>> paces_;  // oldest first
};

RecentPaces& recent_paces() {
  static RecentPaces paces;
  return paces;
}

TakeKind kind_of(const MovieWriter& writer, int fps) {
  return {writer.width(), writer.height(), fps, writer.cores()};
}

bool fail(char* error, size_t capacity, std::string_view message) {
  copy_error(error, capacity, message);
  return false;
}

// Sets the movie up at the first usable frame; the canvas is that frame's
// size rounded down to even sides.
bool set_up(OrvelVtEncoderImpl* e, int w, int h, char* error, size_t capacity) {
  if (w < 2 || h < 2) return fail(error, capacity, "帧尺寸无效");
  if (e->writer) return true;
  int canvas_w = w & ~1;
  int canvas_h = h & ~1;
  std::unique_ptr<MovieWriter> prepared = std::move(e->prepared);
  if (prepared && prepared->width() == canvas_w && prepared->height() == canvas_h) {
    if (auto started = prepared->start(); !started) return fail(error, capacity, started.error());
    e->writer = std::move(prepared);
  } else {
    prepared.reset();
    auto writer = MovieWriter::create(e->path, canvas_w, canvas_h, e->fps);
    if (!writer) return fail(error, capacity, writer.error());
    e->writer = std::move(*writer);
  }
  e->width = canvas_w;
  e->height = canvas_h;
  return true;
}

bool append(OrvelVtEncoderImpl* e, const uint8_t* bgra, int w, int h, int64_t stride, int64_t t_ns,
            char* error, size_t capacity) {
  if (e->finished) return fail(error, capacity, "AVAssetWriter 状态异常（2）");
  if (!set_up(e, w, h, error, capacity)) return false;
  MovieWriter& writer = *e->writer;
  if (!e->session_started) {
    WriterStatus status = writer.status();
    if (status != WriterStatus::Writing) {
      char text[96];
      int n = std::snprintf(text, sizeof text, "AVAssetWriter 状态异常（%ld）", static_cast<long>(status));
      return fail(error, capacity, n > 0 ? text : "未知编码器错误");
    }
    e->session_started = true;
    if (e->real_time) {
      e->pace_ns = recent_paces().start_for(kind_of(writer, e->fps),
                                            int64_t{writer.setup().start_pace} * frame_ns_of(e->fps));
    }
  }
  if (auto failure = writer.failure()) return fail(error, capacity, *failure);

  // Movie time starts at 0, follows the capture clock, and never repeats or
  // runs backwards: each frame is at least 1 ms after the one before.
  const int64_t first_pts_ns = e->first_pts_ns < 0 ? t_ns : e->first_pts_ns;
  int64_t relative = saturating_sub(t_ns, first_pts_ns);
  int64_t minimum = e->frames == 0 ? 0 : saturating_add(e->last_pts_ns, kMinFrameGapNs);
  int64_t movie_ns = std::max(relative, minimum);
  if (e->real_time && e->frames > 0) {
    const int64_t frame_ns = frame_ns_of(e->fps);
    const uint64_t encoded = writer.encoded();
    if (e->window_start_ns < 0) {
      // x265 takes its first frames into its own queues without encoding
      // them: measuring starts once those are full.
      if (encoded >= static_cast<uint64_t>(writer.setup().held_frames())) {
        e->window_start_ns = movie_ns;
        e->window_encoded = encoded;
        e->window_busy = true;
      }
    } else {
      if (writer.backlog() == 0) e->window_busy = false;
      const int64_t span = movie_ns - e->window_start_ns;
      if (span >= kPaceWindowNs) {
        const uint64_t done = encoded - e->window_encoded;
        int64_t pace_ns = e->pace_ns - std::max(frame_ns / 4, e->pace_ns / 5);
        if (e->window_busy) pace_ns = done == 0 ? kMaxPace * frame_ns : span / static_cast<int64_t>(done);
        set_pace(*e, pace_ns, movie_ns);
        e->measured_pace_ns = e->pace_ns;
        recent_paces().remember(kind_of(writer, e->fps), e->pace_ns);
        e->window_start_ns = movie_ns;
        e->window_encoded = encoded;
        e->window_busy = true;
      }
    }
    if (!keeps_every_frame(*e) && movie_ns < e->due_ns - due_slack_ns(e->fps)) return true;
  }
  if (stride <= 0) stride = int64_t{w} * 4;
  auto taken =
      writer.take(bgra, w, h, stride, av_rescale(movie_ns, kMovieClockHz, 1'000'000'000), !e->real_time);
  if (!taken) return fail(error, capacity, taken.error());
  if (!*taken) {
    // Encoder busy: dropped, as a real-time input does, and the pace goes up
    // at once so that the next drops are spread out. Not while x265 is still
    // filling its queues: a refusal then says nothing of its speed.
    if (e->real_time && e->window_start_ns >= 0 && movie_ns - e->pace_changed_ns >= kPaceRaiseNs) {
      set_pace(*e, e->pace_ns + std::max(frame_ns_of(e->fps) / 4, e->pace_ns / 4), movie_ns);
    }
    return true;
  }
  // The schedule runs on from where the last frame was due, so that a frame
  // kept late does not push the next ones back; after a hole (a pause, a
  // stalled capture) it starts again from this frame.
  e->due_ns =
      e->frames == 0 || movie_ns - e->due_ns >= e->pace_ns ? movie_ns + e->pace_ns : e->due_ns + e->pace_ns;
  e->first_pts_ns = first_pts_ns;
  e->last_pts_ns = movie_ns;
  ++e->frames;
  return true;
}

}  // namespace

// The module's entry points; everything else in it stays hidden.
#pragma GCC visibility push(default)
extern "C" {

OrvelVtEncoderImpl* orvel_vt_encoder_open(const char* path, int32_t fps, char* error, size_t capacity) {
  if (path == nullptr) {
    copy_error(error, capacity, "输出路径为空");
    return nullptr;
  }
  auto* e = new (std::nothrow) OrvelVtEncoderImpl();
  if (e == nullptr) {
    copy_error(error, capacity, "无法创建 AVAssetWriter");
    return nullptr;
  }
  e->path = path;
  e->fps = fps > 0 ? fps : 60;
  return e;
}

bool orvel_vt_encoder_prepare(OrvelVtEncoderImpl* encoder, int32_t width, int32_t height, char* error,
                              size_t capacity) {
  if (encoder == nullptr) return fail(error, capacity, "编码器为空");
  if (encoder->writer || encoder->finished) return true;
  if (width < 2 || height < 2) return fail(error, capacity, "帧尺寸无效");
  auto prepared = MovieWriter::prepare(encoder->path, width & ~1, height & ~1, encoder->fps);
  if (!prepared) return fail(error, capacity, prepared.error());
  // Only a take the cores cannot keep at full rate: there x265's first
  // frames stall the movie. Elsewhere they pass unseen, and the warm-up
  // would only hold the start (a third of a second at 1080p).
  if (encoder->real_time && (*prepared)->setup().lean) {
    if (auto warmed = (*prepared)->warm_up(); !warmed) return fail(error, capacity, warmed.error());
  }
  encoder->prepared = std::move(*prepared);
  return true;
}

void orvel_vt_encoder_set_real_time(OrvelVtEncoderImpl* encoder, bool real_time) {
  if (encoder != nullptr) encoder->real_time = real_time;
}

bool orvel_vt_encoder_append_bgra(OrvelVtEncoderImpl* encoder, const uint8_t* bgra, int32_t width,
                                  int32_t height, int32_t stride, int64_t t_ns, char* error,
                                  size_t capacity) {
  if (encoder == nullptr || bgra == nullptr) return fail(error, capacity, "编码器或帧数据为空");
  return append(encoder, bgra, width, height, stride, t_ns, error, capacity);
}

bool orvel_vt_encoder_append_cvpixelbuffer(OrvelVtEncoderImpl* encoder, const OrvelPixelBuffer* buffer,
                                           int64_t t_ns, char* error, size_t capacity) {
  if (encoder == nullptr || buffer == nullptr || buffer->bgra == nullptr) {
    return fail(error, capacity, "编码器或像素缓冲为空");
  }
  return append(encoder, buffer->bgra, buffer->width, buffer->height, buffer->stride, t_ns, error, capacity);
}

bool orvel_vt_encoder_finish(OrvelVtEncoderImpl* encoder, char* error, size_t capacity) {
  if (encoder == nullptr || !encoder->writer) return true;
  encoder->finished = true;
  // The next take starts where this one's measuring left the pace: a drop
  // raises it at once, and one late in a take would start the next a step
  // slower than the machine keeps up with.
  if (encoder->real_time && encoder->session_started) {
    recent_paces().remember(kind_of(*encoder->writer, encoder->fps),
                            encoder->measured_pace_ns > 0 ? encoder->measured_pace_ns : encoder->pace_ns);
  }
  auto r = encoder->writer->finish();
  encoder->writer.reset();
  if (!r) return fail(error, capacity, r.error());
  return true;
}

void orvel_vt_encoder_free(OrvelVtEncoderImpl* encoder) { delete encoder; }

int32_t orvel_vt_encoder_width(const OrvelVtEncoderImpl* encoder) { return encoder ? encoder->width : 0; }

int32_t orvel_vt_encoder_height(const OrvelVtEncoderImpl* encoder) { return encoder ? encoder->height : 0; }

uint64_t orvel_vt_encoder_frames(const OrvelVtEncoderImpl* encoder) { return encoder ? encoder->frames : 0; }

int64_t orvel_vt_encoder_next_due_ns(const OrvelVtEncoderImpl* encoder) {
  if (encoder == nullptr || !encoder->real_time || encoder->finished || encoder->frames == 0 ||
      keeps_every_frame(*encoder))
    return 0;
  return saturating_add(encoder->first_pts_ns, encoder->due_ns - due_slack_ns(encoder->fps));
}

}  // extern "C"
#pragma GCC visibility pop
