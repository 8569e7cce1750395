// The live session and its thread without a display or a sound server: the
// pure pieces (disk-space demand, pause bookkeeping, the iOS watchdog,
// bundle size and discarding), start failures, and whole takes of the two
// sources that work here only through stand-ins (a camera and an iPhone),
// into real bundles with real movies and a real events database.
#include "app/recording/live_session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/live_fakes.hpp"
#include "app/recording/disk_room.hpp"
#include "app/recording/recovery.hpp"
#include "bundle_query.hpp"
#include "core/session_writer.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel_app::live;
using orvel_capture::LiveSource;
using orvel_capture::TrackKind;
using orvel_core::Pause;
using orvel_core::SessionManifest;
using orvel_core::TrackEntry;

// ---------------------------------------------------------------------------
// Helpers

std::optional<SessionManifest> read_session(const fs::path& bundle) {
  std::string text = test_support::read_file(bundle / "session.json");
  if (text.empty()) return std::nullopt;
  auto parsed = orvel_core::parse_session_json(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Threads of this process named "orvel-live".
int live_threads() {
  int count = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::string comm = test_support::read_file(task.path() / "comm");
    if (comm == "orvel-live\n") ++count;
  }
  return count;
}

// Waits for `done` to hold; the time-out only ends a wait that would never
// succeed, so it is generous for a loaded two-core machine.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

void write_text(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// Waits until `session` shows its pause taken: the recorded time stands still
// while the camera serves `frames` more frames. Gives the recorded time then.
std::optional<uint64_t> wait_paused(LiveSession& session, live_fakes::CameraControl& camera,
                                    uint64_t frames = 8) {
  std::optional<uint64_t> still;
  const bool paused = eventually([&] {
    const uint64_t before = session.telemetry().recorded_ms;
    const uint64_t served = camera.frames_served;
    if (!eventually([&] { return camera.frames_served >= served + frames; })) return false;
    if (session.telemetry().recorded_ms != before) return false;
    still = before;
    return true;
  });
  return paused ? still : std::nullopt;
}

// A scratch recordings folder and a private configuration folder (the
// session restores the desktop clean-up from there when it ends).
class LiveSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { test_support::set_env("XDG_CONFIG_HOME", (dir_ / "config").string()); }
  // A dropped take finishes on its own; it must be done before its folder goes.
  void TearDown() override { EXPECT_TRUE(wait_for_takes()); }

  // A take of the stand-in camera only: no display and no sound server needed.
  LiveConfig camera_config(const std::string& name = "cam.pelmora") {
    LiveConfig config;
    config.bundle = dir_ / name;
    config.source = LiveSource::Display{0};
    config.planned_length = 10s;
    config.record_screen = false;
    config.record_camera = true;
    return config;
  }
  LivePlatform camera_platform() {
    LivePlatform platform;
    platform.camera = std::make_shared<live_fakes::FakeCameraLibrary>(camera_);
    return platform;
  }

  LiveConfig ios_config(const std::string& name = "phone.pelmora") {
    LiveConfig config;
    config.bundle = dir_ / name;
    config.source = LiveSource::IosDevice{"00008101-000A1B2C3D4E"};
    config.planned_length = 10s;
    config.record_system_audio = true;  // not a track of an iOS take
    return config;
  }
  LivePlatform ios_platform() {
    LivePlatform platform;
    platform.ios = std::make_shared<live_fakes::FakeIosLayer>(ios_);
    platform.ios_first_frame_wait = 2s;
    platform.ios_silence_limit = 600ms;
    return platform;
  }

  test_support::EnvGuard env_{"XDG_CONFIG_HOME"};
  test_support::TempDir dir_{"live"};
  std::shared_ptr<live_fakes::CameraControl> camera_ = std::make_shared<live_fakes::CameraControl>();
  std::shared_ptr<live_fakes::IosControl> ios_ = std::make_shared<live_fakes::IosControl>();
};

// ---------------------------------------------------------------------------
// Pure pieces

TEST(LiveDiskDemand, FollowsTheEncoderBitRateAndTheAudioTracks) {
  // 1920x1080 at 60 fps encodes at 10 Mbit/s (1,250,000 bytes a second),
  // 3840x2160 at the 36 Mbit/s ceiling; each audio track adds 192,000.
  // A quarter more, and 64 MiB of margin.
  struct Case {
    const char* what;
    std::optional<std::chrono::milliseconds> planned;
    bool screen, mic, sys, ios;
    std::pair<uint32_t, uint32_t> canvas;
    uint64_t expected;
  };
  const std::pair<uint32_t, uint32_t> hd{1920, 1080};
  const Case cases[] = {
      // Without a planned length a take asks only for its first seconds.
      {"no planned length, both audio tracks", std::nullopt, true, true, true, false, hd, kLeastStartBytes},
      {"no planned length, a 4K display",
       std::nullopt,
       true,
       false,
       false,
       false,
       {3840, 2160},
       kLeastStartBytes},
      {"ten minutes, both audio tracks", 600s, true, true, true, false, hd, 1'292'608'864},
      {"ten minutes, no audio", 600s, true, false, false, false, hd, 1'004'608'864},
      {"system audio is no track of an iOS take", 600s, true, false, true, true, hd, 1'004'608'864},
      {"a 4K display at the bit rate ceiling", 600s, true, false, false, false, {3840, 2160}, 3'442'108'864},
      {"system audio alone", 600s, false, false, true, false, hd, 211'108'864},
      {"partial seconds are dropped", 10'999ms, true, true, false, false, hd, 85'133'864},
      {"a negative length asks for nothing", -5s, true, true, true, false, hd, 0},
      {"an absurd length saturates", std::chrono::milliseconds(INT64_MAX), true, true, true, false, hd,
       UINT64_MAX},
  };
  for (const Case& c : cases) {
    LiveConfig config;
    config.planned_length = c.planned;
    config.record_screen = c.screen;
    config.record_mic = c.mic;
    config.record_system_audio = c.sys;
    if (c.ios) config.source = LiveSource::IosDevice{"x"};
    EXPECT_EQ(required_disk_bytes(config, c.canvas), c.expected) << c.what;
  }
  // Ten minutes of 1080p with system audio ask for about 1.2 GB, not the
  // 4.6 GB of a fixed 7.5 MB a second.
  LiveConfig take;
  take.record_system_audio = true;
  take.planned_length = 600s;
  EXPECT_LT(required_disk_bytes(take), 1'300'000'000u);
}

// The minutes the bar shows and whether the start check lets a take start
// come from one rule: a take of the minutes shown always starts, and a
// refused take is never promised ten minutes.
TEST(LiveDiskRoom, MinutesAndStartFollowOneRule) {
  constexpr uint64_t hd = 1'250'000;              // 10 Mbit/s
  constexpr uint64_t ten_min_hd = 1'004'608'864;  // 750 MB x1.25 + 64 MiB
  constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* what;
    uint64_t free, bytes_per_second;
    std::optional<std::chrono::seconds> planned;  // none: no planned length
    DiskRoom want;
  };
  const Case cases[] = {
      {"100 MB: no minute, refused", 100ull << 20, hd, 600s, {ten_min_hd, 0, false}},
      {"no free space", 0, hd, 600s, {ten_min_hd, 0, false}},
      {"less than the margin", (64ull << 20) - 1, hd, 600s, {ten_min_hd, 0, false}},
      {"exactly ten minutes", ten_min_hd, hd, 600s, {ten_min_hd, 10, true}},
      {"a byte short of ten minutes", ten_min_hd - 1, hd, 600s, {ten_min_hd, 9, false}},
      {"4K in 2 GB: five minutes, refused", 2'000'000'000, 4'500'000, 600s, {3'442'108'864, 5, false}},
      {"a planned minute", 160'858'864, hd, 60s, {160'858'864, 1, true}},
      {"a planned length of none", 0, hd, 0s, {0, 0, true}},
      // A take of no planned length starts on a disk that holds its first
      // seconds, whatever the minutes.
      {"no planned length, first seconds", kLeastStartBytes, hd, std::nullopt, {kLeastStartBytes, 0, true}},
      {"no planned length, a byte short",
       kLeastStartBytes - 1,
       hd,
       std::nullopt,
       {kLeastStartBytes, 0, false}},
      {"no planned length, 440 MB", 440'000'000, hd, std::nullopt, {kLeastStartBytes, 3, true}},
      {"a rate past any disk", 1ull << 40, max, 600s, {max, 0, false}},
  };
  for (const Case& c : cases) {
    const DiskRoom got = disk_room(c.free, c.bytes_per_second, c.planned);
    EXPECT_EQ(got.need, c.want.need) << c.what;
    EXPECT_EQ(got.minutes, c.want.minutes) << c.what;
    EXPECT_EQ(got.starts, c.want.starts) << c.what;
    if (c.planned == 600s) {
      EXPECT_EQ(got.starts, got.minutes >= 10) << c.what;
    }
  }
  // The start check asks for the same bytes.
  LiveConfig take;
  take.record_system_audio = true;
  EXPECT_EQ(required_disk_bytes(take), disk_room(0, take_bytes_per_second(take, {1920, 1080})).need);
}

TEST(LivePauseLog, RemovesPausedTimeFromTheRecordedLength) {
  PauseLog log;
  log.pause(10'000);
  log.pause(12'000);  // repeated: ignored
  EXPECT_EQ(log.recorded_ms(13'000), 10'000u);
  log.resume(15'000);
  log.resume(16'000);  // repeated: ignored
  EXPECT_EQ(log.recorded_ms(20'000), 15'000u);
  EXPECT_EQ(log.pauses(), (std::vector<Pause>{{10'000, 15'000}}));
}

TEST(LivePauseLog, StopWhilePausedClosesTheOpenPause) {
  PauseLog log;
  log.pause(1'000);
  log.resume(2'000);
  log.pause(5'000);
  EXPECT_EQ(log.recorded_ms(8'000), 4'000u);
  log.close(8'000);
  EXPECT_FALSE(log.paused());
  EXPECT_EQ(log.pauses(), (std::vector<Pause>{{1'000, 2'000}, {5'000, 8'000}}));
  log.close(9'000);  // nothing open: nothing changes
  EXPECT_EQ(log.pauses().size(), 2u);
}

TEST(LiveIosWatchdog, CallsADeviceLostOnSilenceOrAStoppedCapture) {
  using Clock = IosWatchdog::Clock;
  const Clock::time_point t0{};
  bool running = true;
  auto is_running = [&] { return running; };

  IosWatchdog dog(4000ms);
  EXPECT_FALSE(dog.lost(0, t0, is_running)) << "no frame yet";
  EXPECT_FALSE(dog.lost(0, t0 + 10s, is_running)) << "silence before the first frame is not a loss";
  EXPECT_FALSE(dog.lost(5, t0 + 10s, is_running));
  EXPECT_FALSE(dog.lost(5, t0 + 13'999ms, is_running));
  EXPECT_TRUE(dog.lost(5, t0 + 14s, is_running)) << "4 s without a new frame";
  EXPECT_FALSE(dog.lost(6, t0 + 15s, is_running)) << "frames again";

  running = false;
  EXPECT_TRUE(dog.lost(7, t0 + 15'100ms, is_running)) << "the capture itself ended";
}

TEST(LiveBundleFiles, SizeCountsFilesAndSubfoldersButNotLinkTargets) {
  test_support::TempDir dir("live-size");
  write_text(dir / "a", std::string(1000, 'a'));
  fs::create_directory(dir / "sub");
  write_text(dir / "sub" / "b", std::string(234, 'b'));
  write_text(dir.path().parent_path() / (dir.path().filename().string() + "-big"), std::string(100'000, 'c'));
  const std::string target = "../" + dir.path().filename().string() + "-big";
  fs::create_symlink(target, dir / "link");
  EXPECT_EQ(bundle_size(dir.path()), 1000 + 234 + target.size());
  EXPECT_EQ(bundle_size(dir / "missing"), 0u);
  fs::remove(dir.path().parent_path() / (dir.path().filename().string() + "-big"));
}

TEST(LiveBundleFiles, DiscardKeepsOnlyTheTitleWhenAsked) {
  test_support::TempDir dir("live-discard");
  for (bool keep : {true, false}) {
    const fs::path bundle = dir / (keep ? "kept.pelmora" : "gone.pelmora");
    fs::create_directories(bundle / "inner");
    write_text(bundle / "name.json", "{\"title\":\"Demo\"}");
    write_text(bundle / "events.sqlite", "x");
    write_text(bundle / "inner" / "f", "y");
    discard_bundle(keep, bundle);
    if (keep) {
      EXPECT_EQ(test_support::read_file(bundle / "name.json"), "{\"title\":\"Demo\"}");
      EXPECT_EQ(std::distance(fs::directory_iterator(bundle), fs::directory_iterator()), 1);
    } else {
      EXPECT_FALSE(fs::exists(bundle));
    }
  }
  discard_bundle(false, dir / "never-made.pelmora");  // nothing to do, no failure
}

// ---------------------------------------------------------------------------
// Start failures

TEST_F(LiveSessionTest, NotEnoughDiskSpaceFailsBeforeAnythingIsMade) {
  LiveConfig config = camera_config();
  config.planned_length = std::chrono::hours(24 * 365 * 100);
  auto session = LiveSession::start(std::move(config), camera_platform());
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().starts_with("not enough disk space: need ")) << session.error();
  EXPECT_NE(session.error().find(" bytes, "), std::string::npos);
  EXPECT_TRUE(session.error().ends_with(" available")) << session.error();
  EXPECT_FALSE(fs::exists(dir_ / "cam.pelmora"));
  EXPECT_EQ(live_threads(), 0) << "no thread remains";
}

TEST_F(LiveSessionTest, BundleThatCannotBeCreatedIsAnIoError) {
  write_text(dir_ / "file", "not a folder");
  LiveConfig config = camera_config();
  config.bundle = dir_ / "file" / "take.pelmora";
  auto session = LiveSession::start(std::move(config), camera_platform());
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().starts_with("I/O error: ")) << session.error();
  EXPECT_EQ(camera_->frames_served, 0u) << "no capturer was started";
}

TEST_F(LiveSessionTest, UnopenableEventsDatabaseLeavesTheBundleAsItWas) {
  LiveConfig config = camera_config();
  fs::create_directories(config.bundle / "events.sqlite");  // a folder where the database goes
  write_text(config.bundle / "name.json", "{}");
  auto session = LiveSession::start(config, camera_platform());
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().starts_with("event database error: ")) << session.error();
  EXPECT_TRUE(fs::is_directory(config.bundle / "events.sqlite"));
  EXPECT_TRUE(fs::exists(config.bundle / "name.json"));
  EXPECT_FALSE(fs::exists(config.bundle / ".recording"));
}

TEST_F(LiveSessionTest, CapturerStartFailureEmptiesTheBundleButKeepsItsTitle) {
  ios_->start_failure = "device is locked";
  for (bool keep_title : {true, false}) {
    LiveConfig config = ios_config(keep_title ? "kept.pelmora" : "gone.pelmora");
    config.keep_title = keep_title;
    fs::create_directories(config.bundle);
    write_text(config.bundle / "name.json", "{\"title\":\"Again\"}");
    write_text(config.bundle / "screen.mov", "old take");
    auto session = LiveSession::start(config, ios_platform());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "capture target unavailable: device is locked");
    if (keep_title) {
      EXPECT_EQ(test_support::read_file(config.bundle / "name.json"), "{\"title\":\"Again\"}");
      EXPECT_EQ(std::distance(fs::directory_iterator(config.bundle), fs::directory_iterator()), 1);
    } else {
      EXPECT_FALSE(fs::exists(config.bundle));
    }
  }
}

// ---------------------------------------------------------------------------
// Whole takes

TEST_F(LiveSessionTest, CameraTakeWritesMovieTimesAndSession) {
  auto session = LiveSession::start(camera_config(), camera_platform());
  ASSERT_TRUE(session) << session.error();
  const LiveTelemetry first = session->telemetry();
  EXPECT_EQ(first.recorded_ms, 0u);
  EXPECT_EQ(first.bundle_bytes, 0u);
  EXPECT_FALSE(first.camera_failed);
  EXPECT_TRUE(fs::exists(dir_ / "cam.pelmora" / ".recording"));
  auto refused = orvel_app::recovery::recover_recording(dir_ / "cam.pelmora");
  EXPECT_FALSE(refused) << "crash recovery leaves a running take alone";

  // The preview slot fills with a reduced copy of the 640x480 frames.
  const SharedCameraPreview preview = session->camera_preview();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(preview->mutex);
    return preview->image.has_value();
  }));
  {
    std::lock_guard lock(preview->mutex);
    EXPECT_EQ(preview->image->width, 320u);
    EXPECT_EQ(preview->image->height, 240u);
  }
  ASSERT_TRUE(eventually([&] { return session->telemetry().recorded_ms >= 500; }));

  auto result = session->stop();
  ASSERT_TRUE(result) << result.error();
  const fs::path bundle = dir_ / "cam.pelmora";
  EXPECT_EQ(result->bundle, bundle);
  EXPECT_GT(result->camera_frames, 0u);
  EXPECT_EQ(result->screen_frames, 0u);
  EXPECT_GE(result->duration, 500ms);
  EXPECT_EQ(result->bundle_bytes, bundle_size(bundle));

  EXPECT_TRUE(fs::exists(bundle / "camera.mov"));
  EXPECT_FALSE(fs::exists(bundle / "screen.mov"));
  EXPECT_FALSE(fs::exists(bundle / ".recording"));
  EXPECT_EQ(bundle_test::query(bundle, "SELECT COUNT(*) FROM video_samples WHERE track = 'camera'"),
            static_cast<int64_t>(result->camera_frames));
  EXPECT_EQ(bundle_test::query(bundle, "SELECT MAX(idx) + 1 FROM video_samples WHERE track = 'camera'"),
            static_cast<int64_t>(result->camera_frames));
  EXPECT_EQ(bundle_test::query(bundle, "SELECT encode_fps FROM timeline_meta WHERE track = 'camera'"), 30);

  auto manifest = read_session(bundle);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->format_version, 4u);
  EXPECT_EQ(manifest->canvas_width, 1920u);
  EXPECT_EQ(manifest->canvas_height, 1080u);
  EXPECT_EQ(manifest->capture_rect, (orvel_capture::CaptureRect{0, 0, 1920, 1080}));
  EXPECT_EQ(manifest->tracks, (std::vector<TrackEntry>{{TrackKind::Camera, "camera.mov"}}));
  EXPECT_FALSE(manifest->from_ios_device);

  EXPECT_TRUE(session->telemetry().finished);
  EXPECT_FALSE(session->send(LiveCommand::pause())) << "the ended thread refuses commands";
  auto again = session->stop();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "session already ended");
  EXPECT_EQ(live_threads(), 0);
}

TEST_F(LiveSessionTest, PausesLandInSessionAndLeaveCaptureRunning) {
  auto session = LiveSession::start(camera_config(), camera_platform());
  ASSERT_TRUE(session) << session.error();
  // The camera's movie opens on its first frame, which can take a while on a
  // busy machine; pausing starts once frames flow.
  ASSERT_TRUE(eventually([&] { return camera_->frames_served >= 5; }));

  ASSERT_TRUE(session->send(LiveCommand::pause()));
  ASSERT_TRUE(session->send(LiveCommand::pause()));  // repeated: ignored
  // Paused: the recorded time stands still while the camera goes on.
  const std::optional<uint64_t> held = wait_paused(*session, *camera_, 15);
  ASSERT_TRUE(held) << "pausing does not stop the camera, and the recorded time stops";
  ASSERT_TRUE(session->send(LiveCommand::resume()));
  ASSERT_TRUE(eventually([&] { return session->telemetry().recorded_ms > *held; }));
  ASSERT_TRUE(session->send(LiveCommand::pause()));  // stopped while paused
  ASSERT_TRUE(wait_paused(*session, *camera_));
  auto result = session->stop();
  ASSERT_TRUE(result) << result.error();

  auto manifest = read_session(result->bundle);
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->pauses.size(), 2u);
  const Pause& first = manifest->pauses[0];
  const Pause& second = manifest->pauses[1];
  EXPECT_GT(first.end_ms, first.start_ms);
  EXPECT_GE(second.start_ms, first.end_ms);
  EXPECT_GT(second.end_ms, second.start_ms);
  // The recorded length leaves the pauses out: it is the time before the
  // first pause and between the two.
  const auto recorded = std::chrono::duration_cast<std::chrono::milliseconds>(result->duration).count();
  EXPECT_GE(static_cast<uint64_t>(recorded), *held);
  const int64_t last_frame_ms = bundle_test::query(
      result->bundle, "SELECT MAX(t_ns) / 1000000 FROM video_samples WHERE track = 'camera'");
  const uint64_t paused = first.end_ms - first.start_ms + second.end_ms - second.start_ms;
  EXPECT_LE(static_cast<uint64_t>(recorded),
            static_cast<uint64_t>(last_frame_ms) + 1000 - std::min<uint64_t>(paused, 1000))
      << "the pauses are not counted";
  EXPECT_GT(bundle_test::query(
                result->bundle,
                "SELECT COUNT(*) FROM video_samples WHERE track = 'camera' AND t_ns / 1000000 BETWEEN " +
                    std::to_string(first.start_ms) + " AND " + std::to_string(first.end_ms)),
            0)
      << "frames taken while paused are in the movie";
}

TEST_F(LiveSessionTest, CameraSwitchedOffWritesNoFrames) {
  auto session = LiveSession::start(camera_config(), camera_platform());
  ASSERT_TRUE(session) << session.error();
  const SharedCameraPreview preview = session->camera_preview();
  auto preview_filled = [&] {
    std::lock_guard lock(preview->mutex);
    return preview->image.has_value();
  };
  auto empty_preview = [&] {
    std::lock_guard lock(preview->mutex);
    preview->image.reset();
  };
  ASSERT_TRUE(eventually(preview_filled)) << "the camera runs";
  ASSERT_TRUE(session->send(LiveCommand::set_camera_enabled(false)));
  // The switch is taken once an emptied preview stays empty over ten frames.
  ASSERT_TRUE(eventually([&] {
    empty_preview();
    const uint64_t served = camera_->frames_served;
    return eventually([&] { return camera_->frames_served >= served + 10; }) && !preview_filled();
  })) << "an off camera does not refill the preview";
  // A stretch of the take without camera frames, measured in recorded time.
  const uint64_t off_at = session->telemetry().recorded_ms;
  ASSERT_TRUE(eventually([&] { return session->telemetry().recorded_ms >= off_at + 1000; }));
  auto result = session->stop();
  ASSERT_TRUE(result) << result.error();
  const int64_t last_ms = bundle_test::query(
      result->bundle, "SELECT MAX(t_ns) / 1000000 FROM video_samples WHERE track = 'camera'");
  // The recorded time went on for a second after the switch was seen taken;
  // the telemetry may lag by a tick, so half of that second is the bound.
  const auto end_ms = std::chrono::duration_cast<std::chrono::milliseconds>(result->duration).count();
  EXPECT_LT(last_ms + 500, end_ms) << "no camera frame after the switch was taken";
}

TEST_F(LiveSessionTest, CameraThatFailsToOpenIsReportedAndTheTakeGoesOn) {
  camera_->fail_open = true;
  auto session = LiveSession::start(camera_config(), camera_platform());
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(eventually([&] { return session->telemetry().camera_failed; }));
  const LiveTelemetry status = session->telemetry();
  ASSERT_TRUE(status.camera_error);
  EXPECT_TRUE(status.camera_error->starts_with("camera did not open: capture target unavailable: "))
      << *status.camera_error;
  EXPECT_NE(status.camera_error->find("camera is in use by another application"), std::string::npos);
  EXPECT_FALSE(status.last_error) << "a camera failure is not the take's error";

  auto result = session->stop();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->camera_frames, 0u);
  auto manifest = read_session(result->bundle);
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->tracks.empty());
  EXPECT_FALSE(fs::exists(result->bundle / "camera.mov"));
}

TEST_F(LiveSessionTest, DroppedSessionFinishesTheTakeWithNobodyWaiting) {
  camera_->hold_stop();
  {
    auto session = LiveSession::start(camera_config(), camera_platform());
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(eventually([&] { return camera_->frames_served >= 3; }));
  }
  // The owner is free while the take still ends: the camera's stop is held.
  ASSERT_TRUE(camera_->wait_stop_reached());
  EXPECT_GE(live_threads(), 1);
  EXPECT_FALSE(fs::exists(dir_ / "cam.pelmora" / "session.json"));

  camera_->release();
  ASSERT_TRUE(wait_for_takes());
  EXPECT_TRUE(eventually([] { return live_threads() == 0; }));
  auto manifest = read_session(dir_ / "cam.pelmora");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->tracks.size(), 1u);
  EXPECT_FALSE(fs::exists(dir_ / "cam.pelmora" / ".recording"));
}

TEST_F(LiveSessionTest, IosTakeRecordsTheDeviceAndNoticesItLeaving) {
  auto session = LiveSession::start(ios_config(), ios_platform());
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(eventually([&] { return session->telemetry().screen_frames >= 3; }));
  EXPECT_FALSE(session->telemetry().last_error);

  ios_->delivering = false;  // the phone goes quiet
  ASSERT_TRUE(eventually([&] { return session->telemetry().last_error.has_value(); }));
  EXPECT_EQ(*session->telemetry().last_error, "iOS device disconnected; saving captured video");

  auto result = session->stop();
  ASSERT_TRUE(result) << result.error();
  EXPECT_GE(result->screen_frames, 3u);
  EXPECT_EQ(ios_->buffers_made.load(), ios_->buffers_released.load()) << "every device frame is released";

  auto manifest = read_session(result->bundle);
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->from_ios_device);
  EXPECT_EQ(manifest->canvas_width, 390u);
  EXPECT_EQ(manifest->canvas_height, 844u);
  EXPECT_EQ(manifest->capture_rect, (orvel_capture::CaptureRect{0, 0, 390, 844}));
  EXPECT_EQ(manifest->tracks, (std::vector<TrackEntry>{{TrackKind::Screen, "screen.mov"}}))
      << "system audio is no track of an iOS take";
  EXPECT_EQ(bundle_test::query(result->bundle, "SELECT COUNT(*) FROM video_samples WHERE track = 'screen'"),
            static_cast<int64_t>(result->screen_frames));
}

TEST_F(LiveSessionTest, IosDeviceUnpluggedIsReportedWhilePausedOnlyAfterResume) {
  auto session = LiveSession::start(ios_config(), ios_platform());
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(eventually([&] { return session->telemetry().screen_frames >= 3; }));
  ASSERT_TRUE(session->send(LiveCommand::pause()));
  // Paused once the recorded time stands still over a few device frames.
  ASSERT_TRUE(eventually([&] {
    const uint64_t before = session->telemetry().recorded_ms;
    const uint64_t frames = session->telemetry().screen_frames;
    return eventually([&] { return session->telemetry().screen_frames >= frames + 5; }) &&
           session->telemetry().recorded_ms == before;
  }));
  ios_->running = false;
  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(session->telemetry().last_error) << "the watchdog rests while paused";
  ASSERT_TRUE(session->send(LiveCommand::resume()));
  ASSERT_TRUE(eventually([&] { return session->telemetry().last_error.has_value(); }));
  EXPECT_EQ(*session->telemetry().last_error, "iOS device disconnected; saving captured video");
  auto result = session->stop();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(read_session(result->bundle));
}

TEST_F(LiveSessionTest, ThreadFailingAbnormallyIsReportedNotHidden) {
  {
    SCOPED_TRACE("before the ready report");
    ios_->throw_on_allow = true;
    auto session = LiveSession::start(ios_config("early.pelmora"), ios_platform());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), "failed to start capture thread");
    EXPECT_EQ(live_threads(), 0);
    ios_->throw_on_allow = false;
  }
  {
    SCOPED_TRACE("while recording");
    auto session = LiveSession::start(ios_config("late.pelmora"), ios_platform());
    ASSERT_TRUE(session) << session.error();
    ios_->throw_on_running = true;  // the thread's watchdog asks once frames come
    EXPECT_TRUE(eventually([] { return live_threads() == 0; })) << "the thread ends";
    EXPECT_FALSE(session->send(LiveCommand::resume())) << "and refuses commands";
    auto result = session->stop();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "capture thread panicked");
    EXPECT_EQ(ios_->buffers_made.load(), ios_->buffers_released.load()) << "what it held was released";
    EXPECT_TRUE(fs::exists(dir_ / "late.pelmora" / ".recording")) << "left for crash recovery";
  }
}

}  // namespace
