// The media module goes once a take is over and nothing it made is left,
// and comes back whole for the next movie.
#include "capture/media_module.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/vt_mov_encoder.hpp"
#include "movie_decode.hpp"
#include "support/sandbox.hpp"

namespace orvel_capture::encoder {
namespace {

namespace fs = std::filesystem;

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
  void SetUp() override {
    test_support::set_env("XDG_CACHE_HOME", (dir_.path() / "cache").string());
    ASSERT_NE(media::module(), nullptr) << media::load_error();
  }

  fs::path write_movie(const std::string& name) {
    const fs::path movie = dir_.path() / name;
    VtMovEncoder enc(movie, 30, Pacing::KeepEveryFrame);
    for (int i = 0; i < kFrames; ++i) EXPECT_TRUE(enc.write_frame(picture(i)).has_value()) << i;
    EXPECT_TRUE(std::move(enc).finish().has_value());
    return movie;
  }

  test_support::EnvGuard cache_home_{"XDG_CACHE_HOME"};
  test_support::TempDir dir_{"module"};
};

TEST_F(MediaModuleTest, GoesOnceTheLastMovieIsWrittenAndComesBackForTheNext) {
  const fs::path first = write_movie("first.mov");
  ASSERT_TRUE(mapped("libglimara_media.so"));
  media::release_idle_pages();
  // (FFmpeg's libraries go with it in the program; this test links them
  // itself, to read the movies back.)
  EXPECT_FALSE(mapped("libglimara_media.so"));

  // Twice over: each load after an unload works as the first did.
  for (const char* name : {"second.mov", "third.mov"}) {
    const fs::path movie = write_movie(name);
    EXPECT_EQ(test_movie::decode_movie(movie).size(), size_t{kFrames}) << name;
    media::release_idle_pages();
    EXPECT_FALSE(mapped("libglimara_media.so")) << name;
  }
  EXPECT_EQ(test_movie::decode_movie(first).size(), size_t{kFrames});
}

TEST_F(MediaModuleTest, AnOpenEncoderOrTrackKeepsItUntilItIsFreed) {
  const fs::path movie = write_movie("track.mov");
  // A movie being written (an export, say) while a take ends.
  {
    VtMovEncoder enc(dir_.path() / "export.mov", 30, Pacing::KeepEveryFrame);
    for (int i = 0; i < kFrames / 2; ++i) ASSERT_TRUE(enc.write_frame(picture(i)).has_value());
    media::release_idle_pages();
    EXPECT_TRUE(mapped("libglimara_media.so"));
    for (int i = kFrames / 2; i < kFrames; ++i) ASSERT_TRUE(enc.write_frame(picture(i)).has_value());
    ASSERT_TRUE(std::move(enc).finish().has_value());
  }
  EXPECT_EQ(test_movie::decode_movie(dir_.path() / "export.mov").size(), size_t{kFrames});

  // A track being read (the editor's preview, say).
  const media::Module* m = media::module();
  ASSERT_NE(m, nullptr);
  int code = 0;
  char error[256] = {};
  void* track = m->track_open(movie.c_str(), &code, error, sizeof error);
  ASSERT_NE(track, nullptr) << error;
  media::release_idle_pages();
  EXPECT_TRUE(mapped("libglimara_media.so"));
  EXPECT_NE(m->track_frame_at(track, 0.2), nullptr);
  double seconds = 0;
  EXPECT_TRUE(m->track_duration(track, &seconds));
  EXPECT_NEAR(seconds, kFrames / 30.0, 0.05);
  m->track_free(track);
  media::release_idle_pages();
  EXPECT_FALSE(mapped("libglimara_media.so"));
  // A track that cannot be opened holds nothing.
  EXPECT_EQ(m->track_open((dir_.path() / "missing.mov").c_str(), &code, error, sizeof error), nullptr);
  media::release_idle_pages();
  EXPECT_FALSE(mapped("libglimara_media.so"));
}

// Whether `name` comes to be mapped within a generous time.
bool becomes_mapped(const std::string& name) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!mapped(name)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether `name` leaves the process within a generous time.
bool goes(const std::string& name) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (mapped(name)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(MediaModuleTest, APreloadHoldsItForItsScopeAndLetsItGoWhenItEnds) {
  media::release_idle_pages();
  ASSERT_FALSE(mapped("libglimara_media.so"));
  {
    auto preload = std::make_shared<media::Preload>();
    ASSERT_TRUE(becomes_mapped("libglimara_media.so"));
    // Held: the idle release at another take's end leaves it.
    media::release_idle_pages();
    EXPECT_TRUE(mapped("libglimara_media.so"));
    // The movie written while it is held uses the module it loaded.
    const fs::path movie = write_movie("warm.mov");
    EXPECT_EQ(test_movie::decode_movie(movie).size(), size_t{kFrames});
    EXPECT_EQ(media::holders(), 1);
  }
  // Its end lets the module go, on a thread of its own.
  EXPECT_TRUE(goes("libglimara_media.so"));
  EXPECT_EQ(media::holders(), 0);

  // A preload that ends before its load is done holds nothing after it.
  { media::Preload brief; }
  EXPECT_TRUE(goes("libglimara_media.so"));
  media::release_idle_pages();
  EXPECT_FALSE(mapped("libglimara_media.so"));
  EXPECT_EQ(media::holders(), 0);
}

}  // namespace
}  // namespace orvel_capture::encoder
