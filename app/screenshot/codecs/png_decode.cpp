#include "app/screenshot/codecs/png_decode.hpp"

#include <fmt/format.h>
#include <png.h>

#include <cstring>
#include <utility>

namespace orvel_app::png_decode {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// libpng's simplified reader, freed on every path.
class PngReader {
 public:
  PngReader() {
    std::memset(&image_, 0, sizeof image_);
    image_.version = PNG_IMAGE_VERSION;
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  ~PngReader() { png_image_free(&image_); }

  // Reads the header.
  std::expected<void, std::string> begin(std::span<const uint8_t> bytes) {
    if (!png_image_begin_read_from_memory(&image_, bytes.data(), bytes.size())) return failure();
    return {};
  }

  PictureSize size() const { return {image_.width, image_.height}; }

  std::expected<std::vector<uint8_t>, std::string> finish_bgra() {
    image_.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image_));
    if (!png_image_finish_read(&image_, nullptr, pixels.data(), 0, nullptr))
      return std::unexpected(message());
    return pixels;
  }

 private:
  std::string message() const { return image_.message[0] != '\0' ? image_.message : "png decode"; }
  std::unexpected<std::string> failure() const { return std::unexpected(message()); }

  png_image image_;
};

}  // namespace

bool is_png(std::span<const uint8_t> bytes) {
  return bytes.size() >= sizeof kSignature && std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

std::expected<PictureSize, std::string> read_png_size(std::span<const uint8_t> bytes) {
  PngReader reader;
  if (auto begun = reader.begin(bytes); !begun) return std::unexpected(std::move(begun.error()));
  return reader.size();
}

std::expected<void, std::string> check_size(PictureSize size, const ImageLimits& limits) {
  if (size.width == 0 || size.height == 0) return std::unexpected(std::string("image has no pixels"));
  const uint64_t pixels = uint64_t{size.width} * size.height;
  if (size.width > limits.max_side || size.height > limits.max_side || pixels > limits.max_pixels) {
    return std::unexpected(fmt::format("image too large: {}x{}", size.width, size.height));
  }
  return {};
}

std::expected<BgraImage, std::string> decode_png(std::span<const uint8_t> bytes, const ImageLimits& limits) {
  PngReader reader;
  if (auto begun = reader.begin(bytes); !begun) return std::unexpected(std::move(begun.error()));
  const PictureSize size = reader.size();
  if (auto checked = check_size(size, limits); !checked) return std::unexpected(std::move(checked.error()));
  auto pixels = reader.finish_bgra();
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  return BgraImage{std::move(*pixels), size.width, size.height};
}

}  // namespace orvel_app::png_decode
