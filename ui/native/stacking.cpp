#include "ui/native/stacking.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "ui/native/x11.hpp"

namespace orvel_ui::stacking {

namespace {

struct Entry {
  QPointer<QWidget> window;
  WindowLevel level;
};

class Stacker : public QObject {
 public:
  std::vector<Entry> entries;
  bool scheduled = false;

  static Stacker& get() {
    static Stacker* s = [] {
      auto* st = new Stacker;  // lives as long as the application
      if (QCoreApplication::instance() != nullptr) st->setParent(QCoreApplication::instance());
      st->watch_root();
      return st;
    }();
    return *s;
  }

  void prune() {
    std::erase_if(entries, [](const Entry& e) { return e.window.isNull(); });
  }

  Entry* find(const QWidget* w) {
    for (Entry& e : entries)
      if (e.window == w) return &e;
    return nullptr;
  }

  void schedule() {
    if (scheduled) return;
    scheduled = true;
    QTimer::singleShot(0, this, [this] {
      scheduled = false;
      restack();
    });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
        // The window manager forgot the window's states when it was hidden:
        // it takes its level along each time it is mapped again.
        if (!event->spontaneous()) {
          if (const Entry* e = find(static_cast<QWidget*>(watched)); e != nullptr && e->window) {
            native::x11::set_net_wm_state_property(e->window, "_NET_WM_STATE_ABOVE",
                                                   e->level > WindowLevel::Normal);
          }
        }
        schedule();
        break;
      case QEvent::WindowActivate:
      case QEvent::ZOrderChange:
        schedule();
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

  // A restacking anywhere on the screen (a click that raised a window, a
  // pager, another program) may put a lower level above a higher one. The
  // root's substructure is watched on a connection of its own: on Qt's, every
  // child's ConfigureNotify would also reach Qt's own root handling.
  void watch_root() {
    if (native::x11::connection() == nullptr) return;
    watch_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(watch_)) {
      xcb_disconnect(watch_);
      watch_ = nullptr;
      return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(watch_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(watch_, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(watch_);
    auto* notifier = new QSocketNotifier(xcb_get_file_descriptor(watch_), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { drain(); });
  }

  void drain() {
    bool restacked = false;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(watch_)) {
      const uint8_t kind = ev->response_type & 0x7F;
      restacked = restacked || kind == XCB_CONFIGURE_NOTIFY || kind == XCB_MAP_NOTIFY;
      std::free(ev);
    }
    if (restacked && !entries.empty()) schedule();
  }

  ~Stacker() override {
    if (watch_ != nullptr) xcb_disconnect(watch_);
  }

 private:
  xcb_connection_t* watch_ = nullptr;
};

// Registered visible windows with their position in the server's order.
struct Placed {
  QWidget* window;
  WindowLevel level;
  std::ptrdiff_t position;
};

std::vector<Placed> placed_windows(Stacker& s) {
  s.prune();
  std::vector<const Entry*> shown;
  std::vector<xcb_window_t> ids;
  std::vector<std::optional<size_t>> id_index;
  for (const Entry& e : s.entries) {
    if (!e.window->isVisible()) continue;
    shown.push_back(&e);
    const auto id = native::x11::window_of(e.window);
    id_index.push_back(id ? std::optional<size_t>(ids.size()) : std::nullopt);
    if (id) ids.push_back(*id);
  }
  // Asked together: the pickers' show path places its windows several times
  // before the first frame, and each answer waits for the server's turn.
  const native::x11::StackingAndFrames asked = native::x11::stacking_order_and_frames(ids);
  const std::vector<xcb_window_t>& order = asked.order;
  std::vector<Placed> out;
  std::ptrdiff_t fallback = 0;
  for (size_t k = 0; k < shown.size(); ++k) {
    const Entry& e = *shown[k];
    std::ptrdiff_t pos = -1;
    if (id_index[k]) {
      if (const auto& frame = asked.frames[*id_index[k]]) {
        auto it = std::find(order.begin(), order.end(), *frame);
        if (it != order.end()) pos = it - order.begin();
      }
    }
    // Off X11 (or not yet mapped) the registration order stands in.
    if (pos < 0) pos = static_cast<std::ptrdiff_t>(order.size()) + fallback++;
    out.push_back({e.window.data(), e.level, pos});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Placed& a, const Placed& b) { return a.position < b.position; });
  return out;
}

}  // namespace

void set_level(QWidget* window, WindowLevel level) {
  if (window == nullptr) return;
  window = window->window();
  Stacker& s = Stacker::get();
  s.prune();
  // Above ordinary windows: the window manager's _NET_WM_STATE_ABOVE.
  const bool above = level > WindowLevel::Normal;
  if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != above) {
    if (window->isVisible() && native::x11::window_of(window)) {
      // setWindowFlag would hide the window and make a new native one: the
      // window manager is asked at once, the widget only notes the flag (for
      // a native window made later), and every later map carries the level
      // along (see the Show event).
      Qt::WindowFlags flags = window->windowFlags();
      flags.setFlag(Qt::WindowStaysOnTopHint, above);
      window->overrideWindowFlags(flags);
      native::x11::set_net_wm_state(window, "_NET_WM_STATE_ABOVE", above);
    } else {
      window->setWindowFlag(Qt::WindowStaysOnTopHint, above);
    }
  }
  if (Entry* e = s.find(window)) {
    e->level = level;
  } else {
    s.entries.push_back({QPointer<QWidget>(window), level});
    window->installEventFilter(&s);
  }
  s.schedule();
}

WindowLevel level_of(const QWidget* window) {
  if (window == nullptr) return WindowLevel::Normal;
  window = window->window();
  Stacker& s = Stacker::get();
  if (const Entry* e = s.find(window)) return e->level;
  return WindowLevel::Normal;
}

void raise(QWidget* window) {
  if (window == nullptr) return;
  window = window->window();
  Stacker& s = Stacker::get();
  const WindowLevel own = level_of(window);
  window->raise();
  // The server's order is asked only when a shown window of ours belongs
  // above this one: a picker raised before its first frame mostly has none
  // over it.
  s.prune();
  const bool any_above = std::ranges::any_of(s.entries, [&](const Entry& e) {
    return e.window != window && e.level > own && e.window->isVisible();
  });
  if (any_above) {
    for (const Placed& p : placed_windows(s)) {
      if (p.window != window && p.level > own) p.window->raise();
    }
  }
  if (xcb_connection_t* c = native::x11::connection()) xcb_flush(c);
}

namespace {

// Windows outside the window manager's reach (full-screen pickers) have no
// layer that keeps them up: a managed window raised later covers them. Each
// such window of ours goes back on top when a viewable managed window lies
// above it. Windows of other programs that bypass the manager as well
// (menus, tooltips) are left alone, so nobody ends up fighting over the top.
bool bypasses(const Placed& p) { return p.window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint); }

// Whether the server's window at `position` is one of ours of a level above
// `level`: it belongs there.
bool ours_above_level(const std::vector<Placed>& placed, size_t position, WindowLevel level) {
  for (const Placed& q : placed)
    if (static_cast<size_t>(q.position) == position && q.level > level) return true;
  return false;
}

bool raise_bypassing_windows(const std::vector<Placed>& placed) {
  xcb_connection_t* c = native::x11::connection();
  if (c == nullptr) return false;
  const std::vector<xcb_window_t> order = native::x11::stacking_order();
  bool raised = false;
  for (const Placed& p : placed) {
    if (!bypasses(p)) continue;
    const auto position = static_cast<size_t>(p.position);
    if (position >= order.size()) continue;
    bool covered = false;
    for (size_t i = position + 1; i < order.size() && !covered; ++i) {
      // Windows from one of ours that belongs above on are where they belong.
      if (ours_above_level(placed, i, p.level)) break;
      xcb_get_window_attributes_reply_t* a =
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, order[i]), nullptr);
      if (a == nullptr) continue;
      covered = a->map_state == XCB_MAP_STATE_VIEWABLE && a->override_redirect == 0;
      std::free(a);
    }
    if (covered) raised = true;
  }
  if (!raised) return false;
  // Every bypassing window of ours back on top, in level order.
  std::vector<Placed> sorted = placed;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Placed& a, const Placed& b) { return a.level < b.level; });
  for (const Placed& p : sorted)
    if (bypasses(p)) p.window->raise();
  xcb_flush(c);
  return true;
}

constexpr const char* kYields = "glimara-stacking-yields";

// A window of ours that the manager keeps (a bar) cannot be raised above a
// window outside its reach (a full-screen picker): the manager stacks its
// windows below those. When such a window belongs above a bypassing one
// that yields, the bypassing window goes down to just below it instead,
// which the server does at once.
bool lower_bypassing_windows(const std::vector<Placed>& placed) {
  xcb_connection_t* c = native::x11::connection();
  if (c == nullptr) return false;
  bool lowered = false;
  for (const Placed& p : placed) {
    if (!bypasses(p) || !p.window->property(kYields).toBool()) continue;
    const Placed* lowest_above = nullptr;  // the lowest of ours that belongs above p but lies below it
    for (const Placed& q : placed) {
      if (q.level <= p.level || bypasses(q) || q.position >= p.position) continue;
      if (lowest_above == nullptr || q.position < lowest_above->position) lowest_above = &q;
    }
    if (lowest_above == nullptr) continue;
    const auto own = native::x11::window_of(p.window);
    const auto other = native::x11::window_of(lowest_above->window);
    const auto frame = other ? native::x11::frame_of(*other) : std::nullopt;
    if (!own || !frame) continue;
    const uint32_t values[] = {*frame, XCB_STACK_MODE_BELOW};
    xcb_configure_window(c, *own, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    lowered = true;
  }
  if (lowered) xcb_flush(c);
  return lowered;
}

}  // namespace

void yield_to_higher_levels(QWidget* window) {
  if (window == nullptr) return;
  window->window()->setProperty(kYields, true);
  Stacker::get().schedule();
}

bool restack() {
  Stacker& s = Stacker::get();
  std::vector<Placed> placed = placed_windows(s);
  const bool uncovered = raise_bypassing_windows(placed);
  if (uncovered) placed = placed_windows(s);
  if (lower_bypassing_windows(placed)) placed = placed_windows(s);
  bool ordered = true;
  WindowLevel highest = WindowLevel::Normal;
  for (const Placed& p : placed) {
    if (p.level < highest) ordered = false;
    highest = std::max(highest, p.level);
  }
  if (ordered) return false;
  // Raise every window of the levels involved, lowest level first, keeping
  // the order within a level.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Placed& a, const Placed& b) { return a.level < b.level; });
  WindowLevel lowest_wrong = WindowLevel::Overlay;
  WindowLevel seen = WindowLevel::Normal;
  for (const Placed& p : placed_windows(s)) {
    if (p.level < seen) lowest_wrong = std::min(lowest_wrong, p.level);
    seen = std::max(seen, p.level);
  }
  for (const Placed& p : placed) {
    if (p.level >= lowest_wrong) p.window->raise();
  }
  if (xcb_connection_t* c = native::x11::connection()) xcb_flush(c);
  return true;
}

std::vector<QWidget*> stacked_windows() {
  std::vector<QWidget*> out;
  for (const Placed& p : placed_windows(Stacker::get())) out.push_back(p.window);
  return out;
}

}  // namespace orvel_ui::stacking
