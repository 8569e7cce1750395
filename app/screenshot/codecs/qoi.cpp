#define QOI_NO_STDIO
#define QOI_IMPLEMENTATION
#include <qoi.h>

#include <cstdlib>
#include <vector>

#include "app/screenshot/codecs/codecs.hpp"

namespace orvel_app::screenshot::codecs {

Encoded encode_qoi(const Image& image) {
  const unsigned channels = is_opaque(image) ? 3 : 4;
  if (image.pixel_count() >= QOI_PIXELS_MAX)
    return std::unexpected(std::string("image is too large for QOI"));
  std::vector<uint8_t> rgba(image.pixel_count() * channels);
  const uint8_t* p = image.bgra;
  uint8_t* q = rgba.data();
  for (size_t i = 0; i < image.pixel_count(); ++i, p += 4, q += channels) {
    q[0] = p[2];
    q[1] = p[1];
    q[2] = p[0];
    if (channels == 4) q[3] = p[3];
  }
  const qoi_desc desc{image.width, image.height, static_cast<unsigned char>(channels), QOI_SRGB};
  int length = 0;
  void* encoded = qoi_encode(rgba.data(), &desc, &length);
  if (encoded == nullptr) return std::unexpected(std::string("QOI encoding failed"));
  std::string out(static_cast<const char*>(encoded), static_cast<size_t>(length));
  std::free(encoded);
  return out;
}

}  // namespace orvel_app::screenshot::codecs
