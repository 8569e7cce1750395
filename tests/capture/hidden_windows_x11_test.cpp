// Own windows hidden for a capture come back afterwards, also when a window
// manager framed them: the manager ignores map requests for a frame it
// believes is mapped, so a plain map would leave the window gone for good.
#include <gtest/gtest.h>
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

}  // namespace
