// Pictures of the overlay (idle and hovered), the toast, a pin (with its
// context menu) and the history window (empty, loading, full, confirming),
// in English and Chinese, for people to look at.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <filesystem>

#include "app/history/library.hpp"
#include "support/gallery.hpp"
#include "support/sandbox.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/settings_notice.hpp"
#include "ui/windows/shot_history/shot_history.hpp"
#include "ui/windows/shot_overlay/shot_overlay.hpp"
#include "ui/windows/shot_pin/shot_pin.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_record/pixels.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel_ui;
using namespace orvel_ui::windows;
namespace gallery = test_support::gallery;

CapturedShot picture(uint32_t w, uint32_t h) {
  CapturedShot s;
  s.width = w;
  s.height = h;
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      const bool stripe = ((x / 40) + (y / 40)) % 2 == 0;
      p[0] = static_cast<uint8_t>(stripe ? 230 : 60 + x * 150 / w);
      p[1] = static_cast<uint8_t>(stripe ? 180 : 40 + y * 120 / h);
      p[2] = static_cast<uint8_t>(stripe ? 90 : 200);
      p[3] = 255;
    }
  s.pixels = share_pixels(std::move(px));
  s.rect = {0, 0, static_cast<double>(w), static_cast<double>(h)};
  return s;
}

class OverlayGallery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gallery::app(); }
  void SetUp() override {
    orvel_app::settings::Settings s;
    s.screenshot.save_dir = dir_.path().string();
    s.screenshot.overlay_auto_close_secs = 0;
    state_ = std::make_unique<AppState>(s, nullptr);
    state::set_app_state(state_.get());
  }
  void TearDown() override {
    orvel_ui::work_pool().waitForDone(30000);
    state::set_app_state(nullptr);
    i18n::init("en-US");
  }
  test_support::TempDir dir_{"gallery-shots"};
  std::unique_ptr<AppState> state_;
};

TEST_F(OverlayGallery, OverlayToastAndPin) {
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(locale);
    const std::string suffix = std::string("-") + locale;
    ShotOverlayView overlay(state_.get(), picture(1600, 1000), 1, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.appear() == 1.0f; }, 10000));
    overlay.sync();
    gallery::save(overlay, "shot-overlay-idle" + suffix, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay.backdrop().isNull(); }, 10000));
    overlay.set_hovered(true);
    gallery::save(overlay, "shot-overlay-hovered" + suffix, true);

    ShotToastView toast(i18n::t("shot-copied"));
    gallery::save(toast, "shot-toast" + suffix);

    auto pin = ShotPinView::create(state_.get(), picture(720, 480));
    ASSERT_TRUE(pin);
    pin->resize(360, 240);
    pin->sync();
    QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), QPointF(50, 50));
    QApplication::sendEvent(pin.get(), &enter);
    gallery::save(*pin, "shot-pin-hovered" + suffix);
    pin->open_menu(QPointF(60, 40));
    QWidget* menu = find_element(pin.get(), u"pin-ctx-root");
    ASSERT_TRUE(menu);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          auto* fade = qobject_cast<QGraphicsOpacityEffect*>(menu->graphicsEffect());
          return fade == nullptr || fade->opacity() >= 1.0;
        },
        10000));
    gallery::save(*pin, "shot-pin-menu" + suffix);
  }
}

// The thumbnail is there from the start; the hover backdrop is made on the
// thread pool and arrives as the shot's blurred thumbnail. Pictures replaced
// meanwhile are not overwritten by a backdrop made for the old ones.
TEST_F(OverlayGallery, TheHoverBackdropArrivesLaterAndIsTheShots) {
  const CapturedShot shot = picture(1600, 1000);
  ShotOverlayView overlay(state_.get(), shot, 1, 0);
  EXPECT_FALSE(overlay.thumb().isNull());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !overlay.backdrop().isNull(); }, 10000));
  const Bgra want = overlay_backdrop(overlay_thumb_source(shot, state_->settings->screenshot.retina_1x));
  const QImage expected = bgra_image(want.pixels.data(), want.pixels.size(), want.width, want.height);
  EXPECT_EQ(overlay.backdrop().convertToFormat(QImage::Format_ARGB32), expected);

  ShotOverlayView replaced(state_.get(), shot, 2, 0);
  QImage own(20, 14, QImage::Format_ARGB32);
  own.fill(Qt::red);
  replaced.set_images(own, QImage());
  // The job posts its result before it ends: it is waiting to be delivered.
  ASSERT_TRUE(orvel_ui::work_pool().waitForDone(30000));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(replaced.thumb(), own);
  EXPECT_TRUE(replaced.backdrop().isNull());
}

// The thumbnail shows what the thumbnail rule makes of the shot, whether it
// is the shot's own top rows or a scaled copy.
TEST_F(OverlayGallery, TheThumbnailIsTheThumbnailSource) {
  struct Case {
    uint32_t w, h;
    double points_w;
    bool retina_1x;
  } cases[] = {
      {1600, 1000, 1600, false},  // as it stands
      {300, 2000, 300, false},    // tall: the top rows
      {3000, 1000, 3000, false},  // too wide: scaled down
      {800, 500, 400, true},      // a 2x capture shown at 1x
      {800, 500, 400, false},     // the same at 2x
  };
  for (const Case& c : cases) {
    state_->settings.change_unwritten(
        [&](orvel_app::settings::Settings& s) { s.screenshot.retina_1x = c.retina_1x; });
    CapturedShot shot = picture(c.w, c.h);
    shot.rect.width = c.points_w;
    ShotOverlayView overlay(state_.get(), shot, 1, 0);
    const Bgra want = overlay_thumb_source(shot, c.retina_1x);
    ASSERT_FALSE(want.pixels.empty());
    EXPECT_EQ(overlay.thumb().convertToFormat(QImage::Format_ARGB32),
              bgra_image(want.pixels.data(), want.pixels.size(), want.width, want.height))
        << c.w << "x" << c.h << (c.retina_1x ? " at 1x" : "");
  }
}

// The rows from the first to the last that hold text: bright pixels clear
// of the pill's round ends.
std::pair<int, int> text_rows(const QImage& img) {
  int top = -1, bottom = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 40; x < img.width() - 40; ++x)
      if (qGray(img.pixel(x, y)) > 150) {
        if (top < 0) top = y;
        bottom = y;
        break;
      }
  return {top, bottom};
}

// The longest toast, which used to be cut off at the pill's right edge:
// it reads on as many lines as it needs (two in English), each within the
// pill's padding, in both languages.
TEST_F(OverlayGallery, ALongToastBreaksIntoTwoLinesInsideThePill) {
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(locale);
    const QString message = i18n::t("shot-annotate-too-tall");
    ShotToastView toast(message);
    const QImage img = gallery::render(toast).convertToFormat(QImage::Format_RGB32);
    gallery::save_image(img, std::string("shot-toast-long-") + locale);
    QFont f = toast.font();
    f.setPixelSize(13);
    const QStringList lines = toast_lines(message, f, ShotToastView::kWidth - 32);
    if (std::string_view(locale) == "en-US") {
      EXPECT_EQ(lines.size(), 2);
    }
    // The picture holds as many lines as were laid out, inside the pill.
    const auto [top, bottom] = text_rows(img);
    const double spacing = QFontMetricsF(f).lineSpacing();
    EXPECT_GE(top, 2) << locale;
    EXPECT_LE(bottom, ShotToastView::kHeight - 3) << locale;
    if (lines.size() == 2) {
      EXPECT_GT(bottom - top, spacing) << locale;
    } else {
      EXPECT_LE(bottom - top, spacing) << locale;
    }
    EXPECT_EQ(lines.join(QString()).remove(u' '), QString(message).remove(u' '))
        << locale << ": nothing is lost";
    for (const QString& line : lines)
      EXPECT_LE(QFontMetricsF(f).horizontalAdvance(line), ShotToastView::kWidth - 32);
    // A short one stays on one line.
    EXPECT_EQ(toast_lines(i18n::t("shot-copied"), f, ShotToastView::kWidth - 32).size(), 1) << locale;
  }
  // Far too long for two lines: the second loses its middle, its end stays.
  QFont f;
  f.setPixelSize(13);
  const QStringList lines = toast_lines(QStringLiteral("word ").repeated(59) + "last", f, 328);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].contains(QChar(0x2026)));
  EXPECT_TRUE(lines[1].endsWith("last"));
}

// "… is in <folder>" with a deep folder: the folder is shortened in its
// middle so that its last names and the take's name both show, every line
// inside the pill, and the whole message is the tooltip. A message that
// fits is left whole, with no tooltip.
TEST_F(OverlayGallery, ALongFolderInAToastLosesItsMiddleNotItsEnd) {
  i18n::init("en-US");
  const QString folder =
      "/home/someone/Videos/Glimara/clients/acme-corporation/quarterly-review/2026/december/final-takes";
  const QString message = QString::fromStdString(
      i18n::lookup("shot-take-saved", {{"take", "Demo 12"}, {"folder", folder.toStdString()}}));
  ShotToastView toast(message, ShotToastView::Action{i18n::t("shot-open-folder"), [] {}}, false, folder);
  toast.sync();
  const QStringList lines = toast.shown_lines();
  ASSERT_EQ(lines.size(), 2);
  const QString shown = lines.join(u' ');
  EXPECT_TRUE(shown.startsWith(QStringLiteral("\u201CDemo 12\u201D"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("december/final-takes")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.contains("/home/")) << shown.toStdString();
  QFont f = toast.font();
  f.setPixelSize(13);
  const double room = ShotToastView::kActionWidth - 32 -
                      QFontMetricsF([&] {
                        QFont b = f;
                        b.setWeight(QFont::DemiBold);
                        return b;
                      }())
                          .horizontalAdvance(i18n::t("shot-open-folder")) -
                      12;
  for (const QString& line : lines) EXPECT_LE(QFontMetricsF(f).horizontalAdvance(line), room + 0.5);
  EXPECT_EQ(toast.toolTip(), message);
  const QImage img = gallery::render(toast).convertToFormat(QImage::Format_RGB32);
  gallery::save_image(img, "shot-toast-long-folder");
  const auto [top, bottom] = text_rows(img);
  EXPECT_GE(top, 2);
  EXPECT_LE(bottom, ShotToastView::kHeight - 3);

  ShotToastView short_one(
      QString::fromStdString(i18n::lookup("shot-take-saved", {{"take", "Demo"}, {"folder", "~/Videos"}})),
      std::nullopt, false, "~/Videos");
  short_one.sync();
  EXPECT_EQ(short_one.shown_lines().join(QString()).contains(QChar(0x2026)), false);
  EXPECT_TRUE(short_one.toolTip().isEmpty());
}

// A notice is read, not glanced at: the settings file's repair notice, long
// as it is, shows whole on the taller notice pill.
TEST_F(OverlayGallery, ANoticeShowsItsWholeText) {
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(locale);
    orvel_app::settings::LoadReport report;
    report.reset_fields = {"screenshot.timed_delay_secs", "recording.countdown_secs"};
    report.kept_as = "/home/someone/.config/Glimara/settings.json.bad-20261217-034900";
    const QString message = QString::fromStdString(
        settings_notice::load_text("/home/someone/.config/Glimara/settings.json", report));
    ShotToastView notice(message, std::nullopt, true);
    notice.sync();
    const QStringList lines = notice.shown_lines();
    EXPECT_GT(lines.size(), 2) << locale;
    EXPECT_EQ(lines.join(QString()).remove(u' '), QString(message).remove(u' '))
        << locale << ": nothing is lost";
    EXPECT_GE(notice.height(), ShotToastView::kHeight);
    const QImage img = gallery::render(notice).convertToFormat(QImage::Format_RGB32);
    gallery::save_image(img, std::string("shot-notice-settings-") + locale);
    const auto [top, bottom] = text_rows(img);
    EXPECT_GE(top, 2) << locale;
    EXPECT_LE(bottom, notice.height() - 3) << locale;
    EXPECT_GT(bottom - top, 2 * QFontMetricsF(notice.font()).lineSpacing()) << locale;
  }
  i18n::init("en-US");
}

TEST_F(OverlayGallery, HistoryWindow) {
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(locale);
    const std::string suffix = std::string("-") + locale;
    {
      ShotHistoryView loading(state_.get());
      loading.resize(760, 560);
      gallery::save(loading, "shot-history-loading" + suffix);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !loading.loading(); }, 10000));
      gallery::save(loading, "shot-history-empty" + suffix);
    }
  }
  // A library of a dozen real files.
  auto lib = orvel_app::history::ScreenshotLibrary::read(dir_.path(), 30);
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  for (int i = 0; i < 12; ++i) {
    const CapturedShot s = picture(320 + 40 * i, 200 + 10 * i);
    const fs::path p =
        dir_.path() / ("Glimara-2026-12-14-10-0" + std::to_string(i % 10) + "-" + std::to_string(i) + ".png");
    bgra_image(s.pixels, s.width, s.height).save(QString::fromStdString(p.string()), "PNG");
    orvel_app::history::ShotEntry e;
    e.path = p;
    e.created_unix = now - static_cast<uint64_t>(12 - i) * 3000;
    e.width = s.width;
    e.height = s.height;
    ASSERT_TRUE(lib.record(e));
  }
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(locale);
    const std::string suffix = std::string("-") + locale;
    ShotHistoryView full(state_.get());
    full.resize(760, 560);
    ASSERT_TRUE(QTest::qWaitFor([&] { return full.rows().size() >= 10; }, 10000));
    full.sync();
    gallery::save(full, "shot-history-full" + suffix);
    // The list's scroll bar takes the theme's colours: its track is the
    // window's own background, dark in the dark theme and light in the light one.
    auto* area = full.findChild<QScrollArea*>(QStringLiteral("shot-history-list"));
    ASSERT_TRUE(area);
    full.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return area->verticalScrollBar()->isVisible(); }, 10000));
    for (const auto theme : {orvel_app::settings::ThemeMode::Dark, orvel_app::settings::ThemeMode::Light}) {
      const bool dark = theme == orvel_app::settings::ThemeMode::Dark;
      state_->settings.change_unwritten([&](orvel_app::settings::Settings& s) { s.general.theme = theme; });
      full.sync();
      const QImage shot = full.grab().toImage();
      QScrollBar* bar = area->verticalScrollBar();
      const QPoint track = bar->mapTo(&full, QPoint(bar->width() / 2, bar->height() - 6));
      const int lightness = shot.pixelColor(track).lightness();
      EXPECT_EQ(lightness < 128, dark)
          << (dark ? "dark" : "light") << " theme, track lightness " << lightness;
      gallery::save(full, std::string("shot-history-full-") + (dark ? "dark" : "light") + suffix);
    }
    state_->settings.change_unwritten([&](orvel_app::settings::Settings& s) {
      s.general.theme = orvel_app::settings::Settings{}.general.theme;
    });
    full.sync();
    full.toggle_row(full.rows()[1]);
    full.toggle_row(full.rows()[2]);
    full.ask_delete(full.rows()[0]);
    gallery::save(full, "shot-history-confirm" + suffix);
    full.clear_all();
    gallery::save(full, "shot-history-clear-confirm" + suffix);
  }
}

}  // namespace
