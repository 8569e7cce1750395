// The crop and slice cut and the editor's small actions on a real X server
// with openbox, driven by XTest and read back by other X clients: a size
// typed into the crop popover, a slice cut, Tab copying the colour under
// the pointer, a double click putting a knot into an arrow, the OCR button
// opening the OCR window over the canvas on the editor's monitor, and the
// crop bar following a resized window.
#include <xcb/xcb.h>

#include <QtCore/QProcess>
#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QScreen>

#include "app/annotate/crop.hpp"
#include "app/annotate/small_actions.hpp"
#include "app/document/overlay_geometry.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_ocr/shot_ocr.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_app::annotate::AnnotateTool;
using orvel_app::annotate::EditorModel;
using picker_test::wait_for;
using namespace editor_test;

// The pattern shot's colour at (x, y) as the shot holds it.
QRgb shot_pixel(const CapturedShot& s, uint32_t x, uint32_t y) {
  const uint8_t* p = s.pixels->data() + (size_t{y} * s.width + x) * 4;
  return qRgb(p[2], p[1], p[0]);
}

class CropX11 : public editor_test::EditorX11Fixture {
 protected:
  void SetUp() override {
    EditorX11Fixture::SetUp();
    i18n::init("en-US");
  }

  // The composed picture as Ctrl+C puts it on the clipboard.
  QImage copied(ShotAnnotateView* v) {
    chord("c");
    QImage img;
    wait_for([&] { return !v->model().output_busy && !(img = clipboard_png()).isNull(); });
    return img;
  }
};

TEST_F(CropX11, FiftyPercentTypedWithTheLockCropsAFullHdShotTo960x540) {
  const CapturedShot shot = editor_test::pattern_shot(1920, 1080);
  ShotAnnotateView* v = open_placed(shot);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(click_until(centre_of(v, u"shot-tool-crop"), [&] { return m.tool == AnnotateTool::Crop; }));
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-crop-size"); }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-crop-size"), [&] { return m.open_menu == 7; }));
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-crop-unit-pct"); }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-crop-unit-pct"),
                          [&] { return m.crop_unit == orvel_app::annotate::CropUnit::Percent; }));
  EXPECT_TRUE(m.crop_lock_aspect);
  ASSERT_TRUE(click_until(centre_of(v, u"shot-crop-dim-w"), [&] { return m.crop_size_text.has_value(); }));
  EXPECT_EQ(*m.crop_size_text, "100");
  chord("a");
  picker_test::tap("5");
  picker_test::tap("0");
  picker_test::sync_server();
  ASSERT_TRUE(wait_for([&] { return m.crop_size_text == "50"; }));
  picker_test::tap("Return");
  ASSERT_TRUE(wait_for([&] { return !m.crop_size_text; }));
  EXPECT_EQ(orvel_app::annotate::current_crop_size(m), (orvel_app::annotate::PixelSize{960, 540}));
  EXPECT_NEAR(m.crop_rect.x, 0.0f, 1e-6f);
  EXPECT_NEAR(m.crop_rect.y, 0.0f, 1e-6f);

  ASSERT_TRUE(click_until(centre_of(v, u"shot-crop-pop-apply"), [&] { return m.open_menu == 9; }));
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-crop-confirm"); }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-crop-confirm"), [&] { return m.shot.width == 960; }));
  EXPECT_EQ(m.shot.height, 540u);
  EXPECT_EQ(m.tool, AnnotateTool::Select);
  EXPECT_EQ(m.undo_stack.size(), 1u);

  const QImage png = copied(v);
  ASSERT_EQ(png.size(), QSize(960, 540));
  EXPECT_EQ(png.pixel(0, 0) & 0xFFFFFF, shot_pixel(shot, 0, 0) & 0xFFFFFF);
  EXPECT_EQ(png.pixel(959, 539) & 0xFFFFFF, shot_pixel(shot, 959, 539) & 0xFFFFFF);
}

// One field types at a time: a crop size being typed is applied when the
// watermark field takes the keys, and the watermark edit ends when a crop
// field does.
TEST_F(CropX11, ATypedCropSizeAndTheWatermarkFieldEndEachOther) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(click_until(centre_of(v, u"shot-tool-crop"), [&] { return m.tool == AnnotateTool::Crop; }));
  // The watermark tab first: the popover hangs over the tabs.
  ASSERT_TRUE(click_until(centre_of(v, u"props-tab3"),
                          [&] { return m.props_tab == orvel_app::annotate::PropsTab::Watermark; }));
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-watermark-field") && shown(v, u"shot-crop-size"); }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-crop-size"), [&] { return m.open_menu == 7; }));
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-crop-dim-w"); }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-crop-dim-w"), [&] { return m.crop_size_text.has_value(); }));
  chord("a");
  for (const char* k : {"3", "0", "0"}) picker_test::tap(k);
  picker_test::sync_server();
  ASSERT_TRUE(wait_for([&] { return m.crop_size_text == "300"; }));

  // The watermark field takes the keys: the typed width is applied (the
  // lock keeps the shot's shape).
  ASSERT_TRUE(click_until(centre_of(v, u"shot-watermark-field"), [&] { return m.watermark_editing; }));
  EXPECT_FALSE(m.crop_size_text);
  EXPECT_EQ(orvel_app::annotate::current_crop_size(m), (orvel_app::annotate::PixelSize{300, 200}));
  for (const char* k : {"h", "i"}) picker_test::tap(k);
  picker_test::sync_server();
  ASSERT_TRUE(wait_for([&] { return m.look.watermark && m.look.watermark->text.ends_with("hi"); }));

  // A crop field takes them back: the watermark edit ends.
  if (!shown(v, u"shot-crop-dim-h")) {
    ASSERT_TRUE(click_until(centre_of(v, u"shot-crop-size"), [&] { return shown(v, u"shot-crop-dim-h"); }));
  }
  ASSERT_TRUE(m.watermark_editing);
  ASSERT_TRUE(click_until(centre_of(v, u"shot-crop-dim-h"), [&] { return m.crop_size_text.has_value(); }));
  EXPECT_FALSE(m.watermark_editing);
  EXPECT_EQ(*m.crop_size_text, "200");
}

TEST_F(CropX11, ASliceCutRemovesItsRowsFromTheOutput) {
  const CapturedShot shot = editor_test::pattern_shot(600, 400);
  ShotAnnotateView* v = open_placed(shot);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  drag(v, at(v, 0.5f, 0.25f), at(v, 0.5f, 0.5f));
  ASSERT_TRUE(wait_for([&] { return m.slice_band.has_value() && !m.drag; }));
  const auto [top, bottom] = *m.slice_band;
  const uint32_t first = static_cast<uint32_t>(std::lround(top * 400));
  const uint32_t end = static_cast<uint32_t>(std::lround(bottom * 400));
  ASSERT_GT(end, first + 50);
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-slice-cut"); }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-slice-cut"), [&] { return m.shot.height < 400; }));
  EXPECT_EQ(m.shot.height, 400 - (end - first));
  EXPECT_TRUE(wait_for([&] { return !shown(v, u"shot-slice-cut"); }));

  const QImage png = copied(v);
  ASSERT_EQ(png.size(), QSize(600, static_cast<int>(400 - (end - first))));
  // The row after the cut is the first row below the band.
  EXPECT_EQ(png.pixel(300, first) & 0xFFFFFF, shot_pixel(shot, 300, end) & 0xFFFFFF);
  EXPECT_EQ(png.pixel(300, first - 1) & 0xFFFFFF, shot_pixel(shot, 300, first - 1) & 0xFFFFFF);
}

// The shade, the frame and the band are painted over the image points they
// stand for, not shifted by the bars above the canvas.
TEST_F(CropX11, TheCropFrameAndTheSliceBandArePaintedOverTheirImagePoints) {
  const CapturedShot shot = editor_test::pattern_shot(600, 400);
  ShotAnnotateView* v = open_placed(shot);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  ASSERT_GT(canvas->mapTo(v, QPoint(0, 0)).y(), 20) << "the canvas sits below the top bar";
  const auto near = [](QRgb a, QRgb b, int tol) {
    return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol &&
           std::abs(qBlue(a) - qBlue(b)) <= tol;
  };
  const auto white = [](QRgb c) { return qRed(c) > 225 && qGreen(c) > 225 && qBlue(c) > 225; };
  // A 3 px line through a point: white on the point's row or a neighbour.
  const auto white_line = [&](QPoint g) {
    return white(screen_pixel(g)) || white(screen_pixel(g + QPoint(0, 1))) ||
           white(screen_pixel(g - QPoint(0, 1)));
  };
  const auto white_column = [&](QPoint g) {
    return white(screen_pixel(g)) || white(screen_pixel(g + QPoint(1, 0))) ||
           white(screen_pixel(g - QPoint(1, 0)));
  };
  const auto shot_at = [&](float u, float w) {
    return shot_pixel(shot, static_cast<uint32_t>(std::lround(u * 600)),
                      static_cast<uint32_t>(std::lround(w * 400)));
  };

  // The slice band from a drag down the middle.
  drag(v, at(v, 0.5f, 0.3f), at(v, 0.5f, 0.6f));
  ASSERT_TRUE(wait_for([&] { return m.slice_band.has_value() && !m.drag; }));
  const auto [top, bottom] = *m.slice_band;
  EXPECT_NEAR(top, 0.3f, 0.02f);
  EXPECT_NEAR(bottom, 0.6f, 0.02f);
  QTest::qWait(150);
  // The band spans the image's width: its corner bracket lies on its first
  // image row at the image's left edge; above the band the image shows as it
  // is, inside it takes the red tint.
  const QPoint band_corner(at(v, 0.0f, top).x() + 9, at(v, 0.15f, top).y());
  EXPECT_TRUE(wait_for([&] { return white_line(band_corner); })) << std::hex << screen_pixel(band_corner);
  EXPECT_TRUE(near(screen_pixel(at(v, 0.15f, top - 0.05f)), shot_at(0.15f, top - 0.05f), 3));
  const QRgb tinted = screen_pixel(at(v, 0.15f, (top + bottom) / 2));
  const QRgb plain = shot_at(0.15f, (top + bottom) / 2);
  EXPECT_FALSE(near(tinted, plain, 3));
  EXPECT_GT(qRed(tinted) - qBlue(tinted), qRed(plain) - qBlue(plain)) << "red over the band";

  // A crop made by dragging two corners in: outside dark, inside as it is,
  // the corner bracket white on the crop's corner.
  ASSERT_TRUE(click_until(centre_of(v, u"shot-tool-crop"), [&] { return m.tool == AnnotateTool::Crop; }));
  drag(v, at(v, 0.0f, 0.0f), at(v, 0.25f, 0.25f));
  ASSERT_TRUE(wait_for([&] { return m.crop_active && !m.drag; }));
  drag(v, at(v, 1.0f, 1.0f), at(v, 0.75f, 0.75f));
  ASSERT_TRUE(wait_for([&] { return m.crop_active && !m.drag && m.crop_rect.w < 0.6f; }));
  const auto r = m.crop_rect;
  EXPECT_NEAR(r.x, 0.25f, 0.02f);
  EXPECT_NEAR(r.y, 0.25f, 0.02f);
  QTest::qWait(150);
  const QPoint corner = at(v, r.x, r.y);
  EXPECT_TRUE(wait_for([&] { return white_line(corner + QPoint(9, 0)); }))
      << std::hex << screen_pixel(corner + QPoint(9, 0));
  EXPECT_TRUE(white_column(corner + QPoint(0, 9)));
  const float mid_u = r.x + r.w * 0.45f, mid_v = r.y + r.h * 0.55f;
  EXPECT_TRUE(near(screen_pixel(at(v, mid_u, mid_v)), shot_at(mid_u, mid_v), 3));
  // Just above the crop: shaded, at a third of its brightness or so.
  const QRgb shaded = screen_pixel(at(v, mid_u, r.y) - QPoint(0, 6));
  const QRgb bare = shot_at(mid_u, r.y - 6.0f / 400.0f);
  EXPECT_NEAR(qGreen(shaded), qGreen(bare) * 89 / 255, 4) << std::hex << shaded << " " << bare;

  // The action bar hangs 10 px under the frame and leaves its corners in sight.
  QWidget* bar = find_element(v, u"shot-crop-actions");
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(wait_for([&] { return bar->isVisible(); }));
  const QPoint bottom_left = at(v, r.x, r.y + r.h);
  EXPECT_NEAR(bar->mapToGlobal(QPoint(0, 0)).y(), bottom_left.y() + 10, 1);
  EXPECT_TRUE(white_column(bottom_left + QPoint(0, -9)))
      << std::hex << screen_pixel(bottom_left + QPoint(0, -9));
  EXPECT_TRUE(white_line(bottom_left + QPoint(9, 0)));
}

TEST_F(CropX11, TabPutsTheColourUnderThePointerOnTheClipboard) {
  const CapturedShot shot = editor_test::pattern_shot(600, 400);
  ShotAnnotateView* v = open_placed(shot);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  const QPoint p = at(v, 0.3f, 0.6f);
  picker_test::move_pointer(p.x() + 2, p.y());
  QTest::qWait(30);
  picker_test::move_pointer(p.x(), p.y());
  // The read-out of the shot's own pixel under the pointer.
  const QPoint local = v->mapFromGlobal(p);
  const auto uv = m.view_to_image_uv({static_cast<float>(local.x()), static_cast<float>(local.y())});
  const QRgb want = shot_pixel(shot, static_cast<uint32_t>(uv.x * 600), static_cast<uint32_t>(uv.y * 400));
  const std::string colour = QColor(want).name(QColor::HexRgb).toUpper().toStdString();
  ASSERT_TRUE(wait_for([&] { return m.hover_color == colour; })) << colour;
  ASSERT_TRUE(xdotool({"key", "Tab"}));
  ASSERT_TRUE(wait_for([&] { return m.hover_color_copied_at.has_value(); }));
  std::string got;
  ASSERT_TRUE(wait_for([&] {
    got = clipboard_read().toStdString();
    return !got.empty();
  }));
  EXPECT_EQ(got, colour);
  // "Copied" shows for 1.2 s, then the hint comes back.
  EXPECT_TRUE(orvel_app::annotate::hover_color_copied(m, *m.hover_color_copied_at));
  EXPECT_TRUE(
      wait_for([&] { return !orvel_app::annotate::hover_color_copied(m, EditorModel::Clock::now()); }));
}

TEST_F(CropX11, ADoubleClickOnAnArrowPutsAKnotIntoIt) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(click_until(centre_of(v, u"shot-tool-arrow"), [&] { return m.tool == AnnotateTool::Arrow; }));
  drag(v, at(v, 0.2f, 0.5f), at(v, 0.8f, 0.5f));
  ASSERT_TRUE(wait_for([&] { return m.doc.layers().size() == 1 && !m.drag; }));
  const size_t undo = m.undo_stack.size();
  const QPoint mid = at(v, 0.5f, 0.5f);
  picker_test::move_pointer(mid.x(), mid.y());
  QTest::qWait(50);
  const auto knotted = [&] { return orvel_app::overlay::curve_knots(m.doc.layers()[0].layer).size() == 3; };
  // A loaded machine may space the two presses past the double-click time.
  for (int attempt = 0; attempt < 3 && !knotted(); ++attempt) {
    QTest::qWait(500);
    for (int i = 0; i < 2; ++i) {
      picker_test::press_button(1, true);
      picker_test::press_button(1, false);
    }
    picker_test::sync_server();
    wait_for(knotted, std::chrono::seconds(3));
  }
  ASSERT_TRUE(knotted());
  ASSERT_TRUE(wait_for([&] { return !m.drag; }));
  EXPECT_EQ(m.undo_stack.size(), undo + 1);
  EXPECT_EQ(m.doc.layers().size(), 1u) << "the double click drew no second arrow";
  EXPECT_EQ(m.selected_layer, 0u);
}

// A 900 x 200 shot of "Hello Glimara", captured at `rect`.
CapturedShot hello_shot(CaptureRect rect) {
  QImage text(900, 200, QImage::Format_ARGB32);
  text.fill(Qt::white);
  {
    QPainter p(&text);
    QFont f("DejaVu Sans");
    f.setPixelSize(56);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, 900, 200), Qt::AlignCenter, "Hello Glimara");
  }
  CapturedShot shot;
  std::vector<uint8_t> px(text.constBits(), text.constBits() + text.sizeInBytes());
  shot.pixels = share_pixels(std::move(px));
  shot.width = 900;
  shot.height = 200;
  shot.rect = rect;
  return shot;
}

// Where the X server has a top-level window: its origin on the root and its
// size, or an empty rectangle.
QRect on_server(const QWidget* w) {
  xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
  QRect r;
  if (!xcb_connection_has_error(conn)) {
    const auto id = static_cast<xcb_window_t>(w->window()->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    auto* at =
        xcb_translate_coordinates_reply(conn, xcb_translate_coordinates(conn, id, root, 0, 0), nullptr);
    auto* geo = xcb_get_geometry_reply(conn, xcb_get_geometry(conn, id), nullptr);
    if (at && geo) r = QRect(at->dst_x, at->dst_y, geo->width, geo->height);
    std::free(at);
    std::free(geo);
  }
  xcb_disconnect(conn);
  return r;
}

TEST_F(CropX11, TheOcrButtonOpensTheOcrWindowWithTheShotsText) {
  const CapturedShot shot = hello_shot({100, 100, 900, 200});
  ShotAnnotateView* v = open_placed(shot);
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(click_until(centre_of(v, u"shot-annotate-ocr"), [&] { return v->model().output_busy; }));
  ASSERT_TRUE(wait_for([&] { return state_->registry.registered(WindowSlot::ShotOcr) != nullptr; },
                       std::chrono::seconds(60)));
  ASSERT_TRUE(wait_for([&] { return !v->model().output_busy; }));
  auto* ocr = state_->registry.registered(WindowSlot::ShotOcr)->findChild<ShotOcrView*>();
  ASSERT_NE(ocr, nullptr);
  const std::string lines = orvel_app::vision_ocr::OcrLayout{ocr->lines()}.text();
  EXPECT_NE(lines.find("Hello"), std::string::npos) << lines;
}

// The OCR window opens over the editor's picture, on the editor's monitor,
// wherever the shot was once captured (here the other monitor's corner):
// the recognised lines lie over the text the canvas shows.
TEST_F(CropX11, TheOcrWindowOpensOverTheCanvasOnTheEditorsScreen) {
  ShotAnnotateView* v = open_editor(hello_shot({0, 0, 900, 200}));
  ASSERT_NE(v, nullptr);
  const QScreen* primary = QGuiApplication::primaryScreen();
  const QScreen* other = nullptr;
  for (const QScreen* s : QGuiApplication::screens())
    if (s != primary) other = s;
  ASSERT_NE(other, nullptr) << "the environment has two monitors";
  v->window()->resize(1000, 640);
  ASSERT_TRUE(wait_for([&] { return v->window()->width() == 1000; }));
  ASSERT_TRUE(move_on_server(v, other->geometry().topLeft() + QPoint(120, 60)));
  ASSERT_TRUE(activate(v));
  EditorModel& m = v->model();
  ASSERT_TRUE(click_until(centre_of(v, u"shot-annotate-ocr"), [&] { return m.output_busy; }));
  ASSERT_TRUE(wait_for([&] { return state_->registry.registered(WindowSlot::ShotOcr) != nullptr; },
                       std::chrono::seconds(60)));
  QWidget* ocr = state_->registry.registered(WindowSlot::ShotOcr);
  ASSERT_TRUE(wait_for([&] { return ocr->isVisible() && placed_on_server(ocr); }));
  const QRect got = on_server(ocr);
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  const QRect canvas_rect(canvas->mapToGlobal(QPoint(0, 0)), canvas->size());
  EXPECT_TRUE(canvas_rect.contains(got))
      << "OCR window at " << got.x() << "," << got.y() << " " << got.width() << "x" << got.height()
      << ", canvas at " << canvas_rect.x() << "," << canvas_rect.y() << " " << canvas_rect.width() << "x"
      << canvas_rect.height();
  EXPECT_TRUE(other->geometry().contains(got));
  // The page (under the 22 px band) is the picture as the canvas shows it.
  const auto shown = m.image_view_rect();
  ASSERT_TRUE(shown);
  const QPoint picture = v->mapToGlobal(QPoint(std::lround(shown->x), std::lround(shown->y)));
  EXPECT_NEAR(got.x(), picture.x(), 1);
  EXPECT_NEAR(got.y() + 22, picture.y(), 1);
  EXPECT_NEAR(got.width(), shown->w, 1);
  EXPECT_NEAR(got.height() - 66, shown->h, 1);
}

// A new window size moves the crop rectangle on the screen; its action bar
// goes with it at once, the pointer resting away from the window.
TEST_F(CropX11, TheCropBarFollowsAResizedWindowWithoutAPointerMove) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(click_until(centre_of(v, u"shot-tool-crop"), [&] { return m.tool == AnnotateTool::Crop; }));
  drag(v, at(v, 0.0f, 0.0f), at(v, 0.25f, 0.25f));
  ASSERT_TRUE(wait_for([&] { return m.crop_active && !m.drag && shown(v, u"shot-crop-confirm"); }));
  QWidget* bar = v->findChild<QWidget*>("shot-crop-confirm")->parentWidget();
  ASSERT_NE(bar, nullptr);
  // Where the bar hangs: 10 px under the crop's bottom edge when the canvas
  // has room for it there, else 46 px above its top edge; its left edge 168
  // px left of the crop's middle (at least 8 px into the canvas).
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  const auto expected = [&] {
    const auto r = m.crop_rect;
    const QPoint mid = at(v, r.x + r.w / 2, r.y + r.h);
    const QPoint inside = canvas->mapToGlobal(QPoint(8, 8));
    const int below = mid.y() + 10;
    const int y = below + 36 + 8 <= canvas->mapToGlobal(QPoint(0, canvas->height())).y()
                      ? below
                      : std::max(at(v, r.x, r.y).y() - 46, inside.y());
    return QPoint(std::max(mid.x() - 168, inside.x()), y);
  };
  // Within a pixel: the bar and the mapping round the same point apart.
  const auto placed = [&] { return (bar->mapToGlobal(QPoint(0, 0)) - expected()).manhattanLength() <= 2; };
  ASSERT_TRUE(wait_for(placed));
  const QPoint was = expected();

  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  picker_test::move_pointer(screen.right() - 2, screen.bottom() - 2);
  picker_test::sync_server();
  QTest::qWait(100);
  const QSize size = v->window()->size();
  v->window()->resize(size - QSize(260, 180));
  ASSERT_TRUE(wait_for([&] { return v->window()->size() == size - QSize(260, 180); }));
  picker_test::sync_server();
  ASSERT_GT((expected() - was).manhattanLength(), 20) << "the resize moved the crop rectangle";
  EXPECT_TRUE(wait_for(placed)) << "bar at " << bar->mapToGlobal(QPoint(0, 0)).x() << ","
                                << bar->mapToGlobal(QPoint(0, 0)).y() << ", the crop wants " << expected().x()
                                << "," << expected().y();
}

}  // namespace
