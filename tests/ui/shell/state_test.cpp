// AppState without a take: construction from the stored settings, the disk
// warning thresholds, the elapsed-time text, the start checks that stop
// before any session exists, the discard guard and the quit watchdog.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "app/live_env.hpp"
#include "app/recording/bundle.hpp"
#include "support/offscreen_gui.hpp"
#include "support/sandbox.hpp"
#include "support/take_walk.hpp"
#include "ui/background.hpp"
#include "ui/dlog.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/folder_watch.hpp"
#include "ui/shell/launch.hpp"
#include "ui/shell/recording_controller.hpp"
#include "ui/wiring.hpp"

namespace {

namespace fs = std::filesystem;
namespace settings = orvel_app::settings;
using orvel_ui::AppState;
using orvel_ui::RecordingPhase;
namespace state = orvel_ui::state;

void app() { test_support::OffscreenGui::ensure(); }

void write_text(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

class ShellStateHome : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home_.path() / ".state").c_str(), 1);
  }
  settings::Settings with_recordings_here() {
    settings::Settings s;
    s.advanced.recordings_folder = home_.path() / "Recordings";
    fs::create_directories(home_.path() / "Recordings");
    return s;
  }
  test_support::EnvGuard env_{"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};
  test_support::TempDir home_{"shell-state"};
};

TEST(ShellStateText, FormatBytes) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},          {1023, "1023 B"},        {1024, "1.0 KB"},       {1536, "1.5 KB"},
      {1048576, "1.0 MB"}, {314572800, "300.0 MB"}, {1073741824, "1.0 GB"},
  };
  for (auto [n, text] : cases) EXPECT_EQ(state::format_bytes(n), text) << n;
}

// The minutes count at the rate the encoder is set to for the display: 10
// Mbit/s at 1920x1080, 36 at 7680x4320, and 1,536 kbit/s more a sound track,
// by the start check's rule (a quarter more, 64 MiB kept): ten minutes need
// 1,004,608,864 bytes at full HD, 3,442,108,864 at 8K. The warning is
// critical below 300 MiB or a minute, low below 1 GiB or five minutes; a
// take is refused only on a disk that cannot hold its first seconds.
TEST(ShellStateText, DiskWarningThresholds) {
  using Canvas = std::pair<uint32_t, uint32_t>;
  const Canvas hd{1920, 1080}, uhd{7680, 4320};
  struct Case {
    uint64_t free;
    Canvas canvas;
    bool sys, mic;
    std::optional<bool> critical;  // none: no warning
    uint64_t minutes;
    const char* need;  // the refusal's figure; "" when a take starts
  };
  const Case cases[] = {
      {0, hd, false, false, true, 0, "32.0 MB"},
      {33'554'431, hd, false, false, true, 0, "32.0 MB"},
      {33'554'432, hd, false, false, true, 0, ""},
      {314'572'799, hd, false, false, true, 2, ""},
      {314'572'800, hd, false, false, false, 2, ""},
      {1'004'608'863, hd, false, false, false, 9, ""},
      {1'004'608'864, hd, false, false, false, 10, ""},
      {1'073'741'824, hd, false, false, std::nullopt, 10, ""},
      // Two gigabytes hold 15 minutes of a full-HD take with both sound tracks.
      {2'000'000'000, hd, true, true, std::nullopt, 15, ""},
      {3'442'108'863, uhd, false, false, std::nullopt, 9, ""},
      {3'442'108'864, uhd, false, false, std::nullopt, 10, ""},
      {1'465'200'000, uhd, true, true, false, 3, ""},
  };
  for (const Case& c : cases) {
    auto w = state::disk_warning_for(c.free, state::take_bit_rate(c.canvas, c.sys, c.mic));
    ASSERT_EQ(w.has_value(), c.critical.has_value()) << c.free;
    if (w) {
      EXPECT_EQ(w->critical, *c.critical) << c.free;
      EXPECT_EQ(w->minutes, c.minutes) << c.free;
      EXPECT_EQ(w->free, state::format_bytes(c.free));
      EXPECT_EQ(w->need, c.need) << c.free;
    }
  }
}

// A saved take says which stretch of its events the disk did not take,
// beside its other news, in either language.
TEST(ShellStateText, SavedTakeNamesTheEventsTheDiskDidNotTake) {
  using orvel_app::live::LiveResult;
  LiveResult lost;
  lost.events_missing = orvel_core::Pause{65'400, 72'900};
  LiveResult full = lost;
  full.ended_by = orvel_app::live::TakeEnd::DiskFull;
  full.system_audio_cut_ms = 66'000;
  struct Case {
    const char* locale;
    const LiveResult* result;
    std::vector<std::string> words;
  } cases[] = {
      {"en-US", &lost, {"01:05", "01:12", "missing"}},
      {"en-US", &full, {"disk is full", "stops at 01:06", "from 01:05 to 01:12"}},
      {"zh-CN", &lost, {"01:05 至 01:12", "缺失"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    orvel_ui::i18n::apply(std::string(c.locale));
    const auto text = orvel_ui::recording_steps::saved_take_message(*c.result);
    ASSERT_TRUE(text.has_value());
    for (const auto& w : c.words) EXPECT_NE(text->find(w), std::string::npos) << *text;
  }
  orvel_ui::i18n::apply(std::string("en-US"));
  EXPECT_FALSE(orvel_ui::recording_steps::saved_take_message(LiveResult{}).has_value());
}

TEST_F(ShellStateHome, ElapsedText) {
  AppState s(with_recordings_here(), nullptr);
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "00:00"}, {309'000, "05:09"}, {3'599'999, "59:59"}, {3'600'000, "1:00:00"}, {3'723'000, "1:02:03"}};
  for (auto [ms, text] : cases) {
    test_support::walk_take(s.take, RecordingPhase::Idle);
    test_support::walk_take(s.take, RecordingPhase::Paused, std::chrono::milliseconds(ms));
    EXPECT_EQ(s.format_elapsed(), text) << ms;
  }
  test_support::walk_take(s.take, RecordingPhase::Idle);
  EXPECT_EQ(s.format_elapsed(), "00:00");
  // A running segment counts while recording: 10 s closed, 5.5 s running.
  const auto now = AppState::Clock::now();
  test_support::walk_take(s.take, RecordingPhase::Starting);
  s.take.up(std::nullopt, now - std::chrono::milliseconds(15'500));
  s.take.pause(now - std::chrono::milliseconds(5'500));
  s.take.resume(now - std::chrono::milliseconds(5'500));
  EXPECT_EQ(s.format_elapsed(), "00:15");
}

TEST_F(ShellStateHome, MicAndCameraAreSwitchedOffInMemoryAndOnDisk) {
  settings::Settings stored = with_recordings_here();
  stored.recording.mic = true;
  stored.recording.camera = true;
  ASSERT_TRUE(stored.save());
  AppState s;
  EXPECT_FALSE(s.settings->recording.mic);
  EXPECT_FALSE(s.settings->recording.camera);
  const settings::Settings reread = settings::Settings::load();
  EXPECT_FALSE(reread.recording.mic);
  EXPECT_FALSE(reread.recording.camera);
}

// The microphone and camera are never recorded, so they do not count as a
// track: a take with only those on is refused instead of being saved empty.
TEST_F(ShellStateHome, StartChecksStopBeforeAnySession) {
  struct Case {
    const char* name;
    std::function<void(settings::Settings&)> setup;
    const char* error;  // the message id left in last_error
  };
  const Case cases[] = {
      {"no track", [](settings::Settings& s) { s.recording.screen = false; }, "error-select-a-track"},
      {"only mic",
       [](settings::Settings& s) {
         s.recording.screen = false;
         s.recording.mic = true;
       },
       "error-select-a-track"},
      {"only camera",
       [](settings::Settings& s) {
         s.recording.screen = false;
         s.recording.camera = true;
       },
       "error-select-a-track"},
      {"window without a pick",
       [](settings::Settings& s) { s.last_source = settings::CaptureSourceKind::Window; },
       "error-select-window"},
      {"area without an area",
       [](settings::Settings& s) { s.last_source = settings::CaptureSourceKind::Area; }, "error-select-area"},
      {"ios without a device",
       [](settings::Settings& s) { s.last_source = settings::CaptureSourceKind::IosDevice; },
       "error-camera-for-ios"},
  };
  for (const Case& c : cases) {
    settings::Settings s0 = with_recordings_here();
    c.setup(s0);
    AppState s(s0, nullptr);
    s.permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
    s.permissions.camera = orvel_capture::PermissionStatus::Denied;
    // Construction switched these off; put them back.
    s.settings.change_unwritten([&](orvel_app::settings::Settings& st) {
      st.recording.mic = s0.recording.mic;
      st.recording.camera = s0.recording.camera;
    });
    s.start_or_countdown();
    EXPECT_EQ(s.take.phase(), RecordingPhase::Idle) << c.name;
    EXPECT_EQ(s.last_error.value_or(""), orvel_ui::i18n::lookup(c.error)) << c.name;
    EXPECT_FALSE(s.take.session().has_value()) << c.name;
  }
}

// A recordings folder no take can write into is named before any countdown.
TEST_F(ShellStateHome, UnwritableRecordingsFolderIsNamedBeforeTheCountdown) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool needs_non_root;
  };
  const std::vector<Case> cases = {
      {"a regular file", [](const fs::path& p) { write_text(p, "x"); }, false},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"a folder without write access",
       [](const fs::path& p) {
         fs::create_directories(p);
         fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec);
       },
       true},
  };
  for (const Case& c : cases) {
    if (c.needs_non_root && ::geteuid() == 0) continue;  // root writes into any folder
    const fs::path folder = home_.path() / (std::string("rec-") + c.name);
    ASSERT_NO_FATAL_FAILURE(c.make(folder)) << c.name;
    settings::Settings s0 = with_recordings_here();
    s0.advanced.recordings_folder = folder;
    s0.recording.countdown_secs = 3;
    AppState s(s0, nullptr);
    s.permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
    s.start_or_countdown();
    EXPECT_EQ(s.take.phase(), RecordingPhase::Idle) << c.name;
    const std::string error = s.last_error.value_or("");
    EXPECT_NE(error.find(folder.string()), std::string::npos) << c.name << ": " << error;
    EXPECT_FALSE(s.take.session().has_value()) << c.name;
  }
}

// Without screen access the start asks for it (the permissions window)
// rather than doing nothing.
TEST_F(ShellStateHome, StartWithoutScreenAccessOpensPermissions) {
  orvel_ui::wiring::TestDouble<orvel_ui::WindowLayer> layer;
  std::vector<bool> opened;
  layer->open_permissions = [&](bool flag) { opened.push_back(flag); };
  AppState s(with_recordings_here(), nullptr);
  s.permissions.screen_recording = orvel_capture::PermissionStatus::Denied;
  s.start_or_countdown();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
  EXPECT_EQ(opened, std::vector<bool>{false});
}

TEST_F(ShellStateHome, CountdownThenCancelReturnsToIdle) {
  settings::Settings s0 = with_recordings_here();
  s0.recording.countdown_secs = 3;
  AppState s(s0, nullptr);
  s.permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
  s.start_or_countdown();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Countdown);
  EXPECT_EQ(s.take.countdown_remaining(), 3);
  s.tick_recording();  // well within the first second: nothing changes
  EXPECT_EQ(s.take.countdown_remaining(), 3);
  // Each step needs one whole second since the last one, however often the
  // tick runs; a tick 0.9 s after a step changes nothing.
  using std::chrono::milliseconds;
  ASSERT_TRUE(s.take.countdown_tick());
  const AppState::Clock::time_point began = *s.take.countdown_tick();
  s.tick_recording(began + milliseconds(1100));
  EXPECT_EQ(s.take.countdown_remaining(), 2);
  s.tick_recording(began + milliseconds(2000));
  EXPECT_EQ(s.take.countdown_remaining(), 2);
  s.tick_recording(began + milliseconds(2200));
  EXPECT_EQ(s.take.countdown_remaining(), 1);
  EXPECT_EQ(s.take.phase(), RecordingPhase::Countdown);
  s.cancel_countdown();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
  EXPECT_EQ(s.take.countdown_remaining(), 0);
  EXPECT_FALSE(s.take.countdown_tick().has_value());
}

// A start asked for while a take is under way leaves that take alone: a
// restart whose discard comes back after another take began, or a source
// picked just as the countdown ends, counted down over a starting or
// running take, which then never showed its controls again.
TEST_F(ShellStateHome, AStartDuringATakeLeavesTheTakeAlone) {
  settings::Settings s0 = with_recordings_here();
  s0.recording.countdown_secs = 3;
  AppState s(s0, nullptr);
  s.permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
  for (RecordingPhase phase : {RecordingPhase::Starting, RecordingPhase::Recording, RecordingPhase::Paused,
                               RecordingPhase::Saving}) {
    test_support::walk_take(s.take, RecordingPhase::Idle);
    test_support::walk_take(s.take, phase, std::chrono::milliseconds(2000));
    const bool in_flight = s.take.start_in_flight();
    s.last_error = "what the take itself met";
    s.start_or_countdown();
    EXPECT_EQ(s.last_error.value_or(""), "what the take itself met") << orvel_ui::phase_name(phase);
    EXPECT_EQ(s.take.phase(), phase) << orvel_ui::phase_name(phase);
    EXPECT_EQ(s.take.countdown_remaining(), 0) << orvel_ui::phase_name(phase);
    EXPECT_EQ(s.take.start_in_flight(), in_flight) << orvel_ui::phase_name(phase);
    EXPECT_EQ(s.take.elapsed_ms(), phase == RecordingPhase::Starting ? 0u : 2000u)
        << orvel_ui::phase_name(phase);
  }
  // A countdown may begin again from its start.
  test_support::walk_take(s.take, RecordingPhase::Countdown);
  ASSERT_FALSE(s.take.count_down_step(AppState::Clock::now()));
  ASSERT_EQ(s.take.countdown_remaining(), 2);
  s.start_or_countdown();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Countdown);
  EXPECT_EQ(s.take.countdown_remaining(), 3);
  s.cancel_countdown();
}

// A recordings folder that cannot hold a take refuses it before the
// countdown, in words and units, in either language.
// A disk that cannot hold a take's first seconds refuses it before the
// countdown, in the bar's words; one that holds a few minutes lets it start.
TEST_F(ShellStateHome, SmallDiskRefusesATakeBeforeTheCountdown) {
  const fs::path small = home_.path() / "Recordings";
  fs::create_directories(small);
  // Too small for a take's first seconds.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16m") != 0)
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};

  struct Case {
    const char* locale;
    std::vector<std::string> words;
  } cases[] = {
      {"en-US", {"needs about 32.0 MB free", "16.0 MB available"}},
      {"zh-CN", {"32.0 MB", "16.0 MB", "可用"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    orvel_ui::i18n::apply(std::string(c.locale));
    settings::Settings s0 = with_recordings_here();
    s0.recording.countdown_secs = 3;
    s0.recording.sys_audio_mode = settings::SystemAudioMode::AllApps;
    s0.general.locale = c.locale;
    AppState s(s0, nullptr);
    orvel_ui::i18n::apply(std::string(c.locale));
    s.permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
    s.start_or_countdown();
    EXPECT_EQ(s.take.phase(), RecordingPhase::Idle) << "no countdown for a take that cannot be saved";
    ASSERT_TRUE(s.last_error.has_value());
    for (const auto& w : c.words) EXPECT_NE(s.last_error->find(w), std::string::npos) << *s.last_error;
    EXPECT_EQ(s.last_error->find("bytes"), std::string::npos) << *s.last_error;
    // The bar says the same, in the same figures, and promises no minutes.
    s.refresh_preflight_warnings();
    ASSERT_TRUE(s.warnings.disk.has_value());
    EXPECT_TRUE(s.warnings.disk->critical);
    EXPECT_EQ(s.warnings.disk->message(), *s.last_error);
  }
  orvel_ui::i18n::apply(std::string("en-US"));

  // 60 MB hold well under ten minutes but the take's first seconds: it
  // counts down, the bar warns that the disk is critically low, and a full
  // disk will end the take with what it wrote.
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=60m"), 0) << std::strerror(errno);
  settings::Settings s0 = with_recordings_here();
  s0.recording.countdown_secs = 3;
  s0.recording.sys_audio_mode = settings::SystemAudioMode::AllApps;
  AppState s(s0, nullptr);
  s.permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
  s.start_or_countdown();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Countdown) << s.last_error.value_or("");
  EXPECT_FALSE(s.last_error.has_value()) << *s.last_error;
  ASSERT_TRUE(s.warnings.disk.has_value());
  EXPECT_TRUE(s.warnings.disk->critical);
  EXPECT_TRUE(s.warnings.disk->need.empty());
  EXPECT_NE(s.warnings.disk->message().find("critically low"), std::string::npos)
      << s.warnings.disk->message();
  s.cancel_countdown();
}

// Whatever the free space, the bar's warning and the start check's answer
// agree: the refusal's own words for a take that does not start, and for one
// that does a warning that never names a need, however few minutes remain.
TEST_F(ShellStateHome, DiskWarningAgreesWithTheStartCheck) {
  const fs::path folder = home_.path() / "Recordings";
  fs::create_directories(folder);
  for (const char* size : {"16m", "100m", "900m", "1200m", "2g", "8g"}) {
    SCOPED_TRACE(size);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
      GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    struct Unmount {
      fs::path at;
      ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};
    settings::Settings s0 = with_recordings_here();
    s0.recording.sys_audio_mode = settings::SystemAudioMode::AllApps;
    AppState s(s0, nullptr);
    const auto refused = s.disk_gate(s.take_config());
    s.refresh_preflight_warnings();
    // Only the disk that cannot hold a take's first seconds refuses it.
    EXPECT_EQ(refused.has_value(), std::string_view(size) == "16m");
    if (refused) {
      ASSERT_TRUE(s.warnings.disk.has_value()) << "the bar said nothing of a take the check refuses";
      EXPECT_EQ(s.warnings.disk->message(), *refused);
      EXPECT_LT(s.warnings.disk->minutes, 10u);
    } else if (s.warnings.disk) {
      EXPECT_TRUE(s.warnings.disk->need.empty()) << s.warnings.disk->message();
    }
    if (std::string_view(size) == "100m") {
      ASSERT_TRUE(s.warnings.disk.has_value());
      EXPECT_TRUE(s.warnings.disk->critical) << "100 MB is critically low";
    }
  }
}

// The camera switch: outside a take only with camera access, and saved; in a
// take only while the take records the camera, and not saved.
TEST_F(ShellStateHome, ToggleCamera) {
  using orvel_capture::PermissionStatus;
  struct Case {
    const char* name;
    RecordingPhase phase;
    PermissionStatus access;
    bool take_camera;
    bool flips, written;
  };
  const Case cases[] = {
      {"idle, granted", RecordingPhase::Idle, PermissionStatus::Granted, false, true, true},
      {"idle, denied", RecordingPhase::Idle, PermissionStatus::Denied, false, false, false},
      {"idle, not asked", RecordingPhase::Idle, PermissionStatus::NotDetermined, false, false, false},
      {"recording without camera", RecordingPhase::Recording, PermissionStatus::Granted, false, false, false},
      {"recording with camera", RecordingPhase::Recording, PermissionStatus::Granted, true, true, false},
      {"paused with camera", RecordingPhase::Paused, PermissionStatus::Granted, true, true, false},
  };
  for (const Case& c : cases) {
    fs::remove(settings::settings_file());
    AppState s(with_recordings_here(), nullptr);
    ASSERT_FALSE(fs::exists(settings::settings_file())) << c.name;
    test_support::walk_take(s.take, c.phase, {}, {.camera = c.take_camera});
    s.permissions.camera = c.access;
    s.toggle_camera();
    EXPECT_EQ(s.settings->recording.camera, c.flips) << c.name;
    EXPECT_EQ(fs::exists(settings::settings_file()), c.written) << c.name;
  }
}

// A failed save says so on standard error and keeps the change in memory.
TEST_F(ShellStateHome, FailedSettingsSaveKeepsTheChange) {
  AppState s(with_recordings_here(), nullptr);
  write_text(home_.path() / "not-a-folder", "");
  ::setenv("XDG_CONFIG_HOME", (home_.path() / "not-a-folder").c_str(), 1);
  testing::internal::CaptureStderr();
  s.set_bar_style(false);
  s.set_camera_device(std::string("2"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.settings->recording.bar_style, settings::RecordBarStyle::Compact);
  EXPECT_EQ(s.settings->recording.camera_device, std::optional<std::string>("2"));
  size_t lines = 0;
  for (size_t at = err.find("could not write settings.json: "); at != std::string::npos;
       at = err.find("could not write settings.json: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << err;
}

TEST_F(ShellStateHome, SystemAudioSetters) {
  AppState s(with_recordings_here(), nullptr);
  s.set_sys_audio_mode(settings::SystemAudioMode::AllApps);
  EXPECT_TRUE(s.settings->recording.sys_audio);
  s.set_sys_audio_app(std::string("firefox"));
  EXPECT_EQ(s.settings->recording.sys_audio_mode, settings::SystemAudioMode::App);
  s.set_sys_audio_mode(settings::SystemAudioMode::Off);
  s.set_sys_audio_app(std::string(""));
  EXPECT_FALSE(s.settings->recording.sys_audio_app.has_value());
  EXPECT_FALSE(s.settings->recording.sys_audio);
  EXPECT_EQ(settings::Settings::load().recording.sys_audio_mode, settings::SystemAudioMode::Off);
}

}  // namespace

namespace {

// Bundles that a crash left with their lock file: found at creation;
// recovery writes session.json and makes the bundle the last take; discard
// removes the bundle.
TEST_F(ShellStateHome, IncompleteRecordingScanRecoverAndDiscard) {
  settings::Settings stored = with_recordings_here();
  ASSERT_TRUE(stored.save());  // the recordings library reads the folder from the file
  auto crashed_take = [&] {
    const fs::path bundle = orvel_app::live::next_bundle_path_in(*stored.advanced.recordings_folder);
    fs::create_directories(bundle);
    EXPECT_TRUE(orvel_app::recovery::write_recording_lock(bundle));
    std::FILE* movie = std::fopen((bundle / "screen.mov").c_str(), "w");  // cut off early
    std::fputs("junk", movie);
    std::fclose(movie);
    return bundle;
  };

  const fs::path first = crashed_take();
  AppState s(stored, nullptr);
  ASSERT_TRUE(s.warnings.incomplete);
  EXPECT_EQ(s.warnings.incomplete->path, first);
  s.recover_incomplete();
  EXPECT_FALSE(s.warnings.incomplete);
  ASSERT_TRUE(QTest::qWaitFor([&] { return s.take.reviewed().has_value(); }, 60'000));
  EXPECT_FALSE(s.warnings.incomplete);
  EXPECT_FALSE(s.last_error) << *s.last_error;
  EXPECT_TRUE(fs::exists(first / "session.json"));
  EXPECT_EQ(s.take.last_bundle(), first);
  ASSERT_TRUE(s.take.reviewed());
  EXPECT_EQ(s.take.reviewed()->bundle, first);
  EXPECT_EQ(settings::Settings::load().last_bundle, first);

  // A bundle that is gone by the time the user asks: the banner stays with
  // the reason.
  const fs::path vanished = crashed_take();
  s.scan_incomplete_recordings();
  ASSERT_TRUE(s.warnings.incomplete);
  fs::remove_all(vanished);
  s.recover_incomplete();
  ASSERT_TRUE(QTest::qWaitFor([&] { return s.warnings.incomplete.has_value(); }, 60'000));
  EXPECT_EQ(s.warnings.incomplete->path, vanished);
  const std::string marked = orvel_ui::i18n::lookup("error-recover-failed", {{"error", "@@"}});
  const std::string prefix = marked.substr(0, marked.find("@@"));
  ASSERT_FALSE(prefix.empty());
  EXPECT_TRUE(s.last_error && s.last_error->starts_with(prefix)) << s.last_error.value_or("(none)");
  EXPECT_EQ(s.take.last_bundle(), first);
  s.last_error.reset();

  const fs::path second = crashed_take();
  s.scan_incomplete_recordings();
  ASSERT_TRUE(s.warnings.incomplete);
  EXPECT_EQ(s.warnings.incomplete->path, second);
  s.discard_incomplete();
  EXPECT_FALSE(s.warnings.incomplete);
  // The answer is posted before its job ends.
  ASSERT_TRUE(orvel_ui::shell::folder_pool().waitForDone(60'000));
  QCoreApplication::processEvents();
  EXPECT_FALSE(s.warnings.incomplete);
  EXPECT_FALSE(s.last_error) << *s.last_error;
  EXPECT_TRUE(fs::exists(first));
}

}  // namespace

namespace {

// The quit path saves only a running or paused take, ends a countdown so
// that it cannot run out into a take, and a second run of it in the same
// quit starts nothing more.
TEST_F(ShellStateHome, PrepareQuitByPhase) {
  settings::Settings s0 = with_recordings_here();
  s0.recording.countdown_secs = 3;
  AppState s(s0, nullptr);
  orvel_ui::state::set_app_state(&s);
  s.permissions.screen_recording = orvel_capture::PermissionStatus::Granted;

  s.start_or_countdown();
  ASSERT_EQ(s.take.phase(), RecordingPhase::Countdown);
  orvel_ui::state::prepare_quit();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle) << "a countdown is not a take: nothing to save";
  EXPECT_FALSE(s.save_in_flight());
  EXPECT_FALSE(s.take.bundle());

  // Paused without a session (its start failed): the save step returns to
  // Idle and closes the recording aids; no save starts.
  std::vector<std::string> closed;
  orvel_ui::wiring::TestDouble<orvel_ui::WindowLayer> layer;
  auto& hooks = *layer;
  hooks.close_area_guide = [&] { closed.push_back("guide"); };
  hooks.close_camera_pip = [&] { closed.push_back("pip"); };
  hooks.close_speaker_notes = [&] { closed.push_back("notes"); };
  test_support::walk_take(s.take, RecordingPhase::Paused, std::chrono::milliseconds(4000));
  orvel_ui::state::prepare_quit();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
  QCoreApplication::processEvents();
  EXPECT_EQ(closed, (std::vector<std::string>{"guide", "pip", "notes"}));
  orvel_ui::state::prepare_quit();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
  EXPECT_FALSE(s.save_in_flight());

  // Recording: the running segment is folded into the elapsed time first.
  const auto now = AppState::Clock::now();
  test_support::walk_take(s.take, RecordingPhase::Starting);
  s.take.up(std::nullopt, now - std::chrono::milliseconds(2500));
  s.take.pause(now - std::chrono::milliseconds(1500));
  s.take.resume(now - std::chrono::milliseconds(1500));
  s.fold_segment();
  EXPECT_GE(s.take.elapsed_ms(), 2500u);
  EXPECT_LT(s.take.elapsed_ms(), 2500u + 60'000u);
  EXPECT_FALSE(s.take.segment_started());
  orvel_ui::state::set_app_state(nullptr);
}

}  // namespace

namespace {

// A take that is not kept goes through the recordings library, and only when
// it is a bundle folder directly inside the recordings folder and not a link.
TEST_F(ShellStateHome, DiscardedTakeBundleOnlyInsideTheRecordingsFolder) {
  settings::Settings stored = with_recordings_here();
  ASSERT_TRUE(stored.save());  // the recordings library reads the folder from the file
  const fs::path recordings = *stored.advanced.recordings_folder;
  const fs::path elsewhere = home_.path() / "Elsewhere";
  auto bundle_at = [](const fs::path& p) {
    fs::create_directories(p / "cursor");
    write_text(p / "screen.mov", "movie");
    write_text(p / "name.json", R"({"name": "Demo"})");
    return p;
  };
  struct Case {
    const char* name;
    std::function<fs::path()> make;  // the path handed to the discard
    fs::path kept;                   // a file that must survive ("" when the bundle goes)
    bool keep_title;
  };
  const Case cases[] = {
      {"bundle in the folder", [&] { return bundle_at(recordings / "a.pelmora"); }, {}, false},
      {"bundle outside the folder", [&] { return bundle_at(elsewhere / "b.pelmora"); },
       elsewhere / "b.pelmora" / "screen.mov", false},
      {"through ..",
       [&] {
         bundle_at(elsewhere / "c.pelmora");
         return recordings / ".." / "Elsewhere" / "c.pelmora";
       },
       elsewhere / "c.pelmora" / "screen.mov", false},
      {"not a bundle name", [&] { return bundle_at(recordings / "notes"); },
       recordings / "notes" / "screen.mov", false},
      {"link to a bundle elsewhere",
       [&] {
         bundle_at(elsewhere / "d.pelmora");
         fs::create_directory_symlink(elsewhere / "d.pelmora", recordings / "d.pelmora");
         return recordings / "d.pelmora";
       },
       elsewhere / "d.pelmora" / "screen.mov", false},
      {"link, emptied for a re-record",
       [&] {
         bundle_at(elsewhere / "e.pelmora");
         fs::create_directory_symlink(elsewhere / "e.pelmora", recordings / "e.pelmora");
         return recordings / "e.pelmora";
       },
       elsewhere / "e.pelmora" / "screen.mov", true},
      {"outside, emptied for a re-record", [&] { return bundle_at(elsewhere / "f.pelmora"); },
       elsewhere / "f.pelmora" / "screen.mov", true},
  };
  for (const Case& c : cases) {
    const fs::path path = c.make();
    const auto done = state::discard_take_bundle(recordings, path, c.keep_title);
    if (c.kept.empty()) {
      EXPECT_TRUE(done.has_value()) << c.name << ": " << done.error();
      EXPECT_FALSE(fs::exists(path)) << c.name;
    } else {
      EXPECT_FALSE(done.has_value()) << c.name;
      EXPECT_TRUE(fs::exists(c.kept)) << c.name;
    }
  }
  // A re-record empties its own bundle but keeps the title.
  const fs::path again = bundle_at(recordings / "g.pelmora");
  ASSERT_TRUE(state::discard_take_bundle(recordings, again, true));
  EXPECT_FALSE(fs::exists(again / "screen.mov"));
  EXPECT_FALSE(fs::exists(again / "cursor"));
  EXPECT_EQ(test_support::read_file(again / "name.json"), R"({"name": "Demo"})");
}

// Without screen access a record command says why on the bar and asks for
// access, also when no permissions window can open.
TEST_F(ShellStateHome, StartWithoutScreenAccessSaysSo) {
  AppState s(with_recordings_here(), nullptr);
  s.permissions.screen_recording = orvel_capture::PermissionStatus::NotDetermined;
  int notified = 0;
  QObject::connect(&s, &AppState::changed, [&] { ++notified; });
  s.start_or_countdown();
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
  EXPECT_EQ(s.last_error.value_or(""), orvel_ui::i18n::lookup("record-need-screen-perm"));
  EXPECT_GE(notified, 1);
}

// ---------------------------------------------------------------------------
// The quit watchdog, in a child copy of this program: a stalled quit ends
// with status 0, but a take that is still being saved is waited for first,
// at most 15 s.

constexpr const char* kQuitVar = "GLIMARA_SHELL_QUIT_SCRATCH";

struct QuitRun {
  int code = -1;
  std::string log;
};

QuitRun quit_with_save(const fs::path& dir, int save_ms) {
  auto child = live_env::run_self(
      "DISABLED_ShellQuitChild.SaveInFlight",
      {std::string(kQuitVar) + "=" + dir.string(), "GLIMARA_SHELL_QUIT_SAVE_MS=" + std::to_string(save_ms)},
      dir / "child.txt");
  if (!child) return {};
  QuitRun run;
  run.code = child->wait();
  run.log = test_support::read_file(dir / "state" / "Glimara" / "glimara.log");
  return run;
}

TEST(ShellQuitWatchdog, WaitsForASaveInFlightThenExitsZero) {
  test_support::TempDir dir("shell-quit-save");
  const QuitRun run = quit_with_save(dir.path(), 2500);
  EXPECT_EQ(run.code, 0) << test_support::read_file(dir.path() / "child.txt");
  const auto saved = run.log.find("test: save written");
  const auto exiting = run.log.find("quit: terminate stalled, exiting");
  ASSERT_NE(saved, std::string::npos) << "the process ended before the save was written\n" << run.log;
  ASSERT_NE(exiting, std::string::npos) << run.log;
  EXPECT_LT(saved, exiting);
}

TEST(ShellQuitWatchdog, ASaveThatNeverEndsIsGivenUpAfterTheLimit) {
  test_support::TempDir dir("shell-quit-hung");
  const QuitRun run = quit_with_save(dir.path(), -1);
  EXPECT_EQ(run.code, 0) << test_support::read_file(dir.path() / "child.txt");
  const auto waited = run.log.find("test: still saving");
  const auto exiting = run.log.find("quit: terminate stalled, exiting");
  ASSERT_NE(waited, std::string::npos) << "the watchdog did not wait for the save\n" << run.log;
  ASSERT_NE(exiting, std::string::npos) << run.log;
  EXPECT_LT(waited, exiting);
}

TEST(DISABLED_ShellQuitChild, SaveInFlight) {
  const char* scratch = std::getenv(kQuitVar);
  if (!scratch) GTEST_SKIP();
  const fs::path dir(scratch);
  ::setenv("HOME", scratch, 1);
  ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  const int save_ms = std::atoi(std::getenv("GLIMARA_SHELL_QUIT_SAVE_MS"));
  app();
  orvel_ui::dlog::set_verbose(true);
  orvel_ui::shell::save_started();
  std::thread([save_ms] {
    // Well past the 500 ms grace of a quit without a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    orvel_ui::dlog::log("test: still saving");
    if (save_ms < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, save_ms - 1500)));
    orvel_ui::dlog::log("test: save written");
    orvel_ui::shell::save_finished();
  }).detach();
  orvel_ui::shell::begin_native_quit();
  // Only the watchdog ends this process.
  while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

namespace {

// The permission refresh, in a child without an X server (screen access
// cannot be confirmed, so the full probe runs in the background): a changed
// fast snapshot is stored and announced at once; one full probe at a time.
TEST(ShellPermissionRefresh, FastSnapshotAtOnceOneFullProbeAtATime) {
  test_support::TempDir dir("shell-perm");
  auto child =
      live_env::run_self("DISABLED_ShellPermissionChild.Refresh",
                         {std::string(kQuitVar) + "=" + dir.path().string()}, dir.path() / "child.txt");
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait(), 0) << test_support::read_file(dir.path() / "child.txt");
  EXPECT_NE(test_support::read_file(dir.path() / "child.txt").find("[  PASSED  ] 1 test."), std::string::npos)
      << test_support::read_file(dir.path() / "child.txt");
}

TEST(DISABLED_ShellPermissionChild, Refresh) {
  const char* scratch = std::getenv(kQuitVar);
  if (!scratch) GTEST_SKIP();
  ::unsetenv("DISPLAY");
  ::setenv("HOME", scratch, 1);
  ::setenv("XDG_CONFIG_HOME", (fs::path(scratch) / "config").c_str(), 1);
  app();
  settings::Settings s0;
  s0.advanced.recordings_folder = scratch;
  AppState s(s0, nullptr);
  ASSERT_NE(s.permissions.screen_recording, orvel_capture::PermissionStatus::Granted);
  const orvel_capture::PermissionSnapshot fast = s.permissions;
  // Announcements of the access grants; other parts of the state (the
  // keyring's answers about the credentials) announce their own.
  int notified = 0;
  QObject::connect(&s, &AppState::changed, [&](orvel_ui::StateChanges what) {
    if (what & orvel_ui::StateChange::Permissions) ++notified;
  });

  // Something else was stored: the fast probe replaces it and tells.
  s.permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
  s.permissions.microphone = orvel_capture::PermissionStatus::Denied;
  s.refresh_permissions();
  EXPECT_EQ(s.permissions, fast);
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(s.full_probe_in_flight);

  // A second refresh while the full probe runs: a changed fast snapshot is
  // still stored and told, but no second probe starts.
  s.permissions.camera = orvel_capture::PermissionStatus::Denied == fast.camera
                             ? orvel_capture::PermissionStatus::Granted
                             : orvel_capture::PermissionStatus::Denied;
  s.refresh_permissions();
  EXPECT_EQ(s.permissions, fast);
  EXPECT_EQ(notified, 2);
  EXPECT_TRUE(s.full_probe_in_flight);

  // The full probe comes back once and finds nothing new to tell.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (s.full_probe_in_flight && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_FALSE(s.full_probe_in_flight);
  EXPECT_EQ(s.permissions, fast);
  EXPECT_EQ(notified, 2);
}

}  // namespace
