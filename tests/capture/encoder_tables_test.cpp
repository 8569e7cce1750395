// The tables the HEVC encoder keeps between movies go back only while no
// movie is being written, and a movie written after that is whole. The
// media module's own encoder writes the movies here: the module's tables are
// the ones given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "interfaces/hevc/hevc_encoder.h"
#include "interfaces/modules.hpp"
#include "movie_decode.hpp"
#include "support/sandbox.hpp"

namespace orvel_capture::encoder {
namespace {

namespace media = orvel_modules::media;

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

  // One movie through the module's encoder entry points.
  class Movie {
   public:
    Movie(const media::Module* m, const fs::path& path) : m_(m) {
      encoder_ = m_->encoder_open(path.c_str(), 30, error_, sizeof error_);
      EXPECT_NE(encoder_, nullptr) << error_;
    }
    Movie(const Movie&) = delete;
    Movie& operator=(const Movie&) = delete;
    ~Movie() { m_->encoder_free(encoder_); }

    bool prepare() { return m_->encoder_prepare(encoder_, kWidth, kHeight, error_, sizeof error_); }
    void write_frames(int from, int to) {
      for (int i = from; i < to; ++i) {
        const VideoFrame f = picture(i);
        ASSERT_TRUE(m_->encoder_append_bgra(encoder_, f.data.data(), kWidth, kHeight, kWidth * 4,
                                            static_cast<int64_t>(f.t_ns), error_, sizeof error_))
            << i << ": " << error_;
      }
    }
    bool finish() { return m_->encoder_finish(encoder_, error_, sizeof error_); }
    const char* error() const { return error_; }

   private:
    const media::Module* m_;
    OrvelVtEncoderImpl* encoder_ = nullptr;
    char error_[512] = {};
  };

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
    Movie movie(module_, dir_.path() / "first.mov");
    movie.write_frames(0, kFrames / 2);
    EXPECT_FALSE(module_->release_encoder_tables()) << "an open encoder's tables were given back";
    // The rest of the movie is encoded with the tables it had.
    movie.write_frames(kFrames / 2, kFrames);
    ASSERT_TRUE(movie.finish()) << movie.error();
  }
  expect_whole(dir_.path() / "first.mov");
  EXPECT_TRUE(module_->release_encoder_tables()) << "no movie is open, yet the tables stayed";
  {
    Movie movie(module_, dir_.path() / "second.mov");
    movie.write_frames(0, kFrames);
    ASSERT_TRUE(movie.finish()) << movie.error();
  }
  expect_whole(dir_.path() / "second.mov");
  EXPECT_TRUE(module_->release_encoder_tables());
}

TEST_F(EncoderTablesTest, AnEncoderPreparedButNeverFedStillCountsAsOpen) {
  Movie movie(module_, dir_.path() / "prepared.mov");
  ASSERT_TRUE(movie.prepare()) << movie.error();
  EXPECT_FALSE(module_->release_encoder_tables());
  movie.write_frames(0, kFrames);
  ASSERT_TRUE(movie.finish()) << movie.error();
  expect_whole(dir_.path() / "prepared.mov");
  EXPECT_TRUE(module_->release_encoder_tables());
}

}  // namespace
}  // namespace orvel_capture::encoder
