// What the annotate editor's benchmarks on its window share (those on its
// model alone: editor_model_bench.hpp): the application with a home
// of the run's own, the windows wired as the application wires them, an
// editor's view at its opening size, the shots they open, fifty layers to
// draw over a shot, a wait on the event loop and the figures' statistics.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "app/annotate/editor_model.hpp"
#include "app/annotate/layer_create.hpp"
#include "app/settings/settings.hpp"
#include "bench/support/editor_model_bench.hpp"
#include "bench/support/event_wait.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/wiring.hpp"
#include "ui/wiring.hpp"

namespace editor_bench {

using orvel_ui::windows::CapturedShot;

// Runs the event loop until `done` holds or `limit_ms` pass; whether it held.
inline bool pump_until(const std::function<bool()>& done, int limit_ms = 10000) {
  return bench_util::pump_until(done, std::chrono::milliseconds(limit_ms));
}

// A home, configuration and state folder of the run's own: no setting of
// the user's is read or written.
class PrivateHome {
 public:
  PrivateHome() {
    setenv("HOME", dir_.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.path() + "/.config").toLocal8Bit().constData(), 1);
    setenv("XDG_STATE_HOME", (dir_.path() + "/.state").toLocal8Bit().constData(), 1);
  }
  QString path() const { return dir_.path(); }

  // Settings whose shots go to the home and that show no overlay after a
  // capture, save nothing and copy nothing by themselves.
  orvel_app::settings::Settings settings() const {
    orvel_app::settings::Settings s;
    s.screenshot.save_dir = (dir_.path() + "/shots").toStdString();
    s.screenshot.auto_save_to_file = false;
    s.screenshot.auto_copy_to_clipboard = false;
    s.screenshot.overlay_enabled = false;
    return s;
  }

 private:
  QTemporaryDir dir_;
};

// The run's application: on $DISPLAY when one is named (and
// $QT_QPA_PLATFORM does not say otherwise), else offscreen; a home of its
// own; the application state the windows read, on the home's settings.
class EditorApp {
 public:
  EditorApp(int& argc, char** argv) : app_(argc, argv), state_(home_.settings(), nullptr) {
    orvel_ui::state::set_app_state(&state_);
  }
  ~EditorApp() { orvel_ui::state::set_app_state(nullptr); }
  EditorApp(const EditorApp&) = delete;
  EditorApp& operator=(const EditorApp&) = delete;

  orvel_ui::AppState& state() { return state_; }

 private:
  struct Platform {
    Platform() {
      if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
  } platform_;
  PrivateHome home_;
  QApplication app_;
  orvel_ui::AppState state_;
};

// An editor's view at its window's opening size, shown.
class ShownEditor : public orvel_ui::windows::ShotAnnotateView {
 public:
  ShownEditor(orvel_ui::AppState& state, const CapturedShot& shot)
      : ShotAnnotateView(&state, shot, 1, false) {
    resize(kWidth, kHeight);
    show();
  }
};

// The windows, their flows and the capture services as the application
// wires them; lives while the benchmark opens windows.
struct AppWiring {
  orvel_ui::wiring::TestDouble<orvel_ui::WindowLayer> layer{orvel_ui::windows::make_window_layer()};
  orvel_ui::wiring::TestDouble<orvel_ui::windows::WindowFlows> flows{orvel_ui::windows::make_window_flows()};
  orvel_ui::wiring::TestDouble<orvel_ui::windows::CaptureServices> services{
      orvel_ui::windows::make_capture_services()};
};

// The shot of the w x h BGRA pixels `px`, at the origin.
inline CapturedShot shot_of(std::vector<uint8_t> px, uint32_t w, uint32_t h) {
  CapturedShot s;
  s.pixels = orvel_ui::windows::share_pixels(std::move(px));
  s.width = w;
  s.height = h;
  s.rect = {0, 0, static_cast<double>(w), static_cast<double>(h)};
  return s;
}

// A w x h shot whose neighbouring pixels all differ (no run compresses or
// scales away).
inline CapturedShot varied_shot(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7);
      p[1] = static_cast<uint8_t>(y * 3);
      p[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
      p[3] = 255;
    }
  return shot_of(std::move(px), w, h);
}

// A w x h shot of slow ramps, as a page of a screen looks.
inline CapturedShot ramp_shot(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = static_cast<uint8_t>(i >> 5);
    px[i + 1] = static_cast<uint8_t>(i >> 13);
    px[i + 2] = 120;
    px[i + 3] = 255;
  }
  return shot_of(std::move(px), w, h);
}

// Fifty arrows, outlines and boxes across a w x h shot, in one edit; the
// first is an arrow.
inline void add_fifty_layers(orvel_app::annotate::EditorModel& m, uint32_t w, uint32_t h) {
  using orvel_app::OverlayMode;
  m.edit(orvel_app::annotate::kDirtyCanvas | orvel_app::annotate::kDirtyLayers, [&] {
    for (int i = 0; i < 50; ++i) {
      const float x = 0.05f + 0.018f * static_cast<float>(i);
      const float y = 0.1f + 0.015f * static_cast<float>(i % 40);
      const auto mode =
          i % 3 == 0 ? OverlayMode::Arrow : (i % 3 == 1 ? OverlayMode::Outline : OverlayMode::Box);
      orvel_app::annotate::add_drawn_layer(
          m.doc, mode, i % 2 ? "#EF4444" : "#3B82F6", orvel_app::annotate::DrawnLayerStyle{}, {x, y},
          {x + 0.1f, y + 0.08f}, static_cast<float>(w), static_cast<float>(h), 6);
    }
  });
}

// Whether the composed picture is shown and nothing more is being composed.
inline bool settled(const orvel_app::annotate::EditorModel& m) {
  return m.display_image && !m.compose_dirty && !m.compose_running;
}

}  // namespace editor_bench
