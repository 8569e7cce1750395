#include "capture/sources.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/monitors.hpp"
#include "capture/x11/text.hpp"
#include "capture/x11/window_list.hpp"

namespace orvel_capture::sources {

namespace {

// Names under which this application itself may show up.
constexpr std::array<std::string_view, 3> kOwnNames = {"glimara", "orvel-spike", "orvel"};

}  // namespace

std::vector<WindowInfo> select_windows(const std::vector<WindowCandidate>& front_to_back, int32_t own_pid) {
  std::vector<WindowInfo> result;
  for (size_t i = 0; i < front_to_back.size(); ++i) {
    const OnScreenWindow& w = front_to_back[i].window;
    const std::string& app_name = front_to_back[i].app_name;
    if (!passes_level_rule(w.layer, w.title, w.width, w.height)) continue;
    if (w.title.empty() && app_name.empty()) continue;
    if (w.width < 80 || w.height < 80) continue;
    if (w.owner_pid == own_pid) {
      if (is_own_overlay_title(w.title)) continue;
      if (orvel_base::text::trim_unicode(w.title).empty() && (w.width < 400 || w.height < 120)) continue;
    }
    result.push_back(WindowInfo{w.number, w.title.empty() ? app_name : w.title, app_name, w.x, w.y, w.width,
                                w.height, w.owner_pid,
                                static_cast<uint32_t>(std::min<size_t>(i, UINT32_MAX))});
  }
  return result;
}

std::vector<AppInfo> select_applications(const std::vector<AppCandidate>& found, int32_t own_pid) {
  std::vector<AppInfo> result;
  for (const AppCandidate& app : found) {
    if (app.pid == own_pid) continue;
    if (!app.name.empty()) {
      const bool own_name = std::any_of(kOwnNames.begin(), kOwnNames.end(), [&](std::string_view n) {
        return orvel_base::text::equals_ignoring_ascii_case(app.name, n);
      });
      if (own_name) continue;
    } else if (app.bundle_id.empty()) {
      continue;
    }
    if (orvel_base::text::equals_ignoring_ascii_case(app.bundle_id, "com.apple.loginwindow")) continue;
    const bool seen = std::any_of(result.begin(), result.end(),
                                  [&](const AppInfo& a) { return a.bundle_id == app.bundle_id; });
    if (seen) continue;
    result.push_back(AppInfo{app.bundle_id, app.name.empty() ? app.bundle_id : app.name});
  }
  // Lower-case once, then sort stably on the lowered bytes.
  std::vector<std::pair<std::string, AppInfo>> keyed;
  keyed.reserve(result.size());
  for (AppInfo& a : result) keyed.emplace_back(x11::to_lower_unicode(a.name), std::move(a));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  result.clear();
  for (auto& k : keyed) result.push_back(std::move(k.second));
  return result;
}

CaptureResult<std::vector<DisplayInfo>> list_displays() {
  auto conn = x11::Connection::shared();
  if (!conn) return std::unexpected(CaptureError::screen_recording_denied());
  std::vector<DisplayInfo> result;
  const std::vector<x11::Monitor> monitors = x11::list_monitors(*conn);
  for (size_t i = 0; i < monitors.size(); ++i) {
    const x11::PixelRect& b = monitors[i].bounds;
    result.push_back(DisplayInfo{static_cast<uint32_t>(i), static_cast<double>(b.x), static_cast<double>(b.y),
                                 std::max<uint32_t>(b.width, 1), std::max<uint32_t>(b.height, 1)});
  }
  return result;
}

CaptureResult<std::vector<WindowInfo>> list_windows() {
  auto conn = x11::Connection::shared();
  if (!conn) return std::unexpected(CaptureError::screen_recording_denied());
  std::vector<x11::ClientWindow> clients = x11::list_clients(*conn);
  std::vector<WindowCandidate> candidates;
  candidates.reserve(clients.size());
  // Front to back; every on-screen window takes a place, listed or not.
  for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
    if (!it->on_screen()) continue;
    candidates.push_back(WindowCandidate{
        OnScreenWindow{it->title, it->id, static_cast<double>(it->bounds.x),
                       static_cast<double>(it->bounds.y), std::max<uint32_t>(it->bounds.width, 1),
                       std::max<uint32_t>(it->bounds.height, 1), it->layer, it->pid},
        it->app_id()});
  }
  return select_windows(candidates, getpid());
}

CaptureResult<std::vector<AppInfo>> list_applications() {
  auto conn = x11::Connection::shared();
  if (!conn) return std::unexpected(CaptureError::screen_recording_denied());
  const bool managed = x11::window_manager_running(*conn);
  std::vector<AppCandidate> found;
  for (const x11::ClientWindow& w : x11::list_clients(*conn)) {
    // A window manager lists only real clients, minimised ones included;
    // without one, unmapped children of the root are mostly toolkit helpers.
    if (w.desktop || (!managed && !w.viewable)) continue;
    found.push_back(AppCandidate{w.app_id(), w.app_id(), w.pid});
  }
  return select_applications(found, getpid());
}

std::optional<std::pair<double, double>> cursor_event_point() {
  auto conn = x11::Connection::shared();
  if (!conn) return std::nullopt;
  return x11::pointer_position(*conn);
}

}  // namespace orvel_capture::sources
