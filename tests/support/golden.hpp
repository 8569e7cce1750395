// Compares a BGRA picture with a stored PNG under tests/app/data/<folder>;
// GLIMARA_UPDATE_GOLDENS=1 writes the stored picture instead (look at it
// before committing). Header-only
// because it needs the app library: include it only from tests/app.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/document/shot_image_overlay.hpp"
#include "app/screenshot/image_io.hpp"

namespace test_support {

inline void expect_golden(const std::string& folder, const std::string& name,
                          const std::vector<uint8_t>& bgra, uint32_t w, uint32_t h) {
  const std::filesystem::path path =
      std::filesystem::path(GLIMARA_SOURCE_DIR) / "tests/app/data" / folder / (name + ".png");
  if (std::getenv("GLIMARA_UPDATE_GOLDENS") != nullptr) {
    namespace ss = orvel_app::screenshot;
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(ss::save_image(path, bgra, w, h, ss::kFormatByExtension, 90).has_value());
    return;
  }
  const auto golden = orvel_app::shot_image_overlay::decode_image_bgra_path(path);
  ASSERT_TRUE(golden.has_value()) << path;
  ASSERT_EQ(golden->width, w);
  ASSERT_EQ(golden->height, h);
  size_t differ = 0;
  for (size_t i = 0; i < bgra.size(); ++i) differ += golden->pixels[i] != bgra[i];
  EXPECT_EQ(differ, 0u) << name;
}

}  // namespace test_support
