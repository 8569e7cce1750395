// The text rasteriser with Qt's offscreen platform and the DejaVu fonts.
#include "app/raster/text_raster.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QFont>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/offscreen_gui.hpp"

namespace {

using orvel_app::text_raster::kMaxSide;
using orvel_app::text_raster::rasterize_text_font;
using orvel_app::text_raster::TextBitmap;

constexpr uint32_t kOpaqueWhite = 0xFFFFFFFF;
constexpr uint32_t kOpaqueBlack = 0xFF000000;

// Comes before any test creates the application (each test runs in its own
// process under ctest, so this one never sees an application).
TEST(TextRasterWithoutApplication, GivesNone) {
  if (QCoreApplication::instance() != nullptr) GTEST_SKIP() << "an application exists already";
  EXPECT_FALSE(rasterize_text_font("Hello", kOpaqueWhite, false, std::nullopt, 20));
}

class TextRasterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_support::OffscreenGui::ensure(); }
  static void TearDownTestSuite() { test_support::OffscreenGui::remove_runtime_dir(); }

  // The metrics of a DejaVu font `pixels` tall, measured independently of
  // the rasteriser.
  struct Metrics {
    double line;       // the height of a line of ASCII text
    double font_line;  // ascent + descent + leading: the height of an empty line
    double advance;    // of the measured text
  };
  static Metrics metrics(const char* family, int pixels, const char* text) {
    QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    QFont font(family);
    font.setPixelSize(pixels);
    font.setHintingPreference(QFont::PreferNoHinting);
    const QFontMetricsF m(font, &device);
    const double ad = m.ascent() + m.descent();
    return {std::max(ad, ad + m.leading()), ad + m.leading(), m.horizontalAdvance(QString::fromUtf8(text))};
  }

  // The bounding box of the pixels with any alpha: left, top, right, bottom (inclusive).
  struct Ink {
    uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
    bool any() const { return left != UINT32_MAX; }
  };
  static Ink ink_of(const TextBitmap& b) {
    Ink ink;
    for (uint32_t y = 0; y < b.height; ++y) {
      for (uint32_t x = 0; x < b.width; ++x) {
        if (b.pixels[(size_t{y} * b.width + x) * 4 + 3] == 0) continue;
        ink.left = std::min(ink.left, x);
        ink.top = std::min(ink.top, y);
        ink.right = std::max(ink.right, x);
        ink.bottom = std::max(ink.bottom, y);
      }
    }
    return ink;
  }
  // Rows holding any ink, as runs [first, last].
  static std::vector<std::pair<uint32_t, uint32_t>> ink_bands(const TextBitmap& b) {
    std::vector<std::pair<uint32_t, uint32_t>> bands;
    for (uint32_t y = 0; y < b.height; ++y) {
      bool inked = false;
      for (uint32_t x = 0; x < b.width && !inked; ++x)
        inked = b.pixels[(size_t{y} * b.width + x) * 4 + 3] != 0;
      if (!inked) continue;
      if (!bands.empty() && bands.back().second + 1 == y) {
        bands.back().second = y;
      } else {
        bands.emplace_back(y, y);
      }
    }
    return bands;
  }
};

TEST_F(TextRasterTest, RejectsEmptyTextAndSizesThatAreNotPositiveAndFinite) {
  struct Case {
    const char* text;
    float size;
  };
  const Case cases[] = {
      {"", 20},
      {"Hello", 0},
      {"Hello", -0.0f},
      {"Hello", -12},
      {"Hello", std::numeric_limits<float>::infinity()},
      {"Hello", -std::numeric_limits<float>::infinity()},
      {"Hello", std::numeric_limits<float>::quiet_NaN()},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(rasterize_text_font(c.text, kOpaqueWhite, false, std::nullopt, c.size))
        << "text '" << c.text << "' size " << c.size;
  }
  // The smallest positive sizes are accepted: an empty canvas with the margins.
  const auto tiny = rasterize_text_font("Hello", kOpaqueWhite, false, std::nullopt,
                                        std::numeric_limits<float>::denorm_min());
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->width, 72u);
  EXPECT_EQ(tiny->pixels.size(), size_t{tiny->width} * tiny->height * 4);
}

TEST_F(TextRasterTest, CanvasIsTheTextPlusTheMargins) {
  const Metrics m = metrics("DejaVu Sans", 40, "Ag");
  const Metrics wide = metrics("DejaVu Sans", 40, "Ag Ag Ag");
  struct Case {
    const char* text;
    double width;  // expected before rounding up
    double height;
  };
  const Case cases[] = {
      {"Ag", m.advance + 72, m.line + 16},
      {"Ag\nAg Ag Ag", wide.advance + 72, 2 * m.line + 16},
      {"Ag Ag Ag\nAg", wide.advance + 72, 2 * m.line + 16},
      // A trailing newline adds an empty line of the font's line height.
      {"Ag\n", m.advance + 72, m.line + m.font_line + 16},
      {"\n\n", 72, 3 * m.font_line + 16},
  };
  for (const Case& c : cases) {
    const auto b = rasterize_text_font(c.text, kOpaqueWhite, false, "DejaVu Sans", 40);
    ASSERT_TRUE(b) << c.text;
    EXPECT_EQ(b->width, std::ceil(c.width)) << c.text;
    EXPECT_EQ(b->height, std::ceil(c.height)) << c.text;
    EXPECT_EQ(b->pixels.size(), size_t{b->width} * b->height * 4);
  }
}

TEST_F(TextRasterTest, LinesStackTopToBottomWithinTheMargins) {
  const auto b = rasterize_text_font("Hg\nHg", kOpaqueWhite, false, "DejaVu Sans", 40);
  ASSERT_TRUE(b);
  const auto bands = ink_bands(*b);
  ASSERT_EQ(bands.size(), 2u) << "two separate lines of ink";
  const Ink ink = ink_of(*b);
  EXPECT_GE(ink.top, 12u) << "free space above the first line";
  // The descender of the last line ends just above the bottom margin.
  EXPECT_LE(ink.bottom, b->height - 4);
  EXPECT_GE(ink.bottom, b->height - 4 - 6);
  EXPECT_GE(ink.left, 12u);
  EXPECT_LE(ink.left, 12u + 6);
  EXPECT_GE(b->width - 1 - ink.right, 60u - 6) << "about 60 pixels right of the widest line";

  // The same line drawn alone sits at the same distance from the bottom.
  const auto one = rasterize_text_font("Hg", kOpaqueWhite, false, "DejaVu Sans", 40);
  ASSERT_TRUE(one);
  EXPECT_EQ(b->height - ink.bottom, one->height - ink_of(*one).bottom);
}

TEST_F(TextRasterTest, BytesFollowTheColourComponents) {
  // Black: only the alpha byte carries the coverage.
  const auto black = rasterize_text_font("Wg", kOpaqueBlack, false, "DejaVu Sans", 48);
  ASSERT_TRUE(black);
  bool full = false;
  for (size_t i = 0; i < black->pixels.size(); i += 4) {
    ASSERT_EQ(black->pixels[i] | black->pixels[i + 1] | black->pixels[i + 2], 0) << "pixel " << i / 4;
    full = full || black->pixels[i + 3] == 255;
  }
  EXPECT_TRUE(full) << "glyph stems are fully covered";

  // White: premultiplied, so all four bytes are the coverage.
  const auto white = rasterize_text_font("Wg", kOpaqueWhite, false, "DejaVu Sans", 48);
  ASSERT_TRUE(white);
  EXPECT_TRUE(ink_of(*white).any());
  for (size_t i = 0; i < white->pixels.size(); i += 4) {
    const uint8_t a = white->pixels[i + 3];
    ASSERT_TRUE(white->pixels[i] == a && white->pixels[i + 1] == a && white->pixels[i + 2] == a)
        << "pixel " << i / 4;
  }

  // A colour: bits 16-23 land in byte 0, bits 8-15 in byte 1, bits 0-7 in byte 2.
  const uint32_t color = 0xFF336699;  // first component 0x99, second 0x66, third 0x33
  const auto coloured = rasterize_text_font("Wg", color, false, "DejaVu Sans", 48);
  ASSERT_TRUE(coloured);
  size_t solid = 0;
  for (size_t i = 0; i < coloured->pixels.size(); i += 4) {
    const uint8_t* p = &coloured->pixels[i];
    ASSERT_LE(std::max({p[0], p[1], p[2]}), p[3]) << "premultiplied";
    if (p[3] != 255) continue;
    ++solid;
    EXPECT_EQ(p[0], 0x33);
    EXPECT_EQ(p[1], 0x66);
    EXPECT_EQ(p[2], 0x99);
  }
  EXPECT_GT(solid, 0u);

  // Half-transparent colour: coverage and alpha multiply.
  const auto faint = rasterize_text_font("Wg", 0x80FFFFFF, false, "DejaVu Sans", 48);
  ASSERT_TRUE(faint);
  uint8_t most = 0;
  for (size_t i = 3; i < faint->pixels.size(); i += 4) most = std::max(most, faint->pixels[i]);
  EXPECT_NEAR(most, 0x80, 1);
}

TEST_F(TextRasterTest, FontNamesResolveToInstalledFamiliesOrTheInterfaceFont) {
  auto pixels = [](std::optional<std::string_view> font, bool bold = false) {
    const auto b = rasterize_text_font("Wide iiii", kOpaqueWhite, bold, font, 30);
    EXPECT_TRUE(b);
    return b ? std::make_pair(b->width, b->pixels) : std::make_pair(0u, std::vector<uint8_t>{});
  };
  const auto ui = pixels(std::nullopt);
  EXPECT_EQ(pixels("   "), ui) << "a blank name is the interface font";
  EXPECT_EQ(pixels("No Such Font 123"), ui);
  EXPECT_EQ(pixels(""), ui);

  const auto sans = pixels("DejaVu Sans");
  const auto mono = pixels("DejaVu Sans Mono");
  EXPECT_NE(sans, mono);
  EXPECT_EQ(pixels("  dejavu sans mono "), mono) << "trimmed, any letter case";
  EXPECT_EQ(pixels("SF Pro Text"), sans);
  EXPECT_EQ(pixels("sf mono"), mono);

  // Bold draws heavier strokes for a named font and for the fallback.
  auto coverage = [](const std::pair<uint32_t, std::vector<uint8_t>>& p) {
    uint64_t sum = 0;
    for (size_t i = 3; i < p.second.size(); i += 4) sum += p.second[i];
    return sum;
  };
  EXPECT_GT(coverage(pixels("DejaVu Sans", true)), coverage(sans) * 11 / 10);
  EXPECT_GT(coverage(pixels(std::nullopt, true)), coverage(ui) * 11 / 10);
}

TEST_F(TextRasterTest, CanvasStopsAtTheSizeLimit) {
  // Too wide: one long line.
  const auto wide = rasterize_text_font(std::string(1500, 'W'), kOpaqueWhite, false, "DejaVu Sans", 20);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->width, kMaxSide);
  EXPECT_LT(wide->height, 100u);
  EXPECT_EQ(ink_of(*wide).right, kMaxSide - 1) << "the line runs off the right edge";

  // Too tall: many lines; the last one still sits at the bottom.
  std::string many;
  for (int i = 0; i < 500; ++i) many += "Hg\n";
  many += "Hg";
  const auto tall = rasterize_text_font(many, kOpaqueWhite, false, "DejaVu Sans", 20);
  ASSERT_TRUE(tall);
  EXPECT_EQ(tall->height, kMaxSide);
  EXPECT_LT(tall->width, 200u);
  const Ink ink = ink_of(*tall);
  EXPECT_EQ(ink.top, 0u) << "the first lines are cut off";
  EXPECT_LE(ink.bottom, kMaxSide - 4);
  EXPECT_GE(ink.bottom, kMaxSide - 4 - 5);
}

TEST_F(TextRasterTest, HugeSizesFillTheWholeCanvasInsteadOfFallingBackToSmallText) {
  const auto b = rasterize_text_font("H", kOpaqueWhite, false, "DejaVu Sans", 1e7f);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->width, kMaxSide);
  EXPECT_EQ(b->height, kMaxSide);
}

TEST_F(TextRasterTest, ThreadsDrawTheSameBitmaps) {
  const std::string text = "Threads 线程\nthe same";
  const auto expected = rasterize_text_font(text, 0xFF2080C0, true, "DejaVu Sans", 26);
  ASSERT_TRUE(expected);
  std::vector<std::optional<TextBitmap>> results(6);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    threads.emplace_back([&r, &text] {
      for (int i = 0; i < 5; ++i) r = rasterize_text_font(text, 0xFF2080C0, true, "DejaVu Sans", 26);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, expected->width);
    EXPECT_EQ(r->height, expected->height);
    EXPECT_TRUE(r->pixels == expected->pixels);
  }
}

}  // namespace
