// The editor on a scaled desktop: a private Xvfb whose resource database
// sets Xft.dpi as a desktop's scale setting does (120, 144, 192, 288 for
// 1.25, 1.5, 2 and 3x), openbox, and a real editor window driven by XTest.
// The canvas shows the whole shot in the frame the fit gives it, its display
// image is as wide as the fit budget in device pixels, and a box dragged on it lands in
// the copy around the very pixels the pointer was over.
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "app/annotate/display_image.hpp"
#include "app/annotate/look_handlers.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/look_preview.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_app::annotate::AnnotateTool;
using orvel_app::annotate::EditorModel;
using orvel_app::annotate::PixelSize;
using orvel_app::annotate::ViewRect;
using picker_test::wait_for;
using namespace editor_test;

struct Scale {
  int dpi;
  double ratio;
  int screen_w, screen_h;
};

// A shot whose every 32 px block says where it is: red counts the blocks
// across, green the blocks down, blue is none (the box's red has some).
constexpr int kBlock = 32;
CapturedShot located_shot(uint32_t w, uint32_t h) {
  return painted_shot(w, h, [](uint32_t x, uint32_t y, uint8_t* p) {
    p[0] = 0;
    p[1] = static_cast<uint8_t>(y / kBlock * 4);
    p[2] = static_cast<uint8_t>(x / kBlock * 2);
  });
}

// The shot point a screen colour of `located_shot` stands for (the middle
// of its block).
QPoint located(QRgb c) { return {qRed(c) / 2 * kBlock + kBlock / 2, qGreen(c) / 4 * kBlock + kBlock / 2}; }

// The editor's window active with the keyboard in the editor (the
// server's coordinates are device pixels here, Qt's are not).
bool make_active(ShotAnnotateView* v) {
  v->window()->activateWindow();
  v->window()->raise();
  v->setFocus();
  return wait_for([&] { return QApplication::activeWindow() == v->window() && v->hasFocus(); });
}

// XTest speaks the server's device pixels; Qt's global points are logical.
QPoint device(QPoint logical) {
  const qreal r = qApp->devicePixelRatio();
  return {static_cast<int>(std::lround(logical.x() * r)), static_cast<int>(std::lround(logical.y() * r))};
}

void click_at(QPoint logical) {
  const QPoint d = device(logical);
  picker_test::move_pointer(d.x() + 2, d.y() + 1);
  QTest::qWait(30);
  picker_test::move_pointer(d.x(), d.y());
  QTest::qWait(30);
  picker_test::press_button(1, true);
  QTest::qWait(20);
  picker_test::press_button(1, false);
}

// A press at `from`, moves on the way and a release at `to` (logical).
void drag_between(const EditorModel& m, QPoint from, QPoint to) {
  const QPoint a = device(from), b = device(to);
  picker_test::move_pointer(a.x() + 3, a.y() + 2);
  QTest::qWait(30);
  picker_test::move_pointer(a.x(), a.y());
  QTest::qWait(30);
  picker_test::press_button(1, true);
  wait_for([&] { return m.drag.has_value(); }, std::chrono::seconds(3));
  for (int i = 1; i <= 8; ++i) {
    const QPoint p = a + (b - a) * i / 8;
    picker_test::move_pointer(p.x(), p.y());
    QTest::qWait(15);
  }
  picker_test::sync_server();
  QTest::qWait(60);
  picker_test::press_button(1, false);
}

class ScaledCanvasX11 : public EditorX11Fixture, public ::testing::WithParamInterface<Scale> {
 protected:
  static void SetUpTestSuite() {}
  void SetUp() override {
    const Scale s = GetParam();
    picker_test::start_scaled_environment(s.screen_w, s.screen_h, s.dpi);
    EditorX11Fixture::SetUp();
    i18n::init("en-US");
  }
};

TEST_P(ScaledCanvasX11, TheWholeShotIsShownSharpAndABoxLandsUnderThePointer) {
  const Scale s = GetParam();
  ASSERT_NEAR(qApp->devicePixelRatio(), s.ratio, 0.01) << "the desktop's Xft.dpi sets the scale";
  // Larger than the fit budget at 1x: the display image is scaled.
  constexpr uint32_t kW = 2000, kH = 1200;
  ShotAnnotateView* v = open_editor(located_shot(kW, kH));
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(make_active(v));
  EditorModel& m = v->model();
  const auto budget = static_cast<uint32_t>(std::lround(1600 * s.ratio));
  ASSERT_TRUE(wait_for([&] { return m.display_image && m.display_size.width == std::min(kW, budget); }))
      << "the display image follows the device pixels: " << m.display_size.width << " px wide";
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  ASSERT_NE(canvas, nullptr);

  // What the screen shows across the frame is the shot's pixel the mapping
  // puts there: the corners and the middle, not a magnified corner.
  for (const auto& [u, w] :
       {std::pair{0.1f, 0.1f}, {0.5f, 0.5f}, {0.9f, 0.9f}, {0.9f, 0.15f}, {0.2f, 0.85f}}) {
    const QPoint g = at(v, u, w);
    const QPoint want(static_cast<int>(u * kW), static_cast<int>(w * kH));
    QPoint seen;
    EXPECT_TRUE(wait_for(
        [&] {
          seen = located(screen_pixel(g));
          return std::abs(seen.x() - want.x()) <= 2 * kBlock && std::abs(seen.y() - want.y()) <= 2 * kBlock;
        },
        std::chrono::seconds(10)))
        << "at (" << u << ", " << w << ") the screen shows the shot's " << seen.x() << "," << seen.y()
        << " instead of about " << want.x() << "," << want.y();
  }
  // A rectangle dragged between two points of the screen.
  for (int i = 0; i < 3 && m.tool != AnnotateTool::Rectangle; ++i) {
    click_at(centre_of(v, u"shot-tool-rectangle"));
    wait_for([&] { return m.tool == AnnotateTool::Rectangle; }, std::chrono::seconds(5));
  }
  ASSERT_EQ(m.tool, AnnotateTool::Rectangle);
  const QPoint from = at(v, 0.3f, 0.35f), to = at(v, 0.65f, 0.7f);
  const QPoint from_shot = located(screen_pixel(from)), to_shot = located(screen_pixel(to));
  drag_between(m, from, to);
  ASSERT_TRUE(wait_for([&] { return m.doc.layers().size() == 1 && !m.drag; }));

  ASSERT_TRUE(make_active(v));
  // The new box is selected, and Ctrl+C would copy it as a layer: Escape
  // lets go of it, and Ctrl+C copies the picture.
  picker_test::tap("Escape");
  ASSERT_TRUE(wait_for([&] { return !m.selected_layer && m.selection.empty(); }, std::chrono::seconds(10)));
  chord("c");
  QImage png;
  ASSERT_TRUE(wait_for([&] { return !m.output_busy && !(png = clipboard_png()).isNull(); },
                       std::chrono::seconds(90)));
  ASSERT_EQ(png.size(), QSize(kW, kH));
  png.save(QString::fromStdString(testing::TempDir() + "scaled-copy-" + std::to_string(s.dpi) + ".png"));
  // The box's stroke is the only colour with blue in it.
  QRect box;
  for (int y = 0; y < png.height(); y += 2) {
    const QRgb* line = reinterpret_cast<const QRgb*>(png.constScanLine(y));
    for (int x = 0; x < png.width(); ++x) {
      if (qBlue(line[x]) > 40 && qRed(line[x]) > 150) box |= QRect(x, y, 1, 1);
    }
  }
  ASSERT_FALSE(box.isEmpty()) << "the copy has the box";
  // The stroke lies on the line the pointer went along, within its width
  // and a block of the located colours.
  const int slack = 2 * kBlock + 30;
  EXPECT_NEAR(box.left(), from_shot.x(), slack);
  EXPECT_NEAR(box.top(), from_shot.y(), slack);
  EXPECT_NEAR(box.right(), to_shot.x(), slack);
  EXPECT_NEAR(box.bottom(), to_shot.y(), slack);
  grab_screen(v->window()->frameGeometry())
      .save(QString::fromStdString(testing::TempDir() + "scaled-editor-" + std::to_string(s.dpi) + ".png"));
}

// While a look slider is held the picture is composed at the frame's device
// pixels and painted one to one: the screen shows each of its opaque pixels
// as it is, in every row (the rows copied straight and those blended over
// the checkerboard alike, with no seam or shift between them), and the
// rounded canvas's see-through corners show the checkerboard.
// On a dense screen too, where the frame is wider than the preview's usual
// 2048 px: the held slider's picture was composed at most that wide and
// scaled up anew at every frame on the window's thread. (At a fractional
// scale the painter places the picture between device pixels, and no
// pixel-for-pixel picture is promised.)
// A look slider: the tab that holds it, and whether the model holds it.
struct HeldSlider {
  const char16_t* tab;
  shot_annotate::SidePanel::Content content;
  const char* slider;
  bool three_d;  // the 3D tab's: the tilted card's frames
};

class HeldLookX11 : public ScaledCanvasX11 {
 protected:
  void shows_held_picture(const HeldSlider& held);
};

TEST_P(HeldLookX11, ShowsThePicturePixelForPixelAndTheCheckerboardInItsCorners) {
  shows_held_picture(
      {u"props-tab0", shot_annotate::SidePanel::Content::Background, "shot-bg-slider-0", false});
}

// The 3D card's frames: at 2x their opaque rows are enlarged from the
// draft straight into the window.
TEST_P(HeldLookX11, ShowsATiltedCardPixelForPixelWhileItsYawIsHeld) {
  shows_held_picture({u"props-tab4", shot_annotate::SidePanel::Content::ThreeD, "shot-d3-slider0", true});
}

void HeldLookX11::shows_held_picture(const HeldSlider& held) {
  const Scale s = GetParam();
  ASSERT_NEAR(qApp->devicePixelRatio(), s.ratio, 0.01);
  // Every pixel unlike its neighbours, so a shift of one shows.
  // Wider than the frame's device pixels at 2x.
  ShotAnnotateView* v = open_editor(painted_shot(2600, 1500, [](uint32_t x, uint32_t y, uint8_t* p) {
    const uint32_t h = (x * 2654435761u) ^ (y * 40503u + 0x9e37u);
    p[0] = static_cast<uint8_t>(h);
    p[1] = static_cast<uint8_t>(h >> 8);
    p[2] = static_cast<uint8_t>(h >> 16);
  }));
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(make_active(v));
  EditorModel& m = v->model();
  orvel_app::annotate::choose_fill(m, orvel_app::BackgroundFill::Solid);
  m.edit(orvel_app::annotate::kDirtyLook, [&] { m.look.background->canvas_radius = 40.0f; });
  ASSERT_TRUE(wait_for([&] { return m.compose_preview && !m.compose_running && !m.compose_dirty; }));
  ASSERT_TRUE(wait_for([&] {
    click_at(centre_of(v, held.tab));
    return v->side_panel().shown() == held.content;
  }));
  QWidget* slider = nullptr;
  ASSERT_TRUE(wait_for([&] {
    slider = v->findChild<QWidget*>(held.slider);
    return slider && slider->isVisible() && slider->width() > 100;
  }));
  v->findChild<QScrollArea*>("shot-props-scroll")->ensureWidgetVisible(slider, 10, 40);
  QTest::qWait(50);
  const QPoint grip = device(slider->mapToGlobal(QPoint(slider->width() / 3, slider->height() / 2)));
  picker_test::move_pointer(grip.x(), grip.y());
  QTest::qWait(30);
  picker_test::press_button(1, true);
  const auto is_held = [&] {
    return held.three_d ? m.shot3d_slider_drag.has_value() : m.bg_panel.slider_drag.has_value();
  };
  ASSERT_TRUE(wait_for(is_held));
  // Every frame painted from here on is the drag's.
  const uint64_t frames_before = v->canvas().picture_frames();
  picker_test::move_pointer(grip.x() + 20, grip.y());

  // Held and settled: the picture is the frame's size in device pixels.
  const qreal dpr = qApp->devicePixelRatio();
  std::optional<ViewRect> frame;
  const auto settled = [&] {
    frame = m.image_view_rect();
    if (!frame || !m.compose_preview || m.compose_running || m.compose_dirty || !is_held()) return false;
    const PixelSize size = m.compose_preview->size;
    return size.width == static_cast<uint32_t>(std::lround(frame->w * dpr)) &&
           size.height == static_cast<uint32_t>(std::lround(frame->h * dpr));
  };
  ASSERT_TRUE(wait_for(settled)) << "the held slider's picture is not at the frame's device size: "
                                 << (m.compose_preview ? m.compose_preview->size.width : 0u) << "x"
                                 << (m.compose_preview ? m.compose_preview->size.height : 0u)
                                 << " for a frame of " << (frame ? frame->w : 0.0f) << "x"
                                 << (frame ? frame->h : 0.0f) << " view pixels, display "
                                 << m.display_size.width;
  // The drag's first frame repaints the whole canvas, as the frame before
  // it was no drag's: what follows is checked on a later one. On a loaded
  // machine the press and the first move can come as one frame.
  ASSERT_TRUE(wait_for([&] { return v->canvas().picture_frames() > frames_before; }));
  const auto first_frame = m.shown_picture().pixels;
  picker_test::move_pointer(grip.x() + 40, grip.y());
  ASSERT_TRUE(wait_for([&] { return settled() && m.shown_picture().pixels != first_frame; }))
      << "no new picture for the slider's next motion";
  const orvel_app::annotate::CanvasPicture picture = m.shown_picture();
  ASSERT_TRUE(picture.pixels);
  ASSERT_GT(picture.opaque_rows.count(), picture.size.height / 2) << "a solid look is opaque but its corners";
  // On a 2x screen the held slider's frames are drafts (half the pixels a
  // side, enlarged), at a normal screen's cost; on a normal one they are
  // not.
  const auto caches = shot_annotate::preview_caches_of(*v);
  if (dpr >= 2.0) {
    EXPECT_GT(caches->drafts(), 0u);
  } else {
    EXPECT_EQ(caches->drafts(), 0u);
  }
  const auto pw = static_cast<int>(picture.size.width), ph = static_cast<int>(picture.size.height);
  // A draft leaves its opaque rows to be enlarged as the canvas shows them:
  // what they hold is made here into a copy, leaving the canvas's way as it is.
  if (held.three_d) {
    ASSERT_TRUE(picture.quad) << "the card is tilted";
  }
  if (dpr >= 2.0 && held.three_d) {
    ASSERT_TRUE(picture.unfilled) << "a 2x draft's opaque rows were enlarged before they were shown";
    EXPECT_GT(picture.unfilled->rows().count(), picture.opaque_rows.count() / 2);
  }
  std::vector<uint8_t> expected(*picture.pixels);
  if (picture.unfilled) {
    const auto rows = picture.unfilled->rows();
    const size_t stride = size_t{picture.size.width} * 4;
    picture.unfilled->make(expected.data() + rows.first * stride, stride, rows.first, rows.end);
  }
  const QRgb* pic = reinterpret_cast<const QRgb*>(expected.data());

  // The screen around the frame, in device pixels; the picture lies in it
  // within a pixel or two of where the frame's corner rounds to.
  const QPoint corner = v->mapToGlobal(QPoint(static_cast<int>(frame->x), static_cast<int>(frame->y)));
  const QRect around(corner - QPoint(4, 4),
                     QSize(static_cast<int>(frame->w) + 9, static_cast<int>(frame->h) + 9));
  QImage screen;
  const auto at_screen = [&](int x, int y) { return screen.pixel(x, y) & 0xffffffu; };
  // The frame's own rounding, 4 view pixels at each corner, clips the
  // picture: left out.
  const int clip = static_cast<int>(std::ceil(4 * dpr)) + 1;
  const auto clipped = [&](int x, int y) {
    return (x < clip || x >= pw - clip) && (y < clip || y >= ph - clip);
  };
  const auto mismatches = [&](int dx, int dy, int step) {
    int n = 0;
    for (int y = 0; y < ph; y += step) {
      for (int x = 0; x < pw; x += step) {
        const QRgb p = pic[static_cast<size_t>(y) * pw + x];
        if (qAlpha(p) != 255 || clipped(x, y)) continue;
        const int sx = x + dx, sy = y + dy;
        if (sx < 0 || sy < 0 || sx >= screen.width() || sy >= screen.height() ||
            at_screen(sx, sy) != (p & 0xffffffu))
          ++n;
      }
    }
    return n;
  };
  // Where the picture lies in the grab, once the screen shows it: a loaded
  // server may still show the frame before.
  int best_dx = 0, best_dy = 0;
  const int guess = static_cast<int>(std::lround(4 * dpr));
  const auto shown = [&] {
    screen = grab_screen(around).convertToFormat(QImage::Format_RGB32);
    if (screen.width() < pw || screen.height() < ph) return false;
    int best = std::numeric_limits<int>::max();
    for (int dy = guess - 4; dy <= guess + 4; ++dy) {
      for (int dx = guess - 4; dx <= guess + 4; ++dx) {
        const int n = mismatches(dx, dy, 7);
        if (n < best) best = n, best_dx = dx, best_dy = dy;
      }
    }
    return best == 0;
  };
  EXPECT_TRUE(wait_for(shown, std::chrono::seconds(20))) << "the screen never showed the picture";
  EXPECT_EQ(mismatches(best_dx, best_dy, 1), 0) << "opaque picture pixels the screen shows otherwise";
  // Those pixels came the way a drag's frames take: written straight into
  // the window's backing store, not through the painter.
  EXPECT_GT(v->canvas().rows_written(), 0u);
  if (picture.unfilled) {
    EXPECT_FALSE(picture.unfilled->filled()) << "the rows were made into the picture to be shown";
  }
  // And the frame alone was repainted: the editor's background beside it
  // stays as the frame before left it.
  const QRect repainted = v->canvas().repainted();
  ASSERT_LT(frame->h + 8, v->canvas().height()) << "the shot leaves the canvas's background above and below";
  EXPECT_LE(repainted.width(), static_cast<int>(std::ceil(frame->w)) + 1);
  EXPECT_LE(repainted.height(), static_cast<int>(std::ceil(frame->h)) + 1);

  // The see-through corners: the checkerboard's white and grey, not the
  // editor's background.
  int see_through = 0, checker = 0;
  for (int y = 0; y < ph; ++y) {
    for (int x = 0; x < pw; ++x) {
      if (qAlpha(pic[static_cast<size_t>(y) * pw + x]) != 0 || clipped(x, y)) continue;
      ++see_through;
      const QRgb c = at_screen(x + best_dx, y + best_dy);
      checker += c == 0xffffffu || c == 0xc8c8c8u;
    }
  }
  EXPECT_GT(see_through, 0) << "the rounded canvas has see-through corners";
  EXPECT_EQ(checker, see_through) << "see-through pixels that do not show the checkerboard";
  picker_test::press_button(1, false);
  // Released, the whole picture follows: composed from the display image
  // itself, not a draft.
  const uint64_t drafts = caches->drafts();
  EXPECT_TRUE(wait_for([&] {
    return !is_held() && m.compose_preview && !m.compose_running && !m.compose_dirty &&
           m.shown_picture().pixels.get() != picture.pixels.get();
  })) << "no picture after the release";
  EXPECT_EQ(caches->drafts(), drafts);
  grab_screen(v->window()->frameGeometry())
      .save(QString::fromStdString(testing::TempDir() + "scaled-held-look-" + std::to_string(s.dpi) +
                                   (held.three_d ? "-3d" : "") + ".png"));
}

INSTANTIATE_TEST_SUITE_P(Desktops, ScaledCanvasX11,
                         ::testing::Values(Scale{96, 1.0, 1920, 1080}, Scale{120, 1.25, 1920, 1080},
                                           Scale{144, 1.5, 1920, 1080}, Scale{192, 2.0, 3840, 2160},
                                           Scale{288, 3.0, 3840, 2160}),
                         [](const testing::TestParamInfo<Scale>& i) {
                           return "Dpi" + std::to_string(i.param.dpi);
                         });
INSTANTIATE_TEST_SUITE_P(Desktops, HeldLookX11,
                         ::testing::Values(Scale{96, 1.0, 1920, 1080}, Scale{192, 2.0, 3840, 2160},
                                           Scale{288, 3.0, 3840, 2160}),
                         [](const testing::TestParamInfo<Scale>& i) {
                           return "Dpi" + std::to_string(i.param.dpi);
                         });

}  // namespace
