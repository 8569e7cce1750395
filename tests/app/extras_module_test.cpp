// The on-demand module: found and loaded from the build on first use, and a
// module that cannot be loaded makes each feature fail with a text that says
// so rather than crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/codecs.hpp"
#include "interfaces/modules.hpp"
#include "interfaces/ocr/engines.hpp"

namespace {

namespace extras = orvel_modules::extras;
namespace ocr = orvel_app::vision_ocr;
namespace codecs = orvel_codecs;

// A white picture as the recognisers get it.
ocr::PreparedImage white_picture() {
  ocr::PreparedImage image;
  image.width = image.source_width = 64;
  image.height = image.source_height = 48;
  image.pixels.assign(size_t{64} * 48 * 4, 255);
  return image;
}

TEST(ExtrasModule, TheBuildsModuleLoadsAndServesEachFeature) {
  {
    const extras::Held m = extras::hold();
    ASSERT_NE(m.api, nullptr) << m.error;
    EXPECT_EQ(m.error, "");
  }
  const auto codes = ocr::run_qr_request(white_picture());
  ASSERT_TRUE(codes.has_value()) << codes.error();
  EXPECT_TRUE(codes->empty());
  const std::vector<uint8_t> bgra(4 * 4 * 4, 200);
  const codecs::Image image{bgra.data(), 4, 4};
  for (auto* encode : {&codecs::encode_tiff, &codecs::encode_exr, &codecs::encode_avif}) {
    const codecs::Encoded file = encode(image);
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_GT(file->size(), 8u);
  }
}

TEST(ExtrasModule, LoadingSaysWhatIsWrongWithAPath) {
  struct Case {
    std::string path;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"/nonexistent/libglimara_extras.so", "/nonexistent/libglimara_extras.so"},
      // A shared object, but another one: the media module.
      {GLIMARA_BINARY_DIR "/lib/libglimara_media.so", "is not the module"},
  };
  for (const Case& c : cases) {
    const extras::Loaded l = extras::load(c.path);
    EXPECT_EQ(l.api, nullptr) << c.path;
    EXPECT_NE(l.error.find(c.says), std::string::npos) << c.path << ": " << l.error;
  }
}

// An installed tree (bin/ and lib/ side by side) finds its own module first,
// wherever the build folder went; the build's copy serves only a program of
// that build, and the loader's search path is never asked.
TEST(ExtrasModule, OnlyTheProgramsOwnFoldersAreSearched) {
  const auto found =
      orvel_modules::candidates(orvel_modules::Module::Extras, "/opt/Glimara/app-0.1.1/bin/glimara-app");
  EXPECT_EQ(found, (std::vector<std::filesystem::path>{"/opt/Glimara/app-0.1.1/lib/libglimara_extras.so",
                                                       "/opt/Glimara/app-0.1.1/bin/libglimara_extras.so"}));
  const auto in_build = orvel_modules::candidates(orvel_modules::Module::Extras,
                                                  GLIMARA_BINARY_DIR "/tests/deeper/app_unit_tests");
  ASSERT_EQ(in_build.size(), 3u);
  EXPECT_EQ(in_build.back(), std::filesystem::path(GLIMARA_BINARY_DIR "/lib/libglimara_extras.so"));
  for (const auto& path : in_build) EXPECT_TRUE(path.is_absolute()) << path;
  // Without a known program, nowhere.
  EXPECT_TRUE(orvel_modules::candidates(orvel_modules::Module::Extras, {}).empty());
}

// In a child process (the module of this one is replaced for good): every
// feature answers with its own failure text naming the module and the cause.
TEST(ExtrasModuleDeathTest, AMissingModuleFailsEachFeatureWithAClearError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run_all = [] {
    extras::use_module_for_tests("/nonexistent/libglimara_extras.so");
    const std::vector<uint8_t> bgra(4 * 4 * 4, 200);
    const codecs::Image image{bgra.data(), 4, 4};
    std::vector<std::string> errors;
    const auto text = ocr::run_text_request(white_picture(), false);
    const auto codes = ocr::run_qr_request(white_picture());
    if (text || codes) std::exit(1);
    errors = {text.error(), codes.error()};
    for (auto* encode : {&codecs::encode_tiff, &codecs::encode_exr, &codecs::encode_avif}) {
      const codecs::Encoded file = encode(image);
      if (file) std::exit(1);
      errors.push_back(file.error());
    }
    for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    std::exit(0);
  };
  const std::string because =
      " is unavailable: its module libglimara_extras\\.so could not be loaded \\("
      "/nonexistent/libglimara_extras\\.so[^\n]*\\)\n";
  EXPECT_EXIT(run_all(), testing::ExitedWithCode(0),
              "text recognition" + because + "QR code reading" + because + "TIFF saving" + because +
                  "OpenEXR saving" + because + "AVIF saving" + because);
}

}  // namespace
