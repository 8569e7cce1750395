// The records that pass between the owner of a recording (the application
// state), the live session handle, the session thread and its capture sinks:
// what a take records, how it is configured, the commands it accepts, the
// status it shares and the result it returns.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/settings/stage_options.hpp"
#include "capture/contract.hpp"
#include "core/session_writer.hpp"

namespace orvel_app::live {

// What a take records (also the source of screenshots and scrolling captures).
using orvel_capture::LiveSource;

// The input of a take, built by the application state.
struct LiveConfig {
  // Used for the free-space check when no planned length is given.
  static constexpr std::chrono::seconds kDefaultPlannedLength{600};

  // The bundle to create (usually from next_bundle_path_in), or an existing
  // bundle whose title stays.
  std::filesystem::path bundle;
  // Desktop clean-up, applied for display sources.
  settings::StageOptions stage;
  // The application whose sound alone is recorded as system audio; none for all.
  std::optional<std::string> system_audio_app;
  LiveSource source = LiveSource::Display{0};
  // Only sizes the free-space check.
  std::optional<std::chrono::milliseconds> planned_length;
  // Largest camera frame size requested.
  uint32_t camera_max_width = 1280;
  uint32_t camera_max_height = 720;
  uint32_t camera_device = 0;
  bool record_mic = false;
  // Ignored for iOS-device sources.
  bool record_system_audio = false;
  // For display, window and area sources.
  bool record_screen = true;
  bool record_camera = false;
  // When clear, key presses are dropped at capture.
  bool record_key_presses = true;
  bool include_menu_bar = true;
  // The application's own windows are not recorded.
  bool leave_out_own_windows = false;
  // The bundle already exists and its name.json title must survive a failed start.
  bool keep_title = false;
  // Told on the take's thread as the start begins (true) and ends (false)
  // setting the closing room aside, where a slow network folder keeps the
  // start waiting; it must not block.
  std::function<void(bool waiting)> on_setting_room_aside;

  std::chrono::milliseconds planned_length_or_default() const {
    return planned_length.value_or(std::chrono::milliseconds(kDefaultPlannedLength));
  }
  // The camera size asked for, each side at least 2.
  std::pair<uint32_t, uint32_t> camera_max_size() const {
    return {std::max(camera_max_width, 2u), std::max(camera_max_height, 2u)};
  }
};

// A message from the owner to the session thread.
struct LiveCommand {
  enum class Kind : uint8_t { Pause, Resume, Stop, SetMicMuted, SetSystemAudioMuted, SetCameraEnabled };

  Kind kind = Kind::Stop;
  // The value of the three Set commands.
  bool flag = false;
  // When the owner gave it (ClockInstant nanoseconds), stamped by
  // LiveSession::send; 0: when the take's thread reads it. A pause starts,
  // and a stop ends the take, at the press, however long the thread takes
  // to read it.
  uint64_t at_ns = 0;

  static constexpr LiveCommand pause() { return {Kind::Pause, false, 0}; }
  static constexpr LiveCommand resume() { return {Kind::Resume, false, 0}; }
  static constexpr LiveCommand stop() { return {Kind::Stop, false, 0}; }
  static constexpr LiveCommand set_mic_muted(bool muted) { return {Kind::SetMicMuted, muted, 0}; }
  static constexpr LiveCommand set_system_audio_muted(bool muted) {
    return {Kind::SetSystemAudioMuted, muted, 0};
  }
  static constexpr LiveCommand set_camera_enabled(bool enabled) {
    return {Kind::SetCameraEnabled, enabled, 0};
  }

  friend bool operator==(const LiveCommand&, const LiveCommand&) = default;
};

// Why a take ended on its own, before anyone asked it to stop.
enum class TakeEnd : uint8_t {
  // A write found the disk full; what reached the disk is kept.
  DiskFull,
  // The recorded window is gone.
  WindowClosed,
  // The screen movie's encoder process crashed or was killed; the movie
  // plays up to its last whole fragment.
  EncoderLost,
};

// What a running take reports. All fields start empty, zero or clear.
struct LiveTelemetry {
  // E.g. the screen capturer's notice that input monitoring is missing.
  std::optional<std::string> capture_warning;
  // "camera did not open: {}".
  std::optional<std::string> camera_error;
  // The first error of the take.
  std::optional<std::string> last_error;
  // Set with last_error when the take ended for one of these reasons.
  std::optional<TakeEnd> ended_by;
  // Time since capture start with the paused intervals removed.
  uint64_t recorded_ms = 0;
  // Size of the bundle folder, refreshed every 2 seconds.
  uint64_t bundle_bytes = 0;
  // Input events accepted by the events database.
  uint64_t event_count = 0;
  // Frames written to the screen movie.
  uint64_t screen_frames = 0;
  // Screen frames per second over the last measuring interval.
  float fps = 0;
  // The camera was asked for but is not recording.
  bool camera_failed = false;
  // The sound server went away: system audio is silence until it is back.
  bool system_audio_lost = false;
  // session.json has been written.
  bool finished = false;

  friend bool operator==(const LiveTelemetry&, const LiveTelemetry&) = default;
};

// The instant (ClockInstant nanoseconds) after which no frame goes into the
// take's movies: 0 until Stop is given. Set by whoever gives Stop, read by
// the frame sinks on the capture threads, so that the picture ends at the
// press even while the take's thread is busy with a slow disk.
using SharedPictureCut = std::shared_ptr<std::atomic<uint64_t>>;

// The status the session thread and the handle share, behind one mutex.
class LiveStatus {
 public:
  // Marks the picture's end at `at_ns` unless an earlier mark stands; the
  // mark that holds.
  uint64_t cut_picture(uint64_t at_ns) {
    uint64_t expected = 0;
    if (picture_cut_->compare_exchange_strong(expected, at_ns)) return at_ns;
    return expected;
  }
  const SharedPictureCut& picture_cut() const { return picture_cut_; }

  // A copy of every field, taken under the mutex.
  LiveTelemetry telemetry() const {
    std::lock_guard lock(mutex_);
    return fields_;
  }

  // Changes fields under the mutex.
  template <class Change>
  void update(Change&& change) {
    std::lock_guard lock(mutex_);
    std::forward<Change>(change)(fields_);
  }

  // Keeps the first error of a take; later ones are dropped.
  void record_error(std::string message) {
    std::lock_guard lock(mutex_);
    if (!fields_.last_error) fields_.last_error = std::move(message);
  }

  // The take ends for `reason`: kept with its text when it is the take's
  // first error.
  void record_end(TakeEnd reason, std::string message) {
    std::lock_guard lock(mutex_);
    if (fields_.last_error) return;
    fields_.last_error = std::move(message);
    fields_.ended_by = reason;
  }

 private:
  mutable std::mutex mutex_;
  LiveTelemetry fields_;
  SharedPictureCut picture_cut_ = std::make_shared<std::atomic<uint64_t>>(0);
};

// The outcome of a finished take.
struct LiveResult {
  std::filesystem::path bundle;
  // The recorded time, pauses removed.
  std::chrono::nanoseconds duration{0};
  uint64_t bundle_bytes = 0;
  uint64_t event_count = 0;
  uint64_t screen_frames = 0;
  uint64_t camera_frames = 0;
  // Why the take ended on its own, when it did.
  std::optional<TakeEnd> ended_by;
  // Stretches of system audio that are silence because the sound server was
  // gone, or missing because the disk could not take them, in milliseconds
  // of the session clock.
  std::vector<orvel_core::Pause> audio_gaps;
  // Where the sound of the system-audio track ends, in milliseconds of the
  // session clock, when what followed could not be written.
  std::optional<uint64_t> system_audio_cut_ms;
  // The stretch of the session clock, in milliseconds, whose input events or
  // timeline samples the events database could not take (a full disk).
  std::optional<orvel_core::Pause> events_missing;
  // The take's first error, which the saved take did not undo.
  std::optional<std::string> first_error;
};

// A small BGRA copy of a camera frame, rows packed.
struct PreviewImage {
  std::vector<uint8_t> bgra;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PreviewImage&, const PreviewImage&) = default;
};

// Created empty when a take starts and held by the session handle; the camera
// sink fills it with a reduced copy of the current frame whenever it is empty,
// and the preview's reader empties it to ask for the next one.
struct CameraPreviewSlot {
  std::mutex mutex;
  std::optional<PreviewImage> image;
};

using SharedCameraPreview = std::shared_ptr<CameraPreviewSlot>;

}  // namespace orvel_app::live
