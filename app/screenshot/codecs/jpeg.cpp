#include <turbojpeg.h>

#include <vector>

#include "app/screenshot/codecs/codecs.hpp"

namespace orvel_app::screenshot::codecs {

namespace {

// Frees the TurboJPEG handle and output buffer however the encode ends.
struct TurboJpeg {
  tjhandle handle = tjInitCompress();
  unsigned char* output = nullptr;
  ~TurboJpeg() {
    if (output != nullptr) tjFree(output);
    if (handle != nullptr) tjDestroy(handle);
  }
};

std::vector<uint8_t> flatten_to_rgb(const Image& image) {
  std::vector<uint8_t> rgb(image.pixel_count() * 3);
  const uint8_t* p = image.bgra;
  for (size_t i = 0; i < image.pixel_count(); ++i, p += 4) {
    rgb[3 * i] = over_white(p[2], p[3]);
    rgb[3 * i + 1] = over_white(p[1], p[3]);
    rgb[3 * i + 2] = over_white(p[0], p[3]);
  }
  return rgb;
}

}  // namespace

Encoded encode_jpeg(const Image& image, int quality) {
  TurboJpeg tj;
  if (tj.handle == nullptr) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  // An opaque image goes in as it is; TurboJPEG ignores the fourth byte.
  std::vector<uint8_t> rgb;
  const uint8_t* source = image.bgra;
  int format = TJPF_BGRA;
  if (!is_opaque(image)) {
    rgb = flatten_to_rgb(image);
    source = rgb.data();
    format = TJPF_RGB;
  }
  unsigned long size = 0;
  // 4:4:4: screenshots are mostly text and thin coloured lines, which chroma
  // subsampling smears.
  if (tjCompress2(tj.handle, source, static_cast<int>(image.width), 0, static_cast<int>(image.height), format,
                  &tj.output, &size, TJSAMP_444, quality, 0) != 0) {
    return std::unexpected(std::string(tjGetErrorStr2(tj.handle)));
  }
  return std::string(reinterpret_cast<const char*>(tj.output), size);
}

}  // namespace orvel_app::screenshot::codecs
