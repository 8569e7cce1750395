// iOS-device capture. No iOS device can be reached here, so the flow above
// the native layer (device list buffers, the start with its first-frame wait,
// the frame callback, the running poll) runs against a fake native layer that
// delivers pixel buffers from its own thread, as the capture queue would. The
// real native layer is checked for what it does here: it finds no device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "capture/ios/ios_capture.h"
#include "capture/ios/ios_device.hpp"
#include "capture/ios/ios_discovery.hpp"

namespace orvel_capture {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kSecond = 1'000'000'000;
const std::string kNotFound = "未找到该 iPhone/iPad（请确认已用 USB 连接并点「信任」）";

// ---------------------------------------------------------------------------
// The fake native layer

struct FakeNativeState;

// A pixel buffer of the fake device; `base` first, so the buffer's address is
// the address the frame callback receives.
struct FakeBuffer {
  OrvelIosPixelBuffer base;
  FakeNativeState* state;
  uint8_t* pixels;
};

struct FrameSpec {
  int32_t width;
  int32_t height;
};

struct FakeNativeState {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;

  // Listing: the devices written into the caller's buffer, and the count
  // returned (none: the number written).
  std::vector<OrvelIosDeviceEntry> devices;
  std::optional<int32_t> list_result;
  bool list_buffer_was_zeroed = false;
  int32_t list_capacity = 0;

  // Starting: a failure message (possibly empty) makes the start fail.
  std::optional<std::string> start_failure;
  std::string started_id;
  bool error_buffer_was_zeroed = false;
  size_t error_capacity = 0;

  // The running session: frames to deliver, then whether it fails on its own.
  std::chrono::milliseconds first_delay{0};
  std::deque<FrameSpec> frames;
  bool fail_when_out_of_frames = false;

  std::atomic<int> buffers_made{0};
  std::atomic<int> buffers_released{0};

  void note(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
    changed.notify_all();
  }
  std::vector<std::string> call_log() {
    std::lock_guard lock(mutex);
    return calls;
  }
  void push_frame(FrameSpec frame) {
    std::lock_guard lock(mutex);
    frames.push_back(frame);
    changed.notify_all();
  }
};

void release_fake_buffer(OrvelIosPixelBuffer* buffer) {
  auto* fake = reinterpret_cast<FakeBuffer*>(buffer);
  fake->state->buffers_released.fetch_add(1);
  delete[] fake->pixels;
  delete fake;
}

OrvelIosPixelBuffer* make_buffer(FakeNativeState& state, int32_t width, int32_t height) {
  size_t bytes = static_cast<size_t>(std::max(width, 1)) * std::max(height, 1) * 4;
  auto* fake = new FakeBuffer{
      {{nullptr, width, height, width * 4}, &release_fake_buffer}, &state, new uint8_t[bytes]()};
  fake->base.plane.bgra = fake->pixels;
  state.buffers_made.fetch_add(1);
  return &fake->base;
}

// One running capture of the fake: a thread that stands in for the capture
// queue. Stopping joins it, so no callback runs after stop returns.
struct FakeSession {
  FakeSession(FakeNativeState* s, OrvelIosFrameCallback callback, void* context)
      : state(s), on_frame(callback), ctx(context) {}

  FakeNativeState* state;
  OrvelIosFrameCallback on_frame;
  void* ctx;
  std::atomic<bool> stopped{false};
  std::atomic<bool> failed{false};
  std::thread queue;

  void run() {
    std::this_thread::sleep_for(state->first_delay);
    while (!stopped) {
      std::unique_lock lock(state->mutex);
      state->changed.wait_for(lock, 5ms, [&] { return !state->frames.empty() || stopped; });
      if (stopped) break;
      if (state->frames.empty()) {
        if (state->fail_when_out_of_frames) failed = true;
        continue;
      }
      FrameSpec frame = state->frames.front();
      state->frames.pop_front();
      state->changed.notify_all();
      lock.unlock();
      if (!failed) on_frame(ctx, make_buffer(*state, frame.width, frame.height), frame.width, frame.height);
    }
  }
};

class FakeNativeLayer final : public ios::NativeLayer {
 public:
  explicit FakeNativeLayer(std::shared_ptr<FakeNativeState> state) : state_(std::move(state)) {}

  void allow_screen_capture_devices() override { state_->note("allow"); }
  void warmup_devices() override { state_->note("warmup"); }

  int32_t list_devices(OrvelIosDeviceEntry* entries, int32_t capacity) override {
    std::lock_guard lock(state_->mutex);
    state_->calls.push_back("list");
    state_->changed.notify_all();
    state_->list_capacity = capacity;
    auto* bytes = reinterpret_cast<const uint8_t*>(entries);
    state_->list_buffer_was_zeroed =
        std::all_of(bytes, bytes + sizeof(OrvelIosDeviceEntry) * capacity, [](uint8_t b) { return b == 0; });
    int32_t written = std::min<int32_t>(capacity, static_cast<int32_t>(state_->devices.size()));
    std::copy_n(state_->devices.begin(), written, entries);
    return state_->list_result.value_or(written);
  }

  OrvelIosCapture* capture_start(const char* unique_id, OrvelIosFrameCallback on_frame, void* ctx,
                                 char* error, size_t capacity) override {
    state_->note("start");
    {
      std::lock_guard lock(state_->mutex);
      state_->started_id = unique_id;
      state_->error_capacity = capacity;
      state_->error_buffer_was_zeroed = std::all_of(error, error + capacity, [](char c) { return c == 0; });
      if (state_->start_failure) {
        ios_native::copy_error(error, capacity, *state_->start_failure);
        // The native layer writes "未知错误" for an empty message; this fake
        // leaves the buffer empty to exercise the capturer's own fallback.
        if (state_->start_failure->empty()) std::memset(error, 0, capacity);
        return nullptr;
      }
    }
    auto* session = new FakeSession{state_.get(), on_frame, ctx};
    session->queue = std::thread([session] { session->run(); });
    return reinterpret_cast<OrvelIosCapture*>(session);
  }

  bool capture_is_running(const OrvelIosCapture* capture) override {
    auto* session = reinterpret_cast<const FakeSession*>(capture);
    return session != nullptr && !session->stopped && !session->failed;
  }

  void capture_stop(OrvelIosCapture* capture) override {
    state_->note("stop");
    auto* session = reinterpret_cast<FakeSession*>(capture);
    if (session == nullptr) return;
    session->stopped = true;
    state_->changed.notify_all();
    session->queue.join();
    delete session;
  }

  static FakeSession* session_of(const MacIosDeviceCapturer& capturer) {
    return reinterpret_cast<FakeSession*>(capturer.native_handle());
  }

 private:
  std::shared_ptr<FakeNativeState> state_;
};

// What reached the sink.
struct SinkLog {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<VideoFrame> frames;
  int calls = 0;

  bool wait_for(int count, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, limit, [&] { return calls >= count; });
  }
};

FrameSink sink_into(const std::shared_ptr<SinkLog>& log) {
  return [log](VideoFrame frame) {
    std::lock_guard lock(log->mutex);
    ++log->calls;
    log->frames.push_back(std::move(frame));
    log->arrived.notify_all();
  };
}

OrvelIosDeviceEntry entry(std::string_view id, std::string_view name) {
  OrvelIosDeviceEntry e{};
  std::memcpy(e.unique_id, id.data(), std::min(id.size(), sizeof e.unique_id));
  std::memcpy(e.name, name.data(), std::min(name.size(), sizeof e.name));
  return e;
}

SessionClock clock_started_ago(uint64_t seconds) {
  return SessionClock(ClockInstant::from_ns(ClockInstant::now().as_ns() - seconds * kSecond));
}

class IosCaptureTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeNativeState> state = std::make_shared<FakeNativeState>();
  std::shared_ptr<FakeNativeLayer> native = std::make_shared<FakeNativeLayer>(state);
  std::shared_ptr<SinkLog> log = std::make_shared<SinkLog>();
};

// ---------------------------------------------------------------------------
// Listing

TEST_F(IosCaptureTest, ListReadsAtMostSixteenEntriesAndSkipsThoseWithoutId) {
  for (int i = 0; i < 20; ++i)
    state->devices.push_back(entry("id-" + std::to_string(i), "Phone " + std::to_string(i)));
  state->devices[3] = entry("", "No id");
  state->devices[5] = entry("id-5", "\xFFiPad");                // not UTF-8
  state->devices[7] = entry(std::string(256, 'a'), "Full id");  // no terminating 0
  state->list_result = 20;                                      // a native side that reports all it has

  CaptureResult<std::vector<IosDeviceInfo>> devices = list_ios_devices(native);
  ASSERT_TRUE(devices);
  EXPECT_EQ(state->call_log(), (std::vector<std::string>{"allow", "warmup", "list"}));
  EXPECT_EQ(state->list_capacity, 16);
  EXPECT_TRUE(state->list_buffer_was_zeroed);
  ASSERT_EQ(devices->size(), 15u);
  EXPECT_EQ((*devices)[0], (IosDeviceInfo{"id-0", "Phone 0"}));
  EXPECT_EQ((*devices)[3], (IosDeviceInfo{"id-4", "Phone 4"}));
  EXPECT_EQ((*devices)[4], (IosDeviceInfo{"id-5", "\uFFFDiPad"}));
  EXPECT_EQ((*devices)[6], (IosDeviceInfo{std::string(256, 'a'), "Full id"}));
  EXPECT_EQ(devices->back(), (IosDeviceInfo{"id-15", "Phone 15"}));
}

TEST_F(IosCaptureTest, NegativeCountIsAnError) {
  state->list_result = -1;
  CaptureResult<std::vector<IosDeviceInfo>> devices = list_ios_devices(native);
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error(), CaptureError::target_unavailable("failed to enumerate iOS devices"));
}

TEST_F(IosCaptureTest, WarmupListsOnceInTheBackground) {
  warmup_ios_devices(native);
  std::unique_lock lock(state->mutex);
  ASSERT_TRUE(state->changed.wait_for(lock, 3s, [&] { return state->calls.size() >= 5; }));
  EXPECT_EQ(state->calls, (std::vector<std::string>{"allow", "warmup", "allow", "warmup", "list"}));
}

// ---------------------------------------------------------------------------
// Starting

TEST_F(IosCaptureTest, IdWithZeroByteFailsBeforeAnyNativeCall) {
  MacIosDeviceCapturer capturer(std::string("abc\0def", 7), SessionClock::starting_now(), native);
  CaptureResult<> started = capturer.start_frames(sink_into(log));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), CaptureError::target_unavailable("device id contains invalid characters"));
  EXPECT_TRUE(state->call_log().empty());
  EXPECT_FALSE(capturer.capture_rect());
}

TEST_F(IosCaptureTest, NativeStartFailuresCarryTheNativeMessage) {
  struct Case {
    std::string native_message;
    std::string detail;
  };
  const std::string long_message(600, 'x');
  const Case cases[] = {
      {kNotFound, kNotFound},
      {"", "could not start iOS device capture"},
      {long_message, std::string(511, 'x')},  // cut to the buffer
  };
  for (const Case& c : cases) {
    auto s = std::make_shared<FakeNativeState>();
    s->start_failure = c.native_message;
    MacIosDeviceCapturer capturer("00008110-0001", SessionClock::starting_now(),
                                  std::make_shared<FakeNativeLayer>(s));
    CaptureResult<> started = capturer.start_frames(sink_into(log));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), CaptureError::target_unavailable(c.detail));
    EXPECT_EQ(s->call_log(), (std::vector<std::string>{"allow", "warmup", "start"}));
    EXPECT_EQ(s->started_id, "00008110-0001");
    EXPECT_EQ(s->error_capacity, 512u);
    EXPECT_TRUE(s->error_buffer_was_zeroed);
    EXPECT_EQ(capturer.native_handle(), nullptr);
    EXPECT_FALSE(capturer.capture_rect());
    EXPECT_FALSE(capturer.has_frame());
  }
}

TEST_F(IosCaptureTest, StartWaitsForTheFirstFrameAndTheRectFollowsTheFrames) {
  state->first_delay = 150ms;
  state->frames = {{0, 5}, {1080, 1920}};  // a frame without width is ignored
  MacIosDeviceCapturer capturer("dev", clock_started_ago(2), native);
  EXPECT_FALSE(capturer.capture_rect());

  auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(capturer.start_frames(sink_into(log)));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 150ms);
  EXPECT_TRUE(capturer.has_frame());
  EXPECT_TRUE(capturer.is_running());
  EXPECT_EQ(capturer.capture_rect(), (CaptureRect{0, 0, 1080, 1920}));

  // The device turns: the rectangle follows the latest frame.
  state->push_frame({1920, 1080});
  ASSERT_TRUE(log->wait_for(2));
  EXPECT_EQ(capturer.capture_rect(), (CaptureRect{0, 0, 1920, 1080}));
  {
    std::lock_guard lock(log->mutex);
    ASSERT_EQ(log->frames.size(), 2u);
    for (const VideoFrame& frame : log->frames) {
      ASSERT_NE(frame.pixel_buffer, nullptr);
      auto* plane = static_cast<const OrvelPixelBuffer*>(frame.pixel_buffer);
      EXPECT_EQ(static_cast<uint32_t>(plane->width), frame.width);
      EXPECT_EQ(static_cast<uint32_t>(plane->height), frame.height);
      EXPECT_TRUE(frame.data.empty());
      EXPECT_TRUE(frame.release);
      EXPECT_GE(frame.t_ns, 2 * kSecond);
      EXPECT_LT(frame.t_ns, 60 * kSecond);
    }
    EXPECT_EQ(log->frames[1].width, 1920u);
    // The empty frame was released at once; the others are held by the sink.
    EXPECT_EQ(state->buffers_made - state->buffers_released, 2);
    log->frames.clear();
  }
  EXPECT_EQ(state->buffers_made, state->buffers_released);

  // The session polls the device; a failure shows as not running.
  FakeNativeLayer::session_of(capturer)->failed = true;
  EXPECT_FALSE(capturer.is_running());

  EXPECT_TRUE(capturer.stop());
  EXPECT_EQ(capturer.native_handle(), nullptr);
  EXPECT_FALSE(capturer.has_frame());
  EXPECT_FALSE(capturer.is_running());
  EXPECT_EQ(capturer.capture_rect(), ios::kAssumedRect);
  EXPECT_EQ(state->call_log().back(), "stop");
  EXPECT_TRUE(capturer.stop());  // again: nothing to stop
  EXPECT_EQ(std::count(state->calls.begin(), state->calls.end(), "stop"), 1);
}

TEST_F(IosCaptureTest, StartWhileRunningKeepsTheRunningSession) {
  state->frames = {{1170, 2532}};
  MacIosDeviceCapturer capturer("dev", SessionClock::starting_now(), native);
  ASSERT_TRUE(capturer.start_frames(sink_into(log)));
  OrvelIosCapture* running = capturer.native_handle();

  auto second = std::make_shared<SinkLog>();
  ASSERT_TRUE(capturer.start_frames(sink_into(second)));
  EXPECT_EQ(capturer.native_handle(), running);
  EXPECT_EQ(second.use_count(), 1);  // the new sink was dropped
  state->push_frame({1170, 2532});
  ASSERT_TRUE(log->wait_for(2));
  EXPECT_EQ(second->calls, 0);
  EXPECT_EQ(std::count(state->calls.begin(), state->calls.end(), "start"), 1);
}

TEST_F(IosCaptureTest, DeviceLostBeforeTheFirstFrame) {
  state->fail_when_out_of_frames = true;
  MacIosDeviceCapturer capturer("dev", SessionClock::starting_now(), native);
  CaptureResult<> started = capturer.start_frames(sink_into(log));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            CaptureError::target_unavailable("iOS device disconnected before the first frame arrived"));
  EXPECT_EQ(capturer.native_handle(), nullptr);
  EXPECT_EQ(state->call_log().back(), "stop");
  EXPECT_FALSE(capturer.has_frame());
  // The rectangle assumed at the start stays.
  EXPECT_EQ(capturer.capture_rect(), ios::kAssumedRect);
}

TEST_F(IosCaptureTest, DeviceThatSendsNoVideoTimesOut) {
  MacIosDeviceCapturer capturer("dev", SessionClock::starting_now(), native, 300ms);
  auto asked = std::chrono::steady_clock::now();
  CaptureResult<> started = capturer.start_frames(sink_into(log));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(),
            "capture target unavailable: no video from the iOS device. Unlock it, tap Trust This Computer, "
            "then try "
            "again");
  EXPECT_EQ(capturer.native_handle(), nullptr);
  EXPECT_EQ(state->call_log().back(), "stop");
  EXPECT_EQ(log.use_count(), 1);  // the sink went with the frame context
}

TEST_F(IosCaptureTest, SinkThatThrowsIsNotCalledAgainAndFramesAreStillReleased) {
  state->frames = {{100, 200}};
  auto calls = std::make_shared<std::atomic<int>>(0);
  MacIosDeviceCapturer capturer("dev", SessionClock::starting_now(), native);
  ASSERT_TRUE(capturer.start_frames([calls](VideoFrame) {
    ++*calls;
    throw std::runtime_error("sink broke");
  }));
  for (int i = 0; i < 3; ++i) state->push_frame({100, 200});
  std::unique_lock lock(state->mutex);
  ASSERT_TRUE(state->changed.wait_for(lock, 3s, [&] { return state->frames.empty(); }));
  lock.unlock();
  EXPECT_TRUE(capturer.stop());
  EXPECT_EQ(*calls, 1);
  EXPECT_EQ(state->buffers_made, 4);
  EXPECT_EQ(state->buffers_released, 4);
}

TEST_F(IosCaptureTest, DroppingTheCapturerStopsTheNativeCapture) {
  state->frames = {{10, 10}};
  {
    MacIosDeviceCapturer capturer("dev", SessionClock::starting_now(), native);
    ASSERT_TRUE(capturer.start_frames(sink_into(log)));
  }
  EXPECT_EQ(state->call_log().back(), "stop");
}

// ---------------------------------------------------------------------------
// The native layer of this system

TEST(IosNativeLayer, FindsNoDevices) {
  CaptureResult<std::vector<IosDeviceInfo>> devices = list_ios_devices();
  ASSERT_TRUE(devices);
  EXPECT_TRUE(devices->empty());
  EXPECT_EQ(orvel_ios_list_devices(nullptr, 0), 0);
  OrvelIosDeviceEntry entries[2]{};
  EXPECT_EQ(orvel_ios_list_devices(entries, 2), 0);
  EXPECT_FALSE(orvel_ios_capture_is_running(nullptr));
  orvel_ios_capture_stop(nullptr);
  orvel_ios_allow_screen_capture_devices();
  orvel_ios_warmup_devices();
}

void ignore_frame(void*, OrvelIosPixelBuffer* buffer, int32_t, int32_t) { buffer->release(buffer); }

TEST(IosNativeLayer, StartWithoutIdOrCallbackIsRefused) {
  struct Case {
    const char* id;
    OrvelIosFrameCallback callback;
  };
  const Case cases[] = {{nullptr, &ignore_frame}, {"", &ignore_frame}, {"dev", nullptr}};
  for (const Case& c : cases) {
    char error[512] = {};
    EXPECT_EQ(orvel_ios_capture_start(c.id, c.callback, nullptr, error, sizeof error), nullptr);
    EXPECT_STREQ(error, "缺少设备 id 或回调");
  }
}

TEST(IosNativeLayer, CapturerReportsTheDeviceAsNotFound) {
  MacIosDeviceCapturer capturer("00008110-000A1B2C3D4E5F6", SessionClock::starting_now());
  auto log = std::make_shared<SinkLog>();
  CaptureResult<> started = capturer.start_frames(sink_into(log));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "capture target unavailable: " + kNotFound);
  EXPECT_EQ(capturer.native_handle(), nullptr);
  EXPECT_FALSE(capturer.capture_rect());
  EXPECT_TRUE(capturer.stop());
}

TEST(IosNativeRules, WhichDevicesCount) {
  using ios_native::CandidateDevice;
  struct Case {
    CandidateDevice device;
    bool listed;
  };
  const Case cases[] = {
      {{"a", "Anna's iPhone", false, true}, true},
      {{"b", "ANNA'S IPHONE", false, false}, true},  // the name test ignores case
      {{"c", "iPad Pro", false, false}, true},
      {{"d", "iPod touch", false, false}, true},
      {{"e", "Capture card", false, true}, true},  // muxed media is enough
      {{"f", "Capture card", false, false}, false},
      {{"g", "Anna's iPhone", true, true}, false},  // a continuity camera
      {{"h", "iPhone DESK VIEW Camera", false, true}, false},
      {{"i", "iphone continuity camera", false, true}, false},
      {{"j", "", false, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ios_native::is_ios_device(c.device), c.listed) << c.device.name;

  std::vector<std::vector<CandidateDevice>> sources = {
      {{"1", "iPhone A", false, false}, {"", "iPhone without id", false, true}},
      {{"2", "Webcam", false, false}, {"1", "iPhone A again", false, true}, {"3", "iPad", false, false}},
  };
  std::vector<CandidateDevice> kept = ios_native::select_ios_devices(sources);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].name, "iPhone A");
  EXPECT_EQ(kept[1].unique_id, "3");
}

TEST(IosNativeRules, EntriesAndErrorBuffers) {
  std::vector<ios_native::CandidateDevice> devices = {
      {"1", "", false, true},
      {std::string(300, 'u'), std::string(300, 'n'), false, true},
      {"3", "x", false, true}};
  OrvelIosDeviceEntry entries[2];
  std::memset(entries, 0x7F, sizeof entries);
  ASSERT_EQ(ios_native::fill_device_entries(devices, entries, 2), 2);
  EXPECT_STREQ(entries[0].unique_id, "1");
  EXPECT_STREQ(entries[0].name, "iOS 设备");
  EXPECT_EQ(entries[0].name[sizeof entries[0].name - 1], 0);  // zeroed before filling
  EXPECT_EQ(std::string(entries[1].unique_id), std::string(255, 'u'));
  EXPECT_EQ(std::string(entries[1].name), std::string(255, 'n'));

  char buffer[8];
  std::memset(buffer, 'z', sizeof buffer);
  ios_native::copy_error(buffer, 5, "abcdefgh");
  EXPECT_STREQ(buffer, "abcd");
  ios_native::copy_error(buffer, 1, "abc");
  EXPECT_EQ(buffer[0], 0);
  ios_native::copy_error(nullptr, 8, "abc");
  char wide[64] = {};
  ios_native::copy_error(wide, sizeof wide, "");
  EXPECT_STREQ(wide, "未知错误");
}

}  // namespace
}  // namespace orvel_capture
