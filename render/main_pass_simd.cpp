#include "render/main_pass_simd.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvel_render::simd {

Isa best_isa() {
  static const Isa isa = [] {
    if (__builtin_cpu_supports("avx2")) return Isa::Avx2;
    if (__builtin_cpu_supports("sse4.1")) return Isa::Sse41;
    return Isa::None;
  }();
  return isa;
}

#pragma GCC push_options
#pragma GCC target("sse4.1")
namespace sse41 {
typedef float VF __attribute__((vector_size(16)));
typedef int32_t VI __attribute__((vector_size(16)));
typedef uint32_t VU __attribute__((vector_size(16)));
constexpr int kLanes = 4;
inline VF vsqrt(VF v) { return reinterpret_cast<VF>(_mm_sqrt_ps(reinterpret_cast<__m128>(v))); }
inline VF vfloor(VF v) { return reinterpret_cast<VF>(_mm_floor_ps(reinterpret_cast<__m128>(v))); }
inline bool any_lane(VI m) { return _mm_movemask_ps(reinterpret_cast<__m128>(m)) != 0; }
inline VI gather32(const uint8_t* base, VI offsets) {
  VI out;
  for (int k = 0; k < kLanes; ++k) __builtin_memcpy(&out[k], base + offsets[k], 4);
  return out;
}
#include "render/main_pass_kernel.inc"
}  // namespace sse41

size_t shade_row_sse41(const RowShape& s, float py, Rgba row_bg, uint8_t* row, size_t first, size_t end,
                       const uint8_t* backdrop) {
  return sse41::shade_row(s, py, row_bg, row, first, end, backdrop);
}

size_t background_row_sse41(const RowShape& s, float py, Rgba row_bg, uint8_t* row, size_t width) {
  return sse41::background_row(s, py, row_bg, row, width);
}
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
typedef float VF __attribute__((vector_size(32)));
typedef int32_t VI __attribute__((vector_size(32)));
typedef uint32_t VU __attribute__((vector_size(32)));
constexpr int kLanes = 8;
inline VF vsqrt(VF v) { return reinterpret_cast<VF>(_mm256_sqrt_ps(reinterpret_cast<__m256>(v))); }
inline VF vfloor(VF v) { return reinterpret_cast<VF>(_mm256_floor_ps(reinterpret_cast<__m256>(v))); }
inline bool any_lane(VI m) { return _mm256_movemask_ps(reinterpret_cast<__m256>(m)) != 0; }
inline VI gather32(const uint8_t* base, VI offsets) {
  return reinterpret_cast<VI>(
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), reinterpret_cast<__m256i>(offsets), 1));
}
#include "render/main_pass_kernel.inc"
}  // namespace avx2

size_t shade_row_avx2(const RowShape& s, float py, Rgba row_bg, uint8_t* row, size_t first, size_t end,
                      const uint8_t* backdrop) {
  return avx2::shade_row(s, py, row_bg, row, first, end, backdrop);
}

size_t background_row_avx2(const RowShape& s, float py, Rgba row_bg, uint8_t* row, size_t width) {
  return avx2::background_row(s, py, row_bg, row, width);
}
#pragma GCC pop_options

}  // namespace orvel_render::simd
