#include "ui/ui_image.hpp"

#include <atomic>
#include <utility>

namespace orvel_ui::ui_image {

namespace {
std::atomic<uint64_t> g_next_id{1};
}

RenderImage::RenderImage(PixelBuffer buffer, uint64_t id) : buffer_(std::move(buffer)), id_(id) {
  const uint64_t needed = uint64_t{buffer_.width} * buffer_.height * 4;
  if (buffer_.width > 0 && buffer_.height > 0 && buffer_.bytes.size() >= needed &&
      buffer_.width <= static_cast<uint32_t>(INT32_MAX / 4) &&
      buffer_.height <= static_cast<uint32_t>(INT32_MAX)) {
    frame_ = QImage(buffer_.bytes.data(), static_cast<int>(buffer_.width), static_cast<int>(buffer_.height),
                    static_cast<qsizetype>(buffer_.width) * 4, QImage::Format_ARGB32);
  }
}

SharedImage render_bgra(PixelBuffer buffer) {
  return std::make_shared<const RenderImage>(std::move(buffer),
                                             g_next_id.fetch_add(1, std::memory_order_relaxed));
}

SharedImage render_rgba(PixelBuffer buffer) {
  const uint64_t pixels = uint64_t{buffer.width} * buffer.height;
  const uint64_t available = buffer.bytes.size() / 4;
  uint8_t* p = buffer.bytes.data();
  // Only the pixels the buffer really holds are touched.
  const uint64_t n = std::min(pixels, available);
  uint64_t i = 0;
  for (; i + 1 < n; i += 2) {
    std::swap(p[i * 4], p[i * 4 + 2]);
    std::swap(p[i * 4 + 4], p[i * 4 + 6]);
  }
  if (i < n) std::swap(p[i * 4], p[i * 4 + 2]);
  return render_bgra(std::move(buffer));
}

}  // namespace orvel_ui::ui_image
