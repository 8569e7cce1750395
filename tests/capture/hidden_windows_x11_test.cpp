// Own windows hidden for a capture come back afterwards, also when a window
// manager framed them: the manager ignores map requests for a frame it
// believes is mapped, so a plain map would leave the window gone for good.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "capture/still.hpp"
#include "capture/x11/exclusion.hpp"
#include "capture/x11/window_list.hpp"
#include "support/openbox.hpp"
#include "support/x_server.hpp"

namespace {

using namespace orvel_capture;

bool viewable(xcb_connection_t* c, xcb_window_t w) {
  xcb_get_window_attributes_reply_t* r =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
  const bool yes = r != nullptr && r->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(r);
  return yes;
}

xcb_window_t parent_of(xcb_connection_t* c, xcb_window_t w) {
  xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
  const xcb_window_t p = t ? t->parent : xcb_window_t{XCB_WINDOW_NONE};
  std::free(t);
  return p;
}

template <class Pred>
bool wait_until(Pred done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(HiddenWindowsX11, AFramedOwnWindowIsBackOnScreenAfterEveryCapture) {
  test_support::PrivateXServer server("1280x800x24");
  test_support::Openbox openbox;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t own = xcb_generate_id(c);
  const uint32_t white = screen->white_pixel;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, own, screen->root, 100, 100, 300, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &white);
  xcb_map_window(c, own);
  xcb_flush(c);
  ASSERT_TRUE(wait_until([&] { return parent_of(c, own) != screen->root && viewable(c, own); }))
      << "openbox should frame the window";
  x11::exclude_window(own);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    macos::snapshot::StillOptions opts;
    opts.exclude_own_windows = true;
    auto still = macos::snapshot::capture_still(LiveSource::Display{0}, opts);
    ASSERT_TRUE(still) << still.error().text();
    EXPECT_TRUE(wait_until([&] { return viewable(c, own); }))
        << "the window must come back after the capture";
    // Still the manager's window: it was never handed back to the root.
    EXPECT_NE(parent_of(c, own), screen->root);
  }
  x11::include_window(own);
  xcb_disconnect(c);
}

// A window with a hole (the screenshot pickers while a scrolling capture
// reads the area through it) covers nothing there: a capture of the hole
// leaves it on screen, so it does not flicker away at every capture; a
// capture of what it covers still hides it.
TEST(HiddenWindowsX11, AWindowWithAHoleOverTheAreaStaysOnScreen) {
  test_support::PrivateXServer server("1280x800x24");
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t own = xcb_generate_id(c);
  const uint32_t values[] = {screen->white_pixel, 1, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, own, screen->root, 100, 100, 400, 300, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  // The window less a 200 x 100 hole at (100, 100) of it.
  xcb_xfixes_query_version_reply_t* version =
      xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr);
  ASSERT_NE(version, nullptr);
  std::free(version);
  const xcb_rectangle_t around[] = {
      {0, 0, 400, 100}, {0, 100, 100, 100}, {300, 100, 100, 100}, {0, 200, 400, 100}};
  const xcb_xfixes_region_t shape = xcb_generate_id(c);
  xcb_xfixes_create_region(c, shape, 4, around);
  xcb_xfixes_set_window_shape_region(c, own, 0 /* bounding */, 0, 0, shape);
  xcb_map_window(c, own);
  xcb_flush(c);
  ASSERT_TRUE(wait_until([&] { return viewable(c, own); }));
  x11::exclude_window(own);
  auto unmaps = [&] {
    int n = 0;
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      if ((e->response_type & 0x7F) == XCB_UNMAP_NOTIFY) ++n;
      std::free(e);
    }
    return n;
  };
  unmaps();
  macos::snapshot::StillOptions opts;
  opts.exclude_own_windows = true;
  auto white_at = [](const StillImage& s, uint32_t x, uint32_t y) {
    const uint8_t* p = s.bgra.data() + (size_t{y} * s.width + x) * 4;
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
  };

  auto hole = macos::snapshot::capture_still(LiveSource::Area{210, 210, 180, 80}, opts);
  ASSERT_TRUE(hole) << hole.error().text();
  EXPECT_EQ(unmaps(), 0) << "the hole covers nothing";
  EXPECT_FALSE(white_at(*hole, 90, 40));

  auto covered = macos::snapshot::capture_still(LiveSource::Area{150, 150, 100, 100}, opts);
  ASSERT_TRUE(covered) << covered.error().text();
  EXPECT_EQ(unmaps(), 0) << "the window covers part of this area, and stays on screen";
  EXPECT_FALSE(white_at(*covered, 10, 10)) << "yet is left out of the still";
  EXPECT_TRUE(wait_until([&] { return viewable(c, own); }));
  x11::include_window(own);
  xcb_disconnect(c);
}

// Whether the server keeps `w`'s contents off screen (Composite
// redirection, by whichever client): only then can its pixmap be named.
bool redirected(xcb_connection_t* c, xcb_window_t w) {
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_generic_error_t* e = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, w, pixmap));
  const bool yes = e == nullptr;
  std::free(e);
  if (yes) xcb_free_pixmap(c, pixmap);
  return yes;
}

// A still that leaves a window of ours out paints what lies beneath it from
// the contents the server keeps for the windows below: the server keeps
// them for that still, and stops once it is taken, so a desktop without a
// compositor is not left keeping a copy of every window for the session.
TEST(HiddenWindowsX11, AStillThatLeavesAWindowOutKeepsWindowContentsOnlyWhileItIsTaken) {
  test_support::PrivateXServer server("1280x800x24");
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_composite_query_version_reply_t* version =
      xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr);
  ASSERT_NE(version, nullptr) << "the server offers Composite";
  std::free(version);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto window = [&](int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t pixel) {
    const xcb_window_t id = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, &pixel);
    xcb_map_window(c, id);
    return id;
  };
  // Another program's window, and a small one of this process over it.
  const xcb_window_t theirs = window(0, 0, 800, 600, 0x00FF00);
  const xcb_window_t ours = window(100, 100, 200, 150, 0xFF0000);
  const xcb_atom_t pid_atom = [&] {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  }();
  const uint32_t pid = static_cast<uint32_t>(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, ours, pid_atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_flush(c);
  ASSERT_TRUE(wait_until([&] { return viewable(c, theirs) && viewable(c, ours); }));
  ASSERT_FALSE(redirected(c, theirs));

  macos::snapshot::StillOptions opts;
  opts.exclude_own_windows = true;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto still = macos::snapshot::capture_still(LiveSource::Area{50, 50, 400, 300}, opts);
    ASSERT_TRUE(still) << still.error().text();
    // Ours is left out: the other program's window shows where it lay.
    const uint8_t* p = still->bgra.data() + (size_t{100} * still->width + 100) * 4;
    EXPECT_TRUE(p[0] == 0 && p[1] == 255 && p[2] == 0)
        << "got " << int(p[2]) << "," << int(p[1]) << "," << int(p[0]);
    EXPECT_TRUE(wait_until([&] { return !redirected(c, theirs) && !redirected(c, ours); }))
        << "the contents are still kept after the still";
  }
  xcb_disconnect(c);
}

}  // namespace
