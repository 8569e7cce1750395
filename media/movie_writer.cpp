#include "media/movie_writer.hpp"

#include "base/cores.hpp"
#include "base/thread_hold.hpp"
#include "interfaces/hevc/movie_tail.hpp"
#include "media/yuv_convert.hpp"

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
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace orvel_media {

namespace {

using orvel_capture::native::average_bit_rate;
using orvel_capture::native::converted_queue_depth;
using orvel_capture::native::fit_on_canvas;
using orvel_capture::native::Placement;
using orvel_capture::native::x265_setup_for;

constexpr AVRational kTimeBase{1, kMovieClockHz};
// Threads that convert one picture at most, the caller's among them. With
// vectors one thread converts 1080p in about a millisecond; the others
// matter for 4K, and keep a busy machine's stalls out of the caller's way.
constexpr int kMaxConversionThreads = 4;
// Below this a picture is converted in one piece: the hand-over would cost
// more than it saves.
constexpr int64_t kBandedPixels = 640 * 480;
// The longest stretch of picture one movie fragment holds: what a process
// killed outright loses besides the frames still in the encoder.
constexpr int64_t kMaxFragmentMicroseconds = 500'000;

std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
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

int usable_cores() { return static_cast<int>(orvel_base::usable_cores()); }

void fill_black(AVFrame* f) {
  // Studio-range black: Y 16, neutral chroma.
  for (int y = 0; y < f->height; ++y) std::memset(f->data[0] + y * f->linesize[0], 16, f->width);
  for (int p = 1; p <= 2; ++p) {
    for (int y = 0; y < (f->height + 1) / 2; ++y)
      std::memset(f->data[p] + y * f->linesize[p], 128, (f->width + 1) / 2);
  }
}

Planes420 planes_of(AVFrame* f) {
  return Planes420{f->data[0], f->data[1], f->data[2], f->linesize[0], f->linesize[1], f->linesize[2]};
}

// The movies being written in this process. A process that exits while it
// writes one (the X server gone under a take, which ends the program where
// it stands) first writes what the movie still holds: the frames waiting for
// the encoder, those inside x265 and the fragment being gathered, which would
// otherwise be lost with it, some 2 s of picture in a loaded take. Made with
// the first movie, after the libraries it needs were loaded, so that at exit
// it runs before their own clean-up.
class OpenMovies {
 public:
  static OpenMovies& get() {
    static OpenMovies movies;
    return movies;
  }
  OpenMovies(const OpenMovies&) = delete;
  OpenMovies& operator=(const OpenMovies&) = delete;

  void add(MovieWriter* writer) {
    std::lock_guard lock(mutex_);
    writers_.push_back(writer);
  }
  // Waits while the movies are being written out at exit.
  void remove(MovieWriter* writer) {
    std::lock_guard lock(mutex_);
    std::erase(writers_, writer);
  }

 private:
  OpenMovies() = default;
  ~OpenMovies() {
    std::lock_guard lock(mutex_);
    for (MovieWriter* writer : writers_) writer->write_out();
    writers_.clear();
  }

  std::mutex mutex_;
  std::vector<MovieWriter*> writers_;
};

}  // namespace

// Frames of another size than the canvas (a window that was resized): scaled
// uniformly and centred on black.
class FrameFitter {
 public:
  explicit FrameFitter(int threads) : threads_(std::max(threads, 1)) {}
  FrameFitter(const FrameFitter&) = delete;
  FrameFitter& operator=(const FrameFitter&) = delete;
  ~FrameFitter() {
    sws_freeContext(scaler_);
    av_frame_free(&fitted_);
  }

  // False when no scaler or scratch frame could be made.
  bool draw(const uint8_t* bgra, int w, int h, int64_t stride, AVFrame* canvas) {
    if (stride > INT32_MAX) return false;
    Placement at = fit_on_canvas(w, h, canvas->width, canvas->height);
    SwsContext* sws = scaler(w, h, at.width, at.height);
    if (sws == nullptr || !scratch(at.width, at.height)) return false;
    const uint8_t* src[4] = {bgra, nullptr, nullptr, nullptr};
    const int src_stride[4] = {static_cast<int>(stride), 0, 0, 0};
    if (sws_scale(sws, src, src_stride, 0, h, fitted_->data, fitted_->linesize) < 0) return false;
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
    av_opt_set_int(scaler_, "threads", int64_t{sw} * sh >= kBandedPixels ? threads_ : 1, 0);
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

  const int threads_;  // bands of rows scaled at once
  SwsContext* scaler_ = nullptr;
  // Source and destination sizes `scaler_` was made for.
  int key_[4] = {0, 0, 0, 0};
  // The scaled frame, before it is placed on the canvas.
  AVFrame* fitted_ = nullptr;
};

std::expected<std::unique_ptr<MovieWriter>, std::string> MovieWriter::create(const std::string& path,
                                                                             int width, int height, int fps) {
  auto w = prepare(path, width, height, fps);
  if (!w) return w;
  if (auto r = (*w)->start(); !r) return std::unexpected(r.error());
  return w;
}

std::expected<std::unique_ptr<MovieWriter>, std::string> MovieWriter::prepare(const std::string& path,
                                                                              int width, int height, int fps,
                                                                              size_t queue_depth) {
  std::unique_ptr<MovieWriter> w(new MovieWriter(path, width, height, fps, queue_depth));
  if (auto r = w->open_codec(); !r) {
    w->discard();
    return std::unexpected(r.error());
  }
  w->make_frames();
  return w;
}

std::expected<void, std::string> MovieWriter::start() {
  auto opened = open_file();
  if (!opened) discard();
  return opened;
}

// Runs x265 through as many black pictures as it holds before it gives the
// first packet back; their packets never reach the movie, and the first real
// picture is encoded as an IDR frame. Without this a lean take's first
// frames had to fill those queues while the screen kept coming: x265 then
// took no frame for up to a second, and that stretch of the movie was
// refused in bursts, gaps of 0.2 to 0.5 s. Black pictures cost little to
// encode, so the take's frames find x265 keeping pace; the warm-up itself is
// paid before the take starts.
std::expected<void, std::string> MovieWriter::warm_up() {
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

MovieWriter::~MovieWriter() {
  if (registered_) OpenMovies::get().remove(this);
  (void)finish();
  discard_contexts();
  for (AVFrame* f : free_) av_frame_free(&f);
}

WriterStatus MovieWriter::status() {
  std::lock_guard lock(mutex_);
  return status_;
}

size_t MovieWriter::backlog() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

uint64_t MovieWriter::encoded() {
  std::lock_guard lock(mutex_);
  return encoded_;
}

std::optional<std::string> MovieWriter::failure() {
  std::lock_guard lock(mutex_);
  return error_;
}

std::expected<bool, std::string> MovieWriter::take(const uint8_t* bgra, int w, int h, int64_t stride,
                                                   int64_t pts, bool wait) {
  AVFrame* canvas = nullptr;
  {
    std::unique_lock lock(mutex_);
    if (queue_.size() >= queue_depth_) {
      if (!wait) return false;
      room_.wait(lock, [&] { return queue_.size() < queue_depth_; });
    }
    if (!free_.empty()) {
      canvas = free_.back();
      free_.pop_back();
    }
  }
  if (canvas == nullptr) canvas = alloc_yuv_frame(width_, height_);
  // The encoder may still hold the old picture; then this gives a fresh one.
  if (canvas == nullptr || av_frame_make_writable(canvas) < 0) {
    give_back(canvas);
    return std::unexpected("无法创建 CVPixelBuffer");
  }
  if (auto error = draw(bgra, w, h, stride, canvas)) {
    give_back(canvas);
    std::lock_guard lock(mutex_);
    fail_locked(*error);
    return std::unexpected(*error);
  }
  canvas->pts = pts;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(canvas);
  }
  work_.notify_one();
  return true;
}

std::optional<std::string> MovieWriter::draw(const uint8_t* bgra, int w, int h, int64_t stride,
                                             AVFrame* canvas) {
  if (w != width_ || h != height_) {
    if (!fitter_) fitter_ = std::make_unique<FrameFitter>(static_cast<int>(bands_.concurrency()));
    if (fitter_->draw(bgra, w, h, stride, canvas)) return std::nullopt;
    return "无法把变化后的窗口装进录制画布";
  }
  const Planes420 out = planes_of(canvas);
  const int pairs = h / 2;
  const int bands =
      int64_t{w} * h >= kBandedPixels ? std::min(pairs, static_cast<int>(bands_.concurrency()) * 2) : 1;
  bands_.for_each(static_cast<size_t>(std::max(bands, 0)), 0, [&](size_t band) {
    const int first = static_cast<int>(int64_t{pairs} * static_cast<int64_t>(band) / bands);
    const int end = static_cast<int>(int64_t{pairs} * static_cast<int64_t>(band + 1) / bands);
    bgra_to_i420_rows(bgra, stride, w, first, end, out);
  });
  return std::nullopt;
}

std::expected<void, std::string> MovieWriter::finish() {
  stop_thread();
  std::lock_guard lock(mutex_);
  if (status_ == WriterStatus::Failed) return std::unexpected(error_.value_or("finishWriting 失败"));
  return {};
}

MovieWriter::MovieWriter(std::string path, int width, int height, int fps, size_t queue_depth)
    : path_(std::move(path)),
      width_(width),
      height_(height),
      fps_(fps),
      cores_(usable_cores()),
      setup_(x265_setup_for(width, height, fps, cores_)),
      queue_depth_(queue_depth > 0 ? queue_depth : converted_queue_depth(width, height)),
      bands_(static_cast<unsigned>(std::min(cores_, kMaxConversionThreads) - 1), "orvel-hevc-yuv") {}

// The frames the first pictures are converted into, made and written to
// once now: the first use of each new frame's memory held the capture thread
// for up to half a second on a busy machine, a frozen start of the movie.
void MovieWriter::make_frames() {
  for (size_t i = 0; i < queue_depth_ + 1; ++i) {
    AVFrame* f = alloc_yuv_frame(width_, height_);
    if (f == nullptr) return;
    fill_black(f);
    free_.push_back(f);
  }
}

// The "file:" prefix keeps a path that looks like a URL a plain file.
std::string MovieWriter::url() const { return "file:" + path_; }

std::expected<void, std::string> MovieWriter::open_codec() {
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

std::expected<void, std::string> MovieWriter::open_file() {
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
  // to reach the next key frame, so a fragment also ends after half a
  // second of picture. A process killed outright loses that fragment and
  // the frames still inside the encoder (the queue and x265's own, up to
  // 24: under half a second at full rate, up to 2 s in a loaded take that
  // keeps one frame in five); one that exits writes them out first
  // (OpenMovies).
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
  } catch (const std::system_error&) {
    return std::unexpected("startWriting 失败");
  }
  status_ = WriterStatus::Writing;
  OpenMovies::get().add(this);
  registered_ = true;
  return {};
}

void MovieWriter::write_out() { stop_thread(); }

bool MovieWriter::open_encoder() {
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

  // x265 starts its threads from the thread that opens it, and its pool's
  // workers then lower their own priority (nice +10) and spread over every
  // core of the machine. On a busy desktop a thread at nice +10 gets a tenth
  // of an ordinary thread's share: the movie falls behind and whole
  // stretches of picture are dropped. So x265 is opened on a thread of its
  // own whose threads may change neither; where the kernel refuses that
  // hold, there is no pool and only frame threads, which keep this thread's
  // priority, encode in parallel.
  int r = -1;
  auto open = [&] {
    const bool held = orvel_base::hold_thread_placement();
    char pool[16] = "none";
    if (held) std::snprintf(pool, sizeof pool, "%d", cores_);
    // No frame reordering and a key frame at least every fps frames (closed
    // GOPs, so that every fragment decodes on its own).
    char params[256];
    std::snprintf(
        params, sizeof params,
        "bframes=0:keyint=%d:open-gop=0:log-level=error:pools=%s:frame-threads=%d:rc-lookahead=%d%s", fps_,
        pool, setup_.frame_threads, setup_.lookahead, setup_.lean ? ":no-deblock=1:no-cutree=1" : "");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", setup_.preset, 0);
    av_dict_set(&options, "profile", "main", 0);
    // A picture marked as a key frame becomes an IDR frame, which the
    // first picture after a warm-up must be: nothing before it is kept.
    av_dict_set(&options, "forced-idr", "1", 0);
    av_dict_set(&options, "x265-params", params, 0);
    r = avcodec_open2(codec_, codec, &options);
    av_dict_free(&options);
  };
  try {
    std::thread(open).join();
  } catch (const std::system_error&) {
    return false;
  }
  return r >= 0;
}

// The encoder thread ends after the frames it holds and closes the movie.
// Safe to call more than once.
void MovieWriter::stop_thread() {
  // Also from the exit's clean-up, beside the take's own finish.
  std::lock_guard stopping(stop_mutex_);
  {
    std::lock_guard lock(mutex_);
    input_closed_ = true;
  }
  work_.notify_one();
  if (worker_.joinable()) worker_.join();
}

void MovieWriter::give_back(AVFrame* f) {
  if (f == nullptr) return;
  std::lock_guard lock(mutex_);
  free_.push_back(f);
}

// The encoder thread.
void MovieWriter::run() {
  for (;;) {
    AVFrame* f = nullptr;
    bool drained = false;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return !queue_.empty() || input_closed_; });
      if (queue_.empty()) break;
      f = queue_.front();
      queue_.pop_front();
      drained = queue_.empty();
    }
    room_.notify_one();
    if (drained && drained_) drained_();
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
std::optional<std::string> MovieWriter::encode(AVFrame* f) {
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

void MovieWriter::close_movie() {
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

void MovieWriter::fail_locked(const std::string& message) {
  if (!error_) error_ = message;
  status_ = WriterStatus::Failed;
}

// Undoes a set-up that did not complete: no half-made movie is left.
void MovieWriter::discard() {
  discard_contexts();
  if (file_created_) ::unlink(path_.c_str());
}

void MovieWriter::discard_contexts() {
  avcodec_free_context(&codec_);
  if (format_ != nullptr) {
    if (format_->pb != nullptr) avio_closep(&format_->pb);
    avformat_free_context(format_);
    format_ = nullptr;
  }
}

}  // namespace orvel_media
