#include "x11_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "capture/x11/exclusion.hpp"
#include "support/x_server.hpp"

extern char** environ;

namespace glimara_test {

namespace {

// Runs a program with an argument list and waits for it.
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

const std::string& private_x_server() {
  static test_support::PrivateXServer server;
  return server.display();
}

uint32_t pixel_at(const orvel_capture::StillImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = &image.bgra[(size_t{y} * image.width + x) * 4];
  return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

void X11Test::SetUpTestSuite() { private_x_server(); }

void X11Test::SetUp() {
  private_x_server();
  conn_ = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(conn_), 0);
  screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
  root_ = screen_->root;
}

void X11Test::TearDown() {
  end_fake_window_manager();
  clear_monitors();
  for (xcb_window_t w : created_) xcb_destroy_window(conn_, w);
  created_.clear();
  sync();
  xcb_disconnect(conn_);
  conn_ = nullptr;
}

xcb_atom_t X11Test::atom(const std::string& name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return result;
}

void X11Test::sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

X11Test::RoundedBar X11Test::rounded_bar_over_windows() {
  constexpr uint32_t kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00;
  create_window({.x = 400, .y = 400, .width = 200, .height = 200, .color = kGreen, .paint_once = true});
  const xcb_window_t striped =
      create_window({.x = 600, .y = 400, .width = 200, .height = 200, .color = kBlue, .paint_once = true});
  // Yellow bands 40 wide across the blue.
  const xcb_gcontext_t gc = xcb_generate_id(conn_);
  const uint32_t yellow = kYellow;
  xcb_create_gc(conn_, gc, striped, XCB_GC_FOREGROUND, &yellow);
  const xcb_rectangle_t bands[] = {{40, 0, 40, 200}, {120, 0, 40, 200}};
  xcb_poly_fill_rectangle(conn_, striped, gc, 2, bands);
  xcb_free_gc(conn_, gc);
  sync();
  RoundedBar scene;
  scene.bar = create_window({.x = 450,
                             .y = 450,
                             .width = 300,
                             .height = 100,
                             .color = 0xFF0000,
                             .override_redirect = true,
                             .map = false});
  xcb_xfixes_query_version_reply_t* version =
      xcb_xfixes_query_version_reply(conn_, xcb_xfixes_query_version(conn_, 5, 0), nullptr);
  EXPECT_NE(version, nullptr);
  std::free(version);
  std::vector<xcb_rectangle_t> rows;
  for (int16_t y = 0; y < 20; y += 2) {
    const int16_t inset = static_cast<int16_t>(40 - 2 * y);
    rows.push_back({inset, y, static_cast<uint16_t>(300 - 2 * inset), 2});
  }
  rows.push_back({0, 20, 300, 60});
  for (int16_t y = 80; y < 100; y += 2) {
    const int16_t inset = static_cast<int16_t>(2 * (y - 80) + 4);
    rows.push_back({inset, y, static_cast<uint16_t>(300 - 2 * inset), 2});
  }
  const xcb_xfixes_region_t shape = xcb_generate_id(conn_);
  xcb_xfixes_create_region(conn_, shape, static_cast<uint32_t>(rows.size()), rows.data());
  xcb_xfixes_set_window_shape_region(conn_, scene.bar, 0 /* bounding */, 0, 0, shape);
  xcb_xfixes_destroy_region(conn_, shape);
  orvel_capture::x11::exclude_window(scene.bar);
  map_window(scene.bar);
  // The narrow top rows (green, then blue and a yellow band), the full middle
  // (either side of the split at x = 600), a lower narrowed row, and a corner
  // cut away from the shape.
  scene.points = {{495, 450}, {705, 451}, {650, 451}, {451, 500}, {710, 520}, {520, 546}, {452, 452}};
  scene.beneath = {kGreen, kBlue, kYellow, kGreen, kBlue, kGreen, kGreen};
  return scene;
}

xcb_window_t X11Test::create_window(const NewWindow& w) {
  const xcb_window_t id = xcb_generate_id(conn_);
  const uint32_t mask = (w.paint_once ? XCB_CW_BACK_PIXMAP : XCB_CW_BACK_PIXEL) | XCB_CW_OVERRIDE_REDIRECT;
  const uint32_t values[] = {w.paint_once ? uint32_t{XCB_BACK_PIXMAP_NONE} : w.color,
                             w.override_redirect ? 1u : 0u};
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, id, w.parent == XCB_WINDOW_NONE ? root_ : w.parent, w.x, w.y,
                    w.width, w.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, mask, values);
  created_.push_back(id);
  if (!w.title.empty()) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        static_cast<uint32_t>(w.title.size()), w.title.data());
  }
  const std::string& wm_name = w.wm_name ? *w.wm_name : w.title;
  if (!wm_name.empty()) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(wm_name.size()), wm_name.data());
  }
  if (!w.wm_instance.empty() || !w.wm_class.empty()) {
    std::string value = w.wm_instance + '\0' + w.wm_class + '\0';
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(value.size()), value.data());
  }
  if (w.pid != 0) set_cardinals(id, "_NET_WM_PID", {static_cast<uint32_t>(w.pid)});
  auto atom_list = [this](const std::vector<std::string>& names) {
    std::vector<uint32_t> atoms;
    for (const std::string& n : names) atoms.push_back(atom(n));
    return atoms;
  };
  if (!w.types.empty()) set_cardinals(id, "_NET_WM_WINDOW_TYPE", atom_list(w.types), XCB_ATOM_ATOM);
  if (!w.states.empty()) set_cardinals(id, "_NET_WM_STATE", atom_list(w.states), XCB_ATOM_ATOM);
  if (w.map) map_window(id);
  if (w.paint_once) {
    const xcb_gcontext_t gc = xcb_generate_id(conn_);
    const uint32_t fg = w.color;
    xcb_create_gc(conn_, gc, id, XCB_GC_FOREGROUND, &fg);
    const xcb_rectangle_t all{0, 0, w.width, w.height};
    xcb_poly_fill_rectangle(conn_, id, gc, 1, &all);
    xcb_free_gc(conn_, gc);
  }
  sync();
  return id;
}

void X11Test::destroy_window(xcb_window_t window) {
  xcb_destroy_window(conn_, window);
  std::erase(created_, window);
  sync();
}

void X11Test::map_window(xcb_window_t window) {
  xcb_map_window(conn_, window);
  sync();
}

void X11Test::unmap_window(xcb_window_t window) {
  xcb_unmap_window(conn_, window);
  sync();
}

bool X11Test::is_viewable(xcb_window_t window) {
  xcb_get_window_attributes_reply_t* reply =
      xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr);
  const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(reply);
  return viewable;
}

void X11Test::set_cardinals(xcb_window_t window, const std::string& property,
                            const std::vector<uint32_t>& values, xcb_atom_t type) {
  xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, atom(property), type, 32,
                      static_cast<uint32_t>(values.size()), values.data());
  sync();
}

void X11Test::delete_property(xcb_window_t window, const std::string& property) {
  xcb_delete_property(conn_, window, atom(property));
  sync();
}

void X11Test::raise(xcb_window_t window) {
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(conn_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  sync();
}

void X11Test::warp_pointer(int16_t x, int16_t y) {
  xcb_warp_pointer(conn_, XCB_WINDOW_NONE, root_, 0, 0, 0, 0, x, y);
  sync();
}

void X11Test::fake_window_manager(const std::vector<xcb_window_t>& stacking) {
  if (wm_check_ == XCB_WINDOW_NONE) {
    wm_check_ = xcb_generate_id(conn_);
    xcb_create_window(conn_, 0, wm_check_, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    set_cardinals(wm_check_, "_NET_SUPPORTING_WM_CHECK", {wm_check_}, XCB_ATOM_WINDOW);
    set_cardinals(root_, "_NET_SUPPORTING_WM_CHECK", {wm_check_}, XCB_ATOM_WINDOW);
  }
  set_cardinals(root_, "_NET_CLIENT_LIST_STACKING", std::vector<uint32_t>(stacking.begin(), stacking.end()),
                XCB_ATOM_WINDOW);
}

void X11Test::end_fake_window_manager() {
  if (wm_check_ == XCB_WINDOW_NONE) return;
  delete_property(root_, "_NET_SUPPORTING_WM_CHECK");
  delete_property(root_, "_NET_CLIENT_LIST_STACKING");
  delete_property(root_, "_NET_ACTIVE_WINDOW");
  xcb_destroy_window(conn_, wm_check_);
  wm_check_ = XCB_WINDOW_NONE;
  sync();
}

void X11Test::set_monitors(const std::vector<MonitorLayout>& monitors) {
  clear_monitors();
  bool first = true;
  for (const MonitorLayout& m : monitors) {
    // Physical sizes only need to be plausible. The first monitor takes over
    // Xvfb's one output so that its own whole-screen monitor goes away.
    const std::string geometry = std::to_string(m.width) + "/254x" + std::to_string(m.height) + "/286+" +
                                 std::to_string(m.x) + "+" + std::to_string(m.y);
    const std::string name = (m.primary ? "*" : "") + m.name;
    ASSERT_EQ(run({"xrandr", "--setmonitor", name, geometry, first ? "screen" : "none"}), 0)
        << "xrandr failed";
    monitor_names_.push_back(m.name);
    first = false;
  }
}

void X11Test::clear_monitors() {
  for (const std::string& name : monitor_names_) run({"xrandr", "--delmonitor", name});
  monitor_names_.clear();
}

}  // namespace glimara_test
