// The media module reads the movies the application shows and exports (a
// track the editor shows, the frames an export draws) and stays loaded once
// it is; nothing that writes a movie loads it: a take's movie is written by
// an encoder process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "capture/encoder_process.hpp"
#include "capture/mov_encoder.hpp"
#include "interfaces/modules.hpp"
#include "movie_decode.hpp"
#include "support/sandbox.hpp"

namespace orvel_capture::encoder {
namespace {

namespace media = orvel_modules::media;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kEncoder = GLIMARA_BINARY_DIR "/lib/glimara-encoder";

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 240;
constexpr uint64_t kFrameNs = 1'000'000'000 / 30;
constexpr int kFrames = 12;

VideoFrame picture(int index) { return test_movie::bar_frame(index, kWidth, kHeight, 100, 16, kFrameNs); }

// Whether a file whose name holds `name` is mapped into the process.
bool mapped(const std::string& name) {
  std::ifstream in("/proc/self/maps");
  for (std::string line; std::getline(in, line);)
    if (line.find(name) != std::string::npos) return true;
  return false;
}

class MediaModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::set_env("XDG_CACHE_HOME", (dir_.path() / "cache").string()); }

  test_support::EnvGuard cache_home_{"XDG_CACHE_HOME"};
  test_support::TempDir dir_{"module"};
};

TEST_F(MediaModuleTest, ATakeNeverMapsItIntoTheApplication) {
  ASSERT_FALSE(mapped("libglimara_media.so"));
  const fs::path movie = dir_.path() / "screen.mov";
  {
    VtMovEncoder enc(movie, 30);
    ASSERT_TRUE(enc.prepare(kWidth, kHeight).has_value());
    for (int i = 0; i < kFrames; ++i) {
      auto r = enc.write_frame(picture(i));
      ASSERT_TRUE(r.has_value()) << r.error().text();
    }
    ASSERT_TRUE(std::move(enc).finish().has_value());
  }
  EXPECT_FALSE(mapped("libglimara_media.so"));
  EXPECT_EQ(media::holders(), 0);
  EXPECT_FALSE(test_movie::decode_movie(movie).empty());
}

// A movie of exactly kFrames frames, 30 a second, written as a take's is:
// by the encoder process, each frame pushed again until its ring takes it.
void write_every_frame(const fs::path& movie) {
  auto enc = EncoderProcess::start_at(kEncoder, movie, 30, kWidth, kHeight);
  ASSERT_TRUE(enc.has_value()) << enc.error();
  for (int i = 0; i < kFrames; ++i) {
    const VideoFrame f = picture(i);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!enc->push(f.data.data(), kWidth, kHeight, int64_t{kWidth} * 4, f.t_ns)) {
      ASSERT_FALSE(enc->failure().has_value()) << *enc->failure();
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the encoder never took frame " << i;
      std::this_thread::sleep_for(1ms);
    }
  }
  auto finished = enc->finish();
  ASSERT_TRUE(finished.has_value()) << finished.error();
}

TEST_F(MediaModuleTest, AnOpenTrackHoldsItUntilItIsFreed) {
  const fs::path movie = dir_.path() / "export.mov";
  ASSERT_NO_FATAL_FAILURE(write_every_frame(movie));
  const media::Module* m = media::module();
  ASSERT_NE(m, nullptr) << media::load_error();
  EXPECT_EQ(media::holders(), 0) << "looking the module up holds it";
  EXPECT_EQ(test_movie::decode_movie(movie).size(), size_t{kFrames});

  int code = 0;
  char error[256] = {};
  void* track = m->track_open(movie.c_str(), &code, error, sizeof error);
  ASSERT_NE(track, nullptr) << error;
  EXPECT_EQ(media::holders(), 1);
  EXPECT_NE(m->track_frame_at(track, 0.2), nullptr);
  double seconds = 0;
  EXPECT_TRUE(m->track_duration(track, &seconds));
  EXPECT_NEAR(seconds, kFrames / 30.0, 0.05);
  m->track_free(track);
  EXPECT_EQ(media::holders(), 0);
  // A track that cannot be opened holds nothing; the module stays for the
  // next one.
  EXPECT_EQ(m->track_open((dir_.path() / "missing.mov").c_str(), &code, error, sizeof error), nullptr);
  EXPECT_EQ(media::holders(), 0);
  EXPECT_TRUE(mapped("libglimara_media.so"));
}

}  // namespace
}  // namespace orvel_capture::encoder
