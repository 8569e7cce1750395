#include "codecs/jpeg_join.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orvel_codecs {
namespace {

struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
  const uint8_t* row(int y) const { return px.data() + size_t(y) * size_t(width) * 3; }
};

// Flat panels, hard edges and noise: long codes and rare symbols both.
Rgb picture(int width, int height, bool flat) {
  Rgb p{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
  std::mt19937 rng(7);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* q = &p.px[(size_t(y) * size_t(width) + size_t(x)) * 3];
      if (flat) {
        q[0] = 0x30, q[1] = 0x84, q[2] = 0xff;
      } else if (x < width / 2) {
        q[0] = q[1] = q[2] = (x / 5 + y / 3) % 2 ? 0x1d : 0xf5;
      } else {
        q[0] = static_cast<uint8_t>(rng()), q[1] = static_cast<uint8_t>(rng()),
        q[2] = static_cast<uint8_t>(rng());
      }
    }
  }
  return p;
}

std::string encode(const uint8_t* rgb, int width, int height) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int status = tjCompress2(tj, rgb, width, 0, height, TJPF_RGB, &out, &size, TJSAMP_444, 85, 0);
  std::string jpeg = status == 0 ? std::string(reinterpret_cast<const char*>(out), size) : std::string();
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

std::vector<uint8_t> decode(const std::string& jpeg, int width, int height) {
  tjhandle tj = tjInitDecompress();
  std::vector<uint8_t> px(size_t(width) * size_t(height) * 3);
  const int status =
      tjDecompress2(tj, reinterpret_cast<const unsigned char*>(jpeg.data()),
                    static_cast<unsigned long>(jpeg.size()), px.data(), width, 0, height, TJPF_RGB, 0);
  tjDestroy(tj);
  if (status != 0) px.clear();
  return px;
}

// Bands of `band_rows` rows (a multiple of 8), each encoded on its own.
std::vector<std::string> bands_of(const Rgb& p, int band_rows) {
  std::vector<std::string> bands;
  for (int y = 0; y < p.height; y += band_rows)
    bands.push_back(encode(p.row(y), p.width, std::min(band_rows, p.height - y)));
  return bands;
}

TEST(JpegJoin, BandsDecodeToTheirOwnPixelsWithTablesFittedToThem) {
  struct Case {
    const char* name;
    int width, height, band_rows;
    bool flat;
  };
  const Case cases[] = {
      {"one flat band: one symbol a table", 64, 48, 48, true},
      {"one band", 333, 61, 61, false},
      {"three bands, the last short", 203, 85, 32, false},
      {"flat bands", 96, 72, 24, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rgb p = picture(c.width, c.height, c.flat);
    const std::vector<std::string> bands = bands_of(p, c.band_rows);
    const uint32_t interval = static_cast<uint32_t>((c.width + 7) / 8 * (c.band_rows / 8));
    const auto joined =
        join_jpeg_bands(bands, static_cast<uint32_t>(c.height), bands.size() > 1 ? interval : 0, 3);
    ASSERT_TRUE(joined.has_value());
    const std::vector<uint8_t> whole = decode(encode(p.px.data(), c.width, c.height), c.width, c.height);
    const std::vector<uint8_t> mine = decode(*joined, c.width, c.height);
    ASSERT_FALSE(mine.empty()) << "the joined file does not decode";
    EXPECT_TRUE(mine == whole) << "the joined file decodes to other pixels";
    size_t sum = 0;
    for (const std::string& b : bands) sum += b.size();
    EXPECT_LT(joined->size(), sum);
  }
}

TEST(JpegJoin, WhatItCannotReadAgainIsRefused) {
  const Rgb p = picture(128, 48, false);
  const std::vector<std::string> bands = bands_of(p, 16);
  const uint32_t interval = 16 * 2;
  ASSERT_TRUE(join_jpeg_bands(bands, 48, interval, 2).has_value());

  std::vector<std::string> marker = bands;
  // A marker in the middle of the coded data.
  marker[1][marker[1].size() - 40] = '\xFF';
  marker[1][marker[1].size() - 39] = '\xD3';
  std::vector<std::string> cut = bands;
  cut[2].erase(cut[2].size() - 200, 198);  // data lost, the end marker kept
  std::vector<std::string> other_width = bands;
  other_width[1] = encode(p.row(16), 120, 16);

  EXPECT_FALSE(join_jpeg_bands(marker, 48, interval, 2).has_value());
  EXPECT_FALSE(join_jpeg_bands(cut, 48, interval, 2).has_value());
  EXPECT_FALSE(join_jpeg_bands(other_width, 48, interval, 2).has_value());
  EXPECT_FALSE(join_jpeg_bands(bands, 48, interval + 1, 2).has_value()) << "bands that are not the interval";
  EXPECT_FALSE(join_jpeg_bands(bands, 48, 0, 2).has_value());
  EXPECT_FALSE(join_jpeg_bands({}, 48, interval, 2).has_value());
  EXPECT_FALSE(join_jpeg_bands({"not a picture"}, 48, 0, 1).has_value());
}

}  // namespace
}  // namespace orvel_codecs
