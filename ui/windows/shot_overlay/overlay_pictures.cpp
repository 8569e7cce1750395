#include "ui/windows/shot_overlay/overlay_pictures.hpp"

#include <QtGui/QImage>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "app/screenshot/image_io.hpp"
#include "ui/windows/shot_overlay/shot_overlay.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_record/shot_memory.hpp"

namespace orvel_ui::windows {

namespace {

constexpr double kThumbRatio = 1.4285715;  // 200 : 140
constexpr uint32_t kMaxThumbSide = 2048;
constexpr uint32_t kBackdropWidth = 360;
constexpr double kBlurSigma = 12.0;

long round_away(double v) { return static_cast<long>(std::lround(v)); }

// Separable Gaussian of all four channels, edges clamped. Each output sums
// its taps in kernel order, as a per-pixel loop would; the loops only run
// tap by tap over whole rows, so that the sums vectorise and the edge clamp
// is paid once per row instead of once per tap.
void gaussian_blur(std::vector<uint8_t>& px, uint32_t w, uint32_t h, double sigma) {
  const int radius = static_cast<int>(std::ceil(sigma * 3));
  std::vector<float> kernel(static_cast<size_t>(radius) * 2 + 1);
  float sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    kernel[static_cast<size_t>(i + radius)] = static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma)));
    sum += kernel[static_cast<size_t>(i + radius)];
  }
  for (float& k : kernel) k /= sum;
  const size_t taps = kernel.size();
  const size_t row = size_t{w} * 4;
  std::vector<float> tmp(px.size());
  // A row widened by `radius` clamped pixels on each side.
  std::vector<float> padded((size_t{w} + 2 * static_cast<size_t>(radius)) * 4);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* src = px.data() + size_t{y} * row;
    for (size_t x = 0; x < padded.size() / 4; ++x) {
      const long sx = std::clamp(static_cast<long>(x) - radius, 0L, static_cast<long>(w) - 1);
      for (size_t c = 0; c < 4; ++c) padded[x * 4 + c] = src[static_cast<size_t>(sx) * 4 + c];
    }
    float* __restrict out = tmp.data() + size_t{y} * row;
    std::fill(out, out + row, 0.0f);
    for (size_t i = 0; i < taps; ++i) {
      const float k = kernel[i];
      const float* __restrict in = padded.data() + i * 4;
      for (size_t j = 0; j < row; ++j) out[j] += k * in[j];
    }
  }
  std::vector<float> acc(row);
  for (uint32_t y = 0; y < h; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    float* __restrict a = acc.data();
    for (size_t i = 0; i < taps; ++i) {
      const int sy =
          std::clamp(static_cast<int>(y) + static_cast<int>(i) - radius, 0, static_cast<int>(h) - 1);
      const float k = kernel[i];
      const float* __restrict in = tmp.data() + static_cast<size_t>(sy) * row;
      for (size_t j = 0; j < row; ++j) a[j] += k * in[j];
    }
    uint8_t* dst = px.data() + size_t{y} * row;
    for (size_t j = 0; j < row; ++j) dst[j] = static_cast<uint8_t>(std::clamp(std::lround(a[j]), 0L, 255L));
  }
}

// The rows of a width x height picture its thumbnail keeps: a picture taller
// than the card's 200 : 140 loses its bottom.
uint32_t thumb_rows(uint32_t width, uint32_t height) {
  const uint32_t W = std::max<uint32_t>(width, 1);
  const uint32_t H = std::max<uint32_t>(height, 1);
  if (static_cast<double>(W) / H + 0.02 >= kThumbRatio) return height;
  long r = round_away(W / kThumbRatio);
  if (r == 0) r = 1;
  return static_cast<uint32_t>(std::min<long>(r, H));
}

}  // namespace

QImage to_qimage(const Bgra& b) {
  if (b.pixels.empty()) return {};
  return bgra_image(b.pixels.data(), b.pixels.size(), b.width, b.height);
}

// The thumbnail as an image over the shot's own (never-changed) pixels when
// it is just their top rows, which saves copying a whole screen on the UI
// thread; null when it needs scaling.
QImage thumb_over_shot(const CapturedShot& shot, bool retina_1x) {
  if (!shot.complete() || (retina_1x && shot.scale() > 1.01)) return {};
  const uint32_t rows = thumb_rows(shot.width, shot.height);
  if (std::max(shot.width, rows) > kMaxThumbSide) return {};
  auto* keep = new SharedPixels(shot.pixels);
  return QImage(
      shot.pixels->data(), static_cast<int>(shot.width), static_cast<int>(rows),
      static_cast<qsizetype>(shot.width) * 4, QImage::Format_ARGB32,
      [](void* p) { delete static_cast<SharedPixels*>(p); }, keep);
}

// An image that takes over the picture's bytes instead of copying them.
QImage adopt_qimage(Bgra b) {
  if (b.pixels.size() < size_t{b.width} * b.height * 4 || b.width == 0 || b.height == 0) return {};
  auto* bytes = new std::vector<uint8_t>(std::move(b.pixels));
  return QImage(
      bytes->data(), static_cast<int>(b.width), static_cast<int>(b.height),
      static_cast<qsizetype>(b.width) * 4, QImage::Format_ARGB32,
      [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); }, bytes);
}

Bgra bgra_of(const QImage& image) {
  Bgra out{std::vector<uint8_t>(size_t(image.width()) * image.height() * 4),
           static_cast<uint32_t>(image.width()), static_cast<uint32_t>(image.height())};
  const size_t row = size_t{out.width} * 4;
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(out.pixels.data() + y * row, image.constScanLine(y), row);
  return out;
}

Bgra overlay_thumb_source(const CapturedShot& shot, bool retina_1x) {
  if (!shot.complete()) return {};
  if (!(retina_1x && shot.scale() > 1.01)) {
    // Shown at its own size: a large picture is scaled down straight from
    // the shot's rows, never copied whole first (a second picture of its
    // size beside the one the window's share counts).
    const uint32_t rows = thumb_rows(shot.width, shot.height);
    const uint32_t longer = std::max(shot.width, rows);
    if (longer > kMaxThumbSide) {
      auto r = orvel_app::screenshot::downscale_to_1x(
          std::span<const uint8_t>(shot.pixels->data(), size_t{shot.width} * rows * 4), shot.width, rows,
          static_cast<double>(longer) / kMaxThumbSide);
      if (r) return Bgra{std::move(r->pixels), r->width, r->height};
      return {};
    }
  }
  Bgra src = one_x(shot.pixels, shot.width, shot.height, shot.scale(), retina_1x);
  const uint32_t rows = thumb_rows(src.width, src.height);
  if (rows != src.height && src.pixels.size() >= size_t{std::max<uint32_t>(src.width, 1)} * rows * 4) {
    src.pixels.resize(size_t{std::max<uint32_t>(src.width, 1)} * rows * 4);
    src.height = rows;
  }
  const uint32_t longer = std::max(src.width, src.height);
  if (longer > kMaxThumbSide) {
    auto r = orvel_app::screenshot::downscale_to_1x(src.pixels, src.width, src.height,
                                                    static_cast<double>(longer) / kMaxThumbSide);
    if (r) src = Bgra{std::move(r->pixels), r->width, r->height};
  }
  return src;
}

Bgra overlay_backdrop(const Bgra& image) {
  if (image.pixels.size() < size_t{image.width} * image.height * 4 || image.width == 0 || image.height == 0)
    return {};
  const uint32_t w = std::max<uint32_t>(image.width, 1);
  const uint32_t h = std::max<uint32_t>(image.height, 1);
  const uint32_t bw = std::min(w, kBackdropWidth);
  const uint32_t bh = std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{h} * bw / w));
  Bgra out;
  if (w > kBackdropWidth || h > bh) {
    QImage src = bgra_image(image.pixels.data(), image.pixels.size(), image.width, image.height);
    QImage scaled = src.scaled(static_cast<int>(bw), static_cast<int>(bh), Qt::IgnoreAspectRatio,
                               Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32);
    out.width = bw;
    out.height = bh;
    out.pixels.resize(size_t{bw} * bh * 4);
    for (uint32_t y = 0; y < bh; ++y)
      std::memcpy(out.pixels.data() + size_t{y} * bw * 4, scaled.constScanLine(static_cast<int>(y)),
                  size_t{bw} * 4);
  } else {
    out = image;
  }
  gaussian_blur(out.pixels, out.width, out.height, kBlurSigma);
  for (size_t i = 0; i < out.pixels.size(); i += 4)
    for (size_t c = 0; c < 3; ++c) {
      const long v = std::lround(0.32 * out.pixels[i + c] + 161.84);
      out.pixels[i + c] = static_cast<uint8_t>(std::min(v, 255L));
    }
  return out;
}

}  // namespace orvel_ui::windows
