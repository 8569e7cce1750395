// The input monitor of a recording: the cursor path, clicks and key presses,
// stamped on the session clock and handed to the session's event sink.
//
// Backed here by the X server. A cursor poll thread asks for the pointer
// (xcb_query_pointer on the root) every 16 ms. An event thread on an X
// connection of its own listens to XInput2 raw button and key events on the
// root, which every client may read whatever window has the focus; it only
// listens, so input is never altered or delayed. Raw events carry no
// modifier state and no position, so the thread follows which keys are down
// itself and asks for the pointer when a button goes down. Global points are
// root-window pixels.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "capture/contract.hpp"

namespace orvel_capture {

// Shown when clicks and keys cannot be recorded (no XInput2, no X server, or
// no answer from the event thread within 250 ms).
inline constexpr std::string_view kInputMonitorWarning =
    "Click / key monitoring is unavailable. Grant Input Monitoring in System Settings \u2192 Privacy & "
    "Security (this recording will still capture the cursor path)";

// Recording one application's window: clicks and key presses aimed at other
// processes are left out (never the cursor path).
struct TargetFilter {
  bool enabled = false;
  int32_t pid = 0;
};

// Whether an event aimed at `target_pid` (below 1: unknown) passes `filter`,
// given the frontmost application `frontmost_pid` (below 1: none).
bool target_filter_accepts(const TargetFilter& filter, int32_t target_pid, int32_t frontmost_pid);

// The process of the active window (the frontmost application); none when
// nothing is active or its owner is unknown.
std::optional<int32_t> frontmost_app_pid();

// The recorded name of the key with macOS virtual key code `code`, e.g. "a",
// "return", "command", or "keycode:89" for a key without a name.
std::string keycode_name(int64_t code);

// True for "fn", "shift", "option", "command", "control" and "caps_lock".
bool is_modifier_name(std::string_view name);

// A running monitor. Stopping (or dropping) it ends both threads; it takes
// at most about one poll period plus one 50 ms slice.
class EventMonitor {
 public:
  EventMonitor(EventMonitor&&) noexcept = default;
  EventMonitor& operator=(EventMonitor&& other) noexcept;
  ~EventMonitor() { stop(); }

  void stop();
  // Present when clicks and keys are not being recorded.
  std::optional<std::string_view> warning() const { return warning_; }

 private:
  friend EventMonitor spawn_event_monitor(ClockInstant start, EventSink sink, TargetFilter filter);
  EventMonitor() = default;

  std::jthread cursor_;  // the cursor poll thread; not joinable when it could not be started
  std::jthread events_;  // the event thread; not joinable when it could not be started
  std::optional<std::string_view> warning_;
};

// Starts the monitor for a session whose clock starts at `start`. Returns
// once both threads run and the event thread listens, or 250 ms have passed.
EventMonitor spawn_event_monitor(ClockInstant start, EventSink sink, TargetFilter filter);

}  // namespace orvel_capture
