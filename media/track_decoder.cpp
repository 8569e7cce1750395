#include "media/track_decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace orvel_render::native {

namespace {

using Clock = std::chrono::steady_clock;

constexpr AVRational kRequestBase{1, TrackDecoder::kTimeScale};

// A backward request within this distance of the held frame is answered with
// that frame instead of re-opening the file.
constexpr double kBackwardSlackSeconds = 0.04;

std::string av_message(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Stops libavformat's blocking calls once the load deadline has passed, so a
// file on a stalled mount cannot hang the caller for longer than the limit.
struct LoadDeadline {
  Clock::time_point until;
  bool armed = true;
  bool fired = false;

  static int check(void* opaque) {
    auto* self = static_cast<LoadDeadline*>(opaque);
    if (!self->armed || Clock::now() < self->until) return 0;
    self->fired = true;
    return 1;
  }
};

int first_video_stream(const AVFormatContext* fmt) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* s = fmt->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        (s->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Seconds to request ticks, rounded, with NaN and negatives taken as 0 and
// absurd values held to about 30 years so the product stays in range.
int64_t seconds_to_ticks(double seconds) {
  if (!(seconds > 0)) return 0;
  seconds = std::min(seconds, 1e9);
  return std::llround(seconds * TrackDecoder::kTimeScale);
}

// The colour space a decoded picture states. A movie can name any number
// there, and a number outside the enumeration must not be read as one.
int sws_colorspace(const AVFrame& frame) {
  std::underlying_type_t<AVColorSpace> raw = 0;
  static_assert(sizeof raw == sizeof frame.colorspace);
  std::memcpy(&raw, &frame.colorspace, sizeof raw);
  if (static_cast<std::make_unsigned_t<decltype(raw)>>(raw) >= AVCOL_SPC_NB) return SWS_CS_ITU709;
  switch (static_cast<AVColorSpace>(raw)) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    default:
      // Untagged movies are taken as HD video, which is what this system writes.
      return SWS_CS_ITU709;
  }
}

}  // namespace

struct TrackDecoder::Media {
  Media() = default;
  Media(const Media&) = delete;
  Media& operator=(const Media&) = delete;
  ~Media() {
    av_packet_free(&packet);
    av_frame_free(&scratch);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }

  // Decodes the next picture into `scratch`. False at the end of the track or
  // on a failure, after which the media is no longer reading.
  bool decode_next() {
    while (reading) {
      const int got = avcodec_receive_frame(decoder, scratch);
      if (got == 0) return true;
      if (got != AVERROR(EAGAIN)) {
        reading = false;  // drained after the end, or broken
        break;
      }
      if (draining) {
        reading = false;
        break;
      }
      const int read = av_read_frame(format, packet);
      if (read < 0) {
        // End of file (or a read error, which ends the track the same way):
        // flush the pictures the decoder still holds.
        draining = true;
        avcodec_send_packet(decoder, nullptr);
        continue;
      }
      if (packet->stream_index == stream) {
        // A damaged packet is skipped; the decoder recovers at the next key frame.
        avcodec_send_packet(decoder, packet);
      }
      av_packet_unref(packet);
    }
    return false;
  }

  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* scratch = nullptr;  // the picture being decoded
  int stream = -1;             // index of the first video stream
  bool reading = false;        // more pictures may come
  bool draining = false;       // the file is read to its end; the decoder is being flushed
  LoadDeadline deadline;       // the interrupt callback points here, so Media does not move
};

TrackDecoder::TrackDecoder(std::filesystem::path path) : path_(std::move(path)) {}

TrackDecoder::~TrackDecoder() {
  media_.reset();
  av_frame_free(&held_);
  sws_freeContext(sws_);
}

std::expected<std::unique_ptr<TrackDecoder>, ExportError> TrackDecoder::open(
    const std::filesystem::path& path) {
  std::unique_ptr<TrackDecoder> reader(new TrackDecoder(path));
  reader->held_ = av_frame_alloc();
  if (reader->held_ == nullptr) return std::unexpected(ExportError{0, "out of memory"});
  if (auto opened = reader->open_from(0); !opened) return std::unexpected(opened.error());

  const AVStream* s = reader->media_->format->streams[reader->media_->stream];
  if (s->duration != AV_NOPTS_VALUE && s->duration > 0) {
    reader->duration_ = av_rescale_q(s->duration, s->time_base, kRequestBase);
  } else if (reader->media_->format->duration != AV_NOPTS_VALUE && reader->media_->format->duration > 0) {
    reader->duration_ = av_rescale_q(reader->media_->format->duration, AV_TIME_BASE_Q, kRequestBase);
  }
  return reader;
}

std::expected<void, ExportError> TrackDecoder::open_from(double start_seconds) {
  // Whatever was open goes first, and stays closed if anything below fails.
  media_.reset();
  ++opens_;

  auto media = std::make_unique<Media>();
  media->format = avformat_alloc_context();
  media->packet = av_packet_alloc();
  media->scratch = av_frame_alloc();
  if (media->format == nullptr || media->packet == nullptr || media->scratch == nullptr) {
    return std::unexpected(ExportError{0, "out of memory"});
  }
  media->deadline.until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(kLoadTimeoutSeconds));
  media->format->interrupt_callback = {&LoadDeadline::check, &media->deadline};

  // avformat_open_input frees the context itself when it fails.
  int rc = avformat_open_input(&media->format, path_.c_str(), nullptr, nullptr);
  if (rc >= 0) rc = avformat_find_stream_info(media->format, nullptr);
  if (media->deadline.fired) return std::unexpected(ExportError::load_timed_out());
  if (rc < 0) return std::unexpected(ExportError{0, path_.filename().string() + ": " + av_message(rc)});
  media->deadline.armed = false;

  media->stream = first_video_stream(media->format);
  if (media->stream < 0) return std::unexpected(ExportError::no_video_track());
  const AVStream* s = media->format->streams[media->stream];
  tb_num_ = s->time_base.num;
  tb_den_ = s->time_base.den;

  const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
  if (codec == nullptr) return std::unexpected(ExportError::cannot_decode());
  media->decoder = avcodec_alloc_context3(codec);
  if (media->decoder == nullptr || avcodec_parameters_to_context(media->decoder, s->codecpar) < 0) {
    return std::unexpected(ExportError::cannot_decode());
  }
  media->decoder->thread_count = 0;  // as many as the decoder finds useful
  if (avcodec_open2(media->decoder, codec, nullptr) < 0) return std::unexpected(ExportError::cannot_decode());
  const auto pix = static_cast<AVPixelFormat>(s->codecpar->format);
  if (pix != AV_PIX_FMT_NONE && sws_isSupportedInput(pix) == 0)
    return std::unexpected(ExportError::cannot_decode());

  const int64_t start = seconds_to_ticks(start_seconds);
  if (start > 0) {
    // To the key frame at or before the start; decoding forward from there
    // reaches the requested frame. A file that cannot seek is read from the
    // beginning instead, which gives the same frames, only slower.
    const int64_t ts = av_rescale_q(start, kRequestBase, s->time_base);
    if (av_seek_frame(media->format, media->stream, ts, AVSEEK_FLAG_BACKWARD) >= 0) {
      avcodec_flush_buffers(media->decoder);
    }
  }

  media->reading = true;
  media_ = std::move(media);
  last_pts_.reset();
  return {};
}

std::optional<double> TrackDecoder::duration_seconds() const {
  if (!duration_) return std::nullopt;
  return static_cast<double>(*duration_) / kTimeScale;
}

const TrackFrame* TrackDecoder::buffer_at_seconds(double seconds) {
  int64_t target = seconds_to_ticks(seconds);
  if (duration_ && target >= *duration_) target = std::max<int64_t>(*duration_ - 1, 0);

  const AVRational tb{tb_num_, tb_den_};
  const bool jumped_back =
      last_pts_ && av_compare_ts(target, kRequestBase, *last_pts_, tb) < 0 &&
      av_q2d(tb) * static_cast<double>(*last_pts_) - static_cast<double>(target) / kTimeScale >
          kBackwardSlackSeconds;
  if (!media_ || !media_->reading || jumped_back) {
    if (!open_from(static_cast<double>(target) / kTimeScale)) return held_frame();
  }

  while (media_->reading) {
    if (last_pts_ && av_compare_ts(*last_pts_, tb, target, kRequestBase) >= 0 && held_->buf[0] != nullptr) {
      return held_frame();
    }
    if (!media_->decode_next()) break;
    AVFrame* picture = media_->scratch;
    const int64_t pts = picture->best_effort_timestamp;
    av_frame_unref(held_);
    av_frame_move_ref(held_, picture);
    held_converted_ = false;
    if (pts == AV_NOPTS_VALUE) {
      last_pts_.reset();
      continue;
    }
    last_pts_ = pts;
    if (av_compare_ts(pts, tb, target, kRequestBase) >= 0) break;
  }
  return held_frame();
}

const TrackFrame* TrackDecoder::held_frame() {
  if (held_ == nullptr || held_->buf[0] == nullptr || held_->width <= 0 || held_->height <= 0) return nullptr;
  if (held_converted_) return &frame_;

  const auto pix = static_cast<AVPixelFormat>(held_->format);
  sws_ = sws_getCachedContext(sws_, held_->width, held_->height, pix, held_->width, held_->height,
                              AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (sws_ == nullptr) return nullptr;
  const int* coefficients = sws_getCoefficients(sws_colorspace(*held_));
  const int full_range = held_->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  sws_setColorspaceDetails(sws_, coefficients, full_range, coefficients, 1, 0, 1 << 16, 1 << 16);

  frame_.width = static_cast<uint32_t>(held_->width);
  frame_.height = static_cast<uint32_t>(held_->height);
  frame_.bgra.resize(size_t{frame_.width} * frame_.height * 4);
  uint8_t* dst[4] = {frame_.bgra.data(), nullptr, nullptr, nullptr};
  int dst_stride[4] = {held_->width * 4, 0, 0, 0};
  if (sws_scale(sws_, held_->data, held_->linesize, 0, held_->height, dst, dst_stride) <= 0) return nullptr;
  frame_.pts_seconds =
      last_pts_ ? av_q2d(AVRational{tb_num_, tb_den_}) * static_cast<double>(*last_pts_) : 0.0;
  held_converted_ = true;
  return &frame_;
}

}  // namespace orvel_render::native
