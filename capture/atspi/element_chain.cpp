#include "capture/atspi/element_chain.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "capture/atspi/accessible.hpp"
#include "capture/x11/connection.hpp"

namespace orvel_capture {

namespace element_chain {

namespace {

bool contains(const WindowBounds& r, double px, double py) {
  return r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height;
}

// The readings of a frame in the order they are tried; the last two only
// count when `shifted` is set.
struct Readings {
  std::array<WindowBounds, 4> rects;
  bool shifted = false;
};

Readings readings_of(const WindowBounds& f, const WindowBounds& w, bool flipped, double screen_height) {
  const double mirrored = screen_height - f.y - f.height;
  const double y1 = flipped ? mirrored : f.y;
  const double y2 = flipped ? f.y : mirrored;
  return Readings{{WindowBounds{f.x, y1, f.width, f.height}, WindowBounds{f.x, y2, f.width, f.height},
                   WindowBounds{w.x + f.x, w.y + y1, f.width, f.height},
                   WindowBounds{w.x + f.x, w.y + y2, f.width, f.height}},
                  std::max(std::abs(w.x), std::abs(w.y)) > 0.5};
}

std::optional<WindowBounds> first_containing(const Readings& r, double px, double py) {
  const size_t count = r.shifted ? 4 : 2;
  for (size_t i = 0; i < count; ++i) {
    if (contains(r.rects[i], px, py)) return r.rects[i];
  }
  return std::nullopt;
}

}  // namespace

WindowBounds place_frame(const WindowBounds& frame, const WindowBounds& window, bool flipped,
                         double screen_height, double px, double py) {
  const Readings r = readings_of(frame, window, flipped, screen_height);
  return first_containing(r, px, py).value_or(r.rects[0]);
}

bool any_placement_contains(const WindowBounds& frame, const WindowBounds& window, bool flipped,
                            double screen_height, double px, double py) {
  return first_containing(readings_of(frame, window, flipped, screen_height), px, py).has_value();
}

bool frame_looks_flipped(const WindowBounds& f, const WindowBounds& w, double screen_height) {
  const double dx = std::abs(f.x - w.x);
  return dx + std::abs((screen_height - f.y - f.height) - w.y) + 2 < dx + std::abs(f.y - w.y);
}

double window_match_score(const WindowBounds& f, const WindowBounds& w, double screen_height) {
  const double sides = std::abs(f.x - w.x) + std::abs(f.width - w.width) + std::abs(f.height - w.height);
  const double top = sides + std::abs(f.y - w.y);
  const double flipped = sides + std::abs((screen_height - f.y - f.height) - w.y);
  return std::min(top, flipped);
}

std::optional<ElementChain> filter_chain(const std::vector<PlacedElement>& innermost_first,
                                         const WindowBounds& window) {
  const double window_area = std::max(window.width, 0.0) * std::max(window.height, 0.0);
  std::vector<WindowBounds> kept;
  for (const PlacedElement& e : innermost_first) {
    if (e.role == Role::kApplication || e.role == Role::kMenuBar || e.role == Role::kWindow) break;
    // Toolbars, split views and the like that fill the window offer nothing
    // beyond the window itself.
    if (window_area > 1 && e.rect.width * e.rect.height >= 0.92 * window_area) continue;
    if (e.role == Role::kNoise) continue;
    if (!kept.empty()) {
      const WindowBounds& last = kept.back();
      if (std::abs(e.rect.x - last.x) < 1.5 && std::abs(e.rect.y - last.y) < 1.5 &&
          std::abs(e.rect.width - last.width) < 1.5 && std::abs(e.rect.height - last.height) < 1.5)
        continue;
    }
    kept.push_back(e.rect);
  }
  if (kept.empty()) return std::nullopt;

  ElementChain chain;
  for (size_t i = 0; i < kept.size(); ++i) {
    const WindowBounds& r = kept[i];
    if (r.width >= 6 && r.height >= 6 && r.width * r.height >= 256) {
      chain.start = i;
      break;
    }
  }
  for (const WindowBounds& r : kept) {
    // std::round takes halves away from zero.
    chain.rects.push_back(WindowBounds{std::round(r.x), std::round(r.y), std::max(std::round(r.width), 2.0),
                                       std::max(std::round(r.height), 2.0)});
  }
  return chain;
}

}  // namespace element_chain

namespace {

using atspi::Accessible;
using atspi::RoleKind;
using atspi::Session;
using element_chain::Role;

constexpr std::chrono::milliseconds kMessagingTimeout{120};
constexpr int kMaxParentSteps = 32;  // when checking that a hit lies in the window
constexpr size_t kMaxChainLength = 15;
constexpr int kMaxSearchDepth = 20;  // of the search under the window element
constexpr int kMaxSearchVisits = 480;
constexpr int kMaxPointDescent = 20;  // child-at-point steps from the window down
constexpr double kPointMargin = 80;   // a query point may lie this far off the screen

Role to_role(RoleKind kind) {
  switch (kind) {
    case RoleKind::kWindow:
      return Role::kWindow;
    case RoleKind::kApplication:
      return Role::kApplication;
    case RoleKind::kMenuBar:
      return Role::kMenuBar;
    case RoleKind::kNoise:
      return Role::kNoise;
    case RoleKind::kOther:
      break;
  }
  return Role::kOther;
}

bool is_top(RoleKind kind) { return kind == RoleKind::kWindow || kind == RoleKind::kApplication; }

bool on_main_thread() { return gettid() == getpid(); }

// The screen height that bottom-left frames are measured from.
double screen_height() {
  auto conn = x11::Connection::shared();
  return conn ? static_cast<double>(conn->screen().height_in_pixels) : 0.0;
}

int32_t to_coordinate(double v) {
  if (!(v > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (!(v < std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::floor(v));
}

// One query: the window, the point and the way the frames read.
class ChainQuery {
 public:
  ChainQuery(Session& session, const WindowBounds& window, double px, double py, double screen_height)
      : s_(session), window_(window), px_(px), py_(py), h_(screen_height) {}

  // The top-level element of `app` whose frame matches the window best,
  // when it matches well enough. Sets whether frames read bottom-up.
  Accessible find_window_element(const Accessible& app) {
    Accessible best;
    double best_score = std::numeric_limits<double>::infinity();
    std::optional<WindowBounds> best_frame;
    const int32_t count = s_.child_count(app);
    for (int32_t i = 0; i < count && !s_.stalled(); ++i) {
      Accessible candidate = s_.child(app, i);
      const auto frame = s_.frame(candidate);
      if (!frame) continue;
      const double score = element_chain::window_match_score(*frame, window_, h_);
      if (score < best_score) {
        best_score = score;
        best = std::move(candidate);
        best_frame = frame;
      }
    }
    if (!(best_score < element_chain::kWindowMatchLimit)) return {};
    flipped_ = element_chain::frame_looks_flipped(*best_frame, window_, h_);
    return best;
  }

  // The innermost element at the point below `element`, searched through
  // the children (last first, as the topmost are drawn last).
  Accessible deepest_at(const Accessible& element, int depth) {
    if (depth > kMaxSearchDepth || visits_ >= kMaxSearchVisits || s_.stalled()) return {};
    ++visits_;
    const auto frame = s_.frame(element);
    if (!frame || !contains_point(*frame)) return {};
    for (int32_t i = s_.child_count(element) - 1; i >= 0; --i) {
      if (Accessible hit = deepest_at(s_.child(element, i), depth + 1)) return hit;
      if (visits_ >= kMaxSearchVisits || s_.stalled()) break;
    }
    return element;
  }

  // The element the application reports at the point, descending from the
  // window element (or the top-level element there) one child at a time.
  Accessible hit_at(const Accessible& app, const Accessible& window_element, double qx, double qy) {
    const int32_t x = to_coordinate(qx);
    const int32_t y = to_coordinate(qy);
    Accessible current = window_element ? window_element : top_level_at(app);
    for (int step = 0; current && step < kMaxPointDescent && !s_.stalled(); ++step) {
      Accessible next = s_.child_at(current, x, y);
      if (!next || next == current) break;
      current = std::move(next);
    }
    return current;
  }

  // Whether a hit belongs to the window and lies where the point is.
  bool accepts(const Accessible& hit, const Accessible& window_element) {
    if (window_element && !(hit == window_element) && !reaches_window(hit, window_element)) return false;
    const auto frame = s_.frame(hit);
    return !frame || element_chain::any_placement_contains(*frame, window_, flipped_, h_, px_, py_);
  }

  // The starting element and its ancestors, placed, innermost first.
  std::vector<element_chain::PlacedElement> chain_from(Accessible element) {
    std::vector<element_chain::PlacedElement> placed;
    for (size_t n = 0; element && n < kMaxChainLength && !s_.stalled(); ++n) {
      const RoleKind kind = s_.role(element);
      if (const auto frame = s_.frame(element)) {
        placed.push_back(
            {element_chain::place_frame(*frame, window_, flipped_, h_, px_, py_), to_role(kind)});
      }
      if (is_top(kind)) break;
      element = s_.parent(element);
    }
    return placed;
  }

 private:
  bool contains_point(const WindowBounds& frame) const {
    const WindowBounds r = element_chain::place_frame(frame, window_, flipped_, h_, px_, py_);
    return r.x <= px_ && px_ < r.x + r.width && r.y <= py_ && py_ < r.y + r.height;
  }

  Accessible top_level_at(const Accessible& app) {
    const int32_t count = s_.child_count(app);
    for (int32_t i = 0; i < count && !s_.stalled(); ++i) {
      Accessible candidate = s_.child(app, i);
      const auto frame = s_.frame(candidate);
      if (frame && contains_point(*frame)) return candidate;
    }
    return {};
  }

  bool reaches_window(const Accessible& hit, const Accessible& window_element) {
    Accessible p = s_.parent(hit);
    for (int step = 0; p && step < kMaxParentSteps; ++step) {
      if (p == window_element) return true;
      if (is_top(s_.role(p))) return false;
      p = s_.parent(p);
    }
    return false;
  }

  Session& s_;
  WindowBounds window_;  // the window's frame as the window list gives it
  double px_;            // the query point
  double py_;
  double h_;              // screen height, for frames that read bottom-up
  bool flipped_ = false;  // the window's frames read bottom-up
  int visits_ = 0;        // elements visited by the search under the window
};

}  // namespace

std::optional<ElementChain> ui_element_chain_at(int32_t pid, uint64_t /*window_id*/,
                                                const WindowBounds& window, double px, double py) {
  // AT-SPI has no window numbers: the window element is matched by frame.
  if (pid < 1 ||
      !(window.x <= px && px < window.x + window.width && window.y <= py && py < window.y + window.height))
    return std::nullopt;
  const bool own = pid == getpid();
  if (own && on_main_thread()) return std::nullopt;
  auto session = Session::open(kMessagingTimeout);
  if (!session) return std::nullopt;
  const Accessible app = session->application(pid);
  if (!app) return std::nullopt;

  const double h = screen_height();
  ChainQuery query(*session, window, px, py, h);
  const Accessible window_element = query.find_window_element(app);

  Accessible start;
  if (!own) {
    for (const double qy : {py, h - py}) {
      if (qy < -kPointMargin || qy > h + kPointMargin || session->stalled()) continue;
      Accessible hit = query.hit_at(app, window_element, px, qy);
      if (hit && query.accepts(hit, window_element)) {
        start = std::move(hit);
        break;
      }
    }
  }
  if (!start && window_element) start = query.deepest_at(window_element, 0);
  if (!start || session->stalled()) return std::nullopt;
  const auto placed = query.chain_from(start);
  if (session->stalled()) return std::nullopt;
  return element_chain::filter_chain(placed, window);
}

}  // namespace orvel_capture
