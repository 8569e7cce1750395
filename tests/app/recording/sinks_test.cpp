// The capture sinks and drains with the real movie encoder and a real events
// database: frames written or dropped, each released exactly once, timeline
// samples and events reaching the database.
#include "app/recording/sinks.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/hevc/hevc_encoder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel_app::live;
using orvel_capture::CaptureEvent;
using orvel_capture::TrackKind;
using orvel_capture::VideoFrame;

fs::path make_temp_dir() {
  std::string pattern = (fs::path(testing::TempDir()) / "sinks_XXXXXX").string();
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return fs::path(pattern);
}

// Counts how often the frames it made were released.
struct ReleaseCounter {
  std::atomic<int> calls{0};
};

// A pixel buffer owned by the frame's release action, as a capturer hands one over.
struct OwnedBuffer {
  std::vector<uint8_t> bytes;
  OrvelPixelBuffer buffer{};
};

VideoFrame buffer_frame(uint32_t w, uint32_t h, uint64_t t_ns, ReleaseCounter& counter,
                        uint8_t shade = 0x80) {
  auto* owned = new OwnedBuffer{std::vector<uint8_t>(size_t{w} * h * 4, shade), {}};
  owned->buffer = OrvelPixelBuffer{owned->bytes.data(), static_cast<int32_t>(w), static_cast<int32_t>(h),
                                   static_cast<int32_t>(w * 4)};
  VideoFrame frame;
  frame.width = w;
  frame.height = h;
  frame.t_ns = t_ns;
  frame.pixel_buffer = &owned->buffer;
  frame.release = [owned, &counter](void*) {
    ++counter.calls;
    delete owned;
  };
  return frame;
}

// A frame whose release action runs but whose pixel buffer is missing: the encoder refuses it.
VideoFrame broken_frame(ReleaseCounter& counter) {
  VideoFrame frame;
  frame.width = 64;
  frame.height = 64;
  frame.release = [&counter](void*) { ++counter.calls; };
  return frame;
}

// Rows are tagged with pixel positions so a resample can be checked: B = x, G = y.
VideoFrame gradient_frame(uint32_t w, uint32_t h) {
  std::vector<uint8_t> bytes(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = bytes.data() + (size_t{y} * w + x) * 4;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 7;
      p[3] = 255;
    }
  }
  return VideoFrame(std::move(bytes), w, h, 0);
}

std::vector<TimelineSample> received(TimelineReceiver& rx) {
  std::vector<TimelineSample> out;
  while (auto s = rx.try_recv()) out.push_back(*s);
  return out;
}

class SinksTest : public testing::Test {
 protected:
  void SetUp() override { bundle_ = make_temp_dir(); }
  void TearDown() override { fs::remove_all(bundle_); }

  SharedEncoderSlot slot(const char* file) {
    return std::make_shared<EncoderSlot>(VtMovEncoder(bundle_ / file, 30));
  }

  // Waits until the slot's encoder process has taken every frame given to
  // it: the next frame is then kept whatever the take's pace says.
  static void caught_up(const SharedEncoderSlot& encoder) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < until) {
      encoder->try_use([&](VtMovEncoder& e) { done = e.frames_waiting() == 0; });
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done) << "the encoder never took its frames";
  }

  int64_t count(const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((bundle_ / "events.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    const int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

  fs::path bundle_;
};

// ---------------------------------------------------------------------------
// Screen frames

TEST_F(SinksTest, ScreenFramesAreWrittenCountedAndReleasedOnce) {
  auto [tx, rx] = orvel_core::make_channel<TimelineSample>();
  auto encoder = slot("screen.mov");
  auto counter = std::make_shared<std::atomic<uint64_t>>(0);
  ReleaseCounter releases;
  {
    auto sink = screen_frame_sink(tx, encoder, counter);
    for (uint64_t i = 0; i < 3; ++i) {
      caught_up(encoder);
      sink(buffer_frame(64, 48, i * 33'000'000, releases));
    }
  }
  EXPECT_EQ(releases.calls, 3);
  EXPECT_EQ(counter->load(), 3u);
  EXPECT_EQ(received(rx),
            (std::vector<TimelineSample>{TimelineSample::Video{TrackKind::Screen, 0, 0},
                                         TimelineSample::Video{TrackKind::Screen, 1, 33'000'000},
                                         TimelineSample::Video{TrackKind::Screen, 2, 66'000'000}}));

  auto taken = take_encoder(std::move(encoder));
  ASSERT_TRUE(taken.has_value()) << taken.error();
  ASSERT_TRUE(std::move(*taken).finish().has_value());
  EXPECT_GT(fs::file_size(bundle_ / "screen.mov"), 0u);
}

TEST_F(SinksTest, ScreenFrameFindingTheEncoderBusyIsDropped) {
  auto [tx, rx] = orvel_core::make_channel<TimelineSample>();
  auto encoder = slot("screen.mov");
  auto counter = std::make_shared<std::atomic<uint64_t>>(0);
  ReleaseCounter releases;
  auto sink = screen_frame_sink(tx, encoder, counter);
  {
    // The session side (or an earlier frame) holds the encoder.
    auto held = encoder->hold();
    std::jthread capture_thread([&] { sink(buffer_frame(64, 48, 5, releases)); });
  }
  EXPECT_EQ(releases.calls, 1);
  EXPECT_EQ(counter->load(), 0u);
  EXPECT_TRUE(received(rx).empty());

  // Free again: the next frame is the movie's first.
  sink(buffer_frame(64, 48, 6, releases));
  EXPECT_EQ(releases.calls, 2);
  EXPECT_EQ(received(rx), (std::vector<TimelineSample>{TimelineSample::Video{TrackKind::Screen, 0, 6}}));
}

TEST_F(SinksTest, EncoderErrorsArePrintedAndTheFrameReleased) {
  auto [tx, rx] = orvel_core::make_channel<TimelineSample>();
  auto counter = std::make_shared<std::atomic<uint64_t>>(0);
  ReleaseCounter releases;
  auto sink = screen_frame_sink(tx, slot("screen.mov"), counter);

  testing::internal::CaptureStderr();
  sink(broken_frame(releases));
  sink(VideoFrame(std::vector<uint8_t>(10), 64, 48, 1));  // bytes do not match the size
  const std::string printed = testing::internal::GetCapturedStderr();

  EXPECT_EQ(releases.calls, 1);
  EXPECT_EQ(counter->load(), 0u);
  EXPECT_TRUE(received(rx).empty());
  EXPECT_TRUE(printed.starts_with("Could not encode and write a video frame: encoder error: ")) << printed;
  EXPECT_NE(printed.find("\nCould not encode and write a video frame: encoder error: frame data length 10"),
            std::string::npos)
      << printed;
}

TEST_F(SinksTest, BrokenSlotDropsEveryLaterFrame) {
  auto [tx, rx] = orvel_core::make_channel<TimelineSample>();
  auto encoder = slot("screen.mov");
  EXPECT_TRUE(encoder->try_use([](VtMovEncoder&) { throw std::runtime_error("writer failed abnormally"); }));
  EXPECT_TRUE(encoder->broken());

  ReleaseCounter releases;
  auto counter = std::make_shared<std::atomic<uint64_t>>(0);
  screen_frame_sink(tx, encoder, counter)(buffer_frame(64, 48, 1, releases));
  EXPECT_EQ(releases.calls, 1);
  EXPECT_TRUE(received(rx).empty());
}

// ---------------------------------------------------------------------------
// Camera frames

TEST_F(SinksTest, CameraSwitchedOffWritesNothingAndKeepsThePreviewEmpty) {
  auto [tx, rx] = orvel_core::make_channel<TimelineSample>();
  auto camera_on = std::make_shared<std::atomic<bool>>(false);
  auto preview = std::make_shared<CameraPreviewSlot>();
  ReleaseCounter releases;
  auto sink = camera_frame_sink(tx, camera_on, preview, slot("camera.mov"));
  sink(buffer_frame(64, 48, 1, releases));
  EXPECT_EQ(releases.calls, 1);
  EXPECT_FALSE(preview->image.has_value());
  EXPECT_TRUE(received(rx).empty());
  EXPECT_FALSE(fs::exists(bundle_ / "camera.mov"));
}

TEST_F(SinksTest, CameraFramesRefillAnEmptyPreviewAndReachTheMovie) {
  auto [tx, rx] = orvel_core::make_channel<TimelineSample>();
  auto camera_on = std::make_shared<std::atomic<bool>>(true);
  auto preview = std::make_shared<CameraPreviewSlot>();
  auto encoder = slot("camera.mov");
  ReleaseCounter releases;
  auto sink = camera_frame_sink(tx, camera_on, preview, encoder);

  sink(buffer_frame(640, 480, 10, releases, 0x11));
  ASSERT_TRUE(preview->image.has_value());
  EXPECT_EQ(preview->image->width, 320u);
  EXPECT_EQ(preview->image->height, 240u);
  EXPECT_EQ(preview->image->bgra.at(0), 0x11);

  // A full slot is left alone until the reader empties it.
  caught_up(encoder);
  sink(buffer_frame(640, 480, 20, releases, 0x22));
  EXPECT_EQ(preview->image->bgra.at(0), 0x11);
  preview->image.reset();
  caught_up(encoder);
  sink(buffer_frame(640, 480, 30, releases, 0x33));
  EXPECT_EQ(preview->image->bgra.at(0), 0x33);

  // A preview slot held by its reader is skipped, but the frame still goes to the movie.
  preview->image.reset();
  caught_up(encoder);
  {
    std::lock_guard reader(preview->mutex);
    std::jthread camera_thread([&] { sink(buffer_frame(640, 480, 40, releases)); });
  }
  EXPECT_FALSE(preview->image.has_value());

  EXPECT_EQ(releases.calls, 4);
  EXPECT_EQ(received(rx), (std::vector<TimelineSample>{TimelineSample::Video{TrackKind::Camera, 0, 10},
                                                       TimelineSample::Video{TrackKind::Camera, 1, 20},
                                                       TimelineSample::Video{TrackKind::Camera, 2, 30},
                                                       TimelineSample::Video{TrackKind::Camera, 3, 40}}));

  // A busy encoder drops the frame but the preview still refills.
  preview->image.reset();
  {
    auto held = encoder->hold();
    std::jthread camera_thread([&] { sink(buffer_frame(640, 480, 50, releases)); });
  }
  EXPECT_TRUE(preview->image.has_value());
  EXPECT_EQ(releases.calls, 5);
  EXPECT_TRUE(received(rx).empty());
}

TEST(PreviewTest, ReducedCopySizes) {
  struct Case {
    uint32_t w, h;
    size_t bytes;
    uint32_t want_w, want_h;
  };
  const Case cases[] = {
      {1920, 1080, 1920 * 1080 * 4, 320, 180}, {1080, 1920, 1080 * 1920 * 4, 180, 320},
      {300, 200, 300 * 200 * 4, 300, 200},                                   // small enough already
      {320, 320, 320 * 320 * 4, 320, 320},     {1, 1000, 1000 * 4, 2, 320},  // each side at least 2
      {1920, 1080, 100, 1920, 1080},  // too few bytes: copied as they are
  };
  for (const Case& c : cases) {
    VideoFrame frame(std::vector<uint8_t>(c.bytes, 9), c.w, c.h, 0);
    PreviewImage p = reduce_for_preview(frame);
    EXPECT_EQ(p.width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(p.height, c.want_h) << c.w << "x" << c.h;
    if (p.width == c.w && p.height == c.h) {
      EXPECT_EQ(p.bgra, frame.data);
    } else {
      EXPECT_EQ(p.bgra.size(), size_t{p.width} * p.height * 4);
    }
  }
}

TEST(PreviewTest, NearestNeighbourPicksTheScaledSourcePixel) {
  const VideoFrame frame = gradient_frame(640, 100);
  const PreviewImage p = reduce_for_preview(frame);
  ASSERT_EQ(p.width, 320u);
  ASSERT_EQ(p.height, 50u);
  for (uint32_t y : {0u, 1u, 25u, 49u}) {
    for (uint32_t x : {0u, 1u, 100u, 319u}) {
      const uint8_t* px = p.bgra.data() + (size_t{y} * p.width + x) * 4;
      EXPECT_EQ(px[0], static_cast<uint8_t>(x * 2)) << x << "," << y;
      EXPECT_EQ(px[1], static_cast<uint8_t>(y * 2)) << x << "," << y;
      EXPECT_EQ(px[3], 255);
    }
  }
}

// ---------------------------------------------------------------------------
// Events, samples and drains

TEST_F(SinksTest, KeyPressesAreDroppedWhenTheTakeDoesNotRecordThem) {
  auto [tx, rx] = orvel_core::make_channel<CaptureEvent>();
  {
    auto sink = event_sink(tx, false);
    sink(CaptureEvent::CursorMove{1, 10, 10});
    sink(CaptureEvent::KeyPress{2, "a"});
    sink(CaptureEvent::Click{3, 10, 10, orvel_capture::MouseButton::Right});
    sink(CaptureEvent::KeyPress{4, "b"});
    auto recording_keys = event_sink(tx, true);
    recording_keys(CaptureEvent::KeyPress{5, "c"});
  }
  auto writer = orvel_core::EventWriter::create(bundle_);
  ASSERT_TRUE(writer.has_value());
  drain_events(rx, *writer);
  EXPECT_EQ(writer->event_count(), 3u);
  ASSERT_TRUE(writer->flush());
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE type = 'cursor_move'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE type = 'click'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE type = 'key_press'"), 1);
  EXPECT_EQ(count("SELECT t_ms FROM events WHERE type = 'key_press'"), 5);
}

TEST_F(SinksTest, DrainingGoesOnAfterARefusedEvent) {
  auto [tx, rx] = orvel_core::make_channel<CaptureEvent>();
  tx.send(CaptureEvent::CursorMove{100, 0, 0});
  tx.send(CaptureEvent::CursorMove{50, 0, 0});
  tx.send(CaptureEvent::CursorMove{150, 0, 0});
  auto writer = orvel_core::EventWriter::create(bundle_);
  ASSERT_TRUE(writer.has_value());

  testing::internal::CaptureStderr();
  drain_events(rx, *writer);  // returns although the channel is still open
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed,
            "Could not write an event: event timestamp went backwards: last 100ms, current 50ms (event "
            "stream must be "
            "monotonic)\n");
  EXPECT_EQ(writer->event_count(), 2u);
}

TEST_F(SinksTest, DrainedSamplesBecomeRows) {
  auto [tx, rx] = orvel_core::make_channel<TimelineSample>();
  for (uint64_t i = 0; i < 20; ++i) tx.send(TimelineSample::Video{TrackKind::Screen, i, i * 1000});
  tx.send(TimelineSample::Audio{TrackKind::System, 500, 1024, 48000, 2});
  tx.send(TimelineSample::Audio{TrackKind::Mic, 600, 441, 44100, 1});
  tx.close();
  auto writer = orvel_core::EventWriter::create(bundle_);
  ASSERT_TRUE(writer.has_value());
  drain_samples(rx, *writer);
  ASSERT_TRUE(writer->flush());
  EXPECT_EQ(count("SELECT COUNT(*) FROM video_samples WHERE track = 'screen'"), 20);
  EXPECT_EQ(count("SELECT samples FROM audio_samples WHERE track = 'sys' AND channels = 2"), 1024);
  EXPECT_EQ(count("SELECT sample_rate FROM audio_samples WHERE track = 'mic' AND channels = 1"), 44100);
}

// A stand-in for the system-audio capturer: records what it was handed.
struct RecordingCapturer {
  std::vector<uint64_t> times;
  void submit(orvel_capture::AudioBlock block) { times.push_back(block.t_ns); }
};

TEST(SystemAudioSinkTest, EveryBlockReachesTheCapturerInOrder) {
  auto shared = std::make_shared<Locked<RecordingCapturer>>();
  auto sink = system_audio_sink(shared);
  std::jthread audio_queue([&] {
    for (uint64_t t = 0; t < 100; ++t) sink(orvel_capture::AudioBlock{{0, 0}, t, 48000, 2});
  });
  // The session thread may hold the capturer meanwhile; the sink waits rather than drops.
  for (int i = 0; i < 20; ++i) {
    std::lock_guard lock(shared->mutex);
    std::this_thread::sleep_for(100us);
  }
  audio_queue.join();
  ASSERT_EQ(shared->capturer.times.size(), 100u);
  for (uint64_t t = 0; t < 100; ++t) EXPECT_EQ(shared->capturer.times[t], t);
}

// ---------------------------------------------------------------------------
// Taking the encoder back

TEST_F(SinksTest, TakeEncoderWaitsOnceForASinkFinishing) {
  auto [tx, rx] = orvel_core::make_channel<TimelineSample>();
  auto encoder = slot("screen.mov");
  auto counter = std::make_shared<std::atomic<uint64_t>>(0);
  auto sink = std::make_unique<orvel_capture::FrameSink>(screen_frame_sink(tx, encoder, counter));
  // The capturer lets go while the take waits for it, however late the
  // machine lets either thread run.
  bool waited = false;
  auto taken = take_encoder(std::move(encoder), [&] {
    waited = true;
    sink.reset();
  });
  EXPECT_TRUE(waited);
  EXPECT_TRUE(taken.has_value());
}

TEST_F(SinksTest, TakeEncoderGivesUpWhileASinkStillHoldsIt) {
  auto [tx, rx] = orvel_core::make_channel<TimelineSample>();
  auto encoder = slot("screen.mov");
  auto counter = std::make_shared<std::atomic<uint64_t>>(0);
  auto sink = screen_frame_sink(tx, encoder, counter);
  std::weak_ptr<EncoderSlot> watch = encoder;

  const auto start = std::chrono::steady_clock::now();
  auto taken = take_encoder(std::move(encoder));
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), "encoder is still in use; cannot finish");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(watch.use_count(), 1);  // only the sink's reference is left
}

}  // namespace
