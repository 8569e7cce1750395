#include "interfaces/hevc/vt_encoder.h"

#include "interfaces/media/pace_keeper.hpp"
#include "interfaces/media/pace_memory.hpp"
#include "media/movie_writer.hpp"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using orvel_media::kMovieClockHz;
using orvel_media::MovieWriter;
using orvel_media::PaceKeeper;
using orvel_media::TakeKind;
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
  bool real_time = true;
  bool queue_fed = false;  // paced by the side that fills its queue: one converted frame waits at most
  bool finished = false;
  std::optional<PaceKeeper> pace;         // real time only, from the first frame
  std::unique_ptr<MovieWriter> prepared;  // opened ahead of the first frame, no file yet
  bool warmed_up = false;                 // x265's own queues are full before the first frame
  std::unique_ptr<MovieWriter> writer;
  // Where the capturer reads the next due time (a std::atomic<uint64_t>);
  // kept current by appends and by the encoder thread running dry.
  std::atomic<std::atomic<uint64_t>*> due_cell{nullptr};
  std::mutex due_mutex;                    // orders the stores into due_cell
  std::atomic<bool> fed_on_demand{false};  // the pace measures: an encoder run dry wants a frame
};

namespace {

// The pace the last take of each kind settled at, in this run or an earlier
// one: a take starts there where that is faster than what the cores promise.
orvel_media::PaceMemory& recent_paces() {
  static orvel_media::PaceMemory paces(orvel_media::default_pace_file());
  return paces;
}

TakeKind kind_of(const MovieWriter& writer, int fps) {
  return {writer.width(), writer.height(), fps, writer.cores()};
}

bool fail(char* error, size_t capacity, std::string_view message) {
  copy_error(error, capacity, message);
  return false;
}

// An encoder with no frame waiting is given the next one whatever the pace
// says: x265 is working through the frame it took last and wants another
// as soon as it is done, and a frame held back until the pace's time left it
// idle, with the cores that would have encoded it unused.
bool runs_dry(OrvelVtEncoderImpl* e) {
  return e->fed_on_demand.load() && e->writer && e->writer->backlog() == 0;
}

int64_t next_due(OrvelVtEncoderImpl* e) {
  if (!e->pace || e->finished || e->frames == 0 || !e->pace->holds_back() || runs_dry(e)) return 0;
  return saturating_add(e->first_pts_ns, e->pace->next_due_ns());
}

// Tells the capturer when the next frame is due. Under the lock, so that of
// an append and the encoder thread running dry at once the later look wins.
void publish_due(OrvelVtEncoderImpl* e) {
  std::atomic<uint64_t>* cell = e->due_cell.load();
  if (cell == nullptr) return;
  std::lock_guard lock(e->due_mutex);
  cell->store(static_cast<uint64_t>(std::max<int64_t>(next_due(e), 0)));
}

// On the encoder thread, as it hands x265 the last frame that waited.
void publish_drained(OrvelVtEncoderImpl* e) {
  std::atomic<uint64_t>* cell = e->due_cell.load();
  if (cell == nullptr || !e->fed_on_demand.load()) return;
  std::lock_guard lock(e->due_mutex);
  if (e->writer->backlog() == 0) cell->store(0);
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
    prepared->on_drained([e] { publish_drained(e); });
    if (auto started = prepared->start(); !started) return fail(error, capacity, started.error());
    e->writer = std::move(prepared);
  } else {
    e->warmed_up = false;
    prepared.reset();
    auto writer = MovieWriter::prepare(e->path, canvas_w, canvas_h, e->fps, e->queue_fed ? 1 : 0);
    if (!writer) return fail(error, capacity, writer.error());
    (*writer)->on_drained([e] { publish_drained(e); });
    if (auto started = (*writer)->start(); !started) return fail(error, capacity, started.error());
    e->writer = std::move(*writer);
  }
  e->width = canvas_w;
  e->height = canvas_h;
  return true;
}

bool append_frame(OrvelVtEncoderImpl* e, const uint8_t* bgra, int w, int h, int64_t stride, int64_t t_ns,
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
      const int64_t promised = int64_t{writer.setup().start_pace} * PaceKeeper::frame_ns_of(e->fps);
      // x265 takes its first frames into its own queues without encoding
      // them; after a warm-up those are full already.
      const auto held = static_cast<uint64_t>(e->warmed_up ? 0 : writer.setup().held_frames());
      e->pace.emplace(e->fps, PaceKeeper::start_for(promised, recent_paces().find(kind_of(writer, e->fps))),
                      held, writer.capacity());
    }
  }
  if (auto failure = writer.failure()) return fail(error, capacity, *failure);

  // Movie time starts at 0, follows the capture clock, and never repeats or
  // runs backwards: each frame is at least 1 ms after the one before.
  const int64_t first_pts_ns = e->first_pts_ns < 0 ? t_ns : e->first_pts_ns;
  int64_t relative = saturating_sub(t_ns, first_pts_ns);
  int64_t minimum = e->frames == 0 ? 0 : saturating_add(e->last_pts_ns, kMinFrameGapNs);
  int64_t movie_ns = std::max(relative, minimum);
  if (e->pace) {
    // Fed on demand only from the frame after the one that began the
    // measuring: a capturer told this frame was not due yet holds to that.
    const bool on_demand = e->fed_on_demand.load();
    const size_t backlog = writer.backlog();
    const bool due = e->pace->wants(movie_ns, writer.encoded(), backlog);
    if (e->pace->measuring()) e->fed_on_demand.store(true);
    if (!due && !(on_demand && backlog == 0)) return true;
  }
  if (stride <= 0) stride = int64_t{w} * 4;
  auto taken =
      writer.take(bgra, w, h, stride, av_rescale(movie_ns, kMovieClockHz, 1'000'000'000), !e->real_time);
  if (!taken) return fail(error, capacity, taken.error());
  if (!*taken) {
    // Encoder busy: dropped, as a real-time input does.
    if (e->pace) e->pace->refused(movie_ns);
    return true;
  }
  if (e->pace) e->pace->kept(movie_ns);
  e->first_pts_ns = first_pts_ns;
  e->last_pts_ns = movie_ns;
  ++e->frames;
  return true;
}

bool append(OrvelVtEncoderImpl* e, const uint8_t* bgra, int w, int h, int64_t stride, int64_t t_ns,
            char* error, size_t capacity) {
  const bool ok = append_frame(e, bgra, w, h, stride, t_ns, error, capacity);
  publish_due(e);
  return ok;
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
  auto prepared =
      MovieWriter::prepare(encoder->path, width & ~1, height & ~1, encoder->fps, encoder->queue_fed ? 1 : 0);
  if (!prepared) return fail(error, capacity, prepared.error());
  encoder->warmed_up = false;
  // Only a take the cores cannot keep at full rate: there x265's first
  // frames stall the movie. Elsewhere they pass unseen, and the warm-up
  // would only hold the start (a third of a second at 1080p).
  if ((encoder->real_time || encoder->queue_fed) && (*prepared)->setup().lean) {
    if (auto warmed = (*prepared)->warm_up(); !warmed) return fail(error, capacity, warmed.error());
    encoder->warmed_up = true;
  }
  encoder->prepared = std::move(*prepared);
  return true;
}

void orvel_vt_encoder_set_real_time(OrvelVtEncoderImpl* encoder, bool real_time) {
  if (encoder != nullptr) encoder->real_time = real_time;
}

void orvel_vt_encoder_feed_from_queue(OrvelVtEncoderImpl* encoder) {
  if (encoder == nullptr) return;
  encoder->real_time = false;
  encoder->queue_fed = true;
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
  // The next take may start where this one's measuring left the pace: a
  // drop raises it at once, and one late in a take would start the next a
  // step slower than the machine keeps up with.
  if (encoder->pace)
    recent_paces().remember(kind_of(*encoder->writer, encoder->fps), encoder->pace->settled_pace_ns());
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
  return encoder == nullptr ? 0 : next_due(const_cast<OrvelVtEncoderImpl*>(encoder));
}

void orvel_vt_encoder_set_due_cell(OrvelVtEncoderImpl* encoder, void* cell) {
  if (encoder == nullptr) return;
  encoder->due_cell.store(static_cast<std::atomic<uint64_t>*>(cell));
  publish_due(encoder);
}

}  // extern "C"
#pragma GCC visibility pop
