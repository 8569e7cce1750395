// The 3D and transform tabs in a real editor under openbox, driven by XTest:
// the look chips, a drag on each 3D slider (one undo entry per release, also
// when the button comes up off the track), a right drag on the canvas that
// moves the card, the canvas showing the tilted picture, the rotation and
// flip chips reaching the exported image, and the "Product" look's copy
// with its reflection under the card.
#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QScrollArea>
#include <cmath>

#include "app/annotate/look_edit.hpp"
#include "app/annotate/output.hpp"
#include "app/document/look_state.hpp"
#include "app/document/shot_3d.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/editor_x11_support.hpp"
#include "ui/windows/shot_annotate/outputs.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using orvel_app::Shot3dPreset;
using orvel_app::annotate::EditorModel;
using orvel_app::annotate::PropsTab;
using picker_test::wait_for;
using shot_annotate::SidePanel;

class LookTabsX11 : public editor_test::EditorX11Fixture {
 protected:
  // An editor that fits the 1200 px monitor, with `tab` shown.
  ShotAnnotateView* open_on(PropsTab tab, const char16_t* button, SidePanel::Content content) {
    ShotAnnotateView* v = open_editor(editor_test::pattern_shot(600, 400));
    if (!v) return nullptr;
    // Smaller first, then to the corner: openbox may still be placing the
    // new window, and the move is asked again until the server has it.
    v->window()->resize(1180, 760);
    if (!wait_for([&] { return v->width() == 1180; })) return nullptr;
    if (!editor_test::place_editor(v)) return nullptr;
    if (!click_until(centre_of(v, button), [&] { return v->model().props_tab == tab; })) return nullptr;
    if (!wait_for([&] { return v->side_panel().shown() == content; })) return nullptr;
    QTest::qWait(50);
    return v;
  }

  static void drag_buttons(int button, QPoint from, QPoint to, const std::function<bool()>& pressed) {
    picker_test::move_pointer(from.x() + 2, from.y());
    QTest::qWait(30);
    picker_test::move_pointer(from.x(), from.y());
    QTest::qWait(30);
    picker_test::press_button(button, true);
    wait_for(pressed, std::chrono::seconds(3));
    for (int i = 1; i <= 5; ++i) {
      const QPoint p = from + (to - from) * i / 5;
      picker_test::move_pointer(p.x(), p.y());
      QTest::qWait(20);
    }
    picker_test::sync_server();
    QTest::qWait(60);
    picker_test::press_button(button, false);
  }
};

TEST_F(LookTabsX11, LookChipsAndEverySliderCommitOnceAtTheRelease) {
  ShotAnnotateView* v = open_on(PropsTab::ThreeD, u"props-tab4", SidePanel::Content::ThreeD);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(
      click_until(centre_of(v, u"chip-d3-preset-overhead"), [&] { return m.look.shot3d.has_value(); }));
  EXPECT_EQ(m.look.shot3d->matching_preset(), Shot3dPreset::Overhead);
  ASSERT_EQ(m.undo_stack.size(), 1u);
  ASSERT_TRUE(
      click_until(centre_of(v, u"chip-d3-focal-tele"), [&] { return m.look.shot3d->focal_mm == 85.0f; }));
  EXPECT_EQ(m.undo_stack.size(), 2u);

  for (int i = 0; i < orvel_app::look::kShot3dSliders; ++i) {
    SCOPED_TRACE(i);
    const QString id = QStringLiteral("shot-d3-slider%1").arg(i);
    auto* slider = v->findChild<shot_annotate::PanelSlider*>(id);
    ASSERT_NE(slider, nullptr);
    // Scrolled into view inside the panel.
    auto* area = v->findChild<QScrollArea*>("shot-props-scroll");
    area->ensureWidgetVisible(slider, 0, 40);
    QTest::qWait(60);
    const QPoint left = slider->mapToGlobal(QPoint(slider->width() / 4, slider->height() / 2));
    // The fourth slider's button comes up far below its track.
    const int local_to = slider->width() * 3 / 4;
    const QPoint to = i == 3 ? slider->mapToGlobal(QPoint(local_to, slider->height() / 2 + 90))
                             : slider->mapToGlobal(QPoint(local_to, slider->height() / 2));
    const size_t entries = m.undo_stack.size();
    drag_buttons(1, left, to, [&] { return m.shot3d_slider_drag.has_value(); });
    ASSERT_TRUE(wait_for([&] { return !m.shot3d_slider_drag && m.undo_stack.size() == entries + 1; }))
        << "one entry at the release";
    const float want = orvel_app::look::shot3d_slider_value(i, slider->fraction_at(local_to));
    const orvel_app::Shot3d reached = orvel_app::look::with_shot3d_slider(*m.look.shot3d, i, want);
    EXPECT_EQ(*m.look.shot3d, reached.clamped());
  }
  // Undo steps back one slider at a time.
  const orvel_app::Shot3d before_last = *m.look.shot3d;
  m.undo();
  EXPECT_NE(*m.look.shot3d, before_last);
  EXPECT_EQ(m.look.shot3d->shadow, before_last.shadow) << "only the reflection went back";
}

TEST_F(LookTabsX11, AFirstSliderDragOnAFlatShotUndoesToNoTilt) {
  ShotAnnotateView* v = open_on(PropsTab::ThreeD, u"props-tab4", SidePanel::Content::ThreeD);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  auto* slider = v->findChild<shot_annotate::PanelSlider*>("shot-d3-slider0");
  ASSERT_NE(slider, nullptr);
  drag_buttons(1, slider->mapToGlobal(QPoint(slider->width() / 2, 12)),
               slider->mapToGlobal(QPoint(slider->width() - 4, 12)),
               [&] { return m.look.shot3d.has_value(); });
  ASSERT_TRUE(wait_for([&] { return !m.shot3d_slider_drag && m.undo_stack.size() == 1; }));
  EXPECT_GT(m.look.shot3d->yaw_deg, 40.0f);
  m.undo();
  EXPECT_FALSE(m.look.shot3d);
}

TEST_F(LookTabsX11, ARightDragAimsTheCardAndTheCanvasShowsItTilted) {
  ShotAnnotateView* v = open_on(PropsTab::ThreeD, u"props-tab4", SidePanel::Content::ThreeD);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(click_until(centre_of(v, u"chip-d3-preset-hero"), [&] { return m.look.shot3d.has_value(); }));
  ASSERT_TRUE(wait_for([&] {
    return m.compose_preview && m.compose_preview->quad && !m.compose_dirty && !m.compose_running;
  }));
  const size_t entries = m.undo_stack.size();
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  const QPoint centre = canvas->mapToGlobal(canvas->rect().center());
  drag_buttons(3, centre, centre + QPoint(100, -50), [&] { return m.drag3d.has_value(); });
  ASSERT_TRUE(wait_for([&] { return !m.drag3d && m.undo_stack.size() == entries + 1; }));
  EXPECT_NEAR(m.look.shot3d->offset_x, 0.12f, 0.002f);
  EXPECT_NEAR(m.look.shot3d->offset_y, 0.06f, 0.002f);
  EXPECT_FLOAT_EQ(m.look.shot3d->yaw_deg, 22.0f) << "a right drag moves, it does not turn";

  // The picture on screen is the tilted card: the shot's middle shows the
  // shot's pixel where the model maps it; the frame's corner is background.
  ASSERT_TRUE(wait_for([&] {
    return m.compose_preview && m.compose_preview->quad && !m.compose_dirty && !m.compose_running;
  }));
  QTest::qWait(200);
  const auto mid = m.image_to_view(0.55f, 0.55f);
  const QPoint at = canvas->mapToGlobal(QPoint(std::lround(mid.x), std::lround(mid.y)));
  const QImage shown =
      QGuiApplication::primaryScreen()->grabWindow(0, at.x() - 1, at.y() - 1, 3, 3).toImage();
  const auto* px = m.shot.pixels->data() + (size_t(0.55f * 400) * 600 + size_t(0.55f * 600)) * 4;
  const QRgb got = shown.pixel(1, 1);
  EXPECT_LT(std::abs(qRed(got) - px[2]) + std::abs(qGreen(got) - px[1]) + std::abs(qBlue(got) - px[0]), 40);
  const auto frame = m.image_view_rect();
  ASSERT_TRUE(frame);
  const QPoint corner = v->mapToGlobal(QPoint(std::lround(frame->x + 3), std::lround(frame->y + 3)));
  const QRgb c =
      QGuiApplication::primaryScreen()->grabWindow(0, corner.x(), corner.y(), 1, 1).toImage().pixel(0, 0);
  const uint8_t* tl = m.shot.pixels->data();
  EXPECT_GT(std::abs(qRed(c) - tl[2]) + std::abs(qGreen(c) - tl[1]) + std::abs(qBlue(c) - tl[0]), 40)
      << "the corner of the tilted picture is not the shot";
}

TEST_F(LookTabsX11, RotationSwapsTheExportedSidesAndFlipsMirrorIt) {
  ShotAnnotateView* v = open_on(PropsTab::Transform, u"props-tab2", SidePanel::Content::Transform);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(click_until(centre_of(v, u"shot-xform-rot-90"), [&] { return m.look.transform.rotate == 90; }));
  EXPECT_EQ(m.undo_stack.size(), 1u);
  click(centre_of(v, u"shot-xform-rot-90"));
  QTest::qWait(150);
  EXPECT_EQ(m.undo_stack.size(), 1u) << "the current rotation again changes nothing";
  auto out = orvel_app::annotate::compose_output(orvel_app::annotate::take_output_snapshot(m),
                                                 shot_annotate::look_functions());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 400u);
  EXPECT_EQ(out->height, 600u);
  // The canvas shows the turned picture too.
  ASSERT_TRUE(wait_for(
      [&] { return m.compose_preview && m.compose_preview->size.height > m.compose_preview->size.width; }));

  ASSERT_TRUE(click_until(centre_of(v, u"shot-xform-rot-0"), [&] { return m.look.transform.rotate == 0; }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-xform-flip-h"), [&] { return m.look.transform.flip_h; }));
  out = orvel_app::annotate::compose_output(orvel_app::annotate::take_output_snapshot(m),
                                            shot_annotate::look_functions());
  ASSERT_TRUE(out);
  ASSERT_EQ(out->width, 600u);
  // The exported top-left pixel is the shot's top-right one.
  const uint8_t* src = m.shot.pixels->data() + size_t{599} * 4;
  EXPECT_EQ(std::vector<uint8_t>(out->pixels.begin(), out->pixels.begin() + 4),
            std::vector<uint8_t>(src, src + 4));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-xform-flip-v"), [&] { return m.look.transform.flip_v; }));
  EXPECT_EQ(m.undo_stack.size(), 4u);
  m.undo();
  EXPECT_FALSE(m.look.transform.flip_v);
  EXPECT_TRUE(m.look.transform.flip_h);
}

TEST_F(LookTabsX11, LeavingThe3dTabDisarmsTheFocusPick) {
  ShotAnnotateView* v = open_on(PropsTab::ThreeD, u"props-tab4", SidePanel::Content::ThreeD);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(click_until(centre_of(v, u"d3-focus-pick"), [&] { return m.focus_pick; }));
  EXPECT_TRUE(m.look.shot3d) << "arming makes the starting tilt";
  EXPECT_TRUE(m.undo_stack.empty());
  ASSERT_TRUE(click_until(centre_of(v, u"props-tab2"), [&] { return m.props_tab == PropsTab::Transform; }));
  EXPECT_FALSE(m.focus_pick);
  ASSERT_TRUE(click_until(centre_of(v, u"props-tab4"), [&] { return m.props_tab == PropsTab::ThreeD; }));
  ASSERT_TRUE(click_until(centre_of(v, u"d3-focus-pick"), [&] { return m.focus_pick; }));
  // The next press on the capture sets the focus there, with one entry.
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  ASSERT_TRUE(wait_for([&] { return m.compose_preview && m.compose_preview->quad && !m.compose_running; }));
  const auto p = m.image_to_view(0.3f, 0.6f);
  click(canvas->mapToGlobal(QPoint(std::lround(p.x), std::lround(p.y))));
  ASSERT_TRUE(wait_for([&] { return !m.focus_pick; }));
  EXPECT_NEAR(m.look.shot3d->focus_x, 0.3f, 0.02f);
  EXPECT_NEAR(m.look.shot3d->focus_y, 0.6f, 0.02f);
  // The tilt the first arming left is a step of its own, the focus another.
  ASSERT_EQ(m.undo_stack.size(), 2u);
  m.undo();
  ASSERT_TRUE(m.look.shot3d);
  EXPECT_GT(std::abs(m.look.shot3d->focus_x - 0.3f), 0.02f)
      << "one undo takes back the focus, the tilt stays";
  m.undo();
  EXPECT_FALSE(m.look.shot3d) << "the first entry holds the state before the tilt was made";
}

// The "Product" look copied with Ctrl+C: its floor reflection lies under
// the card and leaves the card's own pixels as they are. Full reflection and
// no depth of field (whose blur would mix the two), set with the sliders.
TEST_F(LookTabsX11, TheProductLooksReflectionLiesOnlyUnderTheCard) {
  ShotAnnotateView* v = open_on(PropsTab::ThreeD, u"props-tab4", SidePanel::Content::ThreeD);
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  ASSERT_TRUE(click_until(centre_of(v, u"chip-d3-preset-hero"), [&] { return m.look.shot3d.has_value(); }));
  auto* area = v->findChild<QScrollArea*>("shot-props-scroll");
  for (const int i : {5, 7}) {  // aperture, reflection: both to the end of their track
    auto* slider = v->findChild<shot_annotate::PanelSlider*>(QStringLiteral("shot-d3-slider%1").arg(i));
    ASSERT_NE(slider, nullptr);
    area->ensureWidgetVisible(slider, 0, 40);
    QTest::qWait(60);
    const size_t entries = m.undo_stack.size();
    drag_buttons(1, slider->mapToGlobal(QPoint(slider->width() / 2, slider->height() / 2)),
                 slider->mapToGlobal(QPoint(slider->width() + 30, slider->height() / 2)),
                 [&] { return m.shot3d_slider_drag.has_value(); });
    ASSERT_TRUE(wait_for([&] { return !m.shot3d_slider_drag && m.undo_stack.size() == entries + 1; }));
  }
  ASSERT_EQ(m.look.shot3d->aperture, 16.0f);
  ASSERT_EQ(m.look.shot3d->reflection, 1.0f);
  ASSERT_TRUE(wait_for([&] {
    return m.compose_preview && m.compose_preview->quad && !m.compose_dirty && !m.compose_running;
  }));

  QGuiApplication::clipboard()->clear();
  editor_test::chord("c");
  QImage copied;
  ASSERT_TRUE(wait_for([&] { return !m.output_busy && !(copied = editor_test::clipboard_png()).isNull(); }));
  copied = copied.convertToFormat(QImage::Format_ARGB32);
  // The same look without its reflection.
  orvel_app::annotate::OutputSnapshot flat = orvel_app::annotate::take_output_snapshot(m);
  flat.shot3d->reflection = 0;
  const auto plain = orvel_app::annotate::compose_output(flat, shot_annotate::look_functions());
  ASSERT_TRUE(plain);
  ASSERT_EQ(copied.size(), QSize(int(plain->width), int(plain->height)));
  // The card's corners on the output, from the canvas picture's (fractions
  // of the picture).
  orvel_app::shot_3d::Quad quad = *m.compose_preview->quad;
  for (auto& p : quad) {
    p.x *= float(plain->width);
    p.y *= float(plain->height);
  }
  const auto on_card = [&](float x, float y) { return orvel_app::shot_3d::inverse_bilinear({x, y}, quad); };
  size_t card = 0, painted = 0, reflected = 0;
  for (uint32_t y = 0; y < plain->height; ++y) {
    for (uint32_t x = 0; x < plain->width; ++x) {
      const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
      const uint8_t* want = plain->pixels.data() + (size_t{y} * plain->width + x) * 4;
      const QRgb got = copied.pixel(int(x), int(y));
      const bool same =
          qBlue(got) == want[0] && qGreen(got) == want[1] && qRed(got) == want[2] && qAlpha(got) == want[3];
      // Two pixels in from every edge of the card: the copy is the look
      // without reflection there.
      if (on_card(cx - 2, cy - 2) && on_card(cx + 2, cy - 2) && on_card(cx - 2, cy + 2) &&
          on_card(cx + 2, cy + 2)) {
        ++card;
        painted += !same;
      } else if (!on_card(cx, cy) && cy > std::min(quad[2].y, quad[3].y)) {
        reflected += !same;
      }
    }
  }
  EXPECT_GT(card, plain->width * plain->height / 8);
  EXPECT_EQ(painted, 0u) << "card pixels the reflection changed";
  EXPECT_GT(reflected, card / 20) << "the reflection under the card";
}

}  // namespace
