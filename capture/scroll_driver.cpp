#include "capture/scroll_driver.hpp"

#include <unistd.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/geometry.hpp"
#include "capture/x11/text.hpp"
#include "capture/x11/window_list.hpp"

namespace orvel_capture {

namespace {

using std::chrono::milliseconds;

// Office suites by the WM_CLASS of their windows (compared in lower case):
// LibreOffice ("libreoffice-writer", "libreoffice-calc", ... and "soffice"
// from older builds), Apache OpenOffice, ONLYOFFICE ("DesktopEditors") and
// WPS Office, whose writer, spreadsheet and presentation windows are
// "wps", "et" and "wpp" and whose newer builds say "wpsoffice".
constexpr std::string_view kOfficePrefixes[] = {"libreoffice", "soffice", "openoffice", "desktopeditors"};
constexpr std::string_view kOfficeNames[] = {"wps", "et", "wpp"};
constexpr std::string_view kOfficeInfix = "wpsoffice";

// Pauses that give the X server, the window manager and the target time to
// apply activation, pointer moves and clicks.
constexpr milliseconds kPassthroughSettle{16};
constexpr milliseconds kAfterRaise{40};
constexpr milliseconds kBeforeClick{40};
constexpr milliseconds kButtonGap{30};
constexpr milliseconds kAfterClick{80};

// X pointer buttons: the left button and the wheel directions.
constexpr uint8_t kLeftButton = 1;
constexpr uint8_t kWheelUp = 4;
constexpr uint8_t kWheelDown = 5;
constexpr uint8_t kWheelLeft = 6;
constexpr uint8_t kWheelRight = 7;

// How deep to look for the innermost window at a point.
constexpr int kMaxWindowDepth = 32;

struct ZOrderMemory {
  std::mutex mutex;
  std::optional<std::vector<OnScreenWindow>> windows;  // front to back; none when nothing is remembered
};

ZOrderMemory& zorder_memory() {
  static ZOrderMemory memory;
  return memory;
}

std::atomic<int32_t> g_passthrough_depth{0};
std::atomic<int32_t> g_last_target_pid{0};

struct Poster {
  std::mutex mutex;
  MainThreadPoster post;  // empty until the shell installs one
};

Poster& poster() {
  static Poster p;
  return p;
}

bool on_main_thread() { return gettid() == getpid(); }

// Brings the overlays in line with the depth. Reading the depth when the
// change runs (not when it was asked for) keeps queued changes from undoing
// newer ones.
void apply_passthrough() {
  if (on_main_thread()) {
    set_overlays_ignore_mouse(g_passthrough_depth.load() > 0);
    return;
  }
  MainThreadPoster post;
  {
    std::lock_guard lock(poster().mutex);
    post = poster().post;
  }
  if (post) post([] { set_overlays_ignore_mouse(g_passthrough_depth.load() > 0); });
}

// Pairs begin and end within one scope.
class Passthrough {
 public:
  Passthrough() { begin_overlay_passthrough(); }
  Passthrough(const Passthrough&) = delete;
  Passthrough& operator=(const Passthrough&) = delete;
  ~Passthrough() { end_overlay_passthrough(); }
};

// The first entry with layer 0, another owner and the point inside.
std::optional<ScrollTarget> target_in(const std::vector<OnScreenWindow>& front_to_back, double px,
                                      double py) {
  const int32_t self = getpid();
  for (const OnScreenWindow& w : front_to_back) {
    if (w.layer != 0 || w.owner_pid == self) continue;
    if (w.x <= px && px < w.x + w.width && w.y <= py && py < w.y + w.height) {
      return ScrollTarget{
          w.number, w.owner_pid,
          WindowBounds{w.x, w.y, static_cast<double>(w.width), static_cast<double>(w.height)}};
    }
  }
  return std::nullopt;
}

std::optional<std::vector<OnScreenWindow>> remembered_windows() {
  try {
    std::lock_guard lock(zorder_memory().mutex);
    return zorder_memory().windows;
  } catch (...) {
    return std::nullopt;  // a copy that cannot be made counts as nothing remembered
  }
}

std::optional<ScrollTarget> find_target(double px, double py) {
  if (auto remembered = remembered_windows()) {
    if (auto target = target_in(*remembered, px, py)) return target;
  }
  if (auto target = target_in(window_list_snapshot(), px, py)) return target;
  if (auto pid = app_pid_at_point(px, py)) return ScrollTarget{0, *pid, WindowBounds{}};
  return std::nullopt;
}

// Raises `window` and gives it the focus: through the window manager when
// one runs, else directly.
void raise_and_focus(const x11::Connection& conn, xcb_window_t window) {
  xcb_connection_t* c = conn.xcb();
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  if (x11::window_manager_running(conn)) {
    // Source indication 2 (a pager acting for the user) makes window
    // managers follow the request rather than treat it as focus stealing.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = conn.atoms().net_active_window;
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, conn.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  } else {
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  }
  conn.sync();
  conn.discard_events();
}

int16_t to_root_coordinate(double v) { return x11::clamp_to<int16_t>(std::floor(v)); }

void fake_motion(const x11::Connection& conn, double px, double py) {
  xcb_test_fake_input(conn.xcb(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, conn.root(), to_root_coordinate(px),
                      to_root_coordinate(py), XCB_NONE);
}

void fake_button(const x11::Connection& conn, uint8_t button, bool press) {
  xcb_test_fake_input(conn.xcb(), press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME,
                      XCB_NONE, 0, 0, XCB_NONE);
}

// Where a click for `target` goes when it is sent to the process: the
// innermost window at the point inside the target's window (or inside the
// front-most window of the process there), with the point in its
// coordinates.
struct ClickDestination {
  xcb_window_t window = XCB_WINDOW_NONE;
  int16_t x = 0;
  int16_t y = 0;
};

std::optional<ClickDestination> click_destination(const x11::Connection& conn, const ScrollTarget& target,
                                                  double px, double py) {
  xcb_window_t top = static_cast<xcb_window_t>(target.window_id);
  if (top == XCB_WINDOW_NONE) {
    for (const OnScreenWindow& w : window_list_snapshot()) {
      if (w.owner_pid == target.pid && w.x <= px && px < w.x + w.width && w.y <= py && py < w.y + w.height) {
        top = static_cast<xcb_window_t>(w.number);
        break;
      }
    }
  }
  if (top == XCB_WINDOW_NONE) return std::nullopt;
  xcb_connection_t* c = conn.xcb();
  ClickDestination dest{top, 0, 0};
  const int16_t rx = to_root_coordinate(px);
  const int16_t ry = to_root_coordinate(py);
  for (int depth = 0; depth < kMaxWindowDepth; ++depth) {
    auto reply = x11::take_reply<xcb_translate_coordinates_reply_t>(
        c, xcb_translate_coordinates(c, conn.root(), dest.window, rx, ry), xcb_translate_coordinates_reply);
    if (!reply) return std::nullopt;
    dest.x = reply->dst_x;
    dest.y = reply->dst_y;
    if (reply->child == XCB_WINDOW_NONE) break;
    dest.window = reply->child;
  }
  return dest;
}

void send_button(const x11::Connection& conn, const ClickDestination& dest, double px, double py,
                 bool press) {
  xcb_button_press_event_t event{};
  event.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
  event.detail = kLeftButton;
  event.time = XCB_CURRENT_TIME;
  event.root = conn.root();
  event.event = dest.window;
  event.child = XCB_WINDOW_NONE;
  event.root_x = to_root_coordinate(px);
  event.root_y = to_root_coordinate(py);
  event.event_x = dest.x;
  event.event_y = dest.y;
  event.state = press ? 0 : XCB_BUTTON_MASK_1;
  event.same_screen = 1;
  xcb_send_event(conn.xcb(), 1, dest.window,
                 press ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE,
                 reinterpret_cast<const char*>(&event));
}

// Moves the pointer to the point and, unless the target is an office
// document, clicks there: through XTest when the target's own window is at
// the point, else straight to the target's window.
void click_at(const std::optional<ScrollTarget>& target, bool document, double px, double py) {
  Passthrough passthrough;
  std::this_thread::sleep_for(kBeforeClick);
  const int32_t pid = target ? target->pid : 0;
  const bool direct = pid >= 1 && !document && app_pid_at_point(px, py) == pid;
  auto conn = x11::Connection::shared();
  const bool xtest = conn && conn->extensions().xtest;
  if (xtest) {
    fake_motion(*conn, px, py);
    conn->sync();
  }
  if (document) return;

  std::optional<ClickDestination> dest;
  if (pid >= 1 && !direct && conn) dest = click_destination(*conn, *target, px, py);
  const bool can_click = pid >= 1 && (direct ? xtest : dest.has_value());
  for (const bool press : {true, false}) {
    if (can_click) {
      if (direct) {
        fake_button(*conn, kLeftButton, press);
      } else {
        send_button(*conn, *dest, px, py, press);
      }
      conn->sync();
    }
    // Without a process nothing is clicked, but the pauses stay the same.
    if (can_click || pid < 1) std::this_thread::sleep_for(kButtonGap);
  }
  std::this_thread::sleep_for(kAfterClick);
}

}  // namespace

bool is_document_scroll_family(std::string_view bundle_id) {
  std::string id(orvel_base::text::trim_unicode(bundle_id));
  for (char& ch : id) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (id.empty()) return false;
  for (std::string_view prefix : kOfficePrefixes) {
    if (id.starts_with(prefix)) return true;
  }
  for (std::string_view name : kOfficeNames) {
    if (id == name) return true;
  }
  return id.find(kOfficeInfix) != std::string::npos;
}

void remember_scroll_zorder() {
  try {
    std::lock_guard lock(zorder_memory().mutex);
    zorder_memory().windows = window_list_snapshot();
  } catch (...) {
    // Nothing remembered is the documented fallback; the search uses the
    // current order instead.
  }
}

void remember_scroll_zorder_if_empty() {
  try {
    std::lock_guard lock(zorder_memory().mutex);
    if (!zorder_memory().windows) zorder_memory().windows = window_list_snapshot();
  } catch (...) {
  }
}

void forget_scroll_zorder() {
  std::lock_guard lock(zorder_memory().mutex);
  zorder_memory().windows.reset();
}

int32_t last_scroll_target_pid() { return g_last_target_pid.load(); }

void forget_scroll_target_pid() { g_last_target_pid.store(0); }

int32_t overlay_passthrough_depth() { return g_passthrough_depth.load(); }

void begin_overlay_passthrough() {
  const int32_t before = g_passthrough_depth.fetch_add(1);
  apply_passthrough();
  if (before == 0 && !on_main_thread()) std::this_thread::sleep_for(kPassthroughSettle);
}

void end_overlay_passthrough() {
  if (g_passthrough_depth.fetch_sub(1) == 1) apply_passthrough();
}

void set_main_thread_poster(MainThreadPoster post) {
  std::lock_guard lock(poster().mutex);
  poster().post = std::move(post);
}

void post_scroll_lines(int32_t lines, uint32_t repeat, bool reverse, bool horizontal) {
  const uint32_t clicks_per_step = lines == 0 ? 1u : static_cast<uint32_t>(std::abs(int64_t{lines}));
  const uint32_t steps = std::max<uint32_t>(repeat, 1);
  // Positive amounts scroll towards the start (up, left), as wheel events do.
  uint8_t button = 0;
  if (horizontal) {
    button = reverse ? kWheelRight : kWheelLeft;
  } else {
    button = reverse ? kWheelDown : kWheelUp;
  }

  Passthrough passthrough;
  auto conn = x11::Connection::shared();
  if (!conn || !conn->extensions().xtest) return;
  for (uint32_t step = 0; step < steps; ++step) {
    for (uint32_t i = 0; i < clicks_per_step; ++i) {
      fake_button(*conn, button, true);
      fake_button(*conn, button, false);
    }
  }
  conn->sync();
}

std::optional<ScrollTarget> focus_scroll_target(const std::optional<ScrollTarget>& known, double px,
                                                double py, bool click) {
  const std::optional<ScrollTarget> target = known ? known : find_target(px, py);
  const int32_t pid = target ? target->pid : 0;
  bool document = false;
  if (pid >= 1) {
    g_last_target_pid.store(pid);
    if (auto bundle = app_bundle_id(pid)) document = is_document_scroll_family(*bundle);
  }

  if (target && target->window_id != 0) {
    activate_app(pid);
    // The application's front-most window need not be the target: raise the
    // target itself.
    auto conn = x11::Connection::shared();
    if (pid >= 1 && conn) raise_and_focus(*conn, static_cast<xcb_window_t>(target->window_id));
    if (click) std::this_thread::sleep_for(kAfterRaise);
  }
  if (click) click_at(target, document, px, py);
  return target;
}

}  // namespace orvel_capture
