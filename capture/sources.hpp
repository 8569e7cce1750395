// What can be captured right now: the displays, the capturable windows, the
// applications that can be chosen as a system-audio source, and the pointer
// position for the pickers' hit tests.
//
// Backed here by the X server: displays are RandR monitors (primary first,
// then by position; `DisplayInfo::index` is the `LiveSource::Display` id),
// windows come from the window manager's stacking list, and an application
// is a WM_CLASS class. Each call asks the server afresh; the queries are
// cheap enough that nothing is kept for a following capture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/contract.hpp"
#include "capture/windows.hpp"

namespace orvel_capture {

struct DisplayInfo {
  uint32_t index = 0;  // position in the display list; the id of `LiveSource::Display`
  double x = 0;        // origin in global points
  double y = 0;
  uint32_t width = 1;  // size in points, at least 1
  uint32_t height = 1;
  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

struct WindowInfo {
  uint64_t id = 0;       // the window number that `LiveSource::Window` names
  std::string title;     // the window's title, or its application's name when untitled
  std::string app_name;  // the owning application's name (empty when unknown)
  double x = 0;          // top-left corner in global points
  double y = 0;
  uint32_t width = 1;  // at least 1
  uint32_t height = 1;
  int32_t owner_pid = 0;  // 0 when unknown
  uint32_t z = 0;         // index in the front-to-back window list (0 = front-most)
  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

struct AppInfo {
  std::string bundle_id;  // the WM_CLASS class
  std::string name;       // the application's name, or a copy of `bundle_id`
  friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

namespace sources {

// The displays in display order. Fails with `PermissionDenied` (the Screen
// Recording hint) when no X server answers.
CaptureResult<std::vector<DisplayInfo>> list_displays();

// The capturable windows, front-most first.
CaptureResult<std::vector<WindowInfo>> list_windows();

// The running applications with windows, other than this one, sorted by name.
CaptureResult<std::vector<AppInfo>> list_applications();

// The pointer position in global points; none when it cannot be read.
std::optional<std::pair<double, double>> cursor_event_point();

// The list rules, applied to ready data; exposed for tests.

// One window as the lists see it: a snapshot entry with its application's name.
struct WindowCandidate {
  OnScreenWindow window;
  std::string app_name;
};

// Filters `front_to_back` into the capturable windows (`z` = index in the
// given list).
std::vector<WindowInfo> select_windows(const std::vector<WindowCandidate>& front_to_back, int32_t own_pid);

// One running application as found: its name, bundle identifier and process.
struct AppCandidate {
  std::string name;
  std::string bundle_id;
  int32_t pid = 0;
};

// Filters, de-duplicates and sorts the applications.
std::vector<AppInfo> select_applications(const std::vector<AppCandidate>& found, int32_t own_pid);

}  // namespace sources
}  // namespace orvel_capture
