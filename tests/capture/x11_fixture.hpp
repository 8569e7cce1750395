// Real X windows with known contents for the X11 tests.
//
// Every test process gets a private Xvfb (1920x1080x24), started on first use
// with $DISPLAY pointed at it: ctest runs tests in parallel, and a test that
// captures pixels, moves the pointer, changes the monitor layout or plays the
// window manager must not see another test's windows. The server ends with
// the process.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/still.hpp"

namespace glimara_test {

// Starts the private server (once per process) and points $DISPLAY at it.
// Returns the display name, e.g. ":12".
const std::string& private_x_server();

// A client window to create. Colours are 0xRRGGBB.
struct NewWindow {
  int16_t x = 0;
  int16_t y = 0;
  uint16_t width = 100;
  uint16_t height = 100;
  uint32_t color = 0x808080;
  std::string title{};                   // _NET_WM_NAME (UTF-8) and WM_NAME
  std::optional<std::string> wm_name{};  // WM_NAME only, raw bytes (overrides `title` for it)
  std::string wm_instance{};             // WM_CLASS, set when either part is non-empty
  std::string wm_class{};
  int32_t pid = 0;                    // _NET_WM_PID; 0 leaves it unset
  std::vector<std::string> types{};   // _NET_WM_WINDOW_TYPE atom names
  std::vector<std::string> states{};  // _NET_WM_STATE atom names
  bool override_redirect = false;
  // Paint the colour once after mapping, on a window without a background:
  // the server cannot repaint it, so lost contents show.
  bool paint_once = false;
  bool map = true;
  xcb_window_t parent = XCB_WINDOW_NONE;  // none: the root
};

// An unrelated process id to stand for "another application".
inline constexpr int32_t kOtherPid = 0x3FFFFF00;

// Packed 0xAARRGGBB of one pixel of a still (BGRA in memory).
uint32_t pixel_at(const orvel_capture::StillImage& image, uint32_t x, uint32_t y);

// Base for X11 tests: a connection of the test's own (the capture layer uses
// its shared one), windows that are destroyed after each test, and helpers
// that play the window manager and change the monitor layout.
class X11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  xcb_connection_t* conn() const { return conn_; }
  xcb_window_t root() const { return root_; }
  xcb_atom_t atom(const std::string& name);

  // Creates (and by default maps) a window; it is viewable when this returns.
  xcb_window_t create_window(const NewWindow& w);
  void destroy_window(xcb_window_t window);
  void map_window(xcb_window_t window);
  void unmap_window(xcb_window_t window);
  bool is_viewable(xcb_window_t window);
  void set_cardinals(xcb_window_t window, const std::string& property, const std::vector<uint32_t>& values,
                     xcb_atom_t type = XCB_ATOM_CARDINAL);
  void delete_property(xcb_window_t window, const std::string& property);
  void raise(xcb_window_t window);
  void warp_pointer(int16_t x, int16_t y);
  void sync();

  // A bar with rounded ends, registered to be left out of captures and
  // mapped, over two windows painted once (only their kept contents can give
  // them beneath it): green at (400, 400), blue with two yellow bands at
  // (600, 400), each 200 px. The bar covers (450, 450) to (750, 550) as rows
  // that narrow by 4 px on each side over its top and bottom 20 rows: a row
  // read from the wrong place in its box shows the wrong band. `points` are
  // root pixels on its narrow rows, across its full middle and in a corner cut
  // from the shape; `beneath` the 0xRRGGBB each shows with the bar left out.
  struct RoundedBar {
    xcb_window_t bar = XCB_WINDOW_NONE;
    std::vector<std::pair<uint32_t, uint32_t>> points;
    std::vector<uint32_t> beneath;
  };
  RoundedBar rounded_bar_over_windows();

  // Announces an EWMH window manager: _NET_SUPPORTING_WM_CHECK, and
  // `stacking` (bottom to top) as _NET_CLIENT_LIST_STACKING.
  void fake_window_manager(const std::vector<xcb_window_t>& stacking);
  // Takes the announcement back.
  void end_fake_window_manager();

  // Replaces the server's monitors by `monitors` (name, x, y, width, height,
  // primary) until the test ends.
  struct MonitorLayout {
    std::string name;
    int16_t x, y;
    uint16_t width, height;
    bool primary;
  };
  void set_monitors(const std::vector<MonitorLayout>& monitors);

 private:
  void clear_monitors();

  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;  // the server's screen 0, owned by conn_'s setup
  xcb_window_t root_ = XCB_WINDOW_NONE;
  std::vector<xcb_window_t> created_;        // destroyed in TearDown
  xcb_window_t wm_check_ = XCB_WINDOW_NONE;  // the fake window manager's check window
  std::vector<std::string> monitor_names_;   // monitors added by set_monitors
};

}  // namespace glimara_test
