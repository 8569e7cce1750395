// The arithmetic of the shot overlay, the pin and the history rows: window
// sizes, crops, backdrops, edges, resizes, menu placement, zoom, opacity,
// thumbnail boxes, ages and the drag-out folder's pruning.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtGui/QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "support/sandbox.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_overlay/shot_overlay.hpp"
#include "ui/windows/shot_pin/shot_pin.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_record/pixels.hpp"

namespace {

using namespace orvel_ui::windows;
namespace fs = std::filesystem;

CapturedShot solid_shot(uint32_t w, uint32_t h, uint8_t v = 0) {
  CapturedShot s;
  s.width = w;
  s.height = h;
  s.pixels = share_pixels(std::vector<uint8_t>(size_t{w} * h * 4, v));
  s.rect = {0, 0, static_cast<double>(w), static_cast<double>(h)};
  return s;
}

TEST(OverlayRules, WindowSizeFollowsTheFittedThumbnail) {
  struct Case {
    uint32_t w, h;
    double tw, th;
    bool compact;
    double window_h, card_w, card_h;
  } cases[] = {
      {1, 1, 24, 24, true, 156, 200, 140},           {2880, 1800, 200, 125, false, 141, 200, 125},
      {1000, 700, 200, 140, false, 156, 200, 140},   {4000, 2000, 200, 100, false, 116, 200, 100},
      {300, 100, 200, 66.6667, true, 156, 200, 140}, {100, 100, 100, 100, true, 156, 200, 140},
      {1, 50000, 24, 140, true, 156, 200, 140},      {8000, 600, 200, 24, true, 156, 200, 140},
  };
  for (const auto& c : cases) {
    const OverlaySize s = overlay_size(c.w, c.h);
    EXPECT_NEAR(s.thumb_width, c.tw, 0.01) << c.w << "x" << c.h;
    EXPECT_NEAR(s.thumb_height, c.th, 0.01) << c.w << "x" << c.h;
    EXPECT_EQ(s.compact, c.compact) << c.w << "x" << c.h;
    EXPECT_NEAR(s.window_height, c.window_h, 0.01) << c.w << "x" << c.h;
    EXPECT_NEAR(s.card_width(), c.card_w, 0.01);
    EXPECT_NEAR(s.card_height(), c.card_h, 0.01);
  }
}

TEST(OverlayRules, OriginsSitInTheCornerAndStackOutwards) {
  const QRectF d(100, 50, 1920, 1080);
  EXPECT_EQ(overlay_origin(d, 0, 156, 0), QPointF(116, 66));
  EXPECT_EQ(overlay_origin(d, 1, 156, 10), QPointF(100 + 1920 - 232 - 16, 76));
  EXPECT_EQ(overlay_origin(d, 2, 156, 0), QPointF(116, 50 + 1080 - 156 - 16));
  EXPECT_EQ(overlay_origin(d, 3, 141, 166), QPointF(1772, 50 + 1080 - 141 - 16 - 166));
}

TEST(OverlayRules, ThumbnailSourceCropsTallShotsAndCapsLongOnes) {
  Bgra tall = overlay_thumb_source(solid_shot(100, 2000), false);
  EXPECT_EQ(tall.width, 100u);
  EXPECT_EQ(tall.height, 70u);
  Bgra wide = overlay_thumb_source(solid_shot(8000, 600), false);
  EXPECT_EQ(wide.width, 2048u);
  EXPECT_EQ(wide.height, 154u);
  // A 2x capture at 1x: half the pixels.
  CapturedShot retina = solid_shot(800, 500);
  retina.rect = {0, 0, 400, 250};
  Bgra one = overlay_thumb_source(retina, true);
  EXPECT_EQ(one.width, 400u);
  EXPECT_EQ(one.height, 250u);
  // A short buffer gives no picture.
  CapturedShot broken = solid_shot(10, 10);
  broken.height = 20;
  EXPECT_TRUE(overlay_thumb_source(broken, false).pixels.empty());
}

TEST(OverlayRules, BackdropIsSmallBlurredAndLightened) {
  Bgra black{std::vector<uint8_t>(size_t{1000} * 500 * 4, 0), 1000, 500};
  for (size_t i = 3; i < black.pixels.size(); i += 4) black.pixels[i] = 255;
  Bgra b = overlay_backdrop(black);
  ASSERT_EQ(b.width, 360u);
  ASSERT_EQ(b.height, 180u);
  EXPECT_EQ(b.pixels[0], 162);  // 0.32 x 0 + 161.84
  EXPECT_EQ(b.pixels[3], 255);  // alpha kept
  // A white square spreads: the blur reaches beyond its edge.
  Bgra dot{std::vector<uint8_t>(size_t{100} * 100 * 4, 0), 100, 100};
  for (int y = 40; y < 60; ++y)
    for (int x = 40; x < 60; ++x) dot.pixels[(size_t(y) * 100 + x) * 4] = 255;
  const size_t centre = (size_t{50} * 100 + 50) * 4;
  Bgra blurred = overlay_backdrop(dot);
  EXPECT_EQ(blurred.width, 100u);
  EXPECT_GT(blurred.pixels[(size_t{50} * 100 + 65) * 4], 162);
  EXPECT_LT(blurred.pixels[centre], 243);
}

// The blur against a plain per-pixel Gaussian with clamped edges: the same
// taps in the same order, so the same bytes, near the edges and in the middle.
TEST(OverlayRules, BackdropBlurMatchesAPerPixelGaussian) {
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{61, 29}, {3, 90}, {1, 1}}) {
    Bgra noise{std::vector<uint8_t>(size_t{w} * h * 4), w, h};
    uint32_t seed = 12345;
    for (uint8_t& v : noise.pixels) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    const int r = 36;  // 3 x sd 12
    std::vector<float> k(2 * r + 1);
    float sum = 0;
    for (int i = -r; i <= r; ++i)
      sum += k[i + r] = static_cast<float>(std::exp(-(i * i) / (2 * 12.0 * 12.0)));
    for (float& v : k) v /= sum;
    auto at = [](int v, uint32_t n) {
      return static_cast<size_t>(std::clamp(v, 0, static_cast<int>(n) - 1));
    };
    std::vector<float> across(noise.pixels.size());
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (size_t c = 0; c < 4; ++c) {
          float acc = 0;
          for (int i = -r; i <= r; ++i)
            acc += k[i + r] * noise.pixels[(y * size_t{w} + at(int(x) + i, w)) * 4 + c];
          across[(y * size_t{w} + x) * 4 + c] = acc;
        }
    const Bgra got = overlay_backdrop(noise);
    ASSERT_EQ(got.width, w);
    ASSERT_EQ(got.height, h);
    size_t differing = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (size_t c = 0; c < 4; ++c) {
          float acc = 0;
          for (int i = -r; i <= r; ++i) acc += k[i + r] * across[(at(int(y) + i, h) * w + x) * 4 + c];
          long v = std::clamp(std::lround(acc), 0L, 255L);
          if (c < 3) v = std::min(std::lround(0.32 * v + 161.84), 255L);
          differing += got.pixels[(y * size_t{w} + x) * 4 + c] != v;
        }
    EXPECT_EQ(differing, 0u) << w << "x" << h;
  }
}

TEST(PinRules, EdgesCornersAndButtonZones) {
  const double W = 300, H = 200;
  EXPECT_EQ(pin_resize_edge_at(-9, 5, W, H), std::nullopt);
  EXPECT_EQ(pin_resize_edge_at(-8, 5, W, H), PinEdge::TopLeft);
  EXPECT_EQ(pin_resize_edge_at(W, H / 2, W, H), PinEdge::Right);
  EXPECT_EQ(pin_resize_edge_at(W - 5, H / 2, W, H), PinEdge::Right);
  EXPECT_EQ(pin_resize_edge_at(W - 9, H / 2, W, H), std::nullopt);
  EXPECT_EQ(pin_resize_edge_at(150, H - 2, W, H), PinEdge::Bottom);
  EXPECT_EQ(pin_resize_edge_at(2, H - 2, W, H), PinEdge::BottomLeft);
  EXPECT_TRUE(pin_in_corner_zone(W - 5, 5, W, H));
  EXPECT_TRUE(pin_in_corner_zone(W - 5, H - 30, W, H));
  EXPECT_FALSE(pin_in_corner_zone(W - 5, H / 2, W, H));
  EXPECT_FALSE(pin_in_corner_zone(5, 5, W, H));
}

TEST(PinRules, ResizeKeepsTheAspectAndTheOppositeEdge) {
  const QRectF start(100, 100, 400, 200);  // 2 : 1
  // Bottom-right mostly sideways: width follows, height is half.
  QRectF f = pin_resize_frame(start, PinEdge::BottomRight, QPointF(700, 310), 2.0);
  EXPECT_DOUBLE_EQ(f.width(), 600);
  EXPECT_DOUBLE_EQ(f.height(), 300);
  EXPECT_EQ(f.topLeft(), QPointF(100, 100));
  // Mostly downwards: height follows.
  f = pin_resize_frame(start, PinEdge::BottomRight, QPointF(520, 500), 2.0);
  EXPECT_DOUBLE_EQ(f.height(), 400);
  EXPECT_DOUBLE_EQ(f.width(), 800);
  // Dragging the left edge keeps the right edge.
  f = pin_resize_frame(start, PinEdge::Left, QPointF(0, 150), 2.0);
  EXPECT_DOUBLE_EQ(f.right(), 500);
  EXPECT_DOUBLE_EQ(f.width(), 500);
  // Top keeps the bottom.
  f = pin_resize_frame(start, PinEdge::Top, QPointF(300, 0), 2.0);
  EXPECT_DOUBLE_EQ(f.bottom(), 300);
  EXPECT_DOUBLE_EQ(f.height(), 300);
  // A very wide picture: 2400 x 60 from anywhere.
  for (PinEdge e : {PinEdge::Top, PinEdge::Left, PinEdge::BottomRight, PinEdge::TopLeft}) {
    f = pin_resize_frame(QRectF(0, 0, 800, 20), e, QPointF(5000, 5000), 40.0);
    EXPECT_DOUBLE_EQ(f.width(), 2400) << static_cast<int>(e);
    EXPECT_DOUBLE_EQ(f.height(), 60) << static_cast<int>(e);
  }
}

TEST(PinRules, MenuZoomOpacityAndWindowSize) {
  EXPECT_EQ(pin_menu_position(250, 150, 300, 200), QPointF(92, 44));
  EXPECT_EQ(pin_menu_position(20, 30, 300, 200), QPointF(20, 30));
  EXPECT_FLOAT_EQ(pin_opacity_at(104), 0.2f);
  EXPECT_FLOAT_EQ(pin_opacity_at(152), 0.6f);
  EXPECT_FLOAT_EQ(pin_opacity_at(260), 1.0f);
  EXPECT_EQ(pin_window_size(3000, 2000, QSizeF(1440, 900)), QSizeF(360, 240));
  EXPECT_EQ(pin_window_size(50, 20, QSizeF(1440, 900)), QSizeF(80, 60));
  EXPECT_EQ(pin_window_size(1000, 500, std::nullopt), QSizeF(480, 240));
  EXPECT_EQ(pin_size_for_zoom(0.35f, 100, 20), QSizeF(80, 60));
  EXPECT_FLOAT_EQ(pin_zoom_for(100, 20, 100, 20), (1.0f + 20.0f / 60.0f) / 2);
  EXPECT_FLOAT_EQ(pin_zoom_for(4000, 4000, 1000, 1000), 4.0f);
  EXPECT_EQ(with_default_extension("/a/shot"), fs::path("/a/shot.png"));
  EXPECT_EQ(with_default_extension("/a/shot.jpg"), fs::path("/a/shot.jpg"));
}

TEST(PinRules, DragFolderIsPrivateAndPrunesOnlyOldRegularFiles) {
  auto folder = pin_drag_folder();
  ASSERT_TRUE(folder);
  struct stat st {};
  ASSERT_EQ(::stat(folder->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const fs::path old_file = *folder / "orvel-old.png";
  const fs::path new_file = *folder / "orvel-new.png";
  std::ofstream(old_file) << "x";
  std::ofstream(new_file) << "x";
  fs::last_write_time(old_file, fs::file_time_type::clock::now() - std::chrono::hours(25));
  const fs::path outside = folder->parent_path() / "outside.png";
  std::ofstream(outside) << "x";
  fs::last_write_time(outside, fs::file_time_type::clock::now() - std::chrono::hours(48));
  const fs::path link = *folder / "orvel-link.png";
  fs::create_symlink(outside, link);
  prune_pin_drag_files(*folder);
  EXPECT_FALSE(fs::exists(old_file));
  EXPECT_TRUE(fs::exists(new_file));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_symlink(link));
  fs::remove(new_file);
  fs::remove(link);
  fs::remove(outside);
}

TEST(HistoryRules, ThumbnailBoxesScaleBothWays) {
  EXPECT_EQ(thumbnail_target(10, 1000, 96, 60), QSize(1, 60));
  EXPECT_EQ(thumbnail_target(50, 30, 96, 60), QSize(96, 58));
  EXPECT_EQ(thumbnail_target(96, 60, 96, 60), QSize(96, 60));
}

// The history's rows say how old each shot is as people say it, and from 14
// days on the shot's date, in either language; never a raw number.
TEST(HistoryRules, RowsSayTheAgeAndFromTwoWeeksOnTheDate) {
  test_support::TempDir box("ages");
  const uint64_t now = 1'795'565'214;
  const QDate old_day = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(now - 1209600)).date();
  const QString en_date =
      QLocale(QLocale::English, QLocale::UnitedStates).toString(old_day, QStringLiteral("MMM d, yyyy"));
  const QString zh_date =
      QStringLiteral("%1年%2月%3日").arg(old_day.year()).arg(old_day.month()).arg(old_day.day());
  struct Case {
    const char* locale;
    int64_t age;
    QString text;
  };
  const Case cases[] = {
      {"en-US", -5, "Just now"},       {"en-US", 59, "Just now"},
      {"en-US", 60, "1 minute ago"},   {"en-US", 3599, "59 minutes ago"},
      {"en-US", 3600, "1 hour ago"},   {"en-US", 86399, "23 hours ago"},
      {"en-US", 86400, "Yesterday"},   {"en-US", 172799, "Yesterday"},
      {"en-US", 172800, "2 days ago"}, {"en-US", 1209599, "13 days ago"},
      {"en-US", 1209600, en_date},     {"zh-CN", 1209599, "13 天前"},
      {"zh-CN", 1209600, zh_date},     {"zh-CN", 86400, QStringLiteral("昨天")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.age));
    orvel_ui::i18n::init(c.locale);
    const ShotEntry e{box.path() / "gone.png",
                      static_cast<uint64_t>(static_cast<int64_t>(now) - c.age),
                      640,
                      480,
                      orvel_core::ShotMode::Area,
                      std::nullopt,
                      false};
    const auto rows = build_history_rows({e}, now);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].subtitle, QStringLiteral("640×480 · ") + c.text);
    EXPECT_FALSE(rows[0].subtitle.contains(QString::number(e.created_unix)));
  }
  orvel_ui::i18n::init("en-US");
}

TEST(HistoryRules, ShotsLoadFromImageFilesAndRowsReadTheirHeaders) {
  test_support::TempDir box("overlay");
  const fs::path png = box.path() / "a.png";
  QImage img(50, 30, QImage::Format_ARGB32);
  img.fill(QColor(10, 20, 30));
  ASSERT_TRUE(img.save(QString::fromStdString(png.string()), "PNG"));
  using orvel_app::opening::Route;
  using orvel_app::opening::Use;
  auto shot = open_shot_from_path(Route::HistoryPresent, Use::Copy, 0, png, orvel_core::ShotMode::Window,
                                  std::nullopt, true);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 50u);
  EXPECT_EQ(shot->height, 30u);
  EXPECT_EQ((*shot->pixels)[0], 30);  // blue first
  EXPECT_EQ(shot->rect, (CaptureRect{0, 0, 50, 30}));
  EXPECT_TRUE(shot->baked);
  EXPECT_EQ(shot->saved_path, png);
  EXPECT_FALSE(open_shot_from_path(Route::HistoryPresent, Use::Copy, 0, box.path() / "missing.png",
                                   orvel_core::ShotMode::Area, std::nullopt, false));

  orvel_ui::i18n::init("en-US");
  ShotEntry e{png, 1000, 999, 999, orvel_core::ShotMode::Area, std::nullopt, false};
  ShotEntry gone{box.path() / "gone.png", 1000, 640, 480, orvel_core::ShotMode::Area, std::nullopt, false};
  auto rows = build_history_rows({e, gone}, 1030);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].subtitle.toStdString(), "50×30 · Just now");
  EXPECT_EQ(rows[0].thumbnail.size(), QSize(96, 58));
  EXPECT_EQ(rows[1].subtitle.toStdString(), "640×480 · Just now");
  EXPECT_TRUE(rows[1].thumbnail.isNull());
  EXPECT_EQ(rows[0].name, QStringLiteral("a.png"));
}

}  // namespace
