// The time arithmetic shared by the timed lists of the edit model. Times are
// milliseconds from the start of the recording; subtractions saturate at 0.
#pragma once

#include <cstdint>
#include <limits>

namespace orvel_app::scene {

// a - b, or 0 when b is later.
constexpr uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// a + b, or the largest time when the sum does not fit.
constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The exclusive end of a span: a span whose end is not after its start still
// lasts its start millisecond.
constexpr uint64_t span_limit(uint64_t start_ms, uint64_t end_ms) {
  const uint64_t min_end = saturating_add(start_ms, 1);
  return end_ms > min_end ? end_ms : min_end;
}

// start <= t < span_limit(start, end).
constexpr bool span_active_at(uint64_t start_ms, uint64_t end_ms, uint64_t t) {
  return start_ms <= t && t < span_limit(start_ms, end_ms);
}

}  // namespace orvel_app::scene
