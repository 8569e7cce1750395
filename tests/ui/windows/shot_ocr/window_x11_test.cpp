// The OCR result window on a real X server: what it copies is read back from
// the X clipboard by another client (xclip), keys and clicks drive the
// selection, closing happens once, and translate mode talks to a local
// translation server on 127.0.0.1.
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QProcess>
#include <QtGui/QClipboard>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "support/local_http.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/window_options.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/shell/http.hpp"
#include "ui/text/text_x11_app.hpp"
#include "ui/windows/shot_ocr/shot_ocr.hpp"
#include "ui/windows/shot_record/captured_shot.hpp"
#include "ui/windows/shot_services.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/window_ports.hpp"
#include "ui/wiring.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using text_test::kWaitMs;
using text_test::x11_app;

QByteArray read_clipboard(const char* target) {
  QProcess p;
  p.start("xclip", {"-o", "-selection", "clipboard", "-t", target});
  EXPECT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, kWaitMs));
  return p.readAllStandardOutput();
}

CapturedShot grey_shot(uint32_t w, uint32_t h, double x = 100, double y = 100) {
  CapturedShot s;
  s.width = w;
  s.height = h;
  s.pixels = share_pixels(std::vector<uint8_t>(size_t{w} * h * 4, 0xC0));
  s.rect = {x, y, static_cast<double>(w), static_cast<double>(h)};
  return s;
}

std::vector<OcrLine> three_lines() {
  return {OcrLine{"Hello world", 10, 10, 200, 20}, OcrLine{"second line", 10, 40, 200, 20},
          OcrLine{"third", 10, 70, 120, 20}};
}

// The pointer moves over the view with no button down. Delivered at once, as
// the clicks are: QTest::mouseMove warps the server's pointer and returns
// before the server's motion event has come back, so on a loaded machine the
// view would still be answering for where the pointer was.
void hover_at(QWidget& view, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, QPointF(at), view.mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&view, &move);
}

std::string png_of(const QImage& image) {
  QByteArray bytes;
  QBuffer b(&bytes);
  b.open(QIODevice::WriteOnly);
  image.save(&b, "PNG");
  return bytes.toStdString();
}

class OcrWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    x11_app();
    i18n::init("en-US");
  }
  void SetUp() override {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(name);
    http::set_proxy_uri(std::nullopt);
    state_ = std::make_unique<AppState>(orvel_app::settings::Settings{}, nullptr);
    QGuiApplication::clipboard()->setText("before");
  }
  void TearDown() override {
    orvel_ui::work_pool().waitForDone(30000);
    close_shot_toast();
  }
  QString toast() const { return current_shot_toast() ? current_shot_toast()->message() : QString(); }
  std::unique_ptr<AppState> state_;
  // The window registry and the editor, as each test records them.
  orvel_ui::wiring::TestDouble<WindowFlows> flows_;
};

TEST_F(OcrWindow, CopiesTheSelectionAndEverythingAsText) {
  ShotOcrView view(state_.get(), grey_shot(300, 120), three_lines());
  view.show();
  EXPECT_EQ(view.lines(), view.source_lines());
  EXPECT_FALSE(view.translate_mode());
  EXPECT_FALSE(view.show_original());

  // Nothing selected: Ctrl+C copies everything.
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "Hello world\nsecond line\nthird");
  EXPECT_EQ(toast(), i18n::t("shot-text-copied"));

  // A range over three lines.
  view.set_selection({OcrSelection::Range, false, {0, 6}, {2, 3}});
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "world\nsecond line\nthi");

  // A double click on a line selects the whole line and starts no drag.
  auto box = view.line_box(1);
  ASSERT_TRUE(box);
  QTest::mouseDClick(&view, Qt::LeftButton, {}, box->center().toPoint());
  EXPECT_EQ(view.selection().kind, OcrSelection::Range);
  EXPECT_FALSE(view.selection().dragging);
  EXPECT_EQ(view.selection().anchor, (OcrPos{1, 0}));
  EXPECT_EQ(view.selection().head, (OcrPos{1, 11}));
  view.copy_selection();
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "second line");

  // Ctrl+A selects everything.
  QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(view.selection().kind, OcrSelection::All);
}

TEST_F(OcrWindow, DraggingAcrossLinesMovesTheHead) {
  ShotOcrView view(state_.get(), grey_shot(300, 120), three_lines());
  view.show();
  const QRectF first = *view.line_box(0);
  const QRectF third = *view.line_box(2);
  QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(int(first.left()) + 1, int(first.center().y())));
  EXPECT_TRUE(view.selection().dragging);
  EXPECT_EQ(view.selection().anchor, (OcrPos{0, 0}));
  // Into the band just below the third line.
  QMouseEvent move(QEvent::MouseMove, QPointF(third.right() + 200, third.bottom() + 5),
                   view.mapToGlobal(QPointF(0, 0)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&view, &move);
  EXPECT_EQ(view.selection().head, (OcrPos{2, 5}));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(int(third.right()), int(third.center().y())));
  EXPECT_FALSE(view.selection().dragging);
  view.copy_selection();
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "Hello world\nsecond line\nthird");
}

TEST_F(OcrWindow, BlankTextCopiesNothingAndTinyLinesAreNotDrawn) {
  ShotOcrView view(state_.get(), grey_shot(300, 120),
                   {OcrLine{"   ", 0, 0, 50, 20}, OcrLine{"\t", 0, 30, 50, 1}});
  // A line 8 px high at scale 1 is drawn (the height is taken as at least 8);
  // at scale 4 it is 2 points high and is not.
  EXPECT_TRUE(view.line_box(1));
  CapturedShot dense = grey_shot(1200, 480);
  dense.rect.width = 300;
  dense.rect.height = 120;
  ShotOcrView scaled(state_.get(), dense, {OcrLine{"tiny", 0, 0, 50, 8}, OcrLine{"big", 0, 40, 200, 80}});
  EXPECT_FALSE(scaled.line_box(0));
  ASSERT_TRUE(scaled.line_box(1));
  EXPECT_DOUBLE_EQ(scaled.line_box(1)->height(), 20);

  QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
  view.copy_selection();
  EXPECT_FALSE(ShotOcrView::copy_text(" \n "));
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "before");
  EXPECT_EQ(current_shot_toast(), nullptr);
}

// The left and right edge of the dark ink in rows [top, bottom) of `image`.
std::optional<std::pair<int, int>> ink_span(const QImage& image, int top, int bottom) {
  std::optional<std::pair<int, int>> span;
  for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y)
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) > 0x50) continue;
      span = span ? std::pair{std::min(span->first, x), std::max(span->second, x)} : std::pair{x, x};
    }
  return span;
}

// How wide `text` inks in `font` drawn without any scaling, measured as the
// view is measured.
int plain_ink_width(const QFont& font, const QString& text) {
  const QFontMetricsF fm(font);
  QImage img(int(fm.horizontalAdvance(text)) + 40, int(fm.height()) + 20, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setFont(font);
  p.setPen(QColor(0x1D, 0x1D, 0x1F));
  p.drawText(QPointF(20, 10 + fm.ascent()), text);
  p.end();
  const auto span = ink_span(img, 0, img.height());
  return span ? span->second - span->first + 1 : 0;
}

// A QR payload wrapped over two display lines, laid out as the reader lays a
// code out: boxes of one width, one below the other. Every line is drawn in
// one font at its natural width: a wide or a short second line is neither
// squeezed nor pulled across its box, and each stays inside its box.
TEST_F(OcrWindow, AWrappedQrPayloadKeepsTheWidthOfItsLetters) {
  struct Case {
    const char* name;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"short tail", "https://example.org/docs/a/rather/long/path?with=query&and=more&", "end=1"},
      {"wide tail", "https://example.org/docs/a/rather/long/path?with=query&and=more&",
       "WWMMWWMMWWMMWWMMWWMMWWMMWWMMWWMMWWMMWWMMWWMMWWMMWWMMWWMMWWMMWWMMW"},
      {"narrow head", "iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii", "https://example.org/x"},
  };
  for (const Case& c : cases) {
    for (const bool capture_shown : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (capture_shown ? ", capture shown" : ", blank"));
      ShotOcrView view(state_.get(), grey_shot(640, 140),
                       {OcrLine{c.first, 8, 20, 600, 22, true}, OcrLine{c.second, 8, 46, 600, 22, false}});
      view.resize(640, 140 + 22 + 44);
      view.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
      if (capture_shown != view.capture_shown()) {
        QTest::mouseClick(&view, Qt::LeftButton, {}, view.element_rect(u"ocr-toggle-bg")->center());
        ASSERT_EQ(view.capture_shown(), capture_shown);
      }
      EXPECT_EQ(view.line_text_size(0), view.line_text_size(1)) << "one payload, one size";
      const QImage shown = view.grab().toImage();
      int width[2] = {0, 0}, plain[2] = {0, 0};
      for (int i : {0, 1}) {
        const QRectF box = *view.line_box(size_t(i));
        const auto span = ink_span(shown, int(box.top()) + 1, int(box.bottom()));
        ASSERT_TRUE(span) << "line " << i;
        width[i] = span->second - span->first + 1;
        QFont font = view.font();
        font.setPixelSize(view.line_text_size(size_t(i)));
        plain[i] = plain_ink_width(font, QString::fromLatin1(i == 0 ? c.first : c.second));
        EXPECT_GE(span->first, box.left() - 1) << "line " << i;
        EXPECT_LE(span->second, box.right() + 1) << "line " << i;
      }
      // The second line's letters are as wide as the first line's: both as
      // the font draws them.
      EXPECT_NEAR(width[0], plain[0], 2) << "first line";
      EXPECT_NEAR(width[1], plain[1], 2) << "second line";
      view.close();
    }
  }
}

TEST_F(OcrWindow, MenuOpensInsideAndCopyIsInertWithoutSelection) {
  ShotOcrView view(state_.get(), grey_shot(300, 120), three_lines());
  view.show();
  QTest::mouseClick(&view, Qt::RightButton, {}, QPoint(view.width() - 4, view.height() - 4));
  ASSERT_TRUE(view.menu_open());
  const QRect menu = *view.element_rect(u"ocr-menu");
  EXPECT_EQ(menu.right() + 1, view.width() - 6);
  EXPECT_EQ(menu.bottom() + 1, view.height() - 6);
  hover_at(view, view.element_rect(u"ocr-copy")->center());
  EXPECT_EQ(view.hovered(), -1);  // a dimmed Copy has no hover
  QTest::mouseClick(&view, Qt::LeftButton, {}, view.element_rect(u"ocr-copy")->center());
  EXPECT_TRUE(view.menu_open());  // dimmed Copy does nothing
  hover_at(view, view.element_rect(u"ocr-copy-all")->center());
  EXPECT_EQ(view.hovered(), 4);
  EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "before");
  QTest::mouseClick(&view, Qt::LeftButton, {}, view.element_rect(u"ocr-copy-all")->center());
  EXPECT_FALSE(view.menu_open());
  EXPECT_EQ(read_clipboard("UTF8_STRING"), "Hello world\nsecond line\nthird");
  // Escape closes an open menu first, then the window.
  view.open_menu({10, 30});
  QTest::keyClick(&view, Qt::Key_Escape);
  EXPECT_FALSE(view.menu_open());
  EXPECT_FALSE(view.closing());
}

TEST_F(OcrWindow, OpensAsAPanelOverTheRegionAndTakesTheKeyboard) {
  CapturedShot shot = grey_shot(300, 120, 40, 10);
  const WindowOptions o = ShotOcrView::window_options(shot);
  EXPECT_EQ(o.title, "Orvel Shot OCR");
  EXPECT_EQ(o.bounds, QRect(40, 0, 300, 186));
  EXPECT_EQ(o.display, QGuiApplication::primaryScreen());
  EXPECT_FALSE(o.title_bar);
  EXPECT_EQ(o.kind, WindowKind::PopUp);
  EXPECT_EQ(o.background, WindowBackground::Transparent);
  EXPECT_FALSE(o.movable);
  EXPECT_FALSE(o.resizable);
  EXPECT_TRUE(o.focus);
  // Far off every screen: no display is named.
  EXPECT_EQ(ShotOcrView::window_options(grey_shot(100, 100, 90000, 90000)).display, nullptr);

  flows_->close_shot_ocr = [](AppState*) {};
  auto* view = open_window(std::make_unique<ShotOcrView>(state_.get(), shot, three_lines()), o);
  QPointer<QWidget> frame = view->window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
  EXPECT_TRUE(view->shown());
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == view; }, kWaitMs));
  // A right click on the window reaches the menu through the application's
  // right-click monitor.
  QTest::mouseClick(frame->windowHandle(), Qt::RightButton, {}, QPoint(60, 50));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->menu_open(); }, kWaitMs));
  EXPECT_EQ(view->menu_point(), QPointF(60, 50));
  frame->close();
}

TEST_F(OcrWindow, TooTallForTheEditorStaysOpen) {
  bool closed = false;
  bool annotated = false;
  flows_->close_shot_ocr = [&](AppState*) { closed = true; };
  flows_->open_shot_annotate = [&](AppState*, CapturedShot) { annotated = true; };
  ShotOcrView view(state_.get(), grey_shot(2, 16385), {});
  view.show();
  QTest::mouseClick(&view, Qt::LeftButton, {}, view.element_rect(u"ocr-annotate")->center());
  EXPECT_EQ(toast(), i18n::t("shot-annotate-too-tall"));
  EXPECT_FALSE(view.closing());
  EXPECT_TRUE(view.isVisible());
  QCoreApplication::processEvents();
  EXPECT_FALSE(closed);
  EXPECT_FALSE(annotated);
}

TEST_F(OcrWindow, CopyBeforeTheTranslationArrivesCopiesTheCapture) {
  std::atomic<bool> release{false};
  test_support::LocalServer server(1, [&](int fd) {
    test_support::read_request(fd);
    while (!release.load()) std::this_thread::yield();
    test_support::send_all(fd, test_support::http_reply(500, "", "text/plain"));
  });
  auto view = ShotOcrView::new_translate(state_.get(), grey_shot(30, 20), TranslateTargetLang::Ko, "", "",
                                         server.url("/api/v1"));
  QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
  QImage copied = QImage::fromData(read_clipboard("image/png"), "PNG");
  EXPECT_EQ(copied.size(), QSize(30, 20));
  EXPECT_EQ(toast(), i18n::t("shot-copied"));
  release = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->translating(); }, kWaitMs));
}

TEST_F(OcrWindow, ClosesOnce) {
  int closes = 0;
  flows_->close_shot_ocr = [&](AppState*) { ++closes; };
  auto view = std::make_unique<ShotOcrView>(state_.get(), grey_shot(300, 120), three_lines());
  view->show();
  view->close_window();
  view->close_window();
  QTest::keyClick(view.get(), Qt::Key_Escape);
  EXPECT_TRUE(view->closing());
  EXPECT_FALSE(view->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return closes > 0; }, kWaitMs));
  QTest::qWait(200);  // a second close would have come by now
  EXPECT_EQ(closes, 1);
}

TEST_F(OcrWindow, TranslatedPictureReplacesTheCapture) {
  QImage reply(40, 20, QImage::Format_ARGB32);
  reply.fill(qRgb(255, 0, 0));
  std::string seen;
  test_support::LocalServer server(1, [&](int fd) {
    seen = test_support::read_request(fd);
    test_support::send_all(fd, test_support::http_reply(200, png_of(reply), "image/png"));
  });
  std::vector<CapturedShot> annotated;
  flows_->open_shot_annotate = [&](AppState*, CapturedShot s) { annotated.push_back(std::move(s)); };
  flows_->close_shot_ocr = [](AppState*) {};

  auto view = ShotOcrView::new_translate(state_.get(), grey_shot(80, 40), TranslateTargetLang::Ja, "tok",
                                         "inst", server.url("/api/v1"));
  view->show();
  EXPECT_TRUE(view->translating());
  EXPECT_TRUE(view->show_original());
  EXPECT_EQ(view->translate_state()->generation, 2u);
  EXPECT_EQ(view->toggle_label(), i18n::t("shot-translate-result"));
  EXPECT_TRUE(view->selection_non_empty());

  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->translating(); }, kWaitMs));
  EXPECT_NE(seen.find("POST /api/v1/"), std::string::npos);
  EXPECT_FALSE(view->show_original());
  EXPECT_EQ(view->toggle_label(), i18n::t("shot-original"));
  const CapturedShot now = view->current_shot();
  EXPECT_EQ(now.width, 40u);
  EXPECT_EQ(now.height, 20u);
  EXPECT_TRUE(now.baked);
  ASSERT_TRUE(now.original);
  EXPECT_EQ(now.original->width, 80u);
  ASSERT_TRUE(state_->latest_shot);
  EXPECT_EQ(state_->latest_shot.whole()->width, 40u);

  // Copy puts the translated picture on the clipboard.
  view->copy_selection();
  QImage copied = QImage::fromData(read_clipboard("image/png"), "PNG");
  ASSERT_EQ(copied.size(), QSize(40, 20));
  EXPECT_EQ(copied.pixel(3, 3), qRgb(255, 0, 0));

  // The editor gets the translated picture with the capture as its original.
  view->annotate();
  EXPECT_TRUE(view->closing());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !annotated.empty(); }, kWaitMs));
  EXPECT_EQ(annotated[0].width, 40u);
  ASSERT_TRUE(annotated[0].original);
  EXPECT_EQ(annotated[0].original->width, 80u);
}

TEST_F(OcrWindow, FailuresAreToldAndTheCaptureStays) {
  struct Case {
    const char* name;
    std::string reply;
    const char* toast;
  } cases[] = {
      {"refusal", test_support::http_reply(400, R"({"error":{"message":"no"}})", "application/json"),
       "shot-translate-failed"},
      {"server error", test_support::http_reply(500, "oops", "text/plain"), "shot-translate-failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LocalServer server(1, [&](int fd) {
      test_support::read_request(fd);
      test_support::send_all(fd, c.reply);
    });
    auto view = ShotOcrView::new_translate(state_.get(), grey_shot(80, 40), TranslateTargetLang::En, "", "",
                                           server.url("/api/v1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->translating(); }, kWaitMs));
    EXPECT_TRUE(view->show_original());
    EXPECT_TRUE(view->capture_shown());
    EXPECT_EQ(toast(), i18n::t(c.toast));
    EXPECT_EQ(view->current_shot().width, 80u);
    EXPECT_FALSE(view->current_shot().baked);
  }
}

TEST_F(OcrWindow, ResultAfterCloseIsDropped) {
  flows_->close_shot_ocr = [](AppState*) {};
  std::atomic<bool> release{false};
  QImage reply(10, 10, QImage::Format_ARGB32);
  reply.fill(Qt::blue);
  test_support::LocalServer server(1, [&](int fd) {
    test_support::read_request(fd);
    while (!release.load()) std::this_thread::yield();
    test_support::send_all(fd, test_support::http_reply(200, png_of(reply), "image/png"));
  });
  auto view = ShotOcrView::new_translate(state_.get(), grey_shot(80, 40), TranslateTargetLang::En, "", "",
                                         server.url("/api/v1"));
  bool applied = false;
  QObject::connect(view.get(), &ShotOcrView::translation_applied, [&] { applied = true; });
  view->close_window();
  release = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return orvel_ui::work_pool().activeThreadCount() == 0; }, kWaitMs));
  QCoreApplication::processEvents();
  EXPECT_FALSE(applied);
  EXPECT_TRUE(view->translating());
  EXPECT_FALSE(view->translate_state()->translated_pixels);
  EXPECT_FALSE(state_->latest_shot);
}

}  // namespace
