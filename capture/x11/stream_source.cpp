#include "capture/x11/stream_source.hpp"

#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/text.hpp"
#include "capture/windows.hpp"
#include "capture/x11/exclusion.hpp"
#include "capture/x11/grab.hpp"
#include "capture/x11/text.hpp"
#include "capture/x11/window_list.hpp"
#include "interfaces/hevc/hevc_encoder.h"

namespace orvel_capture::x11 {

namespace {

// A window that cannot be read from its kept contents this many frames in a
// row is read from the screen from then on.
constexpr int kContentFailuresBeforeScreen = 3;

// Frame pixels being finished: rows of `stride` bytes.
struct Canvas {
  uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
};

// One top-level window (a child of the root) as the stacking order has it.
struct StackEntry {
  xcb_window_t id = XCB_WINDOW_NONE;
  PixelRect outer;  // root coordinates, border included
  uint16_t border = 0;
  uint8_t depth = 0;
  bool viewable = false;
  bool input_output = false;
};

// Where one frame's pixels come from.
struct Read {
  xcb_drawable_t drawable = XCB_NONE;
  uint8_t depth = 0;
  // The frame's pixels, in the drawable's coordinates (width x height).
  PixelRect wanted;
  // The part of `wanted` that can be read; the rest is black.
  PixelRect readable;
  // The frame's top-left corner in root coordinates.
  int64_t root_x = 0;
  int64_t root_y = 0;
  // A pixmap named for this read, freed after it.
  xcb_pixmap_t named = XCB_NONE;
  bool screen = true;  // a display read (leave-outs apply), not a window's contents
};

int32_t clamp_i32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

PixelRect shifted(const PixelRect& r, int64_t dx, int64_t dy) {
  return PixelRect{clamp_i32(int64_t{r.x} + dx), clamp_i32(int64_t{r.y} + dy), r.width, r.height};
}

// Copies `rows` x `cols` pixels of BGRA `src` (rows `src_stride` bytes
// apart; packed when 0) into the canvas at (x, y), blending premultiplied
// pixels over what is there when `blend`.
void put(Canvas canvas, int64_t x, int64_t y, const uint8_t* src, uint32_t cols, uint32_t rows, bool blend,
         size_t src_stride = 0) {
  const int64_t first = std::max<int64_t>(x, 0);
  const int64_t last = std::min<int64_t>(x + cols, canvas.width);
  if (last <= first) return;
  const size_t count = static_cast<size_t>(last - first);
  if (src_stride == 0) src_stride = size_t{cols} * 4;
  for (uint32_t row = 0; row < rows; ++row) {
    const int64_t ty = y + row;
    if (ty < 0 || ty >= canvas.height) continue;
    const uint8_t* s = src + size_t{row} * src_stride + static_cast<size_t>(first - x) * 4;
    uint8_t* d = canvas.pixels + static_cast<size_t>(ty) * canvas.stride + static_cast<size_t>(first) * 4;
    if (!blend) {
      std::memcpy(d, s, count * 4);
      continue;
    }
    for (size_t i = 0; i < count; ++i, s += 4, d += 4) {
      const uint32_t keep = 255u - s[3];
      for (int c = 0; c < 3; ++c) {
        d[c] = static_cast<uint8_t>(std::min(255u, s[c] + (d[c] * keep + 127u) / 255u));
      }
    }
  }
}

void fill_black(Canvas canvas, int64_t x, int64_t y, uint32_t cols, uint32_t rows) {
  const int64_t left = std::max<int64_t>(x, 0);
  const int64_t right = std::min<int64_t>(x + cols, canvas.width);
  if (right <= left) return;
  for (int64_t row = std::max<int64_t>(y, 0); row < std::min<int64_t>(y + rows, canvas.height); ++row) {
    std::memset(canvas.pixels + static_cast<size_t>(row) * canvas.stride + static_cast<size_t>(left) * 4, 0,
                static_cast<size_t>(right - left) * 4);
  }
}

// The windows that "leave own windows out" removes: overlays, and every
// other window except settings windows and large floating panels.
bool own_window_left_out(const ClientWindow& w) {
  const std::string_view title = orvel_base::text::trim_unicode(w.title);
  const bool small =
      std::max<uint32_t>(w.bounds.width, 1) < 700 || std::max<uint32_t>(w.bounds.height, 1) < 500;
  const bool settings = title == "Settings" || title == "设置";
  return is_own_overlay_title(w.title) || (!settings && (small || w.layer == 0));
}

// Shared-memory buffers that frames borrow and give back when dropped.
class FramePool {
 public:
  FramePool(const std::shared_ptr<const Connection>& conn, uint32_t count) {
    for (uint32_t i = 0; i < std::max<uint32_t>(count, 1); ++i) {
      grabbers_.push_back(std::make_unique<Grabber>(conn));
      free_.push_back(grabbers_.back().get());
    }
  }

  // A free buffer; null while every one is out.
  Grabber* acquire() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return nullptr;
    Grabber* g = free_.back();
    free_.pop_back();
    return g;
  }

  void give_back(Grabber* g) {
    std::lock_guard lock(mutex_);
    free_.push_back(g);
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Grabber>> grabbers_;
  std::vector<Grabber*> free_;  // the buffers no frame holds
};

// What a frame holds while it lives: its pixel-buffer description and the
// borrowed buffer, given back when the frame releases it.
struct Lease {
  OrvelPixelBuffer buffer{};
  std::shared_ptr<FramePool> pool;
  Grabber* grabber = nullptr;

  Lease(std::shared_ptr<FramePool> p, Grabber* g) : pool(std::move(p)), grabber(g) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { pool->give_back(grabber); }
};

}  // namespace

namespace pixels {

void make_opaque(uint8_t* bgra, uint32_t width, uint32_t height, size_t stride) {
  // Sixteen bytes at a time: -O2 does not vectorise a loop of unknown length.
  using Vec = uint32_t __attribute__((vector_size(16)));
  constexpr Vec kAlpha = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = bgra + size_t{y} * stride;
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
      Vec v;
      std::memcpy(&v, row + size_t{x} * 4, sizeof v);
      v |= kAlpha;
      std::memcpy(row + size_t{x} * 4, &v, sizeof v);
    }
    for (; x < width; ++x) row[size_t{x} * 4 + 3] = 0xFF;
  }
}

void draw_over(uint8_t* bgra, uint32_t width, uint32_t height, size_t stride, int64_t x, int64_t y,
               const uint32_t* argb, uint32_t src_width, uint32_t src_height) {
  // On this little-endian layout a 32-bit ARGB value is the bytes B, G, R, A.
  static_assert(std::endian::native == std::endian::little);
  put(Canvas{bgra, width, height, stride}, x, y, reinterpret_cast<const uint8_t*>(argb), src_width,
      src_height, true);
}

}  // namespace pixels

struct StreamSource::State {
  State(std::shared_ptr<Connection> c, const StreamTarget& s, uint32_t buffers)
      : conn(std::move(c)), target(s), pool(std::make_shared<FramePool>(conn, buffers)), scratch(conn) {}

  std::shared_ptr<Connection> conn;
  StreamTarget target;
  std::shared_ptr<FramePool> pool;
  // Reads that are copied at once: rebuilt rectangles, frames that are not whole.
  Grabber scratch;
  xcb_atom_t root_pixmap_atom = XCB_ATOM_NONE;  // _XROOTPMAP_ID

  // Window streams.
  xcb_window_t top = XCB_WINDOW_NONE;  // the window's top-level (its frame, or itself)
  PixelRect top_outer;                 // the top-level's place, border included
  uint8_t top_depth = 0;
  int32_t offset_x = 0;  // the frame's corner within the top-level's outer box
  int32_t offset_y = 0;
  bool top_shown = false;      // mapped: an unmapped (minimised) window gives no frames
  bool gone = false;           // destroyed: no frames any more
  bool retarget = false;       // the window moved to another parent: look up its top-level again
  bool contents_kept = false;  // read the window's own contents (Composite), not the screen
  int content_failures = 0;    // reads of the kept contents that failed in a row

  // Display streams: what is left out.
  std::vector<xcb_window_t> registry_seen;  // the registry as the plan last saw it
  std::vector<xcb_window_t> leave_out;      // top-levels to take out, sorted
  std::vector<StackEntry> stack;            // root children, bottom to top
  bool plan_dirty = true;
  bool stack_dirty = true;
  xcb_pixmap_t root_pixmap = XCB_NONE;  // the published desktop background, if any
  PixelRect root_pixmap_rect;
  // The root's own background where none is published, made once it is
  // needed and kept for the stream.
  std::unique_ptr<RootBackdrop> backdrop;

  xcb_connection_t* c() const { return conn->xcb(); }
  uint8_t root_depth() const { return conn->screen().root_depth; }

  bool attach_window(std::optional<PixelRect> window_rect);
  void read_events();
  std::optional<Read> screen_read(const FrameShape& shape) const;
  std::optional<Read> window_read(const FrameShape& shape);
  std::expected<std::optional<VideoFrame>, std::string> take_frame(const Read& read, const FrameShape& shape);
  void leave_out_windows(Canvas canvas, int64_t root_x, int64_t root_y);
  void rebuild(Canvas canvas, int64_t root_x, int64_t root_y, const Cluster& cluster);
  void refresh_stack();
  void refresh_plan();
  bool left_out(xcb_window_t top_level) const {
    return std::binary_search(leave_out.begin(), leave_out.end(), top_level);
  }
};

bool StreamSource::State::attach_window(std::optional<PixelRect> window_rect) {
  const auto t = toplevel_of(*conn, target.window);
  if (!t) return false;
  auto geometry =
      take_reply<xcb_get_geometry_reply_t>(c(), xcb_get_geometry(c(), *t), xcb_get_geometry_reply);
  auto attributes = take_reply<xcb_get_window_attributes_reply_t>(c(), xcb_get_window_attributes(c(), *t),
                                                                  xcb_get_window_attributes_reply);
  if (!geometry || !attributes) return false;
  if (!window_rect) {
    const std::vector<ClientWindow> found = describe_windows(*conn, {target.window});
    if (found.empty()) return false;
    window_rect = found[0].bounds;
  }
  top = *t;
  top_depth = geometry->depth;
  top_outer = PixelRect{geometry->x, geometry->y, geometry->width + 2u * geometry->border_width,
                        geometry->height + 2u * geometry->border_width};
  offset_x = clamp_i32(int64_t{window_rect->x} - top_outer.x);
  offset_y = clamp_i32(int64_t{window_rect->y} - top_outer.y);
  top_shown = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  contents_kept = conn->extensions().composite;
  content_failures = 0;
  // Keeps the window's contents off screen for as long as this connection
  // lives, so that windows in front of it do not end up in its frames.
  if (contents_kept) xcb_composite_redirect_window(c(), top, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(c());
  return true;
}

void StreamSource::State::read_events() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(c())) {
    switch (event->response_type & 0x7F) {
      case 0:  // an error of a request without reply (a window that went away meanwhile)
        break;
      case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        if (e->window == top && top != XCB_WINDOW_NONE) {
          top_outer =
              PixelRect{e->x, e->y, e->width + 2u * e->border_width, e->height + 2u * e->border_width};
        }
        stack_dirty = true;
        break;
      }
      case XCB_MAP_NOTIFY:
        if (reinterpret_cast<xcb_map_notify_event_t*>(event)->window == top) top_shown = true;
        stack_dirty = plan_dirty = true;
        break;
      case XCB_UNMAP_NOTIFY:
        if (reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == top) top_shown = false;
        stack_dirty = plan_dirty = true;
        break;
      case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == top && top != XCB_WINDOW_NONE) {
          top = XCB_WINDOW_NONE;
          top_shown = false;
          gone = true;
        }
        stack_dirty = plan_dirty = true;
        break;
      case XCB_REPARENT_NOTIFY: {
        const auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
        if (target.window != XCB_WINDOW_NONE && (e->window == target.window || e->window == top))
          retarget = true;
        stack_dirty = plan_dirty = true;
        break;
      }
      default:  // created, restacked, moved with its parent
        stack_dirty = true;
        break;
    }
    std::free(event);
  }
  if (retarget && !gone) {
    retarget = false;
    if (!attach_window(std::nullopt)) {
      top = XCB_WINDOW_NONE;
      top_shown = false;
      gone = true;
    }
  }
}

std::optional<Read> StreamSource::State::screen_read(const FrameShape& shape) const {
  Read read;
  read.drawable = conn->root();
  read.depth = root_depth();
  read.wanted = PixelRect{shape.area.x, shape.area.y, shape.width, shape.height};
  read.readable = intersect(intersect(read.wanted, shape.area), target.screen);
  read.root_x = shape.area.x;
  read.root_y = shape.area.y;
  return read;
}

std::optional<Read> StreamSource::State::window_read(const FrameShape& shape) {
  if (gone || !top_shown || top == XCB_WINDOW_NONE) return std::nullopt;
  const PixelRect local{offset_x, offset_y, shape.width, shape.height};
  const PixelRect inside = intersect(local, PixelRect{0, 0, top_outer.width, top_outer.height});
  Read read;
  read.screen = false;
  read.root_x = int64_t{top_outer.x} + offset_x;
  read.root_y = int64_t{top_outer.y} + offset_y;
  if (contents_kept) {
    read.named = xcb_generate_id(c());
    xcb_composite_name_window_pixmap(c(), top, read.named);
    read.drawable = read.named;
    read.depth = top_depth;
    read.wanted = local;
    read.readable = inside;
    return read;
  }
  read.drawable = conn->root();
  read.depth = root_depth();
  read.wanted = shifted(local, top_outer.x, top_outer.y);
  read.readable = intersect(shifted(inside, top_outer.x, top_outer.y), target.screen);
  return read;
}

std::expected<std::optional<VideoFrame>, std::string> StreamSource::State::take_frame(
    const Read& read, const FrameShape& shape) {
  const bool want_cursor = shape.cursor && conn->extensions().xfixes;
  // Asked for first, so that its answer comes with the pixels': one round trip.
  xcb_xfixes_get_cursor_image_cookie_t cursor{};
  if (want_cursor) cursor = xcb_xfixes_get_cursor_image(c());
  auto finish_read = [&] {
    if (read.named != XCB_NONE) xcb_free_pixmap(c(), read.named);
  };
  // `refused`: the server could not read the pixels (not: no buffer free).
  auto give_up = [&](bool refused) -> std::optional<VideoFrame> {
    finish_read();
    if (want_cursor) xcb_discard_reply(c(), cursor.sequence);
    xcb_flush(c());
    if (refused && read.named != XCB_NONE && ++content_failures >= kContentFailuresBeforeScreen) {
      contents_kept = false;
    }
    return std::nullopt;
  };

  const uint32_t w = shape.width;
  const uint32_t h = shape.height;
  VideoFrame frame;
  frame.width = w;
  frame.height = h;
  Canvas canvas{nullptr, w, h, size_t{w} * 4};
  std::unique_ptr<Lease> lease;
  if (read.readable == read.wanted) {
    Grabber* g = pool->acquire();
    if (g == nullptr) return give_up(false);
    lease = std::make_unique<Lease>(pool, g);
    auto px = g->grab_raw(read.drawable, read.depth, read.wanted);
    if (!px) return give_up(true);
    canvas.pixels = *px;
  } else {
    frame.data.assign(size_t{w} * h * 4, 0);
    canvas.pixels = frame.data.data();
    if (!read.readable.empty()) {
      auto px = scratch.grab_raw(read.drawable, read.depth, read.readable);
      if (!px) return give_up(true);
      put(canvas, int64_t{read.readable.x} - read.wanted.x, int64_t{read.readable.y} - read.wanted.y, *px,
          read.readable.width, read.readable.height, false);
    }
  }
  finish_read();
  if (read.named != XCB_NONE) content_failures = 0;

  if (read.screen) leave_out_windows(canvas, read.root_x, read.root_y);
  pixels::make_opaque(canvas.pixels, w, h, canvas.stride);
  if (want_cursor) {
    auto image =
        take_reply<xcb_xfixes_get_cursor_image_reply_t>(c(), cursor, xcb_xfixes_get_cursor_image_reply);
    if (image) {
      pixels::draw_over(canvas.pixels, w, h, canvas.stride, int64_t{image->x} - image->xhot - read.root_x,
                        int64_t{image->y} - image->yhot - read.root_y,
                        xcb_xfixes_get_cursor_image_cursor_image(image.get()), image->width, image->height);
    }
  }
  xcb_flush(c());

  if (lease) {
    lease->buffer = OrvelPixelBuffer{canvas.pixels, static_cast<int32_t>(w), static_cast<int32_t>(h),
                                     static_cast<int32_t>(canvas.stride)};
    frame.pixel_buffer = &lease->buffer;
    frame.release = [lease = std::move(lease)](void*) mutable { lease.reset(); };
  }
  return frame;
}

void StreamSource::State::refresh_stack() {
  stack_dirty = false;
  stack.clear();
  auto tree =
      take_reply<xcb_query_tree_reply_t>(c(), xcb_query_tree(c(), conn->root()), xcb_query_tree_reply);
  if (!tree) return;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<std::pair<xcb_get_geometry_cookie_t, xcb_get_window_attributes_cookie_t>> asked;
  asked.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    asked.emplace_back(xcb_get_geometry(c(), children[i]), xcb_get_window_attributes(c(), children[i]));
  }
  for (int i = 0; i < count; ++i) {
    auto geometry = take_reply<xcb_get_geometry_reply_t>(c(), asked[i].first, xcb_get_geometry_reply);
    auto attributes =
        take_reply<xcb_get_window_attributes_reply_t>(c(), asked[i].second, xcb_get_window_attributes_reply);
    if (!geometry || !attributes) continue;                       // gone meanwhile
    if (backdrop && children[i] == backdrop->window()) continue;  // ours, and never on screen
    StackEntry e;
    e.id = children[i];
    e.border = geometry->border_width;
    e.outer = PixelRect{geometry->x, geometry->y, geometry->width + 2u * e.border,
                        geometry->height + 2u * e.border};
    e.depth = geometry->depth;
    e.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    e.input_output = attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
    stack.push_back(e);
  }
}

void StreamSource::State::refresh_plan() {
  plan_dirty = false;
  std::vector<xcb_window_t> out;
  auto add_top_of = [&](xcb_window_t w) {
    if (auto t = toplevel_of(*conn, w)) out.push_back(*t);
  };
  for (xcb_window_t w : registry_seen) add_top_of(w);

  const int32_t self = getpid();
  switch (target.leave_out) {
    case LeaveOut::Nothing:
      break;
    case LeaveOut::OwnWindows:
      for (const ClientWindow& w : list_clients(*conn)) {
        if (w.on_screen() && w.pid == self && own_window_left_out(w)) add_top_of(w.id);
      }
      break;
    case LeaveOut::OtherProcesses:
    case LeaveOut::OwnProcess: {
      // The owner of each top-level: its client's _NET_WM_PID, else its own
      // (override-redirect windows carry theirs themselves).
      std::vector<std::pair<xcb_window_t, int32_t>> owners;
      for (const ClientWindow& w : list_clients(*conn)) {
        if (auto t = toplevel_of(*conn, w.id)) owners.emplace_back(*t, w.pid);
      }
      const std::optional<xcb_window_t> kept =
          target.keep == XCB_WINDOW_NONE ? std::nullopt : toplevel_of(*conn, target.keep);
      for (const StackEntry& e : stack) {
        if (!e.viewable || !e.input_output) continue;
        auto it = std::find_if(owners.begin(), owners.end(), [&](const auto& o) { return o.first == e.id; });
        const int32_t pid =
            it != owners.end() && it->second != 0 ? it->second : window_pid(*conn, e.id).value_or(0);
        const bool out_of_frame = target.leave_out == LeaveOut::OtherProcesses ? pid != target.owner_pid
                                                                               : pid == self && kept != e.id;
        if (out_of_frame) out.push_back(e.id);
      }
      break;
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  leave_out = std::move(out);

  // The desktop background that desktop setters publish, when it matches the screen.
  root_pixmap = XCB_NONE;
  auto property = take_reply<xcb_get_property_reply_t>(
      c(), xcb_get_property(c(), 0, conn->root(), root_pixmap_atom, XCB_ATOM_PIXMAP, 0, 1),
      xcb_get_property_reply);
  if (property && property->format == 32 && xcb_get_property_value_length(property.get()) >= 4) {
    const xcb_pixmap_t pixmap = *static_cast<const uint32_t*>(xcb_get_property_value(property.get()));
    auto geometry =
        take_reply<xcb_get_geometry_reply_t>(c(), xcb_get_geometry(c(), pixmap), xcb_get_geometry_reply);
    if (geometry && geometry->depth == root_depth()) {
      root_pixmap = pixmap;
      root_pixmap_rect = PixelRect{0, 0, geometry->width, geometry->height};
    }
  }
  if (root_pixmap == XCB_NONE && !leave_out.empty()) {
    if (!backdrop) {
      backdrop = RootBackdrop::open(conn, target.screen);
    } else {
      // A desktop setter may have changed the root since.
      backdrop->refresh();
    }
  }
}

void StreamSource::State::leave_out_windows(Canvas canvas, int64_t root_x, int64_t root_y) {
  std::vector<xcb_window_t> registry = excluded_windows();
  if (registry != registry_seen) {
    registry_seen = std::move(registry);
    plan_dirty = true;
  }
  if (registry_seen.empty() && target.leave_out == LeaveOut::Nothing) return;
  if (stack_dirty) refresh_stack();
  if (plan_dirty) refresh_plan();
  if (leave_out.empty()) return;

  const PixelRect frame_area =
      intersect(PixelRect{clamp_i32(root_x), clamp_i32(root_y), canvas.width, canvas.height}, target.screen);
  std::vector<const StackEntry*> out;
  for (const StackEntry& e : stack) {
    if (e.viewable && left_out(e.id) && !intersect(e.outer, frame_area).empty()) out.push_back(&e);
  }
  // A shaped window (the area guide is a frame around the whole display)
  // covers only its shape: rebuilding its bounding box would read the whole
  // screen again for every frame. Asked every frame, as a shape can change
  // without the window moving; the questions go out together.
  std::vector<xcb_xfixes_fetch_region_cookie_t> asked;
  if (conn->extensions().xfixes) {
    constexpr uint8_t kBoundingShape = 0;  // ShapeBounding of the SHAPE extension
    for (const StackEntry* e : out) {
      const xcb_xfixes_region_t region = xcb_generate_id(c());
      xcb_xfixes_create_region_from_window(c(), region, e->id, kBoundingShape);
      asked.emplace_back(xcb_xfixes_fetch_region(c(), region));
      xcb_xfixes_destroy_region(c(), region);
    }
  }
  for (size_t i = 0; i < out.size(); ++i) {
    const StackEntry& e = *out[i];
    Reply<xcb_xfixes_fetch_region_reply_t> reply;
    if (i < asked.size())
      reply = take_reply<xcb_xfixes_fetch_region_reply_t>(c(), asked[i], xcb_xfixes_fetch_region_reply);
    if (!reply) {
      const PixelRect area = intersect(e.outer, frame_area);
      rebuild(canvas, root_x, root_y, Cluster{area, area_of(area), {area}});
      continue;
    }
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(reply.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(reply.get());
    std::vector<PixelRect> parts;
    parts.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int r = 0; r < count; ++r) {
      // Shape rectangles lie in the window's own coordinates, inside its border.
      const PixelRect part{clamp_i32(int64_t{e.outer.x} + e.border + rects[r].x),
                           clamp_i32(int64_t{e.outer.y} + e.border + rects[r].y), rects[r].width,
                           rects[r].height};
      parts.push_back(intersect(intersect(part, e.outer), frame_area));
    }
    for (const Cluster& cluster : clusters_of(parts)) rebuild(canvas, root_x, root_y, cluster);
  }
}

void StreamSource::State::rebuild(Canvas canvas, int64_t root_x, int64_t root_y, const Cluster& cluster) {
  // One read of each source for the whole box; only the pieces are written.
  auto put_parts = [&](const uint8_t* px, const PixelRect& read, bool blend) {
    for (const PixelRect& piece : cluster.parts) {
      const PixelRect part = intersect(piece, read);
      if (part.empty()) continue;
      const uint8_t* from = px + (size_t(part.y - read.y) * read.width + size_t(part.x - read.x)) * 4;
      put(canvas, part.x - root_x, part.y - root_y, from, part.width, part.height, blend,
          size_t{read.width} * 4);
    }
  };
  for (const PixelRect& piece : cluster.parts)
    fill_black(canvas, piece.x - root_x, piece.y - root_y, piece.width, piece.height);
  const PixelRect& area = cluster.box;
  if (root_pixmap != XCB_NONE) {
    const PixelRect part = intersect(area, root_pixmap_rect);
    if (!part.empty()) {
      if (auto px = scratch.grab_raw(root_pixmap, root_depth(), part)) put_parts(*px, part, false);
    }
  } else if (backdrop) {
    const PixelRect& at = backdrop->rect();
    const PixelRect part = intersect(area, at);
    if (!part.empty()) {
      const PixelRect local{part.x - at.x, part.y - at.y, part.width, part.height};
      if (auto px = scratch.grab_raw(backdrop->window(), root_depth(), local)) put_parts(*px, part, false);
    }
  }
  // Every window that stays, bottom to top, each from its own contents.
  for (const StackEntry& e : stack) {
    if (!e.viewable || !e.input_output || left_out(e.id)) continue;
    const PixelRect part = intersect(e.outer, area);
    if (part.empty()) continue;
    bool touched = false;
    for (const PixelRect& piece : cluster.parts) touched = touched || !intersect(piece, e.outer).empty();
    if (!touched) continue;
    const PixelRect local{clamp_i32(int64_t{part.x} - e.outer.x - e.border),
                          clamp_i32(int64_t{part.y} - e.outer.y - e.border), part.width, part.height};
    auto px = scratch.grab_raw(e.id, e.depth, local);
    if (!px) continue;  // gone meanwhile, or a format that cannot be read
    put_parts(*px, part, e.depth == 32);
  }
}

std::expected<std::unique_ptr<StreamSource>, std::string> StreamSource::open(const StreamTarget& target,
                                                                             uint32_t buffers) {
  auto conn = Connection::open();
  if (!conn) return std::unexpected(std::move(conn.error()));
  auto state = std::make_unique<State>(std::move(*conn), target, buffers);
  xcb_connection_t* c = state->c();

  // Changes of the top-level windows come as events on this connection.
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, state->conn->root(), XCB_CW_EVENT_MASK, &mask);
  constexpr std::string_view kRootPixmap = "_XROOTPMAP_ID";
  if (auto atom = take_reply<xcb_intern_atom_reply_t>(
          c, xcb_intern_atom(c, 0, kRootPixmap.size(), kRootPixmap.data()), xcb_intern_atom_reply)) {
    state->root_pixmap_atom = atom->atom;
  }

  if (target.window != XCB_WINDOW_NONE) {
    if (!state->attach_window(target.window_rect)) return std::unexpected(std::string("the window is gone"));
  } else if (target.leave_out != LeaveOut::Nothing && state->conn->extensions().composite) {
    // The windows that stay must keep their contents where a left-out window
    // covers them.
    xcb_composite_redirect_subwindows(c, state->conn->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  }
  state->conn->sync();
  state->conn->discard_events();
  return std::unique_ptr<StreamSource>(new StreamSource(std::move(state)));
}

StreamSource::StreamSource(std::unique_ptr<State> state) : state_(std::move(state)) {}

StreamSource::~StreamSource() = default;

std::expected<std::optional<VideoFrame>, std::string> StreamSource::grab(const FrameShape& shape) {
  State& s = *state_;
  if (s.conn->broken()) return std::unexpected(std::string("the connection to the X server was lost"));
  s.read_events();
  if (shape.width < 2 || shape.height < 2) return std::nullopt;
  const std::optional<Read> read =
      s.target.window != XCB_WINDOW_NONE ? s.window_read(shape) : s.screen_read(shape);
  if (!read) return std::nullopt;
  return s.take_frame(*read, shape);
}

}  // namespace orvel_capture::x11
