// A real terminal (xterm) of another process, showing numbered lines in its
// scroll-back, for scrolling tests: one wheel notch moves it one line, as a
// terminal set up so scrolls. The lines are printed before the window is
// handed to the test; the view starts at the first line.
//
// Header-only, plain xcb and XTest.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {

class XtermWindow {
 public:
  // `columns` x `rows` characters; `script` is a shell command whose output
  // fills the scroll-back; `x`, `y` place the window.
  XtermWindow(uint32_t columns, uint32_t rows, const std::string& script, int16_t x, int16_t y)
      : title_("numbered lines " + std::to_string(getpid()) + "-" + std::to_string(next_serial())) {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) throw std::runtime_error("no X server");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    const std::string geometry = std::to_string(columns) + "x" + std::to_string(rows) + "+" +
                                 std::to_string(x) + "+" + std::to_string(y);
    // The cursor off, and the shell kept waiting: nothing in the window
    // changes but what the wheel scrolls.
    // The shell says when the lines are all out: output that comes later
    // would move the view back to the end.
    const std::string printed = (std::filesystem::temp_directory_path() / (title_ + ".printed")).string();
    std::filesystem::remove(printed);
    const std::string command =
        "printf '\\033[?25l'; " + script + "; : > '" + printed + "'; exec sleep 100000";
    const std::string translations =
        "XTerm*VT100.translations: #override "
        "<Btn4Down>: scroll-back(1,line)\\n<Btn5Down>: scroll-forw(1,line)";
    std::vector<std::string> args = {"xterm",
                                     "-T",
                                     title_,
                                     "-geometry",
                                     geometry,
                                     "-fa",
                                     "DejaVu Sans Mono",
                                     "-fs",
                                     "11",
                                     "-sl",
                                     "2000",
                                     "-bg",
                                     "white",
                                     "-fg",
                                     "black",
                                     "-b",
                                     "0",
                                     "-bw",
                                     "0",
                                     "+sb",
                                     "-xrm",
                                     translations,
                                     "-xrm",
                                     "XTerm*cursorBlink: false",
                                     "-e",
                                     "sh",
                                     "-c",
                                     command};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "xterm", nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("xterm did not start");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && (window_ = find_window()) == XCB_WINDOW_NONE)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (window_ == XCB_WINDOW_NONE) throw std::runtime_error("xterm showed no window");
    while (std::chrono::steady_clock::now() < deadline && !std::filesystem::exists(printed))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::filesystem::remove(printed);
    const Box b = box();
    settled(static_cast<int16_t>(b.x), static_cast<int16_t>(b.y), static_cast<uint16_t>(b.width),
            static_cast<uint16_t>(b.height));
  }
  XtermWindow(const XtermWindow&) = delete;
  XtermWindow& operator=(const XtermWindow&) = delete;
  ~XtermWindow() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    xcb_disconnect(conn_);
  }

  pid_t pid() const { return pid_; }
  xcb_window_t window() const { return window_; }
  // The window's place and size on the root.
  struct Box {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
  };
  Box box() const {
    Box b;
    auto* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window_), nullptr);
    auto* t = xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, window_, root_, 0, 0),
                                              nullptr);
    if (g && t) b = {t->dst_x, t->dst_y, g->width, g->height};
    std::free(g);
    std::free(t);
    return b;
  }

  // BGRA pixels of a rectangle of the root, as the screen shows it now.
  std::vector<uint8_t> grab(int16_t x, int16_t y, uint16_t w, uint16_t h) const {
    auto* r = xcb_get_image_reply(
        conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, x, y, w, h, ~0u), nullptr);
    std::vector<uint8_t> out;
    if (r != nullptr) {
      const uint8_t* d = xcb_get_image_data(r);
      out.assign(d, d + xcb_get_image_data_length(r));
      std::free(r);
    }
    return out;
  }

  // One wheel notch at the root point (x, y): towards the end when `down`.
  void notch(int16_t x, int16_t y, bool down) const {
    xcb_test_fake_input(conn_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, x, y, 0);
    const uint8_t button = down ? 5 : 4;
    xcb_test_fake_input(conn_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(conn_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }

  // Waits until the rectangle shows something other than `before`.
  bool wait_changed(int16_t x, int16_t y, uint16_t w, uint16_t h, const std::vector<uint8_t>& before,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (grab(x, y, w, h) != before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Waits until the rectangle shows the same pixels twice, `gap` apart.
  std::vector<uint8_t> settled(int16_t x, int16_t y, uint16_t w, uint16_t h,
                               std::chrono::milliseconds gap = std::chrono::milliseconds(60)) const {
    std::vector<uint8_t> last = grab(x, y, w, h);
    for (int i = 0; i < 500; ++i) {
      std::this_thread::sleep_for(gap);
      std::vector<uint8_t> now = grab(x, y, w, h);
      if (now == last) return now;
      last = std::move(now);
    }
    return last;
  }

  // Scrolls the view back to the first line (at most `lines` notches).
  void to_top(int16_t x, int16_t y, uint32_t lines) const {
    for (uint32_t i = 0; i < lines; ++i) notch(x, y, false);
  }

 private:
  static uint32_t next_serial() {
    static uint32_t serial = 0;
    return ++serial;
  }

  // The mapped top-level window with the title, once it is drawn.
  xcb_window_t find_window() const {
    xcb_window_t found = XCB_WINDOW_NONE;
    auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
    if (tree == nullptr) return found;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i)
      found = titled(kids[i], 0);
    std::free(tree);
    return found;
  }
  xcb_window_t titled(xcb_window_t w, int depth) const {
    auto* a = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    if (!viewable) return XCB_WINDOW_NONE;
    auto* p = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
    bool match = false;
    if (p != nullptr) {
      const std::string name(static_cast<const char*>(xcb_get_property_value(p)),
                             xcb_get_property_value_length(p));
      match = name == title_;
      std::free(p);
    }
    if (match) return w;
    if (depth >= 2) return XCB_WINDOW_NONE;
    xcb_window_t found = XCB_WINDOW_NONE;
    auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), nullptr);
    if (tree == nullptr) return found;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i)
      found = titled(kids[i], depth + 1);
    std::free(tree);
    return found;
  }

  std::string title_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  pid_t pid_ = -1;
};

}  // namespace test_support
