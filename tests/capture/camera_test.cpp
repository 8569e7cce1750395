// The camera capturer and the camera list. No camera exists where the tests
// run, so the capturer drives a fake camera behind the camera library
// interface; the frame conversions it runs are the real ones. The real V4L2
// library is used where its answer is known: no camera at all.
#include "capture/camera.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "capture/v4l2/device.hpp"

namespace orvel_capture {
namespace {

using namespace std::chrono_literals;
using v4l2::FormatRequest;
using v4l2::FrameFormat;
using v4l2::PlatformCamera;
using v4l2::RawFrame;

constexpr uint64_t kSecond = 1'000'000'000;

// ---------------------------------------------------------------------------
// The fake camera

struct FakeFrame {
  FrameFormat format = FrameFormat::RawRgb;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bytes;
};

enum class AccessAnswer : uint8_t { Grant, Refuse, Drop, Never };

// What the fake camera does and what was done to it; shared by the library,
// its streams and the test, guarded by `mutex`.
struct FakeCameraState {
  std::mutex mutex;
  std::condition_variable changed;

  bool authorized = true;
  AccessAnswer answer = AccessAnswer::Grant;
  std::move_only_function<void(bool)> unanswered;  // kept, uncalled, for AccessAnswer::Never
  int access_requests = 0;

  std::expected<std::vector<PlatformCamera>, std::string> cameras = std::vector<PlatformCamera>{};

  // Per open attempt: a failure text, or none to succeed (attempts past the
  // end succeed).
  std::vector<std::optional<std::string>> open_failures;
  std::vector<std::pair<uint32_t, FormatRequest>> open_requests;
  bool hold_open = false;  // open waits while set
  bool throw_on_open = false;
  std::optional<std::string> stream_failure;

  std::deque<FakeFrame> frames;  // delivered in order; then the camera is silent
  bool throw_on_fetch = false;
  int fetches = 0;
  std::chrono::milliseconds longest_wait{0};
  int streams_opened = 0;
  int stream_stops = 0;
  int streams_destroyed = 0;
  int releases = 0;

  void push_frame(FakeFrame frame) {
    {
      std::lock_guard lock(mutex);
      frames.push_back(std::move(frame));
    }
    changed.notify_all();
  }

  template <class Pred>
  bool wait_until(Pred pred, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return pred(*this); });
  }
};

class FakeStream final : public v4l2::CameraStream {
 public:
  explicit FakeStream(std::shared_ptr<FakeCameraState> state) : state_(std::move(state)) {}
  ~FakeStream() override {
    std::lock_guard lock(state_->mutex);
    ++state_->streams_destroyed;
    state_->changed.notify_all();
  }

  std::expected<void, std::string> open_stream() override {
    std::lock_guard lock(state_->mutex);
    if (state_->stream_failure) return std::unexpected(*state_->stream_failure);
    ++state_->streams_opened;
    state_->changed.notify_all();
    return {};
  }

  void stop_stream() override {
    std::lock_guard lock(state_->mutex);
    ++state_->stream_stops;
    state_->changed.notify_all();
  }

  // A silent camera makes the fetch wait out its whole time-out, as poll would.
  std::expected<RawFrame, std::string> next_frame(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(state_->mutex);
    ++state_->fetches;
    state_->longest_wait = std::max(state_->longest_wait, timeout);
    state_->changed.notify_all();
    if (state_->throw_on_fetch) throw std::runtime_error("driver fell over");
    if (!state_->changed.wait_for(lock, timeout, [&] { return !state_->frames.empty(); })) {
      return std::unexpected(std::string("Timed out waiting for a frame"));
    }
    current_ = std::move(state_->frames.front());
    state_->frames.pop_front();
    return RawFrame{current_.format, current_.width, current_.height, 0, current_.bytes};
  }

  void release_frame() override {
    std::lock_guard lock(state_->mutex);
    ++state_->releases;
  }

 private:
  std::shared_ptr<FakeCameraState> state_;
  FakeFrame current_;  // the frame handed out last
};

class FakeLibrary final : public v4l2::CameraLibrary {
 public:
  explicit FakeLibrary(std::shared_ptr<FakeCameraState> state) : state_(std::move(state)) {}

  bool access_authorized() override {
    std::lock_guard lock(state_->mutex);
    return state_->authorized;
  }

  void request_access(std::move_only_function<void(bool)> answer) override {
    AccessAnswer how;
    {
      std::lock_guard lock(state_->mutex);
      ++state_->access_requests;
      how = state_->answer;
      if (how == AccessAnswer::Never) state_->unanswered = std::move(answer);
    }
    state_->changed.notify_all();
    if (how == AccessAnswer::Grant) answer(true);
    if (how == AccessAnswer::Refuse) answer(false);
  }

  std::expected<std::vector<PlatformCamera>, std::string> list_cameras() override {
    std::lock_guard lock(state_->mutex);
    return state_->cameras;
  }

  std::expected<std::unique_ptr<v4l2::CameraStream>, std::string> open(
      uint32_t index, const FormatRequest& request, std::span<const FrameFormat> accepted) override {
    std::unique_lock lock(state_->mutex);
    state_->open_requests.emplace_back(index, request);
    accepted_ = std::vector<FrameFormat>(accepted.begin(), accepted.end());
    state_->changed.notify_all();
    if (state_->throw_on_open) throw std::runtime_error("open blew up");
    state_->changed.wait(lock, [&] { return !state_->hold_open; });
    size_t attempt = state_->open_requests.size() - 1;
    if (attempt < state_->open_failures.size() && state_->open_failures[attempt]) {
      return std::unexpected(*state_->open_failures[attempt]);
    }
    return std::make_unique<FakeStream>(state_);
  }

  std::vector<FrameFormat> accepted() {
    std::lock_guard lock(state_->mutex);
    return accepted_;
  }

 private:
  std::shared_ptr<FakeCameraState> state_;
  std::vector<FrameFormat> accepted_;  // what the last open accepted
};

// Collects what reaches the sink.
struct SinkLog {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<VideoFrame> frames;

  bool wait_for(size_t count, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, limit, [&] { return frames.size() >= count; });
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
};

FrameSink sink_into(const std::shared_ptr<SinkLog>& log) {
  return [log](VideoFrame frame) {
    std::lock_guard lock(log->mutex);
    log->frames.push_back(std::move(frame));
    log->arrived.notify_all();
  };
}

// A 2x1 RGB frame: red, then a colour that tells frames apart.
FakeFrame rgb_frame(uint8_t tag) { return FakeFrame{FrameFormat::RawRgb, 2, 1, {255, 0, 0, tag, 20, 30}}; }

std::optional<CaptureResult<>> wait_setup(MacCameraCapturer& capturer, std::chrono::milliseconds limit = 3s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto outcome = capturer.take_setup_result()) return outcome;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

ClockInstant seconds_ago(uint64_t seconds) {
  return ClockInstant::from_ns(ClockInstant::now().as_ns() - seconds * kSecond);
}

class CameraCapturerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeCameraState> state = std::make_shared<FakeCameraState>();
  std::shared_ptr<FakeLibrary> library = std::make_shared<FakeLibrary>(state);
  std::shared_ptr<SinkLog> log = std::make_shared<SinkLog>();
};

// ---------------------------------------------------------------------------
// Set-up and delivery

TEST_F(CameraCapturerTest, OutcomeComesOnceAndFramesFlowFromBeginInSessionTime) {
  state->hold_open = true;
  for (uint8_t tag : {1, 2, 3}) state->frames.push_back(rgb_frame(tag));
  MacCameraCapturer capturer(2, 1280, 720, library);
  ASSERT_TRUE(capturer.start(sink_into(log)));

  // Still opening: nothing to take yet.
  ASSERT_TRUE(state->wait_until([](auto& s) { return !s.open_requests.empty(); }));
  EXPECT_FALSE(capturer.take_setup_result());
  {
    std::lock_guard lock(state->mutex);
    state->hold_open = false;
  }
  state->changed.notify_all();
  std::optional<CaptureResult<>> outcome = wait_setup(capturer);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  EXPECT_FALSE(capturer.take_setup_result());

  // The stream is open, but nothing is fetched before the session start.
  ASSERT_TRUE(state->wait_until([](auto& s) { return s.streams_opened == 1; }));
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(log->size(), 0u);
  EXPECT_EQ(state->fetches, 0);

  capturer.begin(seconds_ago(5));
  ASSERT_TRUE(log->wait_for(3));
  ASSERT_TRUE(capturer.stop());

  std::lock_guard lock(log->mutex);
  uint64_t previous = 0;
  for (size_t i = 0; i < 3; ++i) {
    const VideoFrame& frame = log->frames[i];
    EXPECT_EQ(frame.width, 2u);
    EXPECT_EQ(frame.height, 1u);
    EXPECT_EQ(frame.data, (std::vector<uint8_t>{0, 0, 255, 255, 30, 20, static_cast<uint8_t>(i + 1), 255}));
    EXPECT_GE(frame.t_ns, 5 * kSecond);
    EXPECT_LT(frame.t_ns, 60 * kSecond);
    EXPECT_GE(frame.t_ns, previous);
    previous = frame.t_ns;
    EXPECT_EQ(frame.pixel_buffer, nullptr);
    EXPECT_FALSE(frame.release);
  }
  EXPECT_EQ(state->open_requests.size(), 1u);
  EXPECT_EQ(state->open_requests[0].first, 2u);
  EXPECT_EQ(state->open_requests[0].second, FormatRequest::closest(FrameFormat::Mjpeg, 1280, 720, 30));
  EXPECT_GE(state->releases, 3);
  EXPECT_GE(state->stream_stops, 1);
  EXPECT_EQ(state->streams_destroyed, 1);
}

TEST_F(CameraCapturerTest, OpenAttemptsRunInOrderUntilOneWorks) {
  struct Case {
    std::vector<std::optional<std::string>> failures;
    size_t attempts;
    std::optional<std::string> error;
  };
  const std::string hint = " (check System Settings \u2192 Privacy & Security \u2192 Camera)";
  const Case cases[] = {
      {{}, 1, std::nullopt},
      {{"no MJPEG"}, 2, std::nullopt},
      {{"no MJPEG", "no YUYV"}, 3, std::nullopt},
      {{"no MJPEG", "no YUYV", "Could not open device 9: gone"},
       3,
       "capture target unavailable: no camera device is available: Could not open device 9: gone" + hint},
  };
  const FormatRequest expected[] = {FormatRequest::closest(FrameFormat::Mjpeg, 640, 360, 30),
                                    FormatRequest::closest(FrameFormat::Yuyv, 640, 360, 30),
                                    FormatRequest::any(640, 360, 30)};
  for (const Case& c : cases) {
    auto s = std::make_shared<FakeCameraState>();
    s->open_failures = c.failures;
    auto fake = std::make_shared<FakeLibrary>(s);
    MacCameraCapturer capturer(9, 640, 360, fake);
    ASSERT_TRUE(capturer.start(sink_into(log)));
    std::optional<CaptureResult<>> outcome = wait_setup(capturer);
    ASSERT_TRUE(outcome);
    if (c.error) {
      ASSERT_FALSE(*outcome);
      EXPECT_EQ(outcome->error().text(), *c.error);
      EXPECT_EQ(outcome->error().kind(), CaptureError::Kind::TargetUnavailable);
    } else {
      EXPECT_TRUE(*outcome) << outcome->error().text();
    }
    EXPECT_TRUE(capturer.stop());
    ASSERT_EQ(s->open_requests.size(), c.attempts);
    for (size_t i = 0; i < c.attempts; ++i) EXPECT_EQ(s->open_requests[i].second, expected[i]) << i;
    // Gray is never accepted.
    EXPECT_EQ(fake->accepted(),
              (std::vector<FrameFormat>{FrameFormat::Mjpeg, FrameFormat::Yuyv, FrameFormat::Nv12,
                                        FrameFormat::RawRgb, FrameFormat::RawBgr}));
  }
}

TEST_F(CameraCapturerTest, StreamThatWillNotOpenIsReported) {
  state->stream_failure = "Could not open device stream: Device or resource busy";
  MacCameraCapturer capturer(0, 640, 480, library);
  ASSERT_TRUE(capturer.start(sink_into(log)));
  std::optional<CaptureResult<>> outcome = wait_setup(capturer);
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(
      outcome->error().text(),
      "capture target unavailable: failed to open camera: Could not open device stream: Device or resource "
      "busy (check Camera permission, or quit other apps using the camera)");
  EXPECT_TRUE(capturer.stop());
  EXPECT_EQ(state->streams_destroyed, 1);
}

// ---------------------------------------------------------------------------
// Access

TEST_F(CameraCapturerTest, AccessAnswersDecideTheOutcome) {
  struct Case {
    AccessAnswer answer;
    CaptureError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {AccessAnswer::Refuse, CaptureError::Kind::PermissionDenied,
       "missing capture permission: Camera (grant access in System Settings \u2192 Privacy & Security \u2192 "
       "Camera, then try again) (grant access in System Settings)"},
      {AccessAnswer::Drop, CaptureError::Kind::TargetUnavailable,
       "capture target unavailable: timed out waiting for camera authorization"},
  };
  for (const Case& c : cases) {
    auto s = std::make_shared<FakeCameraState>();
    s->authorized = false;
    s->answer = c.answer;
    MacCameraCapturer capturer(0, 640, 480, std::make_shared<FakeLibrary>(s));
    ASSERT_TRUE(capturer.start(sink_into(log)));
    std::optional<CaptureResult<>> outcome = wait_setup(capturer);
    ASSERT_TRUE(outcome && !*outcome);
    EXPECT_EQ(outcome->error().kind(), c.kind);
    EXPECT_EQ(outcome->error().text(), c.text);
    EXPECT_TRUE(capturer.stop());
    EXPECT_EQ(s->access_requests, 1);
    EXPECT_TRUE(s->open_requests.empty());
  }
}

TEST_F(CameraCapturerTest, StopWhileTheAccessRequestIsOpenCancelsTheStart) {
  state->authorized = false;
  state->answer = AccessAnswer::Never;
  MacCameraCapturer capturer(0, 640, 480, library);
  ASSERT_TRUE(capturer.start(sink_into(log)));
  ASSERT_TRUE(state->wait_until([](auto& s) { return s.access_requests == 1; }));
  std::this_thread::sleep_for(250ms);  // several passes of the wait
  EXPECT_FALSE(capturer.take_setup_result());
  EXPECT_TRUE(capturer.stop());
  std::optional<CaptureResult<>> outcome = capturer.take_setup_result();
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error(), CaptureError::encoder("camera start was cancelled"));
  EXPECT_TRUE(state->open_requests.empty());
}

// ---------------------------------------------------------------------------
// Stopping

TEST_F(CameraCapturerTest, CameraThatStopsAnsweringCannotHoldUpStop) {
  state->frames.push_back(rgb_frame(1));
  MacCameraCapturer capturer(0, 640, 480, library);
  ASSERT_TRUE(capturer.start(sink_into(log)));
  ASSERT_TRUE(wait_setup(capturer).value_or(std::unexpected(CaptureError::disk_full())));
  capturer.begin(ClockInstant::now());
  ASSERT_TRUE(log->wait_for(1));
  // From here on every fetch runs into its time-out and is retried.
  ASSERT_TRUE(state->wait_until([](auto& s) { return s.fetches >= 4; }));

  auto asked = std::chrono::steady_clock::now();
  CaptureResult<> stopped = capturer.stop();
  auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_TRUE(stopped);
  // The camera never answers: a stop that waited for it would not return.
  // The bound is a loaded machine's, not a speed goal.
  EXPECT_LT(took, 10s);
  EXPECT_GT(state->longest_wait, 0ms);
  EXPECT_LE(state->longest_wait, camera::kFrameWait);
  EXPECT_EQ(log->size(), 1u);
  EXPECT_GE(state->stream_stops, 1);
}

TEST_F(CameraCapturerTest, StopWithoutBeginEndsTheWaitWithoutFrames) {
  state->frames.push_back(rgb_frame(1));
  MacCameraCapturer capturer(0, 640, 480, library);
  ASSERT_TRUE(capturer.start(sink_into(log)));
  ASSERT_TRUE(wait_setup(capturer).value_or(std::unexpected(CaptureError::disk_full())));
  EXPECT_TRUE(capturer.stop());
  EXPECT_EQ(log->size(), 0u);
  EXPECT_EQ(state->fetches, 0);
  EXPECT_GE(state->stream_stops, 1);
  EXPECT_EQ(state->streams_destroyed, 1);
}

TEST_F(CameraCapturerTest, PresetStartDeliversWithoutBegin) {
  state->frames.push_back(rgb_frame(1));
  MacCameraCapturer capturer(0, 640, 480, library);
  capturer.set_preset_start(seconds_ago(3));
  ASSERT_TRUE(capturer.start(sink_into(log)));
  ASSERT_TRUE(log->wait_for(1));
  EXPECT_TRUE(capturer.stop());
  std::lock_guard lock(log->mutex);
  EXPECT_GE(log->frames[0].t_ns, 3 * kSecond);
}

TEST_F(CameraCapturerTest, FramesThatCannotBeConvertedAreSkipped) {
  state->frames.push_back(
      FakeFrame{FrameFormat::RawRgb, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}});  // 1 short
  state->frames.push_back(FakeFrame{FrameFormat::Mjpeg, 2, 2, {0xFF, 0xD8, 0x00}});
  state->frames.push_back(rgb_frame(7));
  MacCameraCapturer capturer(0, 640, 480, library);
  ASSERT_TRUE(capturer.start(sink_into(log)));
  capturer.begin(ClockInstant::now());
  ASSERT_TRUE(log->wait_for(1));
  ASSERT_TRUE(state->wait_until([](auto& s) { return s.fetches >= 4; }));
  EXPECT_TRUE(capturer.stop());
  std::lock_guard lock(log->mutex);
  ASSERT_EQ(log->frames.size(), 1u);
  EXPECT_EQ(log->frames[0].data[6], 7);
}

TEST_F(CameraCapturerTest, StopWithoutStartAndTwiceSucceeds) {
  MacCameraCapturer idle(0, 640, 480, library);
  EXPECT_TRUE(idle.stop());
  EXPECT_TRUE(idle.stop());
  EXPECT_FALSE(idle.take_setup_result());
  idle.begin(ClockInstant::now());  // nothing to tell

  MacCameraCapturer capturer(0, 640, 480, library);
  ASSERT_TRUE(capturer.start(sink_into(log)));
  EXPECT_TRUE(capturer.stop());
  EXPECT_TRUE(capturer.stop());
}

TEST_F(CameraCapturerTest, DroppingTheCapturerStopsTheCamera) {
  {
    MacCameraCapturer capturer(0, 640, 480, library);
    ASSERT_TRUE(capturer.start(sink_into(log)));
    capturer.begin(ClockInstant::now());
    ASSERT_TRUE(state->wait_until([](auto& s) { return s.fetches >= 1; }));
  }
  std::lock_guard lock(state->mutex);
  EXPECT_EQ(state->streams_destroyed, 1);
  // The sink went with the thread.
  EXPECT_EQ(log.use_count(), 1);
}

TEST_F(CameraCapturerTest, AnEarlierCaptureIsToldToStopWhenStartedAgain) {
  MacCameraCapturer capturer(0, 640, 480, library);
  ASSERT_TRUE(capturer.start(sink_into(log)));
  capturer.begin(ClockInstant::now());
  ASSERT_TRUE(state->wait_until([](auto& s) { return s.fetches >= 1; }));

  // The second camera thread waits in open, so only the first one can end.
  {
    std::lock_guard lock(state->mutex);
    state->hold_open = true;
  }
  ASSERT_TRUE(capturer.start(sink_into(std::make_shared<SinkLog>())));
  // The first camera lets go without anyone joining its thread.
  EXPECT_TRUE(state->wait_until([](auto& s) { return s.streams_destroyed == 1; }));
  {
    std::lock_guard lock(state->mutex);
    state->hold_open = false;
  }
  state->changed.notify_all();
  EXPECT_TRUE(capturer.stop());
  EXPECT_TRUE(state->wait_until([](auto& s) { return s.streams_destroyed == 2; }));
  // The first thread's sink is gone too.
  EXPECT_TRUE(state->wait_until([&](auto&) { return log.use_count() == 1; }));
}

// ---------------------------------------------------------------------------
// Abnormal ends of the camera thread

TEST_F(CameraCapturerTest, ThreadThatDiesBeforeReportingIsNoticed) {
  state->throw_on_open = true;
  MacCameraCapturer capturer(0, 640, 480, library);
  ASSERT_TRUE(capturer.start(sink_into(log)));
  std::optional<CaptureResult<>> outcome = wait_setup(capturer);
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error(), CaptureError::encoder("camera capture thread exited unexpectedly"));
  EXPECT_FALSE(capturer.take_setup_result());
  EXPECT_EQ(capturer.stop(), std::unexpected(CaptureError::encoder("camera capture thread panicked")));
}

TEST_F(CameraCapturerTest, ThreadThatDiesWhileDeliveringFailsStop) {
  state->throw_on_fetch = true;
  MacCameraCapturer capturer(0, 640, 480, library);
  ASSERT_TRUE(capturer.start(sink_into(log)));
  ASSERT_TRUE(wait_setup(capturer).value_or(std::unexpected(CaptureError::disk_full())));
  capturer.begin(ClockInstant::now());
  ASSERT_TRUE(state->wait_until([](auto& s) { return s.streams_destroyed == 1; }));
  CaptureResult<> stopped = capturer.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), "encoder error: camera capture thread panicked");
}

// Runs in a child process: leaves it no room for another thread's stack and
// exits 0 when start reports that as an error.
[[noreturn]] void start_without_room_for_a_thread() {
  auto state = std::make_shared<FakeCameraState>();
  MacCameraCapturer capturer(0, 640, 480, std::make_shared<FakeLibrary>(state));
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  rlimit limit{used + (1u << 20), used + (1u << 20)};
  if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
  CaptureResult<> started = capturer.start([](VideoFrame) {});
  _exit(!started && started.error() == CaptureError::encoder("failed to spawn thread") ? 0 : 1);
}

TEST(CameraSpawnDeathTest, ThreadThatCannotBeCreatedIsAnErrorNotAnExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_without_room_for_a_thread(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// The real camera library, which finds no camera here

TEST(CameraOnThisMachine, MissingDeviceFailsAllThreeAttempts) {
  char pattern[] = "/tmp/glimara-cam-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::filesystem::path dir = pattern;
  auto log = std::make_shared<SinkLog>();
  MacCameraCapturer capturer(0, 1920, 1080, std::make_shared<v4l2::V4l2Library>(dir));
  ASSERT_TRUE(capturer.start(sink_into(log)));
  std::optional<CaptureResult<>> outcome = wait_setup(capturer);
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().text(),
            "capture target unavailable: no camera device is available: Could not open device " +
                (dir / "video0").string() +
                ": No such file or directory (check System Settings \u2192 Privacy & "
                "Security \u2192 Camera)");
  EXPECT_TRUE(capturer.stop());
  std::filesystem::remove_all(dir);
}

TEST(CameraOnThisMachine, SystemListSucceeds) {
  CaptureResult<std::vector<CameraDevice>> devices = list_camera_devices();
  ASSERT_TRUE(devices) << devices.error().text();
  for (const CameraDevice& device : *devices) EXPECT_FALSE(device.name.empty());
}

// ---------------------------------------------------------------------------
// The camera list

TEST(CameraList, NamesIdsAndIndexes) {
  const std::vector<PlatformCamera> cameras = {
      {0, "", ""},                        // numbered, no name
      {4, "", "HD Webcam"},               // numbered, named
      {std::nullopt, "usb-0000:1", " "},  // unnumbered, blank
      {std::nullopt, "usb-0000:2", "  Side cam  "},
      {7, "", "\u00A0\u3000\t"},  // only Unicode spaces
      {8, "", "\xFF"},            // a byte that is no text still shows
  };
  const std::vector<CameraDevice> expected = {
      {"0", "Camera 1", 0},          {"4", "HD Webcam", 4},
      {"usb-0000:1", "Camera 3", 2}, {"usb-0000:2", "  Side cam  ", 3},
      {"7", "Camera 5", 7},          {"8", "\xFF", 8},
  };
  EXPECT_EQ(camera::name_cameras(cameras), expected);
}

TEST(CameraList, ListFailureAndAccessWait) {
  auto state = std::make_shared<FakeCameraState>();
  state->cameras = std::unexpected(std::string("no such bus"));
  CaptureResult<std::vector<CameraDevice>> failed = list_camera_devices(std::make_shared<FakeLibrary>(state));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "capture target unavailable: could not enumerate cameras: no such bus");

  // An unanswered access request holds the list up for a bounded time only.
  state->cameras = std::vector<PlatformCamera>{{0, "", "Cam"}};
  state->authorized = false;
  state->answer = AccessAnswer::Never;
  auto asked = std::chrono::steady_clock::now();
  CaptureResult<std::vector<CameraDevice>> listed = list_camera_devices(std::make_shared<FakeLibrary>(state));
  auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_GE(took, 700ms);
  EXPECT_LT(took, 10s) << "the answer never comes: the wait is bounded";
  EXPECT_EQ(state->access_requests, 1);

  // A refusal does not stop the list.
  state->answer = AccessAnswer::Refuse;
  EXPECT_TRUE(list_camera_devices(std::make_shared<FakeLibrary>(state)));
}

}  // namespace
}  // namespace orvel_capture
