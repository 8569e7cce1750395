// The tables the HEVC encoder keeps between movies go back only while no
// movie is being written, and a movie written after that is whole.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/media_module.hpp"
#include "capture/vt_mov_encoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace orvel_capture::encoder {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 360;
constexpr uint64_t kFrameNs = 1'000'000'000 / 30;
constexpr int kFrames = 12;
constexpr uint8_t kGrey = 128;

// A grey picture with a white bar whose place tells the frame, so that the
// encoder has motion to search.
VideoFrame picture(int index) {
  std::vector<uint8_t> px(size_t{kWidth} * kHeight * 4, kGrey);
  const uint32_t bar = (static_cast<uint32_t>(index) * 24) % (kWidth / 2);
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = bar; x < bar + 16; ++x)
      for (int c = 0; c < 3; ++c) px[(size_t{y} * kWidth + x) * 4 + c] = 255;
  for (uint32_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return VideoFrame(std::move(px), kWidth, kHeight, index * kFrameNs);
}

struct Decoded {
  int frames = 0;
  int last_luma = -1;  // at the right end of the last picture's middle row, away from the bar
};

Decoded decode(const fs::path& movie) {
  Decoded out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, movie.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(fmt, nullptr);
  const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (si < 0) {
    avformat_close_input(&fmt);
    return out;
  }
  const AVCodec* codec = avcodec_find_decoder(fmt->streams[si]->codecpar->codec_id);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(dec, fmt->streams[si]->codecpar);
  avcodec_open2(dec, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  const auto take = [&] {
    while (avcodec_receive_frame(dec, f) == 0) {
      ++out.frames;
      out.last_luma = f->data[0][(f->height / 2) * f->linesize[0] + f->width - 8];
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == si && avcodec_send_packet(dec, pkt) >= 0) take();
    av_packet_unref(pkt);
  }
  avcodec_send_packet(dec, nullptr);
  take();
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return out;
}

class EncoderTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "glimara-tables-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    module_ = media::module();
    ASSERT_NE(module_, nullptr) << media::load_error();
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void write_frames(VtMovEncoder& enc, int from, int to) {
    for (int i = from; i < to; ++i) ASSERT_TRUE(enc.write_frame(picture(i)).has_value()) << i;
  }

  void expect_whole(const fs::path& movie) {
    const Decoded d = decode(movie);
    EXPECT_EQ(d.frames, kFrames);
    // Studio-range luma of the grey.
    const int expected = 16 + kGrey * 219 / 255;
    EXPECT_NEAR(d.last_luma, expected, 6);
  }

  fs::path dir_;
  const media::Module* module_ = nullptr;
};

TEST_F(EncoderTablesTest, AMovieBeingWrittenKeepsThemAndTheNextMovieAfterTheyWentIsWhole) {
  {
    VtMovEncoder enc(dir_ / "first.mov", 30, Pacing::KeepEveryFrame);
    write_frames(enc, 0, kFrames / 2);
    EXPECT_FALSE(module_->release_encoder_tables()) << "an open encoder's tables were given back";
    // The rest of the movie is encoded with the tables it had.
    write_frames(enc, kFrames / 2, kFrames);
    ASSERT_TRUE(std::move(enc).finish().has_value());
  }
  expect_whole(dir_ / "first.mov");
  EXPECT_TRUE(module_->release_encoder_tables()) << "no movie is open, yet the tables stayed";
  // The whole path the app takes when its last take ends, code pages too.
  media::release_idle_pages();
  {
    VtMovEncoder enc(dir_ / "second.mov", 30, Pacing::KeepEveryFrame);
    write_frames(enc, 0, kFrames);
    ASSERT_TRUE(std::move(enc).finish().has_value());
  }
  expect_whole(dir_ / "second.mov");
  EXPECT_TRUE(module_->release_encoder_tables());
}

TEST_F(EncoderTablesTest, AnEncoderPreparedButNeverFedStillCountsAsOpen) {
  VtMovEncoder enc(dir_ / "prepared.mov", 30, Pacing::KeepEveryFrame);
  ASSERT_TRUE(enc.prepare(kWidth, kHeight).has_value());
  EXPECT_FALSE(module_->release_encoder_tables());
  write_frames(enc, 0, kFrames);
  ASSERT_TRUE(std::move(enc).finish().has_value());
  expect_whole(dir_ / "prepared.mov");
  EXPECT_TRUE(module_->release_encoder_tables());
}

}  // namespace
}  // namespace orvel_capture::encoder
