// Gradient pictures of the beautifier's backgrounds.
//
// A mesh is a base colour with a few large, soft colour blobs blended over it
// in order, on coordinates bent by two gentle sine waves. The twenty built-in
// gradients are meshes; a background without one draws the mesh of its colour
// pair; a custom gradient is a plain linear or radial ramp of up to six stops.
//
// All arithmetic is single precision. The mesh has a plain scalar reference
// path and a threaded, vectorised one; both use the same polynomial sine and
// exponential and no fused multiply-add, so they give the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/document/background_style.hpp"
#include "app/document/custom_gradient.hpp"
#include "render/look/rgba_image.hpp"

namespace orvel_render::mesh_gradient {

using look::RgbaImage;

struct Rgb {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct MeshBlob {
  Rgb color;
  float x = 0.0f;  // centre, fractions of the width and height
  float y = 0.0f;
  float radius = 0.0f;    // fraction of the unit square; below 0.12 draws as 0.12
  float strength = 0.0f;  // weight 0..1
};

// A blob of the preset table, its colour as "#RRGGBB".
struct PresetBlob {
  std::string_view color;
  float x = 0.0f;
  float y = 0.0f;
  float radius = 0.0f;
  float strength = 0.0f;
};

struct MeshPreset {
  std::string_view base;
  std::string_view color1;  // the pair a background keeps as `color` and `color2`
  std::string_view color2;
  std::span<const PresetBlob> blobs;
};

inline constexpr size_t kPresetCount = 20;
inline constexpr uint32_t kThumbnailSide = 96;

// The built-in gradients, index 0..19 (a background's `gradient_id`).
std::span<const MeshPreset, kPresetCount> presets();

// The preset of `index`; indices past the last give the last.
const MeshPreset& preset(size_t index);

// Colour text to channels 0..1. White space and leading "#" are ignored, a
// single "+" may lead the digits, which are read as one hexadecimal number
// whose low 24 bits are red, green and blue; exactly eight digits are
// RRGGBBAA and give their first six. Anything unreadable is grey 0x888888.
Rgb parse_hex_rgb(std::string_view text);

// `colour` turned in hue by `degrees`, with saturation raised by 0.22 (held
// to 0.35..1) and value held to 0.28..1.
Rgb accent_shift(Rgb colour, float degrees);

// The blobs of a preset with their colours read.
std::vector<MeshBlob> preset_blobs(const MeshPreset& preset);

// Which code runs the mesh: the plain reference, the threaded path with the
// widest vector unit of this processor, or the threaded path with the
// four-lane unit every x86-64 processor has (what `Fast` runs where there is
// no wider one).
enum class MeshPath : uint8_t { Scalar, Fast, FourLanes };

// The mesh at width x height, alpha 255; none for an empty or oversized
// raster (more than `look::kMaxRasterPixels`) or when memory runs out.
std::optional<RgbaImage> render_mesh(Rgb base, std::span<const MeshBlob> blobs, uint32_t width,
                                     uint32_t height, MeshPath path = MeshPath::Fast);

// The mesh of a colour pair: the mix of the two pulled toward a dark
// blue-black as the base, then the first colour, the second shifted by -52
// degrees, the second, and the first shifted by +48 degrees as blobs.
std::optional<RgbaImage> render_pair_mesh(std::string_view color1, std::string_view color2, uint32_t width,
                                          uint32_t height);

// The preset's mesh with its stored blobs, at the given size.
std::optional<RgbaImage> render_preset(size_t index, uint32_t width, uint32_t height);

// `image` with antialiased round corners of `radius` (at most half the shorter
// side): every byte of a pixel, colour too, is scaled by its coverage, so the
// corners fade to transparent black.
RgbaImage round_corners(RgbaImage image, float radius);

// The twenty 96 x 96 preset thumbnails (blobs pulled toward the middle and
// enlarged, corners rounded by 20), made once on first use.
const std::array<std::shared_ptr<const RgbaImage>, kPresetCount>& preset_thumbnails();

// Makes `background` show preset `index` (past the last: the last): gradient
// fill, `gradient_id`, and the preset's colour pair; the custom gradient and
// every other field stay.
void apply_preset(orvel_app::BackgroundStyle& background, size_t index);

// --- Custom gradients ---------------------------------------------------------

// A stop ready to draw: position 0..1 and straight RGBA 0..1.
struct PreparedStop {
  float at = 0.0f;
  std::array<float, 4> rgba{};
};

// A stop colour: "#RRGGBBAA" (eight characters after the number signs; not a
// number: transparent black) or any text `parse_hex_rgb` reads, opaque.
std::array<float, 4> parse_stop_rgba(std::string_view text);

// The stops with positions held to 0..1 and colours read, sorted by position;
// stops at one position keep their list order.
std::vector<PreparedStop> prepare_stops(const orvel_app::scene::CustomGradient& gradient);

// The gradient at width x height: linear along `angle` (clockwise from up: 0
// runs bottom to top, 90 left to right) over the line that just covers the
// corners, or radial about (`cx`, `cy`) out to `size` (0.15..1.6) times the
// farthest corner. Without stops, grey. None for a refused size.
std::optional<RgbaImage> render_custom_gradient(const orvel_app::scene::CustomGradient& gradient,
                                                uint32_t width, uint32_t height);

// The small picture that stands for a gradient background in the panels: the
// preset thumbnail when `gradient_id` is set, else the custom gradient (96 x 56,
// corners 16) when it has two stops or more, else the pair mesh of `color` and
// `color2` (96 x 96, corners 20). The last custom and the last pair swatch are
// kept, each in its own one-entry cache.
std::shared_ptr<const RgbaImage> gradient_swatch(const orvel_app::BackgroundStyle& background);

// How many swatches `gradient_swatch` has drawn (not taken from a cache), for
// tests and benchmarks.
uint64_t swatch_renders();

}  // namespace orvel_render::mesh_gradient
