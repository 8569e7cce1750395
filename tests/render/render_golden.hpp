// Compares a BGRA picture drawn by the compositor with a stored PNG under
// tests/render/data/<name>.png (name may hold a sub-folder, e.g.
// "main_pass/shadow"). GLIMARA_UPDATE_GOLDENS=1 rewrites the stored picture
// instead; look at a rewritten picture before keeping it.
//
// `tolerance` is the largest difference allowed in any byte: 0 asks for the
// exact bytes; 1 absorbs the last-bit rounding of float arithmetic that a
// different compiler or vector width may produce.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/document/shot_image_overlay.hpp"
#include "app/screenshot/image_io.hpp"

namespace render_test {

inline std::filesystem::path golden_path(const std::string& name) {
  return std::filesystem::path(GLIMARA_SOURCE_DIR) / "tests/render/data" / (name + ".png");
}

// Writes `bgra` as a PNG at `path` (straight alpha), for looking at.
inline void write_png(const std::filesystem::path& path, const std::vector<uint8_t>& bgra, uint32_t w,
                      uint32_t h) {
  namespace ss = orvel_app::screenshot;
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(ss::save_image(path, bgra, w, h, ss::kFormatByExtension, 90).has_value()) << path;
}

inline void expect_golden(const std::string& name, const std::vector<uint8_t>& bgra, uint32_t w, uint32_t h,
                          int tolerance = 1) {
  ASSERT_EQ(bgra.size(), size_t{w} * h * 4) << name;
  const std::filesystem::path path = golden_path(name);
  if (std::getenv("GLIMARA_UPDATE_GOLDENS") != nullptr) {
    write_png(path, bgra, w, h);
    return;
  }
  const auto golden = orvel_app::shot_image_overlay::decode_image_bgra_path(path);
  ASSERT_TRUE(golden.has_value()) << path << " (run with GLIMARA_UPDATE_GOLDENS=1 to create it)";
  ASSERT_EQ(golden->width, w) << name;
  ASSERT_EQ(golden->height, h) << name;
  size_t differ = 0;
  int worst = 0;
  size_t first = bgra.size();
  for (size_t i = 0; i < bgra.size(); ++i) {
    const int d = std::abs(int{golden->pixels[i]} - int{bgra[i]});
    if (d > tolerance) {
      ++differ;
      if (first == bgra.size()) first = i;
    }
    worst = std::max(worst, d);
  }
  EXPECT_EQ(differ, 0u) << name << ": worst byte difference " << worst << ", first at pixel ("
                        << (first / 4) % w << ", " << (first / 4) / w << ")";
}

}  // namespace render_test
