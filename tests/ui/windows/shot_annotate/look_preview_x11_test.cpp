// The canvas picture of a real editor under openbox, as the screen shows it:
// a watermark typed into the watermark tab through XTest appears on the
// canvas as it does in the outputs, and on a shot with a background an
// arrow drawn on the canvas is drawn onto the composed background without
// composing it again. While a look slider is held the picture is composed
// at the size the canvas shows, and at the display image's again once it is
// let go, and the panel shows each motion's value; each move of a drag shows
// on the screen.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/annotate/look_handlers.hpp"
#include "ui/windows/shot_annotate/canvas.hpp"
#include "ui/windows/shot_annotate/editor_x11_fixture.hpp"
#include "ui/windows/shot_annotate/floating.hpp"
#include "ui/windows/shot_annotate/look_preview.hpp"
#include "ui/windows/shot_annotate/side_panel.hpp"

namespace {

using namespace orvel_ui::windows;
using namespace orvel_app::annotate;
using picker_test::wait_for;
using namespace editor_test;

constexpr uint8_t kGrey = 40;

class LookPreviewX11 : public editor_test::EditorX11Fixture {
 protected:
  // The shot's part of the screen once the picture is settled.
  static QImage shown_shot(ShotAnnotateView* v) {
    EditorModel& m = v->model();
    if (!wait_for([&] { return !m.compose_dirty && !m.compose_running && m.compose_preview; })) return {};
    QTest::qWait(200);
    const QPoint a = at(v, 0.05f, 0.05f);
    const QPoint b = at(v, 0.95f, 0.95f);
    return grab_screen(QRect(a, QSize(b.x() - a.x(), b.y() - a.y()))).convertToFormat(QImage::Format_ARGB32);
  }

  // The Background tab's first slider (Padding), scrolled into view and
  // held by the pointer a third along it; none when it never shows or the
  // press does not take it.
  struct Held {
    QWidget* slider = nullptr;
    QPoint at;  // where the pointer holds it, on the screen
  };
  static std::optional<Held> hold_padding_slider(ShotAnnotateView* v) {
    EditorModel& m = v->model();
    if (!click_until(centre_of(v, u"props-tab0"), [&] {
          return v->side_panel().shown() == shot_annotate::SidePanel::Content::Background;
        }))
      return std::nullopt;
    Held held;
    if (!wait_for([&] {
          held.slider = v->findChild<QWidget*>("shot-bg-slider-0");
          return held.slider && held.slider->isVisible() && held.slider->width() > 100;
        }))
      return std::nullopt;
    v->findChild<QScrollArea*>("shot-props-scroll")->ensureWidgetVisible(held.slider, 10, 40);
    QTest::qWait(50);
    held.at = held.slider->mapToGlobal(QPoint(held.slider->width() / 3, held.slider->height() / 2));
    picker_test::move_pointer(held.at.x(), held.at.y());
    QTest::qWait(30);
    picker_test::press_button(1, true);
    if (!wait_for([&] { return m.bg_panel.slider_drag.has_value(); })) return std::nullopt;
    return held;
  }

  static int differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        const QRgb p = a.pixel(x, y);
        const QRgb q = b.pixel(x, y);
        n += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) >
             30;
      }
    }
    return n;
  }
};

TEST_F(LookPreviewX11, ATypedWatermarkShowsOnTheCanvas) {
  ShotAnnotateView* v = open_placed(grey_shot(600, 400, kGrey));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  const QImage before = shown_shot(v);
  ASSERT_FALSE(before.isNull());

  ASSERT_TRUE(click_until(centre_of(v, u"props-tab3"), [&] { return m.props_tab == PropsTab::Watermark; }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-watermark-field"), [&] { return m.watermark_editing; }));
  ASSERT_TRUE(type_text("GLIMARA PREVIEW"));
  ASSERT_TRUE(wait_for([&] { return m.look.watermark && m.look.watermark->text == "GLIMARA PREVIEW"; }));
  picker_test::tap("Return");
  picker_test::sync_server();
  ASSERT_TRUE(wait_for([&] { return !m.watermark_editing; }));

  // The tiled text in white at the default opacity lightens the grey shot
  // in many places, on screen as in the picture the canvas holds.
  const QImage after = shown_shot(v);
  ASSERT_FALSE(after.isNull());
  EXPECT_GT(differing(before, after), 500);
  size_t lighter = 0;
  m.compose_preview->fill();
  const auto& px = *m.compose_preview->pixels;
  for (size_t i = 0; i + 4 <= px.size(); i += 4) lighter += px[i + 2] > kGrey + 20;
  EXPECT_GT(lighter, 500u);
}

TEST_F(LookPreviewX11, AnArrowOnAShotWithABackgroundIsDrawnOntoTheComposedBackground) {
  ShotAnnotateView* v = open_placed(grey_shot(600, 400, kGrey));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  choose_fill(m, orvel_app::BackgroundFill::Solid);
  // The fill shows first at the canvas's size, then at the display image's:
  // the background is baked once for each.
  ASSERT_TRUE(wait_for([&] {
    return m.compose_preview && m.compose_preview->inset && !m.compose_running && !m.compose_dirty;
  }));
  const uint64_t bakes = shot_annotate::preview_caches_of(*v)->bakes();
  ASSERT_GE(bakes, 1u);
  const QImage before = shown_shot(v);
  ASSERT_FALSE(before.isNull());

  ASSERT_TRUE(click_until(centre_of(v, u"shot-tool-arrow"), [&] { return m.tool == AnnotateTool::Arrow; }));
  drag(v, at(v, 0.2f, 0.3f), at(v, 0.7f, 0.6f));
  ASSERT_TRUE(wait_for([&] { return m.doc.layers().size() == 1 && !m.drag; }));

  const QImage after = shown_shot(v);
  ASSERT_FALSE(after.isNull());
  EXPECT_GT(differing(before, after), 100) << "the arrow is on screen";
  EXPECT_EQ(shot_annotate::preview_caches_of(*v)->bakes(), bakes) << "the background was not composed again";
}

// The regions the canvas was asked to paint, as it paints them.
class PaintRegions : public QObject {
 public:
  explicit PaintRegions(QWidget* w) : w_(w) { w->installEventFilter(this); }
  ~PaintRegions() override { w_->removeEventFilter(this); }
  std::vector<QRect> rects;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(e)->region().boundingRect());
    return false;
  }

 private:
  QWidget* w_;
};

TEST_F(LookPreviewX11, AHeldSliderComposesAtTheCanvasSizeAndTheReleaseAtTheDisplaySize) {
  // A shot larger than the canvas: its display image is 1600 wide.
  ShotAnnotateView* v = open_placed(grey_shot(3000, 2000, kGrey));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  choose_fill(m, orvel_app::BackgroundFill::Solid);
  ASSERT_TRUE(wait_for([&] {
    return m.compose_preview && m.compose_preview->inset && !m.compose_running && !m.compose_dirty;
  }));
  const uint32_t full_width = m.compose_preview->size.width;
  ASSERT_GT(full_width, static_cast<uint32_t>(canvas->width()));
  const std::optional<Held> held = hold_padding_slider(v);
  ASSERT_TRUE(held);
  QWidget* slider = held->slider;
  const QPoint p = held->at;
  picker_test::move_pointer(p.x() + 30, p.y());
  // Held: the picture fits the canvas, the card where the look puts it.
  const auto fits = [&] {
    if (!m.compose_preview || m.compose_running || m.compose_dirty) return false;
    const PixelSize s = m.compose_preview->size;
    return s.width <= static_cast<uint32_t>(canvas->width()) &&
           s.height <= static_cast<uint32_t>(canvas->height()) &&
           (s.width + 2 >= static_cast<uint32_t>(canvas->width()) ||
            s.height + 2 >= static_cast<uint32_t>(canvas->height()));
  };
  EXPECT_TRUE(wait_for(fits)) << m.compose_preview->size.width << "x" << m.compose_preview->size.height;
  ASSERT_TRUE(m.compose_preview->inset);
  EXPECT_NEAR(m.compose_preview->inset->x, m.look.background->padding, 0.03f);
  // The panel follows the held slider too, once each picture is shown: the
  // value above the track changes with the next motion.
  const QRect value(slider->mapToGlobal(QPoint(0, -28)), QSize(slider->width(), 18));
  QImage held_value;
  ASSERT_TRUE(wait_for([&] {
    const QImage now = grab_screen(value);
    const bool same = now == held_value;
    held_value = now;
    return same && !m.compose_running && !m.compose_dirty;
  }));
  // Where the screen shows the knob's middle (its light fill across the
  // track's row), in slider pixels; -1 when it shows none.
  const auto knob_on_screen = [&] {
    const QRect row(slider->mapToGlobal(QPoint(0, slider->height() / 2)), QSize(slider->width(), 1));
    const QImage px = grab_screen(row).convertToFormat(QImage::Format_RGB32);
    const QColor fill = shot_annotate::EditorPalette::current().on_accent;
    int sum = 0, n = 0;
    for (int x = 0; x < px.width(); ++x) {
      const QColor c = px.pixelColor(x, 0);
      if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) +
              std::abs(c.blue() - fill.blue()) <
          24)
        sum += x, ++n;
    }
    return n > 0 ? sum / n : -1;
  };
  auto* knob = dynamic_cast<shot_annotate::PanelSlider*>(slider);
  ASSERT_NE(knob, nullptr);
  const auto knob_where_held = [&] {
    const int at =
        std::clamp(static_cast<int>(std::lround(knob->fraction() * static_cast<float>(slider->width()))), 7,
                   slider->width() - 7);
    return std::abs(knob_on_screen() - at) <= 2;
  };
  const float before = knob->fraction();
  picker_test::move_pointer(p.x() + 70, p.y());
  EXPECT_TRUE(wait_for([&] { return m.bg_panel.slider_drag && grab_screen(value) != held_value; }))
      << "the panel kept the value of an earlier motion";
  // The knob shows with the picture of its motion, where the pointer holds it.
  EXPECT_GT(knob->fraction(), before);
  EXPECT_TRUE(wait_for([&] { return m.bg_panel.slider_drag && knob_where_held(); }))
      << "the knob shows at " << knob_on_screen() << " of " << slider->width();
  picker_test::press_button(1, false);
  // Let go: composed at the display image's size again.
  EXPECT_TRUE(wait_for([&] {
    return !m.bg_panel.slider_drag && !m.compose_running && !m.compose_dirty && m.compose_preview &&
           m.compose_preview->size.width > static_cast<uint32_t>(canvas->width());
  }));
}

// A shot smaller than the canvas shows its look unscaled: a held slider's
// frames show it just as large, and the release keeps it where it was.
TEST_F(LookPreviewX11, AHeldSliderOnASmallShotShowsItsLookAtTheSizeTheReleaseDoes) {
  ShotAnnotateView* v = open_placed(grey_shot(400, 300, kGrey));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  choose_fill(m, orvel_app::BackgroundFill::Solid);
  const auto settled = [&] {
    return m.compose_preview && m.compose_preview->inset && !m.compose_running && !m.compose_dirty;
  };
  ASSERT_TRUE(wait_for(settled));
  const std::optional<Held> held = hold_padding_slider(v);
  ASSERT_TRUE(held);
  const QPoint p = held->at;
  ASSERT_TRUE(m.look.background);
  const float before = m.look.background->padding;
  picker_test::move_pointer(p.x() + 40, p.y());
  // The motion's own picture, not one of the press's still settled when
  // the motion had not come in yet.
  const float padding = [&] {
    EXPECT_TRUE(wait_for([&] {
      return m.bg_panel.slider_drag && m.look.background && m.look.background->padding != before && settled();
    }));
    return m.look.background ? m.look.background->padding : 0.0f;
  }();
  const std::optional<ViewRect> while_held = m.image_view_rect();
  ASSERT_TRUE(while_held);
  picker_test::press_button(1, false);
  ASSERT_TRUE(wait_for([&] { return !m.bg_panel.slider_drag && settled(); }));
  ASSERT_FLOAT_EQ(m.look.background->padding, padding);
  const std::optional<ViewRect> released = m.image_view_rect();
  ASSERT_TRUE(released);
  EXPECT_NEAR(while_held->w, released->w, 1.0f);
  EXPECT_NEAR(while_held->h, released->h, 1.0f);
  EXPECT_NEAR(while_held->x, released->x, 1.0f);
  EXPECT_NEAR(while_held->y, released->y, 1.0f);
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  EXPECT_LT(released->w, static_cast<float>(canvas->width())) << "the look shows unscaled";
}

TEST_F(LookPreviewX11, AClickedFillShowsFirstAtTheCanvasSizeThenAtTheDisplaySize) {
  // A shot larger than the canvas: its display image is 1600 wide. The
  // Gradient chip clicked through XTest: the first picture after the click
  // fits the canvas, the last is composed at the display image's size.
  ShotAnnotateView* v = open_placed(grey_shot(3000, 2000, kGrey));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  auto* canvas = v->findChild<QWidget*>("shot-annotate-canvas");
  choose_fill(m, orvel_app::BackgroundFill::Solid);
  ASSERT_TRUE(wait_for([&] {
    return m.compose_preview && m.compose_preview->inset && !m.compose_running && !m.compose_dirty;
  }));
  ASSERT_TRUE(click_until(centre_of(v, u"props-tab0"), [&] {
    return v->side_panel().shown() == shot_annotate::SidePanel::Content::Background;
  }));
  QWidget* chip = nullptr;
  ASSERT_TRUE(wait_for([&] {
    chip = v->findChild<QWidget*>("chip-bg-fill-gradient");
    return chip && chip->isVisible();
  }));
  std::vector<PixelSize> installed;
  QObject::connect(v, &ShotAnnotateView::picture_installed, v,
                   [&] { installed.push_back(m.compose_preview->size); });
  const QPoint p = chip->mapToGlobal(chip->rect().center());
  picker_test::move_pointer(p.x(), p.y());
  QTest::qWait(30);
  picker_test::press_button(1, true);
  picker_test::press_button(1, false);
  ASSERT_TRUE(wait_for([&] {
    return m.look.background && m.look.background->fill == orvel_app::BackgroundFill::Gradient &&
           !m.compose_running && !m.compose_dirty && !installed.empty() &&
           installed.back().width > static_cast<uint32_t>(canvas->width());
  }));
  EXPECT_LE(installed.front().width, static_cast<uint32_t>(canvas->width()));
  EXPECT_LE(installed.front().height, static_cast<uint32_t>(canvas->height()));
}

TEST_F(LookPreviewX11, EachMoveOfADragShowsItsLayerOnTheScreen) {
  ShotAnnotateView* v = open_placed(grey_shot(1200, 800, kGrey));
  ASSERT_NE(v, nullptr);
  EditorModel& m = v->model();
  auto* canvas = v->findChild<shot_annotate::AnnotateCanvas*>("shot-annotate-canvas");
  ASSERT_NE(canvas, nullptr);
  // The status line is its own strip under the canvas, never over it.
  QWidget* status = v->findChild<QWidget*>("shot-annotate-status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->geometry(), QRect(canvas->x(), v->height() - shot_annotate::StatusLayer::kHeight,
                                      canvas->width(), shot_annotate::StatusLayer::kHeight));
  EXPECT_EQ(canvas->geometry().bottom() + 1, status->y());
  ASSERT_TRUE(wait_for([&] { return v->composes_done() >= 1 && !m.compose_running; }));
  ASSERT_TRUE(click_until(centre_of(v, u"shot-tool-arrow"), [&] { return m.tool == AnnotateTool::Arrow; }));
  const QPoint from = at(v, 0.2f, 0.3f);
  picker_test::move_pointer(from.x(), from.y());
  QTest::qWait(30);
  picker_test::press_button(1, true);
  ASSERT_TRUE(wait_for([&] { return m.drag.has_value(); }));
  picker_test::move_pointer(from.x() + 40, from.y() + 20);
  ASSERT_TRUE(wait_for([&] { return !m.compose_dirty && !m.compose_running; }));
  QTest::qWait(100);
  for (const QPoint to : {at(v, 0.5f, 0.4f), at(v, 0.6f, 0.6f)}) {
    const QRect tip(to - QPoint(5, 5), QSize(10, 10));
    const QImage before = grab_screen(tip);
    PaintRegions painted(canvas);
    const uint64_t frames = canvas->live_frames();
    picker_test::move_pointer(to.x(), to.y());
    ASSERT_TRUE(wait_for([&] { return canvas->live_frames() > frames; }));
    // The new tip is on the screen.
    EXPECT_TRUE(wait_for([&] { return grab_screen(tip) != before; }));
    ASSERT_FALSE(painted.rects.empty());
    const QRect local(canvas->mapFromGlobal(to), QSize(1, 1));
    QRect all;
    for (const QRect& r : painted.rects) all = all.united(r);
    EXPECT_TRUE(all.contains(local)) << "the tip is repainted";
  }
  picker_test::press_button(1, false);
  ASSERT_TRUE(wait_for([&] { return m.doc.layers().size() == 1 && !m.drag; }));
}

}  // namespace
