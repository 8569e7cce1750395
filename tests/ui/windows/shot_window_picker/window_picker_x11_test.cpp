// The window pickers on a real X server with two monitors: the window under
// the pointer is the one highlighted on every display, a click captures only
// it, and the choice rules prefer the front-most and then the smaller window.
#include <memory>

#include "capture/sources.hpp"
#include "capture/windows.hpp"
#include "ui/i18n/manager.hpp"
#include "ui/window_list_support.hpp"
#include "ui/windows/shot_area_picker/picker_x11_fixture.hpp"
#include "ui/windows/shot_window_picker/shot_window_picker.hpp"

namespace {

using namespace orvel_ui::windows;
using orvel_capture::WindowInfo;
using window_list::win;

TEST(WindowPickerHit, TheFrontMostWindowWinsAndAmongEqualsTheSmallerOne) {
  const std::vector<WindowInfo> list = {win(1, 0, 0, 500, 500, 3), win(2, 100, 100, 100, 100, 3),
                                        win(3, 50, 50, 400, 400, 1)};
  EXPECT_EQ(window_hit_in(list, 150, 150), 3u);           // front-most
  EXPECT_EQ(window_hit_in(list, 460, 10), 1u);            // only one contains it
  EXPECT_EQ(window_hit_in(list, 500, 10), std::nullopt);  // right edge excluded
  const std::vector<WindowInfo> equal = {win(7, 0, 0, 300, 300, 2), win(8, 10, 10, 50, 50, 2)};
  EXPECT_EQ(window_hit_in(equal, 20, 20), 8u);
}

class WindowPickerX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { picker_test::start_environment(); }
  void TearDown() override {
    session_.reset();
    // The picker's backdrop still runs on a thread of its own: the process
    // must not exit under it.
    EXPECT_TRUE(picker_test::wait_for([] { return window_picker_stills_in_flight() == 0; }));
  }

  picker_test::RecordingHost host_;
  std::unique_ptr<ShotWindowPickerSession> session_;
};

TEST_F(WindowPickerX11, TheWindowUnderThePointerIsHighlightedEverywhereAndAClickCapturesOnlyIt) {
  picker_test::OtherWindow left(150, 120, 400, 300, "left window");
  picker_test::OtherWindow right(picker_test::kMonitorW + 200, 200, 500, 350, "right window");
  ASSERT_TRUE(picker_test::wait_for(
      [&] {
        auto list = orvel_capture::sources::list_windows();
        int found = 0;
        for (const auto& w : list.value_or(std::vector<WindowInfo>{}))
          found += w.id == left.id() || w.id == right.id();
        return found == 2;
      },
      std::chrono::seconds(60)))
      << [&] {
           std::string seen;
           const auto listed = orvel_capture::sources::list_windows();
           if (!listed) seen += "(error: " + listed.error().text() + ") ";
           seen += "(on screen: " + std::to_string(orvel_capture::window_list_snapshot().size()) + ") ";
           for (const auto& w : listed.value_or(std::vector<WindowInfo>{})) {
             seen += std::to_string(w.id) + " '" + w.title + "' ";
           }
           return "both windows should be listed; " + left.describe() + "; seen: " + seen + " wanted " +
                  std::to_string(left.id()) + ", " + std::to_string(right.id());
         }();
  host_.on_close = [this] {
    if (session_) session_->close();
  };
  session_ = std::make_unique<ShotWindowPickerSession>(host_);
  ASSERT_EQ(session_->views().size(), 2u);
  // The click must not fall into the moment the backdrop still hides the overlays.
  ASSERT_TRUE(picker_test::wait_for([&] {
    for (ShotWindowPickerView* v : session_->views()) {
      if (!v->has_backdrop()) return false;
    }
    return session_->grab().pointer_held();
  }));
  const auto info = [&](uint64_t id) {
    for (const auto& w : session_->views().front()->windows()) {
      if (w.id == id) return w;
    }
    return WindowInfo{};
  };
  const WindowInfo r = info(right.id());
  ASSERT_EQ(r.id, right.id());
  picker_test::move_pointer(static_cast<int>(r.x) + 40, static_cast<int>(r.y) + 40);
  ASSERT_TRUE(picker_test::wait_for([&] {
    for (ShotWindowPickerView* v : session_->views()) {
      if (v->hovered_window() != right.id()) return false;
    }
    return true;
  })) << "every overlay should agree on the hovered window";
  // The overlay of the right display shows the hole where the window is; the other is dimmed all over.
  ShotWindowPickerView* right_view = nullptr;
  for (ShotWindowPickerView* v : session_->views()) {
    if (v->geometry().contains(picker_test::kMonitorW + 10, 10)) right_view = v;
  }
  ASSERT_NE(right_view, nullptr);
  const auto hl = right_view->element_rect("shot-window-highlight");
  ASSERT_TRUE(hl.has_value());
  EXPECT_EQ(hl->toRect(), QRect(static_cast<int>(r.x) - picker_test::kMonitorW, static_cast<int>(r.y),
                                static_cast<int>(r.width), static_cast<int>(r.height)));
  picker_test::press_button(1, true);
  picker_test::press_button(1, false);
  ASSERT_TRUE(picker_test::wait_for([&] { return host_.selections.size() == 1 && !session_->open(); }));
  const auto* target = std::get_if<orvel_capture::LiveSource::Window>(&host_.selections.front().target.value);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->id, right.id());
  EXPECT_FALSE(host_.selections.front().crop.has_value()) << "a window is captured afresh";
  EXPECT_EQ(host_.settings_.screenshot.last_area,
            (PickRect{static_cast<int32_t>(r.x), static_cast<int32_t>(r.y), r.width, r.height}));
  EXPECT_TRUE(picker_test::wait_for([] { return !picker_test::pointer_grabbed_by_someone(); }));
}

TEST_F(WindowPickerX11, EscapeClosesEveryWindowPickerAndReleasesTheGrab) {
  host_.on_close = [this] {
    if (session_) session_->close();
  };
  session_ = std::make_unique<ShotWindowPickerSession>(host_);
  ASSERT_TRUE(picker_test::wait_for([&] { return session_->grab().keyboard_held(); }));
  picker_test::move_pointer(600, 500);
  picker_test::tap("Escape");
  ASSERT_TRUE(picker_test::wait_for([&] { return !session_->open(); }));
  EXPECT_TRUE(host_.selections.empty());
  EXPECT_FALSE(picker_test::keyboard_grabbed_by_someone());
  EXPECT_FALSE(picker_test::pointer_grabbed_by_someone());
}

// The windows here answer no accessibility requests: holding Shift or
// turning the wheel over one says that picking a control needs
// accessibility, and the hint leads there instead of capturing.
TEST_F(WindowPickerX11, WithoutAnAccessibilityAnswerShiftAndTheWheelShowTheAccessibilityHint) {
  picker_test::OtherWindow target(10, 10, 500, 400, "mute window");
  ASSERT_TRUE(picker_test::wait_for(
      [&] {
        for (const auto& w : orvel_capture::sources::list_windows().value_or(std::vector<WindowInfo>{}))
          if (w.id == target.id()) return true;
        return false;
      },
      std::chrono::seconds(60)));
  host_.on_close = [this] {
    if (session_) session_->close();
  };
  session_ = std::make_unique<ShotWindowPickerSession>(host_);
  ASSERT_TRUE(picker_test::wait_for([&] {
    for (ShotWindowPickerView* v : session_->views())
      if (!v->has_backdrop()) return false;
    return session_->grab().pointer_held() && session_->grab().keyboard_held();
  }));
  const QPoint origin = picker_test::primary_origin();
  ShotWindowPickerView* view = nullptr;
  for (ShotWindowPickerView* v : session_->views())
    if (v->geometry().contains(origin + QPoint(10, 10))) view = v;
  ASSERT_NE(view, nullptr);
  picker_test::move_pointer(origin.x() + 300, origin.y() + 250);
  ASSERT_TRUE(picker_test::wait_for([&] { return view->hovered_window() == target.id(); }));
  const QString window_hint = orvel_ui::i18n::t("shot-picker-window-hint");
  const QString a11y_hint = orvel_ui::i18n::t("shot-picker-window-element-a11y");
  EXPECT_EQ(view->hint_text(), window_hint);
  const QRectF plain_pill = *view->element_rect("shot-window-hint");

  picker_test::key("Shift_L", true);
  EXPECT_TRUE(picker_test::wait_for([&] { return view->hint_text() == a11y_hint; }))
      << view->hint_text().toStdString();
  const QRectF a11y_pill = *view->element_rect("shot-window-hint");
  EXPECT_EQ(a11y_pill.topLeft(), QPointF(24, 24));
  EXPECT_NE(a11y_pill.width(), plain_pill.width()) << "the pill fits its new text";
  picker_test::key("Shift_L", false);
  EXPECT_TRUE(picker_test::wait_for([&] { return view->hint_text() == window_hint; }))
      << "releasing Shift before any scroll brings the plain hint back";

  picker_test::press_button(5, true);
  picker_test::press_button(5, false);
  EXPECT_TRUE(picker_test::wait_for([&] { return view->hint_text() == a11y_hint; }));
  picker_test::key("Shift_L", true);
  picker_test::key("Shift_L", false);
  picker_test::move_pointer(origin.x() + 320, origin.y() + 260);
  EXPECT_TRUE(picker_test::wait_for([&] { return view->hovered_window() == target.id(); }));
  EXPECT_EQ(view->hint_text(), a11y_hint) << "after a scroll the hint stays";
  EXPECT_FALSE(view->element_rect_frame()) << "no control was chosen";

  // A click on the hint, over the window, asks for access and captures
  // nothing.
  picker_test::move_pointer(origin.x() + 40, origin.y() + 36);
  picker_test::press_button(1, true);
  picker_test::press_button(1, false);
  picker_test::tap("Escape");
  ASSERT_TRUE(picker_test::wait_for([&] { return !session_->open(); }));
  EXPECT_TRUE(host_.selections.empty());
}

}  // namespace
