// Takes that meet ordinary faults: the disk fills up, the sound server dies
// and comes back, the process is killed in its first seconds, the movie's
// encoder is killed, the recorded window closes. Each must end in a bundle
// that holds what was recorded and says what happened.
//
// Every take runs in a fresh copy of this program (the capture layer keeps
// one X connection per process) on a private X server and sound server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/live_env.hpp"
#include "app/recording/bundle.hpp"
#include "app/recording/live_session.hpp"
#include "app/recording/recovery.hpp"
#include "core/session_writer.hpp"
#include "support/app_process.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel_app::live::LiveConfig;
using orvel_app::live::LiveSession;
using orvel_app::live::TakeEnd;
using orvel_capture::LiveSource;
using orvel_capture::TrackKind;

constexpr const char* kChildVar = "GLIMARA_FAULTS_CHILD_DIR";
constexpr const char* kPulseVar = "GLIMARA_FAULTS_PULSE_DIR";

// A file that one side of the test writes whole for the other to see.
void signal_file(const fs::path& file, const std::string& text = "") {
  const fs::path tmp = file.string() + ".tmp";
  std::ofstream(tmp) << text;
  fs::rename(tmp, file);
}

bool wait_for_file(const fs::path& file, std::chrono::milliseconds limit = 60s) {
  return live_env::eventually([&] { return fs::exists(file); }, limit);
}

std::optional<orvel_core::SessionManifest> manifest_of(const fs::path& bundle) {
  auto parsed = orvel_core::parse_session_json(test_support::read_file(bundle / "session.json"));
  if (!parsed) return std::nullopt;
  return *parsed;
}

bool has_track(const orvel_core::SessionManifest& m, TrackKind kind) {
  for (const auto& t : m.tracks) {
    if (t.kind == kind) return true;
  }
  return false;
}

// The movie's length in seconds as ffprobe reads its frames.
double movie_seconds(const fs::path& movie) {
  auto times = live_env::movie_frame_times(movie);
  if (!times || times->empty()) return 0;
  return times->back() - times->front();
}

// The parent's side: a private X server of 640x360 and a private sound
// server playing a tone, the child run with `filter` and `dir` named to it.
struct Servers {
  std::optional<test_support::PrivateXServer> display;
  std::optional<live_env::PrivatePulse> pulse;
  std::optional<std::vector<live_env::Child>> tones;
};

bool restart_pulse(Servers& s, const fs::path& dir) {
  s.pulse.reset();
  auto started = live_env::PrivatePulse::start(dir / "pulse");
  if (!started) return false;
  s.pulse.emplace(std::move(*started));
  return true;
}

void start_servers(Servers& s, const fs::path& dir) {
  ASSERT_NO_THROW(s.display.emplace("640x360x24")) << "Xvfb did not start";
  ASSERT_TRUE(restart_pulse(s, dir)) << "PulseAudio did not start";
  s.tones = live_env::start_tones(dir, 60);
  ASSERT_TRUE(s.tones) << "no sound from the private sound server";
}

std::optional<live_env::Child> run_child(const std::string& filter, const fs::path& dir) {
  return live_env::run_self(
      filter,
      {std::string(kChildVar) + "=" + dir.string(), std::string(kPulseVar) + "=" + (dir / "pulse").string()},
      dir / "child.log");
}

// Waits for the child and fails the test unless it passed its one test.
void expect_child_passed(live_env::Child& child, const fs::path& dir) {
  const int code = child.wait();
  const std::string output = test_support::read_file(dir / "child.log");
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// In the child: its folder, with the settings kept under it.
std::optional<fs::path> child_dir() {
  const char* named = std::getenv(kChildVar);
  if (named == nullptr) return std::nullopt;
  const fs::path dir(named);
  test_support::set_env("XDG_CONFIG_HOME", (dir / "config").string());
  return dir;
}

LiveConfig display_take(const fs::path& recordings) {
  LiveConfig config;
  config.bundle = orvel_app::live::next_bundle_path_in(recordings);
  config.source = LiveSource::Display{0};
  config.planned_length = 10s;
  config.record_screen = true;
  config.record_system_audio = true;
  return config;
}

// Waits until the take reports what `done` looks for, at most `limit`.
bool telemetry_shows(const LiveSession& session,
                     const std::function<bool(const orvel_app::live::LiveTelemetry&)>& done,
                     std::chrono::milliseconds limit = 60s) {
  return live_env::eventually([&] { return done(session.telemetry()); }, limit);
}

// ---------------------------------------------------------------------------
// A full disk

TEST(RecordingFaults, FullDiskEndsTheTakeAndKeepsWhatWasWritten) {
  test_support::EnvGuard env({"DISPLAY", "PULSE_SERVER"});
  test_support::TempDir dir("faults-disk");
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  // A small disk of its own, filled by the child during the take.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=160m") != 0)
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};

  Servers servers;
  ASSERT_NO_FATAL_FAILURE(start_servers(servers, dir.path()));
  auto child = run_child("DISABLED_RecordingFaultsChild.FullDisk", dir.path());
  ASSERT_TRUE(child);
  expect_child_passed(*child, dir.path());
}

TEST(DISABLED_RecordingFaultsChild, FullDisk) {
  const auto dir = child_dir();
  if (!dir) GTEST_SKIP();
  const fs::path disk = *dir / "disk";
  const fs::path recordings = disk / "Recordings";
  fs::create_directories(recordings);

  const LiveConfig config = display_take(recordings);
  auto session = LiveSession::start(config);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(telemetry_shows(*session, [](const auto& t) { return t.screen_frames >= 30; }));
  // The disk fills once the take has put half a second of picture on it:
  // the encoder, slow on a busy machine, may still hold the first frames
  // when the count is reached, or its first fragment may hold one frame
  // before a stall, and a movie of none kept is not what this checks.
  ASSERT_TRUE(live_env::eventually([&] { return movie_seconds(config.bundle / "screen.mov") > 0.4; }, 60s))
      << "no half second of picture reached the disk";

  // Something else fills the disk to the last byte.
  {
    const int fd = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> block(1 << 20, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    std::vector<char> byte(4096, 'x');
    while (::write(fd, byte.data(), byte.size()) > 0) {
    }
    ::close(fd);
  }

  // The take ends on its own with the disk named as the reason.
  ASSERT_TRUE(telemetry_shows(*session, [](const auto& t) { return t.last_error.has_value(); }))
      << "the take went on with a full disk";
  const auto t = session->telemetry();
  EXPECT_EQ(t.ended_by, TakeEnd::DiskFull) << t.last_error.value_or("");

  auto result = session->stop();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->ended_by, TakeEnd::DiskFull);
  EXPECT_GT(result->screen_frames, 0u);
  // The frame times and sound blocks the events database could not take
  // while the disk was full are named by their stretch of the take.
  ASSERT_TRUE(result->events_missing.has_value()) << "no timeline sample was refused by the full disk";
  EXPECT_LE(result->events_missing->start_ms, result->events_missing->end_ms);
  EXPECT_GT(result->events_missing->start_ms, 0u);
  const auto take_ms = std::chrono::duration_cast<std::chrono::milliseconds>(result->duration).count();
  EXPECT_LE(result->events_missing->end_ms, static_cast<uint64_t>(take_ms) + 10'000)
      << "a stretch past the end of the take";

  // A finished bundle: described, unlocked, its media playable.
  const fs::path& bundle = config.bundle;
  EXPECT_FALSE(fs::exists(bundle / ".recording"));
  auto manifest = manifest_of(bundle);
  ASSERT_TRUE(manifest) << "no session.json";
  EXPECT_TRUE(has_track(*manifest, TrackKind::Screen));
  EXPECT_TRUE(has_track(*manifest, TrackKind::System));
  EXPECT_GT(movie_seconds(bundle / "screen.mov"), 0.4);
  auto wav = live_env::read_wav_info(bundle / "audio_sys.wav");
  ASSERT_TRUE(wav);
  EXPECT_TRUE(wav->riff_ok && wav->data_size_ok);
  EXPECT_GT(wav->seconds(), 0.4);
  // Nothing of the take's own is left to take room from the user.
  EXPECT_FALSE(fs::exists(bundle / ".reserve"));
}

// A full disk for a moment, in a take of system audio alone: nothing but the
// track's own writer sees it.
TEST(RecordingFaults, AMomentOfFullDiskEndsTheTakeWithItsSoundWhole) {
  test_support::EnvGuard env({"DISPLAY", "PULSE_SERVER"});
  test_support::TempDir dir("faults-disk-moment");
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  // Room for what the disk check asks of a sound-only take before it starts.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=128m") != 0)
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};

  Servers servers;
  ASSERT_NO_FATAL_FAILURE(start_servers(servers, dir.path()));
  auto child = run_child("DISABLED_RecordingFaultsChild.FullDiskMoment", dir.path());
  ASSERT_TRUE(child);
  expect_child_passed(*child, dir.path());
}

TEST(DISABLED_RecordingFaultsChild, FullDiskMoment) {
  const auto dir = child_dir();
  if (!dir) GTEST_SKIP();
  const fs::path disk = *dir / "disk";
  const fs::path recordings = disk / "Recordings";
  fs::create_directories(recordings);

  LiveConfig config = display_take(recordings);
  config.record_screen = false;
  auto session = LiveSession::start(config);
  ASSERT_TRUE(session) << session.error();
  const fs::path wav_path = config.bundle / "audio_sys.wav";
  // A second of sound on the disk before it fills.
  ASSERT_TRUE(live_env::eventually(
      [&] {
        std::error_code ec;
        return fs::file_size(wav_path, ec) > 192'000 && !ec;
      },
      60s))
      << "no sound reached the disk";

  const fs::path filler = disk / "filler";
  {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  // The disk is full until the take has heard of it, then has room again.
  const bool heard = telemetry_shows(*session, [](const auto& t) { return t.last_error.has_value(); });
  fs::remove(filler);
  ASSERT_TRUE(heard) << "the take went on without a word while the disk was full";
  const auto t = session->telemetry();
  EXPECT_EQ(t.ended_by, TakeEnd::DiskFull) << t.last_error.value_or("");

  auto result = session->stop();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->ended_by, TakeEnd::DiskFull);
  // The sound held while the disk was full reached it once there was room:
  // the track runs as long as the take, and nothing is marked missing.
  EXPECT_FALSE(result->system_audio_cut_ms.has_value()) << *result->system_audio_cut_ms;
  EXPECT_TRUE(result->audio_gaps.empty());
  auto manifest = manifest_of(config.bundle);
  ASSERT_TRUE(manifest) << "no session.json";
  EXPECT_TRUE(has_track(*manifest, TrackKind::System));
  EXPECT_TRUE(manifest->audio_gaps.empty());
  auto wav = live_env::read_wav_info(wav_path);
  ASSERT_TRUE(wav);
  EXPECT_TRUE(wav->riff_ok && wav->data_size_ok);
  const double recorded = std::chrono::duration<double>(result->duration).count();
  EXPECT_GT(recorded, 1.0);
  EXPECT_NEAR(wav->seconds(), recorded, 0.75) << "sound lost across the full moment";
  EXPECT_FALSE(fs::exists(config.bundle / ".reserve"));
}

// ---------------------------------------------------------------------------
// A sound server that goes away and comes back

TEST(RecordingFaults, LostSoundServerIsBridgedWithSilence) {
  test_support::EnvGuard env({"DISPLAY", "PULSE_SERVER"});
  test_support::TempDir dir("faults-pulse");
  Servers servers;
  ASSERT_NO_FATAL_FAILURE(start_servers(servers, dir.path()));
  auto child = run_child("DISABLED_RecordingFaultsChild.SoundServerLost", dir.path());
  ASSERT_TRUE(child);

  ASSERT_TRUE(wait_for_file(dir / "recording")) << test_support::read_file(dir / "child.log");
  // The server dies without warning, as a crashed sound server does.
  servers.tones.reset();
  servers.pulse->kill();
  ASSERT_TRUE(wait_for_file(dir / "lost")) << test_support::read_file(dir / "child.log");
  // ...and a new one comes up on the same socket.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(restart_pulse(servers, dir.path())) << "PulseAudio did not start again";
  servers.tones = live_env::start_tones(dir.path(), 60);
  ASSERT_TRUE(servers.tones);
  signal_file(dir / "restarted");
  expect_child_passed(*child, dir.path());
}

TEST(DISABLED_RecordingFaultsChild, SoundServerLost) {
  const auto dir = child_dir();
  if (!dir) GTEST_SKIP();
  const fs::path recordings = *dir / "Recordings";
  fs::create_directories(recordings);
  const LiveConfig config = display_take(recordings);
  auto session = LiveSession::start(config);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(telemetry_shows(*session, [](const auto& t) { return t.recorded_ms >= 1500; }));
  signal_file(*dir / "recording");

  // The take notices the loss and goes on recording the picture.
  ASSERT_TRUE(telemetry_shows(*session, [](const auto& t) { return t.system_audio_lost; }))
      << "the loss of the sound server went unnoticed";
  const uint64_t frames_at_loss = session->telemetry().screen_frames;
  signal_file(*dir / "lost");
  ASSERT_TRUE(wait_for_file(*dir / "restarted"));
  ASSERT_TRUE(telemetry_shows(*session, [](const auto& t) { return !t.system_audio_lost; }))
      << "system audio never came back";
  EXPECT_FALSE(session->telemetry().last_error.has_value()) << *session->telemetry().last_error;
  EXPECT_TRUE(telemetry_shows(*session, [&](const auto& t) { return t.screen_frames > frames_at_loss; }))
      << "the picture stopped with the sound";
  // Some sound after the return.
  std::this_thread::sleep_for(1500ms);

  auto result = session->stop();
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->audio_gaps.size(), 1u);
  const auto gap = result->audio_gaps[0];
  EXPECT_GE(gap.start_ms, 1500u);
  EXPECT_GE(gap.end_ms, gap.start_ms + 1000) << "the server was gone for at least 1.5 s";

  auto manifest = manifest_of(config.bundle);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->audio_gaps, result->audio_gaps);
  EXPECT_TRUE(has_track(*manifest, TrackKind::System));

  // The silence keeps the track in time with the picture: it runs as long
  // as the take, not the take less the gap.
  auto wav = live_env::read_wav_info(config.bundle / "audio_sys.wav");
  ASSERT_TRUE(wav);
  EXPECT_TRUE(wav->riff_ok && wav->data_size_ok);
  const double recorded = std::chrono::duration<double>(result->duration).count();
  EXPECT_NEAR(wav->seconds(), recorded, 0.75) << "gap " << gap.start_ms << ".." << gap.end_ms;
}

// ---------------------------------------------------------------------------
// A kill in the first seconds, then crash recovery

// Whether any process still holds a file under `folder` open: the take's
// encoder process outlives the application by design, writing what its
// ring still holds into the movie before it ends.
bool held_open_under(const fs::path& folder) {
  std::error_code ec;
  const std::string prefix = fs::weakly_canonical(folder, ec).string() + "/";
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    std::error_code fd_ec;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      const std::string target = fs::read_symlink(fd.path(), link_ec).string();
      if (!link_ec && target.starts_with(prefix)) return true;
    }
  }
  return false;
}

TEST(RecordingFaults, KillAtTwoSecondsRestoresAPlayableMovie) {
  test_support::EnvGuard env({"DISPLAY", "PULSE_SERVER"});
  test_support::TempDir dir("faults-kill");
  Servers servers;
  ASSERT_NO_FATAL_FAILURE(start_servers(servers, dir.path()));
  auto child = run_child("DISABLED_RecordingFaultsChild.RecordUntilKilled", dir.path());
  ASSERT_TRUE(child);
  // The crash comes two seconds into the take, once the encoder (slow on a
  // busy machine) has put out the first second of it. A machine too busy to
  // keep every frame may stall for a second after the first one: the first
  // fragment then holds that frame alone, and the second one is awaited.
  ASSERT_TRUE(wait_for_file(dir / "two-seconds")) << test_support::read_file(dir / "child.log");
  const fs::path bundle = test_support::read_file(dir / "two-seconds");
  EXPECT_TRUE(live_env::eventually([&] { return movie_seconds(bundle / "screen.mov") >= 0.9; }, 30s))
      << "the first second never reached the disk";
  child->kill(SIGKILL);
  // What the encoder still held is written once the take is gone; the
  // bundle is read as the next start finds it, after that.
  EXPECT_TRUE(live_env::eventually([&] { return !held_open_under(bundle); }, 60s))
      << "a process still writes into the bundle";
  std::error_code ec;
  const auto movie_bytes = fs::file_size(bundle / "screen.mov", ec);
  SCOPED_TRACE("screen.mov held " + std::to_string(movie_bytes) + " bytes at the kill; the take said:\n" +
               test_support::read_file(dir / "child.log"));

  const fs::path recordings = dir / "Recordings";
  auto found = orvel_app::recovery::find_incomplete_recordings_in(recordings);
  ASSERT_EQ(found.size(), 1u);
  // The banner's length comes from the rows still in the database's log.
  ASSERT_TRUE(found[0].duration_ms.has_value());
  EXPECT_GE(*found[0].duration_ms, 1500u);
  // ...and its size is what the take recorded, without the room it had set
  // aside for its end.
  ASSERT_TRUE(fs::exists(bundle / ".reserve"));
  EXPECT_EQ(found[0].size_bytes, orvel_app::live::bundle_size(bundle) - fs::file_size(bundle / ".reserve"));

  std::vector<std::string> left_out;
  auto recovered = orvel_app::recovery::recover_recording(bundle, &left_out);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_TRUE(left_out.empty());
  EXPECT_FALSE(fs::exists(bundle / ".reserve")) << "the room set aside for the take's end is given back";
  auto manifest = manifest_of(bundle);
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(has_track(*manifest, TrackKind::Screen));
  // Fragments hold at most a second of picture: the crash costs at most that.
  const double seconds = movie_seconds(bundle / "screen.mov");
  EXPECT_GE(seconds, 0.9);
  EXPECT_LE(seconds, static_cast<double>(*found[0].duration_ms) / 1000.0 + 0.5);
}

TEST(DISABLED_RecordingFaultsChild, RecordUntilKilled) {
  const auto dir = child_dir();
  if (!dir) GTEST_SKIP();
  const fs::path recordings = *dir / "Recordings";
  fs::create_directories(recordings);
  const LiveConfig config = display_take(recordings);
  auto session = LiveSession::start(config);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(telemetry_shows(*session, [](const auto& t) { return t.recorded_ms >= 2000; }));
  signal_file(*dir / "two-seconds", config.bundle.string());
  std::this_thread::sleep_for(60s);
  std::_Exit(3);
}

// ---------------------------------------------------------------------------
// The movie's encoder killed mid-take

TEST(RecordingFaults, AKilledEncoderEndsTheTakeAndKeepsWhatWasWritten) {
  test_support::EnvGuard env({"DISPLAY", "PULSE_SERVER"});
  test_support::TempDir dir("faults-encoder");
  Servers servers;
  ASSERT_NO_FATAL_FAILURE(start_servers(servers, dir.path()));
  auto child = run_child("DISABLED_RecordingFaultsChild.EncoderKilled", dir.path());
  ASSERT_TRUE(child);
  expect_child_passed(*child, dir.path());
}

TEST(DISABLED_RecordingFaultsChild, EncoderKilled) {
  const auto dir = child_dir();
  if (!dir) GTEST_SKIP();
  const fs::path recordings = *dir / "Recordings";
  fs::create_directories(recordings);
  const LiveConfig config = display_take(recordings);
  auto session = LiveSession::start(config);
  ASSERT_TRUE(session) << session.error();
  // Killed once half a second of picture is on the disk.
  ASSERT_TRUE(live_env::eventually([&] { return movie_seconds(config.bundle / "screen.mov") > 0.4; }, 60s))
      << "no half second of picture reached the disk";
  const pid_t encoder = test_support::own_child_named("glimara-enc");
  ASSERT_GT(encoder, 0) << "no encoder process of the take's";
  ASSERT_EQ(::kill(encoder, SIGKILL), 0);

  // The take ends on its own and says why; this process goes on.
  ASSERT_TRUE(telemetry_shows(*session, [](const auto& t) { return t.last_error.has_value(); }))
      << "the take went on without its encoder";
  const auto t = session->telemetry();
  EXPECT_EQ(t.ended_by, TakeEnd::EncoderLost) << t.last_error.value_or("");
  auto result = session->stop();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->ended_by, TakeEnd::EncoderLost);
  EXPECT_GT(result->screen_frames, 0u);

  // A finished bundle whose movie plays up to the kill, its sound whole.
  const fs::path& bundle = config.bundle;
  EXPECT_FALSE(fs::exists(bundle / ".recording"));
  auto manifest = manifest_of(bundle);
  ASSERT_TRUE(manifest) << "no session.json";
  EXPECT_TRUE(has_track(*manifest, TrackKind::Screen));
  EXPECT_TRUE(has_track(*manifest, TrackKind::System));
  EXPECT_GT(movie_seconds(bundle / "screen.mov"), 0.4);
  auto wav = live_env::read_wav_info(bundle / "audio_sys.wav");
  ASSERT_TRUE(wav);
  EXPECT_TRUE(wav->riff_ok && wav->data_size_ok);
}

// The movie's encoder stopped by the system mid-take (SIGSTOP: a process
// that gets no time, or one hung in a write): its ring stays full, and
// after a few seconds the take ends as it does when the encoder is killed,
// with the same message; the save does not wait for the stopped process,
// which is ended, and the movie plays up to its last whole fragment.
TEST(RecordingFaults, AStoppedEncoderEndsTheTakeAsALostOne) {
  test_support::EnvGuard env({"DISPLAY", "PULSE_SERVER"});
  test_support::TempDir dir("faults-encoder-stopped");
  Servers servers;
  ASSERT_NO_FATAL_FAILURE(start_servers(servers, dir.path()));
  auto child = run_child("DISABLED_RecordingFaultsChild.EncoderStopped", dir.path());
  ASSERT_TRUE(child);
  expect_child_passed(*child, dir.path());
}

TEST(DISABLED_RecordingFaultsChild, EncoderStopped) {
  const auto dir = child_dir();
  if (!dir) GTEST_SKIP();
  const fs::path recordings = *dir / "Recordings";
  fs::create_directories(recordings);
  const LiveConfig config = display_take(recordings);
  auto session = LiveSession::start(config);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(live_env::eventually([&] { return movie_seconds(config.bundle / "screen.mov") > 0.4; }, 60s))
      << "no half second of picture reached the disk";
  const pid_t encoder = test_support::own_child_named("glimara-enc");
  ASSERT_GT(encoder, 0) << "no encoder process of the take's";
  ASSERT_EQ(::kill(encoder, SIGSTOP), 0);

  ASSERT_TRUE(telemetry_shows(*session, [](const auto& t) { return t.last_error.has_value(); }))
      << "the take went on without its encoder";
  EXPECT_EQ(session->telemetry().ended_by, TakeEnd::EncoderLost)
      << session->telemetry().last_error.value_or("");
  auto result = session->stop();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->ended_by, TakeEnd::EncoderLost);
  EXPECT_EQ(test_support::own_child_named("glimara-enc"), -1) << "the stopped encoder was left behind";

  const fs::path& bundle = config.bundle;
  EXPECT_FALSE(fs::exists(bundle / ".recording"));
  auto manifest = manifest_of(bundle);
  ASSERT_TRUE(manifest) << "no session.json";
  EXPECT_TRUE(has_track(*manifest, TrackKind::Screen));
  EXPECT_GT(movie_seconds(bundle / "screen.mov"), 0.4);
  auto wav = live_env::read_wav_info(bundle / "audio_sys.wav");
  ASSERT_TRUE(wav);
  EXPECT_TRUE(wav->riff_ok && wav->data_size_ok);
}

// ---------------------------------------------------------------------------
// The recorded window closes

TEST(RecordingFaults, ClosedWindowEndsAndSavesTheTake) {
  test_support::EnvGuard env({"DISPLAY", "PULSE_SERVER"});
  test_support::TempDir dir("faults-window");
  Servers servers;
  ASSERT_NO_FATAL_FAILURE(start_servers(servers, dir.path()));
  auto child = run_child("DISABLED_RecordingFaultsChild.WindowCloses", dir.path());
  ASSERT_TRUE(child);
  expect_child_passed(*child, dir.path());
}

TEST(DISABLED_RecordingFaultsChild, WindowCloses) {
  const auto dir = child_dir();
  if (!dir) GTEST_SKIP();
  const fs::path recordings = *dir / "Recordings";
  fs::create_directories(recordings);

  // A plain window of another client, later destroyed by it.
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(conn), 0);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  const xcb_window_t window = xcb_generate_id(conn);
  const uint32_t values[] = {0x3366cc};
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 40, 40, 320, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
  xcb_map_window(conn, window);
  std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));

  LiveConfig config = display_take(recordings);
  config.source = LiveSource::Window{window};
  config.record_system_audio = false;
  auto session = LiveSession::start(config);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(telemetry_shows(*session, [](const auto& t) { return t.screen_frames >= 20; }));

  xcb_destroy_window(conn, window);
  std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
  xcb_disconnect(conn);

  ASSERT_TRUE(telemetry_shows(*session, [](const auto& t) { return t.last_error.has_value(); }))
      << "the take went on without its window";
  EXPECT_EQ(session->telemetry().ended_by, TakeEnd::WindowClosed);
  auto result = session->stop();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->ended_by, TakeEnd::WindowClosed);
  auto manifest = manifest_of(config.bundle);
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(has_track(*manifest, TrackKind::Screen));
  EXPECT_GT(movie_seconds(config.bundle / "screen.mov"), 0.2);
}

}  // namespace
