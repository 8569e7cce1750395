// The editor's composition of its outputs with the real look compositor,
// the PNG encoding, and Copy with the copy made on closing, driven through
// the view and read back from the clipboard.
#include <gtest/gtest.h>
#include <png.h>

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "app/annotate/layer_create.hpp"
#include "app/annotate/output.hpp"
#include "app/document/layer_edit.hpp"
#include "app/raster/burn_in.hpp"
#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/background.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/shot_annotate/editor_ui_fixture.hpp"
#include "ui/windows/shot_annotate/outputs.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"
#include "ui/windows/shot_annotate/users_look.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
namespace gallery = test_support::gallery;
using shot_annotate::look_functions;

std::vector<uint8_t> solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> bgra) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) std::copy(bgra.begin(), bgra.end(), px.begin() + i);
  return px;
}

OutputSnapshot snapshot_of(uint32_t w, uint32_t h, std::array<uint8_t, 4> bgra = {40, 80, 120, 255}) {
  OutputSnapshot s;
  s.base.pixels = std::make_shared<const std::vector<uint8_t>>(solid(w, h, bgra));
  s.base.width = w;
  s.base.height = h;
  s.layers = std::make_shared<const orvel_app::LayerList>();
  return s;
}

const uint8_t* at(const ComposedImage& img, uint32_t x, uint32_t y) {
  return img.pixels.data() + (size_t{y} * img.width + x) * 4;
}

QImage decode_png(const std::string& png) {
  return QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
}

class OutputCompose : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gallery::app(); }
};

TEST_F(OutputCompose, APlainShotComesOutAsItIsAndTheEditorsPixelsStay) {
  OutputSnapshot s = snapshot_of(30, 20);
  const auto before = *s.base.pixels;
  const auto img = compose_output(s, look_functions());
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 30u);
  EXPECT_EQ(img->height, 20u);
  EXPECT_EQ(img->pixels, before);
  // A turn and a flip change the output, never the snapshot's buffer.
  s.transform.rotate = 90;
  s.transform.flip_h = true;
  const auto turned = compose_output(s, look_functions());
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->width, 20u);
  EXPECT_EQ(turned->height, 30u);
  EXPECT_EQ(*s.base.pixels, before);
}

// Corner radii scale with the long side past 1600 px and stop at 48 x k;
// a negative background radius clips nothing.
TEST_F(OutputCompose, CornerRadiusScalesWithTheImageAndIsCapped) {
  OutputSnapshot s = snapshot_of(2000, 1000);
  s.radius = 60.0f;  // 48 x 1.25 = 60 px in effect
  const auto img = compose_output(s, look_functions());
  ASSERT_TRUE(img);
  EXPECT_EQ(at(*img, 0, 0)[3], 0);
  EXPECT_EQ(at(*img, 17, 17)[3], 0) << "outside a 60 px corner";
  EXPECT_EQ(at(*img, 18, 18)[3], 255) << "inside a 60 px corner";
  EXPECT_EQ(at(*img, 1000, 500)[3], 255);
  s.radius = 0.4f;
  const auto square = compose_output(s, look_functions());
  ASSERT_TRUE(square);
  EXPECT_EQ(at(*square, 0, 0)[3], 255);
}

TEST_F(OutputCompose, LayersAreDrawnAtFullSizeAndABackgroundFramesTheShot) {
  OutputSnapshot s = snapshot_of(400, 300, {255, 255, 255, 255});
  orvel_app::AnnotateDoc doc;
  DrawnLayerStyle box;
  box.mode = orvel_app::OverlayMode::Box;
  add_drawn_layer(doc, orvel_app::OverlayMode::Box, "#FF0000", box, {0.25f, 0.25f}, {0.75f, 0.75f}, 400, 300,
                  6);
  s.layers = doc.shared_layers();
  const auto plain = compose_output(s, look_functions());
  ASSERT_TRUE(plain);
  const uint8_t* c = at(*plain, 200, 150);
  EXPECT_GT(c[2], 200);
  EXPECT_LT(c[0], 60) << "the filled box is red at the centre";
  EXPECT_EQ(at(*plain, 10, 10)[0], 255);

  orvel_app::BackgroundStyle bg;
  bg.padding = 0.1f;
  s.background = bg;
  const auto framed = compose_output(s, look_functions());
  ASSERT_TRUE(framed);
  EXPECT_GT(framed->width, 400u);
  EXPECT_GT(framed->height, 300u);
  const uint8_t* mid = at(*framed, framed->width / 2, framed->height / 2);
  EXPECT_GT(mid[2], 200);
  EXPECT_LT(mid[0], 60) << "the layer lands on the shot inside the frame";
}

// With a look the layers are drawn on the card alone, into the rows they
// reach: the card holds the layers burned into the look's own card, the
// padding around it is the look's, whatever the layers and where they lie.
TEST_F(OutputCompose, WithALookTheCardHoldsTheLayersBurnedIntoIt) {
  constexpr uint32_t W = 640, H = 400;
  std::vector<uint8_t> px(size_t{W} * H * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    const uint32_t g = static_cast<uint32_t>(i / 4) * 2654435761u;
    px[i] = static_cast<uint8_t>(g >> 24);
    px[i + 1] = static_cast<uint8_t>(g >> 16);
    px[i + 2] = static_cast<uint8_t>((i / 4 / W) % 256);
    px[i + 3] = 255;
  }
  struct Case {
    const char* what;
    std::function<void(orvel_app::AnnotateDoc&)> draw;
  };
  const Case cases[] = {
      {"strokes and a box",
       [](orvel_app::AnnotateDoc& doc) {
         DrawnLayerStyle st;
         add_drawn_layer(doc, orvel_app::OverlayMode::Outline, "#FF0000", st, {0.1f, 0.1f}, {0.4f, 0.3f}, W,
                         H, 6);
         doc.push_pen_stroke(std::vector<orvel_app::OverlayPoint>{{0.2f, 0.6f}, {0.5f, 0.62f}, {0.8f, 0.6f}},
                             std::string_view("#F5E642"), true, 28.0f);
         finish_highlighter_layer(doc, {"", orvel_app::OverlayHighlightStyle::Marker, std::nullopt});
       }},
      {"layers over the card's corners and edges",
       [](orvel_app::AnnotateDoc& doc) {
         DrawnLayerStyle st;
         add_drawn_layer(doc, orvel_app::OverlayMode::Box, "#22C55E", st, {-0.1f, -0.1f}, {0.2f, 0.15f}, W, H,
                         6);
         add_drawn_layer(doc, orvel_app::OverlayMode::Arrow, "#3B82F6", st, {0.9f, 0.95f}, {1.0f, 1.0f}, W, H,
                         9);
         add_drawn_layer(doc, orvel_app::OverlayMode::Mosaic, "#000000", st, {0.5f, 0.0f}, {0.7f, 0.2f}, W, H,
                         6);
       }},
      {"a spotlight, drawn over the whole card",
       [](orvel_app::AnnotateDoc& doc) {
         DrawnLayerStyle st;
         add_drawn_layer(doc, orvel_app::OverlayMode::Highlight, "#000000", st, {0.3f, 0.3f}, {0.6f, 0.6f}, W,
                         H, 6);
       }},
  };
  orvel_app::BackgroundStyle bg;
  bg.fill = orvel_app::BackgroundFill::Gradient;
  bg.padding = 0.08f;
  bg.radius = 24.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutputSnapshot s = snapshot_of(W, H);
    s.base.pixels = std::make_shared<const std::vector<uint8_t>>(px);
    s.background = bg;
    const auto bare = look_functions().compose(px, W, H, bg, std::nullopt, std::nullopt);
    ASSERT_TRUE(bare);
    orvel_app::AnnotateDoc doc;
    c.draw(doc);
    s.layers = doc.shared_layers();
    const auto got = compose_output(s, look_functions());
    ASSERT_TRUE(got);
    ASSERT_EQ(got->width, bare->width);
    ASSERT_EQ(got->height, bare->height);
    const uint32_t cw = bare->width, ch = bare->height;
    const auto edge = [](float v, uint32_t size) {
      return static_cast<uint32_t>(
          std::clamp(std::round(v * static_cast<float>(size)), 0.0f, static_cast<float>(size)));
    };
    const uint32_t x0 = edge(bare->card[0], cw), y0 = edge(bare->card[1], ch);
    const uint32_t w = edge(bare->card[0] + bare->card[2], cw) - x0,
                   h = edge(bare->card[1] + bare->card[3], ch) - y0;
    std::vector<uint8_t> card(size_t{w} * h * 4);
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(&card[size_t{y} * w * 4], &bare->pixels[(size_t{y0 + y} * cw + x0) * 4], size_t{w} * 4);
    const orvel_app::LayerList mapped = orvel_app::shot_annotate::remap_layers_to_canvas(
        *s.layers, orvel_app::OverlayRect{0.0f, 0.0f, 1.0f, 1.0f}, s.transform, static_cast<float>(W),
        static_cast<float>(w));
    const std::vector<uint8_t> burned =
        orvel_app::shot_annotate::burn_in_scaled(std::span<const uint8_t>(card), w, h, mapped, W, H, w);
    const float r = std::min(bare->card_radius, static_cast<float>(std::min(w, h)) / 2.0f);
    size_t layered = 0;
    for (uint32_t y = 0; y < ch; ++y) {
      for (uint32_t x = 0; x < cw; ++x) {
        const uint8_t* g = &got->pixels[(size_t{y} * cw + x) * 4];
        const bool on_card = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
        // Off the card, and in the rounded corners' rows, the look's own
        // pixels with the layers blended across the outline.
        const float cy = static_cast<float>(y - (on_card ? y0 : 0)) + 0.5f;
        const bool straight = on_card && std::abs(cy - h / 2.0f) <= h / 2.0f - r;
        if (!straight) {
          if (!on_card) {
            ASSERT_EQ(std::memcmp(g, &bare->pixels[(size_t{y} * cw + x) * 4], 4), 0) << x << "," << y;
          }
          continue;
        }
        const uint8_t* want = &burned[(size_t{y - y0} * w + (x - x0)) * 4];
        layered += std::memcmp(want, &bare->pixels[(size_t{y} * cw + x) * 4], 4) != 0;
        ASSERT_EQ(std::memcmp(g, want, 4), 0) << x << "," << y;
      }
    }
    EXPECT_GT(layered, 0u);
  }
}

// A photo of a scene: smooth light and colour with a sensor's grain.
std::vector<uint8_t> photo(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  uint32_t seed = 7;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      const float fx = static_cast<float>(x) / static_cast<float>(w),
                  fy = static_cast<float>(y) / static_cast<float>(h);
      const float light = 0.55f + 0.35f * std::sin(fx * 7.0f + std::cos(fy * 5.0f)) * std::cos(fy * 3.0f);
      seed = seed * 1664525u + 1013904223u;
      const int grain = static_cast<int>(seed >> 28) - 8;
      for (int c = 0; c < 3; ++c) {
        const float tint = 0.6f + 0.4f * std::sin(fx * (2.0f + static_cast<float>(c)) + fy * 1.7f);
        p[c] = static_cast<uint8_t>(std::clamp(static_cast<int>(light * tint * 255.0f) + grain, 0, 255));
      }
      p[3] = 255;
    }
  }
  return px;
}

// The pixels of a PNG as libpng reads them, in BGRA order.
std::optional<std::vector<uint8_t>> libpng_bgra(const std::string& png, uint32_t& w, uint32_t& h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return std::nullopt;
  w = image.width;
  h = image.height;
  return px;
}

// A copy with a flat look is drawn a band of rows at a time while it is
// encoded, never whole: it holds the very pixels of the composition made
// whole, read back by Qt and by libpng, for a 4K photo with highlighter
// strokes whose rows cross the encoder's bands, a turned and watermarked
// shot, a card that is not opaque, a canvas without rounded corners and a
// spotlight (both made whole).
TEST_F(OutputCompose, ACopyWithALookHoldsThePixelsOfTheCompositionMadeWhole) {
  // Boxes, an arrow and a mosaic (which reads the pixels under it) on rows
  // that cross the encoder's bands, on a w x h shot.
  const auto marks = [](orvel_app::AnnotateDoc& doc, int count, float w, float h) {
    DrawnLayerStyle st;
    const orvel_app::OverlayMode modes[] = {orvel_app::OverlayMode::Outline, orvel_app::OverlayMode::Arrow,
                                            orvel_app::OverlayMode::Mosaic, orvel_app::OverlayMode::Box};
    for (int i = 0; i < count; ++i) {
      const float y = 0.1f + 0.12f * static_cast<float>(i);
      add_drawn_layer(doc, modes[i % 4], i % 2 ? "#EF4444" : "#3B82F6", st,
                      {0.15f + 0.1f * static_cast<float>(i), y},
                      {0.5f + 0.05f * static_cast<float>(i), y + 0.3f}, w, h, 6);
    }
  };
  struct Case {
    const char* what;
    uint32_t w, h;
    std::function<void(OutputSnapshot&, orvel_app::AnnotateDoc&)> set;
  };
  const Case cases[] = {
      {"a 4K photo with strokes", 3840, 2160,
       [&](OutputSnapshot&, orvel_app::AnnotateDoc& doc) { marks(doc, 6, 3840, 2160); }},
      {"a turned, watermarked shot", 301, 203,
       [&](OutputSnapshot& s, orvel_app::AnnotateDoc& doc) {
         s.transform.rotate = 90;
         s.transform.flip_h = true;
         orvel_app::ShotWatermark wm;
         wm.text = "owner 42";
         s.watermark = wm;
         marks(doc, 2, 301, 203);
       }},
      {"a card that is not opaque", 640, 400,
       [&](OutputSnapshot& s, orvel_app::AnnotateDoc& doc) {
         auto px = *s.base.pixels;
         for (size_t i = 0; i < px.size(); i += 4 * 7) px[i + 3] = 90;
         s.base.pixels = std::make_shared<const std::vector<uint8_t>>(std::move(px));
         marks(doc, 3, 640, 400);
       }},
      {"a canvas without rounded corners", 640, 400,
       [&](OutputSnapshot& s, orvel_app::AnnotateDoc& doc) {
         s.background->canvas_radius = 0.0f;
         marks(doc, 3, 640, 400);
       }},
      {"a spotlight", 640, 400,
       [&](OutputSnapshot&, orvel_app::AnnotateDoc& doc) {
         DrawnLayerStyle st;
         add_drawn_layer(doc, orvel_app::OverlayMode::Highlight, "#000000", st, {0.3f, 0.3f}, {0.6f, 0.6f},
                         640, 400, 6);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutputSnapshot s = snapshot_of(c.w, c.h);
    s.base.pixels = std::make_shared<const std::vector<uint8_t>>(photo(c.w, c.h));
    s.background = editor_test::users_gradient_look();
    orvel_app::AnnotateDoc doc;
    c.set(s, doc);
    s.layers = doc.shared_layers();
    const std::optional<ComposedImage> whole = compose_output(s, look_functions());
    ASSERT_TRUE(whole);
    // The layers show.
    OutputSnapshot bare = s;
    bare.layers = std::make_shared<const orvel_app::LayerList>();
    const std::optional<ComposedImage> unmarked = compose_output(bare, look_functions());
    ASSERT_TRUE(unmarked);
    EXPECT_NE(unmarked->pixels, whole->pixels);
    const std::optional<std::string> png = encode_output_png(s, look_functions());
    ASSERT_TRUE(png);
    const QImage qt = decode_png(*png).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(qt.width(), static_cast<int>(whole->width));
    ASSERT_EQ(qt.height(), static_cast<int>(whole->height));
    EXPECT_EQ(std::memcmp(qt.constBits(), whole->pixels.data(), whole->pixels.size()), 0);
    uint32_t w = 0, h = 0;
    const std::optional<std::vector<uint8_t>> read = libpng_bgra(*png, w, h);
    ASSERT_TRUE(read);
    EXPECT_EQ(w, whole->width);
    EXPECT_EQ(h, whole->height);
    EXPECT_TRUE(*read == whole->pixels);
  }
}

TEST_F(OutputCompose, AnInvisibleMarkSurvivesInTheCopiedPng) {
  OutputSnapshot s = snapshot_of(200, 100);
  orvel_app::ShotWatermark wm;
  wm.text = "owner 42";
  wm.digital = true;
  s.watermark = wm;
  const auto png = encode_output_png(s, look_functions());
  ASSERT_TRUE(png);
  QImage back = decode_png(*png).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(back.width(), 200);
  std::vector<uint8_t> px(back.constBits(), back.constBits() + back.sizeInBytes());
  EXPECT_EQ(orvel_app::shot_watermark::read_lsb_watermark(px, 200, 100),
            std::optional<std::string>("owner 42"));
}

// A side of 0 must not become a PNG that no reader opens.
TEST_F(OutputCompose, PngEncodingRefusesImagesWithoutPixels) {
  const std::vector<uint8_t> none;
  const auto four = solid(2, 2, {1, 2, 3, 255});
  struct Case {
    std::span<const uint8_t> px;
    uint32_t w, h;
    bool ok;
  } cases[] = {
      {none, 0, 0, false}, {none, 0, 5, false},
      {none, 5, 0, false}, {four, 2, 2, true},
      {four, 2, 3, false}, {std::span(four).first(15), 2, 2, false},
      {four, 1, 4, true},  {four, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    const auto png = bgra_to_png(c.px, c.w, c.h);
    EXPECT_EQ(png.has_value(), c.ok) << c.w << "x" << c.h << " from " << c.px.size();
    if (png) {
      EXPECT_EQ(decode_png(*png).size(), QSize(static_cast<int>(c.w), static_cast<int>(c.h)));
    }
  }
  EXPECT_FALSE(compose_output(snapshot_of(0, 0), look_functions()));
}

// ---- Copy through the view -------------------------------------------------

CapturedShot shot_of(uint32_t w, uint32_t h) {
  CapturedShot s;
  s.width = w;
  s.height = h;
  s.pixels = share_pixels(solid(w, h, {200, 150, 100, 255}));
  s.rect = {0, 0, static_cast<double>(w), static_cast<double>(h)};
  return s;
}

class OutputCopy : public editor_test::EditorUiFixture {
 protected:
  OutputCopy() : EditorUiFixture("outputs-copy") {}
  void configure(orvel_app::settings::Settings& s) override {
    s.screenshot.annotate_done_action = orvel_app::settings::AnnotateDoneAction::Export;
  }
  void SetUp() override {
    EditorUiFixture::SetUp();
    QGuiApplication::clipboard()->clear();
  }
  void TearDown() override {
    // A copy still on its way lands here, not in the next test.
    orvel_ui::work_pool().waitForDone(30000);
    QTest::qWait(50);
    EditorUiFixture::TearDown();
  }
  static QByteArray clipboard_png() {
    const QMimeData* d = QGuiApplication::clipboard()->mimeData();
    return d ? d->data("image/png") : QByteArray();
  }
};

TEST_F(OutputCopy, CopyPutsOnePngOfTheComposedSizeAndRecordsTheChoice) {
  const test_support::EnvGuard env{"XDG_CONFIG_HOME"};
  const test_support::TempDir config("outputs-copy-config");
  test_support::set_env("XDG_CONFIG_HOME", config.path().string());
  ASSERT_TRUE(state_->settings->save());
  auto view = std::make_unique<ShotAnnotateView>(state_.get(), shot_of(120, 80), 1, false);
  auto& m = view->model();
  m.look.transform.rotate = 90;
  shot_annotate::copy_image(*view);
  EXPECT_TRUE(m.output_busy);
  shot_annotate::copy_image(*view);  // ignored while the first runs
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m.output_busy; }, 20000));
  const QByteArray png = clipboard_png();
  ASSERT_FALSE(png.isEmpty());
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->formats(), QStringList{"image/png"});
  EXPECT_EQ(QImage::fromData(png, "PNG").size(), QSize(80, 120));
  EXPECT_EQ(state_->settings->screenshot.annotate_done_action, orvel_app::settings::AnnotateDoneAction::Copy);
  EXPECT_FALSE(m.notice);
  // The choice reaches the settings file too, once the picture is out.
  ASSERT_TRUE(QTest::qWaitFor(
      [] {
        return orvel_app::settings::Settings::load().screenshot.annotate_done_action ==
               orvel_app::settings::AnnotateDoneAction::Copy;
      },
      20000));
}

TEST_F(OutputCopy, ACopyOutlivesItsEditor) {
  auto view = std::make_unique<ShotAnnotateView>(state_.get(), shot_of(64, 48), 1, false);
  shot_annotate::copy_image(*view);
  view.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !clipboard_png().isEmpty(); }, 20000));
  EXPECT_EQ(QImage::fromData(clipboard_png(), "PNG").size(), QSize(64, 48));
}

// A turn alone counts as something to copy on Close too, as it does when
// the editor goes away; closing twice copies once.
TEST_F(OutputCopy, CloseAndReleaseAgreeOnWhatIsWorthCopying) {
  struct Case {
    const char* name;
    bool rotate;
    bool auto_copy;
    bool copies;
  } cases[] = {
      {"plain", false, true, false},
      {"turned", true, true, true},
      {"turned, setting off", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QGuiApplication::clipboard()->clear();
    state_->settings.change_unwritten(
        [&](orvel_app::settings::Settings& s) { s.screenshot.auto_copy_on_annotate_close = c.auto_copy; });
    auto view = std::make_unique<ShotAnnotateView>(state_.get(), shot_of(40, 30), 7, false);
    if (c.rotate) view->model().look.transform.rotate = 270;
    EXPECT_EQ(has_content_to_copy(view->model()), c.rotate);
    shot_annotate::close_with_auto_copy(*view);
    EXPECT_TRUE(view->model().close_handled);
    shot_annotate::close_with_auto_copy(*view);
    view.reset();  // the release hook must not copy a second time
    orvel_ui::work_pool().waitForDone(30000);
    QTest::qWait(200);
    const QByteArray png = clipboard_png();
    EXPECT_EQ(!png.isEmpty(), c.copies);
    if (c.copies) {
      EXPECT_EQ(QImage::fromData(png, "PNG").size(), QSize(30, 40));
    }
  }
}

TEST_F(OutputCopy, TheReleaseHookCopiesWhenTheClosePathDidNotDecide) {
  auto view = std::make_unique<ShotAnnotateView>(state_.get(), shot_of(50, 20), 3, false);
  view->model().look.transform.flip_v = true;
  view.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !clipboard_png().isEmpty(); }, 20000));
  EXPECT_EQ(QImage::fromData(clipboard_png(), "PNG").size(), QSize(50, 20));
}

// With a background the copied picture keeps the layers on the shot's card,
// as the canvas shows them: a box that runs past the shot and a spotlight
// leave the padding, the card's shadow
// and its rounded corners as the copy without layers has them, and still
// mark the card itself.
TEST_F(OutputCopy, WithABackgroundTheCopiedLayersStayOnTheCard) {
  auto view = std::make_unique<ShotAnnotateView>(state_.get(), shot_of(400, 300), 1, false);
  auto& m = view->model();
  orvel_app::BackgroundStyle bg;
  bg.padding = 0.12f;
  bg.shadow = 0.6f;
  bg.radius = 16.0f;
  m.look.background = bg;
  const auto copy = [&] {
    QGuiApplication::clipboard()->clear();
    shot_annotate::copy_image(*view);
    QImage img;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m.output_busy && !clipboard_png().isEmpty(); }, 20000));
    img = QImage::fromData(clipboard_png(), "PNG").convertToFormat(QImage::Format_ARGB32);
    return img;
  };
  const QImage bare = copy();
  ASSERT_FALSE(bare.isNull());
  // Where the look puts the card, and how round it is.
  const auto canvas =
      look_functions().compose(*view->captured_shot().pixels, 400, 300, bg, std::nullopt, std::nullopt);
  ASSERT_TRUE(canvas);
  ASSERT_EQ(bare.size(), QSize(static_cast<int>(canvas->width), static_cast<int>(canvas->height)));
  const float cx = canvas->card[0] * canvas->width, cy = canvas->card[1] * canvas->height;
  const float cw = canvas->card[2] * canvas->width, ch = canvas->card[3] * canvas->height;
  ASSERT_GT(canvas->card_radius, 4.0f) << "the card's corners are rounded";
  // Signed distance of a pixel's centre from the card's rounded outline.
  const auto card_distance = [&](int x, int y) {
    const float r = std::min({canvas->card_radius, cw / 2, ch / 2});
    const float qx = std::abs(x + 0.5f - (cx + cw / 2)) - (cw / 2 - r);
    const float qy = std::abs(y + 0.5f - (cy + ch / 2)) - (ch / 2 - r);
    return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
  };

  struct Case {
    const char* name;
    orvel_app::OverlayMode mode;
    orvel_app::OverlayPoint from, to;
  };
  const Case cases[] = {
      {"a box past the right edge", orvel_app::OverlayMode::Box, {0.7f, 0.3f}, {1.3f, 0.6f}},
      {"a spotlight", orvel_app::OverlayMode::Highlight, {0.3f, 0.3f}, {0.6f, 0.6f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.edit(kDirtySelection, [&] {
      DrawnLayerStyle style;
      style.mode = c.mode;
      add_drawn_layer(m.doc, c.mode, "#FF0000", style, c.from, c.to, 400, 300, 6);
    });
    const QImage out = copy();
    m.undo();
    ASSERT_EQ(out.size(), bare.size());
    size_t outside = 0, inside = 0;
    for (int y = 0; y < out.height(); ++y) {
      for (int x = 0; x < out.width(); ++x) {
        const float d = card_distance(x, y);
        const bool same = out.pixel(x, y) == bare.pixel(x, y);
        if (d > 1.0f && !same) ++outside;
        if (d < -1.0f && !same) ++inside;
      }
    }
    EXPECT_EQ(outside, 0u) << "pixels changed off the card";
    EXPECT_GT(inside, 500u) << "the layer shows on the card";
  }
}

}  // namespace
