// The background raster of a look: what the compositor stretches behind the
// card for a gradient, wallpaper or image background.
//
// Gradients come from the mesh and custom gradient renderers; the wallpaper
// packs are procedural (radial, vertical, stars from a seeded generator), the
// desktop's wallpapers and pictures are files decoded by our own codecs, which
// read each file's header (sides, pixel count, plausible file size) before
// they take any memory. No file a look names is ever handed to another
// program: a format without a decoder is a failed load, and the fill falls
// back to colours.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "app/document/background_style.hpp"
#include "render/look/rgba_image.hpp"
#include "render/look/wallpapers.hpp"

namespace orvel_render::bg_bake {

using look::RgbaImage;
using orvel_app::BackgroundStyle;

// The fallback colour of the bake, "#1C1C1E".
inline constexpr std::array<uint8_t, 3> kDefaultRgb{0x1C, 0x1C, 0x1E};

// "#RRGGBB" with any number of leading "#" (none too) and exactly six
// hexadecimal digits after them; anything else is `kDefaultRgb`.
std::array<uint8_t, 3> parse_rgb_or_default(std::string_view text);

// Procedural wallpaper styles.
enum class ProceduralStyle : uint8_t { Radial = 0, Vertical = 1, Stars = 2 };

// A wallpaper of the built-in packs.
struct PackWallpaper {
  orvel_app::WallpaperPack pack;
  std::string_view key;
  std::string_view color_a;
  std::string_view color_b;
  ProceduralStyle style;
};

// The 32 procedural wallpapers: eight each of the star, spring, sunset and
// radial packs, keys "0" to "7".
std::span<const PackWallpaper> pack_table();

// The row of `pack` and `key`; none when the pack has no such key.
const PackWallpaper* find_pack_wallpaper(orvel_app::WallpaperPack pack, std::string_view key);

// Choosing a pack is the look model's (`orvel_app::look::set_wallpaper_pack`).

// A raster of one colour, alpha 255.
std::optional<RgbaImage> solid_raster(std::string_view colour, uint32_t width, uint32_t height);

// Colour A at the centre (radial and stars) or the top (vertical) to colour B
// at the corners or the bottom; the star style adds white stars placed by a
// generator seeded from the size and the colours, so a wallpaper always shows
// the same stars.
std::optional<RgbaImage> procedural_wallpaper(ProceduralStyle style, std::string_view color_a,
                                              std::string_view color_b, uint32_t width, uint32_t height);

// A picture file fitted to width x height: `Cover` crops the middle of it to
// the canvas aspect, `Contain` shows it whole, centred on `fallback`. None when
// the file cannot be read or decoded.
std::optional<RgbaImage> load_wallpaper_image(const std::filesystem::path& path, uint32_t width,
                                              uint32_t height, orvel_app::ImageFit fit,
                                              std::array<uint8_t, 3> fallback);

// A decoded picture fitted as `load_wallpaper_image` fits its file.
std::optional<RgbaImage> fit_image(const RgbaImage& source, uint32_t width, uint32_t height,
                                   orvel_app::ImageFit fit, std::array<uint8_t, 3> fallback);

// A picture file scaled to fit within `max_side` (never enlarged), decoded
// off the UI thread for the panel's thumbnails. None when it cannot be read.
std::optional<RgbaImage> load_thumbnail(const std::filesystem::path& path, uint32_t max_side);

// The background blur: sigma = 48 x `blur` (held to 0..1) px; under 0.12
// nothing. Rasters longer than 960 px are blurred on a copy shrunk to 960 and
// scaled back, so the cost stays bounded.
RgbaImage apply_background_blur(RgbaImage raster, float blur);

// The fill without blur, by `fill`: gradient (preset, custom of two stops or
// more, else the colour pair), wallpaper (the pack's picture, the desktop's
// picture from `wallpapers` by key, the photo file; else the radial gradient
// of `color` to `color2`), image (the picture file; else solid `color`),
// transparent (all zero). Solid and blur fills have no raster.
std::optional<RgbaImage> render_fill(const BackgroundStyle& style, uint32_t width, uint32_t height,
                                     std::span<const SystemWallpaper> wallpapers);

// The background raster of a gradient, wallpaper or image fill at width x
// height (sides of 0 count as 1): the fill, blurred. None for other fills, and
// for a raster past `look::kMaxRasterPixels` or one memory cannot hold.
std::optional<RgbaImage> bake_background_rgba(const BackgroundStyle& style, uint32_t width, uint32_t height,
                                              std::span<const SystemWallpaper> wallpapers);
// The same with this system's wallpapers.
std::optional<RgbaImage> bake_background_rgba(const BackgroundStyle& style, uint32_t width, uint32_t height);

}  // namespace orvel_render::bg_bake
