#include "render/png_writer.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "base/work_pool.hpp"
#include "codecs/codecs.hpp"
#include "core/files.hpp"
#include "render/export_errors.hpp"

namespace orvel_render::native {

namespace {

namespace fs = std::filesystem;
namespace codecs = orvel_codecs;

// c x 255 / a rounded, for every a in 1..255, as a 16.16 factor: one multiply
// per channel instead of a division.
const std::array<uint32_t, 256>& unpremultiply_factors() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t a = 1; a < 256; ++a) t[a] = (255u * 65536u + a / 2) / a;
    return t;
  }();
  return table;
}

bool all_opaque(const uint8_t* px, size_t pixels) {
  uint8_t all = 255;
  for (size_t i = 0; i < pixels; ++i) all &= px[i * 4 + 3];
  return all == 255;
}

int32_t fail(int32_t code, const char* message, char* error, size_t capacity) {
  copy_message(error, capacity, message);
  return code;
}

// Whether the path can name a file to create: it has a file name, its folder
// exists, and it is not itself a folder.
bool destination_usable(const fs::path& path) {
  if (!path.has_filename()) return false;
  std::error_code ec;
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (!fs::is_directory(folder, ec)) return false;
  return !fs::is_directory(path, ec);
}

}  // namespace

void unpremultiply_bgra(const uint8_t* in, uint8_t* out, size_t pixels) {
  const auto& f = unpremultiply_factors();
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* s = in + i * 4;
    uint8_t* d = out + i * 4;
    const uint32_t a = s[3];
    const uint32_t k = f[a];  // 0 for a = 0
    for (int c = 0; c < 3; ++c)
      d[c] = static_cast<uint8_t>(std::min<uint32_t>((s[c] * k + 32768u) >> 16, 255u));
    d[3] = static_cast<uint8_t>(a);
  }
}

int32_t orvel_png_write(const char* path, const uint8_t* pixels, uint32_t width, uint32_t height, char* error,
                        size_t capacity) {
  if (path == nullptr || pixels == nullptr || width == 0 || height == 0) {
    return fail(kPngInvalid, "invalid png parameters", error, capacity);
  }
  const fs::path target(path);
  if (!destination_usable(target))
    return fail(kPngDestination, "could not create PNG destination", error, capacity);

  const size_t count = size_t{width} * height;
  codecs::Encoded encoded;
  try {
    // An opaque image reads the same either way: no copy.
    std::vector<uint8_t> straight;
    codecs::Image image{pixels, width, height};
    if (!all_opaque(pixels, count)) {
      straight.resize(count * 4);
      orvel_base::WorkPool::shared().parallel_for(height, 64, [&](size_t y0, size_t y1) {
        const size_t row = size_t{width} * 4;
        unpremultiply_bgra(pixels + y0 * row, straight.data() + y0 * row, (y1 - y0) * width);
      });
      image.bgra = straight.data();
    }
    encoded = codecs::encode_png(image);
  } catch (const std::bad_alloc&) {
    return fail(kPngEncode, "could not create CGImage for PNG", error, capacity);
  }
  if (!encoded) return fail(kPngEncode, "could not create CGImage for PNG", error, capacity);

  if (orvel_core::files::write_atomic(target, *encoded)) {
    return fail(kPngFinalize, "could not finalize PNG", error, capacity);
  }
  return kPngOk;
}

}  // namespace orvel_render::native
