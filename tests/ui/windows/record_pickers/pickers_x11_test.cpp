// The recording source pickers and the area guide frame on a real X server
// with two RandR monitors, openbox and XTest input: an area dragged out and
// recorded through the real recording session, the guide frame around it
// (drawn, click-through, left out of stills), the window picker following
// the pointer, the display picker, and cancelling without a trace in the
// settings. Each test runs in its own process and sets its own monitor
// layout; the layouts with the second monitor left of or above the primary
// one put the primary display away from the root's origin.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "capture/sources.hpp"
#include "capture/still.hpp"
#include "support/app_process.hpp"
#include "support/real_wiring.hpp"
#include "support/sandbox.hpp"
#include "ui/native/monitors.hpp"
#include "ui/native/x11.hpp"
#include "ui/shell/app_state.hpp"
#include "ui/windows/capture_control_bar/windows.hpp"
#include "ui/windows/flows/bar_switching.hpp"
#include "ui/windows/flows/flows.hpp"
#include "ui/windows/record_bar/record_bar.hpp"
#include "ui/windows/record_pickers/area_frame.hpp"
#include "ui/windows/record_pickers/area_picker.hpp"
#include "ui/windows/record_pickers/display_picker.hpp"
#include "ui/windows/record_pickers/picker_common.hpp"
#include "ui/windows/record_pickers/pickers.hpp"
#include "ui/windows/record_pickers/window_picker.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"

namespace {

using orvel_ui::WindowGroup;
using orvel_ui::WindowSlot;

namespace fs = std::filesystem;
namespace rp = orvel_ui::windows::record_pickers;
namespace settings = orvel_app::settings;
using namespace std::chrono_literals;
using orvel_ui::AppState;
using orvel_ui::RecordingPhase;
using picker_test::wait_for;
using settings::CaptureSourceKind;

// A client window of the test's own that notes the button presses it gets.
class ClickWindow {
 public:
  ClickWindow(int x, int y, int w, int h) {
    conn_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    window_ = xcb_generate_id(conn_);
    const uint32_t values[] = {s->white_pixel, 1, XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, s->root, int16_t(x), int16_t(y), uint16_t(w),
                      uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(conn_, window_);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }
  ~ClickWindow() {
    xcb_destroy_window(conn_, window_);
    xcb_disconnect(conn_);
  }
  bool wait_press(std::chrono::milliseconds timeout = 10s) {
    return wait_for(
        [&] {
          while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
            const bool press = (e->response_type & 0x7F) == XCB_BUTTON_PRESS;
            std::free(e);
            if (press) return true;
          }
          return false;
        },
        timeout);
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
};

// The screen's pixel (0xRRGGBB) at a root point, as the server shows it.
uint32_t screen_pixel(int x, int y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto* r = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, int16_t(x), int16_t(y), 1, 1, ~0u), nullptr);
  uint32_t px = 0;
  if (r && xcb_get_image_data_length(r) >= 4) std::memcpy(&px, xcb_get_image_data(r), 4);
  std::free(r);
  xcb_disconnect(c);
  return px & 0xFFFFFF;
}

bool reddish(uint32_t rgb) {
  const uint32_t r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
  return r > 180 && g < 120 && b < 120;
}

// A state for the picker flows, with its settings and recordings in a
// private home, the window functions installed.
class PickerFlows : public ::testing::Test {
 protected:
  void start(picker_test::Layout layout) {
    picker_test::start_environment(layout);
    dir_ = std::make_unique<test_support::TempDir>("recpick");
    test_support::set_env("HOME", dir_->path().string());
    test_support::set_env("XDG_CONFIG_HOME", (dir_->path() / "config").string());
    test_support::set_env("XDG_STATE_HOME", (dir_->path() / "state").string());
    settings::Settings s;
    s.advanced.recordings_folder = dir_->path() / "Recordings";
    fs::create_directories(*s.advanced.recordings_folder);
    s.recording.countdown_secs = 0;
    s.recording.sys_audio_mode = settings::SystemAudioMode::Off;
    s.recording.sys_audio = false;
    s.recording.hide_orvel = true;
    s.last_source = CaptureSourceKind::Display;
    ASSERT_TRUE(s.save());
    state_ = std::make_unique<AppState>(s, nullptr);
    orvel_ui::state::set_app_state(state_.get());
    ASSERT_EQ(state_->permissions.screen_recording, orvel_capture::PermissionStatus::Granted);
  }

  void TearDown() override {
    if (state_) rp::close_source_pickers(*state_);
    // A still still being taken would outlive the X server at exit.
    EXPECT_TRUE(wait_for([] { return rp::backdrops_in_flight() == 0; }));
  }

  // What settings.json holds now.
  static settings::Settings stored() { return settings::Settings::load(); }

  // XTest: a press-move-release drag between two root points.
  static void drag(QPoint from, QPoint to) {
    picker_test::move_pointer(from.x(), from.y());
    wait_for([] { return false; }, 60ms);
    picker_test::press_button(1, true);
    for (int i = 1; i <= 8; ++i) {
      const QPoint p = from + (to - from) * i / 8;
      picker_test::move_pointer(p.x(), p.y());
      wait_for([] { return false; }, 15ms);
    }
    picker_test::press_button(1, false);
  }

  static void click(QPoint at) {
    picker_test::move_pointer(at.x(), at.y());
    wait_for([] { return false; }, 60ms);
    picker_test::press_button(1, true);
    picker_test::press_button(1, false);
  }

  // Stops the take after `settle` and waits until its bundle is saved.
  // Call through ASSERT_NO_FATAL_FAILURE.
  void save_take(std::chrono::milliseconds settle) {
    AppState& s = *state_;
    bool saved = false;
    QObject waiting;
    QObject::connect(&s, &AppState::save_finished, &waiting, [&] { saved = true; });
    wait_for([] { return false; }, settle);
    s.fold_segment();
    s.begin_save();
    s.notify(orvel_ui::kAllStateChanges);
    ASSERT_TRUE(wait_for([&] { return saved; }, 60s));
    ASSERT_TRUE(s.take.reviewed()) << s.last_error.value_or("");
  }

  // Fails the calling test unless the RGB24 frame `raw`, `width` pixels
  // wide, shows at `at` the pattern of the global point `global`, within the
  // encoder's loss.
  static void expect_frame_pattern(const std::string& raw, int width, QPoint at, QPoint global,
                                   const char* note = "") {
    const uint32_t expect = picker_test::pattern_rgb(global.x(), global.y());
    const auto* got = reinterpret_cast<const uint8_t*>(raw.data()) + (size_t(at.y()) * width + at.x()) * 3;
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(int(got[ch]), int(expect >> (16 - 8 * ch) & 0xFF), 40)
          << "channel " << ch << " at " << at.x() << "," << at.y() << note;
    }
  }

  std::unique_ptr<test_support::TempDir> dir_;
  std::unique_ptr<AppState> state_;
  // The application's own wiring for the whole test.
  test_support::RealWiring wiring_;
};

// ---------------------------------------------------------------------------
// Area picker, guide frame and a real take

class AreaPickerTake : public PickerFlows {};

TEST_F(AreaPickerTake, DraggedAreaIsRecordedWithTheGuideAroundItOnAPrimaryRightOfTheSecond) {
  start(picker_test::Layout::SecondLeft);
  AppState& s = *state_;
  const QPoint p = picker_test::primary_origin();
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().topLeft(), p);

  // A window of another client under the left edge of the frame to come;
  // the rest of the area shows the fixture's pattern.
  ClickWindow under(p.x() + 70, p.y() + 210, 60, 80);

  rp::open_area_picker(s);
  auto* picker = qobject_cast<rp::AreaPickerView*>(
      s.registry.registered(WindowSlot::AreaPicker)
          ? s.registry.registered(WindowSlot::AreaPicker)->findChild<rp::AreaPickerView*>()
          : nullptr);
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(wait_for([&] { return picker->isVisible() && picker->window()->geometry().topLeft() == p; }))
      << "the area picker covers the primary display";
  // The drag below must find the overlay mapped and the grab taken, however
  // late a loaded machine shows them.
  ASSERT_TRUE(wait_for([&] {
    const QWindow* w = picker->window()->windowHandle();
    return w != nullptr && w->isExposed() && picker_test::pointer_grabbed_by_someone();
  }));
  EXPECT_EQ(stored().last_source, CaptureSourceKind::Display) << "opening alone stores nothing";

  // Too small first: Return keeps the picker open with the minimum-size error.
  drag(p + QPoint(150, 200), p + QPoint(250, 260));
  ASSERT_TRUE(wait_for([&] { return !picker->dragging() && picker->selection(); }));
  EXPECT_FALSE(picker->start_button()->isVisible());
  picker_test::tap("Return");
  ASSERT_TRUE(wait_for([&] { return s.last_error.has_value(); }));
  EXPECT_NE(s.last_error->find("160"), std::string::npos) << *s.last_error;
  EXPECT_TRUE(rp::source_pickers_open(s));
  // The bar lies under the picker: the message shows beside the drawn box,
  // where the user looks, on the screen.
  ASSERT_TRUE(picker->size_message_rect().has_value());
  EXPECT_EQ(picker->size_message().toStdString(), *s.last_error);
  const QRectF box = *picker->selection_view_rect();
  const QRectF chip = *picker->size_message_rect();
  EXPECT_NEAR(chip.center().x(), box.center().x(), 1) << "centred under the box";
  EXPECT_GT(chip.top(), box.bottom());
  EXPECT_LT(chip.top() - box.bottom(), 20) << "just under it";
  EXPECT_TRUE(QRectF(picker->rect()).contains(chip));
  const QColor warning = rp::qcol(rp::picker_palette(&s).warning);
  const QRect on_screen(picker->mapToGlobal(chip.topLeft().toPoint()), chip.size().toSize());
  const auto warning_pixels = [&] {
    // The screen's grab takes points of that screen, not global ones.
    QScreen* screen = QGuiApplication::screenAt(on_screen.center());
    if (screen == nullptr) return 0;
    const QPoint in_screen = on_screen.topLeft() - screen->geometry().topLeft();
    const QImage shown =
        screen->grabWindow(0, in_screen.x(), in_screen.y(), on_screen.width(), on_screen.height()).toImage();
    int n = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) {
        const QColor c = shown.pixelColor(x, y);
        n += std::abs(c.red() - warning.red()) + std::abs(c.green() - warning.green()) +
                 std::abs(c.blue() - warning.blue()) <
             60;
      }
    return n;
  };
  EXPECT_TRUE(wait_for([&] { return warning_pixels() > 40; }))
      << "the message's text is drawn there: " << warning_pixels() << " pixels of "
      << warning.name().toStdString();

  // Dragged up and left from the press: the same rectangle as down and right.
  drag(p + QPoint(500, 400), p + QPoint(100, 150));
  ASSERT_TRUE(wait_for([&] { return !picker->dragging() && picker->start_button()->isVisible(); }));
  EXPECT_FALSE(picker->size_message_rect().has_value()) << "a new press takes the message away";
  const settings::ScreenRect want{p.x() + 100, p.y() + 150, 400, 250};
  ASSERT_EQ(picker->selection(), want);
  s.last_error.reset();
  click(picker->start_button()->mapToGlobal(picker->start_button()->rect().center()));

  ASSERT_TRUE(wait_for(
      [&] {
        return s.take.phase() == RecordingPhase::Recording ||
               (s.take.phase() == RecordingPhase::Idle && s.last_error);
      },
      30s))
      << s.last_error.value_or("");
  ASSERT_EQ(s.take.phase(), RecordingPhase::Recording) << s.last_error.value_or("");
  EXPECT_EQ(s.settings->last_area, want) << "signed global points, not raised or shifted";
  EXPECT_EQ(stored().last_area, want);
  EXPECT_EQ(stored().last_source, CaptureSourceKind::Area);
  EXPECT_FALSE(rp::source_pickers_open(s));
  EXPECT_FALSE(picker_test::pointer_grabbed_by_someone()) << "the picker's grab ends with it";

  // The guide frame: 4 points outside the area on every side, drawn on screen.
  ASSERT_TRUE(wait_for([&] {
    return s.registry.registered(WindowSlot::AreaGuide) &&
           s.registry.registered(WindowSlot::AreaGuide)->isVisible();
  }));
  EXPECT_EQ(s.registry.registered(WindowSlot::AreaGuide)->geometry(),
            QRect(want.x - 4, want.y - 4, 408, 258));
  EXPECT_TRUE(s.registry.registered(WindowSlot::RecordBar)) << "the record bar took the capture bar's place";
  const QPoint border(want.x - 3, want.y + 100);
  ASSERT_TRUE(wait_for([&] { return reddish(screen_pixel(border.x(), border.y())); }))
      << std::hex << screen_pixel(border.x(), border.y());
  // Inside the frame the desktop stays visible.
  EXPECT_EQ(screen_pixel(want.x + 200, want.y + 120), picker_test::pattern_rgb(want.x + 200, want.y + 120))
      << "the desktop shows inside the frame";

  // Clicks on the frame reach the window beneath it.
  click(border);
  EXPECT_TRUE(under.wait_press()) << "the frame lets the click through";

  // A still of the frame's place shows what lies beneath, not the frame.
  orvel_capture::macos::snapshot::StillOptions opts;
  auto still = orvel_capture::macos::snapshot::capture_still(
      orvel_capture::LiveSource::Area{want.x - 4, want.y - 4, 408, 258}, opts);
  ASSERT_TRUE(still) << still.error().text();
  ASSERT_EQ(still->width, 408u);
  auto px = [&](uint32_t x, uint32_t y) {
    const uint8_t* b = &still->bgra[(size_t(y) * still->width + x) * 4];
    return uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
  };
  EXPECT_EQ(px(1, 104), 0xFFFFFFu) << std::hex << px(1, 104);
  EXPECT_EQ(px(200, 1), picker_test::pattern_rgb(want.x + 196, want.y - 3)) << std::hex << px(200, 1);

  // Stop: the take's movie has the area's size.
  ASSERT_NO_FATAL_FAILURE(save_take(800ms));
  EXPECT_FALSE(s.registry.registered(WindowSlot::AreaGuide)) << "the guide closes with the take";
  const fs::path movie = s.take.reviewed()->bundle / "screen.mov";
  const auto size =
      test_support::run_output({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=width,height", "-of", "csv=p=0", movie.string()});
  ASSERT_TRUE(size) << movie;
  EXPECT_EQ(*size, "400,250\n");

  // Its pixels are the pattern at that very place (a shifted or clamped
  // origin would show other colours), within the encoder's loss.
  const auto raw = test_support::run_output({"ffmpeg", "-v", "error", "-i", movie.string(), "-frames:v", "1",
                                             "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->size(), size_t(400) * 250 * 3);
  for (auto [rx, ry] : {std::pair{100, 30}, {200, 200}, {300, 240}, {380, 30}, {200, 120}}) {
    expect_frame_pattern(*raw, 400, QPoint(rx, ry), QPoint(want.x + rx, want.y + ry));
  }
}

// ---------------------------------------------------------------------------
// Window picker

class WindowPicker : public PickerFlows {};

TEST_F(WindowPicker, FollowsThePointerCancelsWithoutATraceAndCommitsThePointedWindow) {
  start(picker_test::Layout::SecondRight);
  AppState& s = *state_;
  s.settings.change_unwritten([&](orvel_app::settings::Settings& st) { st.recording.countdown_secs = 3; });
  picker_test::OtherWindow left(100, 100, 500, 400, "Left");
  picker_test::OtherWindow right(1400, 200, 400, 300, "Right");
  const std::string before = test_support::read_file(dir_->path() / "config" / "Glimara" / "settings.json");

  rp::open_window_picker(s);
  ASSERT_EQ(s.registry.list(WindowGroup::WindowPickers).size(), 2u);
  std::vector<rp::WindowPickerView*> views;
  for (auto& h : s.registry.list(WindowGroup::WindowPickers)) {
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->windowTitle().startsWith("Orvel Overlay ")) << h->windowTitle().toStdString();
    views.push_back(h->findChild<rp::WindowPickerView*>());
  }
  ASSERT_TRUE(wait_for([&] { return views[0]->isVisible() && views[1]->isVisible(); }));

  // Over the right window: both overlays agree; the one of its display outlines it.
  picker_test::move_pointer(1600, 350);
  ASSERT_TRUE(wait_for([&] {
    return views[0]->hovered() == right.id() && views[1]->hovered() == right.id();
  })) << right.describe();
  rp::WindowPickerView* second =
      views[0]->window()->geometry().x() == picker_test::kMonitorW ? views[0] : views[1];
  ASSERT_TRUE(second->highlight_rect());
  const orvel_capture::WindowInfo* info = nullptr;
  for (const auto& w : second->windows()) {
    if (w.id == right.id()) info = &w;
  }
  ASSERT_TRUE(info);
  EXPECT_EQ(second->highlight_rect()->toRect(),
            QRect(int(info->x) - picker_test::kMonitorW, int(info->y), int(info->width), int(info->height)))
      << "the window's frame, in the overlay's own points";
  EXPECT_TRUE(second->start_button()->isVisible());

  // Over the desktop: nothing hovered.
  picker_test::move_pointer(900, 700);
  ASSERT_TRUE(wait_for([&] { return !views[0]->hovered() && !views[1]->hovered(); }));

  // Escape closes every picker and leaves the stored source as it was.
  picker_test::move_pointer(300, 300);
  ASSERT_TRUE(wait_for([&] { return views[0]->hovered() == left.id(); }));
  picker_test::tap("Escape");
  ASSERT_TRUE(wait_for([&] { return !rp::source_pickers_open(s); }));
  EXPECT_EQ(s.settings->last_source, CaptureSourceKind::Display);
  EXPECT_FALSE(s.settings->last_window);
  EXPECT_EQ(test_support::read_file(dir_->path() / "config" / "Glimara" / "settings.json"), before);
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
  EXPECT_FALSE(picker_test::pointer_grabbed_by_someone());

  // Again, and a press over the left window records it.
  rp::open_window_picker(s);
  ASSERT_EQ(s.registry.list(WindowGroup::WindowPickers).size(), 2u);
  rp::WindowPickerView* first =
      s.registry.list(WindowGroup::WindowPickers)[0]->findChild<rp::WindowPickerView*>();
  ASSERT_TRUE(wait_for([&] { return first->isVisible() && first->hovered() == left.id(); }));
  picker_test::press_button(1, true);
  picker_test::press_button(1, false);
  ASSERT_TRUE(wait_for([&] { return s.take.phase() == RecordingPhase::Countdown; }));
  EXPECT_EQ(s.settings->last_window, left.id());
  EXPECT_EQ(stored().last_source, CaptureSourceKind::Window);
  EXPECT_EQ(stored().last_window, left.id());
  ASSERT_TRUE(wait_for([&] { return !rp::source_pickers_open(s); }));
  EXPECT_FALSE(s.registry.registered(WindowSlot::AreaGuide)) << "a window source has no guide";
  s.cancel_countdown();
}

// ---------------------------------------------------------------------------
// Display picker and the display guide

class DisplayPicker : public PickerFlows {};

// Under load a picker's overlay can reach the front of the screen after the
// user has already clicked: the grab reports that press outside our windows,
// and a right click there still cancels instead of going nowhere.
TEST_F(DisplayPicker, ARightClickWhereTheOverlayIsNotYetInFrontStillCancels) {
  start(picker_test::Layout::SecondAbove);
  AppState& s = *state_;
  rp::open_display_picker(s);
  ASSERT_EQ(s.registry.list(WindowGroup::DisplayPickers).size(), 2u);
  ASSERT_TRUE(wait_for([&] { return picker_test::pointer_grabbed_by_someone(); }));
  // Another client's window in front of the overlay where the user clicks.
  ClickWindow in_front(500, 200, 200, 200);
  picker_test::move_pointer(600, 300);
  ASSERT_TRUE(wait_for([&] {
    const uint32_t under = picker_test::window_under_pointer();
    return std::none_of(s.registry.list(WindowGroup::DisplayPickers).begin(),
                        s.registry.list(WindowGroup::DisplayPickers).end(),
                        [&](const auto& h) { return h && h->winId() == under; });
  }));
  picker_test::press_button(3, true);
  picker_test::press_button(3, false);
  ASSERT_TRUE(wait_for([&] { return !rp::source_pickers_open(s); }));
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
}

TEST_F(DisplayPicker, ReturnOnTheDisplayAbovePicksItAndItsCornersAreMarkedButNotRecorded) {
  start(picker_test::Layout::SecondAbove);
  AppState& s = *state_;
  ASSERT_TRUE(s.settings.change([&](orvel_app::settings::Settings& st) {
    st.recording.countdown_secs = 3;
    st.last_source = CaptureSourceKind::Area;
    st.last_area = settings::ScreenRect{10, 900, 300, 200};
  }));
  const std::string before = test_support::read_file(dir_->path() / "config" / "Glimara" / "settings.json");

  rp::open_display_picker(s);
  ASSERT_EQ(s.registry.list(WindowGroup::DisplayPickers).size(), 2u);
  auto view_on = [&](QPoint origin) -> rp::DisplayPickerView* {
    for (auto& h : s.registry.list(WindowGroup::DisplayPickers)) {
      if (h && h->geometry().topLeft() == origin) return h->findChild<rp::DisplayPickerView*>();
    }
    return nullptr;
  };
  rp::DisplayPickerView* top = view_on(QPoint(0, 0));
  rp::DisplayPickerView* primary = view_on(picker_test::primary_origin());
  ASSERT_TRUE(top && primary);
  // Each overlay carries the capture layer's index of its own display.
  const auto displays = orvel_capture::sources::list_displays();
  ASSERT_TRUE(displays && displays->size() == 2);
  uint32_t top_index = 0;
  for (const auto& d : *displays) {
    if (d.x == 0 && d.y == 0) top_index = d.index;
  }
  EXPECT_EQ(top->display_index(), top_index);
  EXPECT_EQ(primary->display_index(), 1 - top_index);
  EXPECT_EQ(top->title_text(), QStringLiteral("Display %1").arg(top_index + 1));
  EXPECT_EQ(top->size_text(), QStringLiteral("1200×800"));
  // The clicks below must find both overlays mapped and the grab taken,
  // however late a loaded machine shows them.
  auto mapped = [](QWidget* v) {
    const QWindow* w = v->window()->windowHandle();
    return v->isVisible() && w != nullptr && w->isExposed();
  };
  ASSERT_TRUE(
      wait_for([&] { return mapped(top) && mapped(primary) && picker_test::pointer_grabbed_by_someone(); }));

  // A right click cancels; nothing is stored. The overlay is in front of
  // the screen's content before the press, however late the server has it.
  picker_test::move_pointer(600, 300);
  ASSERT_TRUE(wait_for([&] { return picker_test::window_under_pointer() == top->window()->winId(); }));
  picker_test::press_button(3, true);
  picker_test::press_button(3, false);
  ASSERT_TRUE(wait_for([&] { return !rp::source_pickers_open(s); }));
  EXPECT_EQ(s.settings->last_source, CaptureSourceKind::Area);
  EXPECT_EQ(test_support::read_file(dir_->path() / "config" / "Glimara" / "settings.json"), before);

  rp::open_display_picker(s);
  top = view_on(QPoint(0, 0));
  ASSERT_TRUE(top);
  ASSERT_TRUE(wait_for([&] { return mapped(top) && picker_test::pointer_grabbed_by_someone(); }));
  // A left press on the background chooses nothing.
  click(QPoint(100, 100));
  wait_for([] { return false; }, 150ms);
  EXPECT_TRUE(rp::source_pickers_open(s));
  EXPECT_EQ(s.take.phase(), RecordingPhase::Idle);
  // Return in the overlay of the display above.
  picker_test::move_pointer(600, 300);
  ASSERT_TRUE(wait_for([&] { return top->hasFocus(); }));
  picker_test::tap("Return");
  ASSERT_TRUE(wait_for([&] { return s.take.phase() == RecordingPhase::Countdown; }));
  EXPECT_EQ(s.settings->last_display, top_index);
  EXPECT_EQ(stored().last_source, CaptureSourceKind::Display);
  EXPECT_EQ(stored().last_display, top_index);

  // The guide hugs that display and only marks its corners.
  ASSERT_TRUE(wait_for([&] {
    return s.registry.registered(WindowSlot::AreaGuide) &&
           s.registry.registered(WindowSlot::AreaGuide)->isVisible();
  }));
  EXPECT_EQ(s.registry.registered(WindowSlot::AreaGuide)->geometry(),
            QRect(0, 0, picker_test::kMonitorW, picker_test::kMonitorH));
  auto* frame = qobject_cast<rp::AreaFrameView*>(s.registry.registered(WindowSlot::AreaGuide));
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->corners_only());
  ASSERT_TRUE(wait_for([&] { return reddish(screen_pixel(3, 10)); })) << std::hex << screen_pixel(3, 10);
  EXPECT_FALSE(reddish(screen_pixel(600, 400)));

  // The take records that display, and its frames show the desktop where
  // the corner marks are drawn.
  ASSERT_TRUE(wait_for(
      [&] { return s.take.phase() == RecordingPhase::Recording || s.take.phase() == RecordingPhase::Idle; },
      30s));
  ASSERT_EQ(s.take.phase(), RecordingPhase::Recording) << s.last_error.value_or("");
  EXPECT_TRUE(s.registry.registered(WindowSlot::AreaGuide) &&
              s.registry.registered(WindowSlot::AreaGuide)->isVisible());
  ASSERT_NO_FATAL_FAILURE(save_take(1s));
  EXPECT_TRUE(!s.registry.registered(WindowSlot::AreaGuide) ||
              !s.registry.registered(WindowSlot::AreaGuide)->isVisible())
      << "the guide goes with the take";
  const fs::path movie = s.take.reviewed()->bundle / "screen.mov";
  const auto raw = test_support::run_output({"ffmpeg", "-v", "error", "-sseof", "-0.4", "-i", movie.string(),
                                             "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  ASSERT_TRUE(raw) << movie;
  ASSERT_EQ(raw->size(), size_t(picker_test::kMonitorW) * picker_test::kMonitorH * 3);
  for (auto [x, y] : {std::pair{3, 10}, {10, 3}, {picker_test::kMonitorW - 4, picker_test::kMonitorH - 20}}) {
    expect_frame_pattern(*raw, picker_test::kMonitorW, QPoint(x, y), QPoint(x, y),
                         ": the corner mark is not recorded");
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Without a compositor and with one

class PickerDesktop : public PickerFlows {
 protected:
  // Whether the screen shows the desktop (the pattern, perhaps shaded) at
  // two points where the pattern differs, not one flat colour.
  static bool shows_desktop(QPoint a, QPoint b) {
    const uint32_t pa = screen_pixel(a.x(), a.y()), pb = screen_pixel(b.x(), b.y());
    const auto luma = [](uint32_t c) { return int(c >> 16 & 0xFF) + int(c >> 8 & 0xFF) + int(c & 0xFF); };
    return pa != pb && luma(pa) + luma(pb) > 60;
  }

  // Opens each picker in turn and checks that it shows the desktop on both
  // monitors, see-through or drawn from a still as `composited` says.
  void expect_pickers_show_desktop(bool composited) {
    AppState& s = *state_;
    ASSERT_EQ(orvel_ui::native::x11::compositor_running(), composited);
    ASSERT_EQ(rp::see_through_windows(), composited);
    // Two points of each monitor where the pattern differs.
    std::vector<std::pair<QPoint, QPoint>> probes;
    for (QScreen* screen : QGuiApplication::screens()) {
      const QPoint o = screen->geometry().topLeft();
      QPoint a = o + QPoint(300, 500), b = a;
      for (int dx = 1;
           dx < 200 && picker_test::pattern_rgb(a.x(), a.y()) == picker_test::pattern_rgb(b.x(), b.y()); ++dx)
        b = a + QPoint(dx * 3, dx);
      probes.emplace_back(a, b);
    }
    struct Picker {
      const char* name;
      void (*open)(AppState&);
    } pickers[] = {{"area", rp::open_area_picker},
                   {"window", rp::open_window_picker},
                   {"display", rp::open_display_picker}};
    for (const Picker& p : pickers) {
      p.open(s);
      ASSERT_TRUE(wait_for([&] { return rp::source_pickers_open(s); })) << p.name;
      // The picker's windows are up, over every monitor they open on.
      ASSERT_TRUE(wait_for([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (w->isVisible() && w->windowTitle().startsWith(QString::fromLatin1(rp::kOverlayTitle)))
            return true;
        }
        return false;
      })) << p.name;
      for (const auto& [a, b] : probes) {
        EXPECT_TRUE(wait_for([&] { return shows_desktop(a, b); }, 10s))
            << "the " << p.name << " picker at " << a.x() << "," << a.y() << " shows " << std::hex
            << screen_pixel(a.x(), a.y()) << " and " << screen_pixel(b.x(), b.y());
      }
      QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(
          testing::TempDir() + "picker-" + p.name + (composited ? "-composited" : "-plain") + ".png"));
      rp::close_source_pickers(s);
      ASSERT_TRUE(wait_for([&] { return !rp::source_pickers_open(s); })) << p.name;
      ASSERT_TRUE(wait_for([] { return rp::backdrops_in_flight() == 0; }));
    }
  }
};

TEST_F(PickerDesktop, WithoutACompositorEveryPickerDrawsTheDesktopAsItWas) {
  start(picker_test::Layout::SecondRight);
  expect_pickers_show_desktop(false);
}

TEST_F(PickerDesktop, WithACompositorEveryPickerIsSeeThrough) {
  start(picker_test::Layout::SecondRight);
  test_support::Child compositor({"xcompmgr"}, dir_->path() / "xcompmgr.log");
  ASSERT_TRUE(wait_for([] { return orvel_ui::native::x11::compositor_running(); }, 30s))
      << "xcompmgr should own the compositing selection";
  expect_pickers_show_desktop(true);
}
