// A desktop like a user's, set as the root's background: light rows of
// text-like marks, which the pickers' dim darkens wherever it lies and a PNG
// packs as it packs a page of text.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace bench_util {

inline void paint_text_desktop(xcb_connection_t* c, xcb_window_t root, uint16_t w, uint16_t h) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_pixmap_t pm = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pm, root, w, h);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  uint32_t fg = 0xE8ECF0;
  xcb_create_gc(c, gc, pm, XCB_GC_FOREGROUND, &fg);
  const xcb_rectangle_t all{0, 0, w, h};
  xcb_poly_fill_rectangle(c, pm, gc, 1, &all);
  fg = 0x707880;
  xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &fg);
  std::vector<xcb_rectangle_t> marks;
  for (int y = 40; y + 10 < h; y += 22) {
    for (int x = 24; x + 60 < w; x += 7 + (x * 7 + y * 3) % 40) {
      marks.push_back(
          {static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(4 + (x + y) % 9), 10});
    }
  }
  for (size_t i = 0; i < marks.size(); i += 4096)
    xcb_poly_fill_rectangle(c, pm, gc, static_cast<uint32_t>(std::min<size_t>(4096, marks.size() - i)),
                            marks.data() + i);
  xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXMAP, &pm);
  xcb_clear_area(c, 0, root, 0, 0, 0, 0);
  xcb_free_gc(c, gc);
  xcb_free_pixmap(c, pm);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace bench_util
