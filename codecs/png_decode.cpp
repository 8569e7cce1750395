#include "codecs/png_decode.hpp"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>

namespace orvel_codecs::png_decode {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Metadata chunks that a picture's pixels never need. libpng would read each
// whole into memory (a text chunk claiming 1 GiB is read as 1 GiB), so they
// are skipped unread.
constexpr png_byte kIgnoredChunks[] = {
    't', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0', 'i', 'T', 'X', 't', '\0', 's', 'P', 'L', 'T', '\0',
    'e', 'X', 'I', 'f', '\0', 'i', 'C', 'C', 'P', '\0', 'p', 'C', 'A', 'L', '\0', 's', 'C', 'A', 'L', '\0',
    'h', 'I', 'S', 'T', '\0', 't', 'I', 'M', 'E', '\0', 'p', 'H', 'Y', 's', '\0', 'o', 'F', 'F', 's', '\0',
};
constexpr int kIgnoredChunkCount = sizeof kIgnoredChunks / 5;

// The most any one chunk may make libpng allocate, and the most ancillary
// chunks it keeps; both far above what a real picture carries.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t{4} << 20;
constexpr png_uint_32 kMaxCachedChunks = 64;

struct MemorySource {
  std::span<const uint8_t> bytes;
  size_t at = 0;
};

// What the error handler leaves for the caller before it jumps back.
struct ErrorSlot {
  char message[128] = {};
};

void on_read(png_structp png, png_bytep out, size_t count) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (count > source->bytes.size() - source->at) png_error(png, "read beyond end of data");
  std::memcpy(out, source->bytes.data() + source->at, count);
  source->at += count;
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* slot = static_cast<ErrorSlot*>(png_get_error_ptr(png));
  std::snprintf(slot->message, sizeof slot->message, "%s", message ? message : "png decode");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// libpng's reader over bytes in memory, with its allocation limits set before
// the first chunk is read, freed on every path. Every libpng call that can
// fail runs inside `guarded`, which turns the library's long jump into false;
// nothing with a destructor lives between the jump and its target.
class PngReader {
 public:
  PngReader(std::span<const uint8_t> bytes, uint32_t max_side) : source_{bytes, 0} {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error_, on_error, on_warning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (info_ == nullptr) return;
    png_set_read_fn(png_, &source_, on_read);
    png_set_user_limits(png_, max_side, max_side);
    png_set_chunk_malloc_max(png_, kMaxChunkBytes);
    png_set_chunk_cache_max(png_, kMaxCachedChunks);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, kIgnoredChunkCount);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  ~PngReader() {
    if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
  }

  // Reads the signature and every chunk up to the first image data.
  std::expected<void, std::string> begin() {
    if (info_ == nullptr) return std::unexpected(std::string("png decode: out of memory"));
    if (!guarded([this] { png_read_info(png_, info_); })) return failure();
    return {};
  }

  PictureSize size() const { return {png_get_image_width(png_, info_), png_get_image_height(png_, info_)}; }

  // The pixels as 8-bit BGRA with straight alpha: palettes and grey
  // expanded, transparency chunks made alpha, 16-bit samples rounded.
  std::expected<std::vector<uint8_t>, std::string> finish_bgra() {
    const PictureSize picture = size();
    const size_t row = size_t{picture.width} * 4;
    std::vector<uint8_t> pixels(row * picture.height);
    std::vector<png_bytep> rows(picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) rows[y] = pixels.data() + y * row;
    size_t row_bytes = 0;
    const bool read = guarded([&] {
      png_set_expand(png_);
      png_set_scale_16(png_);
      png_set_gray_to_rgb(png_);
      png_set_bgr(png_);
      png_set_filler(png_, 0xFF, PNG_FILLER_AFTER);
      png_set_interlace_handling(png_);
      png_read_update_info(png_, info_);
      row_bytes = png_get_rowbytes(png_, info_);
      if (row_bytes != row) png_error(png_, "png decode: unexpected row size");
      png_read_image(png_, rows.data());
    });
    if (!read) return failure();
    return pixels;
  }

  bool interlaced() const { return png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE; }

  // The pixels reduced by `divisor`, one source row at a time: a block's
  // colour is weighted by alpha so that transparent pixels lend it none.
  std::expected<std::vector<uint8_t>, std::string> finish_bgra_reduced(uint32_t divisor) {
    const PictureSize picture = size();
    const uint32_t out_w = static_cast<uint32_t>((uint64_t{picture.width} + divisor - 1) / divisor);
    const uint32_t out_h = static_cast<uint32_t>((uint64_t{picture.height} + divisor - 1) / divisor);
    std::vector<uint8_t> pixels(size_t{out_w} * out_h * 4);
    std::vector<uint8_t> row(size_t{picture.width} * 4);
    // Per reduced pixel: sums of blue, green and red times alpha, and of alpha.
    std::vector<uint64_t> sums(size_t{out_w} * 4);
    size_t row_bytes = 0;
    const bool ready = guarded([&] {
      png_set_expand(png_);
      png_set_scale_16(png_);
      png_set_gray_to_rgb(png_);
      png_set_bgr(png_);
      png_set_filler(png_, 0xFF, PNG_FILLER_AFTER);
      png_read_update_info(png_, info_);
      row_bytes = png_get_rowbytes(png_, info_);
      if (row_bytes != row.size()) png_error(png_, "png decode: unexpected row size");
    });
    if (!ready) return failure();
    const auto flush = [&](uint32_t out_y, uint64_t rows) {
      uint8_t* dst = pixels.data() + size_t{out_y} * out_w * 4;
      for (uint32_t x = 0; x < out_w; ++x, dst += 4) {
        const uint64_t cols = std::min<uint64_t>(divisor, picture.width - uint64_t{x} * divisor);
        const uint64_t count = cols * rows;
        const uint64_t* s = &sums[size_t{x} * 4];
        const uint64_t alpha = s[3];
        for (int c = 0; c < 3; ++c)
          dst[c] = alpha == 0 ? 0 : static_cast<uint8_t>((s[c] + alpha / 2) / alpha);
        dst[3] = static_cast<uint8_t>((alpha + count / 2) / count);
      }
      std::fill(sums.begin(), sums.end(), 0);
    };
    uint64_t rows_in_block = 0;
    for (uint32_t y = 0; y < picture.height; ++y) {
      if (!guarded([&] { png_read_row(png_, row.data(), nullptr); })) return failure();
      const uint8_t* src = row.data();
      for (uint32_t x = 0; x < picture.width; ++x, src += 4) {
        uint64_t* s = &sums[size_t{x / divisor} * 4];
        const uint64_t a = src[3];
        s[0] += src[0] * a;
        s[1] += src[1] * a;
        s[2] += src[2] * a;
        s[3] += a;
      }
      if (++rows_in_block == divisor || y + 1 == picture.height) {
        flush(y / divisor, rows_in_block);
        rows_in_block = 0;
      }
    }
    return pixels;
  }

 private:
  template <class F>
  bool guarded(F&& step) {
    if (setjmp(png_jmpbuf(png_))) return false;
    step();
    return true;
  }

  std::unexpected<std::string> failure() const {
    return std::unexpected(std::string(error_.message[0] != '\0' ? error_.message : "png decode"));
  }

  MemorySource source_;
  ErrorSlot error_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace

bool is_png(std::span<const uint8_t> bytes) {
  return bytes.size() >= sizeof kSignature && std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

std::expected<PictureSize, std::string> read_png_size(std::span<const uint8_t> bytes) {
  // libpng's own side limit only keeps absurd headers out; the caller's
  // check decides.
  PngReader reader(bytes, PNG_USER_WIDTH_MAX);
  if (auto begun = reader.begin(); !begun) return std::unexpected(std::move(begun.error()));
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
  // The header's size is checked from its bytes first, so that a side past
  // the limit gets the documented message; libpng's own limit then backs it.
  if (is_png(bytes) && bytes.size() >= 24 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
    const auto be32 = [&](size_t at) {
      return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
             uint32_t{bytes[at + 3]};
    };
    const PictureSize claimed{be32(16), be32(20)};
    if (claimed.width != 0 && claimed.height != 0) {
      if (auto checked = check_size(claimed, limits); !checked)
        return std::unexpected(std::move(checked.error()));
    }
  }
  PngReader reader(bytes, std::clamp<uint32_t>(limits.max_side, 1, PNG_USER_WIDTH_MAX));
  if (auto begun = reader.begin(); !begun) return std::unexpected(std::move(begun.error()));
  const PictureSize size = reader.size();
  if (auto checked = check_size(size, limits); !checked) return std::unexpected(std::move(checked.error()));
  auto pixels = reader.finish_bgra();
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  return BgraImage{std::move(*pixels), size.width, size.height};
}

std::expected<BgraImage, std::string> decode_png_reduced(std::span<const uint8_t> bytes,
                                                         const ImageLimits& limits, uint32_t divisor) {
  if (divisor <= 1) return decode_png(bytes, limits);
  PngReader reader(bytes, std::clamp<uint32_t>(limits.max_side, 1, PNG_USER_WIDTH_MAX));
  if (auto begun = reader.begin(); !begun) return std::unexpected(std::move(begun.error()));
  const PictureSize size = reader.size();
  if (auto checked = check_size(size, limits); !checked) return std::unexpected(std::move(checked.error()));
  if (reader.interlaced()) return std::unexpected(std::string("png: interlaced picture cannot be reduced"));
  auto pixels = reader.finish_bgra_reduced(divisor);
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  return BgraImage{std::move(*pixels), static_cast<uint32_t>((uint64_t{size.width} + divisor - 1) / divisor),
                   static_cast<uint32_t>((uint64_t{size.height} + divisor - 1) / divisor)};
}

}  // namespace orvel_codecs::png_decode
