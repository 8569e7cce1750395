// The editor frame's own behaviour on a real view: the layer menu fades in
// each time it opens, and the opening shot and a capture appended to the
// canvas lose their dark or transparent border, the logical size following
// the shot's density.
#include <gtest/gtest.h>

#include <QtTest/QTest>

#include "ui/background.hpp"
#include "ui/widgets/chips.hpp"
#include "ui/windows/shot_annotate/editor_ui_fixture.hpp"
#include "ui/windows/shot_annotate/floating.hpp"
#include "ui/windows/shot_annotate/shot_annotate.hpp"

namespace {

using namespace orvel_ui;
using namespace orvel_ui::windows;
using namespace orvel_app::annotate;

// A w x h picture: a light inside, and a border `border` px wide in `edge`
// (BGRA).
CapturedShot framed(uint32_t w, uint32_t h, uint32_t border, std::array<uint8_t, 4> edge, double scale = 1) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      const bool outside = x < border || y < border || x >= w - border || y >= h - border;
      const std::array<uint8_t, 4> inside{200, static_cast<uint8_t>(x), static_cast<uint8_t>(y), 255};
      std::memcpy(p, (outside ? edge : inside).data(), 4);
    }
  CapturedShot s;
  s.pixels = share_pixels(std::move(px));
  s.width = w;
  s.height = h;
  s.rect = {0, 0, w / scale, h / scale};
  return s;
}

class EditorFrame : public editor_test::EditorUiFixture {
 protected:
  EditorFrame() : EditorUiFixture("editor-frame") {}
};

TEST_F(EditorFrame, TheLayerMenuFadesInEachTimeItOpens) {
  editor_test::SizedEditor v(state_.get(), framed(600, 400, 0, {}));
  v.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return v.model().display_image != nullptr; }, 20000));
  v.append_capture(framed(300, 200, 0, {}));
  EditorModel& m = v.model();
  ASSERT_EQ(m.captures.size(), 2u);

  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    m.open_layer_menu(LayerRowKind::Capture, 1, {300, 200});
    v.sync();
    auto* fade = v.findChild<widgets::FadeIn*>("shot-layer-menu-in");
    ASSERT_NE(fade, nullptr);
    ASSERT_TRUE(fade->isVisible());
    EXPECT_LT(fade->opacity(), 0.5) << "the menu starts faint";
    const QRect menu = *v.element_rect(u"shot-layer-menu");
    EXPECT_EQ(menu, QRect(300, 200, 148, 40));
    EXPECT_TRUE(fade->geometry().contains(menu)) << "the menu and its shadow fade together";
    ASSERT_TRUE(QTest::qWaitFor([&] { return fade->finished(); }, 5000));
    EXPECT_DOUBLE_EQ(fade->opacity(), 1.0);
    EXPECT_EQ(fade->offset(), 0.0);
    // The item acts once the menu is in: a capture row of a two-capture
    // canvas may be deleted.
    QWidget* del = find_element(&v, u"shot-layer-menu-del");
    ASSERT_NE(del, nullptr);
    EXPECT_EQ(del->mapTo(&v, QPoint(0, 0)), menu.topLeft() + QPoint(1, 6));
    m.close_layer_menu();
    v.sync();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(v.findChild<widgets::FadeIn*>("shot-layer-menu-in"), nullptr);
  }
}

TEST_F(EditorFrame, AnAppendedCaptureLosesItsDarkOrClearBorder) {
  struct Case {
    const char* name;
    CapturedShot added;
    uint32_t width, height;  // the pixels kept
    double rect_w, rect_h;   // the logical size that follows
  };
  const Case cases[] = {
      {"near-black border", framed(400, 300, 20, {8, 8, 8, 255}), 360, 260, 360, 260},
      {"transparent border", framed(400, 300, 10, {90, 90, 90, 0}), 380, 280, 380, 280},
      {"at twice the density", framed(400, 300, 20, {0, 0, 0, 255}, 2.0), 360, 260, 180, 130},
      {"nothing to trim", framed(400, 300, 0, {}), 400, 300, 400, 300},
      {"all dark", framed(400, 300, 180, {0, 0, 0, 255}), 400, 300, 400, 300},
      {"content under a tenth", framed(400, 300, 130, {0, 0, 0, 255}), 400, 300, 400, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShotAnnotateView v(state_.get(), framed(600, 400, 0, {}), 1, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.model().display_image != nullptr; }, 20000));
    EditorModel& m = v.model();
    v.append_capture(c.added);
    ASSERT_EQ(m.captures.size(), 2u);
    const orvel_app::CanvasCapture& added = m.captures.back();
    EXPECT_EQ(added.width, c.width);
    EXPECT_EQ(added.height, c.height);
    EXPECT_DOUBLE_EQ(added.capture_rect.width, c.rect_w);
    EXPECT_DOUBLE_EQ(added.capture_rect.height, c.rect_h);
    ASSERT_EQ(added.image->size(), size_t{c.width} * c.height * 4);
    // The first pixel kept is the content's top-left one.
    const uint32_t border = (c.added.width - c.width) / 2;
    const uint8_t* first = c.added.pixels->data() + (size_t{border} * c.added.width + border) * 4;
    EXPECT_EQ(std::memcmp(added.image->data(), first, 4), 0);
    m.undo();
    EXPECT_LT(m.captures.size(), 2u);
  }
}

// The shot an editor opens on is trimmed off the UI thread; prepared
// during the opening wait, the first frame already shows it trimmed. A
// reopened package keeps its base as it was saved.
TEST_F(EditorFrame, TheOpeningShotLosesItsDarkOrClearBorder) {
  struct Case {
    const char* name;
    CapturedShot shot;
    uint32_t width, height;  // the pixels kept
    double rect_w, rect_h;   // the logical size that follows
    PixelSize display;
  };
  const Case cases[] = {
      {"near-black border", framed(400, 300, 20, {8, 8, 8, 255}), 360, 260, 360, 260, {360, 260}},
      {"transparent border", framed(400, 300, 10, {90, 90, 90, 0}), 380, 280, 380, 280, {380, 280}},
      {"at twice the density", framed(400, 300, 20, {0, 0, 0, 255}, 2.0), 360, 260, 180, 130, {360, 260}},
      {"scaled for the display", framed(2000, 1200, 40, {0, 0, 0, 255}), 1920, 1120, 1920, 1120, {1600, 933}},
      {"nothing to trim", framed(400, 300, 0, {}), 400, 300, 400, 300, {400, 300}},
      {"content under a tenth", framed(400, 300, 130, {0, 0, 0, 255}), 400, 300, 400, 300, {400, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShotAnnotateView v(state_.get(), c.shot, 1, false);
    EditorModel& m = v.model();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m.display_image && m.display_size == c.display && m.shot.width == c.width; }, 20000));
    EXPECT_EQ(m.shot.height, c.height);
    EXPECT_DOUBLE_EQ(m.shot.rect.width, c.rect_w);
    EXPECT_DOUBLE_EQ(m.shot.rect.height, c.rect_h);
    ASSERT_EQ(m.captures.size(), 1u);
    EXPECT_EQ(m.captures[0].image, m.shot.pixels);
    EXPECT_EQ(m.captures[0].width, c.width);
    EXPECT_DOUBLE_EQ(m.captures[0].capture_rect.width, c.rect_w);
    // The first pixel kept is the content's top-left one.
    const uint32_t border = (c.shot.width - c.width) / 2;
    const uint8_t* first = c.shot.pixels->data() + (size_t{border} * c.shot.width + border) * 4;
    EXPECT_EQ(std::memcmp(m.shot.pixels->data(), first, 4), 0);
    // A revert of the crop comes back to the trimmed shot, not the border.
    EXPECT_EQ(m.initial_image, m.shot.pixels);
  }

  // Prepared during the opening wait: trimmed before the first frame.
  const CapturedShot bordered = framed(400, 300, 20, {0, 0, 0, 255});
  std::shared_ptr<const PreparedDisplay> prepared = prepare_display(bordered);
  ASSERT_NE(prepared, nullptr);
  prepared->result.wait();
  ShotAnnotateView early(state_.get(), bordered, 1, false, prepared);
  EXPECT_EQ(early.model().shot.width, 360u) << "no frame shows the border";
  EXPECT_EQ(early.model().display_size, (PixelSize{360, 260}));

  // A reopened package keeps its base.
  ShotAnnotateView reopened(state_.get(), bordered, 2, true);
  orvel_ui::work_pool().waitForDone(30000);
  QTest::qWait(50);
  EXPECT_EQ(reopened.model().shot.width, 400u);
  EXPECT_EQ(reopened.model().shot.pixels, bordered.pixels);
}

}  // namespace
