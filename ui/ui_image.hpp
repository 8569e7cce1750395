// Pixel buffers shown as images without copying their pixels: the area
// picker's magnifier, gradient swatches, baked backgrounds, the logo.
//
//   auto image = orvel_ui::ui_image::render_bgra({120, 120, std::move(bytes)});
//   painter.drawImage(target, image->frame());
//
// The image keeps the buffer; `frame()` is a QImage over those very bytes.
// Every image has an identity of its own, never shared by two calls.
#pragma once

#include <QtGui/QImage>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orvel_ui::ui_image {

// Width x height pixels of 4 bytes, rows top to bottom without padding.
struct PixelBuffer {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bytes;
};

// A shared, immutable image of one frame in BGRA order.
class RenderImage {
 public:
  RenderImage(PixelBuffer buffer, uint64_t id);
  RenderImage(const RenderImage&) = delete;
  RenderImage& operator=(const RenderImage&) = delete;

  uint64_t id() const { return id_; }
  uint32_t width() const { return buffer_.width; }
  uint32_t height() const { return buffer_.height; }
  std::span<const uint8_t> bytes() const { return buffer_.bytes; }
  // A QImage over the buffer's own bytes (ARGB32, which is BGRA in memory).
  // A buffer too small for its size gives an empty frame.
  const QImage& frame() const { return frame_; }

 private:
  PixelBuffer buffer_;
  uint64_t id_;
  QImage frame_;
};

using SharedImage = std::shared_ptr<const RenderImage>;

// Takes a BGRA buffer as it is.
SharedImage render_bgra(PixelBuffer buffer);
// Takes an RGBA buffer, swapping red and blue in place first.
SharedImage render_rgba(PixelBuffer buffer);

}  // namespace orvel_ui::ui_image
