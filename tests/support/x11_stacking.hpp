// The X server's stacking order, for tests that check which window is on top.
// Header-only because it needs xcb: include it only from X11 tests.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace test_support {

// The root's children, bottom to top.
inline std::vector<xcb_window_t> stacking(xcb_connection_t* conn, xcb_window_t root) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr);
  if (tree == nullptr) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree);
  std::vector<xcb_window_t> result(children, children + xcb_query_tree_children_length(tree));
  std::free(tree);
  return result;
}

}  // namespace test_support
