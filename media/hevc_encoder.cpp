#include "interfaces/hevc/hevc_encoder.h"

#include "media/movie_writer.hpp"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace {

using orvel_media::kMovieClockHz;
using orvel_media::MovieWriter;
using orvel_media::WriterStatus;

// Movie time never repeats: each frame is at least this long after the one
// before.
constexpr int64_t kMinFrameGapNs = 1'000'000;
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
  bool finished = false;
  std::unique_ptr<MovieWriter> prepared;  // opened ahead of the first frame, no file yet
  std::unique_ptr<MovieWriter> writer;
};

namespace {

bool fail(char* error, size_t capacity, std::string_view message) {
  copy_error(error, capacity, message);
  return false;
}

// The side that fills the queue keeps the pace (glimara-encoder's ring): one
// converted frame waits for x265 at most, and an append waits for room, so
// that the frames waiting stay in that queue, where the pace sees them.
constexpr size_t kQueueFedDepth = 1;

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
    auto writer = MovieWriter::prepare(e->path, canvas_w, canvas_h, e->fps, kQueueFedDepth);
    if (!writer) return fail(error, capacity, writer.error());
    if (auto started = (*writer)->start(); !started) return fail(error, capacity, started.error());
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
  }
  if (auto failure = writer.failure()) return fail(error, capacity, *failure);

  // Movie time starts at 0, follows the capture clock, and never repeats or
  // runs backwards: each frame is at least 1 ms after the one before.
  const int64_t first_pts_ns = e->first_pts_ns < 0 ? t_ns : e->first_pts_ns;
  int64_t relative = saturating_sub(t_ns, first_pts_ns);
  int64_t minimum = e->frames == 0 ? 0 : saturating_add(e->last_pts_ns, kMinFrameGapNs);
  int64_t movie_ns = std::max(relative, minimum);
  if (stride <= 0) stride = int64_t{w} * 4;
  auto taken = writer.take(bgra, w, h, stride, av_rescale(movie_ns, kMovieClockHz, 1'000'000'000), true);
  if (!taken) return fail(error, capacity, taken.error());
  if (!*taken) return true;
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
  auto prepared = MovieWriter::prepare(encoder->path, width & ~1, height & ~1, encoder->fps, kQueueFedDepth);
  if (!prepared) return fail(error, capacity, prepared.error());
  // Only a take the cores cannot keep at full rate: there x265's first
  // frames stall the movie. Elsewhere they pass unseen, and the warm-up
  // would only hold the start (a third of a second at 1080p).
  if ((*prepared)->setup().lean) {
    if (auto warmed = (*prepared)->warm_up(); !warmed) return fail(error, capacity, warmed.error());
  }
  encoder->prepared = std::move(*prepared);
  return true;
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
  auto r = encoder->writer->finish();
  encoder->writer.reset();
  if (!r) return fail(error, capacity, r.error());
  return true;
}

void orvel_vt_encoder_free(OrvelVtEncoderImpl* encoder) { delete encoder; }

int32_t orvel_vt_encoder_width(const OrvelVtEncoderImpl* encoder) { return encoder ? encoder->width : 0; }

int32_t orvel_vt_encoder_height(const OrvelVtEncoderImpl* encoder) { return encoder ? encoder->height : 0; }

uint64_t orvel_vt_encoder_frames(const OrvelVtEncoderImpl* encoder) { return encoder ? encoder->frames : 0; }

}  // extern "C"
#pragma GCC visibility pop
