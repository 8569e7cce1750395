#include "render/track_reader.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture/mov_encoder.hpp"
#include "support/kept_frames.hpp"
#include "support/sandbox.hpp"

namespace orvel_render::native {
namespace {

namespace fs = std::filesystem;
using orvel_capture::VideoFrame;
using orvel_capture::encoder::VtMovEncoder;

constexpr uint32_t kWidth = 128;
constexpr uint32_t kHeight = 64;
constexpr int kBits = 8;             // blocks across the picture, one bit of the frame number each
constexpr double kFrameStep = 0.04;  // 25 frames a second

// Frame i shows its number in binary: eight 16x64 blocks, white for a one
// bit, black for a zero, which survives lossy coding with a wide margin.
std::vector<uint8_t> numbered_picture(int index) {
  std::vector<uint8_t> px(size_t{kWidth} * kHeight * 4);
  const uint32_t block = kWidth / kBits;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const bool on = (index >> (x / block)) & 1;
      uint8_t* p = &px[(size_t{y} * kWidth + x) * 4];
      p[0] = p[1] = p[2] = on ? 240 : 16;
      p[3] = 255;
    }
  }
  return px;
}

// The frame number a decoded picture shows, or -1 when a block is neither
// clearly black nor clearly white.
int frame_number(const TrackFrame& f) {
  if (f.width != kWidth || f.height != kHeight || f.bgra.size() != size_t{kWidth} * kHeight * 4) return -1;
  int n = 0;
  const uint32_t block = kWidth / kBits;
  for (int bit = 0; bit < kBits; ++bit) {
    const uint8_t* p = &f.bgra[(size_t{kHeight / 2} * kWidth + bit * block + block / 2) * 4];
    if (p[3] != 255) return -1;
    if (p[1] > 200) {
      n |= 1 << bit;
    } else if (p[1] > 60) {
      return -1;
    }
  }
  return n;
}

// A movie written by the capture layer's encoder: `frames` numbered pictures
// 40 ms apart, a key frame at least every 25.
void write_movie(const fs::path& path, int frames) {
  VtMovEncoder enc(path, 25);
  for (int i = 0; i < frames; ++i) {
    const uint64_t t_ns = 3'000'000'000ull + static_cast<uint64_t>(i) * 40'000'000ull;
    auto r = test_support::write_kept(enc, VideoFrame(numbered_picture(i), kWidth, kHeight, t_ns));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    ASSERT_TRUE(r->appended) << i;
  }
  auto done = std::move(enc).finish();
  ASSERT_TRUE(done.has_value()) << done.error().text();
}

class TrackReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir("track-reader");
    write_movie(movie(), kFrames);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path movie() { return *dir_ / "screen.mov"; }

  static constexpr int kFrames = 60;
  static test_support::TempDir* dir_;
};

test_support::TempDir* TrackReaderTest::dir_ = nullptr;

TEST_F(TrackReaderTest, OpensAtTheStartAndKnowsTheDuration) {
  auto reader = TrackReader::open(movie());
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  ASSERT_TRUE((*reader)->duration_seconds().has_value());
  EXPECT_NEAR(*(*reader)->duration_seconds(), kFrames * kFrameStep, 0.002);

  const TrackFrame* f = (*reader)->buffer_at_seconds(0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(frame_number(*f), 0);
  EXPECT_DOUBLE_EQ(f->pts_seconds, 0.0);
  EXPECT_EQ((*reader)->open_count(), 1u);
}

// One reader walked through a sequence of requests: which frame each gives,
// and whether it decoded forward or opened the file again.
TEST_F(TrackReaderTest, ForwardRequestsDecodeOnAndLongBackwardJumpsReopen) {
  struct Step {
    double seconds;
    int frame;       // the first frame at or after the time
    uint64_t opens;  // files opened so far
    const char* why;
  };
  const Step steps[] = {
      {0.0, 0, 1, "start"},
      {0.5, 13, 1, "between frames 12 (0.48) and 13 (0.52): the later one"},
      {0.52, 13, 1, "exactly on a frame"},
      {0.49, 13, 1, "0.03 s before the held frame: the held frame, no re-open"},
      {1.2, 30, 1, "forward across a key frame"},
      {1.15, 29, 2, "0.05 s before the held frame: re-opened, decoded on from key frame 25"},
      {1.3, 33, 2, "forward again from the re-opened position"},
      {0.0, 0, 3, "back to the start"},
      {-4.0, 0, 3, "negative times are 0"},
      {2.0, 50, 3, "forward, far"},
      {99.0, kFrames - 1, 3, "past the end: the last frame"},
      {kFrames * kFrameStep, kFrames - 1, 4, "at the end, after the track was read out: re-opened"},
      {0.2, 5, 5, "the whole track was read: re-opened"},
  };
  auto reader = TrackReader::open(movie());
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  for (const Step& s : steps) {
    const TrackFrame* f = (*reader)->buffer_at_seconds(s.seconds);
    ASSERT_NE(f, nullptr) << s.why;
    EXPECT_EQ(frame_number(*f), s.frame) << s.why;
    EXPECT_NEAR(f->pts_seconds, s.frame * kFrameStep, 1e-6) << s.why;
    EXPECT_EQ((*reader)->open_count(), s.opens) << s.why;
  }
}

TEST_F(TrackReaderTest, EveryFrameComesBackInOrder) {
  auto reader = TrackReader::open(movie());
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  for (int i = 0; i < kFrames; ++i) {
    const TrackFrame* f = (*reader)->buffer_at_seconds(i * kFrameStep);
    ASSERT_NE(f, nullptr) << i;
    ASSERT_EQ(frame_number(*f), i);
  }
  EXPECT_EQ((*reader)->open_count(), 1u);
}

// The held frame survives a failed re-open: the movie vanishes, a backward
// jump cannot open it, and the last good frame comes back.
TEST_F(TrackReaderTest, FailedReopenKeepsTheHeldFrame) {
  const fs::path copy = *dir_ / "copy.mov";
  fs::copy_file(movie(), copy, fs::copy_options::overwrite_existing);
  auto reader = TrackReader::open(copy);
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  const TrackFrame* f = (*reader)->buffer_at_seconds(1.0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(frame_number(*f), 25);

  fs::remove(copy);
  f = (*reader)->buffer_at_seconds(0.2);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(frame_number(*f), 25);

  // Once the file is back, the next request opens it again.
  fs::copy_file(movie(), copy);
  f = (*reader)->buffer_at_seconds(0.2);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(frame_number(*f), 5);
}

// A WAV file: 44-byte RIFF header and a few silent 16-bit mono samples.
std::string silent_wav() {
  std::string b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
  };
  const uint32_t samples = 4800;
  b += "RIFF";
  u32(36 + samples * 2);
  b += "WAVEfmt ";
  u32(16);         // fmt chunk size
  u16(1);          // PCM
  u16(1);          // mono
  u32(48000);      // sample rate
  u32(48000 * 2);  // byte rate
  u16(2);          // block align
  u16(16);         // bits per sample
  b += "data";
  u32(samples * 2);
  b.append(samples * 2, '\0');
  return b;
}

TEST_F(TrackReaderTest, FilesWithoutAReadableVideoTrackFail) {
  const fs::path wav = *dir_ / "audio.wav";
  const fs::path junk = *dir_ / "junk.mov";
  std::ofstream(wav, std::ios::binary) << silent_wav();
  std::ofstream(junk, std::ios::binary) << std::string(4096, 'x');

  struct Case {
    fs::path path;
    int code;
    const char* message;  // the whole text, or null when it comes from the media library
  };
  const Case cases[] = {
      {wav, ExportError::kNoVideoTrack, "no video track (need MOV/MP4)"},
      {junk, 0, nullptr},
      {*dir_ / "missing.mov", 0, nullptr},
  };
  for (const Case& c : cases) {
    auto reader = TrackReader::open(c.path);
    ASSERT_FALSE(reader.has_value()) << c.path;
    EXPECT_EQ(reader.error().code, c.code) << c.path;
    if (c.message != nullptr) {
      EXPECT_EQ(reader.error().message, c.message);
    } else {
      EXPECT_FALSE(reader.error().message.empty()) << c.path;
    }
  }
}

// A small lossless Matroska movie of grey frames whose colour space is
// stored as BT.601; empty on failure.
std::string write_matroska(const fs::path& path) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
  if (codec == nullptr) return "no FFV1 encoder";
  AVFormatContext* fmt = nullptr;
  if (avformat_alloc_output_context2(&fmt, nullptr, "matroska", path.c_str()) < 0) return "no muxer";
  AVCodecContext* enc = avcodec_alloc_context3(codec);
  enc->width = 32;
  enc->height = 16;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = {1, 25};
  enc->colorspace = AVCOL_SPC_BT470BG;
  std::string failure;
  AVStream* stream = avformat_new_stream(fmt, nullptr);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(enc, packet) == 0) {
      av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      av_interleaved_write_frame(fmt, packet);
    }
  };
  if (avcodec_open2(enc, codec, nullptr) < 0 || avcodec_parameters_from_context(stream->codecpar, enc) < 0) {
    failure = "encoder";
  } else if (avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
             avformat_write_header(fmt, nullptr) < 0) {
    failure = "header";
  } else {
    frame->width = enc->width;
    frame->height = enc->height;
    frame->format = enc->pix_fmt;
    av_frame_get_buffer(frame, 0);
    for (int i = 0; i < 3; ++i) {
      av_frame_make_writable(frame);
      for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? enc->height : enc->height / 2;
        for (int y = 0; y < rows; ++y)
          std::memset(frame->data[plane] + y * frame->linesize[plane], 128, frame->linesize[plane]);
      }
      frame->pts = i;
      avcodec_send_frame(enc, frame);
      drain();
    }
    avcodec_send_frame(enc, nullptr);
    drain();
    av_write_trailer(fmt);
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&enc);
  if (fmt->pb != nullptr) avio_closep(&fmt->pb);
  avformat_free_context(fmt);
  return failure;
}

TEST(TrackReaderInput, ColourSpaceOutOfRangeIsReadAsUntagged) {
  test_support::TempDir dir("track-reader-colour");
  const fs::path movie = dir.path() / "odd.mkv";
  ASSERT_EQ(write_matroska(movie), "");
  // MatrixCoefficients (ID 55 B1, one byte long) from 5 to 200, a number no
  // colour space has.
  std::string bytes = test_support::read_file(movie);
  const std::string tagged("\x55\xB1\x81\x05", 4);
  const size_t at = bytes.find(tagged);
  ASSERT_NE(at, std::string::npos) << "the muxer stored no colour space";
  bytes[at + 3] = static_cast<char>(200);
  std::ofstream(movie, std::ios::binary | std::ios::trunc) << bytes;

  auto reader = TrackReader::open(movie);
  ASSERT_TRUE(reader.has_value()) << reader.error().message;
  const TrackFrame* frame = (*reader)->buffer_at_seconds(0);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->width, 32u);
  // Mid grey comes out grey, as for an untagged movie.
  const uint8_t* p = &frame->bgra[(size_t{8} * 32 + 16) * 4];
  EXPECT_NEAR(p[0], p[2], 2);
  EXPECT_NEAR(p[1], p[2], 2);
}

}  // namespace
}  // namespace orvel_render::native
