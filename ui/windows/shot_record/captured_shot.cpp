#include "ui/windows/shot_record/captured_shot.hpp"

#include <algorithm>

namespace orvel_ui::windows {

bool CapturedShot::complete() const {
  return pixels != nullptr && width > 0 && height > 0 && pixels->size() >= size_t{width} * height * 4;
}

double CapturedShot::scale() const { return std::max(width / std::max(rect.width, 1.0), 1.0); }

SharedPixels share_pixels(std::vector<uint8_t> bytes) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

}  // namespace orvel_ui::windows
