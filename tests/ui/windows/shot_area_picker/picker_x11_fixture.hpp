// A private X server with two RandR monitors side by side, openbox, a known
// pixel pattern on screen and one QApplication on it, for the picker tests.
// Input goes through XTest on a connection of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtCore/QPoint>
#include <QtGui/QColor>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/windows/picker_base/picker_host.hpp"

class QWidget;

namespace picker_test {

inline constexpr int kMonitorW = 1200;
inline constexpr int kMonitorH = 800;

// The pattern's colour at a global point: every pixel differs.
uint32_t pattern_rgb(int x, int y);

// Fails the calling test unless `crop` is exactly the pattern under `r`
// (global points).
void expect_pattern(const orvel_ui::windows::FrozenCrop& crop, const orvel_ui::windows::PickRect& r);

// The server, the window manager, the monitors and the application; call
// from SetUpTestSuite.
void start_environment();

// Where the second monitor lies against the primary one (PICK-A). Right is
// the layout of start_environment(); with Left or Above the primary monitor
// does not start at the root's origin.
// SecondSmallerRight puts a monitor of kSmallW x kSmallH right of the primary
// one, top edges level.
enum class Layout { SecondRight, SecondLeft, SecondAbove, SecondSmallerRight };
inline constexpr int kSmallW = 800;
inline constexpr int kSmallH = 600;
void start_environment(Layout layout);
// One monitor of `width` x `height` pixels whose desktop sets `xft_dpi`
// (96 a point per pixel, 192 twice that; 0 sets none) before the
// application starts.
void start_scaled_environment(int width, int height, int xft_dpi);
// The primary monitor's origin in the current layout.
QPoint primary_origin();

// XTest on the test's own connection.
void move_pointer(int x, int y);
void press_button(int button, bool down);
void key(const char* keysym_name, bool down);
void tap(const char* keysym_name);
void sync_server();
// The root's child the pointer is over, as the server sees it: the window a
// press goes to.
uint32_t window_under_pointer();
// The window the window manager names active (_NET_ACTIVE_WINDOW); 0 for
// none.
uint32_t active_window();
// The colour the screen shows at the global point `at` (Qt's logical
// coordinates), read from the server.
QColor screen_colour(QPoint at);
// The screen just inside the middle of `w`'s left edge, where a focus ring
// runs.
QColor left_edge_colour(const QWidget* w);
// Whether two colours differ by at most `tolerance`, summed over the
// channels.
bool colours_near(const QColor& a, const QColor& b, int tolerance = 24);
// Unmaps the pattern that covers the screen: it stays above every managed
// window, and a test that clicks them or grabs the screen must not meet it.
void hide_pattern();

// Processes Qt events until `done` holds; false after `timeout`.
bool wait_for(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Whether any client holds an active pointer or keyboard grab: another
// client's grab attempt fails while one does.
bool pointer_grabbed_by_someone();
bool keyboard_grabbed_by_someone();

// A plain window of another client that records the key presses it gets.
class KeyWindow {
 public:
  KeyWindow();
  ~KeyWindow();
  // Focuses it and waits until the server reports the focus there.
  void focus();
  // Waits for a key press on the window.
  bool wait_key_press(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
};

// A host that keeps its settings in memory and records what the pickers hand over.
class RecordingHost : public orvel_ui::windows::ShotPickerHost {
 public:
  const orvel_app::settings::Settings& settings() const override { return settings_; }
  void change_settings(const std::function<void(orvel_app::settings::Settings&)>& edit) override {
    edit(settings_);
    ++saves;
  }
  void close_shot_pickers() override {
    ++closes;
    if (on_close) on_close();
  }
  void run_selection(orvel_ui::windows::ShotPickMode mode, const orvel_capture::LiveSource& target,
                     std::optional<orvel_ui::windows::FrozenCrop> crop,
                     std::optional<orvel_ui::windows::AfterCaptureAction> action) override {
    selections.push_back({mode, target, std::move(crop), action});
  }
  void open_shot_scroller(const orvel_ui::windows::PickRect& r,
                          std::optional<orvel_ui::windows::AfterCaptureAction> action) override {
    scrollers.push_back(r);
    scroller_actions.push_back(action);
  }
  void start_timed_shot_target(uint32_t secs, std::optional<orvel_capture::LiveSource> target,
                               std::optional<orvel_ui::windows::AfterCaptureAction> pending) override {
    timed.push_back({secs, std::move(target), pending});
  }

  struct Selection {
    orvel_ui::windows::ShotPickMode mode;
    orvel_capture::LiveSource target;
    std::optional<orvel_ui::windows::FrozenCrop> crop;
    std::optional<orvel_ui::windows::AfterCaptureAction> action;
  };
  struct Timed {
    uint32_t secs;
    std::optional<orvel_capture::LiveSource> target;
    std::optional<orvel_ui::windows::AfterCaptureAction> pending;
  };
  orvel_app::settings::Settings settings_;
  int saves = 0;
  int closes = 0;
  std::function<void()> on_close;
  std::vector<Selection> selections;
  std::vector<orvel_ui::windows::PickRect> scrollers;
  std::vector<std::optional<orvel_ui::windows::AfterCaptureAction>> scroller_actions;
  std::vector<Timed> timed;
};

}  // namespace picker_test

namespace picker_test {

// A managed window of another client at a place, as the window manager keeps it.
class OtherWindow {
 public:
  OtherWindow(int x, int y, int w, int h, const char* title);
  ~OtherWindow();
  uint64_t id() const { return window_; }
  // The map state and the parent, for failure messages.
  std::string describe() const;

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
};

}  // namespace picker_test
