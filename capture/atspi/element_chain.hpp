// The user-interface elements under a point in another application's
// window, as rectangles from the innermost element outwards: what the
// screenshot window picker snaps a selection to.
//
// Backed here by AT-SPI2 (libatspi): the application is found on the
// accessibility bus by its process id, its window among its top-level
// elements by frame, and the element under the point by asking each element
// for its child at the point. Without an accessibility bus, or for an
// application that does not answer within the messaging timeout, there is
// no chain. Nothing is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/windows.hpp"

namespace orvel_capture {

// Element rectangles in global points, from the innermost element outwards.
struct ElementChain {
  std::vector<WindowBounds> rects;
  size_t start = 0;  // the first rectangle large enough to offer (0 when none is)
  friend bool operator==(const ElementChain&, const ElementChain&) = default;
};

// The elements under (px, py) in the window `window_id` (frame `window`) of
// process `pid`. None when the point lies outside the window, for a process
// id below 1, without an accessibility bus, or when no element qualifies.
// May block for a few hundred milliseconds on an application that is slow
// to answer; meant for a worker thread. On the main thread the
// application's own windows give none (they would have to answer from the
// very thread that is waiting for them).
std::optional<ElementChain> ui_element_chain_at(int32_t pid, uint64_t window_id, const WindowBounds& window,
                                                double px, double py);

// The geometry rules of the chain, exposed for tests.
namespace element_chain {

// What the chain filter needs to know of an element's role.
enum class Role : uint8_t { kOther, kWindow, kApplication, kMenuBar, kNoise };

struct PlacedElement {
  WindowBounds rect;
  Role role = Role::kOther;
};

// Where an element whose reported frame is `frame` really lies. Frames may
// come relative to the bottom-left corner (`flipped`, with the screen
// `screen_height` tall) or relative to the window; of the readings (as
// reported, mirrored, and both shifted by the window's origin when the
// window is away from the origin) the first that contains the point wins,
// else the one as reported.
WindowBounds place_frame(const WindowBounds& frame, const WindowBounds& window, bool flipped,
                         double screen_height, double px, double py);

// Whether any reading of `frame` contains the point.
bool any_placement_contains(const WindowBounds& frame, const WindowBounds& window, bool flipped,
                            double screen_height, double px, double py);

// Whether the window element's frame matches the window better (by more
// than 2 points) when read from the bottom-left corner.
bool frame_looks_flipped(const WindowBounds& frame, const WindowBounds& window, double screen_height);

// How far an element's frame is from the window's frame, read either way up;
// a window element matches when this is below kWindowMatchLimit.
double window_match_score(const WindowBounds& frame, const WindowBounds& window, double screen_height);
inline constexpr double kWindowMatchLimit = 64;

// The offered rectangles of a placed chain (innermost first): up to the
// first window, application or menu bar; without elements that cover at
// least 92% of the window, noise roles, and repeats of the previous kept
// rectangle (all sides within 1.5 points). Rounded, at least 2 x 2. None
// when nothing remains.
std::optional<ElementChain> filter_chain(const std::vector<PlacedElement>& innermost_first,
                                         const WindowBounds& window);

}  // namespace element_chain

}  // namespace orvel_capture
