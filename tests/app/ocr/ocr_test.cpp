// Text and QR recognition: the layout steps on made-up observations, then the
// real engines on pictures rendered by ImageMagick and qrencode (spawned with
// argument lists). Engine runs cost about half a second each, so those tests
// use small crops.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/ocr/vision_ocr.hpp"
#include "interfaces/ocr/engines.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::run_quiet;
using test_support::TempDir;
using namespace orvel_app::vision_ocr;
using orvel_capture::CaptureError;

// ---------------------------------------------------------------------------
// Pictures

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgra;

  Picture() = default;
  Picture(uint32_t w, uint32_t h, uint8_t grey = 255) : width(w), height(h), bgra(size_t{w} * h * 4, grey) {}

  uint8_t* at(uint32_t x, uint32_t y) { return bgra.data() + (size_t{y} * width + x) * 4; }
  const uint8_t* at(uint32_t x, uint32_t y) const { return bgra.data() + (size_t{y} * width + x) * 4; }

  // Copies `other` with its top-left corner at (x, y).
  void paste(const Picture& other, uint32_t x, uint32_t y) {
    for (uint32_t row = 0; row < other.height; ++row) {
      std::copy_n(other.at(0, row), size_t{other.width} * 4, at(x, y + row));
    }
  }
};

// The bounding box of dark pixels (luma below 128) within rows y0..y1.
PixelBox ink_box(const Picture& p, uint32_t y0 = 0, uint32_t y1 = UINT32_MAX) {
  uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
  for (uint32_t y = y0; y < std::min(y1, p.height); ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint8_t* px = p.at(x, y);
      if ((px[0] + 2 * px[1] + px[2]) / 4 >= 128) continue;
      left = std::min(left, x), right = std::max(right, x + 1);
      top = std::min(top, y), bottom = std::max(bottom, y + 1);
    }
  }
  if (left == UINT32_MAX) return {};
  return PixelBox{float(left), float(top), float(right - left), float(bottom - top)};
}

// Reads a binary PPM (P6, 8 bits) as opaque BGRA.
std::optional<Picture> read_ppm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  uint32_t width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();
  if (!in || magic != "P6" || maxval != 255 || width == 0 || height == 0) return std::nullopt;
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  if (!in) return std::nullopt;
  Picture p(width, height);
  for (size_t i = 0; i < size_t{width} * height; ++i) {
    p.bgra[i * 4] = rgb[i * 3 + 2], p.bgra[i * 4 + 1] = rgb[i * 3 + 1], p.bgra[i * 4 + 2] = rgb[i * 3];
  }
  return p;
}

// A picture drawn by ImageMagick: `args` between "convert" and the output.
Picture render(std::vector<std::string> args) {
  TempDir dir{"ocr"};
  const std::string out = (dir.path() / "picture.ppm").string();
  args.insert(args.begin(), "convert");
  args.insert(args.end(), {"-depth", "8", out});
  EXPECT_TRUE(run_quiet(args)) << "convert failed";
  std::optional<Picture> p = read_ppm(out);
  EXPECT_TRUE(p.has_value());
  return p.value_or(Picture(2, 2));
}

// White `size` ("WxH") with black text lines: each (x, baseline y, text).
Picture render_text(const std::string& size, const std::string& font,
                    std::vector<std::tuple<int, int, std::string>> lines, int points = 24) {
  std::vector<std::string> args{
      "-size", size, "xc:white", "-font", font, "-pointsize", std::to_string(points), "-fill", "black"};
  for (auto& [x, y, text] : lines) {
    args.insert(args.end(), {"-annotate", "+" + std::to_string(x) + "+" + std::to_string(y), text});
  }
  return render(args);
}

// A QR code from qrencode: `module` pixels a module, a 2-module quiet zone.
Picture render_qr(const std::string& payload, int module = 4) {
  TempDir dir{"ocr"};
  const std::string png = (dir.path() / "code.png").string();
  EXPECT_TRUE(run_quiet({"qrencode", "-s", std::to_string(module), "-m", "2", "-o", png, payload}))
      << "qrencode failed";
  return render({png});
}

// ---------------------------------------------------------------------------
// Printing

}  // namespace

namespace orvel_app::vision_ocr {
void PrintTo(const OcrLine& l, std::ostream* os) {
  *os << "{\"" << l.text << "\" x " << l.x << " y " << l.y << " w " << l.width << " h " << l.height << "}";
}
void PrintTo(const Tile& t, std::ostream* os) {
  *os << "{x " << t.x << " y " << t.y << " w " << t.width << " h " << t.height << "}";
}
}  // namespace orvel_app::vision_ocr

namespace {

std::vector<std::string> texts(const OcrLayout& layout) {
  std::vector<std::string> out;
  for (const OcrLine& l : layout.lines) out.push_back(l.text);
  return out;
}

// Expects `line`'s box to sit on `ink` within `slack` pixels on every edge.
void expect_box_on(const OcrLine& line, const PixelBox& ink, float slack) {
  EXPECT_NEAR(line.x, ink.x, slack) << line.text;
  EXPECT_NEAR(line.y, ink.y, slack) << line.text;
  EXPECT_NEAR(line.x + line.width, ink.x + ink.width, slack) << line.text;
  EXPECT_NEAR(line.y + line.height, ink.y + ink.height, slack) << line.text;
}

// A prepared-image geometry without pixels, for the mapping steps.
PreparedImage geometry(uint32_t source_width, uint32_t source_height) {
  PreparedImage image;
  image.source_width = source_width;
  image.source_height = source_height;
  const uint32_t pw = source_width + 2 * kPad;
  const uint32_t ph = source_height + 2 * kPad;
  const uint32_t larger = std::max(pw, ph);
  image.scale = larger < 320 ? (larger + 319) / larger : 1;
  image.width = pw * image.scale;
  image.height = ph * image.scale;
  return image;
}

// An observation of the input-pixel box (x, y, w, h), in the engines'
// normalised bottom-left space of `image`.
TextObservation observed(const PreparedImage& image, std::string text, double x, double y, double w,
                         double h) {
  const double s = image.scale;
  const double W = image.width, H = image.height;
  const double p = image.pad;
  return TextObservation{std::move(text), (x + p) * s / W, 1 - (y + h + p) * s / H, w * s / W, h * s / H};
}

// ---------------------------------------------------------------------------
// Input checks and preparation

TEST(OcrInput, RejectsPicturesTooSmallForTheirSize) {
  struct Case {
    uint32_t width, height;
    size_t bytes;
  };
  const Case cases[] = {{1, 10, 40}, {10, 1, 40}, {0, 0, 0}, {2, 2, 15}, {64, 32, 64 * 32 * 4 - 1}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes(c.bytes, 255);
    const auto text = recognize_layout(bytes, c.width, c.height);
    ASSERT_FALSE(text.has_value()) << c.width << "x" << c.height;
    EXPECT_EQ(text.error(), CaptureError::target_unavailable("ocr image buffer is empty or too small"));
    EXPECT_EQ(text.error().text(), "capture target unavailable: ocr image buffer is empty or too small");
    const auto qr = recognize_qr_layout(bytes, c.width, c.height);
    ASSERT_FALSE(qr.has_value());
    EXPECT_EQ(qr.error(), CaptureError::target_unavailable("qr image buffer is empty or too small"));
    EXPECT_EQ(recognize_text(bytes, c.width, c.height).error(), text.error());
  }
}

TEST(OcrPrepare, PadsWithTheMeanColourAndEnlargesSmallPictures) {
  struct Case {
    uint32_t width, height, prepared_width, prepared_height, scale;
  };
  const Case cases[] = {
      {2, 2, 340, 340, 10},     // 34 x 34 padded, ceil(320 / 34)
      {300, 10, 332, 42, 1},    // long side past 319: as is
      {200, 100, 464, 264, 2},  // 232 x 132 padded
      {287, 5, 638, 74, 2},     // 319 padded: still enlarged
      {288, 5, 320, 37, 1},     // 320 padded: not
  };
  for (const Case& c : cases) {
    Picture p(c.width, c.height, 200);
    const PreparedImage image = prepare_buffer(p.bgra, c.width, c.height);
    EXPECT_EQ(image.width, c.prepared_width) << c.width << "x" << c.height;
    EXPECT_EQ(image.height, c.prepared_height);
    EXPECT_EQ(image.scale, c.scale);
    EXPECT_EQ(image.pad, 16u);
    EXPECT_EQ(image.source_width, c.width);
    EXPECT_EQ(image.source_height, c.height);
    EXPECT_EQ(image.pixels.size(), size_t{c.prepared_width} * c.prepared_height * 4);
  }

  // Four distinct pixels with transparent alpha, and a buffer longer than
  // needed whose tail must not matter.
  std::vector<uint8_t> bgra = {10, 20, 30, 0, 20, 40, 60, 0, 30, 60, 90, 0, 41, 80, 121, 0, 99, 99, 99, 99};
  const PreparedImage image = prepare_buffer(bgra, 2, 2);
  auto pixel = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = image.pixels.data() + (size_t{y} * image.width + x) * 4;
    return std::vector<uint8_t>(p, p + 4);
  };
  const std::vector<uint8_t> mean = {25, 50, 75, 255};  // (10+20+30+41)/4 = 25 by integer division
  EXPECT_EQ(pixel(0, 0), mean);
  EXPECT_EQ(pixel(339, 339), mean);
  EXPECT_EQ(pixel(159, 165), mean);  // padding column 15, scaled by 10
  EXPECT_EQ(pixel(160, 160), (std::vector<uint8_t>{10, 20, 30, 255}));
  EXPECT_EQ(pixel(169, 169), (std::vector<uint8_t>{10, 20, 30, 255}));
  EXPECT_EQ(pixel(170, 160), (std::vector<uint8_t>{20, 40, 60, 255}));
  EXPECT_EQ(pixel(179, 179), (std::vector<uint8_t>{41, 80, 121, 255}));
  EXPECT_EQ(pixel(180, 179), mean);
}

// ---------------------------------------------------------------------------
// Mapping and layout

TEST(OcrLayoutSteps, MapsBoxesBackToInputPixelsAndClampsThem) {
  const PreparedImage enlarged = geometry(200, 100);  // 464 x 264, scale 2
  const PreparedImage plain = geometry(400, 300);     // 432 x 332, scale 1
  struct Case {
    const PreparedImage* image;
    TextObservation o;
    PixelBox expected;
  };
  const Case cases[] = {
      {&enlarged, observed(enlarged, "a", 10, 20, 50, 12), {10, 20, 50, 12}},
      {&plain, observed(plain, "a", 100.5, 7, 30, 9), {100.5, 7, 30, 9}},
      // Reaching into the padding: the corner is clamped, the size kept.
      {&plain, observed(plain, "a", -10, -5, 30, 9), {0, 0, 30, 9}},
      // Past the right and bottom edges: held to what is left, at least 1.
      {&plain, observed(plain, "a", 390, 295, 30, 9), {390, 295, 10, 5}},
      {&plain, observed(plain, "a", 420, 310, 30, 9), {400, 300, 1, 1}},
      // Degenerate boxes are one pixel.
      {&plain, observed(plain, "a", 50, 50, 0, 0), {50, 50, 1, 1}},
  };
  for (const Case& c : cases) {
    const PixelBox box = map_box(c.o, *c.image);
    EXPECT_NEAR(box.x, c.expected.x, 1e-3);
    EXPECT_NEAR(box.y, c.expected.y, 1e-3);
    EXPECT_NEAR(box.width, c.expected.width, 1e-3);
    EXPECT_NEAR(box.height, c.expected.height, 1e-3);
  }
}

TEST(OcrLayoutSteps, GroupsObservationsIntoLinesTopToBottomLeftToRight) {
  const PreparedImage image = geometry(400, 300);
  std::vector<TextObservation> found = {
      observed(image, "second", 10, 60, 80, 20),
      observed(image, "right", 200, 12, 60, 20),  // lower edge 32: within 10 of "left"'s 30
      observed(image, "   ", 10, 150, 40, 20),    // blank: dropped
      observed(image, "left", 10, 10, 60, 20),
      observed(image, "third", 10, 100, 60, 20),
      observed(image, "far", 300, 111, 60, 20),  // lower edge 11 below: a line of its own
  };
  const OcrLayout layout = layout_text(found, image);
  ASSERT_EQ(texts(layout), (std::vector<std::string>{"left right", "second", "third", "far"}));
  const OcrLine& first = layout.lines[0];
  EXPECT_NEAR(first.x, 10, 1e-3);
  EXPECT_NEAR(first.y, 10, 1e-3);
  EXPECT_NEAR(first.width, 250, 1e-3);  // union reaches "right"'s right edge at 260
  EXPECT_NEAR(first.height, 22, 1e-3);  // and its bottom at 32
  EXPECT_EQ(layout.text(), "left right\nsecond\nthird\nfar");
  EXPECT_TRUE(layout_text({}, image).lines.empty());
}

TEST(OcrLayoutSteps, WrapsQrPayloadsIntoLinesOverTheCode) {
  const PreparedImage image = geometry(100, 100);
  const std::string payload = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";  // 40 characters, no breaks
  const OcrLayout layout = layout_qr({observed(image, payload, 10, 10, 80, 80)}, image);
  ASSERT_EQ(texts(layout),
            (std::vector<std::string>{"ABCDEFGHIJKL", "MNOPQRSTUVWX", "YZabcdefghij", "klmn"}));
  const float tops[] = {10, 36, 62, 78};  // the last held at 100 - 22
  for (size_t i = 0; i < 4; ++i) {
    // Every line but the last runs on into the next: the wrap is for display only.
    EXPECT_EQ(layout.lines[i], (OcrLine{layout.lines[i].text, 10, tops[i], 80, 22, i < 3}));
  }

  // Same height: the left code first, whatever the reader's order.
  const PreparedImage wide = geometry(600, 200);
  const OcrLayout two =
      layout_qr({observed(wide, "right", 320, 20, 100, 100), observed(wide, "left", 20, 20, 100, 100)}, wide);
  EXPECT_EQ(texts(two), (std::vector<std::string>{"left", "right"}));
  // A code in the bottom-right corner: text pulled into the picture, at
  // least 48 pixels wide.
  const OcrLayout corner = layout_qr({observed(wide, "x", 596, 190, 4, 10)}, wide);
  ASSERT_EQ(corner.lines.size(), 1u);
  EXPECT_EQ(corner.lines[0], (OcrLine{"x", 592, 178, 48, 22}));
}

TEST(OcrLayoutSteps, WrapPayloadBreaksAfterLateBreakCharactersOnly) {
  struct Case {
    std::string payload;
    size_t per_line;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      // threshold 4 for 12: a break at position 3 is ignored, at 5 taken
      {"abc/defghijklmnop", 12, {"abc/defghijk", "lmnop"}},
      {"abcde/fghijklmnop", 12, {"abcde/", "fghijklmnop"}},
      {"https://example.com/path?query=value&more=1",
       12,
       {"https://", "example.com/", "path?query=", "value&more=1"}},
      {"exactly12chr", 12, {"exactly12chr"}},
      // new lines split; empty pieces are dropped, a carriage return stays
      {"one\n\ntwo\r\nthree\n", 12, {"one", "two\r", "three"}},
      {"", 12, {}},
      // characters, not bytes
      {"一二三四五六七八九十一二三", 12, {"一二三四五六七八九十一二", "三"}},
      {"aaaaaaaaaaaa bbbbbbbbbbb", 12, {"aaaaaaaaaaaa", " bbbbbbbbbbb"}},
  };
  for (const Case& c : cases) EXPECT_EQ(wrap_payload(c.payload, c.per_line), c.lines) << c.payload;
}

TEST(OcrLayoutSteps, TextAndBlankness) {
  struct Case {
    std::vector<std::string> lines;
    std::string text;
    bool blank;
  };
  const Case cases[] = {
      {{}, "", true},
      {{"", " \t"}, "\n \t", true},
      {{"\u3000\u00a0\u2003"}, "\u3000\u00a0\u2003", true},  // ideographic, no-break and em spaces
      {{"a", "b"}, "a\nb", false},
      {{" ", "截图"}, " \n截图", false},
  };
  for (const Case& c : cases) {
    OcrLayout layout;
    for (const std::string& t : c.lines) layout.lines.push_back(OcrLine{t});
    EXPECT_EQ(layout.text(), c.text);
    EXPECT_EQ(layout.is_blank(), c.blank) << c.text;
  }
}

TEST(OcrTiles, CutsLongPicturesBetweenLinesWithinTheLimits) {
  // 90 x 1000 with "text" rows of noise every 30 rows and 10 calm rows
  // between them, read with tiles of at most 200 rows and 64 columns.
  PreparedImage image;
  image.width = 90;
  image.height = 1000;
  image.pixels.assign(size_t{image.width} * image.height * 4, 255);
  for (uint32_t y = 0; y < image.height; ++y) {
    if (y % 30 >= 20) continue;
    for (uint32_t x = 0; x < image.width; ++x) {
      if ((x * 7 + y * 3) % 5 < 2 && x % 40 < 30) {
        std::fill_n(image.pixels.data() + (size_t{y} * image.width + x) * 4, 3, 0);
      }
    }
  }
  const std::vector<Tile> tiles = plan_tiles(image, 200, 1'000'000);
  uint64_t covered = 0;
  for (const Tile& t : tiles) {
    EXPECT_LE(t.height, 200u) << ::testing::PrintToString(t);
    EXPECT_LE(t.width, 200u);
    covered += uint64_t{t.width} * t.height;
    if (t.y > 0) {
      EXPECT_GE(t.y % 30, 20u) << "cut through a line at row " << t.y;
    }
  }
  EXPECT_EQ(covered, uint64_t{image.width} * image.height);
  EXPECT_EQ(tiles.back().y + tiles.back().height, image.height);

  // Columns too: cut where the noise pauses (columns 30..39 of every 40).
  const std::vector<Tile> narrow = plan_tiles(image, 80, 80 * 200);
  EXPECT_GT(narrow.size(), tiles.size());
  for (const Tile& t : narrow) {
    EXPECT_LE(t.width, 80u);
    EXPECT_LE(t.height, 80u);
    if (t.x > 0) {
      EXPECT_GE(t.x % 40, 30u) << "cut through a column at " << t.x;
    }
  }
  EXPECT_EQ(plan_tiles(geometry(400, 300)), (std::vector<Tile>{{0, 0, 432, 332}}))
      << "a screen-sized picture is one tile";
}

TEST(OcrBands, CutOnlyBetweenLinesAndAcrossBorders) {
  // 400 x 640, white, with a panel border down column 150, "lines" of glyph
  // noise and stems in rows 10..23 of every 40, and a photo-like block of
  // noise over rows 240..400 where no row is calm.
  PreparedImage image;
  image.width = 400;
  image.height = 640;
  image.pixels.assign(size_t{image.width} * image.height * 4, 255);
  auto ink = [&](uint32_t x, uint32_t y, uint8_t v) {
    std::fill_n(image.pixels.data() + (size_t{y} * image.width + x) * 4, 3, v);
  };
  auto in_line = [](uint32_t y) { return y % 40 >= 10 && y % 40 < 24; };
  auto in_photo = [](uint32_t y) { return y >= 240 && y < 400; };
  for (uint32_t y = 0; y < image.height; ++y) {
    ink(150, y, 40);
    for (uint32_t x = 0; x < image.width; ++x) {
      if (in_photo(y)) {
        ink(x, y, static_cast<uint8_t>((x * 37 + y * 91) % 251));
      } else if (in_line(y) && x > 160 && x % 9 == 0) {
        ink(x, y, 0);  // a stem through the whole line height
      } else if (in_line(y) && x > 160 && (x * 7 + y * 3) % 11 < 2) {
        ink(x, y, 30);
      }
    }
  }
  const Tile whole{0, 0, image.width, image.height};
  EXPECT_EQ(plan_bands(image, whole, 1), (std::vector<Band>{{whole, 0, 0}}));

  const std::vector<Band> bands = plan_bands(image, whole, 8);
  ASSERT_GT(bands.size(), 3u) << "the border alone must not stop the cuts";
  uint32_t y = 0;
  for (size_t i = 0; i < bands.size(); ++i) {
    const Band& b = bands[i];
    EXPECT_EQ(b.tile.x, 0u);
    EXPECT_EQ(b.tile.width, image.width);
    EXPECT_EQ(b.tile.y, y) << "bands follow each other without gaps";
    EXPECT_GE(b.tile.height, 48u);
    y += b.tile.height;
    if (i > 0) {
      EXPECT_FALSE(in_line(b.tile.y)) << "cut through a line at row " << b.tile.y;
      EXPECT_FALSE(in_photo(b.tile.y) || in_photo(b.tile.y - 1)) << "cut through the picture at " << b.tile.y;
    }
    EXPECT_EQ(b.margin_top > 0, i > 0);
    EXPECT_EQ(b.margin_bottom > 0, i + 1 < bands.size());
  }
  EXPECT_EQ(y, image.height);
}

// ---------------------------------------------------------------------------
// The real engines

TEST(OcrEngine, ReadsEnglishLinesInOrderWithBoxesOnTheInk) {
  const Picture p = render_text("620x150", "DejaVu-Sans",
                                {{12, 34, "Screenshots are saved as PNG files."},
                                 {12, 84, "Name"},
                                 {420, 84, "Value"},
                                 {12, 134, "Recognition runs in the background."}});
  const auto layout = recognize_layout(p.bgra, p.width, p.height);
  ASSERT_TRUE(layout.has_value()) << layout.error().text();
  // "Name" and "Value" share a row: one line, left word first.
  ASSERT_EQ(texts(*layout), (std::vector<std::string>{"Screenshots are saved as PNG files.", "Name Value",
                                                      "Recognition runs in the background."}));
  expect_box_on(layout->lines[0], ink_box(p, 0, 50), 3);
  expect_box_on(layout->lines[1], ink_box(p, 50, 100), 3);
  expect_box_on(layout->lines[2], ink_box(p, 100, 150), 3);
  const auto text = recognize_text(p.bgra, p.width, p.height);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, layout->text());
}

TEST(OcrEngine, ReadsChineseLines) {
  const Picture p = render_text("460x120", "WenQuanYi-Micro-Hei",
                                {{10, 40, "截图已保存到图片文件夹"}, {10, 95, "螢幕錄製與截圖設定"}}, 22);
  const auto layout = recognize_layout(p.bgra, p.width, p.height);
  ASSERT_TRUE(layout.has_value()) << layout.error().text();
  // Simplified first, then traditional; no spaces between the characters.
  EXPECT_EQ(texts(*layout), (std::vector<std::string>{"截图已保存到图片文件夹", "螢幕錄製與截圖設定"}));
}

TEST(OcrEngine, EnlargesTinyCropsAndMapsTheirBoxesBack) {
  const Picture p = render_text("46x20", "DejaVu-Sans", {{5, 15, "OK"}}, 13);
  const auto layout = recognize_layout(p.bgra, p.width, p.height);
  ASSERT_TRUE(layout.has_value()) << layout.error().text();
  ASSERT_EQ(texts(*layout), (std::vector<std::string>{"OK"}));
  expect_box_on(layout->lines[0], ink_box(p), 1.5);

  const Picture dot(2, 2, 0);
  const auto tiny = recognize_layout(dot.bgra, 2, 2);
  ASSERT_TRUE(tiny.has_value()) << tiny.error().text();
  for (const OcrLine& l : tiny->lines) {  // whatever it sees, it stays inside
    EXPECT_GE(l.x, 0);
    EXPECT_LE(l.x + l.width, 3);
  }
}

TEST(OcrEngine, BlankPicturesGiveEmptyLayouts) {
  const Picture blank(640, 360, 236);
  const auto text = recognize_layout(blank.bgra, blank.width, blank.height);
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_TRUE(text->lines.empty());
  EXPECT_EQ(text->text(), "");
  EXPECT_TRUE(text->is_blank());
  const auto qr = recognize_qr_layout(blank.bgra, blank.width, blank.height);
  ASSERT_TRUE(qr.has_value()) << qr.error().text();
  EXPECT_TRUE(qr->lines.empty());
}

TEST(OcrEngine, ReadsTallPicturesInParts) {
  // Taller than the engine's 16-bit coordinates allow: read in two parts.
  const Picture top = render_text("160x40", "DejaVu-Sans", {{10, 28, "First line"}});
  const Picture bottom = render_text("160x40", "DejaVu-Sans", {{10, 28, "Last line"}});
  Picture p(160, 33000);
  p.paste(top, 0, 100);
  p.paste(bottom, 0, 32900);
  const auto layout = recognize_layout(p.bgra, p.width, p.height);
  ASSERT_TRUE(layout.has_value()) << layout.error().text();
  ASSERT_EQ(texts(*layout), (std::vector<std::string>{"First line", "Last line"}));
  expect_box_on(layout->lines[0], ink_box(p, 0, 200), 3);
  expect_box_on(layout->lines[1], ink_box(p, 32800, 33000), 3);
}

TEST(OcrEngine, ReadsQrCodesWithTheirBoxes) {
  // Two codes of one size side by side: the left one's lines come first.
  const std::string url = "https://example.com/screenshots/2024?id=42&view=full";
  const std::string chinese = "第二个二维码 https://example.com/x";
  const Picture left = render_qr(url);
  const Picture right = render_qr(chinese);
  ASSERT_EQ(left.width, right.width) << "the codes are meant to be one size";
  Picture p(720, 300);
  p.paste(left, 40, 60);
  p.paste(right, 400, 60);
  const auto layout = recognize_qr_layout(p.bgra, p.width, p.height);
  ASSERT_TRUE(layout.has_value()) << layout.error().text();

  const PixelBox left_ink = ink_box(left);
  const PixelBox right_ink = ink_box(right);
  std::string left_text, right_text;
  float top = 0;
  for (const OcrLine& line : layout->lines) {
    const bool is_left = line.x < 300;
    EXPECT_EQ(right_text.empty() || !is_left, true) << "left code's lines come first";
    (is_left ? left_text : right_text) += line.text;
    const PixelBox& ink = is_left ? left_ink : right_ink;
    const float code_x = (is_left ? 40 : 400) + ink.x;
    const float code_y = 60 + ink.y;
    EXPECT_NEAR(line.x, code_x, 2) << line.text;
    if (line.text == layout->lines.front().text || (!is_left && right_text == line.text)) {
      EXPECT_NEAR(line.y, code_y, 2) << "the first line starts at the code's top";
    } else {
      EXPECT_EQ(line.y, top + 26) << "lines follow 22 + 4 pixels apart";
    }
    EXPECT_EQ(line.height, 22);
    top = line.y;
  }
  EXPECT_EQ(left_text, url);
  EXPECT_EQ(right_text, chinese);
  EXPECT_GT(layout->lines.size(), 2u) << "the long payload wraps";
}

TEST(OcrEngine, PicturesWithoutTextGiveNoText) {
  // A photograph and a cloudy texture: the engine reads bits of them as
  // short nonsense with low confidence, which must not come through.
  const Picture photo = render({"rose:", "-resize", "600x400"});
  const Picture clouds = render({"-size", "600x400", "-seed", "7", "plasma:fractal"});
  for (const Picture* p : {&photo, &clouds}) {
    const auto layout = recognize_layout(p->bgra, p->width, p->height);
    ASSERT_TRUE(layout.has_value()) << layout.error().text();
    EXPECT_TRUE(layout->lines.empty()) << layout->text();
  }
}

// Points the engine at another data folder for the life of the object.
class DataDirOverride {
 public:
  explicit DataDirOverride(const fs::path& dir) {
    if (const char* old = std::getenv("TESSDATA_PREFIX")) saved_ = old;
    setenv("TESSDATA_PREFIX", dir.c_str(), 1);
  }
  ~DataDirOverride() {
    if (saved_) {
      setenv("TESSDATA_PREFIX", saved_->c_str(), 1);
    } else {
      unsetenv("TESSDATA_PREFIX");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(OcrEngine, MissingLanguageDataIsAnErrorOrLeftOut) {
  const Picture p = render_text("160x40", "DejaVu-Sans", {{8, 28, "Settings"}});
  const fs::path system_dir = text_data_dir();
  TempDir dir{"ocr"};
  {
    DataDirOverride data(dir.path());
    EXPECT_EQ(available_text_languages(dir.path()), "");
    const auto layout = recognize_layout(p.bgra, p.width, p.height);
    ASSERT_FALSE(layout.has_value());
    EXPECT_EQ(layout.error().kind(), CaptureError::Kind::Encoder);
    EXPECT_TRUE(layout.error().detail().starts_with("Vision OCR failed: no text recognition data"))
        << layout.error().detail();
    EXPECT_NE(layout.error().detail().find(dir.path().string()), std::string::npos);
    // An empty data file counts as missing.
    std::ofstream(dir.path() / "chi_sim.traineddata").flush();
    EXPECT_EQ(available_text_languages(dir.path()), "");
  }
  fs::create_symlink(system_dir / "eng.traineddata", dir.path() / "eng.traineddata");
  DataDirOverride data(dir.path());
  EXPECT_EQ(available_text_languages(dir.path()), "eng");
  const auto layout = recognize_layout(p.bgra, p.width, p.height);
  ASSERT_TRUE(layout.has_value()) << layout.error().text();
  EXPECT_EQ(texts(*layout), (std::vector<std::string>{"Settings"}));
}

// Data that is there but does not load fails the call, whichever of the
// threads reading its bands found it first; the threads are the module's
// own and read the next call as ever.
TEST(OcrEngine, LanguageDataThatDoesNotLoadIsAnErrorAndTheNextCallReads) {
  const Picture p = render_text("620x150", "DejaVu-Sans",
                                {{12, 34, "Screenshots are saved as PNG files."},
                                 {12, 84, "Name"},
                                 {12, 134, "Recognition runs in the background."}});
  TempDir dir{"ocr"};
  std::ofstream(dir.path() / "eng.traineddata") << std::string(64 * 1024, 'x');
  {
    DataDirOverride data(dir.path());
    ASSERT_EQ(available_text_languages(dir.path()), "eng");
    const auto layout = recognize_layout(p.bgra, p.width, p.height);
    ASSERT_FALSE(layout.has_value());
    EXPECT_NE(layout.error().detail().find("could not load the text recognition data eng from " +
                                           dir.path().string()),
              std::string::npos)
        << layout.error().detail();
  }
  const auto layout = recognize_layout(p.bgra, p.width, p.height);
  ASSERT_TRUE(layout.has_value()) << layout.error().text();
  EXPECT_EQ(texts(*layout), (std::vector<std::string>{"Screenshots are saved as PNG files.", "Name",
                                                      "Recognition runs in the background."}));
}

TEST(OcrEngine, ConcurrentCallsAgree) {
  const Picture p = render_text("300x40", "DejaVu-Sans", {{8, 28, "Parallel pages"}});
  std::vector<CaptureResult<OcrLayout>> results(3);
  {
    std::vector<std::jthread> threads;
    for (auto& r : results) threads.emplace_back([&] { r = recognize_layout(p.bgra, p.width, p.height); });
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(texts(*r), (std::vector<std::string>{"Parallel pages"}));
    EXPECT_EQ(r->lines, results[0]->lines);
  }
}

TEST(OcrEngine, BandsReadTheSameTextAsOnePass) {
  // A page of lines in three sizes, English and Chinese (simplified, then
  // traditional), read whole and in bands at once: the same lines.
  std::vector<std::string> args{"-size", "1100x720", "xc:white", "-fill", "black"};
  auto line = [&](const std::string& font, int points, int y, const std::string& text) {
    args.insert(args.end(), {"-font", font, "-pointsize", std::to_string(points), "-annotate",
                             "+30+" + std::to_string(y), text});
  };
  line("DejaVu-Sans", 28, 50, "Recordings and screenshots");
  line("DejaVu-Sans", 14, 100, "Every capture is kept in the history until you delete it yourself.");
  line("DejaVu-Sans", 14, 130, "Pinned pictures float above other windows and keep their size.");
  line("DejaVu-Sans", 20, 190, "Text recognition works on the device");
  line("DejaVu-Sans", 14, 240, "No picture leaves the computer unless you ask for a translation.");
  line("WenQuanYi-Micro-Hei", 22, 310, "截图会保存在图片文件夹中并在历史记录里保留");
  line("WenQuanYi-Micro-Hei", 22, 360, "识别出的文字可以逐行复制");
  line("WenQuanYi-Micro-Hei", 22, 420, "螢幕錄製完成後角落會出現一張小卡片");
  line("WenQuanYi-Micro-Hei", 22, 470, "固定的截圖會浮在其他視窗之上");
  line("DejaVu-Sans", 14, 540, "Numbers like 3.14, 2024-05-17 and 1920x1080 are part of the page.");
  line("DejaVu-Sans", 20, 600, "Export presets remember the size and padding");
  line("DejaVu-Sans", 14, 660, "Press the escape key at any time to cancel a selection.");
  const Picture p = render(args);
  const PreparedImage image = prepare_buffer(p.bgra, p.width, p.height);
  ASSERT_GT(plan_bands(image, plan_tiles(image).front(), 8).size(), 4u)
      << "the page is read in several bands";

  const auto whole = run_text_request(image, false, 1);
  const auto banded = run_text_request(image, false, 8);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  ASSERT_TRUE(banded.has_value()) << banded.error();
  const OcrLayout one = layout_text(*whole, image);
  const OcrLayout many = layout_text(*banded, image);
  // The same lines and characters. Where a gap between English words counts
  // as a space is the engine's guess from the spacing of the text around it,
  // so a band may join or split a word the whole page did not ("remember the"
  // against "rememberthe"): spaces are left out of the comparison.
  auto characters = [](const OcrLayout& layout) {
    std::vector<std::string> out = texts(layout);
    for (std::string& text : out) std::erase(text, ' ');
    return out;
  };
  EXPECT_EQ(characters(many), characters(one));
  ASSERT_EQ(one.lines.size(), 12u) << one.text();
  EXPECT_EQ(one.lines[5].text, "截图会保存在图片文件夹中并在历史记录里保留");
  EXPECT_EQ(one.lines[7].text, "螢幕錄製完成後角落會出現一張小卡片");
  for (size_t i = 0; i < std::min(one.lines.size(), many.lines.size()); ++i) {
    EXPECT_NEAR(many.lines[i].y, one.lines[i].y, 2) << one.lines[i].text;
    EXPECT_NEAR(many.lines[i].height, one.lines[i].height, 2) << one.lines[i].text;
  }
}

// Observations exactly: their texts and boxes to the last bit.
std::vector<std::tuple<std::string, double, double, double, double>> exactly(
    const std::vector<TextObservation>& found) {
  std::vector<std::tuple<std::string, double, double, double, double>> out;
  for (const TextObservation& o : found) out.emplace_back(o.text, o.x, o.y, o.w, o.h);
  return out;
}

TEST(OcrEngine, AnEngineReadsAsAFreshOneWhateverItReadBeforeAndHoweverManyReadAtOnce) {
  // Bands read on one engine in turn or on one per core, the sparse pass
  // after the layout pass, and words read on an engine that has read other
  // pictures since: engines are kept and shared between calls, and what a
  // call reads must not depend on which engine it got.
  const Picture page = render_text("700x420", "DejaVu-Sans",
                                   {{12, 40, "Invoice Pemberton Okafor"},
                                    {12, 100, "Shipment Rockwell Harbor"},
                                    {12, 160, "ghp_x8Kq2LmN4vR7tYw"},
                                    {12, 220, "Account Holloway Fernsby"},
                                    {12, 280, "Balance Quintessa 1920x1080"},
                                    {12, 340, "user: harriet.oakley"},
                                    {12, 400, "Medical record Thompson"}},
                                   18);
  const Picture other = render_text("420x60", "WenQuanYi-Micro-Hei", {{10, 42, "客户身份证号 医疗病历"}}, 22);
  const PreparedImage image = prepare_buffer(page.bgra, page.width, page.height);
  const PreparedImage second = prepare_buffer(other.bgra, other.width, other.height);
  ASSERT_GT(plan_bands(image, plan_tiles(image).front(), 8).size(), 3u) << "the page is read in bands";

  const auto words_first = run_word_request(image);
  ASSERT_TRUE(words_first.has_value()) << words_first.error();
  ASSERT_GE(words_first->size(), 14u);
  const auto one = run_text_request(image, false, 8, 1);
  ASSERT_TRUE(one.has_value()) << one.error();
  ASSERT_EQ(one->size(), 7u);
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "sparse" : "layout");
    const auto alone = run_text_request(image, automatic, 8, 1);
    ASSERT_TRUE(alone.has_value()) << alone.error();
    ASSERT_TRUE(run_text_request(second, automatic, 8, 0).has_value());
    const auto many = run_text_request(image, automatic, 8, 0);
    ASSERT_TRUE(many.has_value()) << many.error();
    EXPECT_EQ(exactly(*many), exactly(*alone));
    const auto again = run_text_request(image, automatic, 8, 1);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(exactly(*again), exactly(*alone));
  }
  EXPECT_EQ(exactly(*run_text_request(image, false, 8, 1)), exactly(*one));
  ASSERT_TRUE(run_word_request(second).has_value());
  const auto words_again = run_word_request(image);
  ASSERT_TRUE(words_again.has_value()) << words_again.error();
  EXPECT_EQ(exactly(*words_again), exactly(*words_first));
}

}  // namespace
