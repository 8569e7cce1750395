// Gestures on the canvas of a real editor window under openbox, driven by
// XTest: captures of a multi-capture canvas dragged to new places, a click
// that only ends the text being typed, a crop dragged from beside the
// picture, a press that only closes the background preset menu, and the
// window's chords while a size field has the keyboard.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <cmath>

#include "app/annotate/live_layers.hpp"
#include "app/document/text_fit.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/windows/shot_annotate/controls.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_app::OverlayMode;
using orvel_app::annotate::AnnotateTool;
using orvel_app::annotate::EditorModel;
using picker_test::wait_for;
using namespace editor_test;

class CanvasGesturesX11 : public editor_test::EditorX11Fixture {
 protected:
  void SetUp() override {
    EditorX11Fixture::SetUp();
    i18n::init("en-US");
  }

  // The composed picture as Ctrl+C puts it on the clipboard.
  static QImage copied(ShotAnnotateView* v) {
    EXPECT_TRUE(activate(v));
    chord("c");
    QImage img;
    wait_for([&] { return !v->model().output_busy && !(img = clipboard_png()).isNull(); });
    return img;
  }

  static bool choose(ShotAnnotateView* v, AnnotateTool tool, const char* chip) {
    if (v->model().tool == tool) return true;
    return click_until(centre_of(v, QString::fromLatin1(chip)), [&] { return v->model().tool == tool; });
  }

  // Whether the screen shows a colour within `tolerance` of `want` in the
  // 7 x 7 px square around the global point `g`.
  static bool colour_near(QPoint g, QColor want, int tolerance = 40) {
    const QImage img = grab_screen(QRect(g - QPoint(3, 3), QSize(7, 7)));
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) +
                std::abs(c.blue() - want.blue()) <=
            tolerance)
          return true;
      }
    }
    return false;
  }
};

// A shot of one flat colour (BGRA order in, as the captures hold them).
CapturedShot flat_shot(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  return painted_shot(w, h, [&](uint32_t, uint32_t, uint8_t* p) {
    p[0] = b;
    p[1] = g;
    p[2] = r;
  });
}

TEST_F(CanvasGesturesX11, ADraggedCaptureMovesWithItsLayersAndTheCopyShowsItThere) {
  ShotAnnotateView* v = open_placed(flat_shot(300, 200, 200, 40, 40));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(append_to_editor(*state_, v->editor_id(), flat_shot(300, 200, 40, 40, 200)));
  ASSERT_TRUE(wait_for([&] { return m.captures.size() == 2 && m.shot.height == 416 && m.display_image; }));
  ASSERT_TRUE(place_editor(v));
  // A rectangle on the second capture goes with it.
  ASSERT_TRUE(choose(v, AnnotateTool::Rectangle, "shot-tool-rectangle"));
  drag(v, at(v, 0.2f, 0.7f), at(v, 0.4f, 0.85f));
  ASSERT_TRUE(wait_for([&] { return m.doc.layers().size() == 1 && !m.drag; }));
  const float layer_x = m.doc.layers()[0].layer.center[0] * 300.0f;
  ASSERT_TRUE(choose(v, AnnotateTool::Select, "shot-tool-select"));
  const size_t undo_before = m.undo_stack.size();

  // Down and right by a fifth of the canvas width.
  const QPoint from = at(v, 0.75f, 0.75f);
  const QPoint to = at(v, 0.95f, 0.8f);
  drag(v, from, to, 10);
  ASSERT_TRUE(wait_for([&] { return !m.drag && m.captures.size() == 2 && m.captures[1].x > 1.0f; }))
      << "the capture should have moved";
  const float dx = m.captures[1].x;
  EXPECT_NEAR(dx, 60.0f, 6.0f);
  EXPECT_GT(m.captures[1].y, 216.0f);
  EXPECT_EQ(m.shot.width, static_cast<uint32_t>(std::ceil(300.0f + dx)));
  EXPECT_EQ(m.undo_stack.size(), undo_before + 1);
  EXPECT_NEAR(m.doc.layers()[0].layer.center[0] * static_cast<float>(m.shot.width), layer_x + dx, 1.5f);
  EXPECT_EQ(m.selected_capture, 1u);

  // The selected capture's box is painted in the accent colour along its top.
  const QColor accent = shot_annotate::EditorPalette::current().accent;
  const float top = m.captures[1].y / static_cast<float>(m.shot.height);
  const float mid_x = (m.captures[1].x + 75.0f) / static_cast<float>(m.shot.width);
  EXPECT_TRUE(wait_for([&] { return colour_near(at(v, mid_x, top), accent); }))
      << "the capture's selection box";

  // The copy has the second capture at its new place and nothing at its old.
  const QImage png = copied(v);
  ASSERT_EQ(png.size(), QSize(static_cast<int>(m.shot.width), static_cast<int>(m.shot.height)));
  const int cx = static_cast<int>(m.captures[1].x) + 150, cy = static_cast<int>(m.captures[1].y) + 20;
  EXPECT_EQ(png.pixel(cx, cy) & 0xFFFFFF, 0x2828C8u) << "the blue capture at its new place";
  EXPECT_EQ(png.pixel(5, 300) >> 24, 0u) << "where it was is see-through";
  EXPECT_EQ(png.pixel(150, 100) & 0xFFFFFF, 0xC82828u) << "the red capture stays";

  // One undo puts it back.
  ASSERT_TRUE(activate(v));
  chord("z");
  ASSERT_TRUE(wait_for([&] { return m.captures[1].x == 0.0f && m.shot.width == 300; }));
}

// While the button is held the capture is drawn under the pointer, with
// its shadow beneath it, and a see-through hole stands where it was; not
// only once it is released.
TEST_F(CanvasGesturesX11, ACaptureBeingMovedIsDrawnUnderThePointerWithItsShadow) {
  // On the light canvas colour, where a shadow shows.
  state_->settings.change_unwritten(
      [&](orvel_app::settings::Settings& s) { s.general.theme = orvel_app::settings::ThemeMode::Light; });
  ShotAnnotateView* v = open_placed(flat_shot(300, 200, 200, 40, 40));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(append_to_editor(*state_, v->editor_id(), flat_shot(300, 200, 40, 40, 200)));
  ASSERT_TRUE(wait_for([&] { return m.captures.size() == 2 && m.shot.height == 416 && m.display_image; }));
  ASSERT_TRUE(place_editor(v));
  ASSERT_TRUE(choose(v, AnnotateTool::Select, "shot-tool-select"));
  ASSERT_TRUE(wait_for([&] { return v->composes_done() >= 1 && !m.compose_running; }));
  const QColor blue(40, 40, 200);

  // Press on the blue capture and carry it 90 px right and 30 px down.
  const QPoint from = at(v, 0.5f, 316.0f / 416.0f);
  picker_test::move_pointer(from.x() + 3, from.y() + 2);
  QTest::qWait(30);
  picker_test::move_pointer(from.x(), from.y());
  QTest::qWait(30);
  picker_test::press_button(1, true);
  ASSERT_TRUE(wait_for([&] { return m.drag.has_value(); }));
  const float W = 300.0f, H = 416.0f;
  for (int i = 1; i <= 6; ++i) {
    const QPoint p = at(v, (150.0f + 15.0f * i) / W, (316.0f + 5.0f * i) / H);
    picker_test::move_pointer(p.x(), p.y());
    QTest::qWait(40);
  }
  picker_test::sync_server();
  ASSERT_TRUE(wait_for([&] { return m.drag && m.drag->kind == orvel_app::annotate::DragKind::CaptureMove; }));
  const auto lifted = orvel_app::annotate::lifted_capture(m);
  ASSERT_TRUE(lifted) << "the capture is lifted once it moves";

  // Its new middle, a corner just inside it and the middle of where it was.
  EXPECT_TRUE(wait_for([&] { return colour_near(at(v, 240.0f / W, 346.0f / H), blue, 12); }))
      << "the carried capture is drawn at the pointer";
  EXPECT_TRUE(colour_near(at(v, 378.0f / W, 434.0f / H), blue, 12)) << "its far corner too";
  const QRgb hole = screen_pixel(at(v, 40.0f / W, 250.0f / H));
  EXPECT_TRUE(hole == qRgb(255, 255, 255) || hole == qRgb(200, 200, 200))
      << "a see-through hole where it was: " << std::hex << hole;
  // The shadow darkens what lies just under its lower edge (away from the
  // box's handles), not further off.
  const QRgb under = screen_pixel(at(v, 165.0f / W, 446.0f / H) + QPoint(0, 3));
  const QRgb away = screen_pixel(at(v, 165.0f / W, 446.0f / H) + QPoint(0, 40));
  EXPECT_LT(qGray(under), qGray(away) * 0.92)
      << "a shadow under the carried capture: " << std::hex << under << " beside " << away;
  EXPECT_EQ(m.captures[1].y, 216.0f) << "nothing is placed before the release";

  picker_test::press_button(1, false);
  ASSERT_TRUE(wait_for([&] { return !m.drag && m.captures[1].x > 1.0f; }));
}

TEST_F(CanvasGesturesX11, AnArrowDragRepaintsOnlyWhatTheArrowCoversAndLeavesNothingBehind) {
  ShotAnnotateView* v = open_placed(editor_test::pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(wait_for([&] { return v->composes_done() >= 1 && !m.compose_running; }));
  ASSERT_TRUE(choose(v, AnnotateTool::Arrow, "shot-tool-arrow"));
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  ASSERT_NE(canvas, nullptr);
  const QPoint from = at(v, 0.2f, 0.3f);
  picker_test::move_pointer(from.x() + 3, from.y() + 2);
  QTest::qWait(30);
  picker_test::move_pointer(from.x(), from.y());
  QTest::qWait(30);
  picker_test::press_button(1, true);
  ASSERT_TRUE(wait_for([&] { return m.drag.has_value(); }));
  QTest::qWait(100);

  PaintWatch watch(canvas);
  // Out to the far corner and back: the arrow grows, then shrinks from
  // where it reached, and what it covered there must not stay on the screen.
  for (const auto& [u, w] : {std::pair{0.5f, 0.5f}, {0.8f, 0.8f}, {0.6f, 0.6f}, {0.35f, 0.4f}}) {
    const QPoint p = at(v, u, w);
    picker_test::move_pointer(p.x(), p.y());
    QTest::qWait(40);
  }
  picker_test::sync_server();
  ASSERT_TRUE(wait_for([&] { return !m.compose_running; }));
  QTest::qWait(150);
  // Only the hover read-out follows the pointer (and the bar beneath it);
  // the rest of the panels repaint at most for the new layer's start.
  const QWidget* hover = v->findChild<QWidget*>("shot-hover-color");
  ASSERT_NE(hover, nullptr);
  for (const auto& [id, rects] : watch.panel_at) {
    if (id == u"shot-hover-color") continue;
    if (id == u"shot-annotate-top-bar") {
      // Its width follows the colour's text, a few pixels either way.
      const QRect band = hover->geometry().adjusted(-8, 0, 8, 0);
      for (const QRect& r : rects) {
        EXPECT_TRUE(band.contains(r)) << "the top bar repainted beyond the read-out at " << r.x() << ","
                                      << r.y() << " " << r.width() << "x" << r.height();
      }
      continue;
    }
    EXPECT_LE(rects.size(), 2u) << qPrintable(id) << " repainted at every move";
  }
  ASSERT_FALSE(watch.canvas_at.empty());
  for (const QRect& r : watch.canvas_at) {
    EXPECT_LT(r.width() * r.height(), canvas->width() * canvas->height() / 2)
        << "a move repainted the canvas at " << r.x() << "," << r.y() << " " << r.width() << "x"
        << r.height();
  }
  EXPECT_EQ(stale_canvas_pixels(v, canvas), 0);
  picker_test::press_button(1, false);
  ASSERT_TRUE(wait_for([&] { return !m.drag.has_value(); }));
}

// The arrow under the pointer is the one the release places: with each head
// the editor offers, what the drag shows and what is placed cover the same
// pixels, head and all.
TEST_F(CanvasGesturesX11, AnArrowBeingDrawnShowsTheHeadThePlacedArrowHas) {
  using orvel_app::OverlayArrowHead;
  ShotAnnotateView* v = open_placed(flat_shot(600, 400, 235, 235, 235));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(wait_for([&] { return v->composes_done() >= 1 && !m.compose_running; }));
  ASSERT_TRUE(choose(v, AnnotateTool::Arrow, "shot-tool-arrow"));
  const QPoint from = at(v, 0.15f, 0.5f), to = at(v, 0.45f, 0.5f);
  const QRect around = QRect(from, to).normalized().adjusted(-40, -40, 40, 40);
  const QImage before = grab_screen(around);
  // Pixels the arrow changed, as a mask over `around`.
  const auto marked = [&](const QImage& now) {
    std::vector<bool> out(size_t(around.width()) * size_t(around.height()));
    for (int y = 0; y < around.height(); ++y) {
      for (int x = 0; x < around.width(); ++x) {
        const QRgb a = before.pixel(x, y), b = now.pixel(x, y);
        out[size_t(y) * size_t(around.width()) + size_t(x)] =
            std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) >
            90;
      }
    }
    return out;
  };
  for (const OverlayArrowHead head :
       {OverlayArrowHead::Taper, OverlayArrowHead::Filled, OverlayArrowHead::Open}) {
    SCOPED_TRACE(static_cast<int>(head));
    m.style.arrow_head = head;
    picker_test::move_pointer(from.x(), from.y());
    QTest::qWait(30);
    picker_test::press_button(1, true);
    ASSERT_TRUE(wait_for([&] { return m.drag.has_value(); }));
    for (int i = 1; i <= 6; ++i) {
      picker_test::move_pointer(from.x() + (to.x() - from.x()) * i / 6, to.y());
      QTest::qWait(20);
    }
    picker_test::sync_server();
    QTest::qWait(150);
    const std::vector<bool> live = marked(grab_screen(around));
    picker_test::press_button(1, false);
    ASSERT_TRUE(wait_for([&] { return !m.drag && m.doc.layers().size() == 1 && !m.compose_running; }));
    ASSERT_EQ(m.doc.layers()[0].layer.arrow_head, head);
    // Without the placed arrow's handles.
    m.clear_selection();
    m.mark(orvel_app::annotate::kDirtyAll);
    m.notify();
    QTest::qWait(150);
    const std::vector<bool> placed = marked(grab_screen(around));
    size_t either = 0, one = 0;
    for (size_t i = 0; i < live.size(); ++i) {
      either += live[i] || placed[i];
      one += live[i] != placed[i];
    }
    ASSERT_GT(either, 100u);
    EXPECT_LT(one * 5, either) << one << " of " << either
                               << " pixels differ between the drawn and placed arrow";
    // Start again on a clean picture.
    ASSERT_TRUE(activate(v));
    chord("z");
    ASSERT_TRUE(wait_for([&] { return m.doc.layers().empty() && !m.compose_running; }));
  }
}

TEST_F(CanvasGesturesX11, AClickThatEndsTheTypingStartsNothingElse) {
  ShotAnnotateView* v = open_placed(pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(choose(v, AnnotateTool::Text, "shot-tool-text"));
  ASSERT_TRUE(click_until(at(v, 0.2f, 0.3f), [&] { return m.text_edit.has_value(); }));
  ASSERT_TRUE(type_text("Hello"));
  ASSERT_TRUE(wait_for([&] { return m.text_edit && m.text_edit->text == "Hello"; }));
  // The click elsewhere commits "Hello" and opens no second layer.
  click(at(v, 0.6f, 0.7f));
  ASSERT_TRUE(wait_for([&] { return !m.text_edit; }));
  QTest::qWait(200);
  EXPECT_FALSE(m.text_edit) << "the click only ended the typing";
  ASSERT_EQ(m.doc.layers().size(), 1u);
  EXPECT_EQ(orvel_app::shot_annotate::unwrap_overlay_soft_breaks(m.doc.layers()[0].layer.content().text),
            "Hello");
  EXPECT_EQ(m.undo_stack.size(), 1u) << "one entry for the whole text layer";

  // A stray click that types nothing leaves neither a layer nor an entry.
  ASSERT_TRUE(click_until(at(v, 0.6f, 0.7f), [&] { return m.text_edit.has_value(); }));
  click(at(v, 0.3f, 0.8f));
  ASSERT_TRUE(wait_for([&] { return !m.text_edit; }));
  EXPECT_EQ(m.doc.layers().size(), 1u);
  EXPECT_EQ(m.undo_stack.size(), 1u);

  // Escape after typing into a new layer takes the layer back.
  ASSERT_TRUE(click_until(at(v, 0.6f, 0.7f), [&] { return m.text_edit.has_value(); }));
  ASSERT_TRUE(type_text("World"));
  ASSERT_TRUE(wait_for([&] { return m.text_edit && m.text_edit->text == "World"; }));
  picker_test::tap("Escape");
  ASSERT_TRUE(wait_for([&] { return !m.text_edit; }));
  EXPECT_EQ(m.doc.layers().size(), 1u) << "no empty layer is left";
  EXPECT_EQ(m.undo_stack.size(), 1u);
}

TEST_F(CanvasGesturesX11, ACropDraggedFromBesideThePictureKeepsOnlyThePicture) {
  // A picture smaller than the canvas, so that there is room beside it.
  ShotAnnotateView* v = open_placed(flat_shot(600, 400, 30, 160, 90));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(choose(v, AnnotateTool::Crop, "shot-tool-crop"));
  // Beside the picture on both sides: a tiny rectangle is no crop at all.
  drag(v, at(v, 1.01f, 0.4f), at(v, 1.04f, 0.6f));
  ASSERT_TRUE(wait_for([&] { return !m.drag; }));
  EXPECT_FLOAT_EQ(m.crop_rect.w, 1.0f) << "the crop still keeps the whole picture";
  EXPECT_FLOAT_EQ(m.crop_rect.h, 1.0f);
  // From above and left of the picture to its middle.
  drag(v, at(v, -0.04f, -0.04f), at(v, 0.5f, 0.5f));
  ASSERT_TRUE(wait_for([&] { return !m.drag && m.crop_active; }));
  EXPECT_FLOAT_EQ(m.crop_rect.x, 0.0f);
  EXPECT_FLOAT_EQ(m.crop_rect.y, 0.0f);
  EXPECT_LE(m.crop_rect.x + m.crop_rect.w, 1.0f);
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-crop-confirm"); }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-crop-confirm"), [&] { return m.shot.width < 600; }));
  EXPECT_NEAR(static_cast<int>(m.shot.width), 300, 8);
  EXPECT_NEAR(static_cast<int>(m.shot.height), 200, 8);
  const QImage png = copied(v);
  ASSERT_EQ(png.size(), QSize(static_cast<int>(m.shot.width), static_cast<int>(m.shot.height)));
  EXPECT_EQ(png.pixel(0, 0), qRgba(30, 160, 90, 255)) << "no see-through border";
  EXPECT_EQ(png.pixel(png.width() - 1, png.height() - 1), qRgba(30, 160, 90, 255));
}

TEST_F(CanvasGesturesX11, APressBesideTheOpenPresetMenuOnlyClosesIt) {
  ShotAnnotateView* v = open_placed(pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(choose(v, AnnotateTool::Step, "shot-tool-step"));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-bg-preset"), [&] { return m.bg_panel.preset_menu_open; }));
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-bg-preset-dismiss"); }));
  click(at(v, 0.3f, 0.5f));
  ASSERT_TRUE(wait_for([&] { return !m.bg_panel.preset_menu_open; }));
  QTest::qWait(200);
  EXPECT_TRUE(m.doc.layers().empty()) << "the press placed no step";
  EXPECT_FALSE(shown(v, u"shot-bg-preset-dismiss"));
  // The next press draws again.
  click(at(v, 0.3f, 0.5f));
  EXPECT_TRUE(wait_for([&] { return m.doc.layers().size() == 1; }));
}

TEST_F(CanvasGesturesX11, TheWindowsChordsActWhileTheCropFieldHasTheKeyboard) {
  ShotAnnotateView* v = open_placed(pattern_shot(600, 400));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(choose(v, AnnotateTool::Crop, "shot-tool-crop"));
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-crop-size"); }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-crop-size"), [&] { return m.open_menu == 7; }));
  ASSERT_TRUE(wait_for([&] { return shown(v, u"shot-crop-dim-w"); }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-crop-dim-w"), [&] { return m.crop_size_text.has_value(); }));
  chord("s");
  QPointer<QFileDialog> panel;
  ASSERT_TRUE(wait_for([&] {
    panel = v->window()->findChild<QFileDialog*>("shot-save-panel");
    return panel && panel->isVisible();
  })) << "Ctrl+S asks where to save, also from the crop field";
  QMetaObject::invokeMethod(panel.data(), &QFileDialog::reject, Qt::QueuedConnection);
  ASSERT_TRUE(wait_for([&] { return !m.output_busy && (!panel || !panel->isVisible()); }));
}

}  // namespace
