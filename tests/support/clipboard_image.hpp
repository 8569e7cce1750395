// The picture the clipboard offers as image/png now, read by another X
// client (xclip) as a paste into another program would.
#pragma once

#include <QtGui/QImage>
#include <optional>

#include "support/sandbox.hpp"

namespace test_support {

// None while the clipboard offers no PNG, or one that does not decode.
inline std::optional<QImage> clipboard_image() {
  auto bytes = run_output({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
  if (!bytes || bytes->empty()) return std::nullopt;
  QImage img =
      QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<int>(bytes->size()));
  if (img.isNull()) return std::nullopt;
  return img;
}

}  // namespace test_support
