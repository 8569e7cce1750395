// A movie's pictures as a player decodes them, and pictures to encode, for
// the encoder tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "capture/contract.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace orvel_capture::encoder::test_movie {

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
  const uint8_t* at(int x, int y) const { return &bgra[(size_t(y) * width + x) * 4]; }
};

// A grey picture with a white bar 16 pixels wide that moves `step` pixels a
// frame, so that the encoder has motion to search; frame `index` of a movie
// of a frame every `frame_ns`.
inline VideoFrame bar_frame(int index, uint32_t width, uint32_t height, uint8_t grey, uint32_t step,
                            uint64_t frame_ns) {
  std::vector<uint8_t> px(size_t{width} * height * 4, grey);
  const uint32_t bar = (static_cast<uint32_t>(index) * step) % (width / 2);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = bar; x < bar + 16; ++x)
      for (int c = 0; c < 3; ++c) px[(size_t{y} * width + x) * 4 + c] = 255;
  for (uint32_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return VideoFrame(std::move(px), width, height, index * frame_ns);
}

// Decodes the movie with libavcodec and returns every frame as BGRA.
inline std::vector<Decoded> decode_movie(const std::filesystem::path& movie) {
  std::vector<Decoded> frames;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, movie.c_str(), nullptr, nullptr) < 0) return frames;
  avformat_find_stream_info(fmt, nullptr);
  const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (si < 0) {
    avformat_close_input(&fmt);
    return frames;
  }
  const AVCodec* codec = avcodec_find_decoder(fmt->streams[si]->codecpar->codec_id);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(dec, fmt->streams[si]->codecpar);
  avcodec_open2(dec, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  SwsContext* sws = nullptr;
  auto take = [&] {
    while (avcodec_receive_frame(dec, f) == 0) {
      Decoded d;
      d.width = f->width;
      d.height = f->height;
      d.bgra.resize(size_t(f->width) * f->height * 4);
      sws = sws_getCachedContext(sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                 f->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
      const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
      sws_setColorspaceDetails(sws, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
      uint8_t* dst[4] = {d.bgra.data()};
      int dst_stride[4] = {f->width * 4};
      sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dst_stride);
      frames.push_back(std::move(d));
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == si && avcodec_send_packet(dec, pkt) >= 0) take();
    av_packet_unref(pkt);
  }
  avcodec_send_packet(dec, nullptr);
  take();
  sws_freeContext(sws);
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return frames;
}

}  // namespace orvel_capture::encoder::test_movie
