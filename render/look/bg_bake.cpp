#include "render/look/bg_bake.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/work_pool.hpp"
#include "codecs/decode.hpp"
#include "render/look/mesh_gradient.hpp"
#include "render/look/resample.hpp"

namespace orvel_render::bg_bake {

namespace fs = std::filesystem;
using orvel_app::BackgroundFill;
using orvel_app::ImageFit;
using orvel_app::WallpaperPack;

namespace {

using WP = WallpaperPack;
using PS = ProceduralStyle;

constexpr PackWallpaper kPackTable[] = {
    {WP::Star, "0", "#0B1026", "#6C5CE7", PS::Stars},
    {WP::Star, "1", "#0F2027", "#2C5364", PS::Stars},
    {WP::Star, "2", "#2B0A3D", "#E056A0", PS::Stars},
    {WP::Star, "3", "#1A1200", "#F4A261", PS::Radial},
    {WP::Star, "4", "#0E2A3A", "#A8E6CF", PS::Radial},
    {WP::Star, "5", "#1A0A00", "#E85D04", PS::Radial},
    {WP::Star, "6", "#021824", "#48CAE4", PS::Radial},
    {WP::Star, "7", "#2D0A1A", "#FF8FA3", PS::Stars},
    {WP::Spring, "0", "#C6FFDD", "#FBD786", PS::Radial},
    {WP::Spring, "1", "#FAD0C4", "#FF9A9E", PS::Radial},
    {WP::Spring, "2", "#DCE35B", "#45B649", PS::Vertical},
    {WP::Spring, "3", "#A8E6CF", "#3DCCC7", PS::Radial},
    {WP::Spring, "4", "#FFECD2", "#FCB69F", PS::Vertical},
    {WP::Spring, "5", "#89F7FE", "#66A6FF", PS::Radial},
    {WP::Spring, "6", "#134E4A", "#84CC16", PS::Vertical},
    {WP::Spring, "7", "#FFF1EB", "#ACE0F9", PS::Radial},
    {WP::Sunset, "0", "#FF6B6B", "#556270", PS::Radial},
    {WP::Sunset, "1", "#E44D26", "#F16529", PS::Vertical},
    {WP::Sunset, "2", "#403B4A", "#E7E9BB", PS::Radial},
    {WP::Sunset, "3", "#F97316", "#FECACA", PS::Vertical},
    {WP::Sunset, "4", "#881337", "#FB7185", PS::Radial},
    {WP::Sunset, "5", "#7C2D12", "#FBBF24", PS::Vertical},
    {WP::Sunset, "6", "#1E1B4B", "#F472B6", PS::Radial},
    {WP::Sunset, "7", "#431407", "#FB923C", PS::Vertical},
    {WP::Radial, "0", "#FF6B6B", "#556270", PS::Radial},
    {WP::Radial, "1", "#C6FFDD", "#FBD786", PS::Radial},
    {WP::Radial, "2", "#2C3E50", "#4CA1AF", PS::Radial},
    {WP::Radial, "3", "#E44D26", "#F16529", PS::Radial},
    {WP::Radial, "4", "#614385", "#516395", PS::Radial},
    {WP::Radial, "5", "#DCE35B", "#45B649", PS::Radial},
    {WP::Radial, "6", "#403B4A", "#E7E9BB", PS::Radial},
    {WP::Radial, "7", "#1F1C2C", "#928DAB", PS::Radial},
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint8_t mix_byte(uint8_t a, uint8_t b, double t) {
  const double v = std::round(a + (static_cast<double>(b) - a) * t);
  return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

namespace codecs = orvel_codecs;

// The most pixels a picture is decoded to (the plain decoder's largest
// picture, 256 MiB): a larger one is reduced further, below the canvas's
// own resolution if need be.
constexpr uint64_t kMaxSourcePixels = uint64_t{codecs::kMaxDecodedSide} * codecs::kMaxDecodedSide;

// A picture decoded reduced to what it is shown at: large enough to cover
// `need_w` x `need_h` once scaled by `scale` of its sides (as the fit will
// scale it), within kMaxSourcePixels. Straight-alpha RGBA.
std::optional<RgbaImage> decode_file(const fs::path& path,
                                     const std::function<double(uint32_t w, uint32_t h)>& scale) {
  const auto factor = [&scale](const codecs::ImageHeader& header) {
    const double s = std::min(1.0, scale(header.width, header.height));
    const auto need = [s](uint32_t side) {
      return static_cast<uint32_t>(std::clamp(std::ceil(side * s), 1.0, static_cast<double>(side)));
    };
    return codecs::reduction_factor(header.width, header.height, need(header.width), need(header.height),
                                    kMaxSourcePixels);
  };
  auto decoded = codecs::decode_image_bgra_path_reduced(path, factor);
  if (!decoded || decoded->width == 0 || decoded->height == 0) return std::nullopt;
  if (!look::raster_size_ok(decoded->width, decoded->height)) return std::nullopt;
  RgbaImage img;
  img.width = decoded->width;
  img.height = decoded->height;
  img.pixels = std::move(decoded->pixels);
  if (img.pixels.size() < img.byte_count()) return std::nullopt;
  for (size_t i = 0; i < img.byte_count(); i += 4) std::swap(img.pixels[i], img.pixels[i + 2]);
  return img;
}

}  // namespace

std::array<uint8_t, 3> parse_rgb_or_default(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return kDefaultRgb;
  std::array<uint8_t, 3> out{};
  for (int i = 0; i < 3; ++i) {
    const int hi = hex_value(text[static_cast<size_t>(i) * 2]);
    const int lo = hex_value(text[static_cast<size_t>(i) * 2 + 1]);
    if (hi < 0 || lo < 0) return kDefaultRgb;
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::span<const PackWallpaper> pack_table() { return kPackTable; }

const PackWallpaper* find_pack_wallpaper(WallpaperPack pack, std::string_view key) {
  for (const PackWallpaper& w : kPackTable) {
    if (w.pack == pack && w.key == key) return &w;
  }
  return nullptr;
}

std::optional<RgbaImage> solid_raster(std::string_view colour, uint32_t width, uint32_t height) {
  auto img = look::make_raster(width, height);
  if (!img) return std::nullopt;
  const auto c = parse_rgb_or_default(colour);
  uint8_t* p = img->pixels.data();
  const size_t n = img->pixel_count();
  for (size_t i = 0; i < n; ++i, p += 4) {
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
    p[3] = 255;
  }
  return img;
}

std::optional<RgbaImage> procedural_wallpaper(ProceduralStyle style, std::string_view color_a,
                                              std::string_view color_b, uint32_t width, uint32_t height) {
  auto img = look::make_raster(width, height);
  if (!img) return std::nullopt;
  const auto a = parse_rgb_or_default(color_a);
  const auto b = parse_rgb_or_default(color_b);
  const double hw = width / 2.0;
  const double hh = height / 2.0;
  const double reach = std::sqrt(hw * hw + hh * hh);
  uint8_t* out = img->pixels.data();
  orvel_base::for_rows(0, height, uint64_t{width} * height, [&](int64_t y0, int64_t y1) {
    for (int64_t y = y0; y < y1; ++y) {
      uint8_t* row = out + static_cast<size_t>(y) * width * 4;
      const double vt = height > 1 ? static_cast<double>(y) / (height - 1) : 0.0;
      for (uint32_t x = 0; x < width; ++x) {
        double t = vt;
        if (style != ProceduralStyle::Vertical) {
          const double dx = x - hw;
          const double dy = static_cast<double>(y) - hh;
          t = std::min(std::sqrt(dx * dx + dy * dy) / reach, 1.0);
        }
        uint8_t* p = row + size_t{x} * 4;
        for (int c = 0; c < 3; ++c) p[c] = mix_byte(a[static_cast<size_t>(c)], b[static_cast<size_t>(c)], t);
        p[3] = 255;
      }
    }
  });
  if (style == ProceduralStyle::Stars) {
    // A seeded linear congruential generator (Knuth's MMIX constants), so the
    // same wallpaper at the same size always has the same stars.
    uint64_t n = uint64_t{width} * height / 40;
    if (n < 9) n = 8;
    uint64_t u = uint64_t{width} * 40503u + height + 17u * a[0] + 31u * b[2];
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t v = u * 6364136223846793005ull + 1;
      u = v * 6364136223846793005ull + 1;
      uint8_t* p = img->at(static_cast<uint32_t>(v % width), static_cast<uint32_t>(u % height));
      p[0] = p[1] = p[2] = 255;
    }
  }
  return img;
}

std::optional<RgbaImage> fit_image(const RgbaImage& src, uint32_t W, uint32_t H, ImageFit fit,
                                   std::array<uint8_t, 3> fallback) {
  if (src.width == 0 || src.height == 0 || W == 0 || H == 0) return std::nullopt;
  const double w = src.width;
  const double h = src.height;
  if (fit == ImageFit::Contain) {
    const double s = std::min(W / w, H / h);
    const auto sw = static_cast<uint32_t>(std::clamp(std::round(s * w), 1.0, static_cast<double>(W)));
    const auto sh = static_cast<uint32_t>(std::clamp(std::round(s * h), 1.0, static_cast<double>(H)));
    auto scaled = look::resample_triangle(src, sw, sh);
    if (!scaled) return std::nullopt;
    auto canvas = look::make_raster(W, H);
    if (!canvas) return std::nullopt;
    uint8_t* p = canvas->pixels.data();
    for (size_t i = 0; i < canvas->pixel_count(); ++i, p += 4) {
      p[0] = fallback[0];
      p[1] = fallback[1];
      p[2] = fallback[2];
      p[3] = 255;
    }
    const uint32_t ox = (W - sw) / 2;
    const uint32_t oy = (H - sh) / 2;
    for (uint32_t y = 0; y < sh; ++y) {
      const uint8_t* s = scaled->at(0, y);
      uint8_t* d = canvas->at(ox, oy + y);
      for (uint32_t x = 0; x < sw; ++x, s += 4, d += 4) {
        const unsigned al = s[3];
        for (int c = 0; c < 3; ++c)
          d[c] = static_cast<uint8_t>((s[c] * al + d[c] * (255u - al) + 127u) / 255u);
        d[3] = 255;
      }
    }
    return canvas;
  }
  const double r = static_cast<double>(W) / H;
  if (!std::isfinite(r) || r <= 0.0) return look::resample_triangle(src, W, H);
  uint32_t cw = src.width;
  uint32_t ch = src.height;
  if (r < w / h) {
    cw = static_cast<uint32_t>(std::clamp(std::round(r * h), 1.0, w));
  } else {
    ch = static_cast<uint32_t>(std::clamp(std::round(w / r), 1.0, h));
  }
  if (cw == src.width && ch == src.height) return look::resample_triangle(src, W, H);
  auto part = look::crop(src, (src.width - cw) / 2, (src.height - ch) / 2, cw, ch);
  if (!part) return std::nullopt;
  return look::resample_triangle(*part, W, H);
}

std::optional<RgbaImage> load_wallpaper_image(const fs::path& path, uint32_t width, uint32_t height,
                                              ImageFit fit, std::array<uint8_t, 3> fallback) {
  if (!look::raster_size_ok(width, height)) return std::nullopt;
  const auto src = decode_file(path, [&](uint32_t w, uint32_t h) {
    const double sx = static_cast<double>(width) / w;
    const double sy = static_cast<double>(height) / h;
    return fit == ImageFit::Contain ? std::min(sx, sy) : std::max(sx, sy);
  });
  if (!src) return std::nullopt;
  return fit_image(*src, width, height, fit, fallback);
}

std::optional<RgbaImage> load_thumbnail(const fs::path& path, uint32_t max_side) {
  if (max_side == 0) return std::nullopt;
  const auto src = decode_file(
      path, [max_side](uint32_t w, uint32_t h) { return static_cast<double>(max_side) / std::max(w, h); });
  if (!src) return std::nullopt;
  const double s = std::min(1.0, static_cast<double>(max_side) / std::max(src->width, src->height));
  const auto w = static_cast<uint32_t>(std::max(1.0, std::round(src->width * s)));
  const auto h = static_cast<uint32_t>(std::max(1.0, std::round(src->height * s)));
  return look::resample_triangle(*src, w, h);
}

RgbaImage apply_background_blur(RgbaImage raster, float blur) {
  const float b = std::isnan(blur) ? 0.0f : std::clamp(blur, 0.0f, 1.0f);
  const float sigma = b * 48.0f;
  if (sigma < 0.12f || raster.width == 0 || raster.height == 0) return raster;
  const uint32_t longer = std::max(raster.width, raster.height);
  if (longer <= 960) return look::gaussian_blur(std::move(raster), sigma);
  const double c = 960.0 / longer;
  const auto sw = static_cast<uint32_t>(std::max(std::round(c * raster.width), 1.0));
  const auto sh = static_cast<uint32_t>(std::max(std::round(c * raster.height), 1.0));
  auto small = look::resample_triangle(raster, sw, sh);
  if (!small) return raster;
  const RgbaImage blurred =
      look::gaussian_blur(std::move(*small), std::max(sigma * static_cast<float>(c), 0.4f));
  auto back = look::resample_triangle(blurred, raster.width, raster.height);
  return back ? std::move(*back) : std::move(raster);
}

std::optional<RgbaImage> render_fill(const BackgroundStyle& style, uint32_t width, uint32_t height,
                                     std::span<const SystemWallpaper> wallpapers) {
  switch (style.fill) {
    case BackgroundFill::Gradient:
      if (style.gradient_id) return mesh_gradient::render_preset(*style.gradient_id, width, height);
      if (!style.custom_gradient || style.custom_gradient->stops.size() < 2) {
        return mesh_gradient::render_pair_mesh(style.color, style.color2, width, height);
      }
      return mesh_gradient::render_custom_gradient(*style.custom_gradient, width, height);
    case BackgroundFill::Wallpaper: {
      const auto fallback = parse_rgb_or_default(style.color);
      std::optional<RgbaImage> raster;
      switch (style.wallpaper_pack) {
        case WP::Macos: {
          // A look that names no picture the desktop has (choosing the pack
          // names none) shows one the scan found, the same one every time.
          const SystemWallpaper* w = find_wallpaper(wallpapers, style.wallpaper_key.value_or(""));
          if (w == nullptr)
            w = pick_wallpaper(wallpapers, style.wallpaper_key.value_or(style.color + style.color2));
          if (w != nullptr) raster = load_wallpaper_image(w->image, width, height, style.image_fit, fallback);
          break;
        }
        case WP::Unsplash:
          if (style.wallpaper)
            raster = load_wallpaper_image(*style.wallpaper, width, height, style.image_fit, fallback);
          break;
        default:
          if (const PackWallpaper* p =
                  find_pack_wallpaper(style.wallpaper_pack, style.wallpaper_key.value_or(""))) {
            raster = procedural_wallpaper(p->style, p->color_a, p->color_b, width, height);
          }
          break;
      }
      if (!raster)
        raster = procedural_wallpaper(ProceduralStyle::Radial, style.color, style.color2, width, height);
      return raster;
    }
    case BackgroundFill::Image: {
      if (!style.wallpaper) return solid_raster(style.color, width, height);
      auto raster = load_wallpaper_image(*style.wallpaper, width, height, style.image_fit,
                                         parse_rgb_or_default(style.color));
      return raster ? std::move(raster) : solid_raster(style.color, width, height);
    }
    case BackgroundFill::Transparent:
      return look::make_raster(width, height);
    default:
      return std::nullopt;
  }
}

std::optional<RgbaImage> bake_background_rgba(const BackgroundStyle& style, uint32_t width, uint32_t height,
                                              std::span<const SystemWallpaper> wallpapers) {
  if (style.fill != BackgroundFill::Gradient && style.fill != BackgroundFill::Wallpaper &&
      style.fill != BackgroundFill::Image) {
    return std::nullopt;
  }
  auto raster = render_fill(style, std::max(width, 1u), std::max(height, 1u), wallpapers);
  if (!raster) return std::nullopt;
  return apply_background_blur(std::move(*raster), style.blur);
}

std::optional<RgbaImage> bake_background_rgba(const BackgroundStyle& style, uint32_t width, uint32_t height) {
  // Only the desktop pack needs the scan; other looks never pay for it.
  const bool desktop =
      style.fill == BackgroundFill::Wallpaper && style.wallpaper_pack == orvel_app::WallpaperPack::Macos;
  return bake_background_rgba(style, width, height,
                              desktop ? system_wallpapers() : std::span<const SystemWallpaper>{});
}

}  // namespace orvel_render::bg_bake
