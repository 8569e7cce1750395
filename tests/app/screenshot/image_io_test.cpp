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
#include <turbojpeg.h>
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
#include <thread>
#include <vector>

#include "app/screenshot/image_io.hpp"
#include "app/screenshot/image_io_fixture.hpp"
#include "support/sandbox.hpp"

namespace orvel_app::screenshot {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_output;
using test_support::TempDir;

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
      {"a.png", 0, ScreenshotError::Kind::Io},
      {"a.webp", 1, ScreenshotError::Kind::Io},
      {"a.jpg", 2, ScreenshotError::Kind::Io},
      {"a.gif", 3, ScreenshotError::Kind::Io},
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

// A large JPEG is encoded in bands on several cores and joined with restart
// markers, its Huffman tables fitted to the whole picture: it must decode to
// exactly the pixels of one whole encode at the same quality, and be as
// small as one whole encode with optimised tables within 2 %.
TEST(ImageExplicitFormatTest, JpegInBandsDecodesAsOneWholeEncode) {
  TempDir dir{"image-io"};
  struct Case {
    uint32_t width, height;
    bool translucent_rows;  // some bands flattened onto white, the others not
  };
  const Case cases[] = {{1203, 997, true}, {1920, 1080, false}, {640, 40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Bgra img = make_image(c.width, c.height, false, 5);
    if (c.translucent_rows) {
      for (uint32_t y = 400; y < 431; ++y) {
        for (uint32_t x = 0; x < c.width; ++x)
          img.px[(size_t{y} * c.width + x) * 4 + 3] = static_cast<uint8_t>(x);
      }
    }
    ASSERT_TRUE(save(dir / "bands.jpg", img, kFormatJpeg, 90));

    // The reference: the picture flattened onto white, encoded in one go.
    const std::vector<uint8_t> flat = on_white(img);
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < flat.size(); i += 4) rgb.insert(rgb.end(), {flat[i], flat[i + 1], flat[i + 2]});
    // TurboJPEG optimises its tables when TJ_OPTIMIZE is 1 as it sets up.
    auto encode_whole = [&](bool optimise) {
      if (optimise) setenv("TJ_OPTIMIZE", "1", 1);
      tjhandle tj = tjInitCompress();
      unsigned char* out = nullptr;
      unsigned long size = 0;
      const int status = tjCompress2(tj, rgb.data(), static_cast<int>(c.width), 0, static_cast<int>(c.height),
                                     TJPF_RGB, &out, &size, TJSAMP_444, 90, 0);
      unsetenv("TJ_OPTIMIZE");
      std::string encoded =
          status == 0 ? std::string(reinterpret_cast<const char*>(out), size) : std::string();
      tjFree(out);
      tjDestroy(tj);
      return encoded;
    };
    const std::string whole = encode_whole(false);
    const std::string optimised = encode_whole(true);
    ASSERT_FALSE(whole.empty());
    ASSERT_LT(optimised.size(), whole.size()) << "TJ_OPTIMIZE was not honoured";
    std::ofstream(dir / "whole.jpg", std::ios::binary) << whole;

    const std::string bands = read_file(dir / "bands.jpg");
    if (c.height >= 256 && std::thread::hardware_concurrency() > 1) {
      EXPECT_NE(bands.find("\xFF\xDD"), std::string::npos) << "written in one piece";
    }
    EXPECT_NEAR(static_cast<double>(bands.size()), static_cast<double>(optimised.size()),
                optimised.size() * 0.02);
    auto a = magick_decode(dir / "bands.jpg");
    auto b = magick_decode(dir / "whole.jpg");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->width, c.width);
    ASSERT_EQ(a->height, c.height);
    EXPECT_TRUE(a->px == b->px) << "the bands decode to other pixels";
  }
}

}  // namespace
}  // namespace orvel_app::screenshot
