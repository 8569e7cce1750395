#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "codecs/codecs.hpp"

namespace orvel_codecs {

namespace {

// The in-memory file OpenEXR writes into; it seeks back to fill in the
// line offset table.
class MemoryStream : public Imf::OStream {
 public:
  MemoryStream() : Imf::OStream("memory") {}

  void write(const char c[], int n) override {
    if (n <= 0) return;
    const size_t end = position_ + static_cast<size_t>(n);
    if (bytes_.size() < end) bytes_.resize(end);
    std::memcpy(bytes_.data() + position_, c, static_cast<size_t>(n));
    position_ = end;
  }
  uint64_t tellp() override { return position_; }
  void seekp(uint64_t pos) override { position_ = pos; }

  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
  size_t position_ = 0;  // where the next write lands
};

}  // namespace

Encoded encode_exr(const Image& image) {
  // OpenEXR holds linear light with premultiplied alpha: the sRGB codes are
  // decoded to linear values and multiplied by alpha.
  const bool opaque = is_opaque(image);
  try {
    std::vector<Imf::Rgba> pixels(image.pixel_count());
    const uint8_t* p = image.bgra;
    for (Imf::Rgba& out : pixels) {
      const float a = p[3] / 255.0f;
      out.r = srgb_to_linear(p[2]) * a;
      out.g = srgb_to_linear(p[1]) * a;
      out.b = srgb_to_linear(p[0]) * a;
      out.a = a;
      p += 4;
    }
    Imf::Header header(static_cast<int>(image.width), static_cast<int>(image.height));
    header.compression() = Imf::ZIP_COMPRESSION;
    MemoryStream stream;
    {
      Imf::RgbaOutputFile file(stream, header, opaque ? Imf::WRITE_RGB : Imf::WRITE_RGBA);
      file.setFrameBuffer(pixels.data(), 1, image.width);
      file.writePixels(static_cast<int>(image.height));
    }
    return stream.take();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace orvel_codecs
