// Float-to-integer conversions that are defined for every input.
//
// A C++ cast of a NaN or of a value outside the target's range is undefined
// behaviour, and pixel code meets such values (a package with a huge size, a
// division by a zero-length vector). Every float-to-byte and float-to-index
// conversion goes through these helpers: NaN becomes `nan_value`, and
// everything else saturates at the target's limits.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace orvel_app::num {

// Truncates toward zero, saturating; NaN gives `nan_value`.
template <std::integral T, std::floating_point F>
constexpr T trunc_cast(F v, T nan_value = 0) {
  if (std::isnan(v)) return nan_value;
  // The limits as F: for 64-bit targets the upper limit rounds up to 2^63 or
  // 2^64, so compare with >= to keep the cast in range.
  constexpr F lo = static_cast<F>(std::numeric_limits<T>::min());
  constexpr F hi = static_cast<F>(std::numeric_limits<T>::max());
  if (v <= lo) return std::numeric_limits<T>::min();
  if (v >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// Rounds half away from zero, saturating; NaN gives `nan_value`.
template <std::integral T, std::floating_point F>
constexpr T round_cast(F v, T nan_value = 0) {
  if (std::isnan(v)) return nan_value;
  return trunc_cast<T>(std::round(v), nan_value);
}

// Rounds toward negative infinity, saturating; NaN gives `nan_value`.
template <std::integral T, std::floating_point F>
constexpr T floor_cast(F v, T nan_value = 0) {
  if (std::isnan(v)) return nan_value;
  return trunc_cast<T>(std::floor(v), nan_value);
}

// Rounds toward positive infinity, saturating; NaN gives `nan_value`.
template <std::integral T, std::floating_point F>
constexpr T ceil_cast(F v, T nan_value = 0) {
  if (std::isnan(v)) return nan_value;
  return trunc_cast<T>(std::ceil(v), nan_value);
}

// A colour channel from a value in 0..255: rounded half away from zero and
// clamped; NaN gives 0.
template <std::floating_point F>
constexpr unsigned char to_byte(F v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<unsigned char>(v + F(0.5));
}

}  // namespace orvel_app::num
