// A window of "another application" with a page longer than the window:
// its own X connection and event thread, its own _NET_WM_PID, and a page it
// moves by `line` rows per wheel click (buttons 4 and 5) or when the "user"
// drags it (`scroll_to`). The top `header` rows of the page stay fixed, as a
// page's toolbar does; the rest scrolls under them. A window manager keeps it
// where it asks to be (USPosition).
//
// Header-only, plain xcb: scrolling tests and the scroll_run benchmark use it.
#pragma once

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class ScrollWindow {
 public:
  // `page` holds `page_width` x `page_rows` BGRA pixels; the window is
  // page_width wide and `height` tall.
  ScrollWindow(std::vector<uint8_t> page, uint32_t page_width, uint32_t page_rows, int16_t x, int16_t y,
               uint16_t height, uint32_t line, uint32_t header, int32_t pid)
      : page_(std::move(page)),
        page_w_(page_width),
        rows_(page_rows),
        h_(height),
        line_(line),
        header_(header) {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) throw std::runtime_error("no X server");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    root_ = screen->root;
    window_ = xcb_generate_id(conn_);
    const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                                        XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, root_, x, y, static_cast<uint16_t>(page_w_), h_,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const std::string title = "Long document";
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
    const char wm_class[] = "viewer\0Viewer";
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wm_class, wm_class);
    const uint32_t p = static_cast<uint32_t>(pid);
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &p);
    uint32_t hints[18] = {};
    hints[0] = 1 | 2;  // USPosition | USSize
    hints[1] = static_cast<uint32_t>(x);
    hints[2] = static_cast<uint32_t>(y);
    hints[3] = page_w_;
    hints[4] = h_;
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    gc_ = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc_, window_, 0, nullptr);
    depth_ = screen->root_depth;
    xcb_map_window(conn_, window_);
    xcb_flush(conn_);
    events_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    // A window manager that is still starting may drop a map request: ask
    // again until the window is drawn.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto remap = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (draws_.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (std::chrono::steady_clock::now() > remap) {
        xcb_map_window(conn_, window_);
        xcb_flush(conn_);
        remap = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      }
    }
    if (draws_.load() == 0) throw std::runtime_error("the window was never drawn");
  }
  ~ScrollWindow() {
    events_.request_stop();
    events_.join();
    if (back_ != 0) xcb_free_pixmap(conn_, back_);
    xcb_destroy_window(conn_, window_);
    xcb_flush(conn_);
    xcb_disconnect(conn_);
  }
  ScrollWindow(const ScrollWindow&) = delete;
  ScrollWindow& operator=(const ScrollWindow&) = delete;

  xcb_window_t id() const { return window_; }
  uint32_t width() const { return page_w_; }
  uint32_t height() const { return h_; }
  uint32_t offset() const { return offset_.load(); }
  uint32_t max_offset() const { return rows_ - h_; }
  uint32_t wheel_clicks() const { return clicks_.load(); }
  uint32_t draws() const { return draws_.load(); }

  // Where the window's top-left pixel is on the root window now.
  std::pair<int32_t, int32_t> origin() {
    auto* r = xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, window_, root_, 0, 0),
                                              nullptr);
    std::pair<int32_t, int32_t> out{r ? r->dst_x : 0, r ? r->dst_y : 0};
    std::free(r);
    return out;
  }

  // The user drags the page to `y` (clamped), and it is drawn before this returns.
  void scroll_to(uint32_t y) {
    offset_ = std::min(y, max_offset());
    std::lock_guard lock(draw_mutex_);
    draw();
  }

  // What the window shows at `offset`: the fixed header, then the page from
  // header + offset.
  std::vector<uint8_t> view_at(uint32_t offset) const {
    std::vector<uint8_t> out(size_t{page_w_} * h_ * 4);
    const size_t row = size_t{page_w_} * 4;
    for (uint32_t y = 0; y < h_; ++y) {
      const uint32_t src = y < header_ ? y : y + offset;
      std::memcpy(out.data() + y * row, page_.data() + src * row, row);
    }
    return out;
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  }

  // Like a real application, the window takes every event that is waiting
  // and then draws once: three wheel clicks of one step make one redraw.
  void serve(std::stop_token stop) {
    pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
    while (!stop.stop_requested()) {
      bool dirty = false;
      while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
        dirty |= handle(e);
        std::free(e);
      }
      if (dirty) {
        std::lock_guard lock(draw_mutex_);
        draw();
      }
      poll(&p, 1, 10);
    }
  }

  // Whether the event changes what the window shows.
  bool handle(const xcb_generic_event_t* e) {
    const uint8_t type = e->response_type & 0x7F;
    if (type == XCB_EXPOSE) return true;
    if (type != XCB_BUTTON_PRESS) return false;
    const uint8_t button = reinterpret_cast<const xcb_button_press_event_t*>(e)->detail;
    if (button != 4 && button != 5) return false;
    ++clicks_;
    const uint32_t y = offset_.load();
    offset_ = button == 4 ? (y > line_ ? y - line_ : 0) : std::min(y + line_, max_offset());
    return true;
  }

  // Strips of at most 64 rows keep each request small; the round trip at
  // the end means the server shows the new view before anyone looks.
  // Double-buffered, as toolkits draw: the picture goes to a pixmap in
  // strips and reaches the window in one copy, so a capture never sees half
  // of one scroll position and half of the next, however long the thread is
  // held up between strips on a loaded machine.
  void draw() {
    const std::vector<uint8_t> pixels = view_at(offset_.load());
    const size_t row = size_t{page_w_} * 4;
    if (back_ == 0) {
      back_ = xcb_generate_id(conn_);
      xcb_create_pixmap(conn_, depth_, back_, window_, static_cast<uint16_t>(page_w_), h_);
    }
    for (uint32_t y = 0; y < h_; y += 64) {
      const uint32_t n = std::min<uint32_t>(64, h_ - y);
      xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, back_, gc_, static_cast<uint16_t>(page_w_),
                    static_cast<uint16_t>(n), 0, static_cast<int16_t>(y), 0, depth_,
                    static_cast<uint32_t>(n * row), pixels.data() + y * row);
    }
    xcb_copy_area(conn_, back_, window_, gc_, 0, 0, 0, 0, static_cast<uint16_t>(page_w_), h_);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    ++draws_;
  }

  std::vector<uint8_t> page_;
  uint32_t page_w_;
  uint32_t rows_;
  uint16_t h_;
  uint32_t line_;    // rows per wheel click
  uint32_t header_;  // fixed rows at the top
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_window_t window_ = XCB_WINDOW_NONE;
  xcb_gcontext_t gc_ = 0;
  xcb_pixmap_t back_ = 0;  // what the window shows, drawn whole before it is copied in
  uint8_t depth_ = 24;
  std::atomic<uint32_t> offset_{0};
  std::atomic<uint32_t> clicks_{0};
  std::atomic<uint32_t> draws_{0};
  std::mutex draw_mutex_;  // the user's scrolling and the event thread both draw
  std::jthread events_;    // last: it stops before the members it uses go
};

}  // namespace test_support
