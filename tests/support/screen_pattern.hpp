// A screen-sized pattern for tests that check a shot of the screen pixel by
// pixel: an override-redirect window whose background the server paints
// with a pattern every pixel of which is known.
#pragma once

#include <xcb/xcb.h>

#include <QtGui/QImage>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace test_support::screen_pattern {

inline uint32_t rgb(int x, int y) {
  const uint32_t r = static_cast<uint32_t>(x * 7) & 0xFF, g = static_cast<uint32_t>(y * 5) & 0xFF;
  return r << 16 | g << 8 | static_cast<uint32_t>((x ^ y) & 0xFF);
}

// Shows the pattern over `width` x `height` from the screen's top left; the
// window lives as long as `conn`.
inline void show(xcb_connection_t* conn, int width, int height) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  const auto w = static_cast<uint16_t>(width), h = static_cast<uint16_t>(height);
  const xcb_pixmap_t pix = xcb_generate_id(conn);
  xcb_create_pixmap(conn, screen->root_depth, pix, screen->root, w, h);
  const xcb_gcontext_t gc = xcb_generate_id(conn);
  xcb_create_gc(conn, gc, pix, 0, nullptr);
  std::vector<uint32_t> row(w);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) row[static_cast<size_t>(x)] = rgb(x, y);
    xcb_put_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, gc, w, 1, 0, static_cast<int16_t>(y), 0,
                  screen->root_depth, w * 4u, reinterpret_cast<const uint8_t*>(row.data()));
  }
  const xcb_window_t win = xcb_generate_id(conn);
  const uint32_t values[] = {pix, 1};
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, w, h, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(conn, win);
  std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

// The pixels of `img` that are not the pattern at (ox, oy) on.
inline int mismatches(const QImage& img, int ox, int oy) {
  int wrong = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) != rgb(ox + x, oy + y)) ++wrong;
  return wrong;
}

}  // namespace test_support::screen_pattern
