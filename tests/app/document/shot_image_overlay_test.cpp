#include "app/document/shot_image_overlay.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "app/document/overlay_geometry.hpp"
#include "app/screenshot/image_io.hpp"
#include "support/golden.hpp"
#include "support/hostile_pictures.hpp"

namespace {

using test_support::expect_golden;

namespace fs = std::filesystem;
using orvel_app::ImageBlend;
using orvel_app::ShotImageOverlay;
using namespace orvel_app::shot_image_overlay;

const fs::path kData = fs::path(GLIMARA_SOURCE_DIR) / "tests/app/data/effects";

using Bytes = std::vector<uint8_t>;
using Px = std::array<uint8_t, 4>;

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Px pixel(const DecodedImage& img, uint32_t x, uint32_t y) {
  const uint8_t* p = &img.pixels[(size_t{y} * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// ---- decoding ---------------------------------------------------------------

// The fixture picture as RGBA, row by row (see make_fixtures.sh).
constexpr std::array<Px, 15> kRgba = {{
    {255, 0, 0, 255},
    {0, 255, 0, 255},
    {0, 0, 255, 255},
    {255, 255, 0, 255},
    {0, 255, 255, 255},
    {255, 0, 255, 255},
    {255, 255, 255, 255},
    {0, 0, 0, 255},
    {128, 64, 32, 255},
    {32, 64, 128, 255},
    {10, 20, 30, 255},
    {200, 150, 100, 255},
    {90, 90, 90, 255},
    {40, 200, 40, 128},
    {0, 0, 0, 0},
}};

// Expected BGRA of fixture pixel i: with alpha, or flattened onto white.
Px expected(size_t i, bool alpha) {
  const Px c = kRgba[i];
  if (alpha) return {c[2], c[1], c[0], c[3]};
  const auto white = [&](uint8_t v) {
    return static_cast<uint8_t>(std::lround((v * c[3] + 255.0 * (255 - c[3])) / 255.0));
  };
  return {white(c[2]), white(c[1]), white(c[0]), 255};
}

TEST(DecodeImage, EveryFormatFromAnIndependentEncoder) {
  struct Case {
    const char* file;
    bool alpha;              // the file keeps the fixture's alpha
    int tolerance;           // per channel
    bool gif_alpha = false;  // half-transparent pixels became clear
    uint32_t zoom = 1;       // each fixture pixel is zoom x zoom pixels
  };
  const Case cases[] = {
      {"rgba.png", true, 0},
      {"rgba_adam7.png", true, 0},
      {"rgba16.png", true, 0},
      {"palette.png", false, 1},
      {"rgba.webp", true, 0},
      {"opaque.jpg", false, 6},
      {"opaque24.bmp", false, 1},
      {"opaque8.bmp", false, 1},
      {"opaque565.bmp", false, 8},
      {"rgba32.bmp", true, 0},
      {"interlaced.gif", true, 1, true, 5},
      {"anim.gif", false, 1},
      {"anim.webp", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto img = decode_image_bgra_path(kData / c.file);
    ASSERT_TRUE(img.has_value()) << img.error().message;
    ASSERT_EQ(img->width, 5u * c.zoom);
    ASSERT_EQ(img->height, 3u * c.zoom);
    for (uint32_t y = 0; y < img->height; ++y) {
      for (uint32_t x = 0; x < img->width; ++x) {
        const size_t i = (y / c.zoom) * 5 + x / c.zoom;
        const Px got = pixel(*img, x, y);
        if (c.gif_alpha && kRgba[i][3] < 255) {
          EXPECT_EQ(got[3], 0) << x << "," << y;
          continue;
        }
        const Px want = expected(i, c.alpha);
        for (int ch = 0; ch < 4; ++ch) {
          EXPECT_NEAR(got[ch], want[ch], c.tolerance) << x << "," << y << " channel " << ch;
        }
      }
    }
  }
}

TEST(DecodeImage, ReadErrorsAndUnknownBytes) {
  const auto missing = decode_image_bgra_path(kData / "no-such-file.png");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, DecodeErrorKind::Read);
  EXPECT_EQ(missing.error().message, "No such file or directory");

  const auto nothing = decode_image_bgra({});
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().message, "unsupported image format");

  // A PNG cut after its header is the codec's error, not a crash.
  Bytes cut = read_file(kData / "rgba.png");
  cut.resize(60);
  const auto truncated = decode_image_bgra(cut);
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().kind, DecodeErrorKind::Codec);
}

// ---- tiny hand-made files: size checks before allocation ---------------------

void put_be32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// A PNG signature and IHDR chunk for w x h, 8-bit RGBA, with its CRC, and
// nothing else: any decoder that allocates from it asks for w x h x 4 bytes.
Bytes png_header(uint32_t w, uint32_t h) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  put_be32(b, 13);
  const size_t type_at = b.size();
  b.insert(b.end(), {'I', 'H', 'D', 'R'});
  put_be32(b, w);
  put_be32(b, h);
  b.insert(b.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, filter 0, no interlace
  put_be32(b, static_cast<uint32_t>(crc32(0, b.data() + type_at, 17)));
  return b;
}

Bytes jpeg_header(uint16_t w, uint16_t h) {
  // clang-format off
  return {
      0xff, 0xd8,                                   // SOI
      0xff, 0xc0, 0x00, 0x11, 8,                    // SOF0, length 17, 8 bits
      uint8_t(h >> 8), uint8_t(h),                  // height
      uint8_t(w >> 8), uint8_t(w),                  // width
      3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0,        // 3 components: id, sampling, table
      0xff, 0xda, 0x00, 0x0c, 3, 1, 0, 2, 0x11, 3,  // SOS, 3 components
      0x11, 0, 63, 0,                               // spectral range 0..63
  };
  // clang-format on
}

// A lossless WebP header (VP8L): 14 bits width - 1, 14 bits height - 1.
Bytes webp_header(uint32_t w, uint32_t h) {
  const uint32_t bits = (w - 1) | (h - 1) << 14 | 1u << 28;  // alpha hint, version 0
  Bytes b = {'R', 'I', 'F', 'F', 26, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 14, 0, 0, 0, 0x2f};
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(bits >> s));
  b.resize(b.size() + 9, 0);
  return b;
}

// GIF89a with a logical screen of w x h and a two-colour table, no image.
Bytes gif_screen(uint16_t w, uint16_t h, bool with_image) {
  // clang-format off
  Bytes b = {'G', 'I', 'F', '8', '9', 'a',
             uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),  // logical screen
             0x80, 0, 0,                                                // 2-colour table, background 0
             0, 0, 0, 255, 255, 255};                                   // black, white
  // clang-format on
  if (with_image) {
    // Image descriptor 1 x 1 at 0,0, LZW minimum code size 2, one pixel of
    // colour 1 (clear 4, 1, end 5).
    b.insert(b.end(), {0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4c, 0x01, 0});
  }
  b.push_back(0x3b);
  return b;
}

// BITMAPFILEHEADER + BITMAPINFOHEADER, 24 bits a pixel, no pixel data.
Bytes bmp_header(int32_t w, int32_t h) {
  Bytes b(54, 0);
  b[0] = 'B', b[1] = 'M';
  b[10] = 54;  // pixel offset
  b[14] = 40;  // info header size
  for (int i = 0; i < 4; ++i) b[18 + i] = static_cast<uint8_t>(uint32_t(w) >> (8 * i));
  for (int i = 0; i < 4; ++i) b[22 + i] = static_cast<uint8_t>(uint32_t(h) >> (8 * i));
  b[26] = 1;   // planes
  b[28] = 24;  // bits a pixel
  return b;
}

TEST(DecodeImage, RefusesHugePicturesFromTheHeader) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"png 60000 x 60000", png_header(60000, 60000)},
      {"png 8193 x 1", png_header(8193, 1)},
      {"jpeg 65000 x 65000", jpeg_header(65000, 65000)},
      {"webp 16384 x 9000", webp_header(16384, 9000)},
      {"gif screen 65535 x 65535", gif_screen(65535, 65535, true)},
      {"bmp 100000 x 100000", bmp_header(100000, -100000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = decode_image_bgra(c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, DecodeErrorKind::TooLarge) << r.error().message;
    EXPECT_TRUE(r.error().message.starts_with("image too large: ")) << r.error().message;
  }
  EXPECT_EQ(decode_image_bgra(png_header(60000, 60000)).error().message, "image too large: 60000x60000");
}

TEST(DecodeImage, ProgressiveJpegOfEndlessScansIsRefusedByTheDecoder) {
  const std::string bytes = hostile::many_scan_jpeg(2048, 2048, 10000);
  auto decoded = decode_image_bgra({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_FALSE(decoded.has_value());
  // Priced from its markers before the library walks a scan: too large.
  EXPECT_EQ(decoded.error().kind, DecodeErrorKind::TooLarge);
  EXPECT_NE(decoded.error().message.find("scans"), std::string::npos) << decoded.error().message;
}

TEST(DecodeImage, EmptyPicturesAndTheLargestAllowed) {
  for (const Bytes& empty : {gif_screen(0, 0, true), bmp_header(0, 0)}) {
    const auto r = decode_image_bgra(empty);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, DecodeErrorKind::Empty);
    EXPECT_EQ(r.error().message, "empty image");
  }
  // A one-pixel GIF on a 3 x 2 screen: the rest of the screen stays clear.
  const auto small = decode_image_bgra(gif_screen(3, 2, true));
  ASSERT_TRUE(small.has_value()) << small.error().message;
  EXPECT_EQ(pixel(*small, 0, 0), (Px{255, 255, 255, 255}));
  EXPECT_EQ(pixel(*small, 1, 0), (Px{0, 0, 0, 0}));
  // 8192 pixels wide is still taken.
  Bytes row(size_t{8192} * 4, 200);
  namespace ss = orvel_app::screenshot;
  const fs::path wide = fs::temp_directory_path() / ("glimara-wide-" + std::to_string(::getpid()) + ".png");
  ASSERT_TRUE(ss::save_image(wide, row, 8192, 1, ss::kFormatByExtension, 90).has_value());
  const auto decoded = decode_image_bgra_path(wide);
  fs::remove(wide);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 8192u);
}

TEST(DecodeImage, BmpVariantsWrittenByHand) {
  // 2 x 2, 32 bits, top-down (negative height), BI_BITFIELDS with an alpha
  // mask in a 56-byte header.
  Bytes b(14 + 56, 0);
  b[0] = 'B', b[1] = 'M';
  b[10] = 70;
  b[14] = 56;
  b[18] = 2;
  for (int i = 0; i < 4; ++i) b[22 + i] = static_cast<uint8_t>(uint32_t(-2) >> (8 * i));
  b[26] = 1;
  b[28] = 32;
  b[30] = 3;  // BI_BITFIELDS
  const uint32_t masks[4] = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
  for (int m = 0; m < 4; ++m) {
    for (int i = 0; i < 4; ++i) b[54 + 4 * m + i] = static_cast<uint8_t>(masks[m] >> (8 * i));
  }
  // Pixels as B, G, R, A bytes: top row red opaque, green half; bottom row blue, clear.
  b.insert(b.end(), {0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 255, 0, 0, 0, 0});
  const auto img = decode_image_bgra(b);
  ASSERT_TRUE(img.has_value()) << img.error().message;
  EXPECT_EQ(pixel(*img, 0, 0), (Px{0, 0, 255, 255}));
  EXPECT_EQ(pixel(*img, 1, 0), (Px{0, 255, 0, 128}));
  EXPECT_EQ(pixel(*img, 0, 1), (Px{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*img, 1, 1), (Px{0, 0, 0, 0}));

  // Run-length compression is refused by name; so is a truncated body.
  Bytes rle = bmp_header(2, 2);
  rle[30] = 1;
  EXPECT_EQ(decode_image_bgra(rle).error().message, "bmp: unsupported compression 1");
  EXPECT_EQ(decode_image_bgra(bmp_header(2, 2)).error().message, "bmp: pixel data truncated");
}

// ---- placing ------------------------------------------------------------------

TEST(ShotImageOverlay, FitCenter) {
  struct Case {
    uint32_t w, h;
    float cw, ch;
    float scale, x, y;
  };
  const Case cases[] = {
      {4000, 1000, 1000, 800, 0.25f, 0.0f, 275.0f},
      {100, 100, 1000, 800, 1.0f, 450.0f, 350.0f},
      {100000, 10, 1000, 800, 0.05f, -2000.0f, 399.75f},
      {0, 0, 0, 0, 1.0f, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    ShotImageOverlay o;
    o.width = c.w;
    o.height = c.h;
    o.fit_center(c.cw, c.ch);
    EXPECT_FLOAT_EQ(o.scale, c.scale) << c.w;
    EXPECT_FLOAT_EQ(o.x, c.x) << c.w;
    EXPECT_FLOAT_EQ(o.y, c.y) << c.w;
  }
}

TEST(ShotImageOverlay, BilinearSample) {
  // Two pixels side by side, black and white (alpha 255): halfway is 128
  // (127.5 rounded away from zero).
  const Bytes two = {0, 0, 0, 255, 255, 255, 255, 255};
  EXPECT_EQ(sample_bgra_bilinear(two, 2, 1, 0.5f, 0.0f), (Px{128, 128, 128, 255}));
  EXPECT_EQ(sample_bgra_bilinear(two, 2, 1, -3.0f, 0.0f), (Px{0, 0, 0, 255}));
  EXPECT_EQ(sample_bgra_bilinear(two, 2, 1, 7.0f, 5.0f), (Px{255, 255, 255, 255}));
  // A neighbour beyond the buffer reads as zero.
  EXPECT_EQ(sample_bgra_bilinear({two.data(), 4}, 2, 1, 0.5f, 0.0f), (Px{0, 0, 0, 128}));
}

// ---- compositing ----------------------------------------------------------------

struct Canvas {
  uint32_t w, h;
  Bytes px;
  Canvas(uint32_t width, uint32_t height) : w(width), h(height), px(size_t{width} * height * 4) {}
  Px at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &px[(size_t{y} * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

Canvas gradient(uint32_t w, uint32_t h) {
  Canvas c(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &c.px[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / std::max(w - 1, 1u));
      p[1] = static_cast<uint8_t>(y * 255 / std::max(h - 1, 1u));
      p[2] = 90;
      p[3] = 255;
    }
  }
  return c;
}

ShotImageOverlay solid(uint32_t w, uint32_t h, Px bgra) {
  ShotImageOverlay o;
  Bytes px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4)
    std::copy(bgra.begin(), bgra.end(), px.begin() + static_cast<long>(i));
  o.image = std::make_shared<const Bytes>(std::move(px));
  o.width = w;
  o.height = h;
  return o;
}

// A checker of two colours with one half-transparent and one clear corner.
ShotImageOverlay checker(uint32_t w, uint32_t h) {
  ShotImageOverlay o = solid(w, h, {0, 0, 0, 0});
  Bytes px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      const bool dark = ((x / 2) + (y / 2)) % 2 == 0;
      p[0] = dark ? 30 : 240;
      p[1] = dark ? 40 : 200;
      p[2] = dark ? 200 : 20;
      p[3] = x >= w - 3 ? 120 : 255;
      if (x < 2 && y < 2) p[3] = 0;
    }
  }
  o.image = std::make_shared<const Bytes>(std::move(px));
  return o;
}

TEST(CompositeImageOverlays, OpacityThresholdAndFullOpacity) {
  ShotImageOverlay o = solid(4, 4, {10, 20, 30, 255});
  o.opacity = 0.0005f;
  Canvas c = gradient(8, 8);
  const Bytes before = c.px;
  composite_image_overlays(c.px, 8, 8, {&o, 1}, false, false, 1.0f);
  EXPECT_EQ(c.px, before);
  composite_image_overlays(c.px, 8, 8, {&o, 1}, false, true, 1.0f);
  EXPECT_EQ(c.at(1, 1), (Px{10, 20, 30, 255}));
  EXPECT_EQ(c.at(5, 5), gradient(8, 8).at(5, 5));
}

TEST(CompositeImageOverlays, SkipsWhatCannotBeDrawn) {
  Canvas c = gradient(8, 8);
  const Bytes before = c.px;
  ShotImageOverlay hidden = solid(4, 4, {1, 2, 3, 255});
  hidden.visible = false;
  ShotImageOverlay shortened = solid(4, 4, {1, 2, 3, 255});
  shortened.height = 5;  // buffer too short for its size
  ShotImageOverlay ok = solid(4, 4, {1, 2, 3, 255});
  const ShotImageOverlay list[] = {hidden, shortened};
  composite_image_overlays(c.px, 8, 8, list, false, false, 1.0f);
  EXPECT_EQ(c.px, before);
  composite_image_overlays(c.px, 8, 8, {&ok, 1}, true, false, 1.0f);  // skip flag
  EXPECT_EQ(c.px, before);
}

TEST(CompositeImageOverlays, TinyRotationIsNoRotation) {
  ShotImageOverlay o = checker(10, 8);
  o.x = 3.3f;
  o.y = 2.6f;
  o.scale = 1.3f;
  Canvas straight = gradient(24, 20);
  Canvas tilted = straight;
  composite_image_overlays(straight.px, 24, 20, {&o, 1}, false, false, 1.0f);
  o.rotation = 0.005f;
  composite_image_overlays(tilted.px, 24, 20, {&o, 1}, false, false, 1.0f);
  EXPECT_EQ(straight.px, tilted.px);
  o.rotation = 0.02f;
  Canvas turned = gradient(24, 20);
  composite_image_overlays(turned.px, 24, 20, {&o, 1}, false, false, 1.0f);
  EXPECT_NE(straight.px, turned.px);
}

TEST(CompositeImageOverlays, DifferenceOfWhiteInverts) {
  ShotImageOverlay o = solid(6, 6, {255, 255, 255, 255});
  o.blend = ImageBlend::Difference;
  o.x = 1;
  o.y = 1;
  Canvas c = gradient(10, 10);
  const Canvas before = c;
  composite_image_overlays(c.px, 10, 10, {&o, 1}, false, false, 1.0f);
  for (uint32_t y = 1; y < 7; ++y) {
    for (uint32_t x = 1; x < 7; ++x) {
      const Px b = before.at(x, y);
      EXPECT_EQ(c.at(x, y), (Px{uint8_t(255 - b[0]), uint8_t(255 - b[1]), uint8_t(255 - b[2]), 255}));
    }
  }
  EXPECT_EQ(c.at(8, 8), before.at(8, 8));
}

TEST(CompositeImageOverlays, HalfTransparentOverClearTakesTheOverlay) {
  ShotImageOverlay o = solid(4, 4, {200, 100, 50, 128});
  Canvas c(6, 6);  // all clear
  composite_image_overlays(c.px, 6, 6, {&o, 1}, false, false, 1.0f);
  EXPECT_EQ(c.at(2, 2), (Px{200, 100, 50, 128}));
  // Over an opaque pixel it mixes: V = 128/255, colour truncated, alpha 255.
  Canvas d(6, 6);
  for (size_t i = 0; i < d.px.size(); i += 4) d.px[i + 3] = 255;
  composite_image_overlays(d.px, 6, 6, {&o, 1}, false, false, 1.0f);
  const float v = 128.0f / 255.0f;
  EXPECT_EQ(d.at(2, 2), (Px{uint8_t(v * 200.0f), uint8_t(v * 100.0f), uint8_t(v * 50.0f), 255}));
}

// The steps as written, one pixel at a time, for comparing with the
// threaded drawing.
void reference_composite(Bytes& dst, uint32_t W, uint32_t H, const ShotImageOverlay& o, float s) {
  const float a = std::clamp(o.opacity, 0.0f, 1.0f);
  const float t = std::max(s, 0.01f);
  const float m = std::max(t * o.scale, 0.05f);
  const float dw = m * float(o.width), dh = m * float(o.height);
  const float ox = t * o.x, oy = t * o.y;
  const bool rotated = std::isfinite(o.rotation) && std::abs(o.rotation) >= 0.01f;
  const auto box = orvel_app::overlay::rotated_aabb(ox, oy, std::max(dw, 1.0f), std::max(dh, 1.0f),
                                                    rotated ? o.rotation : 0.0f);
  const float ang = o.rotation * std::numbers::pi_v<float> / 180.0f;
  const float ca = std::cos(ang), sa = std::sin(ang);
  const float cx = ox + dw / 2.0f, cy = oy + dh / 2.0f;
  for (int64_t j = std::max<int64_t>(std::floor(box.y), 0);
       j < std::min<int64_t>(std::ceil(box.y + box.height), H); ++j) {
    for (int64_t i = std::max<int64_t>(std::floor(box.x), 0);
         i < std::min<int64_t>(std::ceil(box.x + box.width), W); ++i) {
      float px = float(i) + 0.5f, py = float(j) + 0.5f;
      if (rotated) {
        const float dx = px - cx, dy = py - cy;
        px = cx + ca * dx + sa * dy;
        py = cy - sa * dx + ca * dy;
      }
      const float u = (px - ox) / m, v = (py - oy) / m;
      if (u < 0 || v < 0 || u >= float(o.width) || v >= float(o.height)) continue;
      Px smp = sample_bgra_bilinear(*o.image, o.width, o.height, u, v);
      if (smp[3] == 0) continue;
      uint8_t* d = &dst[(size_t(j) * W + size_t(i)) * 4];
      if (o.blend == ImageBlend::Difference) {
        for (int c = 0; c < 3; ++c) smp[c] = uint8_t(std::abs(int(smp[c]) - int(d[c])));
      }
      const int A = std::clamp(int(std::round(a * float(smp[3]))), 0, 255);
      const float V = float(A) / 255.0f;
      if (V <= 0.001f) continue;
      if (V >= 0.999f || d[3] == 0) {
        d[0] = smp[0], d[1] = smp[1], d[2] = smp[2], d[3] = uint8_t(A);
        continue;
      }
      const float Y = float(d[3]) / 255.0f, X = 1.0f - V, Z = V + X * Y;
      if (Z <= 0.001f) {
        d[0] = d[1] = d[2] = d[3] = 0;
        continue;
      }
      for (int c = 0; c < 3; ++c)
        d[c] = uint8_t(std::min(int((V * float(smp[c]) + X * Y * float(d[c])) / Z), 255));
      d[3] = uint8_t(std::round(Z * 255.0f));
    }
  }
}

TEST(CompositeImageOverlays, ThreadedDrawingMatchesTheStepByStepReference) {
  // Large enough that rows are split across the work pool.
  const uint32_t W = 700, H = 420;
  Canvas base = gradient(W, H);
  for (size_t i = 3; i < base.px.size(); i += 4)
    base.px[i] = static_cast<uint8_t>((i / 4) % 3 == 0 ? 0 : 180);
  ShotImageOverlay first = checker(300, 200);
  first.x = 40.7f, first.y = 30.2f, first.scale = 1.4f, first.rotation = 23.0f, first.opacity = 0.7f;
  ShotImageOverlay second = checker(120, 90);
  second.x = 300, second.y = 100, second.scale = 2.2f, second.rotation = -140.0f;
  second.blend = ImageBlend::Difference;
  const ShotImageOverlay list[] = {first, second};
  for (const float scale : {1.0f, 0.6f}) {
    Canvas fast = base;
    composite_image_overlays(fast.px, W, H, list, false, false, scale);
    Bytes slow = base.px;
    for (const auto& o : list) reference_composite(slow, W, H, o, scale);
    size_t differ = 0;
    for (size_t i = 0; i < slow.size(); ++i) differ += slow[i] != fast.px[i];
    EXPECT_EQ(differ, 0u) << "scale " << scale;
  }
}

TEST(CompositeImageOverlays, Golden) {
  ShotImageOverlay turned = checker(16, 12);
  turned.x = 8, turned.y = 6, turned.scale = 1.5f, turned.rotation = 30.0f, turned.opacity = 0.8f;
  ShotImageOverlay diff = solid(14, 10, {255, 255, 255, 255});
  diff.x = 30, diff.y = 18, diff.scale = 0.75f, diff.blend = ImageBlend::Difference;
  const ShotImageOverlay list[] = {turned, diff};
  Canvas c = gradient(48, 32);
  composite_image_overlays(c.px, 48, 32, list, false, false, 1.0f);
  expect_golden("effects", "overlay_composite", c.px, 48, 32);
}

}  // namespace
