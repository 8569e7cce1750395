#include "picker_x11_fixture.hpp"

#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/runtime_dir.hpp"
#include "support/sandbox.hpp"
#include "support/x_server.hpp"

namespace picker_test {
namespace {

xcb_connection_t* g_conn = nullptr;
xcb_screen_t* g_screen = nullptr;
pid_t g_wm = -1;
QPoint g_primary_origin;

xcb_atom_t atom(const char* name) {
  auto* r = xcb_intern_atom_reply(
      g_conn, xcb_intern_atom(g_conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

bool wm_running() {
  auto* r = xcb_get_property_reply(
      g_conn,
      xcb_get_property(g_conn, 0, g_screen->root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
      nullptr);
  const bool ok = r && xcb_get_property_value_length(r) == 4;
  std::free(r);
  return ok;
}

xcb_window_t g_pattern = XCB_NONE;

// An override-redirect window over the whole screen whose background is the
// pattern; the server paints it itself.
void show_pattern() {
  const uint16_t w = g_screen->width_in_pixels, h = g_screen->height_in_pixels;
  const xcb_pixmap_t pix = xcb_generate_id(g_conn);
  xcb_create_pixmap(g_conn, g_screen->root_depth, pix, g_screen->root, w, h);
  const xcb_gcontext_t gc = xcb_generate_id(g_conn);
  xcb_create_gc(g_conn, gc, pix, 0, nullptr);
  std::vector<uint32_t> row(w);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) row[x] = pattern_rgb(x, y);
    xcb_put_image(g_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, gc, w, 1, 0, static_cast<int16_t>(y), 0,
                  g_screen->root_depth, w * 4, reinterpret_cast<const uint8_t*>(row.data()));
  }
  const xcb_window_t win = xcb_generate_id(g_conn);
  g_pattern = win;
  const uint32_t values[] = {pix, 1};
  xcb_create_window(g_conn, XCB_COPY_FROM_PARENT, win, g_screen->root, 0, 0, w, h, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, g_screen->root_visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(g_conn, win);
  sync_server();
}

xcb_keycode_t keycode_of(const char* name) {
  static xcb_key_symbols_t* syms = xcb_key_symbols_alloc(g_conn);
  xcb_keysym_t sym = XK_VoidSymbol;
  if (std::strcmp(name, "Escape") == 0)
    sym = XK_Escape;
  else if (std::strcmp(name, "Return") == 0)
    sym = XK_Return;
  else if (std::strcmp(name, "Tab") == 0)
    sym = XK_Tab;
  else if (std::strcmp(name, "Left") == 0)
    sym = XK_Left;
  else if (std::strcmp(name, "Right") == 0)
    sym = XK_Right;
  else if (std::strcmp(name, "Up") == 0)
    sym = XK_Up;
  else if (std::strcmp(name, "Down") == 0)
    sym = XK_Down;
  else if (std::strcmp(name, "Shift_L") == 0)
    sym = XK_Shift_L;
  else if (std::strcmp(name, "BackSpace") == 0)
    sym = XK_BackSpace;
  else if (std::strcmp(name, "Control_L") == 0)
    sym = XK_Control_L;
  else if (std::strcmp(name, "Alt_L") == 0)
    sym = XK_Alt_L;
  else if (std::strcmp(name, "Super_L") == 0)
    sym = XK_Super_L;
  else if (std::strlen(name) == 1)
    sym = static_cast<xcb_keysym_t>(name[0]);
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, sym);
  const xcb_keycode_t code = codes ? codes[0] : 0;
  std::free(codes);
  return code;
}

bool grab_fails(bool pointer) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  bool failed = false;
  if (pointer) {
    auto* r = xcb_grab_pointer_reply(c,
                                     xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                      XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME),
                                     nullptr);
    failed = !r || r->status != XCB_GRAB_STATUS_SUCCESS;
    std::free(r);
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  } else {
    auto* r = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    failed = !r || r->status != XCB_GRAB_STATUS_SUCCESS;
    std::free(r);
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  }
  xcb_disconnect(c);
  return failed;
}

// A window manager that is still starting may drop the map request of a
// window made meanwhile; ask again until the window shows.
void map_until_viewable(xcb_connection_t* conn, xcb_window_t window) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    xcb_map_window(conn, window);
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    const auto round = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < round) {
      auto* a = xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, window), nullptr);
      const bool shown = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(a);
      if (shown) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

}  // namespace

uint32_t pattern_rgb(int x, int y) {
  const uint32_t r = static_cast<uint32_t>(x) & 0xFF, g = static_cast<uint32_t>(y) & 0xFF;
  const uint32_t b = ((static_cast<uint32_t>(x) >> 8) & 0xF) << 4 | ((static_cast<uint32_t>(y) >> 8) & 0xF);
  return r << 16 | g << 8 | b;
}

void expect_pattern(const orvel_ui::windows::FrozenCrop& crop, const orvel_ui::windows::PickRect& r) {
  ASSERT_EQ(crop.width, r.width);
  ASSERT_EQ(crop.height, r.height);
  int wrong = 0;
  for (uint32_t y = 0; y < crop.height; ++y) {
    for (uint32_t x = 0; x < crop.width; ++x) {
      const uint8_t* p = &crop.bgra[(size_t{y} * crop.width + x) * 4];
      const uint32_t got = uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
      if (got != pattern_rgb(r.x + static_cast<int>(x), r.y + static_cast<int>(y))) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "the crop should be the screen's pixels under the box";
}

void start_environment() { start_environment(Layout::SecondRight); }

QPoint primary_origin() { return g_primary_origin; }

uint32_t active_window() {
  auto* r = xcb_get_property_reply(
      g_conn, xcb_get_property(g_conn, 0, g_screen->root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
      nullptr);
  xcb_window_t w = XCB_NONE;
  if (r && xcb_get_property_value_length(r) == 4) w = *static_cast<xcb_window_t*>(xcb_get_property_value(r));
  std::free(r);
  return w;
}

QColor screen_colour(QPoint at) {
  return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
}

QColor left_edge_colour(const QWidget* w) {
  return screen_colour(w->mapToGlobal(QPoint(1, w->height() / 2)));
}

bool colours_near(const QColor& a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <=
         tolerance;
}

void hide_pattern() {
  if (g_pattern == XCB_NONE) return;
  xcb_unmap_window(g_conn, g_pattern);
  sync_server();
}

namespace {

// Openbox on the test's server, the pattern over it, and the application.
void start_desktop_and_app() {
  g_wm = fork();
  if (g_wm == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execlp("openbox", "openbox", "--sm-disable", "--startup", "true", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!wm_running() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(wm_running()) << "openbox should manage the test server";
  show_pattern();
  (void)test_support::make_runtime_dir("picker-test");
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  static int argc = 1;
  static char arg0[] = "picker_test";
  static char* argv[] = {arg0, nullptr};
  new QApplication(argc, argv);
}

}  // namespace

void start_environment(Layout layout) {
  static bool started = false;
  if (started) return;
  started = true;
  const bool above = layout == Layout::SecondAbove;
  const bool smaller = layout == Layout::SecondSmallerRight;
  const int screen_w = above ? kMonitorW : smaller ? kMonitorW + kSmallW : 2 * kMonitorW;
  const int screen_h = above ? 2 * kMonitorH : kMonitorH;
  static test_support::PrivateXServer server(std::to_string(screen_w) + "x" + std::to_string(screen_h) +
                                             "x24");
  g_conn = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(g_conn), 0);
  g_screen = xcb_setup_roots_iterator(xcb_get_setup(g_conn)).data;
  QPoint a(0, 0), b(kMonitorW, 0);
  if (layout == Layout::SecondLeft) std::swap(a, b);
  if (above) a = QPoint(0, kMonitorH), b = QPoint(0, 0);
  g_primary_origin = a;
  auto geo = [](QPoint at, int w, int h) {
    return std::to_string(w) + "/300x" + std::to_string(h) + "/200+" + std::to_string(at.x()) + "+" +
           std::to_string(at.y());
  };
  const std::string geo_a = geo(a, kMonitorW, kMonitorH);
  const std::string geo_b = smaller ? geo(b, kSmallW, kSmallH) : geo(b, kMonitorW, kMonitorH);
  ASSERT_TRUE(test_support::run_quiet({"xrandr", "--setmonitor", "PICK-A", geo_a, "screen"}));
  ASSERT_TRUE(test_support::run_quiet({"xrandr", "--setmonitor", "PICK-B", geo_b, "none"}));
  start_desktop_and_app();
  ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the server should offer two monitors";
}

void start_scaled_environment(int width, int height, int xft_dpi) {
  static bool started = false;
  if (started) return;
  started = true;
  static test_support::PrivateXServer server(std::to_string(width) + "x" + std::to_string(height) + "x24");
  g_conn = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(g_conn), 0);
  g_screen = xcb_setup_roots_iterator(xcb_get_setup(g_conn)).data;
  g_primary_origin = QPoint(0, 0);
  // The scale a desktop sets for its X clients: the resource database's
  // font resolution, which Qt turns into its device pixel ratio.
  if (xft_dpi > 0) {
    const std::string line = "Xft.dpi: " + std::to_string(xft_dpi) + "\n";
    std::FILE* f = popen("xrdb -merge -", "w");
    ASSERT_NE(f, nullptr);
    std::fputs(line.c_str(), f);
    ASSERT_EQ(pclose(f), 0) << "xrdb should take the resolution";
  }
  start_desktop_and_app();
}

void sync_server() { std::free(xcb_get_input_focus_reply(g_conn, xcb_get_input_focus(g_conn), nullptr)); }

void move_pointer(int x, int y) {
  xcb_test_fake_input(g_conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, g_screen->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), 0);
  sync_server();
}

uint32_t window_under_pointer() {
  xcb_query_pointer_reply_t* r =
      xcb_query_pointer_reply(g_conn, xcb_query_pointer(g_conn, g_screen->root), nullptr);
  const uint32_t child = r != nullptr ? r->child : 0;
  std::free(r);
  return child;
}

void press_button(int button, bool down) {
  xcb_test_fake_input(g_conn, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<uint8_t>(button),
                      XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  sync_server();
}

void key(const char* name, bool down) {
  xcb_test_fake_input(g_conn, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode_of(name), XCB_CURRENT_TIME,
                      XCB_NONE, 0, 0, 0);
  sync_server();
}

void tap(const char* name) {
  key(name, true);
  key(name, false);
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool pointer_grabbed_by_someone() { return grab_fails(true); }
bool keyboard_grabbed_by_someone() { return grab_fails(false); }

KeyWindow::KeyWindow() {
  conn_ = xcb_connect(nullptr, nullptr);
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
  window_ = xcb_generate_id(conn_);
  const uint32_t values[] = {s->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE};
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, s->root, 100, 100, 300, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                    values);
  map_until_viewable(conn_, window_);
}

KeyWindow::~KeyWindow() {
  xcb_destroy_window(conn_, window_);
  xcb_disconnect(conn_);
}

void KeyWindow::focus() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
    auto* r = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
    const bool there = r && r->focus == window_;
    std::free(r);
    if (there) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool KeyWindow::wait_key_press(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
      const bool press = (e->response_type & 0x7F) == XCB_KEY_PRESS;
      std::free(e);
      if (press) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace picker_test

namespace picker_test {

OtherWindow::OtherWindow(int x, int y, int w, int h, const char* title) {
  conn_ = xcb_connect(nullptr, nullptr);
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
  window_ = xcb_generate_id(conn_);
  const uint32_t values[] = {s->white_pixel};
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, s->root, static_cast<int16_t>(x),
                    static_cast<int16_t>(y), static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL, values);
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(std::strlen(title)), title);
  // A position the user asked for, so that the window manager keeps it.
  uint32_t hints[18] = {};
  hints[0] = 1 | 2;  // USPosition | USSize
  hints[1] = static_cast<uint32_t>(x);
  hints[2] = static_cast<uint32_t>(y);
  hints[3] = static_cast<uint32_t>(w);
  hints[4] = static_cast<uint32_t>(h);
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                      32, 18, hints);
  map_until_viewable(conn_, window_);
}

std::string OtherWindow::describe() const {
  auto* a = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window_), nullptr);
  auto* t = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window_), nullptr);
  std::string out = "map_state=" + std::to_string(a ? a->map_state : -1) +
                    " parent=" + std::to_string(t ? t->parent : 0) +
                    " root=" + std::to_string(t ? t->root : 0) + " wm=" + std::to_string(wm_running());
  std::string stat;
  if (FILE* f = std::fopen(("/proc/" + std::to_string(g_wm) + "/stat").c_str(), "r")) {
    char buf[256] = {};
    std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    stat = buf;
  }
  out += " openbox: " + stat.substr(0, 60);
  if (FILE* f = std::fopen(("/proc/" + std::to_string(g_wm) + "/wchan").c_str(), "r")) {
    char buf[128] = {};
    std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    out += " wchan=" + std::string(buf);
  }
  std::free(a);
  std::free(t);
  return out;
}

OtherWindow::~OtherWindow() {
  xcb_destroy_window(conn_, window_);
  xcb_disconnect(conn_);
}

}  // namespace picker_test
