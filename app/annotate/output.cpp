#include "app/annotate/output.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "app/annotate/hit_test.hpp"
#include "app/annotate/pending_hiding.hpp"
#include "app/document/layer_edit.hpp"
#include "app/document/shot_package.hpp"
#include "app/raster/burn_in.hpp"
#include "app/raster/layers.hpp"
#include "base/huge_pages.hpp"
#include "base/work_pool.hpp"
#include "codecs/codecs.hpp"
#include "codecs/png.hpp"

namespace orvel_app::annotate {

namespace {

constexpr float kMaxCornerRadius = 48.0f;

// Corner radii grow with the image past 1600 px on its long side.
float corner_factor(uint32_t w, uint32_t h) {
  return std::max(static_cast<float>(std::max({w, h, 1u})) / 1600.0f, 1.0f);
}

// How much of the pixel centre (px, py) lies inside a w x h box with
// corners rounded by r, one pixel of anti-aliasing wide.
float rounded_box_cover(float px, float py, float w, float h, float r) {
  const float hx = w / 2.0f, hy = h / 2.0f;
  r = std::clamp(r, 0.0f, std::min(hx, hy));
  const float qx = std::abs(px - hx) - (hx - r), qy = std::abs(py - hy) - (hy - r);
  const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  const float d = outside + std::min(std::max(qx, qy), 0.0f) - r;
  return std::clamp(0.5f - d, 0.0f, 1.0f);
}

// Row `y` of `drawn` (the card's row, w pixels) over the card's row in
// `out`, kept to the card's rounded rectangle (w x h, corners of `radius`).
void blend_card_row(uint8_t* out, const uint8_t* drawn, uint32_t y, uint32_t w, uint32_t h, float radius) {
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float py = static_cast<float>(y) + 0.5f;
  const float r = std::clamp(radius, 0.0f, std::min(fw, fh) / 2.0f);
  // Between the corners every pixel centre of the row lies on the card.
  if (std::abs(py - fh / 2.0f) - (fh / 2.0f - r) <= 0.0f) {
    std::memcpy(out, drawn, size_t{w} * 4);
    return;
  }
  for (uint32_t x = 0; x < w; ++x, out += 4, drawn += 4) {
    const float a = rounded_box_cover(static_cast<float>(x) + 0.5f, py, fw, fh, radius);
    if (a >= 1.0f) {
      std::memcpy(out, drawn, 4);
    } else if (a > 0.0f) {
      for (int k = 0; k < 4; ++k)
        out[k] = static_cast<uint8_t>(std::lround(a * drawn[k] + (1.0f - a) * out[k]));
    }
  }
}

// The card's place on a canvas in whole pixels, and the layers mapped onto it.
struct CardLayers {
  uint32_t x0 = 0, y0 = 0, w = 0, h = 0;  // the card's pixels on the canvas
  uint32_t ref_w = 1, ref_h = 1;          // the shot the layers were placed on
  float radius = 0.0f;
  LayerList mapped;
};

// None when the card covers no pixel.
std::optional<CardLayers> card_layers(uint32_t canvas_w, uint32_t canvas_h, const std::array<float, 4>& card,
                                      float card_radius, const LayerList& layers,
                                      const ShotTransform& transform, uint32_t img_w, uint32_t w0,
                                      uint32_t h0) {
  const float cw = static_cast<float>(canvas_w), ch = static_cast<float>(canvas_h);
  const auto edge = [](float v, float size) {
    return static_cast<uint32_t>(std::clamp(std::round(v * size), 0.0f, size));
  };
  const uint32_t x0 = edge(card[0], cw), y0 = edge(card[1], ch);
  const uint32_t x1 = edge(card[0] + card[2], cw), y1 = edge(card[1] + card[3], ch);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  CardLayers c{x0, y0, x1 - x0, y1 - y0, std::max(w0, 1u), std::max(h0, 1u), card_radius, {}};
  c.mapped = shot_annotate::remap_layers_to_canvas(layers, OverlayRect{0.0f, 0.0f, 1.0f, 1.0f}, transform,
                                                   static_cast<float>(img_w), static_cast<float>(c.w));
  return c;
}

// The layers of `band` drawn into the canvas rows at `rows` (canvas_w
// pixels each), which hold the card's rows of the band, clipped to the
// card's rounded rectangle.
void draw_band_on_card(const CardLayers& c, const shot_annotate::LayerBand& band, uint32_t canvas_w,
                       uint8_t* rows, std::vector<uint8_t>& band_px) {
  const auto first = static_cast<uint32_t>(band.rows.first);
  const auto count = static_cast<uint32_t>(band.rows.end - band.rows.first);
  const size_t stride = size_t{c.w} * 4;
  const auto card_row = [&](uint32_t r) { return rows + (size_t{r} * canvas_w + c.x0) * 4; };
  band_px.resize(stride * count);
  for (uint32_t r = 0; r < count; ++r) std::memcpy(&band_px[r * stride], card_row(r), stride);
  shot_annotate::composite_layers_band(band_px, first, c.w, c.h, band.layers, c.ref_w, c.ref_h, c.w);
  for (uint32_t r = 0; r < count; ++r)
    blend_card_row(card_row(r), &band_px[r * stride], first + r, c.w, c.h, c.radius);
}

// Draws `layers` (placed on the w0 x h0 shot, turned by `transform` into the
// img_w wide picture the card shows) into the card of `canvas`, clipped to
// the card's rounded rectangle. Only the rows the layers reach are drawn and
// put back; a spotlight, which dims the whole card, draws it all.
void draw_layers_on_card(std::vector<uint8_t>& pixels, const LookFunctions::Canvas& canvas,
                         const LayerList& layers, const ShotTransform& transform, uint32_t img_w, uint32_t w0,
                         uint32_t h0) {
  if (pixels.size() < size_t{canvas.width} * canvas.height * 4) return;
  const std::optional<CardLayers> c = card_layers(canvas.width, canvas.height, canvas.card,
                                                  canvas.card_radius, layers, transform, img_w, w0, h0);
  if (!c) return;
  const uint32_t w = c->w, h = c->h;
  const size_t stride = size_t{w} * 4;
  const auto card_row = [&](uint32_t y) { return &pixels[(size_t{c->y0 + y} * canvas.width + c->x0) * 4]; };
  const std::optional<std::vector<shot_annotate::LayerBand>> bands =
      shot_annotate::plan_layer_bands(c->mapped, w, h, c->ref_w, c->ref_h, w);
  if (!bands) {
    std::vector<uint8_t> card(stride * h);
    for (uint32_t y = 0; y < h; ++y) std::memcpy(&card[y * stride], card_row(y), stride);
    const std::vector<uint8_t> drawn =
        shot_annotate::burn_in_scaled(std::span<const uint8_t>(card), w, h, c->mapped, c->ref_w, c->ref_h, w);
    for (uint32_t y = 0; y < h; ++y)
      blend_card_row(card_row(y), &drawn[y * stride], y, w, h, canvas.card_radius);
    return;
  }
  std::vector<uint8_t> band_px;
  for (const shot_annotate::LayerBand& band : *bands) {
    uint8_t* rows = &pixels[size_t{c->y0 + static_cast<uint32_t>(band.rows.first)} * canvas.width * 4];
    draw_band_on_card(*c, band, canvas.width, rows, band_px);
  }
}

}  // namespace

void keep_layers_on_card(std::span<uint8_t> drawn, std::span<const uint8_t> under, uint32_t width,
                         uint32_t height, const std::array<float, 4>& card, float card_radius) {
  keep_band_on_card(drawn, 0, under, width, height, card, card_radius);
}

void keep_band_on_card(std::span<uint8_t> drawn, uint32_t first_row, std::span<const uint8_t> under,
                       uint32_t width, uint32_t height, const std::array<float, 4>& card, float card_radius) {
  const size_t stride = size_t{width} * 4;
  if (width == 0 || first_row >= height || under.size() < stride * height) return;
  const uint32_t rows = static_cast<uint32_t>(std::min<size_t>(drawn.size() / stride, height - first_row));
  const float cx = card[0] * static_cast<float>(width), cy = card[1] * static_cast<float>(height);
  const float cw = card[2] * static_cast<float>(width), ch = card[3] * static_cast<float>(height);
  const float hx = cw / 2.0f, hy = ch / 2.0f;
  const float r = std::clamp(card_radius, 0.0f, std::max(std::min(hx, hy), 0.0f));
  // A centre at most this far past the straight edges' inner lines is wholly
  // on the card and keeps its layers.
  const float inside = std::min(0.0f, r - 0.5f);
  for (uint32_t j = 0; j < rows; ++j) {
    const uint32_t y = first_row + j;
    uint8_t* out = &drawn[size_t{j} * stride];
    const uint8_t* bare = &under[size_t{y} * stride];
    const float py = static_cast<float>(y) + 0.5f - cy;
    const bool row_inside = std::abs(py - hy) - (hy - r) <= inside;
    const auto on_card = [&](uint32_t x) {
      return row_inside && std::abs(static_cast<float>(x) + 0.5f - cx - hx) - (hx - r) <= inside;
    };
    const auto keep = [&](uint32_t x) {
      const float a = rounded_box_cover(static_cast<float>(x) + 0.5f - cx, py, cw, ch, card_radius);
      if (a >= 1.0f) return;
      uint8_t* o = out + size_t{x} * 4;
      const uint8_t* u = bare + size_t{x} * 4;
      for (int k = 0; k < 4; ++k)
        o[k] = static_cast<uint8_t>(std::lround(a * static_cast<float>(o[k]) + (1.0f - a) * u[k]));
    };
    // The pixels wholly on the card lie in one run of the row; only those
    // beside it are weighed.
    uint32_t x = 0;
    for (; x < width && !on_card(x); ++x) keep(x);
    for (uint32_t e = width; e > x && !on_card(e - 1); --e) keep(e - 1);
  }
}

float effective_radius(const Look& look) {
  return look.background ? look.background->canvas_radius : look.canvas_radius;
}

OutputSnapshot take_output_snapshot(const EditorModel& m) {
  OutputSnapshot s;
  s.base = m.shot;
  if (!m.image_overlays.empty())
    s.overlays = std::make_shared<const std::vector<ShotImageOverlay>>(image_overlays_live(m));
  // The window takes an output once every mosaic has grown to the words it
  // touches; one taken before (the editor going away) hides the lines they
  // touch whole: an output never shows a word half hidden.
  s.layers = settled_layers(m);
  s.background = m.look.background;
  s.output_size = m.look.output_size;
  s.watermark = m.look.watermark;
  s.transform = m.look.transform;
  s.radius = effective_radius(m.look);
  s.shot3d = m.look.shot3d;
  return s;
}

OutputSnapshot package_snapshot(const LoadedShotPackage& package) {
  const ShotPackageProject& project = package.project;
  OutputSnapshot s;
  s.base.pixels = std::make_shared<const std::vector<uint8_t>>(package.base_image);
  s.base.width = package.base_width;
  s.base.height = package.base_height;
  s.base.rect = project.meta.capture_rect.value_or(CaptureRect{});
  if (!package.overlays.empty())
    s.overlays = std::make_shared<const std::vector<ShotImageOverlay>>(package.overlays);
  s.layers = std::make_shared<const LayerList>(project.elements);
  const Look look = look_of_package(package);
  s.background = look.background;
  s.output_size = look.output_size;
  s.watermark = look.watermark;
  s.transform = look.transform;
  s.radius = effective_radius(look);
  s.shot3d = look.shot3d;
  return s;
}

BaseImage output_base(const OutputSnapshot& s) {
  if (!s.overlays || s.overlays->empty() || !s.base.complete()) return s.base;
  std::vector<uint8_t> px =
      orvel_base::huge_page_copy(s.base.pixels->data(), s.base.pixels->data() + s.base.pixels->size());
  shot_image_overlay::composite_image_overlays(px, s.base.width, s.base.height, *s.overlays, s.hide_overlays,
                                               s.full_opacity, 1.0f);
  BaseImage out = s.base;
  out.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(px));
  return out;
}

namespace {

// The shot a flat look frames: turned and watermarked as the snapshot asks;
// an unturned shot without a watermark is read where it lies.
struct FramedShot {
  ShotTransform::Applied img;
  std::span<const uint8_t> pixels;
};
FramedShot framed_shot(const OutputSnapshot& s, const BaseImage& base, shot_annotate::DigitalMark digital) {
  FramedShot f{{{}, base.width, base.height}, *base.pixels};
  if (!s.transform.is_identity() || s.watermark) {
    f.img = s.transform.apply_bgra(*base.pixels, base.width, base.height);
    if (s.watermark)
      shot_annotate::burn_watermark(f.img.pixels, f.img.width, f.img.height, *s.watermark, digital);
    f.pixels = f.img.pixels;
  }
  return f;
}

// `compose_output` over the base `output_base` made of the snapshot.
std::optional<ComposedImage> compose_over(const OutputSnapshot& s, const BaseImage& base,
                                          const LookFunctions& look, shot_annotate::DigitalMark digital) {
  if (base.width == 0 || base.height == 0 || !base.complete()) return std::nullopt;
  const uint32_t w0 = base.width;
  const uint32_t h0 = base.height;
  static const LayerList kNoLayers;
  const LayerList& layers = s.layers ? *s.layers : kNoLayers;
  auto watermark = [&](ShotTransform::Applied& img) {
    if (s.watermark) shot_annotate::burn_watermark(img.pixels, img.width, img.height, *s.watermark, digital);
  };

  if (s.background && !s.shot3d) {
    // The flat look: the watermark belongs to the shot and goes under the
    // background's frame; the layers are drawn over the card afterwards, at
    // the card's size, and clipped to it as the canvas shows them: nothing
    // reaches the padding, and a spotlight dims the shot only.
    FramedShot framed = framed_shot(s, base, digital);
    const ShotTransform::Applied& img = framed.img;
    const std::span<const uint8_t> shot = framed.pixels;
    if (!look.compose) return std::nullopt;
    std::optional<LookFunctions::Canvas> canvas =
        look.compose(shot, img.width, img.height, s.background, s.output_size, std::nullopt);
    if (!canvas || canvas->width == 0 || canvas->height == 0) return std::nullopt;
    ComposedImage out;
    out.pixels = std::move(canvas->pixels);
    if (!layers.empty()) draw_layers_on_card(out.pixels, *canvas, layers, s.transform, img.width, w0, h0);
    out.width = canvas->width;
    out.height = canvas->height;
    const float r = std::clamp(s.background->canvas_radius, 0.0f, kMaxCornerRadius);
    if (r > 0.0f && look.clip_corners)
      look.clip_corners(out.pixels, out.width, out.height, r * corner_factor(out.width, out.height));
    return out;
  }

  std::vector<uint8_t> drawn =
      layers.empty()
          ? orvel_base::huge_page_copy(base.pixels->data(), base.pixels->data() + base.pixels->size())
          : shot_annotate::burn_in_scaled(std::span<const uint8_t>(*base.pixels), w0, h0, layers, w0, h0, w0);
  ShotTransform::Applied img = s.transform.apply_bgra(std::move(drawn), w0, h0);
  watermark(img);
  if (!s.shot3d) {
    if (s.radius >= 0.5f && look.clip_corners) {
      look.clip_corners(img.pixels, img.width, img.height,
                        std::min(s.radius, kMaxCornerRadius) * corner_factor(img.width, img.height));
    }
    return ComposedImage{std::move(img.pixels), img.width, img.height};
  }
  if (!look.compose) return std::nullopt;
  std::optional<LookFunctions::Canvas> canvas =
      look.compose(img.pixels, img.width, img.height, s.background, s.output_size, s.shot3d);
  if (!canvas || canvas->width == 0 || canvas->height == 0) return std::nullopt;
  return ComposedImage{std::move(canvas->pixels), canvas->width, canvas->height};
}

// Whether the composition is the base with the layers drawn over it and
// nothing else: no look, turn, watermark or rounded corners.
bool layers_over_base_alone(const OutputSnapshot& s) {
  return !s.background && !s.shot3d && s.transform.is_identity() && !s.watermark && s.radius < 0.5f;
}

// The PNG of such a composition without the whole picture: the rows the
// layers reach are drawn in bands, every other row is read from the base.
// A fresh 4K picture costs a page fault for each of its pages, and when the
// kernel has to make huge pages for it first that alone took longer than
// the encoding; a few strokes reach a small part of it. None when the
// layers cannot be drawn so; false when it could not be written; `sink`
// places it.
std::optional<bool> png_of_layer_bands(const OutputSnapshot& s, const BaseImage& base,
                                       const orvel_codecs::PngSink& sink) {
  const uint32_t w = base.width, h = base.height;
  static const LayerList kNoLayers;
  const LayerList& layers = s.layers ? *s.layers : kNoLayers;
  std::optional<shot_annotate::BandBurn> burn =
      shot_annotate::burn_in_bands(*base.pixels, w, h, layers, w, h, w);
  if (!burn) return std::nullopt;
  namespace codecs = orvel_codecs;
  return codecs::encode_png_rows_into(codecs::RowImage{burn->rows, w}, {.fast = true}, sink).has_value();
}

// The PNG of a flat look's composition made a band of rows at a time while
// it is encoded: the canvas rows from the look, the layers drawn on the
// card rows they reach, the corners clipped, the bytes `compose_over`
// gives. A 4K canvas made whole is some 40 MB of fresh memory at every copy,
// which on a virtual machine whose host takes back free memory cost more
// after a pause than drawing and encoding it together. None when it cannot
// be made so (a spotlight, an opaque canvas, no look's rows): the caller
// composes it whole. False when it could not be written; `sink` places it.
std::optional<bool> png_of_look_rows(const OutputSnapshot& s, const BaseImage& base,
                                     const LookFunctions& look, const orvel_codecs::PngSink& sink) {
  if (!s.background || s.shot3d || !look.compose_rows) return std::nullopt;
  const FramedShot framed = framed_shot(s, base, shot_annotate::DigitalMark::EmbedNow);
  const std::optional<LookFunctions::CanvasRows> canvas =
      look.compose_rows(framed.pixels, framed.img.width, framed.img.height, s.background, s.output_size);
  if (!canvas || canvas->width == 0 || canvas->height == 0 || !canvas->rows || !canvas->clip_corners)
    return std::nullopt;
  const uint32_t W = canvas->width, H = canvas->height;
  static const LayerList kNoLayers;
  const LayerList& layers = s.layers ? *s.layers : kNoLayers;
  std::optional<CardLayers> card;
  std::vector<shot_annotate::LayerBand> bands;
  if (!layers.empty()) {
    card = card_layers(W, H, canvas->card, canvas->card_radius, layers, s.transform, framed.img.width,
                       base.width, base.height);
    if (card) {
      std::optional<std::vector<shot_annotate::LayerBand>> planned =
          shot_annotate::plan_layer_bands(card->mapped, card->w, card->h, card->ref_w, card->ref_h, card->w);
      if (!planned) return std::nullopt;
      bands = std::move(*planned);
    }
  }
  const float r = std::clamp(s.background->canvas_radius, 0.0f, kMaxCornerRadius) * corner_factor(W, H);
  const size_t stride = size_t{W} * 4;
  // The rows the layers reach are drawn once before the encode, their
  // shading shared out in runs of rows, each band's layers on one thread: a
  // band that crosses the encode's bands would otherwise be drawn for each.
  // Left unset until the shading writes every byte: zeroing them first
  // would fault in the fresh memory on this thread alone.
  struct Drawn {
    uint32_t top = 0, bottom = 0;  // canvas rows
    std::unique_ptr<uint8_t[]> pixels;
  };
  std::vector<Drawn> drawn(bands.size());
  std::vector<std::array<uint32_t, 3>> runs;  // band, first row in it, rows
  constexpr uint32_t kRun = 16;
  for (size_t i = 0; i < bands.size(); ++i) {
    drawn[i].top = card->y0 + static_cast<uint32_t>(bands[i].rows.first);
    drawn[i].bottom = card->y0 + static_cast<uint32_t>(bands[i].rows.end);
    drawn[i].pixels.reset(new uint8_t[size_t{drawn[i].bottom - drawn[i].top} * stride]);
    for (uint32_t at = 0; at < drawn[i].bottom - drawn[i].top; at += kRun)
      runs.push_back({static_cast<uint32_t>(i), at, std::min(kRun, drawn[i].bottom - drawn[i].top - at)});
  }
  orvel_base::WorkPool& pool = orvel_base::WorkPool::shared();
  pool.for_each(runs.size(), 0, [&](size_t k) {
    const auto [i, at, count] = runs[k];
    canvas->rows(drawn[i].top + at, drawn[i].top + at + count, drawn[i].pixels.get() + size_t{at} * stride);
  });
  // Each thread's card rows are made as large as the largest band at once:
  // grown band by band they were made anew, fresh memory each time.
  size_t largest = 0;
  for (const Drawn& d : drawn) largest = std::max<size_t>(largest, d.bottom - d.top);
  pool.for_each_with<std::vector<uint8_t>>(bands.size(), 0, [&](size_t i, std::vector<uint8_t>& band_px) {
    band_px.reserve(largest * size_t{card->w} * 4);
    draw_band_on_card(*card, bands[i], W, drawn[i].pixels.get(), band_px);
  });
  const auto rows = [&](uint32_t first, uint32_t end, uint8_t* out) {
    uint32_t y = first;
    for (const Drawn& band : drawn) {
      if (band.bottom <= y) continue;
      if (band.top >= end) break;
      if (band.top > y) canvas->rows(y, band.top, out + size_t{y - first} * stride);
      const uint32_t from = std::max(y, band.top), to = std::min(end, band.bottom);
      std::memcpy(out + size_t{from - first} * stride, band.pixels.get() + size_t{from - band.top} * stride,
                  size_t{to - from} * stride);
      y = to;
    }
    if (y < end) canvas->rows(y, end, out + size_t{y - first} * stride);
    if (r > 0.0f) canvas->clip_corners(out, first, end, r);
  };
  // The copy keeps its alpha channel only when a pixel is not opaque; a
  // canvas whose first row is opaque throughout is composed whole and
  // looked at whole.
  std::vector<uint8_t> top_row(stride);
  rows(0, 1, top_row.data());
  bool opaque_top = true;
  for (size_t i = 3; i < stride; i += 4) opaque_top = opaque_top && top_row[i] == 255;
  if (opaque_top) return std::nullopt;
  namespace codecs = orvel_codecs;
  return codecs::encode_png_made_into(codecs::MadeImage{W, H, false, rows}, {.fast = true}, sink).has_value();
}

// bgra_to_png's file, written where `sink` places it.
bool bgra_to_png_into(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                      const orvel_codecs::PngSink& sink) {
  if (width == 0 || height == 0) return false;
  const uint64_t need = uint64_t{width} * height * 4;
  if (need / 4 / height != width || need > bgra.size()) return false;
  namespace codecs = orvel_codecs;
  return codecs::encode_png_into(codecs::Image{bgra.data(), width, height}, {.fast = true}, sink).has_value();
}

// A sink into `out`, sized to the file, its bytes left for the encoder.
orvel_codecs::PngSink string_sink(std::string& out) {
  return {[&out](size_t size) {
            out.resize_and_overwrite(size, [](char*, size_t n) { return n; });
            return reinterpret_cast<uint8_t*>(out.data());
          },
          {}};
}

}  // namespace

std::optional<BaseImage> output_as_base(const OutputSnapshot& s) {
  if (!layers_over_base_alone(s) || (s.layers && !s.layers->empty())) return std::nullopt;
  BaseImage base = output_base(s);
  if (base.width == 0 || base.height == 0 || !base.complete()) return std::nullopt;
  return base;
}

std::optional<ComposedImage> compose_output(const OutputSnapshot& s, const LookFunctions& look,
                                            shot_annotate::DigitalMark digital) {
  return compose_over(s, output_base(s), look, digital);
}

std::optional<std::string> bgra_to_png(std::span<const uint8_t> bgra, uint32_t width, uint32_t height) {
  std::string out;
  if (!bgra_to_png_into(bgra, width, height, string_sink(out)) || out.empty()) return std::nullopt;
  return out;
}

bool encode_output_png_into(const OutputSnapshot& s, const LookFunctions& look,
                            const orvel_codecs::PngSink& sink) {
  const BaseImage base = output_base(s);
  if (base.width == 0 || base.height == 0 || !base.complete()) return false;
  if (layers_over_base_alone(s)) {
    if (std::optional<bool> written = png_of_layer_bands(s, base, sink)) return *written;
  }
  if (std::optional<bool> written = png_of_look_rows(s, base, look, sink)) return *written;
  std::optional<ComposedImage> img = compose_over(s, base, look, shot_annotate::DigitalMark::EmbedNow);
  if (!img) return false;
  return bgra_to_png_into(img->pixels, img->width, img->height, sink);
}

std::optional<std::string> encode_output_png(const OutputSnapshot& s, const LookFunctions& look) {
  std::string out;
  if (!encode_output_png_into(s, look, string_sink(out)) || out.empty()) return std::nullopt;
  return out;
}

bool has_content_to_copy(const EditorModel& m) {
  // A background or an output size alone is a picture of the user's making too.
  return !m.doc.layers().empty() || !m.image_overlays.empty() || m.look.watermark.has_value() ||
         m.look.background.has_value() || m.look.output_size.has_value() ||
         effective_radius(m.look) >= 0.5f || !m.look.transform.is_identity() || m.look.shot3d.has_value();
}

}  // namespace orvel_app::annotate
