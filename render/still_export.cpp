#include "render/still_export.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "base/work_pool.hpp"
#include "render/export_errors.hpp"
#include "render/png_writer.hpp"

namespace orvel_render::export_ {

namespace {

using native::kErrorBufferSize;
using native::kMaxTextureSide;

// 4 x w x h, saturated: sizes come from callers and must not wrap around.
uint64_t bgra_bytes(uint64_t w, uint64_t h) {
  if (w == 0 || h == 0) return 0;
  if (w > std::numeric_limits<uint64_t>::max() / 4 / h) return std::numeric_limits<uint64_t>::max();
  return 4 * w * h;
}

std::string mismatch(const char* what, uint64_t got, uint64_t expected) {
  return std::string(what) + " buffer size mismatch: got " + std::to_string(got) + ", expected " +
         std::to_string(expected);
}

// BGRA rows made for a band (resampled screen rows, a swapped background).
// Not zero-filled: every byte is written when the block is made, on every
// core, as blocks hold tens of megabytes. The block is kept from band to
// band, so fresh memory is touched only once.
struct Slice {
  std::unique_ptr<uint8_t[]> bgra;
  size_t capacity = 0;  // bytes allocated
  uint32_t width = 0;
  uint32_t height = 0;

  size_t bytes() const { return size_t{width} * height * 4; }
  std::span<const uint8_t> view() const { return {bgra.get(), bytes()}; }
  void reshape(uint32_t w, uint32_t h) {
    const size_t need = size_t{w} * h * 4;
    if (need > capacity) {
      bgra.reset();  // the old block goes before the new one comes
      bgra.reset(new uint8_t[need]);
      capacity = need;
    }
    width = w;
    height = h;
  }
};

void for_rows(uint32_t rows, const std::function<void(size_t, size_t)>& fn) {
  orvel_base::WorkPool::shared().parallel_for(rows, 256, fn);
}

// The vertical gradient of the whole output over the rows of one band: the
// pass mixes bg0 to bg1 linearly down the band, so a band whose ends are the
// whole gradient's colours at its first and last row edge continues it
// exactly, with no seam and no picture to bake.
void continue_gradient(const Uniforms& whole, uint32_t full_height, uint32_t y0, uint32_t rows,
                       Uniforms& band) {
  const auto at = [&](double y) {
    const double t = std::min(y / full_height, 1.0);
    const Float4 a = whole.bg0;
    const Float4 b = whole.bg1;
    return Float4{static_cast<float>(a.x + (b.x - a.x) * t), static_cast<float>(a.y + (b.y - a.y) * t),
                  static_cast<float>(a.z + (b.z - a.z) * t), static_cast<float>(a.w + (b.w - a.w) * t)};
  };
  band.bg0 = at(y0);
  band.bg1 = at(static_cast<double>(y0) + rows);
}

// Rows [first, last) of a BGRA image into `s`, resampled to at most kMaxTextureSide
// rows by taking, for row i, source row first + floor(i x rows / limit).
void slice_rows(std::span<const uint8_t> image, uint32_t width, uint32_t first, uint32_t last, Slice& s) {
  const uint64_t rows = last - first;
  s.reshape(width, static_cast<uint32_t>(std::min<uint64_t>(rows, kMaxTextureSide)));
  const size_t row_bytes = size_t{width} * 4;
  for_rows(s.height, [&](size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) {
      const uint64_t src = first + (rows > kMaxTextureSide ? uint64_t{i} * rows / kMaxTextureSide : i);
      std::memcpy(s.bgra.get() + row_bytes * i, image.data() + row_bytes * src, row_bytes);
    }
  });
}

// Output rows around a band whose screen pixels the band may still read:
// the soft card edge, and the mosaic, blur and motion taps of the card
// (at most about 64 px away).
constexpr double kSliceMargin = 64.0;

// The band's screen texture when the screen image is too tall to upload
// whole, and the record adjusted to it. The card keeps its whole geometry,
// so its corners, shadow, chrome and overlays are drawn exactly as in one
// pass; only the texture holds fewer rows, and every fraction of the screen
// image in the record (crop, cursor, click) is re-expressed in the slice.
// The screen image a band's engine takes: rows of the request's image (no
// copy when they fit the limit) or `slice`.
struct BandScreen {
  std::span<const uint8_t> bgra;
  uint32_t width = 0;
  uint32_t height = 0;
};

BandScreen view_of(const Slice& slice) { return {slice.view(), slice.width, slice.height}; }

BandScreen band_screen(const StillRequest& r, uint32_t y0, uint32_t n, Uniforms& band, Slice& slice) {
  const Float4 v = r.uniforms.video_rect;
  const double vy = v.y;
  const double vh = v.w;
  const double sh = r.screen_height;
  const bool whole_card_sampled = r.uniforms.tail0 == 1 || r.uniforms.cinematic.w >= 0.5f;
  if (whole_card_sampled) {
    // The loupe shows the whole image, and a tilted card's rows do not
    // follow output rows: the whole image, resampled to the row limit,
    // keeps every fraction as it is.
    if (slice.width == 0)
      slice_rows(r.screen, r.screen_width, 0, r.screen_height, slice);  // the same for every band
    return view_of(slice);
  }

  const double a = std::max(static_cast<double>(y0) - kSliceMargin, vy);
  const double b = std::min(static_cast<double>(y0) + n + kSliceMargin, vy + vh);
  if (b <= a || std::min<double>(v.z, vh) < 1.0 || r.screen_width == 0) {
    // No screen pixel can show in this band: one transparent pixel.
    slice.reshape(1, 1);
    std::memset(slice.bgra.get(), 0, 4);
    return view_of(slice);
  }
  // The image rows that output rows a..b show through the request's crop.
  const Float4 crop = r.uniforms.crop_uv;
  const auto image_row = [&](double y) {
    return std::clamp(crop.y + (y - vy) / std::max(vh, 1.0) * crop.w, 0.0, 1.0) * sh;
  };
  uint32_t r0 = static_cast<uint32_t>(std::floor(image_row(a)));
  uint32_t r1 = static_cast<uint32_t>(std::min(sh, std::ceil(image_row(b))));
  r1 = std::max(r1, r0 + 1);
  r0 = std::min(r1 - 1, r0);
  // One extra row on each side for the bilinear filter.
  const uint32_t s = r0 == 0 ? 0 : r0 - 1;
  const uint32_t e = std::min(r.screen_height, r1 + 1);
  const double rows = e - s;

  // An image fraction f becomes (f x sh - s) / rows in the slice.
  const auto to_slice = [&](float f) { return static_cast<float>((double{f} * sh - s) / rows); };
  const auto scale = static_cast<float>(sh / rows);
  band.crop_uv.y = to_slice(crop.y);
  band.crop_uv.w = crop.w * scale;
  band.cursor.y = to_slice(r.uniforms.cursor.y);
  band.cursor.w = to_slice(r.uniforms.cursor.w);
  band.motion.y = to_slice(r.uniforms.motion.y);
  band.motion.w = r.uniforms.motion.w * scale;
  if (e - s > kMaxTextureSide) {
    slice_rows(r.screen, r.screen_width, s, e, slice);
    return view_of(slice);
  }
  // The rows are contiguous in the request's image, and the engine reads
  // them in place.
  const size_t row_bytes = size_t{r.screen_width} * 4;
  return {std::span<const uint8_t>(r.screen).subspan(row_bytes * s, row_bytes * (e - s)), r.screen_width,
          e - s};
}

std::expected<std::vector<uint8_t>, std::string> still_pixels(const StillRequest& r) {
  const uint32_t W = r.out_width;
  const uint32_t H = r.out_height;
  const uint32_t sw = r.screen_width;
  const uint32_t sh = r.screen_height;
  const uint64_t screen_bytes = bgra_bytes(sw, sh);
  if (r.screen.size() != screen_bytes)
    return std::unexpected(mismatch("screen", r.screen.size(), screen_bytes));
  if (W == 0 || H == 0) return std::unexpected(std::string("invalid still output size"));
  if (sw > kMaxTextureSide || W > kMaxTextureSide) {
    return std::unexpected("still export over texture limit: out " + std::to_string(W) + "x" +
                           std::to_string(H) + ", screen " + std::to_string(sw) + "x" + std::to_string(sh) +
                           " (max " + std::to_string(kMaxTextureSide) + " width)");
  }

  std::vector<uint8_t> out(bgra_bytes(W, H), 0);
  if (sh <= kMaxTextureSide && H <= kMaxTextureSide) {
    auto renderer = StillRenderer::open(W, H);
    if (!renderer) return std::unexpected(renderer.error());
    if (r.background) {
      if (auto set = renderer->set_background(*r.background, r.background_width, r.background_height); !set) {
        return std::unexpected(set.error());
      }
    }
    if (auto drawn = renderer->render_pixels(r.screen, sw, sh, r.uniforms, out); !drawn) {
      return std::unexpected(drawn.error());
    }
    return out;
  }

  if (r.background && (r.background_width != W || r.background_height != H)) {
    return std::unexpected(std::string("still export over texture limit requires background at output size"));
  }
  if (r.background && r.background->size() != bgra_bytes(W, H)) {
    return std::unexpected(mismatch("background", r.background->size(), bgra_bytes(W, H)));
  }
  Slice slice;  // the band's screen rows, when the image is too tall to upload whole
  for (uint32_t y0 = 0; y0 < H; y0 += kBandRows) {
    const uint32_t n = std::min(H - y0, kBandRows);
    Uniforms band = r.uniforms;
    band.out_size.y = static_cast<float>(n);
    band.pip_rect.y -= static_cast<float>(y0);
    band.video_rect.y -= static_cast<float>(y0);

    std::span<const uint8_t> screen = r.screen;
    uint32_t screen_w = sw;
    uint32_t screen_h = sh;
    if (sh > kMaxTextureSide) {
      const BandScreen rows = band_screen(r, y0, n, band, slice);
      screen = rows.bgra;
      screen_w = rows.width;
      screen_h = rows.height;
    }

    auto renderer = StillRenderer::open(W, n);
    if (!renderer) return std::unexpected(renderer.error());
    if (r.background) {
      const size_t row_bytes = size_t{W} * 4;
      const auto rows = std::span<const uint8_t>(*r.background).subspan(row_bytes * y0, row_bytes * n);
      if (auto set = renderer->set_background(rows, W, n); !set) return std::unexpected(set.error());
    } else if (r.uniforms.bg_fill == 1) {
      continue_gradient(r.uniforms, H, y0, n, band);
    }
    const auto rows = std::span<uint8_t>(out).subspan(size_t{W} * 4 * y0, size_t{W} * 4 * n);
    if (auto drawn = renderer->render_pixels(screen, screen_w, screen_h, band, rows); !drawn) {
      return std::unexpected(drawn.error());
    }
  }
  return out;
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> try_still_pixels(const StillRequest& request) {
  try {
    return still_pixels(request);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("still export out of memory"));
  }
}

std::expected<StillRenderer, std::string> StillRenderer::open(uint32_t width, uint32_t height) {
  char error[kErrorBufferSize] = {};
  native::OrvelStillEngineImpl* engine = native::orvel_still_open(width, height, error, sizeof error);
  if (engine == nullptr) return std::unexpected(native_error_text(error));
  return StillRenderer(engine, width, height);
}

StillRenderer::StillRenderer(StillRenderer&& other) noexcept
    : engine_(std::exchange(other.engine_, nullptr)), width_(other.width_), height_(other.height_) {}

StillRenderer& StillRenderer::operator=(StillRenderer&& other) noexcept {
  if (this != &other) {
    native::orvel_still_close(engine_);
    engine_ = std::exchange(other.engine_, nullptr);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

StillRenderer::~StillRenderer() { native::orvel_still_close(engine_); }

std::expected<void, std::string> StillRenderer::set_background(std::span<const uint8_t> rgba, uint32_t width,
                                                               uint32_t height) {
  const uint64_t expected = bgra_bytes(width, height);
  if (rgba.size() != expected) {
    return std::unexpected("background buffer size mismatch: got " + std::to_string(rgba.size()) +
                           ", expected " + std::to_string(expected));
  }
  // The engine takes BGRA: a copy with red and blue swapped.
  Slice bgra;
  bgra.reshape(width, height);
  const size_t row_bytes = size_t{width} * 4;
  for_rows(height, [&](size_t y0, size_t y1) {
    const uint8_t* in = rgba.data() + y0 * row_bytes;
    uint8_t* out = bgra.bgra.get() + y0 * row_bytes;
    for (size_t i = 0; i < (y1 - y0) * row_bytes; i += 4) {
      uint32_t v;
      std::memcpy(&v, in + i, 4);
      v = (v & 0xff00ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16);
      std::memcpy(out + i, &v, 4);
    }
  });
  return set_background_bgra(bgra.view(), width, height);
}

std::expected<void, std::string> StillRenderer::set_background_bgra(std::span<const uint8_t> bgra,
                                                                    uint32_t width, uint32_t height) {
  char error[kErrorBufferSize] = {};
  if (native::orvel_still_set_background(engine_, bgra.data(), width, height, error, sizeof error) != 0) {
    return std::unexpected(native_error_text(error));
  }
  return {};
}

std::expected<void, std::string> StillRenderer::render_pixels(std::span<const uint8_t> screen,
                                                              uint32_t screen_width, uint32_t screen_height,
                                                              const Uniforms& uniforms,
                                                              std::span<uint8_t> out) {
  const uint64_t screen_bytes = bgra_bytes(screen_width, screen_height);
  if (screen.size() != screen_bytes) return std::unexpected(mismatch("frame", screen.size(), screen_bytes));
  const uint64_t out_bytes = bgra_bytes(width_, height_);
  if (out.size() != out_bytes) return std::unexpected(mismatch("still readback", out.size(), out_bytes));
  char error[kErrorBufferSize] = {};
  if (native::orvel_still_render_pixels(engine_, screen.data(), screen_width, screen_height, &uniforms,
                                        out.data(), error, sizeof error) != 0) {
    return std::unexpected(native_error_text(error));
  }
  return {};
}

std::expected<void, std::string> write_png(const std::filesystem::path& path, std::span<const uint8_t> bgra,
                                           uint32_t width, uint32_t height) {
  const uint64_t expected = bgra_bytes(width, height);
  if (bgra.size() != expected) return std::unexpected(mismatch("frame", bgra.size(), expected));
  auto c_path = path_to_c_string(path);
  if (!c_path) return std::unexpected(c_path.error());
  char error[kErrorBufferSize] = {};
  if (native::orvel_png_write(c_path->c_str(), bgra.data(), width, height, error, sizeof error) != 0) {
    return std::unexpected(native_error_text(error));
  }
  return {};
}

std::expected<std::string, std::string> path_to_c_string(const std::filesystem::path& path) {
  // File names here are bytes: they pass unchanged, so the file written is
  // the one named, even when its name is not valid UTF-8.
  std::string text = path.native();
  if (text.find('\0') != std::string::npos) return std::unexpected(std::string("path contains a NUL byte"));
  return text;
}

}  // namespace orvel_render::export_
