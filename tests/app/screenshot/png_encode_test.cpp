// The PNG encoder's two ways of deflating, read back by libpng from memory:
// the bands, their dictionaries, the sync-flushed pieces joined into one
// zlib stream with one combined Adler-32, and the IDAT chunks with their
// CRCs must decode to exactly the pixels given, for any shape.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/annotate/output.hpp"
#include "app/screenshot/image_io_fixture.hpp"
#include "codecs/codecs.hpp"
#include "codecs/png.hpp"

namespace orvel_app::screenshot {
namespace {

namespace codecs = orvel_codecs;

std::optional<Rgba> decode(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Rgba out{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr)) return std::nullopt;
  return out;
}

// The level hint of the zlib stream's header (0 fastest .. 3 best): the
// stream starts after the signature, IHDR, sRGB and the first IDAT's
// length and type.
int zlib_level_hint(const std::string& png) {
  constexpr size_t kStream = 8 + 25 + 13 + 8;
  return png.size() > kStream + 1 ? static_cast<uint8_t>(png[kStream + 1]) >> 6 : -1;
}

TEST(PngEncodeTest, EveryShapeDecodesToTheSamePixelsBothWays) {
  struct Case {
    uint32_t width, height;
    const char* what;
  };
  const Case cases[] = {
      {1, 1, "one pixel"},
      {3, 1, "one short row"},
      {1, 3, "one column"},
      {6, 4, "rows just long enough for a four-pixel step"},
      {7, 3, "one step and a tail"},
      {64, 48, "smaller than one band"},
      {997, 601, "odd width, a few bands"},
      {2001, 1500, "odd width, many bands"},
      {5, 70000, "narrow and tall"},
      {300001, 3, "each row larger than a band"},
  };
  for (const Case& c : cases) {
    for (const bool alpha : {false, true}) {
      const Bgra img = make_image(c.width, c.height, alpha, c.width * 7 + c.height);
      for (const bool fast : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.what << " " << c.width << "x" << c.height
                                        << (alpha ? " alpha" : " opaque") << (fast ? " fast" : " file"));
        const codecs::Encoded png =
            codecs::encode_png(codecs::Image{img.px.data(), c.width, c.height}, {.fast = fast});
        ASSERT_TRUE(png.has_value());
        // IHDR colour type: 2 for RGB, 6 for RGBA.
        EXPECT_EQ(static_cast<uint8_t>((*png)[25]), alpha ? 6 : 2);
        const std::optional<Rgba> back = decode(*png);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->width, c.width);
        EXPECT_EQ(back->height, c.height);
        EXPECT_TRUE(back->px == to_rgba(img));
      }
    }
  }
}

// Noise leaves deflate nothing to find: each band comes out about as large
// as it went in, and the pieces must still join into one stream.
TEST(PngEncodeTest, NoiseDecodesToTheSamePixelsBothWays) {
  std::mt19937 rng(11);
  for (const bool alpha : {false, true}) {
    Bgra img{1501, 700, std::vector<uint8_t>(size_t{1501} * 700 * 4)};
    for (uint8_t& b : img.px) b = static_cast<uint8_t>(rng());
    if (!alpha)
      for (size_t i = 3; i < img.px.size(); i += 4) img.px[i] = 255;
    for (const bool fast : {false, true}) {
      SCOPED_TRACE(testing::Message() << (alpha ? "alpha" : "opaque") << (fast ? " fast" : " file"));
      const codecs::Encoded png =
          codecs::encode_png(codecs::Image{img.px.data(), img.width, img.height}, {.fast = fast});
      ASSERT_TRUE(png.has_value());
      const std::optional<Rgba> back = decode(*png);
      ASSERT_TRUE(back.has_value());
      EXPECT_TRUE(back->px == to_rgba(img));
    }
  }
}

// A copy is deflated for speed, a file for size; both hold the same pixels.
TEST(PngEncodeTest, TheClipboardsPngIsTheFastOne) {
  const Bgra img = make_image(1283, 517, false, 5);
  const std::optional<std::string> copy = annotate::bgra_to_png(img.px, img.width, img.height);
  const codecs::Encoded file = codecs::encode_png(codecs::Image{img.px.data(), img.width, img.height});
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(zlib_level_hint(*copy), 0);
  EXPECT_EQ(zlib_level_hint(*file), 1);
  const std::optional<Rgba> a = decode(*copy);
  const std::optional<Rgba> b = decode(*file);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->px == b->px);
  EXPECT_TRUE(a->px == to_rgba(img));
}

// Rows gathered from two pictures (as a copy takes the shot's rows and the
// few the layers reach) give the very file of the picture they make, its
// alpha channel decided by every row.
TEST(PngEncodeTest, RowsFromApartGiveTheFileOfThePictureTheyMake) {
  for (const bool alpha_in_one_row : {false, true}) {
    const uint32_t w = 997, h = 601;
    const Bgra a = make_image(w, h, false, 3);
    Bgra b = make_image(w, h, false, 4);
    if (alpha_in_one_row) b.px[(size_t{400} * w + 5) * 4 + 3] = 17;
    std::vector<uint8_t> joined(a.px.size());
    std::vector<const uint8_t*> rows(h);
    const size_t row = size_t{w} * 4;
    for (uint32_t y = 0; y < h; ++y) {
      // Runs of each, long and short, the alpha row among b's.
      const bool from_b = (y / 7) % 3 == 0 || y == 400;
      rows[y] = (from_b ? b.px.data() : a.px.data()) + y * row;
      std::memcpy(joined.data() + y * row, rows[y], row);
    }
    for (const bool fast : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << (alpha_in_one_row ? "alpha" : "opaque") << (fast ? " fast" : " file"));
      const codecs::Encoded from_rows = codecs::encode_png_rows({rows, w}, {.fast = fast});
      const codecs::Encoded whole = codecs::encode_png({joined.data(), w, h}, {.fast = fast});
      ASSERT_TRUE(from_rows.has_value() && whole.has_value());
      EXPECT_TRUE(*from_rows == *whole);
      EXPECT_EQ(static_cast<uint8_t>((*from_rows)[25]), alpha_in_one_row ? 6 : 2);
    }
  }
  EXPECT_FALSE(codecs::encode_png_rows({{}, 10}).has_value());
}

}  // namespace
}  // namespace orvel_app::screenshot
