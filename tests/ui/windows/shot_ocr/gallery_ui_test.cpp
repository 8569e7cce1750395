// Pictures of the OCR result window in English and Chinese: recognised text
// (blank page and over the capture, with a selection and the menu), QR
// payload lines, nothing recognised, translating, translated and failed.
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <atomic>
#include <thread>

#include "app/translation/api.hpp"
#include "support/gallery.hpp"
#include "support/local_http.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/http.hpp"
#include "ui/windows/shot_ocr/shot_ocr.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
namespace gallery = test_support::gallery;

constexpr int kWaitMs = 20000;

// A capture of a few lines of dark text on a light page, with the lines as
// recognition would report them.
CapturedShot text_shot(QImage* out = nullptr) {
  QImage image(420, 140, QImage::Format_ARGB32);
  image.fill(qRgb(250, 248, 240));
  QPainter p(&image);
  QFont f = p.font();
  f.setPixelSize(18);
  p.setFont(f);
  p.setPen(qRgb(30, 30, 30));
  p.drawText(QPoint(14, 34), "Quarterly report");
  p.drawText(QPoint(14, 70), "Revenue grew 12% this year");
  p.drawText(QPoint(14, 106), "\xE6\x94\xB6\xE5\x85\xA5\xE5\xA2\x9E\xE9\x95\xBF");
  p.end();
  if (out) *out = image;
  CapturedShot s;
  s.width = 420;
  s.height = 140;
  std::vector<uint8_t> px(size_t{420} * 140 * 4);
  memcpy(px.data(), image.constBits(), px.size());
  s.pixels = share_pixels(std::move(px));
  s.rect = {200, 300, 420, 140};
  return s;
}

std::vector<OcrLine> text_lines() {
  return {OcrLine{"Quarterly report", 14, 18, 150, 22},
          OcrLine{"Revenue grew 12% this year", 14, 54, 240, 22},
          OcrLine{"\xE6\x94\xB6\xE5\x85\xA5\xE5\xA2\x9E\xE9\x95\xBF", 14, 90, 80, 22}};
}

std::string png_of(const QImage& image) {
  QByteArray bytes;
  QBuffer b(&bytes);
  b.open(QIODevice::WriteOnly);
  image.save(&b, "PNG");
  return bytes.toStdString();
}

class OcrWindowGallery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gallery::app(); }
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    http::set_proxy_uri(std::nullopt);
    state_ = std::make_unique<AppState>(orvel_app::settings::Settings{}, nullptr);
  }
  void TearDown() override {
    orvel_ui::work_pool().waitForDone(30000);
    close_shot_toast();
    i18n::init("en-US");
  }
  std::unique_ptr<AppState> state_;
};

TEST_F(OcrWindowGallery, TextQrAndEmpty) {
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(locale);
    const std::string suffix = std::string("-") + locale;
    ShotOcrView text(state_.get(), text_shot(), text_lines());
    text.set_selection({OcrSelection::Range, false, {0, 10}, {1, 7}});
    gallery::save(text, "shot-ocr-text" + suffix);
    EXPECT_EQ(text.toggle_label(), i18n::t("shot-original"));
    text.toggle_original();
    EXPECT_EQ(text.toggle_label(), i18n::t("shot-ocr-blank"));
    text.open_menu({60, 60});
    gallery::save(text, "shot-ocr-text-original-menu" + suffix);

    ShotOcrView qr(state_.get(), text_shot(),
                   {OcrLine{"https://example.org/a/very/long/", 20, 20, 300, 22},
                    OcrLine{"payload?x=1", 20, 42, 120, 22}});
    gallery::save(qr, "shot-ocr-qr" + suffix);

    ShotOcrView empty(state_.get(), text_shot(), {});
    gallery::save(empty, "shot-ocr-empty" + suffix);
  }
}

TEST_F(OcrWindowGallery, TranslatingTranslatedAndFailed) {
  QImage translated;
  text_shot(&translated);
  {
    QPainter p(&translated);
    p.fillRect(translated.rect(), qRgb(235, 245, 255));
    QFont f = p.font();
    f.setPixelSize(18);
    p.setFont(f);
    p.drawText(QPoint(14, 34), "\xE5\x9B\x9B\xE5\xAD\xA3\xE5\xBA\xA6\xE6\x8A\xA5\xE5\x91\x8A");
  }
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(locale);
    const std::string suffix = std::string("-") + locale;
    {
      std::atomic<bool> release{false};
      test_support::LocalServer server(1, [&](int fd) {
        test_support::read_request(fd);
        while (!release.load()) std::this_thread::yield();
        test_support::send_all(fd, test_support::http_reply(200, png_of(translated), "image/png"));
      });
      auto view = ShotOcrView::new_translate(state_.get(), text_shot(), TranslateTargetLang::ZhHans, "", "",
                                             server.url("/api/v1"));
      gallery::save(*view, "shot-ocr-translating" + suffix);
      release = true;
      ASSERT_TRUE(QTest::qWaitFor([&] { return !view->translating(); }, kWaitMs));
      gallery::save(*view, "shot-ocr-translated" + suffix);
    }
    {
      test_support::LocalServer server(1, [&](int fd) {
        test_support::read_request(fd);
        test_support::send_all(fd, test_support::http_reply(500, "down", "text/plain"));
      });
      auto view = ShotOcrView::new_translate(state_.get(), text_shot(), TranslateTargetLang::En, "", "",
                                             server.url("/api/v1"));
      ASSERT_TRUE(QTest::qWaitFor([&] { return !view->translating(); }, kWaitMs));
      ASSERT_TRUE(current_shot_toast());
      EXPECT_EQ(current_shot_toast()->message(), i18n::t("shot-translate-failed"));
      gallery::save(*view, "shot-ocr-translate-failed" + suffix);
      gallery::save(*current_shot_toast(), "shot-ocr-translate-failed-toast" + suffix);
    }
  }
}

// A build that names no translation service says so instead of failing
// silently.
TEST_F(OcrWindowGallery, NoServiceConfiguredIsTold) {
  if (orvel_app::translation::api_configured()) GTEST_SKIP() << "this build names a translation service";
  for (const char* locale : {"en-US", "zh-CN"}) {
    i18n::init(locale);
    auto view = ShotOcrView::new_translate(state_.get(), text_shot(), TranslateTargetLang::En, "", "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->translating(); }, kWaitMs));
    ASSERT_TRUE(current_shot_toast());
    EXPECT_EQ(current_shot_toast()->message(), i18n::t("shot-translate-failed"));
    EXPECT_TRUE(view->capture_shown());
    // The window itself says why, over the capture.
    EXPECT_EQ(view->notice(), i18n::t("shot-translate-no-service"));
    gallery::save(*view, std::string("shot-ocr-translate-no-service-") + locale);
  }
}

}  // namespace
