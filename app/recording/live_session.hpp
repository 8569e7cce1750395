// A running recording (a take) and the thread that runs it.
//
// `LiveSession` is the handle the application state holds: `start` runs the
// take's thread "orvel-live" and returns once capture runs or has failed; the
// owner sends it commands (pause, resume, mutes, camera, stop), reads a
// status snapshot on its tick, and `stop` waits for the thread and returns
// the take's result. A dropped handle lets the take finish on its own.
//
// The thread (`live_session_thread`) checks free disk space, creates the
// bundle with its events database and lock file, starts the capturers with
// the sinks of sinks.hpp, reports ready, then serves commands and drains
// events and timing samples into the database until it is told to stop (or
// the command channel closes). Stopping drains what is in flight, stops the
// capturers, finishes the movies, writes session.json and removes the lock.
// Whatever way the thread ends, it releases what it holds and then restores
// the desktop clean-up.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/recording/live_types.hpp"
#include "capture/ios/ios_device.hpp"
#include "capture/v4l2/library.hpp"
#include "core/channel.hpp"
#include "core/session_writer.hpp"

namespace orvel_app::live {

using CommandSender = orvel_core::Sender<LiveCommand>;
using CommandReceiver = orvel_core::Receiver<LiveCommand>;
// Success, or the text of the failure that ended the start.
using ReadyMessage = std::expected<void, std::string>;
using ReadySender = orvel_core::Sender<ReadyMessage>;
using SharedLiveStatus = std::shared_ptr<LiveStatus>;
using TakeResult = std::expected<LiveResult, std::string>;

// The devices a take reaches that may not exist where it runs. The defaults
// are the system's own; tests put stand-ins here.
struct LivePlatform {
  // Null: the system's cameras.
  std::shared_ptr<orvel_capture::v4l2::CameraLibrary> camera;
  // Null: the system's iOS-device layer.
  std::shared_ptr<orvel_capture::ios::NativeLayer> ios;
  // How long an iOS source may take to deliver its first frame.
  std::chrono::milliseconds ios_first_frame_wait = orvel_capture::ios::kFirstFrameWait;
  // How long an iOS source may stay silent before the take calls it lost.
  std::chrono::milliseconds ios_silence_limit{4000};
};

// ---------------------------------------------------------------------------
// The handle

class LiveSession {
 public:
  // Starts the take's thread and waits, without a time limit, for it to
  // report. Errors: the thread's start failure (disk space, bundle folder,
  // events database, a capturer that failed to start, "screen capturer was
  // not created"), "failed to start capture thread" when the thread ended
  // without reporting, or the system's text when no thread can be created.
  // Blocks: call it off the interface thread.
  static std::expected<LiveSession, std::string> start(LiveConfig config, LivePlatform platform = {});

  LiveSession(LiveSession&& other) noexcept;
  LiveSession& operator=(LiveSession&& other) noexcept;
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;
  // A session dropped without stop: closing the command channel tells the
  // thread to finish the take normally (session.json and all). Nobody waits
  // for it and its result is dropped; wait_for_takes waits for it.
  ~LiveSession();

  // Queues a command; false once the thread has ended.
  bool send(LiveCommand command) const;
  // Another sending end of the command channel, for owners that send from
  // elsewhere.
  CommandSender commands() const;

  // Sends Stop (a refused send is ignored) and waits for the thread: the
  // take's result or its error, "capture thread panicked" when the thread
  // failed abnormally, "session already ended" on a second call.
  TakeResult stop();

  // A copy of the shared status; never fails.
  LiveTelemetry telemetry() const;

  // Filled by the camera sink with a small copy of the current camera frame
  // whenever it is empty; the reader empties it to ask for the next one.
  const SharedCameraPreview& camera_preview() const { return preview_; }

 private:
  struct ThreadOutcome;

  // Lets the thread finish the take (Stop, then the channel closed) and waits.
  void finish_unwatched() noexcept;

  LiveSession(std::optional<CommandSender> commands, SharedLiveStatus status, SharedCameraPreview preview,
              std::shared_ptr<ThreadOutcome> outcome, std::jthread thread);

  // Empty once stopped or moved from.
  std::optional<CommandSender> commands_;
  SharedLiveStatus status_;
  SharedCameraPreview preview_;
  // Written by the thread before it ends; read after joining it.
  std::shared_ptr<ThreadOutcome> outcome_;
  // Joinable until stop.
  std::jthread thread_;
};

// Waits until no take thread runs, those of dropped sessions included (for
// the quit path and tests), at most `limit`; false when one still runs then.
bool wait_for_takes(std::chrono::milliseconds limit = std::chrono::seconds(120));

// ---------------------------------------------------------------------------
// The thread

// The body of "orvel-live". Exactly one message goes to `ready` before
// capture runs: success, or the failure's text (which is also the result).
TakeResult live_session_thread(LiveConfig config, CommandReceiver commands, ReadySender ready,
                               SharedLiveStatus status, SharedCameraPreview preview,
                               const LivePlatform& platform = {});

// ---------------------------------------------------------------------------
// Pieces of the thread, exposed for tests

// Bytes a second of one 48 kHz stereo 16-bit audio track takes.
inline constexpr uint64_t kAudioTrackBytesPerSecond = 192'000;
// Room kept beyond the media: the events database and the closing writes.
inline constexpr uint64_t kDiskMarginBytes = 64ull << 20;

// The picture size a take of `source` will most likely have, for sizing its
// disk demand: the display's or window's size, the area's; 1920 x 1080 when
// it cannot be told (an iOS device, a display or window that is gone).
std::pair<uint32_t, uint32_t> planned_canvas(const LiveSource& source);

// Free bytes a take asks for before it starts: without a planned length
// kLeastStartBytes (the bar warns of the minutes left, and a full disk ends
// the take with its frames kept); over a planned length, the bytes a second of the movie encoder's average
// bit rate for `canvas` at the screen's rate (when the take records the screen) and of the camera's (when it
// records one), plus 192,000 per audio track, all a quarter more, plus kDiskMarginBytes; 0 for a length of 0
// or less. System audio is not a track of an iOS-device take. Saturates instead of wrapping.
uint64_t required_disk_bytes(const LiveConfig& config, std::pair<uint32_t, uint32_t> canvas = {1920, 1080});
// What a second of a screen take of `canvas` writes at the encoder's
// configured rate, with `audio_tracks` sound tracks: the figure the disk
// warnings count minutes with, as the check above counts bytes.
uint64_t screen_take_bytes_per_second(std::pair<uint32_t, uint32_t> canvas, uint64_t audio_tracks);

// The paused intervals of a take, in milliseconds since its start. Pausing
// does not stop capture: it only removes time from the recorded length and
// lands in session.json.
class PauseLog {
 public:
  // Nothing when already paused.
  void pause(uint64_t now_ms);
  // Nothing when not paused.
  void resume(uint64_t now_ms);
  bool paused() const { return paused_since_.has_value(); }

  // `now_ms` less every pause so far, the open one up to `now_ms`; 0 at least.
  uint64_t recorded_ms(uint64_t now_ms) const;
  // Ends an open pause at `now_ms`.
  void close(uint64_t now_ms);

  const std::vector<orvel_core::Pause>& pauses() const { return closed_; }

 private:
  std::optional<uint64_t> paused_since_;
  std::vector<orvel_core::Pause> closed_;
};

// Watches an iOS-device take for a device that went away: once frames have
// come, a device whose capture no longer runs, or whose frames stop for the
// silence limit, is lost.
class IosWatchdog {
 public:
  using Clock = std::chrono::steady_clock;

  explicit IosWatchdog(std::chrono::milliseconds silence_limit) : silence_limit_(silence_limit) {}

  // One look at `frames` (the screen frame counter) at `now`; `running`
  // asks whether the device's capture still runs. True when the device is lost.
  bool lost(uint64_t frames, Clock::time_point now, const std::function<bool()>& running);

 private:
  std::chrono::milliseconds silence_limit_;
  bool seen_ = false;
  uint64_t last_frames_ = 0;
  Clock::time_point last_new_frame_{};
};

// The folder's size: every entry that is not a folder adds its own size as
// lstat reports it (links are not followed), folders are entered; what
// cannot be read adds nothing.
uint64_t bundle_size(const std::filesystem::path& folder);

// Throws away a bundle whose start failed: emptied except its title file
// when `keep_title`, else removed with everything in it. Failures are ignored.
void discard_bundle(bool keep_title, const std::filesystem::path& bundle);

// The messages the thread and the handle use.
inline constexpr std::string_view kScreenCapturerMissing = "screen capturer was not created";
inline constexpr std::string_view kIosDisconnected = "iOS device disconnected; saving captured video";
inline constexpr std::string_view kThreadStartFailed = "failed to start capture thread";
inline constexpr std::string_view kSessionAlreadyEnded = "session already ended";
inline constexpr std::string_view kThreadPanicked = "capture thread panicked";
inline constexpr std::string_view kDiskFull = "the disk is full; the take was saved up to that point";
inline constexpr std::string_view kWindowClosed = "the recorded window closed; the take was saved";
inline constexpr std::string_view kEncoderLost =
    "the movie's encoder stopped; the take was saved up to its last whole second";

}  // namespace orvel_app::live
