// GIFs written by encode_compare_gif, read back with giflib's decoder.
#include "app/document/compare_gif.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/screenshot/image_io.hpp"
#include "support/sandbox.hpp"

namespace orvel_app::shot_image_overlay {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;

struct Image {
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> bgra;
  GifFrame frame() const { return {bgra, width, height}; }
};

Image blocks(uint32_t w, uint32_t h, uint32_t colours) {
  Image img{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t k = (x / 4 + y / 4 * 7) % colours;
      uint8_t* p = &img.bgra[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(k * 37);
      p[1] = static_cast<uint8_t>(k * 91);
      p[2] = static_cast<uint8_t>(255 - k * 13);
      p[3] = 255;
    }
  }
  return img;
}

// Smooth gradients with light noise: far more than 256 colours.
Image photo(uint32_t w, uint32_t h) {
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0, 4);
  Image img{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.bgra[(size_t{y} * w + x) * 4];
      auto v = [&](double base) { return static_cast<uint8_t>(std::clamp(base + noise(rng), 0.0, 255.0)); };
      p[0] = v(255.0 * x / w);
      p[1] = v(255.0 * y / h);
      p[2] = v(128 + 100 * std::sin(x * 0.05));
      p[3] = 255;
    }
  }
  return img;
}

// A decoded GIF, closed when done.
class Decoded {
 public:
  explicit Decoded(const fs::path& path) {
    int error = 0;
    gif_ = DGifOpenFileName(path.c_str(), &error);
    if (gif_ != nullptr && DGifSlurp(gif_) != GIF_OK) {
      DGifCloseFile(gif_, &error);
      gif_ = nullptr;
    }
  }
  ~Decoded() {
    if (gif_ != nullptr) DGifCloseFile(gif_, nullptr);
  }
  GifFileType* operator->() const { return gif_; }
  bool ok() const { return gif_ != nullptr; }

  GraphicsControlBlock control(int frame) const {
    GraphicsControlBlock gcb{};
    DGifSavedExtensionToGCB(gif_, frame, &gcb);
    return gcb;
  }

  // Frame `i` as BGRA, transparent pixels with alpha 0.
  std::vector<uint8_t> bgra(int i) const {
    const SavedImage& s = gif_->SavedImages[i];
    const ColorMapObject* map = s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : gif_->SColorMap;
    const int transparent = control(i).TransparentColor;
    const size_t n = size_t(s.ImageDesc.Width) * s.ImageDesc.Height;
    std::vector<uint8_t> out(n * 4);
    for (size_t k = 0; k < n; ++k) {
      const int index = s.RasterBits[k];
      const GifColorType c = map->Colors[index];
      out[k * 4] = c.Blue;
      out[k * 4 + 1] = c.Green;
      out[k * 4 + 2] = c.Red;
      out[k * 4 + 3] = index == transparent ? 0 : 255;
    }
    return out;
  }

  // Whether the NETSCAPE2.0 extension asks to loop for ever.
  bool loops_forever() const {
    for (int f = 0; f < gif_->ImageCount; ++f) {
      const SavedImage& s = gif_->SavedImages[f];
      for (int e = 0; e + 1 < s.ExtensionBlockCount; ++e) {
        const ExtensionBlock& app = s.ExtensionBlocks[e];
        const ExtensionBlock& data = s.ExtensionBlocks[e + 1];
        if (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
            std::string(reinterpret_cast<char*>(app.Bytes), 11) == "NETSCAPE2.0" && data.ByteCount == 3 &&
            data.Bytes[0] == 1 && data.Bytes[1] == 0 && data.Bytes[2] == 0) {
          return true;
        }
      }
    }
    return false;
  }

 private:
  GifFileType* gif_ = nullptr;
};

TEST(GifDelayTest, Table) {
  const std::pair<uint32_t, uint16_t> cases[] = {
      {0, 2},           {5, 2},
      {19, 2},          {20, 2},
      {25, 2},          {200, 20},
      {500, 50},        {1000, 100},
      {1009, 100},      {655349, 65534},
      {655359, 65535},  {655360, 65535},
      {1000000, 65535}, {0xffffffffu, 65535},
  };
  for (const auto& [ms, cs] : cases) EXPECT_EQ(gif_delay_centiseconds(ms), cs) << ms;
}

TEST(CompareGifTest, DelaysAreWrittenIntoTheFile) {
  TempDir dir{"gif"};
  const Image img = blocks(8, 8, 3);
  const GifFrame frames[] = {img.frame(), img.frame()};
  for (auto [ms, cs] : {std::pair{0u, 2}, std::pair{1000u, 100}, std::pair{700000u, 65535}}) {
    ASSERT_TRUE(encode_compare_gif(dir / "d.gif", frames, ms));
    Decoded gif(dir / "d.gif");
    ASSERT_TRUE(gif.ok());
    ASSERT_EQ(gif->ImageCount, 2);
    EXPECT_EQ(gif.control(0).DelayTime, cs);
    EXPECT_EQ(gif.control(1).DelayTime, cs);
  }
}

TEST(CompareGifTest, TwoFramesOfDifferentSizesLoopForEver) {
  TempDir dir{"gif"};
  const Image first = blocks(40, 30, 5);
  const Image second = blocks(25, 12, 9);
  const GifFrame frames[] = {first.frame(), second.frame()};
  ASSERT_TRUE(encode_compare_gif(dir / "c.gif", frames, 500));
  EXPECT_EQ(read_file(dir / "c.gif").substr(0, 6), "GIF89a");
  Decoded gif(dir / "c.gif");
  ASSERT_TRUE(gif.ok());
  EXPECT_EQ(gif->SWidth, 40);
  EXPECT_EQ(gif->SHeight, 30);
  EXPECT_EQ(gif->SColorMap, nullptr);  // no global palette
  ASSERT_EQ(gif->ImageCount, 2);
  const GifImageDesc& d = gif->SavedImages[1].ImageDesc;
  EXPECT_EQ(d.Left, 0);
  EXPECT_EQ(d.Top, 0);
  EXPECT_EQ(d.Width, 25);
  EXPECT_EQ(d.Height, 12);
  EXPECT_NE(d.ColorMap, nullptr);  // its own palette
  EXPECT_TRUE(gif.loops_forever());
  // Few colours come back exactly.
  EXPECT_EQ(gif.bgra(0), first.bgra);
  EXPECT_EQ(gif.bgra(1), second.bgra);
}

TEST(CompareGifTest, ManyColoursComeBackClose) {
  TempDir dir{"gif"};
  const Image img = photo(160, 120);
  const GifFrame frames[] = {img.frame()};
  ASSERT_TRUE(encode_compare_gif(dir / "p.gif", frames, 500));
  Decoded gif(dir / "p.gif");
  ASSERT_TRUE(gif.ok());
  const auto got = gif.bgra(0);
  double total = 0;
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (i % 4 == 3) continue;
    const int d = std::abs(int{got[i]} - int{img.bgra[i]});
    total += d;
    worst = std::max(worst, d);
  }
  EXPECT_LT(total / (got.size() * 3 / 4), 6.0);
  EXPECT_LT(worst, 48);
  EXPECT_LE(gif->SavedImages[0].ImageDesc.ColorMap->ColorCount, 256);
}

TEST(CompareGifTest, TransparentPixelsUseTheTransparentIndex) {
  TempDir dir{"gif"};
  Image img = photo(64, 64);
  for (size_t i = 0; i < img.bgra.size(); i += 4) {
    const size_t px = i / 4;
    if (px % 3 == 0) img.bgra[i + 3] = 0;
    if (px % 3 == 1) img.bgra[i + 3] = 100;  // drawn opaque
  }
  const GifFrame frames[] = {img.frame()};
  ASSERT_TRUE(encode_compare_gif(dir / "t.gif", frames, 500));
  Decoded gif(dir / "t.gif");
  ASSERT_TRUE(gif.ok());
  ASSERT_NE(gif.control(0).TransparentColor, NO_TRANSPARENT_COLOR);
  const auto got = gif.bgra(0);
  for (size_t i = 0; i < got.size(); i += 4) {
    ASSERT_EQ(got[i + 3], img.bgra[i + 3] == 0 ? 0 : 255) << i / 4;
  }
}

TEST(CompareGifTest, ErrorsLeaveNoFile) {
  TempDir dir{"gif"};
  const Image ok = blocks(10, 10, 4);
  const std::vector<uint8_t> short_px(ok.bgra.begin(), ok.bgra.end() - 1);
  const std::vector<uint8_t> wide_px(size_t{65536} * 4);
  struct Case {
    std::vector<GifFrame> frames;
    const char* error;
  };
  const Case cases[] = {
      {{}, "gif needs frames"},
      {{GifFrame{short_px, 10, 10}}, "gif frame"},
      {{ok.frame(), GifFrame{short_px, 10, 10}}, "gif frame"},
      {{GifFrame{ok.bgra, 0, 10}}, "gif frame"},
      {{GifFrame{ok.bgra, 0xffffffffu, 0xffffffffu}}, "gif frame"},
      {{GifFrame{wide_px, 65536, 1}}, "GIF frames are at most 65535 pixels a side"},
  };
  for (const Case& c : cases) {
    auto r = encode_compare_gif(dir / "e.gif", c.frames, 500);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(dir.empty());
}

TEST(CompareGifTest, FailedEncodeKeepsTheOldFile) {
  TempDir dir{"gif"};
  std::ofstream(dir / "old.gif") << "old";
  const std::vector<uint8_t> px(3);
  const GifFrame frames[] = {GifFrame{px, 1, 1}};
  ASSERT_FALSE(encode_compare_gif(dir / "old.gif", frames, 500));
  EXPECT_EQ(read_file(dir / "old.gif"), "old");
  // A folder that does not exist: the system's text.
  const Image img = blocks(2, 2, 2);
  const GifFrame good[] = {img.frame()};
  auto r = encode_compare_gif(dir / "missing" / "x.gif", good, 500);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

// save_image writes one frame shown for 500 ms.
TEST(CompareGifTest, SaveImageWritesOneFrameOf500Ms) {
  TempDir dir{"gif"};
  const Image img = blocks(30, 20, 6);
  ASSERT_TRUE(screenshot::save_image(dir / "s.gif", img.bgra, 30, 20, 0, 90));
  Decoded gif(dir / "s.gif");
  ASSERT_TRUE(gif.ok());
  EXPECT_EQ(gif->ImageCount, 1);
  EXPECT_EQ(gif.control(0).DelayTime, 50);
  EXPECT_TRUE(gif.loops_forever());
  EXPECT_EQ(gif.bgra(0), img.bgra);
}

}  // namespace
}  // namespace orvel_app::shot_image_overlay
