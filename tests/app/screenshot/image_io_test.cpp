// Every format written by save_image is read back by a decoder that is not
// ours: ImageMagick (spawned with an argument list), or the format's own
// library where ImageMagick has no reader (QOI, AVIF) or gives no exact
// values (OpenEXR); farbfeld, a plain 16-byte header and samples, is parsed
// here.
#include <ImfRgbaFile.h>
#include <avif/avif.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define QOI_NO_STDIO
#include <qoi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/screenshot/image_io.hpp"
#include "support/sandbox.hpp"

namespace orvel_app::screenshot {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_output;
using test_support::TempDir;

// An RGBA image as a decoder returned it.
struct Rgba {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> px;  // R, G, B, A
};

// The first image of a file, decoded by ImageMagick into PAM. `to_srgb`
// converts what ImageMagick reads as linear light (OpenEXR, Radiance) to
// sRGB codes.
std::optional<Rgba> magick_decode(const fs::path& file, bool to_srgb = false) {
  std::vector<std::string> args{"convert", file.string() + "[0]"};
  if (to_srgb) args.insert(args.end(), {"-colorspace", "sRGB"});
  args.insert(args.end(), {"-depth", "8", "pam:-"});
  auto pam = run_output(args);
  if (!pam) return std::nullopt;
  std::istringstream header(*pam);
  std::string token, tuple;
  Rgba out;
  unsigned depth = 0, maxval = 0;
  while (header >> token && token != "ENDHDR") {
    if (token == "WIDTH") header >> out.width;
    if (token == "HEIGHT") header >> out.height;
    if (token == "DEPTH") header >> depth;
    if (token == "MAXVAL") header >> maxval;
    if (token == "TUPLTYPE") header >> tuple;
  }
  if (maxval != 255 || depth == 0 || depth > 4) return std::nullopt;
  const size_t start = pam->find("ENDHDR\n") + 7;
  const size_t pixels = size_t{out.width} * out.height;
  if (pam->size() < start + pixels * depth) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(pam->data() + start);
  out.px.resize(pixels * 4);
  for (size_t i = 0; i < pixels; ++i, p += depth) {
    uint8_t* q = &out.px[i * 4];
    if (depth <= 2) {
      q[0] = q[1] = q[2] = p[0];
      q[3] = depth == 2 ? p[1] : 255;
    } else {
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
      q[3] = depth == 4 ? p[3] : 255;
    }
  }
  return out;
}

std::optional<Rgba> libpng_decode(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Rgba out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr)) return std::nullopt;
  return out;
}

std::optional<Rgba> qoi_read(const fs::path& file) {
  const std::string bytes = read_file(file);
  qoi_desc desc{};
  void* px = qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 4);
  if (px == nullptr) return std::nullopt;
  Rgba out{desc.width, desc.height, {}};
  out.px.assign(static_cast<uint8_t*>(px), static_cast<uint8_t*>(px) + size_t{desc.width} * desc.height * 4);
  std::free(px);
  return out;
}

std::optional<Rgba> avif_read(const fs::path& file) {
  const std::string bytes = read_file(file);
  avifDecoder* decoder = avifDecoderCreate();
  avifImage* image = avifImageCreateEmpty();
  std::optional<Rgba> out;
  if (avifDecoderReadMemory(decoder, image, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ==
      AVIF_RESULT_OK) {
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    avifRGBImageAllocatePixels(&rgb);
    if (avifImageYUVToRGB(image, &rgb) == AVIF_RESULT_OK) {
      out = Rgba{image->width, image->height, {}};
      out->px.assign(rgb.pixels, rgb.pixels + size_t{image->width} * image->height * 4);
    }
    avifRGBImageFreePixels(&rgb);
  }
  avifImageDestroy(image);
  avifDecoderDestroy(decoder);
  return out;
}

std::optional<Rgba> farbfeld_read(const fs::path& file) {
  const std::string b = read_file(file);
  if (b.size() < 16 || b.compare(0, 8, "farbfeld") != 0) return std::nullopt;
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
  };
  Rgba out{be32(8), be32(12), {}};
  const size_t n = size_t{out.width} * out.height * 4;
  if (b.size() != 16 + n * 2) return std::nullopt;
  out.px.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned v = (static_cast<uint8_t>(b[16 + 2 * i]) << 8) | static_cast<uint8_t>(b[17 + 2 * i]);
    if (v % 257 != 0) return std::nullopt;  // 8-bit values widen exactly
    out.px[i] = static_cast<uint8_t>(v / 257);
  }
  return out;
}

// A BGRA test image: flat panels, a gradient, noise and text-like strokes;
// with `alpha`, stripes of alpha 0, 255 and values between.
struct Bgra {
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> px;
};

Bgra make_image(uint32_t width, uint32_t height, bool alpha, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Bgra img{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &img.px[(size_t{y} * width + x) * 4];
      if (x < width / 3) {  // flat panels
        p[0] = y < height / 2 ? 0xf7 : 0x30;
        p[1] = y < height / 2 ? 0xf5 : 0x84;
        p[2] = y < height / 2 ? 0xf5 : 0xff;
      } else if (x < 2 * width / 3) {  // gradient with strokes
        p[0] = static_cast<uint8_t>(x * 255 / width);
        p[1] = static_cast<uint8_t>(y * 255 / height);
        p[2] = static_cast<uint8_t>((x + y) & 0xff);
        if ((x % 7 == 1 || y % 11 == 3) && (x + y) % 3 != 0) p[0] = p[1] = p[2] = 0x1d;
      } else {  // noise
        const uint32_t r = rng();
        p[0] = r & 0xff;
        p[1] = (r >> 8) & 0xff;
        p[2] = (r >> 16) & 0xff;
      }
      p[3] = 255;
      if (alpha) {
        const uint32_t band = (x / 5 + y / 3) % 5;
        p[3] = band == 0 ? 0 : band == 1 ? 128 : band == 2 ? static_cast<uint8_t>(rng()) : 255;
      }
    }
  }
  return img;
}

// The image as RGBA, the way an exact decoder must return it.
std::vector<uint8_t> to_rgba(const Bgra& img) {
  std::vector<uint8_t> out(img.px.size());
  for (size_t i = 0; i < img.px.size(); i += 4) {
    out[i] = img.px[i + 2];
    out[i + 1] = img.px[i + 1];
    out[i + 2] = img.px[i];
    out[i + 3] = img.px[i + 3];
  }
  return out;
}

uint8_t white(uint8_t c, uint8_t a) { return static_cast<uint8_t>((a * c + (255 - a) * 255) / 255); }

// The image composited onto white as opaque RGBA.
std::vector<uint8_t> on_white(const Bgra& img) {
  std::vector<uint8_t> out(img.px.size());
  for (size_t i = 0; i < img.px.size(); i += 4) {
    const uint8_t a = img.px[i + 3];
    out[i] = white(img.px[i + 2], a);
    out[i + 1] = white(img.px[i + 1], a);
    out[i + 2] = white(img.px[i], a);
    out[i + 3] = 255;
  }
  return out;
}

// Largest and mean absolute difference over the colour channels.
struct Diff {
  int max = 0;
  double mean = 0;
};

Diff rgb_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  Diff d;
  size_t n = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (i % 4 == 3) continue;
    const int v = std::abs(int{a[i]} - int{b[i]});
    d.max = std::max(d.max, v);
    d.mean += v;
    ++n;
  }
  d.mean /= std::max<size_t>(n, 1);
  return d;
}

ScreenshotResult<> save(const fs::path& path, const Bgra& img, uint8_t format = 0, uint8_t quality = 90) {
  return save_image(path, img.px, img.width, img.height, format, quality);
}

// ---------------------------------------------------------------------------
// Choice of format

TEST(ImageFormatChoiceTest, EveryExtensionInEveryLetterCase) {
  const std::pair<const char*, ImageFormat> table[] = {
      {"png", ImageFormat::Png},     {"apng", ImageFormat::Png},    {"jpg", ImageFormat::Jpeg},
      {"jpeg", ImageFormat::Jpeg},   {"jfif", ImageFormat::Jpeg},   {"gif", ImageFormat::Gif},
      {"webp", ImageFormat::WebP},   {"pbm", ImageFormat::Pbm},     {"pgm", ImageFormat::Pgm},
      {"ppm", ImageFormat::Ppm},     {"pam", ImageFormat::Pam},     {"pnm", ImageFormat::Pnm},
      {"tif", ImageFormat::Tiff},    {"tiff", ImageFormat::Tiff},   {"tga", ImageFormat::Tga},
      {"bmp", ImageFormat::Bmp},     {"ico", ImageFormat::Ico},     {"hdr", ImageFormat::Hdr},
      {"exr", ImageFormat::OpenExr}, {"ff", ImageFormat::Farbfeld}, {"avif", ImageFormat::Avif},
      {"qoi", ImageFormat::Qoi},     {"dds", ImageFormat::Dds},
  };
  for (const auto& [ext, format] : table) {
    std::string upper = ext, mixed = ext;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    mixed[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[0])));
    for (const std::string& e : {std::string(ext), upper, mixed}) {
      EXPECT_EQ(format_for_extension(e), format) << e;
    }
  }
  for (const char* other : {"", "jp", "pngg", "svg", "heic", "jxl", "raw", "p\xc3\xa9g"}) {
    EXPECT_EQ(format_for_extension(other), std::nullopt) << other;
  }
}

// The file written for each extension (upper case) starts the way its
// format does.
TEST(ImageFormatChoiceTest, WrittenFileHasTheFormatsSignature) {
  TempDir dir{"image-io"};
  const Bgra img = make_image(40, 30, true);
  const std::pair<const char*, std::string> table[] = {
      {"PNG", std::string("\x89PNG\r\n\x1a\n", 8)},
      {"APNG", std::string("\x89PNG\r\n\x1a\n", 8)},
      {"JPG", "\xff\xd8\xff"},
      {"JPEG", "\xff\xd8\xff"},
      {"JFIF", "\xff\xd8\xff"},
      {"GIF", "GIF89a"},
      {"WEBP", "RIFF"},
      {"PBM", "P4\n"},
      {"PGM", "P5\n"},
      {"PPM", "P6\n"},
      {"PAM", "P7\n"},
      {"PNM", "P7\n"},  // the image has alpha
      {"TIF", std::string("II*\0", 4)},
      {"TIFF", std::string("II*\0", 4)},
      {"TGA", std::string("\0\0\x0a", 3)},
      {"BMP", "BM"},
      {"ICO", std::string("\0\0\1\0\1\0", 6)},
      {"HDR", "#?RADIANCE\n"},
      {"EXR", "\x76\x2f\x31\x01"},
      {"FF", "farbfeld"},
      {"QOI", "qoif"},
  };
  for (const auto& [ext, magic] : table) {
    const fs::path path = dir / (std::string("shot.") + ext);
    auto r = save(path, img);
    ASSERT_TRUE(r) << ext << ": " << r.error().text();
    EXPECT_EQ(read_file(path).substr(0, magic.size()), magic) << ext;
  }
  ASSERT_TRUE(save(dir / "shot.AVIF", img));
  EXPECT_EQ(read_file(dir / "shot.AVIF").substr(4, 8), "ftypavif");
}

TEST(ImageFormatChoiceTest, UnknownMissingAndUnwritableExtensionsCreateNothing) {
  TempDir dir{"image-io"};
  const Bgra img = make_image(8, 8, false);
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"shot", "encode failed: The image format could not be determined"},
      {".png", "encode failed: The image format could not be determined"},  // a hidden name, no extension
      {"shot.xyz", "encode failed: The file extension .xyz was not recognized as an image format"},
      {"shot.", "encode failed: The file extension . was not recognized as an image format"},
      {"shot.DDS", "encode failed: DDS images cannot be written"},
      {"shot.dds", "encode failed: DDS images cannot be written"},
      {"shot.p\xc3\xa9g", "encode failed: The image format could not be determined"},
  };
  for (const Case& c : cases) {
    auto r = save(dir / c.name, img);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), ScreenshotError::Kind::Encode);
    EXPECT_EQ(r.error().text(), c.message);
  }
  EXPECT_TRUE(dir.names().empty());
}

// ---------------------------------------------------------------------------
// Round trips

enum class Expect : uint8_t {
  Exact,    // every RGBA byte
  OnWhite,  // the image composited onto white, exactly
  Lossy,    // composited onto white, within the case's tolerance
};

struct RoundTrip {
  const char* ext;
  std::optional<Rgba> (*decode)(const fs::path&);
  Expect expect;
  int max_error = 0;      // Lossy: largest channel difference
  double mean_error = 0;  // Lossy: mean channel difference
};

std::optional<Rgba> magick(const fs::path& p) { return magick_decode(p); }
std::optional<Rgba> magick_linear(const fs::path& p) { return magick_decode(p, true); }

const RoundTrip kRoundTrips[] = {
    {"png", libpng_decode, Expect::Exact},
    {"png", magick, Expect::Exact},
    {"webp", magick, Expect::Exact},
    {"tiff", magick, Expect::Exact},
    {"tga", magick, Expect::Exact},
    {"bmp", magick, Expect::Exact},
    {"pam", magick, Expect::Exact},
    {"pnm", magick, Expect::Exact},
    {"ico", magick, Expect::Exact},
    {"qoi", qoi_read, Expect::Exact},
    {"ff", farbfeld_read, Expect::Exact},
    {"ppm", magick, Expect::OnWhite},
    // Noise is the hardest case for JPEG.
    {"jpg", magick, Expect::Lossy, 96, 6.0},
    {"avif", avif_read, Expect::Lossy, 80, 3.0},
    // RGBE shares one exponent among the three channels: a dark channel
    // beside a bright one keeps only a few bits, which in sRGB codes can be
    // a dozen off.
    {"hdr", magick_linear, Expect::Lossy, 16, 2.0},
};

void check_round_trip(const RoundTrip& c, const Bgra& img, const TempDir& dir, const std::string& label) {
  const fs::path path = dir / (label + "." + c.ext);
  auto r = save(path, img);
  ASSERT_TRUE(r) << label << "." << c.ext << ": " << r.error().text();
  auto decoded = c.decode(path);
  ASSERT_TRUE(decoded) << label << "." << c.ext << " did not decode";
  ASSERT_EQ(decoded->width, img.width) << c.ext;
  ASSERT_EQ(decoded->height, img.height) << c.ext;
  switch (c.expect) {
    case Expect::Exact:
      EXPECT_TRUE(decoded->px == to_rgba(img)) << label << "." << c.ext << " differs";
      break;
    case Expect::OnWhite:
      EXPECT_TRUE(decoded->px == on_white(img)) << label << "." << c.ext << " differs";
      break;
    case Expect::Lossy: {
      const Diff d = rgb_diff(decoded->px, on_white(img));
      EXPECT_LE(d.max, c.max_error) << label << "." << c.ext;
      EXPECT_LE(d.mean, c.mean_error) << label << "." << c.ext;
      for (size_t i = 3; i < decoded->px.size(); i += 4) ASSERT_EQ(decoded->px[i], 255) << c.ext;
      break;
    }
  }
}

TEST(ImageRoundTripTest, OpaqueImageInEveryFormat) {
  TempDir dir{"image-io"};
  const Bgra img = make_image(67, 45, false);
  for (const RoundTrip& c : kRoundTrips) check_round_trip(c, img, dir, "opaque");
}

TEST(ImageRoundTripTest, TransparentImageInEveryFormat) {
  TempDir dir{"image-io"};
  const Bgra img = make_image(67, 45, true);
  for (const RoundTrip& c : kRoundTrips) {
    if (std::string(c.ext) == "avif" || std::string(c.ext) == "jpg" || std::string(c.ext) == "hdr") continue;
    check_round_trip(c, img, dir, "alpha");
  }
}

// AVIF keeps alpha (losslessly) and lossy colour.
TEST(ImageRoundTripTest, AvifKeepsAlpha) {
  TempDir dir{"image-io"};
  const Bgra img = make_image(64, 48, true);
  ASSERT_TRUE(save(dir / "a.avif", img));
  auto decoded = avif_read(dir / "a.avif");
  ASSERT_TRUE(decoded);
  const auto want = to_rgba(img);
  for (size_t i = 3; i < want.size(); i += 4) ASSERT_EQ(decoded->px[i], want[i]) << i;
}

// Gray and bitmap netpbm files hold the white-composited luma.
TEST(ImageRoundTripTest, GraymapAndBitmap) {
  TempDir dir{"image-io"};
  const Bgra img = make_image(37, 21, true);
  const auto flat = on_white(img);
  ASSERT_TRUE(save(dir / "a.pgm", img));
  ASSERT_TRUE(save(dir / "a.pbm", img));
  auto gray = magick_decode(dir / "a.pgm");
  auto bits = magick_decode(dir / "a.pbm");
  ASSERT_TRUE(gray && bits);
  for (size_t i = 0; i < flat.size(); i += 4) {
    const int luma = (299 * flat[i] + 587 * flat[i + 1] + 114 * flat[i + 2] + 500) / 1000;
    ASSERT_EQ(gray->px[i], luma) << i;
    ASSERT_EQ(bits->px[i], luma < 128 ? 0 : 255) << i;
  }
}

// OpenEXR holds linear light, premultiplied: check the stored halves.
TEST(ImageRoundTripTest, OpenExrValuesAreLinearPremultiplied) {
  TempDir dir{"image-io"};
  const Bgra img = make_image(23, 17, true);
  const fs::path path = dir / "a.exr";
  ASSERT_TRUE(save(path, img));
  Imf::RgbaInputFile file(path.c_str());
  const Imath::Box2i dw = file.dataWindow();
  ASSERT_EQ(dw.max.x - dw.min.x + 1, 23);
  ASSERT_EQ(dw.max.y - dw.min.y + 1, 17);
  std::vector<Imf::Rgba> px(23 * 17);
  file.setFrameBuffer(px.data(), 1, 23);
  file.readPixels(dw.min.y, dw.max.y);
  auto linear = [](uint8_t c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  for (size_t i = 0; i < px.size(); ++i) {
    const uint8_t* p = &img.px[i * 4];
    const double a = p[3] / 255.0;
    // Halves hold 11 significant bits.
    EXPECT_NEAR(float(px[i].r), linear(p[2]) * a, 1e-3 + 1e-3 * linear(p[2])) << i;
    EXPECT_NEAR(float(px[i].g), linear(p[1]) * a, 1e-3 + 1e-3 * linear(p[1])) << i;
    EXPECT_NEAR(float(px[i].b), linear(p[0]) * a, 1e-3 + 1e-3 * linear(p[0])) << i;
    EXPECT_NEAR(float(px[i].a), a, 1e-3) << i;
  }
}

// ImageMagick shows the linear EXR as the original sRGB codes.
TEST(ImageRoundTripTest, OpenExrReadsBackAsTheSameColours) {
  TempDir dir{"image-io"};
  const Bgra img = make_image(31, 19, false);
  ASSERT_TRUE(save(dir / "a.exr", img));
  auto decoded = magick_decode(dir / "a.exr", true);
  ASSERT_TRUE(decoded);
  const Diff d = rgb_diff(decoded->px, to_rgba(img));
  EXPECT_LE(d.max, 2);
  EXPECT_LE(d.mean, 0.6);
}

TEST(ImageRoundTripTest, GifOfFewColoursIsExact) {
  TempDir dir{"image-io"};
  Bgra img = make_image(50, 40, false);
  for (size_t i = 0; i < img.px.size(); i += 4) {  // 8 colours
    for (int c = 0; c < 3; ++c) img.px[i + c] = img.px[i + c] & 0x80;
  }
  ASSERT_TRUE(save(dir / "a.gif", img));
  auto decoded = magick_decode(dir / "a.gif");
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->px == to_rgba(img));
}

// PNG bands, dictionaries and the joined zlib stream: sizes that give one
// band, many bands, one row a band, and single rows and columns; with and
// without alpha. libpng checks the stream's Adler-32 and the CRCs.
TEST(PngWriterTest, ManyShapesDecodeExactly) {
  TempDir dir{"image-io"};
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1},     {1, 300},   {300, 1},   {2, 2},
                                                 {997, 601}, {1203, 77}, {70001, 3}, {5, 20000}};
  for (const auto& [w, h] : sizes) {
    for (bool alpha : {false, true}) {
      const Bgra img = make_image(w, h, alpha, w * 31 + h);
      const fs::path path = dir / "p.png";
      ASSERT_TRUE(save(path, img)) << w << "x" << h;
      auto decoded = libpng_decode(path);
      ASSERT_TRUE(decoded) << w << "x" << h;
      EXPECT_TRUE(decoded->px == to_rgba(img)) << w << "x" << h << (alpha ? " alpha" : "");
      // IHDR colour type: 2 for RGB, 6 for RGBA.
      EXPECT_EQ(static_cast<uint8_t>(read_file(path)[25]), alpha ? 6 : 2) << w << "x" << h;
    }
  }
}

TEST(PngWriterTest, ScreenshotSizedImageAgreesWithImageMagick) {
  TempDir dir{"image-io"};
  const Bgra img = make_image(1920, 1080, false, 99);
  ASSERT_TRUE(save(dir / "big.png", img));
  auto decoded = magick_decode(dir / "big.png");
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->px == to_rgba(img));
}

// ---------------------------------------------------------------------------
// The explicit WebP, JPEG and GIF choices

TEST(ImageExplicitFormatTest, WebpIsLosslessWhateverTheExtension) {
  TempDir dir{"image-io"};
  const Bgra img = make_image(41, 29, true);
  ASSERT_TRUE(save(dir / "shot.png", img, kFormatWebp));
  EXPECT_EQ(read_file(dir / "shot.png").substr(8, 4), "WEBP");
  auto decoded = magick_decode(dir / "shot.png");
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->px == to_rgba(img));
}

Bgra solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  Bgra img{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (size_t i = 0; i < img.px.size(); i += 4) {
    img.px[i] = b;
    img.px[i + 1] = g;
    img.px[i + 2] = r;
    img.px[i + 3] = a;
  }
  return img;
}

TEST(ImageExplicitFormatTest, JpegFlattensOntoWhite) {
  TempDir dir{"image-io"};
  struct Case {
    Bgra img;
    std::array<int, 3> want;
  };
  const Case cases[] = {
      {solid(16, 16, 255, 0, 0, 128), {255, 127, 127}},  // (128 * 0 + 127 * 255) / 255 = 127
      {solid(16, 16, 10, 200, 30, 0), {255, 255, 255}},
      {solid(16, 16, 10, 200, 30, 255), {10, 200, 30}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(save(dir / "j.jpg", c.img, kFormatJpeg, 100));
    auto decoded = magick_decode(dir / "j.jpg");
    ASSERT_TRUE(decoded);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(decoded->px[ch], c.want[ch], 2) << ch;
  }
}

TEST(ImageExplicitFormatTest, JpegQualityIsHeldTo40Through100) {
  TempDir dir{"image-io"};
  const Bgra img = make_image(64, 64, false);
  auto bytes_at = [&](uint8_t q) {
    EXPECT_TRUE(save(dir / "q.jpg", img, kFormatJpeg, q));
    return read_file(dir / "q.jpg");
  };
  EXPECT_EQ(bytes_at(10), bytes_at(40));
  EXPECT_EQ(bytes_at(0), bytes_at(40));
  EXPECT_EQ(bytes_at(255), bytes_at(100));
  EXPECT_NE(bytes_at(60), bytes_at(40));
  EXPECT_GT(bytes_at(100).size(), bytes_at(40).size());
}

TEST(ImageExplicitFormatTest, GifForFormatThreeAndAbove) {
  TempDir dir{"image-io"};
  const Bgra img = make_image(20, 10, false);
  for (uint8_t f : {uint8_t{3}, uint8_t{4}, uint8_t{255}}) {
    ASSERT_TRUE(save(dir / "g.png", img, f));
    EXPECT_EQ(read_file(dir / "g.png").substr(0, 6), "GIF89a");
  }
}

// ---------------------------------------------------------------------------
// Failures

TEST(SaveImageFailureTest, ShortBufferFailsAndCreatesNothing) {
  TempDir dir{"image-io"};
  const Bgra img = make_image(10, 10, false);
  const std::vector<uint8_t> short_px(img.px.begin(), img.px.end() - 1);
  struct Case {
    const char* name;
    uint8_t format;
    const char* message;
  };
  const Case cases[] = {
      {"a.png", 0, "encode failed: pixel buffer holds 399 bytes, a 10x10 image needs 400"},
      {"a.bmp", 0, "encode failed: pixel buffer holds 399 bytes, a 10x10 image needs 400"},
      {"a.webp", 1, "encode failed: webp"},
      {"a.jpg", 2, "encode failed: jpeg"},
      {"a.gif", 3, "encode failed: gif frame"},
  };
  for (const Case& c : cases) {
    auto r = save_image(dir / c.name, short_px, 10, 10, c.format, 90);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), ScreenshotError::Kind::Encode);
    EXPECT_EQ(r.error().text(), c.message);
  }
  EXPECT_TRUE(dir.names().empty());
}

TEST(SaveImageFailureTest, ImagesWithoutPixelsFail) {
  TempDir dir{"image-io"};
  const std::vector<uint8_t> px(64);
  for (auto [w, h] : {std::pair{0u, 4u}, std::pair{4u, 0u}, std::pair{0u, 0u}}) {
    for (uint8_t format : {0, 1, 2, 3}) {
      auto r = save_image(dir / "a.png", px, w, h, format, 90);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), ScreenshotError::Kind::Encode);
    }
  }
  // Sides whose product overflows are caught, not wrapped.
  auto r = save_image(dir / "a.png", px, 0xffffffffu, 0xffffffffu, 0, 90);
  ASSERT_FALSE(r);
  EXPECT_TRUE(dir.names().empty());
}

TEST(SaveImageFailureTest, ExistingFileIsUntouchedWhenEncodingFails) {
  TempDir dir{"image-io"};
  const Bgra img = make_image(300, 300, false);
  const std::vector<uint8_t> short_px(img.px.begin(), img.px.begin() + 100);
  struct Case {
    const char* name;
    std::span<const uint8_t> px;
    uint8_t format;
  };
  const Case cases[] = {
      {"a.png", short_px, 0}, {"a.webp", short_px, 1}, {"a.jpg", short_px, 2},
      {"a.gif", short_px, 3}, {"a.dds", img.px, 0},    {"a.ico", img.px, 0},  // too large for an icon
  };
  for (const Case& c : cases) {
    const fs::path path = dir / c.name;
    std::ofstream(path) << "previous content";
    auto r = save_image(path, c.px, 300, 300, c.format, 90);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(read_file(path), "previous content") << c.name;
  }
  EXPECT_EQ(dir.names().size(), std::size(cases));  // no temporary file left behind
}

TEST(SaveImageFailureTest, ExistingFileIsReplacedWhole) {
  TempDir dir{"image-io"};
  const fs::path path = dir / "a.png";
  std::ofstream(path) << std::string(10'000'000, 'x');
  const Bgra img = make_image(12, 9, false);
  ASSERT_TRUE(save(path, img));
  auto decoded = libpng_decode(path);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->px == to_rgba(img));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"a.png"});
}

TEST(SaveImageFailureTest, WriteFailureKinds) {
  TempDir dir{"image-io"};
  const Bgra img = make_image(8, 8, false);
  const fs::path missing = dir / "no" / "such";
  struct Case {
    const char* name;
    uint8_t format;
    ScreenshotError::Kind kind;
  };
  const Case cases[] = {
      {"a.png", 0, ScreenshotError::Kind::Encode},
      {"a.webp", 1, ScreenshotError::Kind::Io},
      {"a.jpg", 2, ScreenshotError::Kind::Io},
      {"a.gif", 3, ScreenshotError::Kind::Encode},
  };
  for (const Case& c : cases) {
    auto r = save(missing / c.name, img, c.format);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
    EXPECT_THAT(r.error().text(), testing::HasSubstr("No such file or directory")) << c.name;
  }
}

TEST(SaveImageFailureTest, LimitsOfTheFormats) {
  TempDir dir{"image-io"};
  const Bgra wide = make_image(16384, 1, false);
  auto webp = save(dir / "w.webp", wide);
  ASSERT_FALSE(webp);
  EXPECT_EQ(webp.error().text(), "encode failed: WebP images are at most 16383 pixels a side");
  const Bgra icon = make_image(256, 256, true);
  EXPECT_TRUE(save(dir / "i.ico", icon));
  auto big = save(dir / "j.ico", make_image(257, 4, false));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "encode failed: ICO images are at most 256 pixels a side");
  auto decoded = magick_decode(dir / "i.ico");
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->px == to_rgba(icon));
}

TEST(SaveImageFileTest, NewFilesAreReadableByOthers) {
  TempDir dir{"image-io"};
  const mode_t old = umask(022);
  auto r = save(dir / "m.png", make_image(4, 4, false));
  umask(old);
  ASSERT_TRUE(r);
  EXPECT_EQ(fs::status(dir / "m.png").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST(SaveImageFileTest, CallersPixelsAreNotChanged) {
  TempDir dir{"image-io"};
  const Bgra img = make_image(33, 21, true);
  const Bgra copy = img;
  for (const char* ext : {"png", "jpg", "gif", "webp", "tiff", "bmp", "tga", "qoi", "exr", "pam"}) {
    ASSERT_TRUE(save(dir / (std::string("c.") + ext), img)) << ext;
  }
  EXPECT_TRUE(img.px == copy.px);
}

// ---------------------------------------------------------------------------
// Scaling

// The box reduction written out from its definition.
ScaledImage reference_downscale(const Bgra& img, double s) {
  const auto side = [&](uint32_t v) { return static_cast<uint32_t>(std::max<double>(std::round(v / s), 1)); };
  ScaledImage out{{}, side(img.width), side(img.height)};
  out.pixels.assign(size_t{out.width} * out.height * 4, 0);
  for (uint32_t oy = 0; oy < out.height; ++oy) {
    const auto y0 = static_cast<uint32_t>(std::floor(s * oy));
    const auto y1 =
        std::max(std::min<uint32_t>(img.height, static_cast<uint32_t>(std::floor(s * (oy + 1)))), y0 + 1);
    for (uint32_t ox = 0; ox < out.width; ++ox) {
      const auto x0 = static_cast<uint32_t>(std::floor(s * ox));
      const auto x1 =
          std::max(std::min<uint32_t>(img.width, static_cast<uint32_t>(std::floor(s * (ox + 1)))), x0 + 1);
      for (int c = 0; c < 4; ++c) {
        uint64_t sum = 0;
        for (uint32_t y = y0; y < y1; ++y) {
          for (uint32_t x = x0; x < x1; ++x) sum += img.px[(size_t{y} * img.width + x) * 4 + c];
        }
        out.pixels[(size_t{oy} * out.width + ox) * 4 + c] =
            static_cast<uint8_t>(sum / ((y1 - y0) * (x1 - x0)));
      }
    }
  }
  return out;
}

Bgra random_image(std::mt19937& rng, uint32_t w, uint32_t h) {
  Bgra img{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (auto& b : img.px) b = static_cast<uint8_t>(rng());
  return img;
}

TEST(DownscaleTo1xTest, MatchesTheBoxAverageOnRandomImages) {
  std::mt19937 rng(5);
  const double scales[] = {1.02, 1.25, 1.5, 2.0, 2.5, 3.0, 4.0, 7.3};
  for (int round = 0; round < 24; ++round) {
    const uint32_t w = 1 + rng() % 90, h = 1 + rng() % 70;
    const double s = scales[round % std::size(scales)];
    const Bgra img = random_image(rng, w, h);
    auto got = downscale_to_1x(img.px, w, h, s);
    ASSERT_TRUE(got);
    const ScaledImage want = reference_downscale(img, s);
    ASSERT_EQ(got->width, want.width) << w << "x" << h << " @" << s;
    ASSERT_EQ(got->height, want.height);
    EXPECT_TRUE(got->pixels == want.pixels) << w << "x" << h << " @" << s;
  }
}

TEST(DownscaleTo1xTest, EdgeCases) {
  std::mt19937 rng(6);
  const Bgra img = random_image(rng, 3, 3);
  auto same = downscale_to_1x(img.px, 3, 3, 1.01);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->width, 3u);
  EXPECT_TRUE(same->pixels == img.px);

  // 3 / 2 rounds to 2; the last output column averages source column 2 alone.
  auto half = downscale_to_1x(img.px, 3, 3, 2.0);
  ASSERT_TRUE(half);
  ASSERT_EQ(half->width, 2u);
  ASSERT_EQ(half->height, 2u);
  for (int c = 0; c < 4; ++c) {
    const unsigned top = img.px[(0 * 3 + 2) * 4 + c], below = img.px[(1 * 3 + 2) * 4 + c];
    EXPECT_EQ(half->pixels[(0 * 2 + 1) * 4 + c], (top + below) / 2);
    EXPECT_EQ(half->pixels[(1 * 2 + 1) * 4 + c], img.px[(2 * 3 + 2) * 4 + c]);
  }

  // A huge or infinite scale leaves one pixel, the average of everything.
  for (double s : {1e9, std::numeric_limits<double>::infinity()}) {
    auto one = downscale_to_1x(img.px, 3, 3, s);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->width, 1u);
    EXPECT_EQ(one->height, 1u);
    unsigned sum = 0;
    for (int i = 0; i < 9; ++i) sum += img.px[i * 4];
    EXPECT_EQ(one->pixels[0], sum / 9);
  }
  auto nan = downscale_to_1x(img.px, 3, 3, std::nan(""));
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->width, 3u);

  // A short buffer or no pixels: an error, not a read past the end.
  auto short_buf = downscale_to_1x(std::span(img.px).first(35), 3, 3, 2.0);
  ASSERT_FALSE(short_buf);
  EXPECT_EQ(short_buf.error().kind(), ScreenshotError::Kind::Encode);
  EXPECT_FALSE(downscale_to_1x(img.px, 0, 3, 2.0));
}

// The triangle filter written out from its definition, in doubles.
ScaledImage reference_scale(const Bgra& img, uint32_t nw, uint32_t nh) {
  auto taps = [](uint32_t old_size, uint32_t new_size, uint32_t o) {
    const double r = double(old_size) / new_size, t = std::max(r, 1.0), c = (o + 0.5) * r;
    const auto left = static_cast<int64_t>(std::clamp(std::floor(c - t), 0.0, old_size - 1.0));
    const auto right = static_cast<int64_t>(std::clamp(std::ceil(c + t), double(left + 1), double(old_size)));
    std::vector<std::pair<int64_t, double>> w;
    double sum = 0;
    for (int64_t i = left; i < right; ++i) {
      const double v = std::max(0.0, 1.0 - std::abs((i - (c - 0.5)) / t));
      w.emplace_back(i, v);
      sum += v;
    }
    for (auto& [i, v] : w) v /= sum;
    return w;
  };
  std::vector<double> mid(size_t{img.width} * nh * 4, 0.0);
  for (uint32_t oy = 0; oy < nh; ++oy) {
    for (auto [y, wy] : taps(img.height, nh, oy)) {
      for (size_t i = 0; i < size_t{img.width} * 4; ++i) {
        mid[oy * size_t{img.width} * 4 + i] += wy * img.px[y * size_t{img.width} * 4 + i];
      }
    }
  }
  ScaledImage out{std::vector<uint8_t>(size_t{nw} * nh * 4), nw, nh};
  for (uint32_t oy = 0; oy < nh; ++oy) {
    for (uint32_t ox = 0; ox < nw; ++ox) {
      for (int c = 0; c < 4; ++c) {
        double acc = 0;
        for (auto [x, wx] : taps(img.width, nw, ox)) acc += wx * mid[(oy * size_t{img.width} + x) * 4 + c];
        out.pixels[(size_t{oy} * nw + ox) * 4 + c] =
            static_cast<uint8_t>(std::clamp(std::round(acc), 0.0, 255.0));
      }
    }
  }
  return out;
}

TEST(ScaleBgraTest, MatchesTheTriangleFilterOnRandomImages) {
  std::mt19937 rng(8);
  const float factors[] = {0.05f, 0.1f, 0.33f, 0.5f, 0.66f, 0.75f, 0.9f, 0.998f};
  for (int round = 0; round < 24; ++round) {
    const uint32_t w = 2 + rng() % 120, h = 2 + rng() % 90;
    const float f = factors[round % std::size(factors)];
    const Bgra img = random_image(rng, w, h);
    auto got = scale_bgra(img.px, w, h, f);
    ASSERT_TRUE(got);
    const auto nw = std::max<uint32_t>(static_cast<uint32_t>(std::round(f * float(w))), 1);
    const auto nh = std::max<uint32_t>(static_cast<uint32_t>(std::round(f * float(h))), 1);
    if (nw == w && nh == h) {
      EXPECT_TRUE(got->pixels == img.px);
      continue;
    }
    ASSERT_EQ(got->width, nw);
    ASSERT_EQ(got->height, nh);
    const ScaledImage want = reference_scale(img, nw, nh);
    // Single against double precision: at most one code apart.
    for (size_t i = 0; i < want.pixels.size(); ++i) {
      ASSERT_LE(std::abs(int{got->pixels[i]} - int{want.pixels[i]}), 1)
          << w << "x" << h << " @" << f << " at " << i;
    }
  }
}

TEST(ScaleBgraTest, EdgeCases) {
  std::mt19937 rng(9);
  const Bgra img = random_image(rng, 100, 60);
  auto tiny = scale_bgra(img.px, 100, 60, 0.01f);  // held to 0.05
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->width, 5u);
  EXPECT_EQ(tiny->height, 3u);

  for (float f : {0.9995f, 1.0f, 2.0f, std::nanf("")}) {
    auto same = scale_bgra(img.px, 100, 60, f);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->width, 100u);
    EXPECT_TRUE(same->pixels == img.px) << f;
  }

  const Bgra one = random_image(rng, 1, 1);
  auto still_one = scale_bgra(one.px, 1, 1, 0.5f);
  ASSERT_TRUE(still_one);
  EXPECT_EQ(still_one->width, 1u);
  EXPECT_EQ(still_one->height, 1u);
  EXPECT_TRUE(still_one->pixels == one.px);

  // A buffer one byte short, or no pixels: an error rather than a buffer
  // that does not match its size.
  EXPECT_FALSE(scale_bgra(std::span(img.px).first(img.px.size() - 1), 100, 60, 0.5f));
  EXPECT_FALSE(scale_bgra(img.px, 0, 60, 0.5f));
  // A longer buffer is fine; the extra bytes are not part of the image.
  std::vector<uint8_t> longer = img.px;
  longer.resize(longer.size() + 7, 0xAB);
  auto copy = scale_bgra(longer, 100, 60, 1.0f);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->pixels == img.px);
}

}  // namespace
}  // namespace orvel_app::screenshot
