// The tables the HEVC encoder keeps between movies go back only while no
// movie is being written, and a movie written after that is whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/media_module.hpp"
#include "capture/vt_mov_encoder.hpp"
#include "movie_decode.hpp"
#include "support/sandbox.hpp"

namespace orvel_capture::encoder {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 360;
constexpr uint64_t kFrameNs = 1'000'000'000 / 30;
constexpr int kFrames = 12;
constexpr uint8_t kGrey = 128;

VideoFrame picture(int index) { return test_movie::bar_frame(index, kWidth, kHeight, kGrey, 24, kFrameNs); }

class EncoderTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As on a machine that never recorded: no pace remembered from another take.
    test_support::set_env("XDG_CACHE_HOME", (dir_.path() / "cache").string());
    module_ = media::module();
    ASSERT_NE(module_, nullptr) << media::load_error();
  }

  static void write_frames(VtMovEncoder& enc, int from, int to) {
    for (int i = from; i < to; ++i) ASSERT_TRUE(enc.write_frame(picture(i)).has_value()) << i;
  }

  void expect_whole(const fs::path& movie) {
    const std::vector<test_movie::Decoded> frames = test_movie::decode_movie(movie);
    ASSERT_EQ(frames.size(), size_t{kFrames});
    // The grey at the right end of the last picture's middle row, away from the bar.
    const test_movie::Decoded& last = frames.back();
    const uint8_t* px = last.at(last.width - 8, last.height / 2);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], kGrey, 6) << c;
  }

  test_support::EnvGuard cache_home_{"XDG_CACHE_HOME"};
  test_support::TempDir dir_{"tables"};
  const media::Module* module_ = nullptr;
};

TEST_F(EncoderTablesTest, AMovieBeingWrittenKeepsThemAndTheNextMovieAfterTheyWentIsWhole) {
  {
    VtMovEncoder enc(dir_.path() / "first.mov", 30, Pacing::KeepEveryFrame);
    write_frames(enc, 0, kFrames / 2);
    EXPECT_FALSE(module_->release_encoder_tables()) << "an open encoder's tables were given back";
    // The rest of the movie is encoded with the tables it had.
    write_frames(enc, kFrames / 2, kFrames);
    ASSERT_TRUE(std::move(enc).finish().has_value());
  }
  expect_whole(dir_.path() / "first.mov");
  EXPECT_TRUE(module_->release_encoder_tables()) << "no movie is open, yet the tables stayed";
  {
    VtMovEncoder enc(dir_.path() / "second.mov", 30, Pacing::KeepEveryFrame);
    write_frames(enc, 0, kFrames);
    ASSERT_TRUE(std::move(enc).finish().has_value());
  }
  expect_whole(dir_.path() / "second.mov");
  EXPECT_TRUE(module_->release_encoder_tables());
}

TEST_F(EncoderTablesTest, AnEncoderPreparedButNeverFedStillCountsAsOpen) {
  VtMovEncoder enc(dir_.path() / "prepared.mov", 30, Pacing::KeepEveryFrame);
  ASSERT_TRUE(enc.prepare(kWidth, kHeight).has_value());
  EXPECT_FALSE(module_->release_encoder_tables());
  write_frames(enc, 0, kFrames);
  ASSERT_TRUE(std::move(enc).finish().has_value());
  expect_whole(dir_.path() / "prepared.mov");
  EXPECT_TRUE(module_->release_encoder_tables());
}

}  // namespace
}  // namespace orvel_capture::encoder
