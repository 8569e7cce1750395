// A take run in a fresh copy of the test program, on its own X server and
// sound server (see live_env::run_self), and the bare X window a take films.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/live_env.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace take_child {

// Starts a private X server with a `width`×`height` screen and a private
// sound server, runs the disabled tests `filter` in a fresh copy of this
// program with `child_var` naming `dir` to it, and fails the calling test
// unless the child exits 0 having passed `passed` tests. `output` gets what
// the child printed. Call through ASSERT_NO_FATAL_FAILURE.
inline void run(const test_support::TempDir& dir, int width, int height, const std::string& filter,
                const char* child_var, int passed, std::string& output) {
  test_support::EnvGuard env({"DISPLAY", "PULSE_SERVER"});
  std::optional<test_support::PrivateXServer> display;
  ASSERT_NO_THROW(display.emplace(std::to_string(width) + "x" + std::to_string(height) + "x24"))
      << "Xvfb did not start";
  auto pulse = live_env::PrivatePulse::start(dir / "pulse");
  ASSERT_TRUE(pulse) << "PulseAudio did not start";

  const std::filesystem::path log = dir / "child.log";
  auto child = live_env::run_self(filter, {std::string(child_var) + "=" + dir.path().string()}, log);
  ASSERT_TRUE(child);
  const int code = child->wait();
  output = test_support::read_file(log);
  EXPECT_EQ(code, 0) << "the recording child failed:\n" << output;
  const std::string summary = "[  PASSED  ] " + std::to_string(passed) + (passed == 1 ? " test." : " tests.");
  EXPECT_NE(output.find(summary), std::string::npos) << "the child ran other tests:\n" << output;
}

// In the child: the folder its parent named through `child_var`, with the
// settings kept under it; none when this process is not such a child.
inline std::optional<std::filesystem::path> scratch(const char* child_var) {
  const char* named = std::getenv(child_var);
  if (named == nullptr) return std::nullopt;
  const std::filesystem::path dir(named);
  test_support::set_env("XDG_CONFIG_HOME", (dir / "config").string());
  return dir;
}

// An override-redirect window of one colour on the current display.
class ColourWindow {
 public:
  // A `width` or `height` of 0 spans the screen.
  ColourWindow(int16_t x, int16_t y, uint16_t width, uint16_t height, uint32_t rgb) {
    conn_ = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    window_ = xcb_generate_id(conn_);
    const uint32_t values[] = {rgb, 1};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, x, y,
                      width == 0 ? screen->width_in_pixels : width,
                      height == 0 ? screen->height_in_pixels : height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn_, window_);
    sync();
  }
  ~ColourWindow() { xcb_disconnect(conn_); }
  ColourWindow(const ColourWindow&) = delete;
  ColourWindow& operator=(const ColourWindow&) = delete;

  // Paints the window and returns once the server has done so.
  void paint(uint32_t rgb) {
    xcb_change_window_attributes(conn_, window_, XCB_CW_BACK_PIXEL, &rgb);
    xcb_clear_area(conn_, 0, window_, 0, 0, 0, 0);
    sync();
  }

 private:
  void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
};

}  // namespace take_child
