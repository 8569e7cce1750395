#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "app/screenshot/codecs/codecs.hpp"
#include "app/screenshot/codecs/parallel.hpp"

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
  uint8_t all = 255;
  for (size_t i = 0; i < pixels; ++i) all &= p[4 * i + 3];
  return all == 255;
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

// Where one band's file splits: its headers up to the scan, the scan
// header, and the entropy-coded data between it and the end marker.
struct Parts {
  size_t sof = 0;       // offset of the frame header's marker
  size_t sos = 0;       // offset of the scan header's marker
  size_t data = 0;      // first byte after the scan header
  size_t data_end = 0;  // the end marker's offset
};

uint16_t be16(std::string_view s, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}

// Walks the marker segments of a baseline JPEG with one scan, as TurboJPEG
// writes it; nothing when it is laid out otherwise.
std::optional<Parts> split(std::string_view jpeg) {
  if (jpeg.size() < 4 || be16(jpeg, 0) != 0xFFD8 || be16(jpeg, jpeg.size() - 2) != 0xFFD9)
    return std::nullopt;
  Parts p;
  size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    const uint16_t marker = be16(jpeg, at);
    const size_t length = be16(jpeg, at + 2);
    if ((marker & 0xFF00) != 0xFF00 || length < 2 || at + 2 + length > jpeg.size()) return std::nullopt;
    if (marker == 0xFFC0) p.sof = at;
    if (marker == 0xFFDD ||
        (marker >= 0xFFC1 && marker <= 0xFFCF && marker != 0xFFC4 && marker != 0xFFC8 && marker != 0xFFCC)) {
      return std::nullopt;  // restart intervals or a frame type of its own
    }
    if (marker == 0xFFDA) {
      if (p.sof == 0) return std::nullopt;
      p.sos = at;
      p.data = at + 2 + length;
      p.data_end = jpeg.size() - 2;
      return p.data <= p.data_end ? std::optional(p) : std::nullopt;
    }
    at += 2 + length;
  }
  return std::nullopt;
}

// One JPEG of the bands, each band a restart interval: the first band's
// headers with the whole height and the interval stated, then each band's
// entropy-coded data, a restart marker between neighbours. A decoder resets
// its DC predictions at each marker, as every band's encoder began from
// zero, so the file decodes to exactly the pixels of one whole encode.
std::optional<std::string> join(const std::vector<std::string>& bands, uint32_t height, uint32_t interval) {
  std::vector<Parts> parts;
  for (const std::string& band : bands) {
    auto p = split(band);
    if (!p) return std::nullopt;
    parts.push_back(*p);
  }
  const Parts& head = parts.front();
  const std::string_view first = bands.front();
  // Every band must have been written with the same tables.
  for (size_t i = 1; i < bands.size(); ++i) {
    const std::string_view other = bands[i];
    if (parts[i].sos != head.sos || parts[i].data != head.data || parts[i].sof != head.sof ||
        other.substr(0, head.sof + 5) != first.substr(0, head.sof + 5) ||
        other.substr(head.sof + 7, head.data - head.sof - 7) !=
            first.substr(head.sof + 7, head.data - head.sof - 7))
      return std::nullopt;
  }
  size_t total = head.data + 6 + 2;
  for (size_t i = 0; i < bands.size(); ++i) total += parts[i].data_end - parts[i].data + 2;
  std::string out;
  out.reserve(total);
  out.append(first.substr(0, head.sos));
  // The frame header: marker, length, precision, then the height.
  out[head.sof + 5] = static_cast<char>(height >> 8);
  out[head.sof + 6] = static_cast<char>(height & 0xFF);
  const char dri[6] = {
      '\xFF', '\xDD', 0, 4, static_cast<char>(interval >> 8), static_cast<char>(interval & 0xFF)};
  out.append(dri, sizeof dri);
  out.append(first.substr(head.sos, head.data - head.sos));
  for (size_t i = 0; i < bands.size(); ++i) {
    out.append(std::string_view(bands[i]).substr(parts[i].data, parts[i].data_end - parts[i].data));
    if (i + 1 < bands.size()) {
      out.push_back('\xFF');
      out.push_back(static_cast<char>(0xD0 + i % 8));
    }
  }
  out.append("\xFF\xD9", 2);
  return out;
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
  if (threads <= 1 || bands <= 1) return encode_rows(image, 0, image.height, quality, scratch);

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
  if (auto joined = join(pieces, image.height, band_rows * blocks_across)) return std::move(*joined);
  // Laid out in a way the joining does not know: one encode of the whole.
  return encode_rows(image, 0, image.height, quality, scratch);
}

}  // namespace orvel_app::screenshot::codecs
