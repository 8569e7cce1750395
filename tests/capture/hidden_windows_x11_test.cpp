// Own windows hidden for a capture come back afterwards, also when a window
// manager framed them: the manager ignores map requests for a frame it
// believes is mapped, so a plain map would leave the window gone for good.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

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
  const xcb_window_t p = t ? t->parent : XCB_WINDOW_NONE;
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

}  // namespace
