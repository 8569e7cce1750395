#include "capture/contract.hpp"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace orvel_capture {
namespace {

namespace fs = std::filesystem;

TEST(SessionClockTest, ReadsBeforeTheStartGiveZero) {
  ClockInstant now = ClockInstant::now();
  SessionClock future(ClockInstant{now.secs + 3600, now.nanos});
  EXPECT_EQ(future.t_ms(), 0u);
  EXPECT_EQ(future.t_ns(), 0u);
}

TEST(SessionClockTest, ElapsedTimeAtGivenInstants) {
  SessionClock clock(ClockInstant{100, 999'000'000});
  struct Case {
    ClockInstant at;
    uint64_t ns;
    uint64_t ms;
  };
  const Case cases[] = {
      {{100, 999'000'000}, 0, 0},              // the start itself
      {{100, 0}, 0, 0},                        // earlier, same second
      {{99, 999'999'999}, 0, 0},               // earlier second, larger nanos
      {{101, 0}, 1'000'000, 1},                // across a second boundary
      {{101, 998'999'999}, 999'999'999, 999},  // ms truncate
      {{200, 999'000'000}, 100'000'000'000, 100'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clock.t_ns_at(c.at), c.ns) << c.at.secs << "." << c.at.nanos;
    EXPECT_EQ(clock.t_ms_at(c.at), c.ms) << c.at.secs << "." << c.at.nanos;
  }
}

TEST(SessionClockTest, RunsForwardFromNow) {
  SessionClock clock = SessionClock::starting_now();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(clock.t_ns(), 5'000'000u);
  EXPECT_GE(clock.t_ms(), 5u);
}

class FreeDiskSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "glimara-contract-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static uint64_t statvfs_free(const fs::path& p) {
    struct statvfs v {};
    EXPECT_EQ(::statvfs(p.c_str(), &v), 0);
    return static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
  }

  fs::path dir_;
};

TEST_F(FreeDiskSpaceTest, ExistingFolderReportsItsVolume) {
  auto space = free_disk_space(dir_);
  ASSERT_TRUE(space.has_value()) << space.error().text();
  // Other processes write to the same disk meanwhile; the figures only need to agree roughly.
  EXPECT_NEAR(static_cast<double>(*space), static_cast<double>(statvfs_free(dir_)), 256.0 * 1024 * 1024);
  EXPECT_GT(*space, 0u);
}

TEST_F(FreeDiskSpaceTest, MissingBundleFolderReportsNearestAncestor) {
  fs::path bundle = dir_ / "Recordings" / "2024-01-01 10.00.00.glimara" / "";
  auto space = free_disk_space(bundle);
  ASSERT_TRUE(space.has_value()) << space.error().text();
  EXPECT_NEAR(static_cast<double>(*space), static_cast<double>(statvfs_free(dir_)), 256.0 * 1024 * 1024);
  EXPECT_FALSE(fs::exists(dir_ / "Recordings"));  // only measured, never created
}

TEST_F(FreeDiskSpaceTest, PathWithoutExistingAncestorFails) {
  // A relative path whose first component is missing has no existing ancestor,
  // whatever the current folder is; so has the empty path.
  for (fs::path p : {fs::path("glimara-no-such-folder-93f1/bundle"), fs::path("glimara-no-such-folder-93f1"),
                     fs::path("")}) {
    auto space = free_disk_space(p);
    ASSERT_FALSE(space.has_value()) << p;
    EXPECT_EQ(space.error().text(), "no existing parent directory for disk space check");
    EXPECT_EQ(space.error().code, std::errc::no_such_file_or_directory);
  }
}

TEST(CaptureErrorTest, DisplayTexts) {
  struct Case {
    CaptureError error;
    std::string text;
    std::string_view kind;
  };
  const Case cases[] = {
      {CaptureError::permission_denied("Microphone"),
       "missing capture permission: Microphone (grant access in System Settings)", "PermissionDenied"},
      {CaptureError::target_unavailable("window 42 is gone"), "capture target unavailable: window 42 is gone",
       "TargetUnavailable"},
      {CaptureError::encoder("audio writer thread panicked"), "encoder error: audio writer thread panicked",
       "Encoder"},
      {CaptureError::disk_full(), "not enough disk space", "DiskFull"},
      {CaptureError::io(IoError::from_errno(ENOENT)), "I/O error: No such file or directory", "Io"},
      {CaptureError::io(IoError::custom(std::errc::io_error, "failed to write whole buffer")),
       "I/O error: failed to write whole buffer", "Io"},
      {CaptureError::other(WrappedError{"the session is already running", "lock held"}),
       "the session is already running", "Other"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.kind_name(), c.kind);
  }
}

TEST(CaptureErrorTest, ScreenRecordingHintRepeatsTheAdvice) {
  EXPECT_EQ(CaptureError::screen_recording_denied().text(),
            "missing capture permission: Screen Recording (grant access in System Settings \u2192 Privacy & "
            "Security \u2192 Screen Recording, then try again) (grant access in System Settings)");
}

TEST(CaptureErrorTest, CauseOnlyForIoAndOther) {
  EXPECT_EQ(CaptureError::io(IoError::from_errno(EACCES)).cause(), "Permission denied");
  ASSERT_NE(CaptureError::io(IoError::from_errno(EACCES)).io_error(), nullptr);
  EXPECT_EQ(CaptureError::io(IoError::from_errno(EACCES)).io_error()->code, std::errc::permission_denied);
  EXPECT_EQ(CaptureError::other(WrappedError{"outer", "inner"}).cause(), "inner");
  EXPECT_EQ(CaptureError::other(WrappedError{"outer", std::nullopt}).cause(), std::nullopt);
  EXPECT_EQ(CaptureError::encoder("x").cause(), std::nullopt);
  EXPECT_EQ(CaptureError::disk_full().cause(), std::nullopt);
  EXPECT_EQ(CaptureError::encoder("x").io_error(), nullptr);
}

// A frame that counts how often its buffer is released, and with what.
struct ReleaseProbe {
  int calls = 0;
  void* last = nullptr;
  VideoFrame frame(void* buffer) {
    VideoFrame f;
    f.pixel_buffer = buffer;
    f.width = 2;
    f.height = 2;
    f.release = [this](void* b) {
      ++calls;
      last = b;
    };
    return f;
  }
};

TEST(VideoFrameTest, DroppingReleasesThePixelBufferOnce) {
  int token = 0;
  ReleaseProbe probe;
  { VideoFrame f = probe.frame(&token); }
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(probe.last, &token);
}

TEST(VideoFrameTest, MovedFromFramesReleaseNothing) {
  int token = 0;
  ReleaseProbe probe;
  {
    VideoFrame a = probe.frame(&token);
    VideoFrame b(std::move(a));
    VideoFrame c;
    c = std::move(b);
    EXPECT_EQ(probe.calls, 0);
    EXPECT_EQ(a.pixel_buffer, nullptr);  // NOLINT(bugprone-use-after-move): the point of the test
    EXPECT_FALSE(a.release);             // NOLINT(bugprone-use-after-move)
  }
  EXPECT_EQ(probe.calls, 1);
}

TEST(VideoFrameTest, AssigningOverAFrameReleasesTheOldBuffer) {
  int first = 0, second = 0;
  ReleaseProbe probe;
  VideoFrame a = probe.frame(&first);
  a = probe.frame(&second);
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(probe.last, &first);
  a.reset();
  EXPECT_EQ(probe.calls, 2);
  EXPECT_EQ(probe.last, &second);
  a.reset();  // nothing left to release
  EXPECT_EQ(probe.calls, 2);
}

TEST(VideoFrameTest, FrameSinkTakesOwnership) {
  int token = 0;
  ReleaseProbe probe;
  std::vector<uint64_t> seen;
  FrameSink sink = [&](VideoFrame f) { seen.push_back(f.t_ns); };
  VideoFrame f = probe.frame(&token);
  f.t_ns = 7;
  sink(std::move(f));
  EXPECT_EQ(seen, std::vector<uint64_t>{7});
  EXPECT_EQ(probe.calls, 1);  // released when the sink's copy went away
}

TEST(VideoFrameTest, DataOnlyFrameCallsNothing) {
  VideoFrame f(std::vector<uint8_t>(2 * 2 * 4, 0xFF), 2, 2, 10);
  EXPECT_EQ(f.data.size(), 16u);
  f.reset();
  EXPECT_TRUE(f.data.empty());
}

TEST(ChannelTest, ClosesWhenEverySenderIsGone) {
  auto [tx, rx] = make_channel<int>();
  Sender<int> tx2 = tx;
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx2.send(2));
  EXPECT_EQ(rx.try_recv().value(), 1);
  EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds(1)).value(), 2);
  EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds(1)).error(), RecvError::Timeout);
  tx.close();
  EXPECT_EQ(rx.try_recv().error(), RecvError::Timeout);  // tx2 still open
  std::thread producer([s = std::move(tx2)]() mutable {
    s.send(3);
    s.close();
  });
  EXPECT_EQ(rx.recv(), 3);
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
  producer.join();
}

TEST(ChannelTest, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<std::string>();
  { Receiver<std::string> gone = std::move(rx); }
  EXPECT_FALSE(tx.send("late"));
}

// The capturer interfaces accept the signatures a capturer would naturally write.
struct SampleScreenCapturer {
  CaptureResult<> start(const LiveSource&, FrameSink, EventSink) { return {}; }
  CaptureResult<> stop() { return {}; }
  std::optional<CaptureRect> capture_rect() const { return std::nullopt; }
};
struct SampleCamera {
  CaptureResult<> start(FrameSink) { return {}; }
  CaptureResult<> stop() { return {}; }
};
static_assert(ScreenCapturer<SampleScreenCapturer>);
static_assert(CameraCapturer<SampleCamera>);
static_assert(!AudioCapturer<SampleScreenCapturer>);

TEST(LiveSourceTest, HoldsOneKindOfSource) {
  LiveSource window = LiveSource::Window{42};
  EXPECT_TRUE(window.is<LiveSource::Window>());
  EXPECT_EQ(window.get_if<LiveSource::Window>()->id, 42u);
  EXPECT_EQ(window.get_if<LiveSource::Display>(), nullptr);
  EXPECT_NE(window, LiveSource(LiveSource::Display{42}));
  LiveSource area = LiveSource::Area{-10, 20, 300, 200};
  EXPECT_EQ(area, LiveSource(LiveSource::Area{-10, 20, 300, 200}));
}

}  // namespace
}  // namespace orvel_capture
