#define QOI_NO_STDIO
#define QOI_IMPLEMENTATION
#include <qoi.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/codecs.hpp"

namespace orvel_codecs {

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

std::optional<QoiPixels> decode_qoi(std::string_view bytes) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  qoi_desc desc{};
  void* decoded = qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 4);
  if (decoded == nullptr) return std::nullopt;
  QoiPixels out;
  out.width = desc.width;
  out.height = desc.height;
  out.bgra.resize(size_t{desc.width} * desc.height * 4);
  const auto* p = static_cast<const uint8_t*>(decoded);
  uint8_t* q = out.bgra.data();
  for (size_t i = 0; i < out.bgra.size(); i += 4) {
    q[i] = p[i + 2];
    q[i + 1] = p[i + 1];
    q[i + 2] = p[i];
    q[i + 3] = p[i + 3];
  }
  std::free(decoded);
  return out;
}

}  // namespace orvel_codecs
