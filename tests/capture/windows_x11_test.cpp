// The window helpers against real windows, with and without a window
// manager's EWMH lists.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "capture/windows.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/window_list.hpp"
#include "support/x11_stacking.hpp"
#include "x11_fixture.hpp"

namespace {

using glimara_test::kOtherPid;
using glimara_test::NewWindow;
using glimara_test::X11Test;
using orvel_capture::OnScreenWindow;
using orvel_capture::WindowBounds;

class WindowHelpersTest : public X11Test {
 protected:
  // The snapshot entries of `ids`, in snapshot order.
  static std::vector<OnScreenWindow> snapshot_of(const std::vector<xcb_window_t>& ids) {
    std::vector<OnScreenWindow> result;
    for (const OnScreenWindow& w : orvel_capture::window_list_snapshot()) {
      if (std::find(ids.begin(), ids.end(), w.number) != ids.end()) result.push_back(w);
    }
    return result;
  }
  static std::vector<uint64_t> numbers(const std::vector<OnScreenWindow>& windows) {
    std::vector<uint64_t> result;
    for (const OnScreenWindow& w : windows) result.push_back(w.number);
    return result;
  }
  std::vector<xcb_window_t> stacking() { return test_support::stacking(conn(), root()); }
  xcb_window_t focus() {
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(conn(), xcb_get_input_focus(conn()), nullptr);
    const xcb_window_t result = reply->focus;
    std::free(reply);
    return result;
  }
};

TEST_F(WindowHelpersTest, SnapshotListsOnScreenWindowsFrontToBack) {
  const xcb_window_t back =
      create_window({.x = 10, .y = 20, .width = 300, .height = 200, .title = "Back", .pid = kOtherPid});
  const xcb_window_t front = create_window({.x = 50, .y = 60, .width = 320, .height = 240, .title = "Front"});
  const xcb_window_t unmapped = create_window({.x = 50, .y = 60, .map = false});
  const xcb_window_t popup = create_window({.x = 50, .y = 60, .override_redirect = true});

  const auto snapshot = snapshot_of({back, front, unmapped, popup});
  ASSERT_EQ(numbers(snapshot), (std::vector<uint64_t>{front, back}));
  EXPECT_EQ(snapshot[1], (OnScreenWindow{"Back", back, 10, 20, 300, 200, 0, kOtherPid}));
  EXPECT_EQ(snapshot[0].owner_pid, 0);

  raise(back);
  EXPECT_EQ(numbers(snapshot_of({back, front})), (std::vector<uint64_t>{back, front}));
}

TEST_F(WindowHelpersTest, LayersAndVisibilityFollowTheWindowType) {
  struct Case {
    std::vector<std::string> types;
    std::vector<std::string> states;
    std::optional<int32_t> layer;  // none: not on screen
  };
  const Case cases[] = {
      {{}, {}, 0},
      {{"_NET_WM_WINDOW_TYPE_NORMAL"}, {}, 0},
      {{"_NET_WM_WINDOW_TYPE_DIALOG"}, {}, 0},
      {{"_NET_WM_WINDOW_TYPE_UTILITY"}, {}, 3},
      {{}, {"_NET_WM_STATE_ABOVE"}, 3},
      {{"_NET_WM_WINDOW_TYPE_DOCK"}, {}, 20},
      {{"_NET_WM_WINDOW_TYPE_TOOLTIP"}, {}, 101},
      {{"_NET_WM_WINDOW_TYPE_UNKNOWN_TO_US", "_NET_WM_WINDOW_TYPE_UTILITY"}, {}, 3},
      {{"_NET_WM_WINDOW_TYPE_DESKTOP"}, {}, std::nullopt},
      {{}, {"_NET_WM_STATE_HIDDEN"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.types.empty() ? (c.states.empty() ? "plain" : c.states[0]) : c.types[0]);
    const xcb_window_t w = create_window({.x = 5, .y = 5, .types = c.types, .states = c.states});
    const auto snapshot = snapshot_of({w});
    if (c.layer) {
      ASSERT_EQ(snapshot.size(), 1u);
      EXPECT_EQ(snapshot[0].layer, *c.layer);
    } else {
      EXPECT_TRUE(snapshot.empty());
    }
    destroy_window(w);
  }
}

TEST_F(WindowHelpersTest, TitlesBecomeValidUtf8) {
  struct Case {
    std::string net_name;
    std::optional<std::string> wm_name;
    std::string title;
  };
  const Case cases[] = {
      {"Präsentation – 设置", std::nullopt, "Präsentation – 设置"},
      {"", std::string("Caf\xE9"), "Caf\xC3\xA9"},  // WM_NAME is Latin-1
      {"Bad \xFF byte", std::nullopt, "Bad \xEF\xBF\xBD byte"},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const xcb_window_t w = create_window({.x = 5, .y = 5, .title = c.net_name, .wm_name = c.wm_name});
    const auto snapshot = snapshot_of({w});
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].title, c.title);
    destroy_window(w);
  }
}

TEST_F(WindowHelpersTest, OwnerAndBoundsOfAWindowNumber) {
  const xcb_window_t w = create_window({.x = 30, .y = 40, .width = 123, .height = 45, .pid = kOtherPid});
  EXPECT_EQ(orvel_capture::window_owner_pid(w), kOtherPid);
  EXPECT_EQ(orvel_capture::window_bounds(w), (WindowBounds{30, 40, 123, 45}));
  unmap_window(w);
  EXPECT_EQ(orvel_capture::window_owner_pid(w), std::nullopt);
  EXPECT_EQ(orvel_capture::window_bounds(w), std::nullopt);
  destroy_window(w);
  EXPECT_EQ(orvel_capture::window_bounds(w), std::nullopt);
}

TEST_F(WindowHelpersTest, WindowManagerListsAndFramesAreUsed) {
  // A reparenting window manager: the client sits inside a frame, 10 points
  // of border around it and a 30-point title bar above.
  const xcb_window_t frame = create_window({.x = 100, .y = 100, .width = 320, .height = 240});
  const xcb_window_t client =
      create_window({.x = 10, .y = 30, .width = 300, .height = 200, .title = "Framed", .parent = frame});
  set_cardinals(client, "_NET_FRAME_EXTENTS", {10, 10, 30, 10});
  // Created later, so on top in the root's own order; the manager's list says otherwise.
  const xcb_window_t other = create_window({.x = 500, .y = 500, .title = "Other"});
  const xcb_window_t minimised = create_window({.x = 5, .y = 5, .states = {"_NET_WM_STATE_HIDDEN"}});
  fake_window_manager({other, client, minimised});

  const auto conn = orvel_capture::x11::Connection::shared();
  ASSERT_TRUE(conn);
  EXPECT_TRUE(orvel_capture::x11::window_manager_running(*conn));
  EXPECT_EQ(numbers(snapshot_of({frame, client, other, minimised})), (std::vector<uint64_t>{client, other}));
  EXPECT_EQ(orvel_capture::window_bounds(client), (WindowBounds{100, 100, 320, 240}));
  EXPECT_EQ(orvel_capture::x11::toplevel_of(*conn, client), frame);
  // Asked for many at once, each walk ends where its own would: a window
  // two levels down, one at the top, the root and a window that never was.
  const xcb_window_t never = xcb_generate_id(conn->xcb());
  using Top = std::optional<xcb_window_t>;
  EXPECT_EQ(orvel_capture::x11::toplevels_of(*conn, {client, other, root(), never, frame, client}),
            (std::vector<Top>{frame, other, std::nullopt, std::nullopt, frame, frame}));

  // A client-side shadow is not part of the window.
  set_cardinals(client, "_GTK_FRAME_EXTENTS", {5, 5, 5, 5});
  EXPECT_EQ(orvel_capture::window_bounds(client), (WindowBounds{105, 105, 310, 230}));

  end_fake_window_manager();
  EXPECT_FALSE(orvel_capture::x11::window_manager_running(*conn));
}

TEST_F(WindowHelpersTest, StaleWindowManagerCheckIsIgnored) {
  const xcb_window_t w = create_window({.x = 5, .y = 5});
  // The check window of a crashed manager no longer points at itself.
  const xcb_window_t stale = create_window({.x = 0, .y = 0, .map = false});
  set_cardinals(root(), "_NET_SUPPORTING_WM_CHECK", {stale}, XCB_ATOM_WINDOW);
  set_cardinals(root(), "_NET_CLIENT_LIST_STACKING", {}, XCB_ATOM_WINDOW);
  EXPECT_EQ(numbers(snapshot_of({w})), (std::vector<uint64_t>{w}));
  // Nor is the stacking list it left behind: the server's own order counts.
  const xcb_window_t above = create_window({.x = 40, .y = 40});
  set_cardinals(root(), "_NET_CLIENT_LIST_STACKING", {above, w}, XCB_ATOM_WINDOW);
  EXPECT_EQ(numbers(snapshot_of({w, above})), (std::vector<uint64_t>{above, w}));
  EXPECT_EQ(numbers(snapshot_of({w, above})), (std::vector<uint64_t>{above, w})) << "asked again";
  delete_property(root(), "_NET_SUPPORTING_WM_CHECK");
  delete_property(root(), "_NET_CLIENT_LIST_STACKING");
}

TEST(WindowUnderPoint, FollowsTheLevelOwnAndSizeRules) {
  constexpr int32_t self = 100;
  constexpr int32_t other = 200;
  auto window = [](uint64_t n, std::string title, uint32_t w, uint32_t h, int32_t layer, int32_t pid) {
    return OnScreenWindow{std::move(title), n, 0, 0, w, h, layer, pid};
  };
  const OnScreenWindow below = window(1, "Editor", 1000, 800, 0, other);
  struct Case {
    const char* name;
    OnScreenWindow front;
    bool skip;
    std::optional<uint64_t> result;
  };
  const Case cases[] = {
      {"small floating window is looked through", window(9, "Palette", 600, 400, 3, other), true, 1},
      {"large floating window is found", window(9, "Board", 700, 500, 3, other), true, 9},
      {"floating settings window is found", window(9, " Settings ", 300, 200, 3, other), true, 9},
      {"floating Chinese settings window is found", window(9, "设置", 300, 200, 3, other), true, 9},
      {"tiny settings window is passed over", window(9, "Settings", 60, 60, 3, other), true, 1},
      {"floating own overlay is always passed over", window(9, "Orvel Overlay", 1920, 1080, 3, self), false,
       1},
      {"own overlay is looked through when skipping", window(9, "Orvel Overlay", 1920, 1080, 0, self), true,
       1},
      {"own overlay ends the search otherwise", window(9, "Orvel Overlay", 1920, 1080, 0, self), false,
       std::nullopt},
      {"small untitled own window is an overlay", window(9, "", 300, 200, 0, self), false, std::nullopt},
      {"larger untitled own window is not", window(9, "", 500, 200, 0, self), false, 9},
      {"60 x 60 window is passed over", window(9, "Tiny", 60, 60, 0, other), false, 1},
      {"another process's overlay title counts", window(9, "Orvel Overlay", 500, 500, 0, other), true, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orvel_capture::window_id_at({c.front, below}, 10, 10, self, c.skip), c.result);
  }
  // Edges are half-open.
  EXPECT_EQ(orvel_capture::window_id_at({below}, 1000, 10, self, true), std::nullopt);
  EXPECT_EQ(orvel_capture::window_id_at({below}, 999, 799, self, true), 1u);
}

TEST_F(WindowHelpersTest, WindowUnderTheRealPointer) {
  const xcb_window_t below =
      create_window({.x = 100, .y = 100, .width = 400, .height = 300, .title = "Below", .pid = kOtherPid});
  const xcb_window_t overlay = create_window(
      {.x = 0, .y = 0, .width = 1920, .height = 1080, .title = "Orvel Overlay", .pid = getpid()});
  warp_pointer(200, 200);
  EXPECT_EQ(orvel_capture::window_id_under_cursor(true), below);
  EXPECT_EQ(orvel_capture::window_id_under_cursor(false), std::nullopt);
  destroy_window(overlay);
  warp_pointer(600, 600);
  EXPECT_NE(orvel_capture::window_id_under_cursor(true), below);
}

TEST_F(WindowHelpersTest, ApplicationAtAPointIsAnotherProcesssOrdinaryWindow) {
  create_window({.x = 100, .y = 100, .width = 400, .height = 300, .pid = kOtherPid});
  create_window({.x = 100, .y = 100, .width = 100, .height = 100, .pid = getpid()});
  create_window({.x = 100,
                 .y = 100,
                 .width = 50,
                 .height = 50,
                 .pid = kOtherPid + 1,
                 .types = {"_NET_WM_WINDOW_TYPE_UTILITY"}});
  EXPECT_EQ(orvel_capture::app_pid_at_point(120, 120), kOtherPid);
  EXPECT_EQ(orvel_capture::app_pid_at_point(499, 399), kOtherPid);
  EXPECT_EQ(orvel_capture::app_pid_at_point(500, 399), std::nullopt);
}

TEST_F(WindowHelpersTest, ActivatingRaisesAndFocusesWithoutAWindowManager) {
  const xcb_window_t first = create_window({.x = 100, .y = 100, .pid = kOtherPid});
  const xcb_window_t second = create_window({.x = 150, .y = 150, .pid = kOtherPid + 1});
  const xcb_window_t own = create_window({.x = 150, .y = 150, .pid = getpid()});
  ASSERT_EQ(stacking().back(), own);

  for (int32_t ignored : {0, -5, static_cast<int32_t>(getpid()), 424242})
    orvel_capture::activate_app(ignored);
  orvel_capture::window_list_snapshot();  // a round trip on the capture connection
  EXPECT_EQ(stacking().back(), own);

  orvel_capture::activate_app(kOtherPid);
  orvel_capture::window_list_snapshot();
  EXPECT_EQ(stacking().back(), first);
  EXPECT_EQ(focus(), first);

  // Once in front, asking again changes nothing.
  raise(second);
  orvel_capture::activate_app(kOtherPid);
  orvel_capture::window_list_snapshot();
  EXPECT_EQ(stacking().back(), second);
}

TEST_F(WindowHelpersTest, ActivatingAsksTheWindowManager) {
  const xcb_window_t target = create_window({.x = 100, .y = 100, .pid = kOtherPid});
  const xcb_window_t front = create_window({.x = 150, .y = 150, .pid = kOtherPid + 1});
  fake_window_manager({target, front});
  set_cardinals(root(), "_NET_ACTIVE_WINDOW", {front}, XCB_ATOM_WINDOW);
  // Play the manager: requests on the root's children now come to us.
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_generic_error_t* error = xcb_request_check(
      conn(), xcb_change_window_attributes_checked(conn(), root(), XCB_CW_EVENT_MASK, &mask));
  ASSERT_EQ(error, nullptr);

  orvel_capture::activate_app(kOtherPid);
  orvel_capture::window_list_snapshot();
  sync();
  bool asked = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(conn())) {
    if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
      auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
      asked = message->window == target && message->type == atom("_NET_ACTIVE_WINDOW") &&
              message->data.data32[0] == 2;
    }
    std::free(event);
  }
  EXPECT_TRUE(asked);

  // The application already in front is left alone.
  set_cardinals(root(), "_NET_ACTIVE_WINDOW", {target}, XCB_ATOM_WINDOW);
  orvel_capture::activate_app(kOtherPid);
  orvel_capture::window_list_snapshot();
  sync();
  int messages = 0;
  while (xcb_generic_event_t* event = xcb_poll_for_event(conn())) {
    messages += (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE;
    std::free(event);
  }
  EXPECT_EQ(messages, 0);
  const uint32_t none = 0;
  xcb_change_window_attributes(conn(), root(), XCB_CW_EVENT_MASK, &none);
}

TEST_F(WindowHelpersTest, BundleIdentifierIsTheWindowClass) {
  create_window({.x = 5, .y = 5, .wm_instance = "xterm", .wm_class = "XTerm", .pid = kOtherPid});
  create_window({.x = 5, .y = 5, .wm_instance = "helper", .pid = kOtherPid + 1});
  create_window(
      {.x = 5, .y = 5, .wm_instance = "finder", .wm_class = "COM.apple.Finder", .pid = kOtherPid + 2});
  EXPECT_EQ(orvel_capture::app_bundle_id(kOtherPid), "XTerm");
  EXPECT_EQ(orvel_capture::app_bundle_id(kOtherPid + 1), "helper");
  EXPECT_EQ(orvel_capture::app_bundle_id(kOtherPid + 3), std::nullopt);
  EXPECT_EQ(orvel_capture::app_bundle_id(0), std::nullopt);
  EXPECT_TRUE(orvel_capture::is_finder_pid(kOtherPid + 2));
  EXPECT_FALSE(orvel_capture::is_finder_pid(kOtherPid));
  EXPECT_FALSE(orvel_capture::is_finder_pid(std::nullopt));
}

TEST(OwnOverlayTitle, IsAnExactTrimmedName) {
  const std::pair<const char*, bool> cases[] = {
      {"Orvel Overlay", true},
      {"  Orvel Shot Toast\t", true},
      {"Orvel Shot Scroll Preview", true},
      {"Orvel Overlay 2", true},
      {"Orvel Overlay ", true},  // trimmed to the plain name
      {"Orvel OverlayX", false},
      {"orvel overlay", false},
      {"Orvel Shot Overlay Toasts", false},
      {"", false},
  };
  for (const auto& [title, own] : cases) EXPECT_EQ(orvel_capture::is_own_overlay_title(title), own) << title;
}

TEST_F(WindowHelpersTest, OverlaysLetThePointerThroughOnlyFromTheMainThread) {
  const int32_t self = getpid();
  const xcb_window_t overlay = create_window({.x = 0, .y = 0, .title = "Orvel Overlay", .pid = self});
  const xcb_window_t numbered =
      create_window({.x = 200, .y = 0, .title = "Orvel Overlay 2", .pid = self, .map = false});
  const xcb_window_t shot = create_window({.x = 400, .y = 0, .title = "Orvel Shot", .pid = self});
  const xcb_window_t foreign = create_window({.x = 600, .y = 0, .title = "Orvel Overlay", .pid = kOtherPid});
  // The server picks the window under the pointer by input shapes, so the
  // root's child under the pointer tells whether a window takes the pointer.
  auto takes_pointer = [this](xcb_window_t w, int16_t x) {
    warp_pointer(x, 50);
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(conn(), xcb_query_pointer(conn(), root()), nullptr);
    const bool hit = reply && reply->child == w;
    std::free(reply);
    return hit;
  };

  std::thread([] { orvel_capture::set_overlays_ignore_mouse(true); }).join();
  EXPECT_TRUE(takes_pointer(overlay, 50));

  orvel_capture::set_overlays_ignore_mouse(true);
  map_window(numbered);  // unmapped windows were changed as well
  EXPECT_FALSE(takes_pointer(overlay, 50));
  EXPECT_FALSE(takes_pointer(numbered, 250));
  EXPECT_TRUE(takes_pointer(shot, 450));
  EXPECT_TRUE(takes_pointer(foreign, 650));

  orvel_capture::set_overlays_ignore_mouse(false);
  EXPECT_TRUE(takes_pointer(overlay, 50));
  EXPECT_TRUE(takes_pointer(numbered, 250));
}

}  // namespace
