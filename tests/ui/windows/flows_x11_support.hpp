// What the flow and window tests on a real X server read back: the clipboard
// as another client sees it, the screen pattern under a picture, the
// pickers' stills and the breadcrumbs.
#pragma once

#include <QtGui/QImage>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/sandbox.hpp"
#include "ui/dlog.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"

namespace flows_test {

// Settings for driving capture flows: shots go to `save_dir` only when a
// flow saves them, no overlay and no clipboard unless a test turns them on,
// and no pause menu from a resting drag.
inline orvel_app::settings::Settings quiet_capture_settings(const std::filesystem::path& save_dir) {
  orvel_app::settings::Settings s;
  s.screenshot.save_dir = save_dir.string();
  s.screenshot.auto_save_to_file = false;
  s.screenshot.overlay_enabled = false;
  s.screenshot.auto_copy_to_clipboard = false;
  s.screenshot.picker_dwell_ms = 0;
  return s;
}

// The X clipboard in `type` as another client reads it. xclip waits on the
// clipboard's owner, which is this process: read on a thread while the event
// loop runs.
inline std::optional<std::string> read_clipboard(const std::string& type) {
  std::optional<std::string> out;
  std::atomic<bool> done{false};
  std::thread t([&] {
    out = test_support::run_output({"xclip", "-selection", "clipboard", "-t", type, "-o"});
    done = true;
  });
  picker_test::wait_for([&] { return done.load(); }, std::chrono::seconds(30));
  t.join();
  return out;
}

inline QImage decode(const std::string& bytes) {
  return QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
}

// Pixels of `img` that differ from the screen pattern under the rectangle at (ox, oy).
inline int pattern_mismatches(const QImage& img, int ox, int oy) {
  int wrong = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) != picker_test::pattern_rgb(ox + x, oy + y)) ++wrong;
  return wrong;
}

// The pickers take their stills on threads of their own: a test lets them
// finish before it ends, so that none outlives the process's server connection.
inline bool stills_taken(const orvel_ui::AppState& app) {
  return picker_test::wait_for([&] {
    for (auto& h : app.registry.list(orvel_ui::WindowGroup::ShotAreaPickers)) {
      auto* v = qobject_cast<orvel_ui::windows::ShotAreaPickerView*>(h.data());
      if (!v || !v->has_still()) return false;
    }
    return true;
  });
}

inline bool logged(const std::string& needle) {
  for (const auto& line : orvel_ui::dlog::breadcrumbs())
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace flows_test
