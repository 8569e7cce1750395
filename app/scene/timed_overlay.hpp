// An annotation layer of the edit model that is shown over a span of time.
#pragma once

#include <cstdint>

#include "app/document/overlay_layer.hpp"
#include "app/scene/time_span.hpp"

namespace orvel_app::scene {

struct TimedOverlay {
  uint64_t id = 0;  // names the compositor's effect node "overlay-{id}"
  OverlayMode mode = OverlayMode::Box;
  OverlayLayer layer;  // coordinates are fractions of the screen card
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  int32_t z_order = 0;  // stacking order: lower draws first

  // Shown at `t`: start <= t < end, where an item whose end is not after its
  // start is shown for exactly its start millisecond.
  bool active_at(uint64_t t) const { return span_active_at(start_ms, end_ms, t); }

  friend bool operator==(const TimedOverlay&, const TimedOverlay&) = default;
};

}  // namespace orvel_app::scene
