#include "render/look/mesh_gradient.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "base/work_pool.hpp"

namespace orvel_render::look {

std::optional<RgbaImage> make_raster(uint32_t width, uint32_t height) {
  if (!raster_size_ok(width, height)) return std::nullopt;
  try {
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(size_t{width} * height * 4, 0);
    return image;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace orvel_render::look

namespace orvel_render::mesh_gradient {

namespace {

// A blob as the kernel reads it: the exponent's divisor folded into one
// factor.
struct KernelBlob {
  float r, g, b;
  float x, y;
  float strength;
  float neg_inv_spread;  // -1 / (0.42 r^2)
};

namespace scalar_kernel {
using VF = float;
using VI = int32_t;
constexpr int kLanes = 1;
inline VF splat(float f) { return f; }
inline VF load(const float* p) { return *p; }
inline VI trunc_i(VF v) { return static_cast<int32_t>(v); }
inline VF bits_f(VI v) { return std::bit_cast<float>(v); }
inline VF at_least(VF lo, VF v) { return v < lo ? lo : v; }
inline VF at_most(VF hi, VF v) { return v > hi ? hi : v; }
#include "render/look/mesh_kernel.inc"
}  // namespace scalar_kernel

namespace sse_kernel {
typedef float VF __attribute__((vector_size(16)));
typedef int32_t VI __attribute__((vector_size(16)));
constexpr int kLanes = 4;
inline VF splat(float f) { return VF{} + f; }
inline VF load(const float* p) {
  VF v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline VI trunc_i(VF v) { return __builtin_convertvector(v, VI); }
inline VF bits_f(VI v) { return reinterpret_cast<VF>(v); }
// The instructions' own order of operands: lo > v ? lo : v, hi < v ? hi : v.
inline VF at_least(VF lo, VF v) { return __builtin_ia32_maxps(lo, v); }
inline VF at_most(VF hi, VF v) { return __builtin_ia32_minps(hi, v); }
#include "render/look/mesh_kernel.inc"
}  // namespace sse_kernel

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2_kernel {
typedef float VF __attribute__((vector_size(32)));
typedef int32_t VI __attribute__((vector_size(32)));
constexpr int kLanes = 8;
inline VF splat(float f) { return VF{} + f; }
inline VF load(const float* p) {
  VF v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline VI trunc_i(VF v) { return __builtin_convertvector(v, VI); }
inline VF bits_f(VI v) { return reinterpret_cast<VF>(v); }
inline VF at_least(VF lo, VF v) { return __builtin_ia32_maxps256(lo, v); }
inline VF at_most(VF hi, VF v) { return __builtin_ia32_minps256(hi, v); }
#include "render/look/mesh_kernel.inc"
}  // namespace avx2_kernel
#pragma GCC pop_options

constexpr int kMaxLanes = 8;

// sin(x) for the row and column waves: reduction to [-pi/2, pi/2] and an odd
// Taylor polynomial to x^11 (error below 1e-7 there).
float sin_poly(float x) {
  constexpr float kTwoPi = 6.28318530717958648f;
  constexpr float kPi = 3.14159265358979324f;
  constexpr float kHalfPi = 1.57079632679489662f;
  const float k = (x * (1.0f / kTwoPi) + 12582912.0f) - 12582912.0f;
  float r = x - k * 6.28125f;
  r = r - k * 1.9353071795864769e-3f;
  if (r > kHalfPi) r = kPi - r;
  if (r < -kHalfPi) r = -kPi - r;
  const float r2 = r * r;
  float p = -2.5052108385441718775e-8f;
  p = p * r2 + 2.7557319223985890653e-6f;
  p = p * r2 - 1.9841269841269841270e-4f;
  p = p * r2 + 8.3333333333333333333e-3f;
  p = p * r2 - 1.6666666666666666667e-1f;
  return r + r * r2 * p;
}

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The preset table. Colours as stored; blobs drawn in order.
constexpr PresetBlob kBlobs0[] = {{"#FF6B8A", 0.18f, 0.22f, 0.62f, 1.0f},
                                  {"#FF9F43", 0.72f, 0.18f, 0.55f, 0.85f},
                                  {"#243B8C", 0.78f, 0.78f, 0.7f, 1.0f},
                                  {"#7B2CBF", 0.32f, 0.82f, 0.48f, 0.7f}};
constexpr PresetBlob kBlobs1[] = {{"#4C1D95", 0.28f, 0.3f, 0.7f, 1.0f},
                                  {"#312E81", 0.78f, 0.22f, 0.55f, 0.9f},
                                  {"#1E3A8A", 0.62f, 0.72f, 0.62f, 0.8f},
                                  {"#6D28D9", 0.18f, 0.78f, 0.42f, 0.55f}};
constexpr PresetBlob kBlobs2[] = {{"#0E4D6B", 0.22f, 0.28f, 0.65f, 1.0f},
                                  {"#0891B2", 0.7f, 0.2f, 0.5f, 0.85f},
                                  {"#22D3EE", 0.78f, 0.72f, 0.68f, 0.75f},
                                  {"#164E63", 0.3f, 0.8f, 0.48f, 0.7f}};
constexpr PresetBlob kBlobs3[] = {{"#5EEAD4", 0.2f, 0.25f, 0.6f, 0.95f},
                                  {"#99F6E4", 0.72f, 0.28f, 0.55f, 0.8f},
                                  {"#7DD3FC", 0.68f, 0.78f, 0.62f, 0.85f},
                                  {"#2DD4BF", 0.22f, 0.78f, 0.48f, 0.7f}};
constexpr PresetBlob kBlobs4[] = {{"#FB7185", 0.22f, 0.22f, 0.58f, 1.0f},
                                  {"#F97316", 0.72f, 0.2f, 0.55f, 0.95f},
                                  {"#F472B6", 0.78f, 0.72f, 0.62f, 0.8f},
                                  {"#FBBF24", 0.28f, 0.8f, 0.5f, 0.55f}};
constexpr PresetBlob kBlobs5[] = {{"#22D3EE", 0.18f, 0.22f, 0.58f, 1.0f},
                                  {"#F472B6", 0.78f, 0.18f, 0.55f, 1.0f},
                                  {"#A855F7", 0.72f, 0.78f, 0.6f, 0.8f},
                                  {"#38BDF8", 0.28f, 0.75f, 0.48f, 0.65f}};
constexpr PresetBlob kBlobs6[] = {
    {"#D6CFD1", 0.22f, 0.1f, 0.58f, 0.92f},  {"#CBCDD0", 0.82f, 0.14f, 0.52f, 0.8f},
    {"#F0CDD0", 0.22f, 0.58f, 0.56f, 0.95f}, {"#F0B8BE", 0.2f, 0.88f, 0.48f, 0.88f},
    {"#CFB8BD", 0.52f, 0.9f, 0.42f, 0.62f},  {"#DEE2E1", 0.84f, 0.86f, 0.52f, 0.78f}};
constexpr PresetBlob kBlobs7[] = {
    {"#B1BEC0", 0.18f, 0.14f, 0.56f, 0.95f}, {"#BBB5B9", 0.52f, 0.12f, 0.48f, 0.8f},
    {"#C9B5B6", 0.82f, 0.14f, 0.46f, 0.75f}, {"#C3D5D0", 0.2f, 0.84f, 0.52f, 0.9f},
    {"#C3ABA4", 0.5f, 0.88f, 0.4f, 0.7f},    {"#EDAF98", 0.86f, 0.78f, 0.56f, 1.0f},
    {"#E8BDAB", 0.72f, 0.52f, 0.42f, 0.72f}};
constexpr PresetBlob kBlobs8[] = {{"#C084FC", 0.22f, 0.2f, 0.58f, 1.0f},
                                  {"#22D3EE", 0.75f, 0.25f, 0.55f, 0.95f},
                                  {"#6366F1", 0.7f, 0.78f, 0.62f, 0.8f},
                                  {"#67E8F9", 0.25f, 0.78f, 0.48f, 0.7f}};
constexpr PresetBlob kBlobs9[] = {{"#07011E", 0.22f, 0.2f, 0.52f, 0.85f},
                                  {"#170851", 0.68f, 0.24f, 0.5f, 0.8f},
                                  {"#1A1458", 0.58f, 0.52f, 0.48f, 0.7f},
                                  {"#311C68", 0.28f, 0.72f, 0.5f, 0.78f},
                                  {"#576ABB", 0.72f, 0.74f, 0.7f, 1.0f}};
constexpr PresetBlob kBlobs10[] = {{"#1E3A5F", 0.22f, 0.2f, 0.58f, 1.0f},
                                   {"#334155", 0.7f, 0.22f, 0.5f, 0.7f},
                                   {"#F59E0B", 0.78f, 0.78f, 0.62f, 0.85f},
                                   {"#FB923C", 0.28f, 0.82f, 0.48f, 0.6f}};
constexpr PresetBlob kBlobs11[] = {
    {"#6D96C3", 0.5f, 0.04f, 0.82f, 1.0f},   {"#6692BF", 0.18f, 0.12f, 0.5f, 0.88f},
    {"#B5B4DD", 0.5f, 0.48f, 0.58f, 0.9f},   {"#C49EC8", 0.22f, 0.9f, 0.5f, 0.88f},
    {"#D7AECD", 0.62f, 0.92f, 0.62f, 0.95f}, {"#DFB0CC", 0.88f, 0.92f, 0.42f, 0.85f}};
constexpr PresetBlob kBlobs12[] = {
    {"#B794EC", 0.18f, 0.1f, 0.55f, 1.0f},  {"#8F6DCD", 0.86f, 0.1f, 0.5f, 0.95f},
    {"#D4A0D6", 0.46f, 0.48f, 0.55f, 1.0f}, {"#7674CF", 0.84f, 0.48f, 0.48f, 0.95f},
    {"#A589E0", 0.22f, 0.86f, 0.5f, 0.85f}, {"#CEADEE", 0.52f, 0.82f, 0.48f, 0.8f},
    {"#A8B2E3", 0.82f, 0.9f, 0.52f, 0.92f}};
constexpr PresetBlob kBlobs13[] = {{"#7F1D1D", 0.28f, 0.25f, 0.62f, 1.0f},
                                   {"#450A0A", 0.72f, 0.22f, 0.5f, 0.85f},
                                   {"#1C1917", 0.7f, 0.78f, 0.6f, 0.8f},
                                   {"#991B1B", 0.22f, 0.8f, 0.45f, 0.55f}};
constexpr PresetBlob kBlobs14[] = {
    {"#0B163D", 0.24f, 0.22f, 0.5f, 0.88f},  {"#21489C", 0.72f, 0.22f, 0.64f, 1.0f},
    {"#261756", 0.58f, 0.5f, 0.48f, 0.7f},   {"#3C2B91", 0.7f, 0.52f, 0.5f, 0.85f},
    {"#370E27", 0.28f, 0.76f, 0.56f, 0.92f}, {"#501B93", 0.72f, 0.76f, 0.58f, 1.0f}};
constexpr PresetBlob kBlobs15[] = {{"#F472B6", 0.2f, 0.22f, 0.58f, 1.0f},
                                   {"#60A5FA", 0.75f, 0.2f, 0.52f, 0.9f},
                                   {"#FFFFFF", 0.72f, 0.78f, 0.6f, 0.55f},
                                   {"#C084FC", 0.25f, 0.78f, 0.48f, 0.75f}};
constexpr PresetBlob kBlobs16[] = {{"#EF4444", 0.22f, 0.22f, 0.58f, 1.0f},
                                   {"#F97316", 0.7f, 0.2f, 0.55f, 1.0f},
                                   {"#FBBF24", 0.78f, 0.72f, 0.6f, 0.9f},
                                   {"#FCA5A5", 0.28f, 0.8f, 0.48f, 0.55f}};
constexpr PresetBlob kBlobs17[] = {{"#2563EB", 0.2f, 0.22f, 0.6f, 1.0f},
                                   {"#FBBF24", 0.72f, 0.2f, 0.52f, 0.9f},
                                   {"#FB923C", 0.78f, 0.78f, 0.58f, 0.8f},
                                   {"#38BDF8", 0.28f, 0.78f, 0.48f, 0.65f}};
constexpr PresetBlob kBlobs18[] = {{"#9F1239", 0.25f, 0.25f, 0.62f, 1.0f},
                                   {"#4A044E", 0.75f, 0.22f, 0.52f, 0.85f},
                                   {"#7F1D1D", 0.7f, 0.78f, 0.58f, 0.8f},
                                   {"#831843", 0.22f, 0.8f, 0.45f, 0.6f}};
constexpr PresetBlob kBlobs19[] = {{"#22D3EE", 0.18f, 0.22f, 0.58f, 1.0f},
                                   {"#F472B6", 0.78f, 0.2f, 0.55f, 1.0f},
                                   {"#FB923C", 0.72f, 0.78f, 0.6f, 0.75f},
                                   {"#A855F7", 0.25f, 0.78f, 0.48f, 0.7f}};

constexpr std::array<MeshPreset, kPresetCount> kPresets{{
    {"#2A1030", "#FF4D6D", "#1D2B6B", kBlobs0},  {"#12081F", "#2E1065", "#1E1B4B", kBlobs1},
    {"#041525", "#0B3D5C", "#22D3EE", kBlobs2},  {"#0B3A38", "#5EEAD4", "#93C5FD", kBlobs3},
    {"#7A1D2C", "#FB7185", "#FB923C", kBlobs4},  {"#2A0A3D", "#22D3EE", "#F472B6", kBlobs5},
    {"#D0CBCD", "#F0CDD0", "#CACBCD", kBlobs6},  {"#B8B8B8", "#B0BFC1", "#ECAE98", kBlobs7},
    {"#2E1065", "#C084FC", "#22D3EE", kBlobs8},  {"#0B0724", "#0F022E", "#576ABB", kBlobs9},
    {"#1A2744", "#1E3A5F", "#F59E0B", kBlobs10}, {"#7A96C6", "#6692BF", "#E2B0CA", kBlobs11},
    {"#8A6BBF", "#C2A8EE", "#96B6E6", kBlobs12}, {"#1A0508", "#7F1D1D", "#111111", kBlobs13},
    {"#161032", "#0B163D", "#562296", kBlobs14}, {"#3B0764", "#F472B6", "#60A5FA", kBlobs15},
    {"#7C2D12", "#EF4444", "#FBBF24", kBlobs16}, {"#1E3A8A", "#2563EB", "#F59E0B", kBlobs17},
    {"#3F0A12", "#9F1239", "#4A044E", kBlobs18}, {"#1E1B4B", "#22D3EE", "#F472B6", kBlobs19},
}};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal digits (an optional single "+" first) as a number of up to 32
// bits; none for anything else.
std::optional<uint32_t> read_hex32(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    const int d = hex_value(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(d);
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::string_view strip_hashes(std::string_view s) {
  s = trim(s);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  return s;
}

Rgb mix(Rgb p, Rgb q, float t) {
  return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t};
}

KernelBlob kernel_blob(const MeshBlob& b) {
  const float r = std::max(b.radius, 0.12f);
  return {b.color.r, b.color.g, b.color.b, b.x, b.y, b.strength, -1.0f / (0.42f * r * r)};
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

uint8_t round_byte(float v) {
  // Halves away from zero, capped; `v` is never negative here.
  const float r = std::floor(v + 0.5f);
  return static_cast<uint8_t>(r >= 255.0f ? 255.0f : r);
}

std::atomic<uint64_t> g_swatch_renders{0};

}  // namespace

std::span<const MeshPreset, kPresetCount> presets() { return kPresets; }

const MeshPreset& preset(size_t index) { return kPresets[std::min(index, kPresetCount - 1)]; }

Rgb parse_hex_rgb(std::string_view text) {
  constexpr Rgb kGrey{136.0f / 255.0f, 136.0f / 255.0f, 136.0f / 255.0f};
  std::string_view s = strip_hashes(text);
  // Eight digits are RRGGBBAA: the colour is the first six, not the last.
  const std::string_view digits = !s.empty() && s.front() == '+' ? s.substr(1) : s;
  if (digits.size() == 8) s = s.substr(0, s.size() - 2);
  const auto v = read_hex32(s);
  if (!v) return kGrey;
  return {static_cast<float>((*v >> 16) & 0xFF) / 255.0f, static_cast<float>((*v >> 8) & 0xFF) / 255.0f,
          static_cast<float>(*v & 0xFF) / 255.0f};
}

Rgb accent_shift(Rgb c, float degrees) {
  const float mx = std::max({c.r, c.g, c.b});
  const float mn = std::min({c.r, c.g, c.b});
  const float delta = mx - mn;
  float h = 0.0f;
  if (delta >= 0.000001f) {
    if (c.r == mx) {
      float m = std::fmod((c.g - c.b) / delta, 6.0f);
      if (m < 0.0f) m += 6.0f;
      h = 60.0f * m;
    } else if (c.g == mx) {
      h = 60.0f * ((c.b - c.r) / delta + 2.0f);
    } else {
      h = 60.0f * ((c.r - c.g) / delta + 4.0f);
    }
  }
  float H = std::fmod(h + degrees, 360.0f);
  if (H < 0.0f) H += 360.0f;
  const float S = std::clamp(mx < 0.000001f ? 0.22f : delta / mx + 0.22f, 0.35f, 1.0f);
  const float V = std::clamp(mx, 0.28f, 1.0f);
  const float C = V * S;
  const float X = C * (1.0f - std::fabs(std::fmod(H / 60.0f, 2.0f) - 1.0f));
  const float m = V - C;
  Rgb o;
  if (H < 60.0f) {
    o = {C, X, 0};
  } else if (H < 120.0f) {
    o = {X, C, 0};
  } else if (H < 180.0f) {
    o = {0, C, X};
  } else if (H < 240.0f) {
    o = {0, X, C};
  } else if (H < 300.0f) {
    o = {X, 0, C};
  } else {
    o = {C, 0, X};
  }
  return {o.r + m, o.g + m, o.b + m};
}

std::vector<MeshBlob> preset_blobs(const MeshPreset& p) {
  std::vector<MeshBlob> out;
  out.reserve(p.blobs.size());
  for (const PresetBlob& b : p.blobs) out.push_back({parse_hex_rgb(b.color), b.x, b.y, b.radius, b.strength});
  return out;
}

std::optional<RgbaImage> render_mesh(Rgb base, std::span<const MeshBlob> blobs, uint32_t width,
                                     uint32_t height, MeshPath path) {
  auto image = look::make_raster(width, height);
  if (!image) return std::nullopt;
  std::vector<float> us;
  std::vector<float> bs;
  std::vector<float> as;
  std::vector<KernelBlob> kb;
  try {
    // Column tables padded to whole vectors; the padding is drawn and dropped.
    const size_t padded = (size_t{width} + kMaxLanes - 1) / kMaxLanes * kMaxLanes;
    us.assign(padded, 0.0f);
    bs.assign(padded, 0.0f);
    as.resize(height);
    for (const MeshBlob& b : blobs) kb.push_back(kernel_blob(b));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  // The waves are evaluated once per column and once per row.
  for (uint32_t j = 0; j < width; ++j) {
    const float u = (static_cast<float>(j) + 0.5f) / static_cast<float>(width);
    us[j] = u;
    bs[j] = 0.045f * sin_poly(5.7f * u + 1.3f);
  }
  for (uint32_t i = 0; i < height; ++i) {
    const float v = (static_cast<float>(i) + 0.5f) / static_cast<float>(height);
    as[i] = 0.045f * sin_poly(6.4f * v + 0.8f);
  }
  const float basec[3] = {base.r, base.g, base.b};
  uint8_t* out = image->pixels.data();
  // The blobs splatted once for the kernel that draws.
  const auto draw = [&]<class VBlob>(void (*kernel)(uint8_t*, uint32_t, const float*, const float*, float,
                                                    float, const VBlob*, size_t, const float*),
                                     void (*splat_blobs)(const KernelBlob*, size_t, VBlob*)) -> bool {
    // Held in bytes and aligned by hand to a cache line: outside the AVX2
    // code the compiler takes a 32-byte vector's alignment as 16.
    constexpr size_t kAlign = 64;
    std::vector<std::byte> storage;
    try {
      storage.resize(kb.size() * sizeof(VBlob) + kAlign);
    } catch (const std::bad_alloc&) {
      return false;
    }
    void* at = storage.data();
    size_t room = storage.size();
    VBlob* const vb = static_cast<VBlob*>(std::align(kAlign, kb.size() * sizeof(VBlob), at, room));
    splat_blobs(kb.data(), kb.size(), vb);
    const auto rows = [&](int64_t first, int64_t end) {
      for (int64_t i = first; i < end; ++i) {
        const float v = (static_cast<float>(i) + 0.5f) / static_cast<float>(height);
        kernel(out + static_cast<size_t>(i) * width * 4, width, us.data(), bs.data(),
               as[static_cast<size_t>(i)], v, vb, kb.size(), basec);
      }
    };
    if (path == MeshPath::Scalar) {
      rows(0, height);
    } else {
      const uint64_t pixels = uint64_t{width} * height * std::max<uint64_t>(kb.size(), 1);
      orvel_base::for_rows(0, height, pixels, rows);
    }
    return true;
  };
  bool drawn;
  if (path == MeshPath::Scalar) {
    drawn = draw(scalar_kernel::mesh_row, scalar_kernel::splat_blobs);
  } else if (path == MeshPath::Fast && have_avx2()) {
    drawn = draw(avx2_kernel::mesh_row, avx2_kernel::splat_blobs);
  } else {
    drawn = draw(sse_kernel::mesh_row, sse_kernel::splat_blobs);
  }
  if (!drawn) return std::nullopt;
  return image;
}

std::optional<RgbaImage> render_pair_mesh(std::string_view color1, std::string_view color2, uint32_t width,
                                          uint32_t height) {
  const Rgb a = parse_hex_rgb(color1);
  const Rgb b = parse_hex_rgb(color2);
  const Rgb base = mix(mix(a, b, 0.45f), Rgb{0.08f, 0.07f, 0.12f}, 0.22f);
  const MeshBlob blobs[] = {
      {a, 0.18f, 0.20f, 0.62f, 1.0f},
      {accent_shift(b, -52.0f), 0.78f, 0.22f, 0.55f, 0.9f},
      {b, 0.76f, 0.78f, 0.64f, 1.0f},
      {accent_shift(a, 48.0f), 0.24f, 0.80f, 0.52f, 0.8f},
  };
  return render_mesh(base, blobs, width, height);
}

std::optional<RgbaImage> render_preset(size_t index, uint32_t width, uint32_t height) {
  const MeshPreset& p = preset(index);
  const std::vector<MeshBlob> blobs = preset_blobs(p);
  return render_mesh(parse_hex_rgb(p.base), blobs, width, height);
}

RgbaImage round_corners(RgbaImage image, float radius) {
  const uint32_t W = image.width;
  const uint32_t H = image.height;
  if (W == 0 || H == 0 || image.pixels.size() < image.byte_count()) return image;
  const float wf = static_cast<float>(W);
  const float hf = static_cast<float>(H);
  const float r = std::min(radius, std::min(wf, hf) * 0.5f);
  if (!(r > 0.0f)) return image;
  // Only pixels within r + 1 of a corner can lose coverage.
  const uint32_t band = std::min<uint32_t>(static_cast<uint32_t>(std::ceil(r)) + 1, std::max(W, H));
  const auto cover = [&](uint32_t x, uint32_t y) {
    const float px = static_cast<float>(x) + 0.5f;
    const float py = static_cast<float>(y) + 0.5f;
    const float ax = std::min(px - r, 0.0f) + std::max(px + r - wf, 0.0f);
    const float ay = std::min(py - r, 0.0f) + std::max(py + r - hf, 0.0f);
    const float c = r - std::sqrt(ax * ax + ay * ay) + 1.0f;
    if (c >= 1.0f) return;
    const float k = c <= 0.0f ? 0.0f : c;
    uint8_t* p = image.at(x, y);
    for (int n = 0; n < 4; ++n) p[n] = round_byte(static_cast<float>(p[n]) * k);
  };
  for (uint32_t y = 0; y < H; ++y) {
    const bool edge_row = y < band || y + band >= H;
    if (!edge_row) continue;
    for (uint32_t x = 0; x < W; ++x) {
      if (x >= band && x + band < W) continue;
      cover(x, y);
    }
  }
  return image;
}

const std::array<std::shared_ptr<const RgbaImage>, kPresetCount>& preset_thumbnails() {
  static const std::array<std::shared_ptr<const RgbaImage>, kPresetCount> thumbs = [] {
    std::array<std::shared_ptr<const RgbaImage>, kPresetCount> out;
    for (size_t i = 0; i < kPresetCount; ++i) {
      std::vector<MeshBlob> blobs = preset_blobs(kPresets[i]);
      // Pulled toward the middle and enlarged, so a small tile shows every blob.
      for (MeshBlob& b : blobs) {
        b.x = 0.5f + (b.x - 0.5f) * 0.62f;
        b.y = 0.5f + (b.y - 0.5f) * 0.62f;
        b.radius = std::min(b.radius * 1.12f, 0.85f);
      }
      auto img = render_mesh(parse_hex_rgb(kPresets[i].base), blobs, kThumbnailSide, kThumbnailSide);
      out[i] = std::make_shared<const RgbaImage>(img ? round_corners(std::move(*img), 20.0f) : RgbaImage{});
    }
    return out;
  }();
  return thumbs;
}

void apply_preset(orvel_app::BackgroundStyle& background, size_t index) {
  const size_t i = std::min(index, kPresetCount - 1);
  background.fill = orvel_app::BackgroundFill::Gradient;
  background.gradient_id = static_cast<uint8_t>(i);
  background.color = std::string(kPresets[i].color1);
  background.color2 = std::string(kPresets[i].color2);
}

// --- Custom gradients ---------------------------------------------------------

std::array<float, 4> parse_stop_rgba(std::string_view text) {
  const std::string_view s = strip_hashes(text);
  if (s.size() == 8) {
    const auto v = read_hex32(s);
    if (!v) return {0, 0, 0, 0};
    return {static_cast<float>((*v >> 24) & 0xFF) / 255.0f, static_cast<float>((*v >> 16) & 0xFF) / 255.0f,
            static_cast<float>((*v >> 8) & 0xFF) / 255.0f, static_cast<float>(*v & 0xFF) / 255.0f};
  }
  const Rgb c = parse_hex_rgb(text);
  return {c.r, c.g, c.b, 1.0f};
}

std::vector<PreparedStop> prepare_stops(const orvel_app::scene::CustomGradient& gradient) {
  std::vector<PreparedStop> stops;
  stops.reserve(gradient.stops.size());
  for (const auto& s : gradient.stops) {
    const float at = std::isnan(s.at) ? 0.0f : clamp01(s.at);
    stops.push_back({at, parse_stop_rgba(s.color)});
  }
  std::stable_sort(stops.begin(), stops.end(),
                   [](const PreparedStop& a, const PreparedStop& b) { return a.at < b.at; });
  return stops;
}

namespace {

std::array<float, 4> colour_at(const std::vector<PreparedStop>& stops, float t) {
  if (stops.empty()) return {0.5f, 0.5f, 0.5f, 1.0f};
  if (t <= stops.front().at) return stops.front().rgba;
  if (t >= stops.back().at) return stops.back().rgba;
  for (size_t k = 0; k + 1 < stops.size(); ++k) {
    if (t <= stops[k + 1].at) {
      const float f = clamp01((t - stops[k].at) / std::max(stops[k + 1].at - stops[k].at, 0.00001f));
      std::array<float, 4> c;
      for (int n = 0; n < 4; ++n) c[n] = stops[k].rgba[n] + (stops[k + 1].rgba[n] - stops[k].rgba[n]) * f;
      return c;
    }
  }
  return stops.back().rgba;
}

}  // namespace

std::optional<RgbaImage> render_custom_gradient(const orvel_app::scene::CustomGradient& g, uint32_t width,
                                                uint32_t height) {
  auto image = look::make_raster(width, height);
  if (!image) return std::nullopt;
  const std::vector<PreparedStop> stops = prepare_stops(g);
  const float W = static_cast<float>(width);
  const float H = static_cast<float>(height);
  const bool linear = g.spread == orvel_app::scene::GradientSpread::Linear;
  const float angle = std::isfinite(g.angle) ? g.angle : 180.0f;
  const float a = angle * 0.017453292f;
  const float sa = std::sin(a);
  const float ca = std::cos(a);
  const float L = std::max(std::fabs(sa) * W + std::fabs(ca) * H, 1.0f);
  const float fx = (std::isnan(g.cx) ? 0.5f : clamp01(g.cx)) * W;
  const float fy = (std::isnan(g.cy) ? 0.5f : clamp01(g.cy)) * H;
  float D = 1.0f;
  for (const auto& [cx, cy] : {std::pair{0.0f, 0.0f}, {W, 0.0f}, {0.0f, H}, {W, H}}) {
    D = std::max(D, std::hypot(cx - fx, cy - fy));
  }
  const float size = std::isnan(g.size) ? 1.0f : std::clamp(g.size, 0.15f, 1.6f);
  const float R = std::max(D * size, 1.0f);
  uint8_t* out = image->pixels.data();
  orvel_base::for_rows(0, height, uint64_t{width} * height, [&](int64_t first, int64_t end) {
    for (int64_t y = first; y < end; ++y) {
      const float py = static_cast<float>(y) + 0.5f;
      uint8_t* row = out + static_cast<size_t>(y) * width * 4;
      for (uint32_t x = 0; x < width; ++x) {
        const float px = static_cast<float>(x) + 0.5f;
        float t;
        if (linear) {
          t = 0.5f + (sa * (px - W / 2.0f) - ca * (py - H / 2.0f)) / L;
        } else {
          t = std::hypot(px - fx, py - fy) / R;
        }
        const std::array<float, 4> c = colour_at(stops, clamp01(t));
        for (int n = 0; n < 4; ++n) row[size_t{x} * 4 + n] = round_byte(clamp01(c[n]) * 255.0f);
      }
    }
  });
  return image;
}

namespace {

// The one-entry caches of the panels' swatches, each behind its own lock.
struct SwatchCache {
  std::mutex mutex;  // guards key and image
  std::string key;
  std::shared_ptr<const RgbaImage> image;
};

SwatchCache& custom_cache() {
  static SwatchCache cache;
  return cache;
}
SwatchCache& pair_cache() {
  static SwatchCache cache;
  return cache;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <class Render>
std::shared_ptr<const RgbaImage> cached_swatch(SwatchCache& cache, const std::string& key, Render render) {
  {
    std::lock_guard lock(cache.mutex);
    if (cache.image && cache.key == key) return cache.image;
  }
  // Drawn outside the lock so a slow draw never holds up another reader.
  auto image = std::make_shared<const RgbaImage>(render());
  g_swatch_renders.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(cache.mutex);
  cache.key = key;
  cache.image = image;
  return image;
}

}  // namespace

std::shared_ptr<const RgbaImage> gradient_swatch(const orvel_app::BackgroundStyle& bg) {
  if (bg.gradient_id) return preset_thumbnails()[std::min<size_t>(*bg.gradient_id, kPresetCount - 1)];
  if (bg.custom_gradient && bg.custom_gradient->stops.size() >= 2) {
    const orvel_app::scene::CustomGradient& g = *bg.custom_gradient;
    return cached_swatch(custom_cache(), g.bake_key(), [&] {
      auto img = render_custom_gradient(g, 96, 56);
      return img ? round_corners(std::move(*img), 16.0f) : RgbaImage{};
    });
  }
  const std::string key = ascii_lower(bg.color) + "|" + ascii_lower(bg.color2);
  return cached_swatch(pair_cache(), key, [&] {
    auto img = render_pair_mesh(bg.color, bg.color2, kThumbnailSide, kThumbnailSide);
    return img ? round_corners(std::move(*img), 20.0f) : RgbaImage{};
  });
}

uint64_t swatch_renders() { return g_swatch_renders.load(std::memory_order_relaxed); }

}  // namespace orvel_render::mesh_gradient
