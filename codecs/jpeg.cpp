#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/codecs.hpp"
#include "codecs/jpeg_join.hpp"
#include "codecs/parallel.hpp"

namespace orvel_codecs {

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

void flatten_to_rgb(const uint8_t* p, size_t pixels, uint8_t* rgb) {
  for (size_t i = 0; i < pixels; ++i, p += 4) {
    rgb[3 * i] = over_white(p[2], p[3]);
    rgb[3 * i + 1] = over_white(p[1], p[3]);
    rgb[3 * i + 2] = over_white(p[0], p[3]);
  }
}

// Every alpha byte 255; on the band's own thread (bands already share the
// cores).
bool band_is_opaque(const uint8_t* p, size_t pixels) {
  // Eight pixels a step: byte by byte the scan cost a tenth of the encode.
  constexpr uint64_t kAlpha = 0xff000000ff000000ull;
  uint64_t all = kAlpha;
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    uint64_t words[4];
    std::memcpy(words, p + i * 4, sizeof words);
    all &= words[0] & words[1] & words[2] & words[3];
  }
  for (; i < pixels; ++i) {
    if (p[i * 4 + 3] != 255) return false;
  }
  return (all & kAlpha) == kAlpha;
}

// Rows [first, first + rows) of the image as a JPEG of their own. An opaque
// band goes in as it is (TurboJPEG ignores the fourth byte); any other is
// flattened onto white first.
Encoded encode_rows(const Image& image, uint32_t first, uint32_t rows, int quality,
                    std::vector<uint8_t>& rgb) {
  TurboJpeg tj;
  if (tj.handle == nullptr) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  const Image band{image.row(first), image.width, rows};
  const uint8_t* source = band.bgra;
  int format = TJPF_BGRA;
  if (!band_is_opaque(band.bgra, band.pixel_count())) {
    rgb.resize(band.pixel_count() * 3);
    flatten_to_rgb(band.bgra, band.pixel_count(), rgb.data());
    source = rgb.data();
    format = TJPF_RGB;
  }
  unsigned long size = 0;
  // 4:4:4: screenshots are mostly text and thin coloured lines, which chroma
  // subsampling smears. It also keeps each 8-row band's blocks exactly those
  // of the whole picture: no chroma filter reaches across a band's edge.
  if (tjCompress2(tj.handle, source, static_cast<int>(band.width), 0, static_cast<int>(rows), format,
                  &tj.output, &size, TJSAMP_444, quality, 0) != 0) {
    return std::unexpected(std::string(tjGetErrorStr2(tj.handle)));
  }
  return std::string(reinterpret_cast<const char*>(tj.output), size);
}

// Bands are whole rows of 8 x 8 blocks; a restart interval counts blocks
// and holds at most 65,535 of them.
constexpr uint32_t kBlock = 8;
constexpr uint32_t kMaxInterval = 65535;
// Below this many rows of blocks a band is not worth a thread.
constexpr uint32_t kMinBandBlockRows = 16;

}  // namespace

Encoded encode_jpeg(const Image& image, int quality) {
  const uint32_t blocks_across = (image.width + kBlock - 1) / kBlock;
  const uint32_t block_rows = (image.height + kBlock - 1) / kBlock;
  const size_t threads = encode_threads();
  // Two bands a thread, so that a thread held up by the machine's other
  // work delays the file by half a share at most.
  uint32_t band_rows =
      (block_rows + static_cast<uint32_t>(threads) * 2 - 1) / (static_cast<uint32_t>(threads) * 2);
  band_rows = std::max(band_rows, kMinBandBlockRows);
  band_rows = std::min(band_rows, std::max<uint32_t>(kMaxInterval / std::max<uint32_t>(blocks_across, 1), 1));
  const uint32_t bands = (block_rows + band_rows - 1) / band_rows;
  std::vector<uint8_t> scratch;
  if (threads <= 1 || bands <= 1) {
    Encoded whole = encode_rows(image, 0, image.height, quality, scratch);
    if (!whole) return whole;
    std::vector<std::string> one;
    one.push_back(std::move(*whole));
    if (auto fitted = join_jpeg_bands(one, image.height, 0, 1)) return std::move(*fitted);
    return std::move(one.front());
  }

  std::vector<Encoded> encoded(bands);
  struct Scratch {
    std::vector<uint8_t> rgb;  // a band flattened onto white
  };
  parallel_for_with<Scratch>(bands, threads, [&](size_t i, Scratch& s) {
    const uint32_t first = static_cast<uint32_t>(i) * band_rows * kBlock;
    const uint32_t rows = std::min(band_rows * kBlock, image.height - first);
    encoded[i] = encode_rows(image, first, rows, quality, s.rgb);
  });
  std::vector<std::string> pieces;
  pieces.reserve(bands);
  for (Encoded& e : encoded) {
    if (!e) return e;
    pieces.push_back(std::move(*e));
  }
  if (auto joined = join_jpeg_bands(pieces, image.height, band_rows * blocks_across, threads))
    return std::move(*joined);
  // Laid out in a way the joining does not know: one encode of the whole.
  return encode_rows(image, 0, image.height, quality, scratch);
}

}  // namespace orvel_codecs
