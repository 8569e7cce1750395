// The area pickers on a real X server with two monitors, driven through
// XTest: what is dragged is what is handed over, to the pixel, on either
// display; keys move and resize the box by their steps; the loupe reads the
// pixel under the pointer; and nothing stays grabbed afterwards.
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <array>
#include <cstdlib>
#include <memory>
#include <utility>

#include "picker_x11_fixture.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/native/x11.hpp"
#include "ui/windows/shot_area_picker/picker_session.hpp"

namespace {

using namespace orvel_ui::windows;
using picker_test::RecordingHost;

class AreaPickerX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { picker_test::start_environment(); }

  void SetUp() override {
    host_.settings_.screenshot.picker_dwell_ms = 0;  // no pause menu unless a test wants one
    host_.on_close = [this] {
      if (session_) session_->close();
    };
  }
  void TearDown() override {
    session_.reset();
    picker_test::wait_for([] { return !picker_test::pointer_grabbed_by_someone(); });
  }

  void open(ShotPickMode mode = ShotPickMode::Capture, std::optional<InitialBox> initial = std::nullopt,
            std::optional<AfterCaptureAction> action = std::nullopt) {
    session_ = std::make_unique<ShotAreaPickerSession>(host_, mode, initial, true, action);
    ASSERT_EQ(session_->views().size(), 2u);
    ASSERT_TRUE(picker_test::wait_for([&] {
      for (ShotAreaPickerView* v : session_->views()) {
        if (!v->has_still()) return false;
      }
      return session_->grab().pointer_held() && session_->grab().keyboard_held();
    })) << "every picker should get its still and the grab should be taken";
  }

  ShotAreaPickerView* view_at(int global_x) {
    for (ShotAreaPickerView* v : session_->views()) {
      if (v->window()->geometry().contains(global_x, 10)) return v;
    }
    return nullptr;
  }

  void drag(int x0, int y0, int x1, int y1) {
    picker_test::move_pointer(x0, y0);
    ShotAreaPickerView* v = view_at(x0);
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(picker_test::wait_for(
        [&] { return v->hover() && v->hover()->toPoint() == v->mapFromGlobal(QPoint(x0, y0)); }));
    picker_test::press_button(1, true);
    ASSERT_TRUE(picker_test::wait_for([&] { return v->dragging(); }));
    for (int i = 1; i <= 4; ++i) picker_test::move_pointer(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
    ASSERT_TRUE(picker_test::wait_for(
        [&] { return v->sel_end() && v->sel_end()->toPoint() == v->mapFromGlobal(QPoint(x1, y1)); }));
    picker_test::press_button(1, false);
  }

  RecordingHost host_;
  std::unique_ptr<ShotAreaPickerSession> session_;
};

TEST_F(AreaPickerX11, DragOnEitherDisplayHandsOverExactlyTheDraggedPixels) {
  struct Case {
    int x0, y0, x1, y1;
    PickRect expected;
  };
  // Left to right on the first display; bottom-right to top-left on the second;
  // and from one display onto the other.
  const Case cases[] = {{100, 120, 400, 300, {100, 120, 300, 180}},
                        {picker_test::kMonitorW + 500,
                         600,
                         picker_test::kMonitorW + 260,
                         410,
                         {picker_test::kMonitorW + 260, 410, 240, 190}},
                        // Across both displays, either way: both stills joined, whole.
                        {picker_test::kMonitorW - 380,
                         200,
                         picker_test::kMonitorW + 420,
                         600,
                         {picker_test::kMonitorW - 380, 200, 800, 400}},
                        {picker_test::kMonitorW + 300,
                         650,
                         picker_test::kMonitorW - 500,
                         150,
                         {picker_test::kMonitorW - 500, 150, 800, 500}}};
  for (const Case& c : cases) {
    host_.selections.clear();
    open();
    drag(c.x0, c.y0, c.x1, c.y1);
    ASSERT_TRUE(picker_test::wait_for([&] { return host_.selections.size() == 1 && !session_->open(); }));
    const auto& sel = host_.selections.front();
    EXPECT_EQ(sel.mode, ShotPickMode::Capture);
    const auto* area = std::get_if<orvel_capture::LiveSource::Area>(&sel.target.value);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ((PickRect{area->x, area->y, area->width, area->height}), c.expected);
    ASSERT_TRUE(sel.crop.has_value());
    picker_test::expect_pattern(*sel.crop, c.expected);
    EXPECT_EQ(host_.settings_.screenshot.last_area, c.expected);
    EXPECT_EQ(sel.action, AfterCaptureAction::Annotate);
    EXPECT_TRUE(picker_test::wait_for([] { return !picker_test::pointer_grabbed_by_someone(); }));
  }
}

// Releasing a box asks for the annotator only where the opener asked for
// nothing: a link's action=pin or action=copy is what its capture does.
TEST_F(AreaPickerX11, AReleaseKeepsTheActionTheOpenerAskedFor) {
  const std::optional<AfterCaptureAction> cases[][2] = {
      {std::nullopt, AfterCaptureAction::Annotate},
      {AfterCaptureAction::Pin, AfterCaptureAction::Pin},
      {AfterCaptureAction::Copy, AfterCaptureAction::Copy},
      {AfterCaptureAction::Save, AfterCaptureAction::Save},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0] ? static_cast<int>(*c[0]) : -1);
    host_.selections.clear();
    open(ShotPickMode::Capture, std::nullopt, c[0]);
    drag(300, 250, 520, 420);
    ASSERT_TRUE(picker_test::wait_for([&] { return host_.selections.size() == 1 && !session_->open(); }));
    EXPECT_EQ(host_.selections.front().action, c[1]);
    EXPECT_TRUE(picker_test::wait_for([] { return !picker_test::pointer_grabbed_by_someone(); }));
  }
}

TEST_F(AreaPickerX11, TheSizeLabelLiesWholeOnOneScreenWhereverTheBoxReaches) {
  struct Case {
    int x0, y0, x1, y1;
  };
  const int W = picker_test::kMonitorW, H = picker_test::kMonitorH;
  // Across the edge between the screens either way, and boxes touching the
  // outer edges of the first and the second screen.
  const Case cases[] = {{W - 30, 200, W + 420, 600},
                        {W + 300, 650, W - 500, 150},
                        {W + 20, 300, W - 400, 100},
                        {0, 0, 300, 200},
                        {2 * W - 1, H - 1, 2 * W - 40, H - 30}};
  for (const Case& c : cases) {
    open();
    ShotAreaPickerView* v = view_at(c.x0);
    ASSERT_NE(v, nullptr);
    picker_test::move_pointer(c.x0, c.y0);
    ASSERT_TRUE(picker_test::wait_for(
        [&] { return v->hover() && v->hover()->toPoint() == v->mapFromGlobal(QPoint(c.x0, c.y0)); }));
    picker_test::press_button(1, true);
    ASSERT_TRUE(picker_test::wait_for([&] { return v->dragging(); }));
    for (int i = 1; i <= 4; ++i) {
      picker_test::move_pointer(c.x0 + (c.x1 - c.x0) * i / 4, c.y0 + (c.y1 - c.y0) * i / 4);
    }
    ASSERT_TRUE(picker_test::wait_for(
        [&] { return v->sel_end() && v->sel_end()->toPoint() == v->mapFromGlobal(QPoint(c.x1, c.y1)); }));
    const std::optional<QRectF> label = v->element_rect("shot-size-readout");
    ASSERT_TRUE(label.has_value());
    // The picker of the screen where the drag began draws the label: it lies
    // whole inside that picker, and so on that screen alone.
    EXPECT_TRUE(QRectF(v->rect()).contains(*label))
        << "label at " << label->x() << "," << label->y() << " for a drag from " << c.x0;
    const QRectF global = label->translated(QPointF(v->mapToGlobal(QPoint(0, 0))));
    int screens_touched = 0;
    for (ShotAreaPickerView* s : session_->views()) {
      if (QRectF(s->window()->geometry()).intersects(global)) ++screens_touched;
    }
    EXPECT_EQ(screens_touched, 1) << "label at " << global.x() << "," << global.y() << " for a drag from "
                                  << c.x0;
    // The label stays at the box: beside its top edge, over the part on its screen.
    const QRectF b = v->element_rect("shot-selection")->translated(QPointF(v->mapToGlobal(QPoint(0, 0))));
    EXPECT_LE(global.left(), std::max(b.left(), v->window()->geometry().left() + 4.0));
    EXPECT_LT(global.left(), b.right());
    picker_test::press_button(1, false);
    ASSERT_TRUE(picker_test::wait_for([&] { return !session_->open(); }));
    host_.selections.clear();
  }
}

TEST_F(AreaPickerX11, AFastDragLeavesNoDimmedBandsInsideTheBox) {
  open();
  ShotAreaPickerView* v = view_at(100);
  ASSERT_NE(v, nullptr);
  picker_test::move_pointer(100, 100);
  ASSERT_TRUE(picker_test::wait_for(
      [&] { return v->hover() && v->hover()->toPoint() == v->mapFromGlobal(QPoint(100, 100)); }));
  picker_test::press_button(1, true);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->dragging(); }));
  // Steps far wider than the frame's band, each painted before the next.
  for (int x = 250; x <= 850; x += 150) {
    picker_test::move_pointer(x, 500);
    ASSERT_TRUE(picker_test::wait_for(
        [&] { return v->sel_end() && v->sel_end()->toPoint() == v->mapFromGlobal(QPoint(x, 500)); }));
    picker_test::wait_for([] { return false; }, std::chrono::milliseconds(60));
  }
  // Between two frames of the drag, a spot that was dimmed outside the box
  // and is now inside it: it must show the still under the box's light tint.
  const auto window = orvel_ui::native::x11::window_of(v->window());
  ASSERT_TRUE(window);
  const QPoint spot = v->mapFrom(v->window(), QPoint(0, 0)) + QPoint(280, 300);
  const auto tinted = [](int still, int fill) { return (still * (255 - 26) + fill * 26) / 255; };
  const uint32_t p = picker_test::pattern_rgb(280, 300);
  const int want[3] = {tinted(int(p >> 16 & 255), 91), tinted(int(p >> 8 & 255), 140),
                       tinted(int(p & 255), 255)};
  xcb_connection_t* c = orvel_ui::native::x11::connection();
  int got[3] = {-1, -1, -1};
  const bool ok = picker_test::wait_for(
      [&] {
        xcb_get_image_reply_t* img =
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, *window, int16_t(spot.x()),
                                              int16_t(spot.y()), 1, 1, ~0u),
                                nullptr);
        if (img == nullptr) return false;
        const uint8_t* d = xcb_get_image_data(img);
        got[0] = d[2];
        got[1] = d[1];
        got[2] = d[0];
        std::free(img);
        for (int k = 0; k < 3; ++k)
          if (std::abs(got[k] - want[k]) > 3) return false;
        return true;
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(ok) << "got " << got[0] << "," << got[1] << "," << got[2] << " want " << want[0] << ","
                  << want[1] << "," << want[2];
  picker_test::press_button(1, false);
}

TEST_F(AreaPickerX11, AClickWithoutADragKeepsThePickerOpenAndAsksForNothing) {
  open();
  picker_test::move_pointer(300, 300);
  picker_test::press_button(1, true);
  picker_test::press_button(1, false);
  ShotAreaPickerView* v = view_at(300);
  ASSERT_TRUE(picker_test::wait_for([&] { return !v->dragging(); }));
  EXPECT_TRUE(session_->open());
  EXPECT_FALSE(v->sel_start().has_value());
  EXPECT_TRUE(host_.selections.empty());
  EXPECT_FALSE(v->after_capture().has_value());
}

TEST_F(AreaPickerX11, EscapeClosesEveryPickerAndTheKeyboardGoesBackToOtherWindows) {
  picker_test::KeyWindow other;
  other.focus();
  open();
  picker_test::move_pointer(picker_test::kMonitorW + 100, 100);
  picker_test::tap("Escape");
  ASSERT_TRUE(picker_test::wait_for([&] { return !session_->open(); }));
  EXPECT_EQ(host_.closes, 1);
  EXPECT_TRUE(host_.selections.empty());
  EXPECT_FALSE(picker_test::pointer_grabbed_by_someone());
  EXPECT_FALSE(picker_test::keyboard_grabbed_by_someone());
  other.focus();
  picker_test::tap("a");
  EXPECT_TRUE(other.wait_key_press()) << "a key after the pickers closed should reach the focused window";
}

// The pickers of one session after another: each shows the whole screen as
// it is when it opens, not a frame or a hole left from the last one, answers
// the keyboard, and leaves no window of its own on the screen once it closes.
TEST_F(AreaPickerX11, EachOpeningShowsTheScreenOfItsMomentAndLeavesNoWindowBehind) {
  xcb_connection_t* c = orvel_ui::native::x11::connection();
  const auto pixel_at = [c](xcb_window_t w, QPoint at) -> std::optional<std::array<int, 3>> {
    xcb_get_image_reply_t* img = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, int16_t(at.x()), int16_t(at.y()), 1, 1, ~0u),
        nullptr);
    if (img == nullptr) return std::nullopt;
    const uint8_t* d = xcb_get_image_data(img);
    std::array<int, 3> rgb{d[2], d[1], d[0]};
    std::free(img);
    return rgb;
  };
  const auto mapped = [c](xcb_window_t w) {
    auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return viewable;
  };
  // Under no box, the still shows under a 40 % black dim.
  const auto dimmed = [](uint32_t rgb) {
    return std::array<int, 3>{int(rgb >> 16 & 255) * 153 / 255, int(rgb >> 8 & 255) * 153 / 255,
                              int(rgb & 255) * 153 / 255};
  };
  std::array<int, 3> last{};
  const auto shows = [&](xcb_window_t w, QPoint at, std::array<int, 3> want) {
    return picker_test::wait_for([&] {
      const auto got = pixel_at(w, at);
      if (!got) return false;
      last = *got;
      for (int k = 0; k < 3; ++k)
        if (std::abs((*got)[k] - want[k]) > 3) return false;
      return true;
    });
  };
  const QPoint spot(500, 350);
  std::vector<xcb_window_t> seen;
  xcb_window_t white = XCB_WINDOW_NONE;
  for (int round = 0; round < 2; ++round) {
    open();
    ShotAreaPickerView* v = view_at(spot.x());
    ASSERT_NE(v, nullptr);
    const auto window = orvel_ui::native::x11::window_of(v->window());
    ASSERT_TRUE(window);
    seen.push_back(*window);
    const QPoint in_window = v->window()->mapFromGlobal(spot);
    EXPECT_TRUE(shows(*window, in_window,
                      dimmed(round == 0 ? picker_test::pattern_rgb(spot.x(), spot.y()) : 0xffffffu)))
        << "round " << round << ": the picker should show the screen as it was when it opened; it shows "
        << last[0] << "," << last[1] << "," << last[2];
    // The first closes while a capture shows the live screen through a hole in it.
    if (round == 0) {
      v->set_box_from_capture_rect(spot.x() - 50, spot.y() - 50, 100, 100);
      v->set_capturing(true);
    }
    picker_test::move_pointer(spot.x(), spot.y());
    picker_test::tap("Escape");
    ASSERT_TRUE(picker_test::wait_for([&] { return !session_->open(); })) << "round " << round;
    for (xcb_window_t w : seen) {
      EXPECT_TRUE(picker_test::wait_for([&] { return !mapped(w); }))
          << "round " << round << ": a picker window stayed on the screen";
    }
    // The screen changes before the next opening: a white window over the spot.
    if (white == XCB_WINDOW_NONE) {
      xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
      white = xcb_generate_id(c);
      const uint32_t values[] = {screen->white_pixel, 1};
      xcb_create_window(c, XCB_COPY_FROM_PARENT, white, screen->root, 300, 200, 400, 300, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                        XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
      xcb_map_window(c, white);
      ASSERT_TRUE(picker_test::wait_for([&] { return mapped(white); }));
    }
  }
  xcb_destroy_window(c, white);
  xcb_flush(c);
}

// A screenshot picker opened while another picking session holds the
// monitors (the record pickers during a countdown) stays cancellable when
// that session ends first, as the record pickers do when the take starts.
TEST_F(AreaPickerX11, EscapeStillClosesThePickersAfterAnEarlierSessionEnds) {
  picker_monitors::hold();  // the record pickers' session
  open();
  picker_monitors::release();  // the take starts: the record pickers close
  EXPECT_TRUE(picker_monitors::active.load());
  picker_test::move_pointer(picker_test::kMonitorW + 100, 100);
  picker_test::tap("Escape");
  ASSERT_TRUE(picker_test::wait_for([&] { return !session_->open(); }));
  EXPECT_EQ(host_.closes, 1);
  EXPECT_FALSE(picker_monitors::active.load());
  EXPECT_EQ(picker_monitors::holders(), 0);
}

TEST_F(AreaPickerX11, ArrowsMoveAFixedBoxAndShiftArrowsResizeAGrabbedEdgeByTheirSteps) {
  open(ShotPickMode::Capture, InitialBox{PickRect{200, 200, 100, 80}, true, false});
  ShotAreaPickerView* v = view_at(200);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->fixed_box() && v->selection_rect(); }));
  picker_test::move_pointer(600, 600);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->hover().has_value(); }));
  // One key at a time, each waited for: the key loop takes one nudge per turn.
  const auto step = [&](const char* key, bool shift, PickRect want) {
    if (shift) picker_test::key("Shift_L", true);
    picker_test::tap(key);
    if (shift) picker_test::key("Shift_L", false);
    EXPECT_TRUE(picker_test::wait_for([&] {
      return orvel_ui::native::PICKER_NUDGE.load() == 0 && v->selection_rect() == want;
    })) << key
        << ": box at " << v->selection_rect()->x << "," << v->selection_rect()->y << " "
        << v->selection_rect()->width;
  };
  step("Right", false, {208, 200, 100, 80});
  step("Down", false, {208, 208, 100, 80});
  step("Left", true, {207, 208, 100, 80});
  // Grab the right edge (x = 307) and widen it: 8 then 1.
  picker_test::move_pointer(307, 240);
  picker_test::press_button(1, true);
  picker_test::press_button(1, false);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->grabbed_edge() == shot_area_picker::BoxEdge::Right; }));
  step("Right", false, {207, 208, 108, 80});
  step("Right", true, {207, 208, 109, 80});
  step("Up", false, {207, 208, 109, 80});  // across the edge: nothing
  picker_test::tap("Return");
  ASSERT_TRUE(picker_test::wait_for([&] { return host_.selections.size() == 1; }));
  const auto* area = std::get_if<orvel_capture::LiveSource::Area>(&host_.selections.front().target.value);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ((PickRect{area->x, area->y, area->width, area->height}), (PickRect{207, 208, 109, 80}));
  picker_test::expect_pattern(*host_.selections.front().crop, PickRect{207, 208, 109, 80});
}

TEST_F(AreaPickerX11, TheLoupeReadsThePixelUnderThePointerInEachFormatAndCCopiesIt) {
  open();
  const int gx = picker_test::kMonitorW + 321, gy = 456;
  picker_test::move_pointer(gx, gy);
  ShotAreaPickerView* v = view_at(gx);
  const uint32_t rgb = picker_test::pattern_rgb(gx, gy);
  const int r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  const std::string expect_rgb = shot_area_picker::color_text(shot_area_picker::ColorFormat::Rgb, r, g, b);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->loupe_color_text().toStdString() == expect_rgb; }))
      << v->loupe_color_text().toStdString() << " vs " << expect_rgb;
  EXPECT_EQ(v->loupe_position_text(), QString("%1, %2").arg(gx).arg(gy));
  for (auto f : {shot_area_picker::ColorFormat::Hex, shot_area_picker::ColorFormat::Hsl}) {
    // A Shift press as the 16 ms poll reads it: held for several ticks, one switch.
    v->poll_tick(true);
    v->poll_tick(true);
    v->poll_tick(false);
    ASSERT_EQ(v->color_format(), f);
    const std::string want = shot_area_picker::color_text(f, r, g, b);
    ASSERT_TRUE(picker_test::wait_for([&] { return v->loupe_color_text().toStdString() == want; }));
  }
  picker_test::tap("c");
  ASSERT_TRUE(picker_test::wait_for([&] { return v->loupe_copied_shown(); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            shot_area_picker::color_text(shot_area_picker::ColorFormat::Hsl, r, g, b));
  EXPECT_TRUE(picker_test::wait_for([&] { return !v->loupe_copied_shown(); }))
      << "the copied note should give way to the hint again";
}

TEST_F(AreaPickerX11, RestingDuringADragOpensThePauseMenuAndItsLetterCapturesWithoutTheAnnotator) {
  host_.settings_.screenshot.picker_dwell_ms = 500;
  open(ShotPickMode::Capture, std::nullopt, AfterCaptureAction::Annotate);  // the opener's choice
  ShotAreaPickerView* v = view_at(300);
  picker_test::move_pointer(300, 250);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->hover().has_value(); }));
  picker_test::press_button(1, true);
  picker_test::move_pointer(500, 400);
  picker_test::move_pointer(620, 480);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->menu_page() == shot_dwell::MenuPage::Main; }))
      << "resting on the box should open the menu";
  ASSERT_TRUE(v->element_rect("dwell-now").has_value());
  picker_test::press_button(1, false);
  ASSERT_TRUE(picker_test::wait_for([&] { return !v->dragging(); }));
  EXPECT_TRUE(v->selection_done()) << "a release with the menu open keeps the box";
  EXPECT_TRUE(host_.selections.empty());
  picker_test::tap("c");
  ASSERT_TRUE(picker_test::wait_for([&] { return host_.selections.size() == 1; }));
  EXPECT_FALSE(host_.selections.front().action.has_value()) << "capture now asks for the default handling";
  const auto* area = std::get_if<orvel_capture::LiveSource::Area>(&host_.selections.front().target.value);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ((PickRect{area->x, area->y, area->width, area->height}), (PickRect{300, 250, 320, 230}));
}

// A chip acts on its press; the release of that press belongs to it, not to
// the row under it: the pencil opens the fixed-size form and nothing else.
TEST_F(AreaPickerX11, APressOnAPauseMenuChipIsNotAlsoAClickOnItsRow) {
  host_.settings_.screenshot.picker_dwell_ms = 500;
  open();
  ShotAreaPickerView* v = view_at(300);
  picker_test::move_pointer(300, 250);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->hover().has_value(); }));
  picker_test::press_button(1, true);
  picker_test::move_pointer(500, 400);
  picker_test::move_pointer(620, 480);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->menu_page() == shot_dwell::MenuPage::Main; }));
  picker_test::press_button(1, false);
  ASSERT_TRUE(picker_test::wait_for([&] { return !v->dragging(); }));
  const auto chip = v->element_rect("dwell-fixed-edit");
  ASSERT_TRUE(chip.has_value());
  const QPoint at = v->mapToGlobal(chip->center().toPoint());
  picker_test::move_pointer(at.x(), at.y());
  // Over the menu its rows take the moves; the picker's hover stays.
  picker_test::wait_for([] { return false; }, std::chrono::milliseconds(200));
  picker_test::press_button(1, true);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->fixed_editor().has_value(); }))
      << "the pencil opens the form";
  picker_test::press_button(1, false);
  picker_test::sync_server();
  picker_test::wait_for([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(v->fixed_editor().has_value());
  EXPECT_FALSE(v->fixed_box()) << "the release must not run the row (the default fixed size)";
  // The form covers the picker: no loupe read-out shows through it.
  v->repaint();
  EXPECT_FALSE(v->element_rect("shot-loupe").has_value());
  EXPECT_EQ(v->selection_rect(), (PickRect{300, 250, 320, 230}));
  EXPECT_TRUE(host_.selections.empty());
}

// Escape steps back before it cancels: a grabbed edge first, then the box,
// and only with no box left the whole pick; a box being dragged goes too.
TEST_F(AreaPickerX11, EscapeLetsGoOfTheEdgeThenTheBoxAndOnlyThenCancels) {
  open(ShotPickMode::Capture, InitialBox{PickRect{200, 200, 100, 80}, true, false});
  ShotAreaPickerView* v = view_at(200);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->fixed_box() && v->selection_rect(); }));
  picker_test::move_pointer(307, 240);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->hover().has_value(); }));
  picker_test::press_button(1, true);
  picker_test::press_button(1, false);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->grabbed_edge().has_value(); }));
  // The hint is laid out when the picker paints, after the click.
  EXPECT_TRUE(picker_test::wait_for([&] {
    return v->hint_text() == orvel_ui::i18n::t("shot-picker-edge-hint");
  })) << v->hint_text().toStdString();
  picker_test::tap("Escape");
  ASSERT_TRUE(picker_test::wait_for([&] { return !v->grabbed_edge().has_value(); }));
  EXPECT_TRUE(v->selection_rect().has_value()) << "the first Escape lets go of the edge only";
  picker_test::tap("Escape");
  ASSERT_TRUE(picker_test::wait_for([&] { return !v->selection_rect().has_value(); }));
  EXPECT_TRUE(session_->open());

  // A box being dragged: Escape drops it and the release captures nothing.
  picker_test::move_pointer(400, 300);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->hover() && v->hover()->toPoint() == QPoint(400, 300); }));
  picker_test::press_button(1, true);
  picker_test::move_pointer(500, 380);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->dragging() && v->selection_rect(); }));
  picker_test::tap("Escape");
  ASSERT_TRUE(picker_test::wait_for([&] { return !v->selection_rect().has_value(); }));
  picker_test::press_button(1, false);
  picker_test::sync_server();
  EXPECT_TRUE(session_->open());
  EXPECT_TRUE(host_.selections.empty());

  picker_test::tap("Escape");
  ASSERT_TRUE(picker_test::wait_for([&] { return !session_->open(); })) << "with no box Escape cancels";
  EXPECT_TRUE(host_.selections.empty());
}

// Arrow presses faster than the key loop turns are each a nudge, in order.
TEST_F(AreaPickerX11, ArrowPressesInAQuickBurstAreEachANudge) {
  open(ShotPickMode::Capture, InitialBox{PickRect{200, 200, 100, 80}, true, false});
  ShotAreaPickerView* v = view_at(200);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->fixed_box() && v->selection_rect(); }));
  picker_test::move_pointer(600, 600);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->hover().has_value(); }));
  for (const char* key : {"Right", "Right", "Right", "Down", "Down", "Left"}) picker_test::tap(key);
  EXPECT_TRUE(picker_test::wait_for([&] {
    return v->selection_rect() == PickRect{216, 216, 100, 80};
  })) << "box at "
      << v->selection_rect()->x << "," << v->selection_rect()->y;
}

// The window's pixels as the X server holds them.
QImage window_pixels(ShotAreaPickerView* v) {
  const auto window = orvel_ui::native::x11::window_of(v->window());
  if (!window) return {};
  xcb_connection_t* c = orvel_ui::native::x11::connection();
  const QSize sz = v->window()->size();
  xcb_get_image_reply_t* img =
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, *window, 0, 0, uint16_t(sz.width()),
                                        uint16_t(sz.height()), ~0u),
                          nullptr);
  if (img == nullptr) return {};
  QImage out(xcb_get_image_data(img), sz.width(), sz.height(), QImage::Format_RGB32);
  out = out.copy();
  std::free(img);
  return out;
}

// How many pixels of the picker's window differ from what a full repaint
// shows, and where; the window is repainted whole on the way.
std::pair<int, QRect> stale_pixels(ShotAreaPickerView* v) {
  picker_test::wait_for([] { return false; }, std::chrono::milliseconds(200));
  const QImage moved = window_pixels(v);
  if (moved.isNull()) return {-1, {}};
  v->window()->repaint();
  picker_test::wait_for([] { return false; }, std::chrono::milliseconds(200));
  const QImage full = window_pixels(v);
  if (full.size() != moved.size()) return {-1, {}};
  int stale = 0;
  QRect where;
  for (int y = 0; y < full.height(); ++y) {
    for (int x = 0; x < full.width(); ++x) {
      if ((moved.pixel(x, y) & 0xFFFFFF) != (full.pixel(x, y) & 0xFFFFFF)) {
        ++stale;
        where |= QRect(x, y, 1, 1);
      }
    }
  }
  return {stale, where};
}

TEST_F(AreaPickerX11, PointerMovesWithThePauseMenuOpenLeaveWhatAFullRepaintShows) {
  host_.settings_.screenshot.picker_dwell_ms = 500;
  open();
  ShotAreaPickerView* v = view_at(300);
  const auto walk = [&](std::initializer_list<QPoint> path) {
    for (const QPoint& q : path) {
      picker_test::move_pointer(q.x(), q.y());
      // Over the menu its rows take the moves, and the picker's hover stays.
      const QWidget* menu = v->findChild<QWidget*>("shot-dwell-menu");
      const bool on_menu =
          !v->dragging() && menu && menu->isVisible() && menu->geometry().contains(v->mapFromGlobal(q));
      if (!on_menu) {
        ASSERT_TRUE(picker_test::wait_for([&] {
          return v->hover() && v->hover()->toPoint() == v->mapFromGlobal(q);
        })) << q.x()
            << "," << q.y();
      }
      picker_test::wait_for([] { return false; }, std::chrono::milliseconds(40));
    }
  };
  const auto expect_clean = [&](const char* when) {
    const auto [stale, where] = stale_pixels(v);
    EXPECT_EQ(stale, 0) << when << ": pixels differing from a full repaint, within " << where.x() << ","
                        << where.y() << " " << where.width() << "x" << where.height();
  };
  picker_test::move_pointer(300, 250);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->hover().has_value(); }));
  picker_test::press_button(1, true);
  picker_test::move_pointer(500, 400);
  picker_test::move_pointer(620, 480);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->menu_page() == shot_dwell::MenuPage::Main; }));
  // Still held: small moves keep the menu and the box as they are.
  walk({{630, 490}, {610, 470}, {635, 485}, {622, 482}});
  expect_clean("small moves during the drag");
  picker_test::press_button(1, false);
  ASSERT_TRUE(picker_test::wait_for([&] { return !v->dragging(); }));
  // Across the box, its edges, the menu's rows and the open screen, in
  // steps both small and large.
  walk({{640, 500},
        {700, 540},
        {760, 600},
        {700, 650},
        {640, 700},
        {620, 470},
        {615, 400},
        {625, 300},
        {450, 255},
        {450, 245},
        {300, 350},
        {200, 600},
        {900, 200},
        {1000, 700},
        {650, 520},
        {680, 560},
        {720, 610},
        {20, 20},
        {640, 490}});
  ASSERT_EQ(v->menu_page(), shot_dwell::MenuPage::Main) << "the moves should leave the menu open";
  expect_clean("moves after the release");
  // A chip's tooltip over the picker, then gone again.
  const auto axis = v->element_rect("dwell-scroll-axis");
  ASSERT_TRUE(axis);
  const QPoint a = v->mapToGlobal(axis->center().toPoint());
  walk({a});
  picker_test::wait_for([] { return false; }, std::chrono::milliseconds(1500));
  walk({{a.x() + 300, a.y() + 100}, {640, 500}});
  picker_test::wait_for([] { return false; }, std::chrono::milliseconds(500));
  expect_clean("a tooltip shown and hidden");
  // Another page of the menu, smaller than the first.
  const auto chip = v->element_rect("dwell-delay-secs");
  ASSERT_TRUE(chip);
  const QPoint c = v->mapToGlobal(chip->center().toPoint());
  walk({c});
  picker_test::press_button(1, true);
  picker_test::press_button(1, false);
  ASSERT_TRUE(picker_test::wait_for([&] { return v->menu_page() == shot_dwell::MenuPage::Delay; }));
  walk({{c.x() + 5, c.y() + 40}, {c.x() - 100, c.y() + 80}, {700, 700}, {300, 700}, {640, 500}});
  expect_clean("moves on the delay page");
}

TEST_F(AreaPickerX11, GrabsEndWhenThePickersOwnerGoesAwayWithoutClosingThem) {
  open();
  ASSERT_TRUE(picker_test::pointer_grabbed_by_someone());
  session_.reset();  // the owner is destroyed mid-pick
  EXPECT_FALSE(picker_test::pointer_grabbed_by_someone());
  EXPECT_FALSE(picker_test::keyboard_grabbed_by_someone());
  EXPECT_FALSE(picker_monitors::active.load());
}

// A tall monitor and a smaller one right of it. While a drag crosses from
// one onto the other, each draws its part of the box: the still under the
// box's tint inside it, the dim around it. Read from the screen mid-drag.
class AreaPickerOnUnequalMonitorsX11 : public AreaPickerX11 {
 protected:
  static void SetUpTestSuite() { picker_test::start_environment(picker_test::Layout::SecondSmallerRight); }
};

TEST_F(AreaPickerOnUnequalMonitorsX11, ADragAcrossBothMonitorsIsDrawnOnEach) {
  const int W = picker_test::kMonitorW;
  struct Case {
    const char* name;
    QPoint from, to;
    // Points on the other monitor than the drag began on, inside the box and
    // beside it, clear of the loupe at the pointer.
    QPoint inside, outside;
  };
  const Case cases[] = {
      {"onto the smaller monitor", {W - 200, 150}, {W + 300, 450}, {W + 150, 300}, {W + 150, 540}},
      {"back onto the larger one", {W + 500, 100}, {W - 400, 400}, {W - 200, 250}, {W - 200, 720}},
      {"below the smaller monitor's bottom", {W + 300, 450}, {W - 300, 750}, {W - 40, 480}, {W - 450, 700}},
  };
  const auto tinted = [](int still, int fill) { return (still * (255 - 26) + fill * 26) / 255; };
  const auto near = [](const QColor& got, const std::array<int, 3>& want) {
    return std::abs(got.red() - want[0]) <= 3 && std::abs(got.green() - want[1]) <= 3 &&
           std::abs(got.blue() - want[2]) <= 3;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    ShotAreaPickerView* v = view_at(c.from.x());
    ASSERT_NE(v, nullptr);
    picker_test::move_pointer(c.from.x(), c.from.y());
    ASSERT_TRUE(picker_test::wait_for(
        [&] { return v->hover() && v->hover()->toPoint() == v->mapFromGlobal(c.from); }));
    picker_test::press_button(1, true);
    ASSERT_TRUE(picker_test::wait_for([&] { return v->dragging(); }));
    for (int i = 1; i <= 4; ++i)
      picker_test::move_pointer(c.from.x() + (c.to.x() - c.from.x()) * i / 4,
                                c.from.y() + (c.to.y() - c.from.y()) * i / 4);
    ASSERT_TRUE(picker_test::wait_for(
        [&] { return v->sel_end() && v->sel_end()->toPoint() == v->mapFromGlobal(c.to); }));

    const uint32_t in = picker_test::pattern_rgb(c.inside.x(), c.inside.y());
    const std::array<int, 3> want_in{tinted(int(in >> 16 & 255), 91), tinted(int(in >> 8 & 255), 140),
                                     tinted(int(in & 255), 255)};
    const uint32_t out = picker_test::pattern_rgb(c.outside.x(), c.outside.y());
    const auto dimmed = [](int still) { return int(std::lround(still * 0.4)); };
    const std::array<int, 3> want_out{dimmed(int(out >> 16 & 255)), dimmed(int(out >> 8 & 255)),
                                      dimmed(int(out & 255))};
    QColor got_in, got_out;
    EXPECT_TRUE(picker_test::wait_for(
        [&] {
          got_in = picker_test::screen_colour(c.inside);
          got_out = picker_test::screen_colour(c.outside);
          return near(got_in, want_in) && near(got_out, want_out);
        },
        std::chrono::seconds(10)))
        << "inside the box " << got_in.name().toStdString() << ", want " << want_in[0] << "," << want_in[1]
        << "," << want_in[2] << "; beside it " << got_out.name().toStdString() << ", want " << want_out[0]
        << "," << want_out[1] << "," << want_out[2];
    picker_test::press_button(1, false);
    ASSERT_TRUE(picker_test::wait_for([&] { return host_.selections.size() == 1 && !session_->open(); }));
    host_.selections.clear();
  }
}

}  // namespace
