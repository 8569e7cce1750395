#include "capture/native/vt_encoder.h"

#include "capture/native/movie_tail.hpp"
#include "capture/native/vt_encoder_params.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using orvel_capture::native::average_bit_rate;
using orvel_capture::native::fit_on_canvas;
using orvel_capture::native::Placement;
using orvel_capture::native::x265_setup_for;
using orvel_capture::native::X265Setup;

// Movie time runs at 90 kHz: fine enough for frames 1 ms apart, and 32-bit
// sample durations still span hours when the screen stands still.
constexpr AVRational kTimeBase{1, 90000};
// Frames converted and waiting for the encoder thread: enough to ride out
// x265's slow first frames and the moments a busy machine gives it no time,
// within about 40 MiB of canvas frames (twelve 1080p frames, four 4K ones).
// With only four, a loaded take refused frames in bursts, gaps of 0.2 to
// 0.5 s a viewer sees.
constexpr size_t kQueueBytes = size_t{40} << 20;
constexpr size_t kMinQueueDepth = 4;
constexpr size_t kMaxQueueDepth = 12;

size_t queue_depth_for(int width, int height) {
  const size_t frame = std::max<size_t>(size_t(std::max(width, 1)) * size_t(std::max(height, 1)) * 3 / 2, 1);
  return std::clamp(kQueueBytes / frame, kMinQueueDepth, kMaxQueueDepth);
}
// Copied frames waiting for the colour conversion. In real-time mode a frame
// that finds these full is dropped, as a capture source would: the encoder has
// fallen behind by more than the queues hold.
constexpr size_t kStagedDepth = 2;
// The colour conversion is cut into this many bands of rows at most, each on
// a thread of its own: one thread converting 1080p BGRA takes about 9 ms of
// the 16.7 ms a frame at 60 fps may take.
constexpr int kMaxConversionThreads = 4;
constexpr int64_t kMinFrameGapNs = 1'000'000;
// Real-time pacing. An encoder that falls behind would otherwise refuse every
// frame until it catches up, which freezes the picture for a second or more
// on a busy machine. Instead the movie keeps one frame in `pace` (by their
// capture times, so the gaps stay even and the times true). The pace follows
// what the encoder was seen to manage: over each kPaceWindowNs of movie time
// in which frames waited all along, it encoded so many, and the pace becomes
// the one that offers no more than that; after a window in which it caught
// up the pace falls one step. A refused frame raises the pace at once, at
// most every kPaceRaiseNs. A machine that cannot keep even 12 frames a second
// still gets evenly spaced frames, down to 5 a second, rather than bursts and
// freezes.
constexpr int kMaxPace = 12;
constexpr int64_t kPaceRaiseNs = 200'000'000;
constexpr int64_t kPaceWindowNs = 1'000'000'000;
// The longest stretch of picture one movie fragment holds.
constexpr int64_t kMaxFragmentMicroseconds = 1'000'000;

void copy_error(char* error, size_t capacity, std::string_view message) {
  if (error == nullptr || capacity == 0) return;
  size_t n = std::min(message.size(), capacity - 1);
  std::memcpy(error, message.data(), n);
  error[capacity - 1] = 0;
  if (n < capacity - 1) error[n] = 0;
}

std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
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

AVFrame* alloc_yuv_frame(int width, int height) {
  AVFrame* f = av_frame_alloc();
  if (f == nullptr) return nullptr;
  f->format = AV_PIX_FMT_YUV420P;
  f->width = width;
  f->height = height;
  f->color_primaries = AVCOL_PRI_BT709;
  f->color_trc = AVCOL_TRC_BT709;
  f->colorspace = AVCOL_SPC_BT709;
  f->color_range = AVCOL_RANGE_MPEG;
  if (av_frame_get_buffer(f, 0) < 0) av_frame_free(&f);
  return f;
}

// A frame to copy captured BGRA rows into while they wait for conversion.
AVFrame* alloc_bgra_frame(int width, int height) {
  AVFrame* f = av_frame_alloc();
  if (f == nullptr) return nullptr;
  f->format = AV_PIX_FMT_BGRA;
  f->width = width;
  f->height = height;
  if (av_frame_get_buffer(f, 0) < 0) av_frame_free(&f);
  return f;
}

// The cores this process may run on: fewer than the machine has when it is
// pinned to some (taskset, cgroups).
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
  return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

void fill_black(AVFrame* f) {
  // Studio-range black: Y 16, neutral chroma.
  for (int y = 0; y < f->height; ++y) std::memset(f->data[0] + y * f->linesize[0], 16, f->width);
  for (int p = 1; p <= 2; ++p) {
    for (int y = 0; y < (f->height + 1) / 2; ++y)
      std::memset(f->data[p] + y * f->linesize[p], 128, (f->width + 1) / 2);
  }
}

// Turns BGRA frames into BT.709 studio-range 4:2:0 canvas frames, in bands
// of rows on `threads` threads (the bands give the same pixels as one pass).
class Converter {
 public:
  explicit Converter(int threads) : threads_(std::max(threads, 1)) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    sws_freeContext(scaler_);
    av_frame_free(&fitted_);
  }

  // False when no scaler or scratch frame could be made.
  bool draw(const AVFrame* bgra, AVFrame* canvas) {
    const int w = bgra->width;
    const int h = bgra->height;
    if (w == canvas->width && h == canvas->height) {
      SwsContext* sws = scaler(w, h, w, h);
      return sws != nullptr && sws_scale_frame(sws, canvas, bgra) >= 0;
    }
    Placement at = fit_on_canvas(w, h, canvas->width, canvas->height);
    SwsContext* sws = scaler(w, h, at.width, at.height);
    if (sws == nullptr || !scratch(at.width, at.height)) return false;
    if (sws_scale_frame(sws, fitted_, bgra) < 0) return false;
    fill_black(canvas);
    for (int y = 0; y < at.height; ++y) {
      std::memcpy(canvas->data[0] + (at.y + y) * canvas->linesize[0] + at.x,
                  fitted_->data[0] + y * fitted_->linesize[0], at.width);
    }
    for (int p = 1; p <= 2; ++p) {
      for (int y = 0; y < (at.height + 1) / 2; ++y) {
        std::memcpy(canvas->data[p] + (at.y / 2 + y) * canvas->linesize[p] + at.x / 2,
                    fitted_->data[p] + y * fitted_->linesize[p], (at.width + 1) / 2);
      }
    }
    return true;
  }

 private:
  SwsContext* scaler(int sw, int sh, int dw, int dh) {
    if (scaler_ != nullptr && sw == key_[0] && sh == key_[1] && dw == key_[2] && dh == key_[3])
      return scaler_;
    sws_freeContext(scaler_);
    scaler_ = sws_alloc_context();
    if (scaler_ == nullptr) return nullptr;
    av_opt_set_int(scaler_, "srcw", sw, 0);
    av_opt_set_int(scaler_, "srch", sh, 0);
    av_opt_set_int(scaler_, "src_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(scaler_, "dstw", dw, 0);
    av_opt_set_int(scaler_, "dsth", dh, 0);
    av_opt_set_int(scaler_, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(scaler_, "sws_flags", SWS_BILINEAR, 0);
    // Small frames are not worth the threads' start-up.
    av_opt_set_int(scaler_, "threads", int64_t{sw} * sh >= 640 * 480 ? threads_ : 1, 0);
    if (sws_init_context(scaler_, nullptr, nullptr) < 0) {
      sws_freeContext(scaler_);
      scaler_ = nullptr;
      return nullptr;
    }
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Full-range RGB in, studio-range BT.709 out, as the stream is tagged.
    sws_setColorspaceDetails(scaler_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    key_[0] = sw;
    key_[1] = sh;
    key_[2] = dw;
    key_[3] = dh;
    return scaler_;
  }

  bool scratch(int w, int h) {
    if (fitted_ != nullptr && fitted_->width == w && fitted_->height == h) return true;
    av_frame_free(&fitted_);
    fitted_ = alloc_yuv_frame(w, h);
    return fitted_ != nullptr;
  }

  const int threads_;  // bands of rows converted at once
  SwsContext* scaler_ = nullptr;
  // Source and destination sizes `scaler_` was made for.
  int key_[4] = {0, 0, 0, 0};
  // A frame of another size, scaled, before it is placed on the canvas.
  AVFrame* fitted_ = nullptr;
};

enum class WriterStatus : long { Writing = 1, Completed = 2, Failed = 3 };

// One movie being written: the muxer, the x265 encoder and two threads. The
// caller's thread only copies each frame in; the conversion thread turns the
// copies into canvas frames and the encoder thread feeds those to x265.
class MovieWriter {
 public:
  static std::expected<std::unique_ptr<MovieWriter>, std::string> create(const std::string& path, int width,
                                                                         int height, int fps) {
    auto w = prepare(path, width, height, fps);
    if (!w) return w;
    if (auto r = (*w)->start(); !r) return std::unexpected(r.error());
    return w;
  }

  // The encoder alone, without the file: what takes long to open.
  static std::expected<std::unique_ptr<MovieWriter>, std::string> prepare(const std::string& path, int width,
                                                                          int height, int fps) {
    std::unique_ptr<MovieWriter> w(new MovieWriter(path, width, height, fps));
    if (auto r = w->open_codec(); !r) {
      w->discard();
      return std::unexpected(r.error());
    }
    w->make_frames();
    return w;
  }

  // Creates the file and starts the threads of a prepared writer.
  std::expected<void, std::string> start() {
    auto opened = open_file();
    if (!opened) discard();
    return opened;
  }

  // Runs x265 through as many black pictures as it holds before it gives
  // the first packet back; their packets never reach the movie, and the
  // first real picture is encoded as an IDR frame. Without this a lean
  // take's first frames had to fill those queues while the screen kept
  // coming: x265 then took no frame for up to a second, and that stretch of
  // the movie was refused in bursts, gaps of 0.2 to 0.5 s. Black pictures
  // cost little to encode, so the take's frames find x265 keeping pace; the
  // warm-up itself is paid before the take starts.
  std::expected<void, std::string> warm_up() {
    AVFrame* black = alloc_yuv_frame(width_, height_);
    if (black == nullptr) return std::unexpected("无法创建 CVPixelBuffer");
    fill_black(black);
    const int64_t frame = std::max<int64_t>(kTimeBase.den / std::max(fps_, 1), 1);
    const int held = setup_.held_frames();
    std::optional<std::string> error;
    for (int i = 0; i < held && !error; ++i) {
      black->pts = -frame * (held - i);
      error = encode(black);
    }
    av_frame_free(&black);
    if (error) return std::unexpected(*error);
    warmed_up_ = true;
    return {};
  }

  int width() const { return width_; }
  int height() const { return height_; }
  const X265Setup& setup() const { return setup_; }

  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;
  ~MovieWriter() {
    if (worker_.joinable()) (void)finish();
    discard_contexts();
    for (AVFrame* f : free_) av_frame_free(&f);
    for (AVFrame* f : spare_) av_frame_free(&f);
  }

  WriterStatus status() {
    std::lock_guard lock(mutex_);
    return status_;
  }

  // Frames taken in and not yet encoded: staged copies and converted frames.
  size_t backlog() {
    std::lock_guard lock(mutex_);
    return staged_.size() + queue_.size();
  }

  // Frames handed to x265 so far.
  uint64_t encoded() {
    std::lock_guard lock(mutex_);
    return encoded_;
  }

  // The first failure of either thread, once there is one.
  std::optional<std::string> failure() {
    std::lock_guard lock(mutex_);
    return error_;
  }

  // Copies a w x h BGRA picture in to be converted and encoded at `pts`.
  // False when it was dropped: the copies waiting for conversion fill their
  // queue and `wait` is false. Fails when no frame memory can be had.
  std::expected<bool, std::string> stage(const uint8_t* bgra, int w, int h, int64_t stride, int64_t pts,
                                         bool wait) {
    std::unique_lock lock(mutex_);
    if (staged_.size() >= kStagedDepth) {
      if (!wait) return false;
      staged_room_.wait(lock, [&] { return staged_.size() < kStagedDepth; });
    }
    AVFrame* f = nullptr;
    if (!spare_.empty()) {
      f = spare_.back();
      spare_.pop_back();
    }
    lock.unlock();
    if (f != nullptr && (f->width != w || f->height != h)) av_frame_free(&f);
    if (f == nullptr) f = alloc_bgra_frame(w, h);
    if (f == nullptr) return std::unexpected("无法创建 CVPixelBuffer");
    const size_t row = size_t(w) * 4;
    for (int y = 0; y < h; ++y)
      std::memcpy(f->data[0] + ptrdiff_t{y} * f->linesize[0], bgra + y * stride, row);
    f->pts = pts;
    lock.lock();
    staged_.push_back(f);
    lock.unlock();
    staged_work_.notify_one();
    return true;
  }

  // Encodes what is queued, drains the encoder and closes the movie.
  std::expected<void, std::string> finish() {
    stop_threads();
    std::lock_guard lock(mutex_);
    if (status_ == WriterStatus::Failed) return std::unexpected(error_.value_or("finishWriting 失败"));
    return {};
  }

 private:
  MovieWriter(std::string path, int width, int height, int fps)
      : path_(std::move(path)),
        width_(width),
        height_(height),
        fps_(fps),
        cores_(usable_cores()),
        setup_(x265_setup_for(width, height, fps, cores_)),
        queue_depth_(queue_depth_for(width, height)),
        converter_(std::min(cores_, kMaxConversionThreads)) {}

  // The frames the first pictures are copied and converted into, made and
  // written to once now: the first use of each new frame's memory held the
  // capture thread for up to half a second on a busy machine, a frozen start
  // of the movie. Frames of another size are made again when they come.
  void make_frames() {
    for (size_t i = 0; i < kStagedDepth + 1; ++i) {
      AVFrame* f = alloc_bgra_frame(width_, height_);
      if (f == nullptr) return;
      std::memset(f->data[0], 0, static_cast<size_t>(f->linesize[0]) * f->height);
      spare_.push_back(f);
    }
    for (size_t i = 0; i < queue_depth_ + 1; ++i) {
      AVFrame* f = alloc_yuv_frame(width_, height_);
      if (f == nullptr) return;
      fill_black(f);
      free_.push_back(f);
    }
  }

  // The "file:" prefix keeps a path that looks like a URL a plain file.
  std::string url() const { return "file:" + path_; }

  std::expected<void, std::string> open_codec() {
    int r = avformat_alloc_output_context2(&format_, nullptr, "mov", url().c_str());
    if (r < 0 || format_ == nullptr)
      return std::unexpected(r < 0 ? av_error_text(r) : "无法创建 AVAssetWriter");

    if (!open_encoder()) return std::unexpected("VideoToolbox 无法添加 HEVC 输入（设备可能不支持）");
    stream_ = avformat_new_stream(format_, nullptr);
    if (stream_ == nullptr) return std::unexpected("VideoToolbox 无法添加 HEVC 输入（设备可能不支持）");
    avcodec_parameters_from_context(stream_->codecpar, codec_);
    stream_->time_base = kTimeBase;
    return {};
  }

  std::expected<void, std::string> open_file() {
    ::unlink(path_.c_str());
    const std::string url = this->url();
    int r = 0;
    AVDictionary* io_options = nullptr;
    av_dict_set(&io_options, "protocol_whitelist", "file", 0);
    r = avio_open2(&format_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &io_options);
    av_dict_free(&io_options);
    if (r < 0) return std::unexpected(av_error_text(r));
    file_created_ = true;

    // A fragment per key frame behind an empty moov: a movie cut short by a
    // crash still plays up to its last whole fragment. Fragments go to the
    // file as soon as they are complete. A loaded machine may take seconds
    // to reach the next key frame, so a fragment also ends after a second
    // of picture: a crash then costs at most that second.
    format_->flush_packets = 1;
    AVDictionary* mux_options = nullptr;
    av_dict_set(&mux_options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set_int(&mux_options, "frag_duration", kMaxFragmentMicroseconds, 0);
    r = avformat_write_header(format_, &mux_options);
    av_dict_free(&mux_options);
    if (r < 0) return std::unexpected(av_error_text(r));

    try {
      worker_ = std::thread([this] { run(); });
      pthread_setname_np(worker_.native_handle(), "orvel-hevc-enc");
      conversion_ = std::thread([this] { convert(); });
      pthread_setname_np(conversion_.native_handle(), "orvel-hevc-yuv");
    } catch (const std::system_error&) {
      stop_threads();
      return std::unexpected("startWriting 失败");
    }
    status_ = WriterStatus::Writing;
    return {};
  }

  bool open_encoder() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
    if (codec == nullptr) return false;
    codec_ = avcodec_alloc_context3(codec);
    if (codec_ == nullptr) return false;
    codec_->width = width_;
    codec_->height = height_;
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->time_base = kTimeBase;
    codec_->framerate = AVRational{fps_, 1};
    codec_->gop_size = fps_;
    codec_->max_b_frames = 0;
    codec_->bit_rate = average_bit_rate(width_, height_, fps_);
    codec_->color_primaries = AVCOL_PRI_BT709;
    codec_->color_trc = AVCOL_TRC_BT709;
    codec_->colorspace = AVCOL_SPC_BT709;
    codec_->color_range = AVCOL_RANGE_MPEG;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    // No frame reordering and a key frame at least every fps frames (closed
    // GOPs, so that every fragment decodes on its own).
    //
    // No x265 thread pool: its workers lower their own priority (nice +10),
    // so on a busy machine they get a tenth of an ordinary thread's share,
    // the movie falls behind and whole stretches of picture are dropped.
    // Frame threads, which x265 starts from this thread and which keep its
    // priority, encode in parallel instead (see X265Setup).
    char params[256];
    std::snprintf(
        params, sizeof params,
        "bframes=0:keyint=%d:open-gop=0:log-level=error:pools=none:frame-threads=%d:rc-lookahead=%d%s", fps_,
        setup_.frame_threads, setup_.lookahead, setup_.lean ? ":no-deblock=1:no-cutree=1" : "");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", setup_.preset, 0);
    av_dict_set(&options, "profile", "main", 0);
    // A picture marked as a key frame becomes an IDR frame, which the
    // first picture after a warm-up must be: nothing before it is kept.
    av_dict_set(&options, "forced-idr", "1", 0);
    av_dict_set(&options, "x265-params", params, 0);
    int r = avcodec_open2(codec_, codec, &options);
    av_dict_free(&options);
    return r >= 0;
  }

  // Both threads end after the frames they hold: first the conversion, then
  // the encoder, which closes the movie. Safe to call more than once.
  void stop_threads() {
    {
      std::lock_guard lock(mutex_);
      staging_closed_ = true;
    }
    staged_work_.notify_one();
    if (conversion_.joinable()) conversion_.join();
    {
      std::lock_guard lock(mutex_);
      conversion_done_ = true;
    }
    work_.notify_one();
    if (worker_.joinable()) worker_.join();
  }

  // The conversion thread: staged copies to canvas frames, in order.
  void convert() {
    for (;;) {
      AVFrame* bgra = nullptr;
      {
        std::unique_lock lock(mutex_);
        staged_work_.wait(lock, [&] { return !staged_.empty() || staging_closed_; });
        if (staged_.empty()) return;
        bgra = staged_.front();
        staged_.pop_front();
      }
      staged_room_.notify_one();
      if (!failure()) {
        if (auto error = convert_one(bgra)) {
          std::lock_guard lock(mutex_);
          fail_locked(*error);
        }
      }
      std::lock_guard lock(mutex_);
      spare_.push_back(bgra);
    }
  }

  std::optional<std::string> convert_one(const AVFrame* bgra) {
    AVFrame* canvas = nullptr;
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return queue_.size() < queue_depth_; });
      if (!free_.empty()) {
        canvas = free_.back();
        free_.pop_back();
      }
    }
    if (canvas == nullptr) canvas = alloc_yuv_frame(width_, height_);
    // The encoder may still hold the old picture; then this gives a fresh one.
    if (canvas == nullptr || av_frame_make_writable(canvas) < 0) {
      give_back(canvas);
      return "无法创建 CVPixelBuffer";
    }
    if (!converter_.draw(bgra, canvas)) {
      give_back(canvas);
      bool fitting = bgra->width != width_ || bgra->height != height_;
      return fitting ? "无法把变化后的窗口装进录制画布" : "无法创建 CVPixelBuffer";
    }
    canvas->pts = bgra->pts;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(canvas);
    }
    work_.notify_one();
    return std::nullopt;
  }

  void give_back(AVFrame* f) {
    if (f == nullptr) return;
    std::lock_guard lock(mutex_);
    free_.push_back(f);
  }

  // The encoder thread.
  void run() {
    for (;;) {
      AVFrame* f = nullptr;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return !queue_.empty() || conversion_done_; });
        if (queue_.empty()) break;
        f = queue_.front();
        queue_.pop_front();
      }
      room_.notify_one();
      bool failed = failure().has_value();
      std::optional<std::string> error = failed ? std::nullopt : encode(f);
      std::lock_guard lock(mutex_);
      free_.push_back(f);
      ++encoded_;
      if (error) fail_locked(*error);
    }
    close_movie();
  }

  // Sends one picture (null flushes) and writes every packet that is ready.
  // Packets of the warm-up pictures (before movie time 0) are left out.
  std::optional<std::string> encode(AVFrame* f) {
    if (f != nullptr) {
      // Canvas frames are reused: only the first picture after a warm-up
      // asks for a key frame.
      const bool first_after_warm_up = warmed_up_ && !first_sent_ && f->pts >= 0;
      f->pict_type = first_after_warm_up ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
      if (f->pts >= 0) first_sent_ = true;
    }
    int r = avcodec_send_frame(codec_, f);
    if (r < 0) return av_error_text(r);
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return "appendPixelBuffer 失败";
    std::optional<std::string> error;
    while ((r = avcodec_receive_packet(codec_, packet)) == 0) {
      if (packet->pts < 0) {
        av_packet_unref(packet);
        continue;
      }
      if (packet->duration == 0) packet->duration = av_rescale_q(1, AVRational{1, fps_}, codec_->time_base);
      av_packet_rescale_ts(packet, codec_->time_base, stream_->time_base);
      packet->stream_index = stream_->index;
      r = av_interleaved_write_frame(format_, packet);
      if (r < 0) {
        error = av_error_text(r);
        break;
      }
    }
    if (!error && r != AVERROR(EAGAIN) && r != AVERROR_EOF) error = av_error_text(r);
    av_packet_free(&packet);
    return error;
  }

  void close_movie() {
    std::optional<std::string> error = failure();
    if (!error) error = encode(nullptr);
    // Even after a failure the trailer is tried: what was written stays playable.
    int r = av_write_trailer(format_);
    if (!error && r < 0) error = av_error_text(r);
    r = avio_closep(&format_->pb);
    if (!error && r < 0) error = av_error_text(r);
    // A write that failed part way leaves a cut-off fragment at the end,
    // which would make readers refuse the whole movie.
    if (error) (void)orvel_capture::native::cut_to_whole_fragments(path_);
    std::lock_guard lock(mutex_);
    if (error) fail_locked(*error);
    if (status_ != WriterStatus::Failed) status_ = WriterStatus::Completed;
  }

  void fail_locked(const std::string& message) {
    if (!error_) error_ = message;
    status_ = WriterStatus::Failed;
  }

  // Undoes a set-up that did not complete: no half-made movie is left.
  void discard() {
    discard_contexts();
    if (file_created_) ::unlink(path_.c_str());
  }

  void discard_contexts() {
    avcodec_free_context(&codec_);
    if (format_ != nullptr) {
      if (format_->pb != nullptr) avio_closep(&format_->pb);
      avformat_free_context(format_);
      format_ = nullptr;
    }
  }

  const std::string path_;
  const int width_;
  const int height_;
  const int fps_;
  const int cores_;  // the cores this process may use when the movie opens
  const X265Setup setup_;
  const size_t queue_depth_;  // converted frames the encoder thread may have waiting
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;  // owned by format_
  bool file_created_ = false;
  bool warmed_up_ = false;   // x265 holds black pictures the movie leaves out
  bool first_sent_ = false;  // a picture of the movie went to x265 (encoder thread)
  Converter converter_;      // used by the conversion thread only
  std::thread worker_;       // the encoder thread
  std::thread conversion_;   // the conversion thread

  std::mutex mutex_;
  std::condition_variable staged_work_;  // a copy was staged or staging closed
  std::condition_variable staged_room_;  // the conversion thread took a copy
  std::condition_variable work_;         // a frame was converted or the conversion ended
  std::condition_variable room_;         // the encoder thread took a frame
  std::deque<AVFrame*> staged_;          // BGRA copies waiting for conversion
  std::vector<AVFrame*> spare_;          // BGRA frames ready for reuse
  std::deque<AVFrame*> queue_;           // converted frames waiting for the encoder
  std::vector<AVFrame*> free_;           // canvas frames ready for reuse
  bool staging_closed_ = false;          // no more copies come; the conversion ends when idle
  bool conversion_done_ = false;         // the conversion thread has ended
  uint64_t encoded_ = 0;                 // frames handed to x265
  WriterStatus status_ = WriterStatus::Writing;
  std::optional<std::string> error_;  // the first failure; later frames are refused with it
};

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
  int pace = 1;                           // one frame in this many is kept (real time only)
  int64_t pace_changed_ns = 0;            // movie time of the last change of pace
  int64_t window_start_ns = -1;           // movie time the pace's measuring window began; -1 before
  uint64_t window_encoded = 0;            // frames handed to x265 when it began
  bool window_busy = true;                // frames waited at every look in the window
  std::unique_ptr<MovieWriter> prepared;  // opened ahead of the first frame, no file yet
  std::unique_ptr<MovieWriter> writer;
};

namespace {

// The least movie time between two frames kept at `pace`: a quarter of a
// frame's slack absorbs the capture clock's jitter.
int64_t pace_gap_ns(int pace, int fps) {
  const int64_t frame_ns = 1'000'000'000 / std::max(fps, 1);
  return pace * frame_ns - frame_ns / 4;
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
    if (e->real_time) e->pace = writer.setup().start_pace;
  }
  if (auto failure = writer.failure()) return fail(error, capacity, *failure);

  // Movie time starts at 0, follows the capture clock, and never repeats or
  // runs backwards: each frame is at least 1 ms after the one before.
  const int64_t first_pts_ns = e->first_pts_ns < 0 ? t_ns : e->first_pts_ns;
  int64_t relative = saturating_sub(t_ns, first_pts_ns);
  int64_t minimum = e->frames == 0 ? 0 : saturating_add(e->last_pts_ns, kMinFrameGapNs);
  int64_t movie_ns = std::max(relative, minimum);
  if (e->real_time && e->frames > 0) {
    const int64_t frame_ns = 1'000'000'000 / std::max(e->fps, 1);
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
        int pace = e->pace - 1;
        if (e->window_busy) {
          const double kept = static_cast<double>(done) * static_cast<double>(frame_ns);
          pace = done == 0 ? kMaxPace : static_cast<int>(std::ceil(static_cast<double>(span) / kept - 1e-9));
        }
        pace = std::clamp(pace, 1, kMaxPace);
        if (pace != e->pace) {
          e->pace = pace;
          e->pace_changed_ns = movie_ns;
        }
        e->window_start_ns = movie_ns;
        e->window_encoded = encoded;
        e->window_busy = true;
      }
    }
    if (e->pace > 1 && movie_ns - e->last_pts_ns < pace_gap_ns(e->pace, e->fps)) return true;
  }
  if (stride <= 0) stride = int64_t{w} * 4;
  auto staged =
      writer.stage(bgra, w, h, stride, av_rescale(movie_ns, kTimeBase.den, 1'000'000'000), !e->real_time);
  if (!staged) return fail(error, capacity, staged.error());
  if (!*staged) {
    // Encoder busy: dropped, as a real-time input does, and the pace goes up
    // at once so that the next drops are spread out.
    if (e->real_time && e->pace < kMaxPace && movie_ns - e->pace_changed_ns >= kPaceRaiseNs) {
      ++e->pace;
      e->pace_changed_ns = movie_ns;
    }
    return true;
  }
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
      encoder->pace <= 1)
    return 0;
  return saturating_add(saturating_add(encoder->first_pts_ns, encoder->last_pts_ns),
                        pace_gap_ns(encoder->pace, encoder->fps));
}

}  // extern "C"
#pragma GCC visibility pop
