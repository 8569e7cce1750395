#include "ui/windows/shot_record/pixels.hpp"

#include "app/annotate/output.hpp"
#include "app/screenshot/image_io.hpp"

namespace orvel_ui::windows {

QImage bgra_image(const uint8_t* bgra, size_t size, uint32_t width, uint32_t height) {
  if (bgra == nullptr || width == 0 || height == 0 || size < size_t{width} * height * 4) return {};
  QImage view(bgra, static_cast<int>(width), static_cast<int>(height), static_cast<qsizetype>(width) * 4,
              QImage::Format_ARGB32);
  return view.copy();
}

QImage bgra_image(const SharedPixels& pixels, uint32_t width, uint32_t height) {
  if (!pixels) return {};
  return bgra_image(pixels->data(), pixels->size(), width, height);
}

Bgra one_x(const SharedPixels& pixels, uint32_t width, uint32_t height, double scale, bool retina_1x) {
  if (!pixels || pixels->size() < size_t{width} * height * 4 || width == 0 || height == 0) return {};
  if (retina_1x && scale > 1.01) {
    auto r = orvel_app::screenshot::downscale_to_1x(*pixels, width, height, scale);
    if (!r) return {};
    return Bgra{std::move(r->pixels), r->width, r->height};
  }
  return Bgra{std::vector<uint8_t>(pixels->begin(), pixels->begin() + size_t{width} * height * 4), width,
              height};
}

std::optional<QByteArray> bgra_to_png(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height) {
  auto png = orvel_app::annotate::bgra_to_png(bgra, width, height);
  if (!png) return std::nullopt;
  return QByteArray(png->data(), static_cast<qsizetype>(png->size()));
}

}  // namespace orvel_ui::windows
