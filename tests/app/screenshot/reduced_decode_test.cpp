// Pictures larger than the plain decoder takes (backgrounds up to 16384 px a
// side), decoded reduced so that only the reduced pixels are held, and
// hostile headers still refused from their numbers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/screenshot/image_io.hpp"
#include "codecs/decode.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
namespace codecs = orvel_codecs;
using codecs::DecodeErrorKind;
using Bgr = std::array<uint8_t, 3>;

// A w x h picture, red on the left half and blue on the right, in the format
// of the file's extension (`format` as `save_image` takes it).
void write_halves(const fs::path& path, uint32_t w, uint32_t h, uint8_t format = 0) {
  std::vector<uint8_t> bgra(size_t{w} * h * 4);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      uint8_t* p = &bgra[(y * w + x) * 4];
      p[0] = x < w / 2 ? 0 : 255;
      p[1] = 0;
      p[2] = x < w / 2 ? 255 : 0;
      p[3] = 255;
    }
  }
  ASSERT_TRUE(orvel_app::screenshot::save_image(path, bgra, w, h, format, 95)) << path;
}

Bgr bgr_at(const codecs::DecodedImage& img, uint32_t x, uint32_t y) {
  const uint8_t* p = &img.pixels[(size_t{y} * img.width + x) * 4];
  return {p[0], p[1], p[2]};
}

bool near(Bgr a, Bgr b, int tol) {
  for (size_t i = 0; i < 3; ++i) {
    if (std::abs(int{a[i]} - int{b[i]}) > tol) return false;
  }
  return true;
}

// A PNG file whose header claims `w` x `h` and that holds no pixels.
std::string png_claiming(uint32_t w, uint32_t h, uint8_t interlace = 0) {
  std::string ihdr = "IHDR";
  for (uint32_t v : {w, h}) {
    for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>((v >> shift) & 0xFF);
  }
  ihdr += std::string("\x08\x06\x00\x00", 4) + static_cast<char>(interlace);  // 8-bit RGBA
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), static_cast<uInt>(ihdr.size()));
  std::string out("\x89PNG\r\n\x1a\n", 8);
  out += std::string("\x00\x00\x00\x0d", 4) + ihdr;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((crc >> shift) & 0xFF);
  out += std::string("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12);
  return out;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

auto fixed(uint32_t f) {
  return [f](const codecs::ImageHeader&) { return f; };
}

TEST(ReducedDecode, ReductionFactorKeepsTheNeededSizeWithinThePixelCap) {
  struct Case {
    uint32_t w, h, need_w, need_h;
    uint64_t max_pixels;
    uint32_t factor;
  };
  const Case cases[] = {
      {16384, 64, 1024, 4, uint64_t{1} << 26, 16},         // exactly a sixteenth
      {16384, 64, 1025, 4, uint64_t{1} << 26, 15},         // one more column: less reduction
      {16384, 16384, 16384, 16384, uint64_t{1} << 26, 2},  // the cap wins over the need
      {100, 100, 400, 400, uint64_t{1} << 26, 1},          // never enlarged
      {4000, 1000, 1000, 250, uint64_t{1} << 26, 4},      {16384, 64, 1, 1, 1, 16384},  // down to one pixel
  };
  for (const Case& c : cases) {
    const uint32_t f = codecs::reduction_factor(c.w, c.h, c.need_w, c.need_h, c.max_pixels);
    EXPECT_EQ(f, c.factor) << c.w << "x" << c.h << " need " << c.need_w << "x" << c.need_h;
    EXPECT_LE(uint64_t{codecs::reduced_side(c.w, f)} * codecs::reduced_side(c.h, f), c.max_pixels);
  }
}

// A strip 16384 px wide, past the plain decoder's 8192: refused by it, read
// reduced within a budget that the whole picture (4 MiB) would overrun.
TEST(ReducedDecode, WideStripsDecodeReducedWithinTheBudget) {
  test_support::TempDir dir("reduced-decode");
  struct Case {
    const char* name;
    uint32_t w, h, factor;
    uint32_t out_w, out_h;  // JPEG reduces by the largest of 1, 2, 4, 8 not above the factor
    int tolerance;
  };
  const Case cases[] = {
      {"strip.png", 16384, 64, 16, 1024, 4, 0},  {"strip.png", 16384, 64, 3, 5462, 22, 0},
      {"strip.jpg", 16384, 64, 16, 2048, 8, 12}, {"strip.jpg", 16384, 64, 3, 8192, 32, 12},
      {"strip.webp", 16000, 64, 16, 1000, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(c.factor));
    const fs::path path = dir / (std::to_string(c.w) + c.name);
    if (!fs::exists(path)) write_halves(path, c.w, c.h);
    const auto whole = codecs::decode_image_bgra_path(path);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().kind, DecodeErrorKind::TooLarge);

    codecs::DecodeBudget budget(uint64_t{2} << 20);
    // Read whole, the strip needs more than this budget holds.
    const auto refused = codecs::decode_image_bgra_path_reduced(path, fixed(1), budget);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, DecodeErrorKind::TooLarge);
    EXPECT_EQ(refused.error().message, "image too large: " + std::to_string(c.w) + "x" + std::to_string(c.h));

    const auto reduced = codecs::decode_image_bgra_path_reduced(path, fixed(c.factor), budget);
    ASSERT_TRUE(reduced) << reduced.error().message;
    EXPECT_EQ(reduced->width, c.out_w);
    EXPECT_EQ(reduced->height, c.out_h);
    EXPECT_GT(budget.in_use(), 0u);
    EXPECT_TRUE(near(bgr_at(*reduced, 2, c.out_h / 2), {0, 0, 255}, c.tolerance));
    EXPECT_TRUE(near(bgr_at(*reduced, c.out_w - 3, c.out_h / 2), {255, 0, 0}, c.tolerance));
    EXPECT_EQ(reduced->pixels[3], 255);
  }
}

TEST(ReducedDecode, HostileHeadersAreRefusedCleanly) {
  test_support::TempDir dir("reduced-hostile");
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t factor;
    DecodeErrorKind kind;
    std::string message;  // empty: any
  };
  const Case cases[] = {
      // Past the side or the pixel count: refused from the header.
      {"wide.png", png_claiming(16385, 8), 64, DecodeErrorKind::TooLarge, "image too large: 16385x8"},
      {"square.png", png_claiming(16384, 16385), 64, DecodeErrorKind::TooLarge,
       "image too large: 16384x16385"},
      {"zero.png", png_claiming(0, 16), 1, DecodeErrorKind::Empty, "empty image"},
      // Within the limits, but read whole it is 1 GiB: past the budget.
      {"claims.png", png_claiming(16384, 16384), 1, DecodeErrorKind::TooLarge,
       "image too large: 16384x16384"},
      // Reduced it fits the budget, and the missing pixels fail the codec.
      {"empty.png", png_claiming(16384, 16384), 4, DecodeErrorKind::Codec, ""},
      // Interlaced pictures are read whole: 1 GiB again.
      {"laced.png", png_claiming(16384, 16384, 1), 4, DecodeErrorKind::TooLarge,
       "image too large: 16384x16384"},
      // Formats read whole keep the plain decoder's side limit.
      {"wide.gif", std::string("GIF89a\x00\x24\x10\x00\x00\x00\x00", 13), 8, DecodeErrorKind::TooLarge,
       "image too large: 9216x16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir / c.name, c.bytes);
    codecs::DecodeBudget budget(codecs::kExternalDecodeBudget);
    const auto result = codecs::decode_image_bgra_path_reduced(dir / c.name, fixed(c.factor), budget);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind) << result.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message, c.message);
    }
    EXPECT_EQ(budget.in_use(), 0u);
  }
}

}  // namespace
