#include "codecs/decode.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gif_lib.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <webp/decode.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/byte_order.hpp"
#include "codecs/png_decode.hpp"

namespace orvel_codecs {

namespace {

// ---------------------------------------------------------------------------
// Decoding. Every decoder reads the picture's size from its header and
// refuses empty or oversized pictures before it allocates pixel memory.

DecodeError fail(DecodeErrorKind kind, std::string message) { return {kind, std::move(message)}; }

struct SizeLimits {
  uint64_t max_side = kMaxDecodedSide;
  uint64_t max_pixels = UINT64_MAX;
};
constexpr SizeLimits kReducedLimits{kMaxReducedSide, kMaxReducedPixels};

// The size check every decoder runs on the header's numbers.
std::optional<DecodeError> check_size(uint64_t width, uint64_t height, const SizeLimits& limits = {}) {
  if (width == 0 || height == 0) return fail(DecodeErrorKind::Empty, "empty image");
  if (width > limits.max_side || height > limits.max_side || width * height > limits.max_pixels) {
    return fail(DecodeErrorKind::TooLarge, fmt::format("image too large: {}x{}", width, height));
  }
  return std::nullopt;
}

DecodedImage blank(uint32_t width, uint32_t height) {
  return {std::vector<uint8_t>(size_t{width} * height * 4, 0), width, height, nullptr};
}

bool starts_with(std::span<const uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

using orvel_base::bytes::be32;
using orvel_base::bytes::le16;
using orvel_base::bytes::le24;
using orvel_base::bytes::le32;

// --- PNG (the one PNG decoder of png_decode) --------------------------------

// A chunk that claims more bytes than the file holds (a text chunk of
// "1 GiB" in a file of 73 bytes) is refused before the library sees it.
std::optional<DecodeError> check_png_chunks(std::span<const uint8_t> bytes) {
  for (uint64_t at = 8; at + 8 <= bytes.size();) {
    const uint64_t length = be32(bytes.data() + at);
    if (at + 12 + length > bytes.size()) {
      return fail(DecodeErrorKind::Codec,
                  fmt::format("png: chunk of {} bytes runs past the end of the file", length));
    }
    if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0) break;
    at += 12 + length;
  }
  return std::nullopt;
}

DecodeResult decode_png(std::span<const uint8_t> bytes) {
  // The first chunk must be IHDR: signature, length, "IHDR", width, height.
  // Its size is checked here, before the library reads any further chunk.
  if (bytes.size() >= 24 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
    if (auto refusal = check_size(be32(bytes.data() + 16), be32(bytes.data() + 20))) {
      return std::unexpected(*refusal);
    }
  }
  if (auto refusal = check_png_chunks(bytes)) return std::unexpected(*refusal);
  auto size = png_decode::read_png_size(bytes);
  if (!size) return std::unexpected(fail(DecodeErrorKind::Codec, std::move(size.error())));
  if (auto refusal = check_size(size->width, size->height)) return std::unexpected(*refusal);
  auto image = png_decode::decode_png(
      bytes, {.max_side = kMaxDecodedSide, .max_pixels = uint64_t{kMaxDecodedSide} * kMaxDecodedSide});
  if (!image) return std::unexpected(fail(DecodeErrorKind::Codec, std::move(image.error())));
  return DecodedImage{std::move(image->pixels), image->width, image->height, nullptr};
}

// --- JPEG (TurboJPEG) -------------------------------------------------------

DecodeResult decode_jpeg(std::span<const uint8_t> bytes) {
  using Handle = std::unique_ptr<void, int (*)(tjhandle)>;
  Handle tj(tjInitDecompress(), tjDestroy);
  if (!tj) return std::unexpected(fail(DecodeErrorKind::Codec, tjGetErrorStr2(nullptr)));
  const auto* data = bytes.data();
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(tj.get(), data, size, &width, &height, &subsampling, &colorspace) != 0) {
    return std::unexpected(fail(DecodeErrorKind::Codec, tjGetErrorStr2(tj.get())));
  }
  if (auto refusal =
          check_size(static_cast<uint64_t>(std::max(width, 0)), static_cast<uint64_t>(std::max(height, 0)))) {
    return std::unexpected(*refusal);
  }
  if (auto refusal = check_jpeg_cost(bytes)) return std::unexpected(*refusal);
  DecodedImage out = blank(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  // A progressive file of thousands of tiny scans would keep the decoder busy
  // for minutes: past the library's scan limit it is refused (the cost
  // above refuses most of them sooner).
  const int status = tjDecompress2(tj.get(), data, size, out.pixels.data(), width, width * 4, height,
                                   TJPF_BGRA, TJFLAG_LIMITSCANS);
  // A warning (a truncated file, say) still leaves a picture.
  if (status != 0 && tjGetErrorCode(tj.get()) != TJERR_WARNING) {
    return std::unexpected(fail(DecodeErrorKind::Codec, tjGetErrorStr2(tj.get())));
  }
  return out;
}

// --- WebP (libwebp) ---------------------------------------------------------

std::string webp_message(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "webp: out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "webp: invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "webp: bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "webp: unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "webp: not enough data";
    default:
      return "webp: decoding failed";
  }
}

// The chunks of an ANMF frame wrapped as a still extended-format file, so the
// plain decoder takes it: "RIFF", size, "WEBP", a VP8X chunk, the frame's own
// ALPH/VP8/VP8L chunks.
std::vector<uint8_t> still_from_frame(std::span<const uint8_t> frame_chunks, uint32_t w, uint32_t h) {
  bool has_alpha = false;
  for (size_t at = 0; at + 8 <= frame_chunks.size();) {
    const uint64_t len = le32(frame_chunks.data() + at + 4);
    if (starts_with(frame_chunks.subspan(at), "ALPH") || starts_with(frame_chunks.subspan(at), "VP8L")) {
      has_alpha = true;
    }
    at += 8 + len + (len & 1);
  }
  std::vector<uint8_t> file;
  const auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const auto put24 = [&](uint32_t v) {
    for (int i = 0; i < 3; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  file.insert(file.end(), {'R', 'I', 'F', 'F'});
  put32(static_cast<uint32_t>(4 + 18 + frame_chunks.size()));
  file.insert(file.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'});
  put32(10);
  file.push_back(has_alpha ? 0x10 : 0x00);
  put24(0);
  put24(w - 1);
  put24(h - 1);
  file.insert(file.end(), frame_chunks.begin(), frame_chunks.end());
  return file;
}

// The first frame of an animation on its transparent canvas.
DecodeResult decode_webp_first_frame(std::span<const uint8_t> bytes, uint32_t canvas_w, uint32_t canvas_h) {
  const uint64_t riff_end = std::min<uint64_t>(bytes.size(), uint64_t{le32(bytes.data() + 4)} + 8);
  for (uint64_t at = 12; at + 8 <= riff_end;) {
    const uint64_t len = le32(bytes.data() + at + 4);
    const uint64_t body = at + 8;
    if (body + len > riff_end) break;
    if (starts_with(bytes.subspan(at), "ANMF") && len >= 16) {
      const uint8_t* f = bytes.data() + body;
      const uint32_t fx = le24(f) * 2;
      const uint32_t fy = le24(f + 3) * 2;
      const uint32_t fw = le24(f + 6) + 1;
      const uint32_t fh = le24(f + 9) + 1;
      if (auto refusal = check_size(fw, fh)) return std::unexpected(*refusal);
      const std::vector<uint8_t> still = still_from_frame(bytes.subspan(body + 16, len - 16), fw, fh);
      DecodedImage frame = blank(fw, fh);
      if (WebPDecodeBGRAInto(still.data(), still.size(), frame.pixels.data(), frame.pixels.size(),
                             static_cast<int>(fw * 4)) == nullptr) {
        return std::unexpected(fail(DecodeErrorKind::Codec, "webp: cannot decode the first frame"));
      }
      DecodedImage out = blank(canvas_w, canvas_h);
      for (uint64_t y = 0; y < fh && fy + y < canvas_h; ++y) {
        const uint64_t cols = std::min<uint64_t>(fw, canvas_w > fx ? canvas_w - fx : 0);
        std::memcpy(out.pixels.data() + ((fy + y) * canvas_w + fx) * 4, frame.pixels.data() + y * fw * 4,
                    cols * 4);
      }
      return out;
    }
    at = body + len + (len & 1);
  }
  return std::unexpected(fail(DecodeErrorKind::Codec, "webp: animation without frames"));
}

DecodeResult decode_webp(std::span<const uint8_t> bytes) {
  // A file shorter than its RIFF header says is cut: refused before the
  // picture's memory is taken for data that is not there.
  if (uint64_t{le32(bytes.data() + 4)} + 8 > bytes.size()) {
    return std::unexpected(fail(DecodeErrorKind::Codec, "webp: the file is shorter than its header says"));
  }
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) return std::unexpected(fail(DecodeErrorKind::Codec, webp_message(status)));
  const auto width = static_cast<uint32_t>(std::max(features.width, 0));
  const auto height = static_cast<uint32_t>(std::max(features.height, 0));
  if (auto refusal = check_size(width, height)) return std::unexpected(*refusal);
  if (features.has_animation) return decode_webp_first_frame(bytes, width, height);
  DecodedImage out = blank(width, height);
  if (WebPDecodeBGRAInto(bytes.data(), bytes.size(), out.pixels.data(), out.pixels.size(),
                         static_cast<int>(width * 4)) == nullptr) {
    return std::unexpected(fail(DecodeErrorKind::Codec, "webp: decoding failed"));
  }
  return out;
}

// --- GIF (giflib) -----------------------------------------------------------

struct GifSource {
  std::span<const uint8_t> data;
  size_t pos = 0;
};

int gif_on_read(GifFileType* gif, GifByteType* out, int length) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const size_t n = std::min(src->data.size() - src->pos, static_cast<size_t>(std::max(length, 0)));
  std::memcpy(out, src->data.data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

DecodeError gif_error(int code) {
  const char* text = GifErrorString(code);
  return fail(DecodeErrorKind::Codec, text ? text : "gif: decoding failed");
}

// Transparent colour index of the graphic control extension, or -1.
int gif_transparent_index(GifByteType* ext) {
  if (ext == nullptr || ext[0] < 4) return -1;
  return (ext[1] & 0x01) ? ext[4] : -1;
}

// Decodes the first image of an open GIF onto its transparent screen.
DecodeResult gif_first_frame(GifFileType* gif) {
  if (auto refusal = check_size(static_cast<uint64_t>(std::max(gif->SWidth, 0)),
                                static_cast<uint64_t>(std::max(gif->SHeight, 0)))) {
    return std::unexpected(*refusal);
  }
  const auto sw = static_cast<uint32_t>(gif->SWidth);
  const auto sh = static_cast<uint32_t>(gif->SHeight);
  int transparent = -1;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    if (record == TERMINATE_RECORD_TYPE) {
      return std::unexpected(fail(DecodeErrorKind::Codec, "gif: no image in the file"));
    }
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      if (code == GRAPHICS_EXT_FUNC_CODE) transparent = gif_transparent_index(ext);
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) return std::unexpected(fail(DecodeErrorKind::Codec, "gif: no colour table"));
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) {
      return std::unexpected(fail(DecodeErrorKind::Codec, "gif: bad image descriptor"));
    }
    if (auto refusal = check_size(static_cast<uint64_t>(desc.Width), static_cast<uint64_t>(desc.Height))) {
      return std::unexpected(*refusal);
    }
    DecodedImage out = blank(sw, sh);
    std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
    // Interlaced images send rows in four passes.
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = desc.Interlace ? kStart[pass] : 0;
      const int step = desc.Interlace ? kStep[pass] : 1;
      for (int row = start; row < desc.Height; row += step) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
          return std::unexpected(gif_error(gif->Error));
        const uint64_t y = uint64_t(desc.Top) + uint64_t(row);
        if (y >= sh) continue;
        for (uint64_t col = 0; col < line.size(); ++col) {
          const uint64_t x = uint64_t(desc.Left) + col;
          const int index = line[col];
          if (x >= sw || index == transparent || index >= map->ColorCount) continue;
          const GifColorType c = map->Colors[index];
          uint8_t* px = out.pixels.data() + (y * sw + x) * 4;
          px[0] = c.Blue;
          px[1] = c.Green;
          px[2] = c.Red;
          px[3] = 255;
        }
      }
    }
    return out;
  }
}

DecodeResult decode_gif(std::span<const uint8_t> bytes) {
  GifSource src{bytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&src, gif_on_read, &error);
  if (gif == nullptr) return std::unexpected(gif_error(error));
  DecodeResult result = gif_first_frame(gif);
  DGifCloseFile(gif, &error);
  return result;
}

// --- BMP (written here) -----------------------------------------------------

// One colour channel stored under a bit mask, scaled to 0..255.
struct MaskChannel {
  uint32_t mask = 0;
  uint32_t shift = 0;
  uint32_t max = 0;  // mask >> shift

  static MaskChannel of(uint32_t mask) {
    MaskChannel c{mask, 0, 0};
    if (mask == 0) return c;
    while (((mask >> c.shift) & 1) == 0) ++c.shift;
    c.max = mask >> c.shift;
    return c;
  }
  uint8_t read(uint32_t v, uint8_t absent) const {
    if (max == 0) return absent;
    return static_cast<uint8_t>((uint64_t{(v & mask) >> shift} * 255 + max / 2) / max);
  }
};

struct BmpHeader {
  int64_t width = 0;
  int64_t height = 0;  // negative: rows stored top-down
  uint32_t bpp = 0;
  uint32_t compression = 0;
  uint32_t pixel_offset = 0;
  uint32_t palette_at = 0;
  uint32_t palette_entry = 4;  // 3 for the oldest header
  uint32_t palette_count = 0;
  MaskChannel red, green, blue, alpha;
};

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

std::expected<BmpHeader, DecodeError> read_bmp_header(std::span<const uint8_t> b) {
  const auto bad = [](std::string m) { return std::unexpected(fail(DecodeErrorKind::Codec, std::move(m))); };
  if (b.size() < 26) return bad("bmp: truncated header");
  BmpHeader h;
  h.pixel_offset = le32(&b[10]);
  const uint32_t info_size = le32(&b[14]);
  if (info_size == 12) {
    h.width = le16(&b[18]);
    h.height = le16(&b[20]);
    h.bpp = le16(&b[24]);
    h.palette_entry = 3;
  } else if (info_size >= 40 && b.size() >= 14 + uint64_t{info_size}) {
    h.width = static_cast<int32_t>(le32(&b[18]));
    h.height = static_cast<int32_t>(le32(&b[22]));
    h.bpp = le16(&b[28]);
    h.compression = le32(&b[30]);
    h.palette_count = le32(&b[46]);
  } else {
    return bad("bmp: unsupported header");
  }
  h.palette_at = 14 + info_size;
  if (h.compression != kBiRgb && h.compression != kBiBitfields && h.compression != kBiAlphaBitfields) {
    return bad(fmt::format("bmp: unsupported compression {}", h.compression));
  }
  if (h.compression == kBiRgb) {
    const bool five = h.bpp == 16;
    h.red = MaskChannel::of(five ? 0x7c00 : 0xff0000);
    h.green = MaskChannel::of(five ? 0x03e0 : 0x00ff00);
    h.blue = MaskChannel::of(five ? 0x001f : 0x0000ff);
  } else {
    // The masks follow a 40-byte header, or sit inside a longer one.
    const uint64_t at = 14 + 40;
    const uint32_t count = h.compression == kBiAlphaBitfields || info_size >= 56 ? 4 : 3;
    if (b.size() < at + 4 * count) return bad("bmp: truncated masks");
    h.red = MaskChannel::of(le32(&b[at]));
    h.green = MaskChannel::of(le32(&b[at + 4]));
    h.blue = MaskChannel::of(le32(&b[at + 8]));
    if (count == 4) h.alpha = MaskChannel::of(le32(&b[at + 12]));
    if (info_size == 40) h.palette_at += 4 * count;
  }
  const bool indexed = h.bpp == 1 || h.bpp == 4 || h.bpp == 8;
  if (!indexed && h.bpp != 16 && h.bpp != 24 && h.bpp != 32)
    return bad(fmt::format("bmp: unsupported {} bits a pixel", h.bpp));
  if (indexed && (h.palette_count == 0 || h.palette_count > (1u << h.bpp))) h.palette_count = 1u << h.bpp;
  if (h.compression != kBiRgb && h.bpp != 16 && h.bpp != 32)
    return bad("bmp: bit fields need 16 or 32 bits a pixel");
  return h;
}

DecodeResult decode_bmp(std::span<const uint8_t> b) {
  auto header = read_bmp_header(b);
  if (!header) return std::unexpected(header.error());
  const BmpHeader& h = *header;
  const uint64_t width = static_cast<uint64_t>(std::max<int64_t>(h.width, 0));
  const uint64_t height = static_cast<uint64_t>(h.height < 0 ? -h.height : h.height);
  if (h.width < 0) return std::unexpected(fail(DecodeErrorKind::Codec, "bmp: negative width"));
  if (auto refusal = check_size(width, height)) return std::unexpected(*refusal);
  const uint64_t stride = (width * h.bpp + 31) / 32 * 4;
  if (b.size() < uint64_t{h.pixel_offset} + stride * height) {
    return std::unexpected(fail(DecodeErrorKind::Codec, "bmp: pixel data truncated"));
  }
  const bool indexed = h.bpp <= 8;
  if (indexed && b.size() < uint64_t{h.palette_at} + uint64_t{h.palette_count} * h.palette_entry) {
    return std::unexpected(fail(DecodeErrorKind::Codec, "bmp: palette truncated"));
  }
  DecodedImage out = blank(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  for (uint64_t row = 0; row < height; ++row) {
    const uint8_t* src = b.data() + h.pixel_offset + row * stride;
    const uint64_t y = h.height < 0 ? row : height - 1 - row;
    uint8_t* dst = out.pixels.data() + y * width * 4;
    for (uint64_t x = 0; x < width; ++x, dst += 4) {
      if (indexed) {
        const uint32_t bits = (src[x * h.bpp / 8] >> (8 - h.bpp - (x * h.bpp) % 8)) & ((1u << h.bpp) - 1);
        if (bits >= h.palette_count) continue;  // outside the palette: transparent
        const uint8_t* entry = b.data() + h.palette_at + uint64_t{bits} * h.palette_entry;
        dst[0] = entry[0];
        dst[1] = entry[1];
        dst[2] = entry[2];
        dst[3] = 255;
        continue;
      }
      if (h.bpp == 24) {
        std::memcpy(dst, src + x * 3, 3);
        dst[3] = 255;
        continue;
      }
      const uint32_t v = h.bpp == 16 ? le16(src + x * 2) : le32(src + x * 4);
      dst[0] = h.blue.read(v, 0);
      dst[1] = h.green.read(v, 0);
      dst[2] = h.red.read(v, 0);
      dst[3] = h.alpha.read(v, 255);
    }
  }
  return out;
}

}  // namespace

DecodeResult decode_image_bgra(std::span<const uint8_t> bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return decode_png(bytes);
  if (starts_with(bytes, "\xff\xd8\xff")) return decode_jpeg(bytes);
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return decode_gif(bytes);
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && starts_with(bytes.subspan(8), "WEBP")) {
    return decode_webp(bytes);
  }
  if (starts_with(bytes, "BM")) return decode_bmp(bytes);
  return std::unexpected(fail(DecodeErrorKind::Unsupported, "unsupported image format"));
}

namespace {

// The header as it stands; `limits` none: any size.
std::expected<ImageHeader, DecodeError> read_header_within(std::span<const uint8_t> head,
                                                           const std::optional<SizeLimits>& limits) {
  using Format = ImageHeader::Format;
  const auto checked = [&limits](ImageHeader h) -> std::expected<ImageHeader, DecodeError> {
    if (auto refusal = check_size(h.width, h.height, limits.value_or(SizeLimits{UINT64_MAX, UINT64_MAX})))
      return std::unexpected(*refusal);
    return h;
  };
  if (starts_with(head, "\x89PNG\r\n\x1a\n")) {
    if (head.size() < 24 || std::memcmp(head.data() + 12, "IHDR", 4) != 0) {
      return std::unexpected(fail(DecodeErrorKind::Codec, "png: no header"));
    }
    return checked({Format::Png, be32(head.data() + 16), be32(head.data() + 20), false});
  }
  if (starts_with(head, "\xff\xd8\xff")) {
    using Handle = std::unique_ptr<void, int (*)(tjhandle)>;
    Handle tj(tjInitDecompress(), tjDestroy);
    if (!tj) return std::unexpected(fail(DecodeErrorKind::Codec, tjGetErrorStr2(nullptr)));
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), head.data(), static_cast<unsigned long>(head.size()), &width, &height,
                            &subsampling, &colorspace) != 0) {
      return std::unexpected(fail(DecodeErrorKind::Codec, tjGetErrorStr2(tj.get())));
    }
    return checked({Format::Jpeg, static_cast<uint32_t>(std::max(width, 0)),
                    static_cast<uint32_t>(std::max(height, 0)), false});
  }
  if (starts_with(head, "GIF87a") || starts_with(head, "GIF89a")) {
    if (head.size() < 10) return std::unexpected(fail(DecodeErrorKind::Codec, "gif: no header"));
    return checked({Format::Gif, le16(head.data() + 6), le16(head.data() + 8), true});
  }
  if (head.size() >= 12 && starts_with(head, "RIFF") && starts_with(head.subspan(8), "WEBP")) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(head.data(), head.size(), &features);
    if (status != VP8_STATUS_OK) return std::unexpected(fail(DecodeErrorKind::Codec, webp_message(status)));
    return checked({Format::Webp, static_cast<uint32_t>(std::max(features.width, 0)),
                    static_cast<uint32_t>(std::max(features.height, 0)), features.has_animation != 0});
  }
  if (starts_with(head, "BM")) {
    auto header = read_bmp_header(head);
    if (!header) return std::unexpected(header.error());
    if (header->width < 0) return std::unexpected(fail(DecodeErrorKind::Codec, "bmp: negative width"));
    const int64_t height = header->height < 0 ? -header->height : header->height;
    return checked({Format::Bmp, static_cast<uint32_t>(std::min<int64_t>(header->width, UINT32_MAX)),
                    static_cast<uint32_t>(std::min<int64_t>(height, UINT32_MAX)), false});
  }
  return std::unexpected(fail(DecodeErrorKind::Unsupported, "unsupported image format"));
}

}  // namespace

std::expected<ImageHeader, DecodeError> read_image_header(std::span<const uint8_t> head) {
  return read_header_within(head, SizeLimits{});
}

std::expected<ImageHeader, DecodeError> read_image_size(std::span<const uint8_t> head) {
  return read_header_within(head, std::nullopt);
}

std::expected<ImageHeader, DecodeError> read_large_image_header(std::span<const uint8_t> head) {
  return read_header_within(head, kReducedLimits);
}

uintmax_t largest_plausible_file(const ImageHeader& header) {
  // 8 bytes a pixel and one filter byte a row, as uncompressed 16-bit RGBA;
  // 16 MiB of metadata (colour profiles, thumbnails, comments) beside it.
  constexpr uintmax_t kMetadata = uintmax_t{16} << 20;
  const uintmax_t raw = uintmax_t{header.height} * (uintmax_t{header.width} * 8 + 1);
  // Animations hold many frames; only the first is shown, but a long one is
  // still a real file.
  const uintmax_t frames = header.animated ? 64 : 1;
  return std::min(kMaxDecodedFileBytes, raw * frames + kMetadata);
}

std::shared_ptr<const void> DecodeBudget::reserve(uint64_t bytes) {
  if (bytes > total_) return nullptr;
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return total_ - used_ >= bytes; });
  used_ += bytes;
  // The handle's deleter gives the bytes back; its pointer is only a token.
  return std::shared_ptr<const void>(this, [bytes](DecodeBudget* budget) { budget->give_back(bytes); });
}

uint64_t DecodeBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void DecodeBudget::give_back(uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
  }
  freed_.notify_all();
}

DecodeBudget& external_decode_budget() {
  static DecodeBudget budget(kExternalDecodeBudget);
  return budget;
}

namespace {

// --- Reduced decoding -------------------------------------------------------

// The JPEG divisor for a wanted factor: the DCT scales by 1/2, 1/4 or 1/8.
uint32_t jpeg_divisor(uint32_t factor) {
  uint32_t d = 1;
  while (d < 8 && d * 2 <= factor) d *= 2;
  return d;
}

DecodeResult decode_jpeg_reduced(std::span<const uint8_t> bytes, uint32_t divisor) {
  using Handle = std::unique_ptr<void, int (*)(tjhandle)>;
  Handle tj(tjInitDecompress(), tjDestroy);
  if (!tj) return std::unexpected(fail(DecodeErrorKind::Codec, tjGetErrorStr2(nullptr)));
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), bytes.data(), size, &width, &height, &subsampling, &colorspace) != 0) {
    return std::unexpected(fail(DecodeErrorKind::Codec, tjGetErrorStr2(tj.get())));
  }
  if (auto refusal = check_size(static_cast<uint64_t>(std::max(width, 0)),
                                static_cast<uint64_t>(std::max(height, 0)), kReducedLimits)) {
    return std::unexpected(*refusal);
  }
  // A reduced picture is no cheaper to walk: every scan still goes over
  // every block.
  if (auto refusal = check_jpeg_cost(bytes)) return std::unexpected(*refusal);
  const tjscalingfactor scale{1, static_cast<int>(divisor)};
  const int out_w = TJSCALED(width, scale);
  const int out_h = TJSCALED(height, scale);
  DecodedImage out = blank(static_cast<uint32_t>(out_w), static_cast<uint32_t>(out_h));
  const int status = tjDecompress2(tj.get(), bytes.data(), size, out.pixels.data(), out_w, out_w * 4, out_h,
                                   TJPF_BGRA, TJFLAG_LIMITSCANS);
  if (status != 0 && tjGetErrorCode(tj.get()) != TJERR_WARNING) {
    return std::unexpected(fail(DecodeErrorKind::Codec, tjGetErrorStr2(tj.get())));
  }
  return out;
}

DecodeResult decode_webp_reduced(std::span<const uint8_t> bytes, uint32_t divisor) {
  if (uint64_t{le32(bytes.data() + 4)} + 8 > bytes.size()) {
    return std::unexpected(fail(DecodeErrorKind::Codec, "webp: the file is shorter than its header says"));
  }
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config))
    return std::unexpected(fail(DecodeErrorKind::Codec, "webp: bad library"));
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &config.input);
  if (status != VP8_STATUS_OK) return std::unexpected(fail(DecodeErrorKind::Codec, webp_message(status)));
  const auto width = static_cast<uint32_t>(std::max(config.input.width, 0));
  const auto height = static_cast<uint32_t>(std::max(config.input.height, 0));
  if (auto refusal = check_size(width, height, kReducedLimits)) return std::unexpected(*refusal);
  DecodedImage out = blank(reduced_side(width, divisor), reduced_side(height, divisor));
  config.options.use_scaling = divisor > 1 ? 1 : 0;
  config.options.scaled_width = static_cast<int>(out.width);
  config.options.scaled_height = static_cast<int>(out.height);
  config.output.colorspace = MODE_BGRA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(out.width * 4);
  config.output.u.RGBA.size = out.pixels.size();
  const VP8StatusCode decoded = WebPDecode(bytes.data(), bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (decoded != VP8_STATUS_OK) return std::unexpected(fail(DecodeErrorKind::Codec, webp_message(decoded)));
  return out;
}

DecodeResult decode_png_reduced(std::span<const uint8_t> bytes, uint32_t divisor) {
  if (auto refusal = check_png_chunks(bytes)) return std::unexpected(*refusal);
  auto image = png_decode::decode_png_reduced(
      bytes, {.max_side = kMaxReducedSide, .max_pixels = kMaxReducedPixels}, divisor);
  if (!image) return std::unexpected(fail(DecodeErrorKind::Codec, std::move(image.error())));
  return DecodedImage{std::move(image->pixels), image->width, image->height, nullptr};
}

// Formats whose decoders here take the reduced decode's limits: JPEG, PNG
// and WebP stills. Others are read by the plain decoder, with its limits.
bool reducible(const ImageHeader& header) {
  using Format = ImageHeader::Format;
  return !header.animated &&
         (header.format == Format::Jpeg || header.format == Format::Png || header.format == Format::Webp);
}

// The divisor a format can honour for a wanted factor: 1 for formats and
// kinds of file that are read whole.
uint32_t divisor_for(const ImageHeader& header, std::span<const uint8_t> head, uint32_t factor) {
  if (factor <= 1 || !reducible(header)) return 1;
  switch (header.format) {
    case ImageHeader::Format::Jpeg:
      return jpeg_divisor(factor);
    case ImageHeader::Format::Webp:
      return factor;
    case ImageHeader::Format::Png:
      // The interlace method is the last byte of the header chunk.
      return head.size() > 28 && head[28] == 0 ? factor : 1;
    default:
      return 1;
  }
}

// An open file with its size, read with `pread`, closed when it goes.
struct OpenFile {
  int fd = -1;
  uintmax_t size = 0;
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  size_t read_at(uint8_t* out, size_t count, off_t offset) const {
    size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd, out + done, count - done, offset + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }
};

// Opens a regular file of at most kMaxDecodedFileBytes (O_NONBLOCK: a FIFO
// named by a link must not hold a thread until someone writes to it).
std::expected<void, DecodeError> open_picture(const std::filesystem::path& path, OpenFile& file) {
  const auto system_error = [] {
    return std::unexpected(fail(DecodeErrorKind::Read, std::generic_category().message(errno)));
  };
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (file.fd < 0) return system_error();
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return system_error();
  if (!S_ISREG(st.st_mode)) return std::unexpected(fail(DecodeErrorKind::Read, "not a regular file"));
  file.size = static_cast<uintmax_t>(st.st_size);
  if (file.size > kMaxDecodedFileBytes) {
    return std::unexpected(
        fail(DecodeErrorKind::TooLarge, fmt::format("file too large: {} bytes", file.size)));
  }
  return {};
}

}  // namespace

uint32_t reduction_factor(uint32_t width, uint32_t height, uint32_t need_width, uint32_t need_height,
                          uint64_t max_pixels) {
  if (width == 0 || height == 0) return 1;
  const uint32_t need_w = std::max(need_width, 1u);
  const uint32_t need_h = std::max(need_height, 1u);
  // reduced_side(side, f) >= need holds while f * (need - 1) < side.
  const auto largest_keeping = [](uint32_t side, uint32_t need) -> uint64_t {
    if (need <= 1) return side;
    return (uint64_t{side} - 1) / (need - 1);
  };
  uint64_t f =
      std::max<uint64_t>(1, std::min(largest_keeping(width, need_w), largest_keeping(height, need_h)));
  f = std::min<uint64_t>(f, std::max(width, height));
  const auto pixels = [&](uint64_t d) {
    return uint64_t{reduced_side(width, static_cast<uint32_t>(d))} *
           reduced_side(height, static_cast<uint32_t>(d));
  };
  while (pixels(f) > std::max<uint64_t>(max_pixels, 1) && f < std::max(width, height)) ++f;
  return static_cast<uint32_t>(f);
}

DecodeResult decode_image_bgra_path_reduced(const std::filesystem::path& path,
                                            const std::function<uint32_t(const ImageHeader&)>& factor,
                                            DecodeBudget& budget) {
  OpenFile file;
  if (auto opened = open_picture(path, file); !opened) return std::unexpected(opened.error());
  constexpr size_t kHeaderPeek = size_t{1} << 20;
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uintmax_t>(file.size, kHeaderPeek)));
  head.resize(file.read_at(head.data(), head.size(), 0));
  auto header = read_large_image_header(head);
  if (!header) return std::unexpected(header.error());
  if (file.size > largest_plausible_file(*header)) {
    return std::unexpected(fail(
        DecodeErrorKind::TooLarge,
        fmt::format("file too large for a {}x{} image: {} bytes", header->width, header->height, file.size)));
  }
  const uint32_t divisor = divisor_for(*header, head, factor ? std::max(factor(*header), 1u) : 1);
  // A format the plain decoder reads keeps its side limit.
  if (!reducible(*header)) {
    if (auto refusal = check_size(header->width, header->height)) return std::unexpected(*refusal);
  }
  const uint64_t out_w = reduced_side(header->width, divisor);
  const uint64_t out_h = reduced_side(header->height, divisor);
  // Beside the reduced pixels: one decoded source row for PNG.
  const uint64_t work =
      header->format == ImageHeader::Format::Png ? uint64_t{header->width} * 4 + out_w * 32 : 0;
  auto reservation = budget.reserve(file.size + out_w * out_h * 4 + work);
  if (!reservation) {
    return std::unexpected(fail(DecodeErrorKind::TooLarge,
                                fmt::format("image too large: {}x{}", header->width, header->height)));
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(file.size));
  if (file.read_at(bytes.data(), bytes.size(), 0) != bytes.size()) {
    return std::unexpected(fail(DecodeErrorKind::Read, "the file changed while it was read"));
  }
  DecodeResult image = [&]() -> DecodeResult {
    if (!reducible(*header)) return decode_image_bgra(bytes);
    switch (header->format) {
      case ImageHeader::Format::Jpeg:
        return decode_jpeg_reduced(bytes, divisor);
      case ImageHeader::Format::Webp:
        return decode_webp_reduced(bytes, divisor);
      default:
        return decode_png_reduced(bytes, divisor);
    }
  }();
  // The bytes changed between the header and the decoding: what the budget
  // holds no longer says what the picture needs.
  if (image && (uint64_t{image->width} != out_w || uint64_t{image->height} != out_h)) {
    return std::unexpected(fail(DecodeErrorKind::Read, "the file changed while it was read"));
  }
  if (image) image->reservation = std::move(reservation);
  return image;
}

DecodeResult decode_image_bgra_path(const std::filesystem::path& path, DecodeBudget& budget,
                                    const std::function<uint64_t(const ImageHeader&)>& also_needs) {
  const auto system_error = [] {
    return std::unexpected(fail(DecodeErrorKind::Read, std::generic_category().message(errno)));
  };
  // O_NONBLOCK: a FIFO named by a link must not hold a thread until someone
  // writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return system_error();
  const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* f) { ::close(*f); });
  struct stat st {};
  if (::fstat(fd, &st) != 0) return system_error();
  if (!S_ISREG(st.st_mode)) return std::unexpected(fail(DecodeErrorKind::Read, "not a regular file"));
  const auto size = static_cast<uintmax_t>(st.st_size);
  if (size > kMaxDecodedFileBytes) {
    return std::unexpected(fail(DecodeErrorKind::TooLarge, fmt::format("file too large: {} bytes", size)));
  }
  const auto read_at = [&](uint8_t* out, size_t count, off_t offset) -> size_t {
    size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd, out + done, count - done, offset + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  };
  // The header first: the format, the size and whether the file is in
  // proportion to it, before the file is read whole.
  constexpr size_t kHeaderPeek = size_t{1} << 20;
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uintmax_t>(size, kHeaderPeek)));
  head.resize(read_at(head.data(), head.size(), 0));
  auto header = read_image_header(head);
  if (!header) return std::unexpected(header.error());
  if (size > largest_plausible_file(*header)) {
    return std::unexpected(
        fail(DecodeErrorKind::TooLarge,
             fmt::format("file too large for a {}x{} image: {} bytes", header->width, header->height, size)));
  }
  const uint64_t pixels_bytes = uint64_t{header->width} * header->height * 4;
  const uint64_t extra = also_needs ? also_needs(*header) : 0;
  auto reservation = budget.reserve(size + pixels_bytes + extra);
  if (!reservation) {
    return std::unexpected(fail(DecodeErrorKind::TooLarge,
                                fmt::format("image too large: {}x{}", header->width, header->height)));
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (read_at(bytes.data(), bytes.size(), 0) != bytes.size()) {
    return std::unexpected(fail(DecodeErrorKind::Read, "the file changed while it was read"));
  }
  auto image = decode_image_bgra(bytes);
  if (image) image->reservation = std::move(reservation);
  return image;
}

}  // namespace orvel_codecs
