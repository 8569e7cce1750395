// The pure parts of the V4L2 camera layer: frame conversions to BGRA (MJPEG
// made by libjpeg-turbo here, YUV made by a float BT.601 reference), the
// choice of a capture mode, and how device nodes are recognised. The V4L2
// library itself is run against folders without cameras, as is all this
// machine has.
#include "capture/v4l2/convert.hpp"

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture/v4l2/device.hpp"
#include "capture/v4l2/frame.hpp"
#include "support/hostile_pictures.hpp"

namespace orvel_capture::v4l2 {
namespace {

namespace fs = std::filesystem;

struct Rgb {
  uint8_t r, g, b;
};

// A smooth picture (gradients and a soft diagonal) that JPEG keeps well.
std::vector<uint8_t> smooth_rgb(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(40 + 180 * x / std::max(width - 1, 1u));
      p[1] = static_cast<uint8_t>(30 + 190 * y / std::max(height - 1, 1u));
      p[2] = static_cast<uint8_t>(200 - 150 * (x + y) / std::max(width + height - 2, 1u));
    }
  }
  return rgb;
}

std::vector<uint8_t> jpeg_of(const std::vector<uint8_t>& rgb, int width, int height, int subsampling,
                             int quality) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, subsampling, quality, 0);
  EXPECT_EQ(rc, 0) << tjGetErrorStr2(handle);
  std::vector<uint8_t> jpeg(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return jpeg;
}

// Largest per-channel difference between BGRA output and RGB source.
int max_difference(const BgraImage& image, const std::vector<uint8_t>& rgb) {
  int worst = 0;
  for (size_t i = 0; i < rgb.size() / 3; ++i) {
    const uint8_t* out = &image.data[i * 4];
    worst = std::max({worst, std::abs(out[2] - rgb[i * 3]), std::abs(out[1] - rgb[i * 3 + 1]),
                      std::abs(out[0] - rgb[i * 3 + 2])});
  }
  return worst;
}

bool all_opaque(const BgraImage& image) {
  for (size_t i = 3; i < image.data.size(); i += 4) {
    if (image.data[i] != 255) return false;
  }
  return true;
}

// BT.601 limited range, the inverse of what the converter applies.
void to_yuv(Rgb c, uint8_t& y, uint8_t& u, uint8_t& v) {
  auto q = [](double value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); };
  y = q(16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b);
  u = q(128 - 0.148 * c.r - 0.291 * c.g + 0.439 * c.b);
  v = q(128 + 0.439 * c.r - 0.368 * c.g - 0.071 * c.b);
}

Rgb pixel_at(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t x, uint32_t y) {
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

// The source with every pixel replaced by the top-left pixel of its block,
// so that chroma subsampling loses nothing.
std::vector<uint8_t> blocky(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, uint32_t bw,
                            uint32_t bh) {
  std::vector<uint8_t> out(rgb.size());
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      Rgb c = pixel_at(rgb, width, x / bw * bw, y / bh * bh);
      uint8_t* p = &out[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
  }
  return out;
}

std::vector<uint8_t> yuyv_of(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height,
                             uint32_t stride) {
  std::vector<uint8_t> out(static_cast<size_t>(stride) * height, 0xEE);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; x += 2) {
      uint8_t y0, y1, u, v;
      to_yuv(pixel_at(rgb, width, x, y), y0, u, v);
      to_yuv(pixel_at(rgb, width, std::min(x + 1, width - 1), y), y1, u, v);
      uint8_t* p = &out[static_cast<size_t>(y) * stride + x / 2 * 4];
      p[0] = y0, p[1] = u, p[2] = y1, p[3] = v;
    }
  }
  return out;
}

std::vector<uint8_t> nv12_of(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height,
                             uint32_t stride) {
  uint32_t chroma_rows = (height + 1) / 2;
  std::vector<uint8_t> out(static_cast<size_t>(stride) * (height + chroma_rows), 0xEE);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t luma, u, v;
      to_yuv(pixel_at(rgb, width, x, y), luma, u, v);
      out[static_cast<size_t>(y) * stride + x] = luma;
      if (x % 2 == 0 && y % 2 == 0) {
        uint8_t* uv = &out[static_cast<size_t>(stride) * height + static_cast<size_t>(y / 2) * stride + x];
        uv[0] = u, uv[1] = v;
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// MJPEG

TEST(MjpegConversion, DecodesCameraJpegsCloseToTheSource) {
  struct Case {
    uint32_t width, height;
    int subsampling;
    int tolerance;
  };
  // 4:4:4 keeps every colour; 4:2:2 is what most USB cameras send.
  const Case cases[] = {{64, 48, TJSAMP_444, 6}, {37, 21, TJSAMP_444, 6}, {160, 120, TJSAMP_422, 10}};
  FrameConverter converter;
  for (const Case& c : cases) {
    std::vector<uint8_t> rgb = smooth_rgb(c.width, c.height);
    std::vector<uint8_t> jpeg = jpeg_of(rgb, c.width, c.height, c.subsampling, 95);
    // The negotiated sides do not matter: a JPEG carries its own.
    std::optional<BgraImage> image = converter.to_bgra(RawFrame{FrameFormat::Mjpeg, 1, 1, 0, jpeg});
    ASSERT_TRUE(image) << c.width << "x" << c.height;
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    ASSERT_EQ(image->data.size(), size_t{c.width} * c.height * 4);
    EXPECT_TRUE(all_opaque(*image));
    EXPECT_LE(max_difference(*image, rgb), c.tolerance) << c.width << "x" << c.height;
  }
}

TEST(MjpegConversion, TruncatedFrameStillGivesAPicture) {
  std::vector<uint8_t> rgb = smooth_rgb(64, 64);
  std::vector<uint8_t> jpeg = jpeg_of(rgb, 64, 64, TJSAMP_444, 90);
  jpeg.resize(jpeg.size() * 2 / 3);
  FrameConverter converter;
  std::optional<BgraImage> image = converter.to_bgra(RawFrame{FrameFormat::Mjpeg, 64, 64, 0, jpeg});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 64u);
  // The rows that arrived are intact.
  std::vector<uint8_t> top(rgb.begin(), rgb.begin() + 64 * 8 * 3);
  BgraImage top_image{64, 8, std::vector<uint8_t>(image->data.begin(), image->data.begin() + 64 * 8 * 4)};
  EXPECT_LE(max_difference(top_image, top), 6);
}

TEST(MjpegConversion, UnreadableOrOversizedFramesAreSkipped) {
  std::vector<uint8_t> wide_rgb(size_t{kMaxFrameSide + 1} * 3, 128);
  const std::vector<uint8_t> cases[] = {
      {},                                                       // nothing delivered
      {0xFF, 0xD8, 0xFF},                                       // a start marker and no more
      std::vector<uint8_t>(4096, 0x5A),                         // not a JPEG at all
      jpeg_of(wide_rgb, kMaxFrameSide + 1, 1, TJSAMP_444, 80),  // wider than any camera
      [] {  // ten thousand empty progressive scans: refused at the scan limit, not decoded for minutes
        const std::string bytes = hostile::many_scan_jpeg(1920, 1080, 10000);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
      }(),
  };
  FrameConverter converter;
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_FALSE(converter.to_bgra(RawFrame{FrameFormat::Mjpeg, 1, 1, 0, cases[i]})) << "case " << i;
  }
  // The decoder is still usable afterwards.
  std::vector<uint8_t> rgb = smooth_rgb(16, 16);
  std::vector<uint8_t> jpeg = jpeg_of(rgb, 16, 16, TJSAMP_444, 95);
  EXPECT_TRUE(converter.to_bgra(RawFrame{FrameFormat::Mjpeg, 16, 16, 0, jpeg}));
}

// ---------------------------------------------------------------------------
// YUV

TEST(YuvConversion, KnownColours) {
  struct Case {
    uint8_t y, u, v;
    Rgb rgb;
  };
  const Case cases[] = {
      {16, 128, 128, {0, 0, 0}},         // black
      {235, 128, 128, {255, 255, 255}},  // white
      {126, 128, 128, {128, 128, 128}},  // mid grey: (298 * 110 + 128) / 256 = 128.5 -> 128
      {81, 90, 240, {255, 0, 0}},        // red (green and blue clamp from below)
      {145, 54, 34, {0, 255, 1}},        // green, as the standard's own coefficients round
      {41, 240, 110, {0, 0, 255}},       // blue
      {0, 0, 0, {0, 135, 0}},            // out of range in every term: clamped
      {255, 255, 255, {255, 125, 255}},
  };
  for (const Case& c : cases) {
    const uint8_t yuyv[] = {c.y, c.u, c.y, c.v};
    std::optional<BgraImage> image = yuyv_to_bgra(yuyv, 2, 1, 0);
    ASSERT_TRUE(image);
    for (int px = 0; px < 2; ++px) {
      const uint8_t* p = &image->data[px * 4];
      EXPECT_EQ(p[2], c.rgb.r) << int(c.y) << "," << int(c.u) << "," << int(c.v);
      EXPECT_EQ(p[1], c.rgb.g) << int(c.y) << "," << int(c.u) << "," << int(c.v);
      EXPECT_EQ(p[0], c.rgb.b) << int(c.y) << "," << int(c.u) << "," << int(c.v);
      EXPECT_EQ(p[3], 255);
    }
  }
}

TEST(YuvConversion, YuyvAndNv12MatchTheSourceWithPaddedRows) {
  struct Case {
    uint32_t width, height, padding;
  };
  // Odd sides exercise the half-filled last pair and chroma row.
  const Case cases[] = {{64, 48, 0}, {33, 17, 12}, {1, 1, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> yuyv_src = blocky(smooth_rgb(c.width, c.height), c.width, c.height, 2, 1);
    uint32_t yuyv_stride = (c.width + 1) / 2 * 4 + c.padding;
    std::optional<BgraImage> from_yuyv =
        yuyv_to_bgra(yuyv_of(yuyv_src, c.width, c.height, yuyv_stride), c.width, c.height, yuyv_stride);
    ASSERT_TRUE(from_yuyv) << c.width << "x" << c.height;
    EXPECT_EQ(from_yuyv->data.size(), size_t{c.width} * c.height * 4);
    EXPECT_TRUE(all_opaque(*from_yuyv));
    EXPECT_LE(max_difference(*from_yuyv, yuyv_src), 2) << c.width << "x" << c.height;

    std::vector<uint8_t> nv12_src = blocky(smooth_rgb(c.width, c.height), c.width, c.height, 2, 2);
    uint32_t nv12_stride = (c.width + 1) / 2 * 2 + c.padding;
    std::optional<BgraImage> from_nv12 =
        nv12_to_bgra(nv12_of(nv12_src, c.width, c.height, nv12_stride), c.width, c.height, nv12_stride);
    ASSERT_TRUE(from_nv12) << c.width << "x" << c.height;
    EXPECT_TRUE(all_opaque(*from_nv12));
    EXPECT_LE(max_difference(*from_nv12, nv12_src), 2) << c.width << "x" << c.height;
  }
}

// ---------------------------------------------------------------------------
// 24-bit RGB and BGR

TEST(RgbConversion, TwoByTwoFrameBecomesBgra) {
  const uint8_t rgb[] = {255, 0,   0, 0,  0,  255,  // red, blue
                         0,   255, 0, 10, 20, 30};
  FrameConverter converter;
  std::optional<BgraImage> image = converter.to_bgra(RawFrame{FrameFormat::RawRgb, 2, 2, 0, rgb});
  ASSERT_TRUE(image);
  const std::vector<uint8_t> expected = {0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 30, 20, 10, 255};
  EXPECT_EQ(image->data, expected);

  // The same bytes read as BGR swap red and blue.
  std::optional<BgraImage> swapped = converter.to_bgra(RawFrame{FrameFormat::RawBgr, 2, 2, 0, rgb});
  ASSERT_TRUE(swapped);
  const std::vector<uint8_t> expected_bgr = {255, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255, 10, 20, 30, 255};
  EXPECT_EQ(swapped->data, expected_bgr);
}

TEST(RgbConversion, PaddedRowsAreSkipped) {
  // Two rows of one pixel, each followed by three padding bytes.
  const uint8_t rgb[] = {1, 2, 3, 0xAA, 0xAA, 0xAA, 4, 5, 6, 0xAA, 0xAA, 0xAA};
  std::optional<BgraImage> image = rgb_to_bgra(rgb, 1, 2, 6);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->data, (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
}

// ---------------------------------------------------------------------------
// Frames that cannot be converted

TEST(FrameConversion, ShortOrMalformedFramesAreSkipped) {
  std::vector<uint8_t> plenty(4 * 4 * 3, 7);
  struct Case {
    const char* what;
    RawFrame frame;
  };
  auto bytes = [&](size_t n) { return std::span<const uint8_t>(plenty.data(), n); };
  const Case cases[] = {
      {"rgb one byte short", {FrameFormat::RawRgb, 4, 4, 0, bytes(47)}},
      {"bgr one byte short", {FrameFormat::RawBgr, 4, 4, 0, bytes(47)}},
      {"yuyv one byte short", {FrameFormat::Yuyv, 4, 4, 0, bytes(31)}},
      {"nv12 one byte short", {FrameFormat::Nv12, 4, 4, 0, bytes(23)}},
      {"stride shorter than a row", {FrameFormat::RawRgb, 4, 2, 11, bytes(48)}},
      {"padding missing on the last rows", {FrameFormat::RawRgb, 4, 4, 14, bytes(48)}},
      {"zero width", {FrameFormat::RawRgb, 0, 4, 0, bytes(48)}},
      {"zero height", {FrameFormat::Yuyv, 4, 0, 0, bytes(48)}},
      {"too wide", {FrameFormat::RawRgb, kMaxFrameSide + 1, 1, 0, bytes(48)}},
      {"gray is not accepted", {FrameFormat::Gray, 4, 4, 0, bytes(48)}},
  };
  FrameConverter converter;
  for (const Case& c : cases) EXPECT_FALSE(converter.to_bgra(c.frame)) << c.what;
  // The exact sizes convert.
  EXPECT_TRUE(converter.to_bgra(RawFrame{FrameFormat::RawRgb, 4, 4, 0, bytes(48)}));
  EXPECT_TRUE(converter.to_bgra(RawFrame{FrameFormat::Yuyv, 4, 4, 0, bytes(32)}));
  EXPECT_TRUE(converter.to_bgra(RawFrame{FrameFormat::Nv12, 4, 4, 0, bytes(24)}));
}

// ---------------------------------------------------------------------------
// Mode choice

FrameMode mode(FrameFormat format, uint32_t w, uint32_t h, std::vector<FrameInterval> intervals = {}) {
  return FrameMode{format, 0, w, h, std::move(intervals)};
}

TEST(ModeChoice, ClosestSizeFitsTheMaximumWhenItCan) {
  const std::vector<FrameMode> modes = {
      mode(FrameFormat::Yuyv, 640, 480),    mode(FrameFormat::Mjpeg, 640, 480),
      mode(FrameFormat::Mjpeg, 1920, 1080), mode(FrameFormat::Mjpeg, 1280, 720),
      mode(FrameFormat::Mjpeg, 3840, 2160), mode(FrameFormat::Mjpeg, 1280, 720),
  };
  struct Case {
    uint32_t max_w, max_h;
    uint32_t w, h;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1080},  // exact
      {1280, 1280, 1280, 720},   // the largest that fits both sides
      {1900, 1200, 1280, 720},   // 1920 is one side too wide
      {320, 240, 640, 480},      // nothing fits: the smallest above
      {8000, 8000, 3840, 2160},
  };
  for (const Case& c : cases) {
    std::optional<ModeChoice> choice = choose_closest(modes, FrameFormat::Mjpeg, c.max_w, c.max_h, 30);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->format, FrameFormat::Mjpeg);
    EXPECT_EQ(choice->width, c.w) << c.max_w << "x" << c.max_h;
    EXPECT_EQ(choice->height, c.h) << c.max_w << "x" << c.max_h;
  }
  EXPECT_FALSE(choose_closest(modes, FrameFormat::Nv12, 1920, 1080, 30));
}

TEST(ModeChoice, IntervalClosestToTheRateWithTheFasterOnATie) {
  struct Case {
    std::vector<FrameInterval> offered;
    std::optional<FrameInterval> chosen;
  };
  const Case cases[] = {
      {{{1, 15}, {1, 30}, {1, 60}}, FrameInterval{1, 30}},
      {{{1, 5}, {1, 25}}, FrameInterval{1, 25}},
      {{{1, 24}, {1, 36}}, FrameInterval{1, 36}},              // 6 fps either side
      {{{1001, 30000}, {1, 15}}, FrameInterval{1001, 30000}},  // 29.97
      {{{0, 30}, {1, 10}}, FrameInterval{1, 10}},              // a zero interval is nonsense
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<FrameMode> modes = {mode(FrameFormat::Yuyv, 640, 480, c.offered)};
    std::optional<ModeChoice> choice = choose_closest(modes, FrameFormat::Yuyv, 640, 480, 30);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->interval, c.chosen);
  }
}

TEST(ModeChoice, AnyKeepsTheCurrentModeOrTakesTheFirstAcceptedFormat) {
  const FrameFormat accepted[] = {FrameFormat::Mjpeg, FrameFormat::Yuyv, FrameFormat::Nv12};
  const std::vector<FrameMode> modes = {mode(FrameFormat::Gray, 640, 480), mode(FrameFormat::Nv12, 320, 240),
                                        mode(FrameFormat::Nv12, 1280, 720),
                                        mode(FrameFormat::Yuyv, 640, 480)};
  ModeChoice current{FrameFormat::Yuyv, 0, 800, 600, std::nullopt};
  EXPECT_EQ(choose_any(modes, current, accepted, 1920, 1080, 30), current);

  ModeChoice gray{FrameFormat::Gray, 0, 640, 480, std::nullopt};
  std::optional<ModeChoice> choice = choose_any(modes, gray, accepted, 1920, 1080, 30);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->format, FrameFormat::Nv12);
  EXPECT_EQ(choice->width, 1280u);

  const std::vector<FrameMode> only_gray = {mode(FrameFormat::Gray, 640, 480)};
  EXPECT_FALSE(choose_any(only_gray, gray, accepted, 1920, 1080, 30));
}

TEST(ModeChoice, StepwiseRangesOfferTheClosestAlignedSizeAndTheLargest) {
  using Sizes = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(stepwise_sizes(16, 4096, 16, 16, 2160, 8, 1921, 1083), (Sizes{{1920, 1080}, {4096, 2160}}));
  EXPECT_EQ(stepwise_sizes(320, 1280, 0, 240, 720, 0, 1920, 1080), (Sizes{{1280, 720}}));
  EXPECT_EQ(stepwise_sizes(320, 1280, 1, 240, 720, 1, 100, 100), (Sizes{{320, 240}, {1280, 720}}));
}

// ---------------------------------------------------------------------------
// Device nodes

TEST(V4l2Nodes, OnlyStreamingVideoCaptureNodesAreCameras) {
  constexpr uint32_t kVideo = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  constexpr uint32_t kMeta = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
  constexpr uint32_t kBoth = kVideo | V4L2_CAP_META_CAPTURE | V4L2_CAP_DEVICE_CAPS;
  struct Case {
    const char* what;
    uint32_t capabilities, device_caps;
    bool camera;
  };
  const Case cases[] = {
      {"a UVC video node", kBoth, kVideo, true},
      {"its metadata node", kBoth, kMeta, false},
      {"an old driver without node caps", kVideo, 0, true},
      {"read() only, no streaming", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_DEVICE_CAPS, V4L2_CAP_VIDEO_CAPTURE,
       false},
      {"an output device", V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING, 0, false},
      {"a multi-planar codec", V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_M2M_MPLANE,
       V4L2_CAP_VIDEO_M2M_MPLANE | V4L2_CAP_STREAMING, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_capture_node(c.capabilities, c.device_caps), c.camera) << c.what;
}

TEST(V4l2Nodes, NodeNamesAndNameFields) {
  EXPECT_EQ(video_node_number("video0"), 0u);
  EXPECT_EQ(video_node_number("video12"), 12u);
  for (const char* other :
       {"video", "video-1", "video01", "videoX", "vbi0", "video0.bak", "media0", "video12345678901"}) {
    EXPECT_FALSE(video_node_number(other)) << other;
  }
  const uint8_t terminated[32] = {'H', 'D', ' ', 'C', 'a', 'm', 0, 'x'};
  EXPECT_EQ(fixed_field_text(terminated), "HD Cam");
  uint8_t full[32];
  std::fill(std::begin(full), std::end(full), 'a');
  EXPECT_EQ(fixed_field_text(full), std::string(32, 'a'));
}

TEST(V4l2Nodes, FourccsRoundTrip) {
  for (FrameFormat f : {FrameFormat::Mjpeg, FrameFormat::Yuyv, FrameFormat::Nv12, FrameFormat::RawRgb,
                        FrameFormat::RawBgr, FrameFormat::Gray}) {
    EXPECT_EQ(from_fourcc(to_fourcc(f)), f) << format_name(f);
  }
  EXPECT_EQ(from_fourcc(V4L2_PIX_FMT_JPEG), FrameFormat::Mjpeg);
  EXPECT_FALSE(from_fourcc(V4L2_PIX_FMT_H264));
}

// ---------------------------------------------------------------------------
// The V4L2 library on folders without cameras

class V4l2LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/glimara-v4l2-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(V4l2LibraryTest, FilesThatAreNotDevicesAreNotListed) {
  for (const char* name : {"video0", "video3", "video", "notes.txt"}) std::ofstream(dir_ / name) << "x";
  V4l2Library library(dir_);
  auto cameras = library.list_cameras();
  ASSERT_TRUE(cameras) << cameras.error();
  EXPECT_TRUE(cameras->empty());
}

TEST_F(V4l2LibraryTest, MissingFolderCannotBeListed) {
  V4l2Library library(dir_ / "absent");
  auto cameras = library.list_cameras();
  ASSERT_FALSE(cameras);
  EXPECT_NE(cameras.error().find("absent"), std::string::npos) << cameras.error();
}

TEST_F(V4l2LibraryTest, OpenFailuresNameTheDevice) {
  std::ofstream(dir_ / "video1") << "not a device";
  V4l2Library library(dir_);
  const FrameFormat accepted[] = {FrameFormat::Mjpeg};
  auto missing = library.open(0, FormatRequest::any(640, 480, 30), accepted);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Could not open device " + (dir_ / "video0").string() + ": No such file or directory");
  auto not_device = library.open(1, FormatRequest::any(640, 480, 30), accepted);
  ASSERT_FALSE(not_device);
  EXPECT_EQ(not_device.error(),
            "Could not open device " + (dir_ / "video1").string() + ": Inappropriate ioctl for device");
}

TEST(V4l2System, ListingTheSystemsCamerasSucceeds) {
  auto cameras = V4l2Library().list_cameras();
  ASSERT_TRUE(cameras) << cameras.error();
  for (const PlatformCamera& camera : *cameras) EXPECT_TRUE(camera.index.has_value());
}

}  // namespace
}  // namespace orvel_capture::v4l2
