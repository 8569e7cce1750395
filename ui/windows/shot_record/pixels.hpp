// A shot's BGRA pixels as Qt pictures and PNG bytes.
#pragma once

#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/windows/shot_record/captured_shot.hpp"

namespace orvel_ui::windows {

// A BGRA picture as a new QImage (copied); null for a short buffer.
QImage bgra_image(const SharedPixels& pixels, uint32_t width, uint32_t height);
QImage bgra_image(const uint8_t* bgra, size_t size, uint32_t width, uint32_t height);

// The picture at one pixel per point when `retina_1x` is on and `scale`
// exceeds 1.01; otherwise a copy. Empty for a short buffer.
struct Bgra {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};
Bgra one_x(const SharedPixels& pixels, uint32_t width, uint32_t height, double scale, bool retina_1x);

// The PNG the editor's copy writes (orvel_app::annotate::bgra_to_png), as Qt
// bytes for the clipboard: every copy of a shot is deflated alike.
std::optional<QByteArray> bgra_to_png(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height);

}  // namespace orvel_ui::windows
