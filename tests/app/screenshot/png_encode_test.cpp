// The PNG encoder's two ways of deflating, read back by libpng from memory:
// the bands, their dictionaries, the sync-flushed pieces joined into one
// zlib stream with one combined Adler-32, and the IDAT chunks with their
// CRCs must decode to exactly the pixels given, for any shape.
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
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

// A photo of a scene at 4K: smooth light and colour with a sensor's grain,
// which leaves deflate little to find, and rounded transparent corners.
Bgra photo_like(uint32_t w, uint32_t h) {
  std::mt19937 rng(29);
  Bgra img{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.px[(size_t{y} * w + x) * 4];
      const float fx = static_cast<float>(x) / static_cast<float>(w),
                  fy = static_cast<float>(y) / static_cast<float>(h);
      const float light = 0.5f + 0.35f * std::sin(fx * 7.0f + std::cos(fy * 5.0f)) * std::cos(fy * 3.0f);
      const int grain = static_cast<int>(rng() % 13) - 6;
      for (int c = 0; c < 3; ++c) {
        const float tint = 0.6f + 0.4f * std::sin(fx * (2.0f + static_cast<float>(c)) + fy * 1.7f);
        p[c] = static_cast<uint8_t>(std::clamp(static_cast<int>(light * tint * 255.0f) + grain, 0, 255));
      }
      p[3] = 255;
    }
  }
  for (uint32_t y = 0; y < 24; ++y)
    for (uint32_t x = 0; x < 24 - y; ++x)
      for (const auto& [cx, cy] : {std::pair{x, y}, {w - 1 - x, y}, {x, h - 1 - y}, {w - 1 - x, h - 1 - y}})
        std::memset(&img.px[(size_t{cy} * w + cx) * 4], 0, 4);
  return img;
}

// A picture made band by band as it is encoded (a copy with a look) holds
// exactly the pixels of the picture encoded whole, whatever the bands' rows
// and the rows each band asks for again; its rows are asked for only within
// the picture.
TEST(PngEncodeTest, RowsMadeWhileEncodingGiveThePixelsOfThePictureWhole) {
  struct Case {
    uint32_t width, height;
    bool alpha;
    const char* what;
  };
  const Case cases[] = {
      {1, 1, true, "one pixel"},
      {1, 1, false, "one opaque pixel"},
      {997, 601, true, "rows that do not divide into bands"},
      {300001, 3, true, "each row larger than a band"},
      {5, 70000, false, "narrow and tall, opaque"},
      {3840, 2160, true, "a photo at 4K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << " " << c.width << "x" << c.height);
    const Bgra img = c.width == 3840 ? photo_like(c.width, c.height)
                                     : make_image(c.width, c.height, c.alpha, c.width + 3 * c.height);
    const size_t row = size_t{c.width} * 4;
    std::atomic<bool> outside{false};
    std::atomic<uint64_t> made_rows{0};
    const codecs::MadeImage made{c.width, c.height, !c.alpha,
                                 [&](uint32_t first, uint32_t end, uint8_t* out) {
                                   if (first >= end || end > c.height) outside = true;
                                   if (outside) return;
                                   made_rows += end - first;
                                   std::memcpy(out, img.px.data() + first * row, (end - first) * row);
                                 }};
    for (const bool fast : {true, false}) {
      SCOPED_TRACE(fast ? "fast" : "file");
      const codecs::Encoded png = codecs::encode_png_made(made, {.fast = fast});
      ASSERT_TRUE(png.has_value());
      EXPECT_FALSE(outside);
      EXPECT_GE(made_rows.exchange(0), c.height);
      EXPECT_EQ(static_cast<uint8_t>((*png)[25]), c.alpha ? 6 : 2);
      const std::optional<Rgba> back = decode(*png);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(back->width, c.width);
      EXPECT_EQ(back->height, c.height);
      EXPECT_TRUE(back->px == to_rgba(img));
    }
  }
  EXPECT_FALSE(codecs::encode_png_made({0, 5, false, [](uint32_t, uint32_t, uint8_t*) {}}).has_value());
  EXPECT_FALSE(codecs::encode_png_made({5, 5, false, {}}).has_value());
}

// A copy's PNG goes straight into the clipboard's bytes: the caller is asked
// once for room of the file's size, every byte of it is the file the
// encoder gives as a string, and the caller hears it is whole only once all
// of it is there. Without room the encode fails and says nothing more.
TEST(PngEncodeTest, AFileWrittenWhereItsCallerPlacesItIsTheSameFile) {
  const Bgra img = photo_like(1203, 517);
  const size_t row = size_t{img.width} * 4;
  std::vector<const uint8_t*> rows(img.height);
  for (uint32_t y = 0; y < img.height; ++y) rows[y] = img.px.data() + y * row;
  const codecs::MadeImage made{img.width, img.height, false, [&](uint32_t first, uint32_t end, uint8_t* out) {
                                 std::memcpy(out, img.px.data() + first * row, (end - first) * row);
                               }};
  const codecs::Image whole{img.px.data(), img.width, img.height};
  const codecs::RowImage apart{rows, img.width};
  struct Form {
    const char* what;
    std::function<codecs::Encoded(codecs::PngOptions)> as_string;
    std::function<codecs::Written(codecs::PngOptions, const codecs::PngSink&)> into;
  };
  const Form forms[] = {
      {"whole", [&](codecs::PngOptions o) { return codecs::encode_png(whole, o); },
       [&](codecs::PngOptions o, const codecs::PngSink& k) { return codecs::encode_png_into(whole, o, k); }},
      {"rows", [&](codecs::PngOptions o) { return codecs::encode_png_rows(apart, o); },
       [&](codecs::PngOptions o, const codecs::PngSink& k) {
         return codecs::encode_png_rows_into(apart, o, k);
       }},
      {"made", [&](codecs::PngOptions o) { return codecs::encode_png_made(made, o); },
       [&](codecs::PngOptions o, const codecs::PngSink& k) {
         return codecs::encode_png_made_into(made, o, k);
       }},
  };
  for (const Form& form : forms) {
    for (const bool fast : {true, false}) {
      SCOPED_TRACE(testing::Message() << form.what << (fast ? " fast" : " file"));
      const codecs::Encoded expected = form.as_string({.fast = fast});
      ASSERT_TRUE(expected.has_value());
      // Bytes the encoder does not write keep this value.
      std::vector<uint8_t> room;
      int placed = 0, told = 0;
      bool whole_when_told = false;
      const codecs::PngSink sink{[&](size_t size) {
                                   ++placed;
                                   room.assign(size, 0xA5);
                                   return room.data();
                                 },
                                 [&] {
                                   ++told;
                                   whole_when_told =
                                       room.size() == expected->size() &&
                                       std::memcmp(room.data(), expected->data(), room.size()) == 0;
                                 }};
      ASSERT_TRUE(form.into({.fast = fast}, sink).has_value());
      EXPECT_EQ(placed, 1);
      EXPECT_EQ(told, 1);
      EXPECT_TRUE(whole_when_told);
      const std::optional<Rgba> back = decode(std::string(room.begin(), room.end()));
      ASSERT_TRUE(back.has_value());
      EXPECT_TRUE(back->px == to_rgba(img));

      told = 0;
      const codecs::PngSink no_room{[](size_t) -> uint8_t* { return nullptr; }, [&] { ++told; }};
      EXPECT_FALSE(form.into({.fast = fast}, no_room).has_value());
      EXPECT_EQ(told, 0);
    }
  }
}

}  // namespace
}  // namespace orvel_app::screenshot
