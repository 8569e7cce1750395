// Which capture permissions the application holds right now.
//
// Linux has no permission prompts for these, so each probe asks whether the
// thing exists and lets us in: screen recording = an X display that answers
// (and, for the full probe, lets us read its pixels); microphone = a
// PulseAudio server that accepts us; camera = a V4L2 capture device we can
// open; input monitoring = the XInput2 and XTest extensions. Requests are
// no-ops and the settings links open nothing: there is nothing to grant.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace orvel_capture {

enum class PermissionStatus : uint8_t { Granted = 0, Denied = 1, NotDetermined = 2 };

// "Granted", "Denied" or "NotDetermined".
std::string_view permission_status_name(PermissionStatus status);

struct PermissionSnapshot {
  PermissionStatus screen_recording = PermissionStatus::NotDetermined;
  PermissionStatus microphone = PermissionStatus::NotDetermined;
  PermissionStatus camera = PermissionStatus::NotDetermined;
  PermissionStatus input_monitoring = PermissionStatus::NotDetermined;

  // One byte each, screen recording in the lowest.
  uint32_t packed() const {
    return uint32_t{static_cast<uint8_t>(screen_recording)} |
           uint32_t{static_cast<uint8_t>(microphone)} << 8 | uint32_t{static_cast<uint8_t>(camera)} << 16 |
           uint32_t{static_cast<uint8_t>(input_monitoring)} << 24;
  }
  // Bytes outside the enumeration read as NotDetermined.
  static PermissionSnapshot from_packed(uint32_t bits);

  friend bool operator==(const PermissionSnapshot&, const PermissionSnapshot&) = default;
};

enum class PermissionKind : uint8_t { ScreenRecording = 0, Microphone = 1, Camera = 2, InputMonitoring = 3 };

// Opens nothing (there is no settings page to open here).
void open_accessibility_settings();

namespace permissions {

// Cheap probe, safe on the UI thread: the X display answering counts for
// screen recording. The microphone and camera come from the device watch
// (capture/device_watch.hpp), which the first call starts.
PermissionSnapshot probe_fast();

// Like `probe_fast`, but screen recording is Granted only when a pixel of the
// screen can actually be read. May block briefly; call it off the UI thread.
PermissionSnapshot probe();

// Input monitoring alone (the XInput2 and XTest extensions of the shared
// connection, known since it opened): cheap enough for a once-a-second check.
PermissionStatus probe_input_monitoring();

// Nothing to ask for here; the caller learns the state by probing again.
void request(PermissionKind kind);

// Opens nothing (there is no settings page to open here).
void open_input_monitoring_settings();

// The camera probe over the device nodes "video*" in `dev_dir`: Granted when
// one opens as a V4L2 capture device, Denied when one exists but opening it
// is refused, NotDetermined otherwise. Exposed for tests.
PermissionStatus probe_camera_in(const std::filesystem::path& dev_dir);

}  // namespace permissions
}  // namespace orvel_capture
