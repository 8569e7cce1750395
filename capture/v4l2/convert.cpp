#include "capture/v4l2/convert.hpp"

#include <turbojpeg.h>

#include <algorithm>

namespace orvel_capture::v4l2 {

namespace {

bool sides_ok(uint32_t width, uint32_t height) {
  return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide;
}

// The stride actually used: `stride`, or the packed row length when 0; none
// when the given stride cannot hold a row.
std::optional<uint64_t> row_stride(uint32_t stride, uint64_t row_bytes) {
  if (stride == 0) return row_bytes;
  if (stride < row_bytes) return std::nullopt;
  return stride;
}

// Bytes needed by `rows` rows of `row_bytes` each, `stride` apart.
uint64_t plane_bytes(uint64_t stride, uint64_t rows, uint64_t row_bytes) {
  return rows == 0 ? 0 : stride * (rows - 1) + row_bytes;
}

BgraImage blank_image(uint32_t width, uint32_t height) {
  return BgraImage{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, 255)};
}

uint8_t clamp_byte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// BT.601 limited range; `>> 8` on a negative int rounds toward minus infinity.
void put_yuv(uint8_t* out, int y, int u, int v) {
  int c = y - 16;
  int d = u - 128;
  int e = v - 128;
  out[0] = clamp_byte((298 * c + 516 * d + 128) >> 8);
  out[1] = clamp_byte((298 * c - 100 * d - 208 * e + 128) >> 8);
  out[2] = clamp_byte((298 * c + 409 * e + 128) >> 8);
  out[3] = 255;
}

// RGB24 and BGR24 differ only in where red sits within a pixel.
std::optional<BgraImage> packed24_to_bgra(std::span<const uint8_t> bytes, uint32_t width, uint32_t height,
                                          uint32_t stride, bool red_first) {
  if (!sides_ok(width, height)) return std::nullopt;
  uint64_t row_bytes = static_cast<uint64_t>(width) * 3;
  std::optional<uint64_t> step = row_stride(stride, row_bytes);
  if (!step || bytes.size() < plane_bytes(*step, height, row_bytes)) return std::nullopt;
  BgraImage image = blank_image(width, height);
  uint8_t* out = image.data.data();
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = bytes.data() + *step * y;
    for (uint32_t x = 0; x < width; ++x, in += 3, out += 4) {
      out[0] = red_first ? in[2] : in[0];
      out[1] = in[1];
      out[2] = red_first ? in[0] : in[2];
    }
  }
  return image;
}

}  // namespace

std::optional<BgraImage> yuyv_to_bgra(std::span<const uint8_t> bytes, uint32_t width, uint32_t height,
                                      uint32_t stride) {
  if (!sides_ok(width, height)) return std::nullopt;
  uint64_t row_bytes = (static_cast<uint64_t>(width) + 1) / 2 * 4;
  std::optional<uint64_t> step = row_stride(stride, row_bytes);
  if (!step || bytes.size() < plane_bytes(*step, height, row_bytes)) return std::nullopt;
  BgraImage image = blank_image(width, height);
  uint8_t* out = image.data.data();
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = bytes.data() + *step * y;
    for (uint32_t x = 0; x < width; x += 2, in += 4) {
      put_yuv(out, in[0], in[1], in[3]);
      out += 4;
      if (x + 1 < width) {
        put_yuv(out, in[2], in[1], in[3]);
        out += 4;
      }
    }
  }
  return image;
}

std::optional<BgraImage> nv12_to_bgra(std::span<const uint8_t> bytes, uint32_t width, uint32_t height,
                                      uint32_t stride) {
  if (!sides_ok(width, height)) return std::nullopt;
  // A chroma row (one U,V pair per two pixels) is at least as long as a luma row.
  uint64_t chroma_row = (static_cast<uint64_t>(width) + 1) / 2 * 2;
  std::optional<uint64_t> step = row_stride(stride, chroma_row);
  if (!step) return std::nullopt;
  uint64_t chroma_offset = *step * height;
  uint64_t chroma_rows = (static_cast<uint64_t>(height) + 1) / 2;
  if (bytes.size() < chroma_offset + plane_bytes(*step, chroma_rows, chroma_row)) return std::nullopt;
  BgraImage image = blank_image(width, height);
  uint8_t* out = image.data.data();
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* luma = bytes.data() + *step * y;
    const uint8_t* chroma = bytes.data() + chroma_offset + *step * (y / 2);
    for (uint32_t x = 0; x < width; ++x, out += 4) {
      const uint8_t* uv = chroma + (x / 2) * 2;
      put_yuv(out, luma[x], uv[0], uv[1]);
    }
  }
  return image;
}

std::optional<BgraImage> rgb_to_bgra(std::span<const uint8_t> bytes, uint32_t width, uint32_t height,
                                     uint32_t stride) {
  return packed24_to_bgra(bytes, width, height, stride, true);
}

std::optional<BgraImage> bgr_to_bgra(std::span<const uint8_t> bytes, uint32_t width, uint32_t height,
                                     uint32_t stride) {
  return packed24_to_bgra(bytes, width, height, stride, false);
}

FrameConverter::~FrameConverter() {
  if (jpeg_) tjDestroy(static_cast<tjhandle>(jpeg_));
}

std::optional<BgraImage> FrameConverter::to_bgra(const RawFrame& frame) {
  switch (frame.format) {
    case FrameFormat::Mjpeg:
      return decode_jpeg(frame.bytes);
    case FrameFormat::Yuyv:
      return yuyv_to_bgra(frame.bytes, frame.width, frame.height, frame.stride);
    case FrameFormat::Nv12:
      return nv12_to_bgra(frame.bytes, frame.width, frame.height, frame.stride);
    case FrameFormat::RawRgb:
      return rgb_to_bgra(frame.bytes, frame.width, frame.height, frame.stride);
    case FrameFormat::RawBgr:
      return bgr_to_bgra(frame.bytes, frame.width, frame.height, frame.stride);
    case FrameFormat::Gray:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<BgraImage> FrameConverter::decode_jpeg(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  if (!jpeg_) jpeg_ = tjInitDecompress();
  auto handle = static_cast<tjhandle>(jpeg_);
  if (!handle) return std::nullopt;
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  // The library takes a non-const pointer but only reads the data.
  auto* data = const_cast<unsigned char*>(bytes.data());
  auto size = static_cast<unsigned long>(bytes.size());
  if (tjDecompressHeader3(handle, data, size, &width, &height, &subsampling, &colorspace) != 0) {
    return std::nullopt;
  }
  if (width <= 0 || height <= 0 || !sides_ok(static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
    return std::nullopt;
  }
  BgraImage image = blank_image(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  // A frame of thousands of progressive scans would stall the camera: past
  // the library's scan limit it is refused.
  if (tjDecompress2(handle, data, size, image.data.data(), width, 0, height, TJPF_BGRA, TJFLAG_LIMITSCANS) !=
          0 &&
      tjGetErrorCode(handle) != TJERR_WARNING) {
    return std::nullopt;
  }
  return image;
}

}  // namespace orvel_capture::v4l2
