// The recognition flows on a real X server: a picture of text (or a QR code)
// shown by another client is picked with an XTest drag or named as a target,
// recognised by the real engines, and the text read back from the X
// clipboard by another client (xclip) or from the OCR window that opens.
// Text files named by the text command are recognised and left as they were.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtGui/QClipboard>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/translation/api.hpp"
#include "flows_x11_support.hpp"
#include "support/sandbox.hpp"
#include "ui/background.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/flows/recognition_flows.hpp"
#include "ui/windows/shot_area_picker/app_state_host.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"
#include "ui/windows/shot_dwell/dwell_model.hpp"
#include "ui/windows/shot_ocr/shot_ocr.hpp"
#include "ui/windows/shot_toast/shot_toast.hpp"
#include "ui/windows/shot_window_picker/shot_window_picker.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_app::settings::TranslateTargetLang;
using Area = orvel_capture::LiveSource::Area;

constexpr auto kLong = std::chrono::seconds(60);

std::string read_clipboard_text() { return flows_test::read_clipboard("UTF8_STRING").value_or(""); }

// Black text on white, one entry a line, in a large plain font.
QImage text_picture(const QStringList& lines, int width, int height,
                    const QString& family = QStringLiteral("DejaVu Sans")) {
  QImage img(width, height, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  QFont f(family);
  f.setPixelSize(30);
  p.setFont(f);
  p.setPen(Qt::black);
  int y = 50;
  for (const QString& line : lines) {
    p.drawText(24, y, line);
    y += 52;
  }
  return img;
}

QImage qr_picture(const std::string& payload, const fs::path& dir) {
  const fs::path png = dir / "code.png";
  EXPECT_TRUE(test_support::run_quiet({"qrencode", "-s", "6", "-m", "4", "-o", png.string(), payload}));
  QImage code(QString::fromStdString(png.string()));
  QImage img(code.width() + 80, code.height() + 80, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter(&img).drawImage(40, 40, code);
  return img;
}

// A window of another client that shows a picture at a place, painted by the
// server from its background pixmap, above everything else.
class PictureWindow {
 public:
  PictureWindow(const QImage& picture, int x, int y) {
    conn_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    const QImage img = picture.convertToFormat(QImage::Format_RGB32);
    const auto w = static_cast<uint16_t>(img.width()), h = static_cast<uint16_t>(img.height());
    const xcb_pixmap_t pix = xcb_generate_id(conn_);
    xcb_create_pixmap(conn_, screen->root_depth, pix, screen->root, w, h);
    const xcb_gcontext_t gc = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc, pix, 0, nullptr);
    for (int row = 0; row < h; ++row) {
      xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, gc, w, 1, 0, static_cast<int16_t>(row), 0,
                    screen->root_depth, w * 4u, img.constScanLine(row));
    }
    window_ = xcb_generate_id(conn_);
    const uint32_t values[] = {pix, 1};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn_, window_);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }
  ~PictureWindow() {
    xcb_destroy_window(conn_, window_);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    xcb_disconnect(conn_);
  }
  uint32_t id() const { return window_; }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
};

ShotOcrView* ocr_view(const AppState& app) {
  QWidget* w = app.registry.registered(WindowSlot::ShotOcr);
  return w ? w->findChild<ShotOcrView*>() : nullptr;
}

std::string joined_lines(const ShotOcrView& view) {
  return orvel_app::vision_ocr::OcrLayout{view.lines()}.text();
}

class RecognitionFlowsX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { picker_test::start_environment(); }

  void SetUp() override {
    i18n::init("en-US");
    orvel_app::settings::Settings s;
    s.screenshot.save_dir = folder_.path().string();
    s.screenshot.auto_save_to_file = false;
    s.screenshot.overlay_enabled = false;
    s.screenshot.picker_dwell_ms = 0;
    s.screenshot.translate_target_lang = TranslateTargetLang::Ko;
    state_ = std::make_unique<AppState>(s, nullptr);
    state_->permissions.screen_recording = orvel_capture::PermissionStatus::Granted;
    state::set_app_state(state_.get());
    // Something else owns the clipboard first, so a stale text never passes.
    QApplication::clipboard()->setText("before");
  }
  void TearDown() override {
    close_shot_pickers(*state_);
    picker_test::wait_for([] { return !picker_test::pointer_grabbed_by_someone(); });
    orvel_ui::work_pool().waitForDone(60000);
    close_shot_ocr(*state_);
    close_shot_toast();
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state::set_app_state(nullptr);
    state_.reset();
  }

  bool toast_says(const char* id) {
    return picker_test::wait_for(
        [&] { return current_shot_toast() && current_shot_toast()->message() == i18n::t(id); }, kLong);
  }

  // Waits until another client reads a clipboard text that contains `part`.
  std::string clipboard_containing(const std::string& part) {
    std::string got;
    picker_test::wait_for(
        [&] {
          got = read_clipboard_text();
          return got.find(part) != std::string::npos;
        },
        kLong);
    return got;
  }

  // Opens the area pickers in `mode` and drags over the global rectangle.
  void drag_area(ShotPickMode mode, int x0, int y0, int x1, int y1) {
    open_shot_area_picker_with(*state_, mode);
    std::vector<ShotAreaPickerView*> views;
    for (auto& h : state_->registry.list(WindowGroup::ShotAreaPickers))
      views.push_back(qobject_cast<ShotAreaPickerView*>(h.data()));
    ASSERT_FALSE(views.empty());
    ASSERT_TRUE(picker_test::wait_for([&] {
      for (auto* v : views)
        if (!v || !v->has_still()) return false;
      return true;
    }));
    ShotAreaPickerView* v =
        views.front()->window()->geometry().contains(x0, y0) ? views.front() : views.back();
    picker_test::move_pointer(x0, y0);
    ASSERT_TRUE(picker_test::wait_for(
        [&] { return v->hover() && v->hover()->toPoint() == v->mapFromGlobal(QPoint(x0, y0)); }));
    picker_test::press_button(1, true);
    ASSERT_TRUE(picker_test::wait_for([&] { return v->dragging(); }));
    for (int i = 1; i <= 4; ++i) picker_test::move_pointer(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
    ASSERT_TRUE(picker_test::wait_for(
        [&] { return v->sel_end() && v->sel_end()->toPoint() == v->mapFromGlobal(QPoint(x1, y1)); }));
    picker_test::press_button(1, false);
  }

  test_support::TempDir folder_{"recognition-flows"};
  std::unique_ptr<AppState> state_;
};

const QStringList kLines = {QStringLiteral("Quarterly report"), QStringLiteral("Revenue grew nicely")};

// Area drags in both text modes: to the clipboard with line breaks, and into
// the result window with the recognised lines over the capture.
TEST_F(RecognitionFlowsX11, AreaDragRecognisesTextOntoTheClipboardOrIntoTheWindow) {
  PictureWindow picture(text_picture(kLines, 520, 140), 200, 150);
  ASSERT_NO_FATAL_FAILURE(drag_area(ShotPickMode::OcrToClipboard, 190, 140, 730, 300));
  const std::string text = clipboard_containing("Revenue");
  EXPECT_NE(text.find("Quarterly report\nRevenue grew nicely"), std::string::npos) << text;
  EXPECT_TRUE(toast_says("shot-text-copied"));
  EXPECT_FALSE(state_->registry.registered(WindowSlot::ShotOcr)) << "the copy flow opens no window";
  EXPECT_TRUE(state_->registry.list(WindowGroup::ShotAreaPickers).empty());

  QApplication::clipboard()->setText("before");
  ASSERT_NO_FATAL_FAILURE(drag_area(ShotPickMode::Ocr, 190, 140, 730, 300));
  ASSERT_TRUE(picker_test::wait_for([&] { return ocr_view(*state_) != nullptr; }, kLong));
  ShotOcrView* view = ocr_view(*state_);
  EXPECT_NE(joined_lines(*view).find("Quarterly report"), std::string::npos) << joined_lines(*view);
  ASSERT_TRUE(state_->latest_shot);
  EXPECT_EQ(state_->latest_shot.whole()->rect, (CaptureRect{190, 140, 540, 160}));
  // The window lies over the picked region: 22 points above it for the band.
  EXPECT_TRUE(picker_test::wait_for([&] { return view->window()->isVisible(); }));
  EXPECT_EQ(view->window()->geometry().topLeft(), QPoint(190, 140 - 22));
  EXPECT_EQ(read_clipboard_text(), "before");
}

// The ink of each line's dark pixels (grey below 128) within rows [top, bottom).
QRect ink_in_rows(const QImage& img, int top, int bottom) {
  QRect ink;
  for (int y = std::max(top, 0); y < std::min(bottom, img.height()); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 128) ink |= QRect(x, y, 1, 1);
  return ink;
}

// The window draws each recognised line where and as large as the engine
// found it in the shot: identical lines alike, lines with and without
// ascenders at one size, each line's ink over the source line's ink.
TEST_F(RecognitionFlowsX11, OcrWindowLinesLieOverTheirSourceLines) {
  const QStringList lines = {QStringLiteral("Quarterly report 2024"), QStringLiteral("Quarterly report 2024"),
                             QStringLiteral("mean nose curve"), QStringLiteral("Typography by glyphs")};
  const QImage source = text_picture(lines, 560, 230);
  PictureWindow picture(source, 200, 150);
  run_shot_ocr(*state_, Area{190, 140, 580, 250});
  ASSERT_TRUE(picker_test::wait_for([&] { return ocr_view(*state_) != nullptr; }, kLong));
  ShotOcrView* view = ocr_view(*state_);
  ASSERT_EQ(view->lines().size(), 4u) << joined_lines(*view);
  ASSERT_TRUE(picker_test::wait_for([&] { return view->isVisible(); }));
  const QImage drawn = view->grab().toImage();
  // Picture pixel (x, y) lies at view point (x + 10, y + 10 + 22).
  const QPoint shift(10, 10 + 22);
  std::vector<int> sizes;
  for (int i = 0; i < 4; ++i) {
    const int baseline = 50 + 52 * i;
    const QRect want = ink_in_rows(source, baseline - 40, baseline + 14).translated(shift);
    const auto box = view->line_box(static_cast<size_t>(i));
    ASSERT_TRUE(box) << i;
    const QRect got =
        ink_in_rows(drawn, static_cast<int>(box->top()) - 3, static_cast<int>(box->bottom()) + 3);
    EXPECT_NEAR(got.left(), want.left(), 3) << "line " << i;
    EXPECT_NEAR(got.right(), want.right(), 4) << "line " << i;
    EXPECT_NEAR(got.top(), want.top(), 3) << "line " << i;
    EXPECT_NEAR(got.bottom(), want.bottom(), 3) << "line " << i;
    sizes.push_back(view->line_text_size(static_cast<size_t>(i)));
  }
  // One source font: one size, within a few pixels, whatever the letters.
  for (int size : sizes)
    EXPECT_NEAR(size, sizes[0], 3) << "sizes " << sizes[0] << " " << sizes[2] << " " << sizes[3];
}

// Chinese and English lines in one region come back as two lines.
TEST_F(RecognitionFlowsX11, ChineseAndEnglishLinesComeBackTogether) {
  const QImage img =
      text_picture({QStringLiteral("截图会保存在图片文件夹中"), QStringLiteral("Quarterly report")}, 620, 140,
                   QStringLiteral("WenQuanYi Micro Hei"));
  PictureWindow picture(img, 200, 600);
  run_shot_ocr_to_clipboard(*state_, Area{190, 590, 640, 160});
  const std::string text = clipboard_containing("Quarterly");
  // The engine may misread a character or two; the line structure holds.
  const auto cut = text.find('\n');
  ASSERT_NE(cut, std::string::npos) << text;
  EXPECT_EQ(text.find("截图会保存"), 0u) << text;
  EXPECT_EQ(text.substr(cut + 1), "Quarterly report") << text;
}

// A QR code read from a named area opens the window with its payload; a
// second recognition replaces the first window; nothing goes to the clipboard.
TEST_F(RecognitionFlowsX11, QrCodeOpensTheWindowWithItsPayloadAndASecondRunReplacesIt) {
  const std::string payload = "https://example.org/glimara?id=42";
  const QImage code = qr_picture(payload, folder_.path());
  PictureWindow picture(code, 300, 200);
  const Area area{290, 190, static_cast<uint32_t>(code.width() + 20),
                  static_cast<uint32_t>(code.height() + 20)};
  run_shot_qr(*state_, area);
  ASSERT_TRUE(picker_test::wait_for([&] { return ocr_view(*state_) != nullptr; }, kLong));
  QPointer<QWidget> first = state_->registry.registered(WindowSlot::ShotOcr);
  EXPECT_EQ(joined_lines(*ocr_view(*state_)).find("https://example.org/"), 0u)
      << joined_lines(*ocr_view(*state_));
  std::string all;
  for (const auto& l : ocr_view(*state_)->lines()) all += l.text;
  EXPECT_EQ(all, payload);

  run_shot_qr(*state_, area);
  ASSERT_TRUE(picker_test::wait_for(
      [&] {
        return state_->registry.registered(WindowSlot::ShotOcr) &&
               state_->registry.registered(WindowSlot::ShotOcr) != first.data();
      },
      kLong));
  EXPECT_TRUE(picker_test::wait_for([&] { return first.isNull() || !first->isVisible(); }));
  int shown = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->findChild<ShotOcrView*>()) ++shown;
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(read_clipboard_text(), "before");
}

// A payload longer than a display line is wrapped over the code, but Copy
// All clicked in the window's menu
// copies it as decoded: the wraps are no line breaks, the payload's own are.
TEST_F(RecognitionFlowsX11, QrCopyAllCopiesThePayloadAsDecoded) {
  const std::string payload =
      "https://example.org/glimara/a/very/long/path/that/wraps?query=0123456789abcdef&more=yes\nsecond";
  const QImage code = qr_picture(payload, folder_.path());
  PictureWindow picture(code, 300, 200);
  run_shot_qr(*state_, Area{290, 190, static_cast<uint32_t>(code.width() + 20),
                            static_cast<uint32_t>(code.height() + 20)});
  ASSERT_TRUE(picker_test::wait_for([&] { return ocr_view(*state_) != nullptr; }, kLong));
  ShotOcrView* view = ocr_view(*state_);
  ASSERT_GT(view->lines().size(), 2u) << "the payload is wrapped for display";
  ASSERT_TRUE(picker_test::wait_for([&] { return view->isVisible(); }));

  view->open_menu(QPointF(view->rect().center()));
  ASSERT_TRUE(view->menu_open());
  const auto item = view->element_rect(u"ocr-copy-all");
  ASSERT_TRUE(item);
  QTest::mouseClick(view, Qt::LeftButton, {}, item->center());
  EXPECT_EQ(clipboard_containing("https://"), payload);
}

// The pause menu of a capture drag reads QR codes by its letter: the frozen
// pixels under the box go to the reader and the payload opens in the window.
TEST_F(RecognitionFlowsX11, PauseMenuLetterReadsTheQrCodeUnderTheBox) {
  const std::string payload = "glimara dwell menu";
  const QImage code = qr_picture(payload, folder_.path());
  PictureWindow picture(code, 300, 200);
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.screenshot.picker_dwell_ms = 500; });
  open_shot_area_picker_with(*state_, ShotPickMode::Capture);
  std::vector<ShotAreaPickerView*> views;
  for (auto& h : state_->registry.list(WindowGroup::ShotAreaPickers))
    views.push_back(qobject_cast<ShotAreaPickerView*>(h.data()));
  ASSERT_TRUE(picker_test::wait_for([&] {
    for (auto* v : views)
      if (!v || !v->has_still()) return false;
    return true;
  }));
  ShotAreaPickerView* v =
      views.front()->window()->geometry().contains(290, 190) ? views.front() : views.back();
  picker_test::move_pointer(290, 190);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->hover().has_value(); }));
  picker_test::press_button(1, true);
  picker_test::move_pointer(300 + code.width() / 2, 200 + code.height() / 2);
  picker_test::move_pointer(310 + code.width(), 210 + code.height());
  ASSERT_TRUE(picker_test::wait_for([&] { return v->menu_page() == shot_dwell::MenuPage::Main; }))
      << "resting on the box should open the menu";
  picker_test::press_button(1, false);
  ASSERT_TRUE(picker_test::wait_for([&] { return !v->dragging(); }));
  picker_test::tap("q");
  ASSERT_TRUE(picker_test::wait_for([&] { return ocr_view(*state_) != nullptr; }, kLong));
  std::string all;
  for (const auto& l : ocr_view(*state_)->lines()) all += l.text;
  EXPECT_EQ(all, payload);
  EXPECT_TRUE(state_->registry.list(WindowGroup::ShotAreaPickers).empty());
  EXPECT_EQ(read_clipboard_text(), "before");
}

// Nothing to find: the flows say so and open nothing.
TEST_F(RecognitionFlowsX11, BlankRegionsToastThatNothingWasFound) {
  QImage blank(300, 120, QImage::Format_RGB32);
  blank.fill(Qt::white);
  PictureWindow picture(blank, 1500, 300);
  run_shot_ocr_to_clipboard(*state_, Area{1510, 310, 280, 100});
  EXPECT_TRUE(toast_says("shot-ocr-empty"));
  run_shot_qr(*state_, Area{1510, 310, 280, 100});
  EXPECT_TRUE(toast_says("shot-qr-empty"));
  run_shot_ocr(*state_, Area{1510, 310, 280, 100});
  EXPECT_TRUE(toast_says("shot-ocr-empty"));
  EXPECT_FALSE(state_->registry.registered(WindowSlot::ShotOcr));
  EXPECT_EQ(read_clipboard_text(), "before");
}

// The text command on a region copies without a picker; with line breaks off
// the text is one line, and the next recognition keeps its line breaks again.
TEST_F(RecognitionFlowsX11, CaptureTextRegionHonoursLinebreaksOnce) {
  PictureWindow picture(text_picture(kLines, 520, 140), 200, 420);
  capture_text(*state_, std::nullopt, Area{190, 410, 540, 160}, false);
  EXPECT_TRUE(state_->registry.list(WindowGroup::ShotAreaPickers).empty());
  std::string text = clipboard_containing("Revenue");
  EXPECT_NE(text.find("Quarterly report Revenue grew nicely"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_TRUE(state_->shot_flow.ocr_keep_linebreaks);

  QApplication::clipboard()->setText("before");
  run_shot_ocr_to_clipboard(*state_, Area{190, 410, 540, 160});
  text = clipboard_containing("Revenue");
  EXPECT_NE(text.find("Quarterly report\nRevenue"), std::string::npos) << text;
}

// The text command on files: the text with its line breaks (or one line),
// the file left byte for byte and untouched; bad files say so.
TEST_F(RecognitionFlowsX11, CaptureTextOfAFileRecognisesItAndLeavesItAsItWas) {
  const fs::path scan = folder_.path() / "scan.png";
  ASSERT_TRUE(text_picture(kLines, 520, 140).save(QString::fromStdString(scan.string()), "PNG"));
  fs::permissions(scan, fs::perms::owner_read | fs::perms::group_read);  // read-only: nothing may write it
  auto digest = [&] {
    QFile f(QString::fromStdString(scan.string()));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
  };
  const QByteArray before = digest();
  const auto mtime = fs::last_write_time(scan);

  capture_text(*state_, scan, std::nullopt, true);
  std::string text = clipboard_containing("Revenue");
  EXPECT_NE(text.find("Quarterly report\nRevenue grew nicely"), std::string::npos) << text;
  EXPECT_TRUE(toast_says("shot-text-copied"));

  QApplication::clipboard()->setText("before");
  capture_text(*state_, scan, std::nullopt, false);
  text = clipboard_containing("Revenue");
  EXPECT_NE(text.find("Quarterly report Revenue grew nicely"), std::string::npos) << text;
  // A file's own choice waits for the next recognition started elsewhere.
  EXPECT_FALSE(state_->shot_flow.ocr_keep_linebreaks);
  state_->shot_flow.ocr_keep_linebreaks = true;

  EXPECT_EQ(digest(), before);
  EXPECT_EQ(fs::last_write_time(scan), mtime);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator{}), 1)
      << "nothing is written beside the file";

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* toast;
  };
  const std::vector<Case> cases = {
      {"blank.png",
       [](const fs::path& p) {
         QImage img(200, 80, QImage::Format_RGB32);
         img.fill(Qt::white);
         img.save(QString::fromStdString(p.string()), "PNG");
       },
       "shot-ocr-empty"},
      {"missing.png", [](const fs::path&) {}, "shot-failed"},
      {"broken.png", [](const fs::path& p) { std::ofstream(p) << "not a picture"; }, "shot-failed"},
      {"scan.txt", [&](const fs::path& p) { fs::copy_file(scan, p); }, "shot-failed"},
  };
  QApplication::clipboard()->setText("before");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    close_shot_toast();
    const fs::path p = folder_.path() / c.name;
    c.make(p);
    capture_text(*state_, p, std::nullopt, true);
    EXPECT_TRUE(toast_says(c.toast));
  }
  EXPECT_EQ(read_clipboard_text(), "before");
}

// Translation: the one-off language is used once, then the settings' one;
// without a configured service the window says so over the capture.
TEST_F(RecognitionFlowsX11, TranslateUsesTheOneOffLanguageOnceAndTellsThatNoServiceIsSetUp) {
  if (orvel_app::translation::api_configured()) GTEST_SKIP() << "this build names a translation service";
  PictureWindow picture(text_picture(kLines, 520, 140), 200, 150);
  state_->shot_flow.translate_lang_once = TranslateTargetLang::Ja;
  run_shot_translate(*state_, Area{190, 140, 540, 160});
  EXPECT_FALSE(state_->shot_flow.translate_lang_once);
  ASSERT_TRUE(picker_test::wait_for([&] { return ocr_view(*state_) != nullptr; }, kLong));
  ShotOcrView* view = ocr_view(*state_);
  ASSERT_TRUE(view->translate_mode());
  EXPECT_EQ(view->translate_state()->target_lang, TranslateTargetLang::Ja);
  EXPECT_EQ(view->notice(), i18n::t("shot-translate-no-service"));
  ASSERT_TRUE(picker_test::wait_for([&] { return !view->translating(); }, kLong));
  EXPECT_TRUE(view->capture_shown());
  EXPECT_EQ(view->notice(), i18n::t("shot-translate-no-service")) << "the notice stays after the failure";

  QPointer<QWidget> first = state_->registry.registered(WindowSlot::ShotOcr);
  ASSERT_NO_FATAL_FAILURE(drag_area(ShotPickMode::Translate, 190, 140, 730, 300));
  ASSERT_TRUE(picker_test::wait_for(
      [&] {
        return state_->registry.registered(WindowSlot::ShotOcr) &&
               state_->registry.registered(WindowSlot::ShotOcr) != first.data();
      },
      kLong));
  EXPECT_EQ(ocr_view(*state_)->translate_state()->target_lang, TranslateTargetLang::Ko);
}

// The window picker acts on the window under the pointer with the area
// picker's letters: T opens its text in the result window, L opens that
// window in translate mode (which, without a translation service, says so).
TEST_F(RecognitionFlowsX11, WindowPickerLettersReadOrTranslateTheWindowUnderThePointer) {
  // A managed window for the picker to find, under a picture of text that
  // covers it and its frame (the screen's pattern stacks above managed windows).
  picker_test::OtherWindow window(1400, 200, 520, 140, "Text window");
  PictureWindow picture(text_picture(kLines, 600, 220), 1380, 170);
  // The application's host: a finished pick runs the flow of its mode.
  struct Host final : AppStatePickerHost {
    using AppStatePickerHost::AppStatePickerHost;
    void close_shot_pickers() override {
      if (session) session->close();
    }
    void run_selection(ShotPickMode mode, const orvel_capture::LiveSource& target,
                       std::optional<FrozenCrop> crop, std::optional<AfterCaptureAction>) override {
      modes.push_back(mode);
      run_recognition_mode(app_, mode, target, std::move(crop));
    }
    void open_shot_scroller(const PickRect&, std::optional<AfterCaptureAction>) override {}
    void start_timed_shot_target(uint32_t, std::optional<orvel_capture::LiveSource>,
                                 std::optional<AfterCaptureAction>) override {}
    QPointer<ShotWindowPickerSession> session;
    std::vector<ShotPickMode> modes;
  };
  struct Case {
    const char* key;
    ShotPickMode mode;
  };
  for (const Case& c : {Case{"t", ShotPickMode::Ocr}, Case{"l", ShotPickMode::Translate}}) {
    SCOPED_TRACE(c.key);
    close_shot_ocr(*state_);
    ASSERT_TRUE(picker_test::wait_for([&] { return ocr_view(*state_) == nullptr; }));
    state_->latest_shot.clear();
    Host host(*state_);
    auto session = std::make_unique<ShotWindowPickerSession>(host);
    host.session = session.get();
    picker_test::move_pointer(1600, 260);
    ASSERT_TRUE(picker_test::wait_for([&] {
      for (ShotWindowPickerView* v : session->views())
        if (v->hovered_window()) return true;
      return false;
    }));
    picker_test::tap(c.key);
    ASSERT_TRUE(picker_test::wait_for([&] { return ocr_view(*state_) != nullptr; }, kLong))
        << host.modes.size() << " picks; toast: "
        << (current_shot_toast() ? current_shot_toast()->message().toStdString() : std::string("none"));
    EXPECT_EQ(host.modes, std::vector<ShotPickMode>{c.mode});
    EXPECT_FALSE(session->open());
    ShotOcrView* view = ocr_view(*state_);
    ASSERT_TRUE(state_->latest_shot);
    EXPECT_EQ(state_->latest_shot.whole()->mode, ShotMode::Window);
    if (c.mode == ShotPickMode::Ocr) {
      EXPECT_FALSE(view->translate_mode());
      EXPECT_NE(joined_lines(*view).find("Revenue grew nicely"), std::string::npos) << joined_lines(*view);
    } else {
      ASSERT_TRUE(view->translate_mode());
      EXPECT_EQ(view->translate_state()->target_lang, TranslateTargetLang::Ko) << "the settings' language";
      if (!orvel_app::translation::api_configured()) {
        EXPECT_EQ(view->notice(), i18n::t("shot-translate-no-service"));
      }
    }
    ASSERT_TRUE(picker_test::wait_for([] { return !picker_test::keyboard_grabbed_by_someone(); }))
        << "the picker lets go of the keyboard";
  }
}

}  // namespace
