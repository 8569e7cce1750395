// Picture files for the look library's tests, written by our own encoders.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "app/screenshot/image_io.hpp"

namespace look_test {

// A w x h picture of one RGB colour (alpha 255), or of `left` on the left
// half and `right` on the right half.
inline void write_picture(const std::filesystem::path& path, uint32_t w, uint32_t h,
                          std::array<uint8_t, 3> left, std::array<uint8_t, 3> right) {
  std::filesystem::create_directories(path.parent_path());
  std::vector<uint8_t> bgra(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const auto& c = x < w / 2 ? left : right;
      uint8_t* p = &bgra[(size_t{y} * w + x) * 4];
      p[0] = c[2];
      p[1] = c[1];
      p[2] = c[0];
      p[3] = 255;
    }
  }
  auto r = orvel_app::screenshot::save_image(path, bgra, w, h, 0, 90);
  ASSERT_TRUE(r) << path;
}

inline void write_picture(const std::filesystem::path& path, uint32_t w, uint32_t h,
                          std::array<uint8_t, 3> c) {
  write_picture(path, w, h, c, c);
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace look_test
