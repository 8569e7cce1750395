// Pictures of the screenshot pickers in their main states, light and dark,
// for people to look at (nothing compares them).
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include "picker_gallery_support.hpp"
#include "support/gallery.hpp"
#include "ui/windows/shot_area_picker/shot_area_picker.hpp"
#include "ui/windows/shot_countdown/shot_countdown.hpp"
#include "ui/windows/shot_takeover/shot_takeover.hpp"
#include "ui/windows/shot_window_picker/shot_window_picker.hpp"

namespace {

using namespace orvel_ui::windows;
namespace gallery = test_support::gallery;
using orvel_app::settings::ThemeMode;

using GalleryHost = picker_gallery::QuietHost;
using picker_gallery::mouse;

// A desktop to pick from, with a terminal's text in the dark window.
shot_area_picker::FrozenStill desktop(int w, int h) {
  QImage img = picker_gallery::desktop_picture(w, h);
  QPainter p(&img);
  p.setPen(QColor(0x30, 0xD1, 0x58));
  p.drawText(QRect(720, 330, 380, 300), Qt::AlignLeft | Qt::AlignTop, "$ make test\n100% tests passed");
  p.end();
  return picker_gallery::frozen_still(img);
}

const char* theme_name(ThemeMode t) { return t == ThemeMode::Light ? "light" : "dark"; }

class PickerGallery : public ::testing::TestWithParam<ThemeMode> {
 protected:
  static void SetUpTestSuite() { gallery::app(); }
  void SetUp() override {
    host_.s.general.theme = GetParam();
    host_.s.screenshot.picker_dwell_ms = 1000;
    host_.s.screenshot.fixed_size_presets = {{"a", "Banner", 1200, 400, {}, {}, {}, false},
                                             {"b", "Web", 1280, 720, {}, {}, {}, false}};
    host_.s.screenshot.default_fixed_size_preset_id = "a";
  }
  std::unique_ptr<ShotAreaPickerView> area() {
    ShotAreaPickerView::Options o;
    o.start_tasks = false;
    auto v =
        std::make_unique<ShotAreaPickerView>(host_, ShotPickMode::Capture, 0, std::nullopt, QPointF(0, 0), o);
    v->resize(1280, 800);
    v->set_frozen_still(desktop(1280, 800));
    return v;
  }
  std::string name(const char* state) {
    return std::string("shot-picker-") + state + "-" + theme_name(GetParam());
  }
  GalleryHost host_;
};

TEST_P(PickerGallery, AreaPickerStates) {
  {
    auto v = area();
    mouse(v.get(), QEvent::MouseMove, {400, 300});
    EXPECT_TRUE(std::filesystem::file_size(gallery::save(*v, name("hover"))) > 0);
  }
  {
    auto v = area();
    mouse(v.get(), QEvent::MouseButtonPress, {260, 180});
    mouse(v.get(), QEvent::MouseMove, {820, 560}, Qt::NoButton);
    gallery::save(*v, name("drawing"));
    // The pointer rests: the pause menu opens at it.
    const auto t0 = std::chrono::steady_clock::now();
    v->poll_tick(false, t0);
    v->poll_tick(false, t0 + std::chrono::milliseconds(1100));
    ASSERT_NE(v->menu_page(), shot_dwell::MenuPage::Closed);
    gallery::save(*v, name("menu"));
    v->apply_dwell({shot_dwell::ActionCode::OpenDelayPage});
    gallery::save(*v, name("menu-delay"));
    v->apply_dwell({shot_dwell::ActionCode::BackToMain});
    v->apply_dwell({shot_dwell::ActionCode::OpenFixedPage});
    gallery::save(*v, name("menu-fixed"));
  }
  {
    auto v = area();
    v->set_box_from_capture_rect(300, 200, 480, 300);
    mouse(v.get(), QEvent::MouseMove, {500, 350}, Qt::NoButton);
    gallery::save(*v, name("fixed-box"));
  }
}

// Pictures only: the window picker's highlight and hint, the self-timer
// pill's size, place and corners and the prompt's layout are checked under
// Xvfb (shot_window_picker/window_picker_x11_test.cpp,
// shot_overlay/windows_x11_test.cpp and the
// takeover prompt's tests).
TEST_P(PickerGallery, PicturesOfTheWindowPickerCountdownAndPrompt) {
  ShotWindowPickerView w(host_, QPointF(0, 0), false);
  w.resize(1280, 800);
  orvel_capture::WindowInfo info;
  info.id = 42;
  info.x = 120;
  info.y = 110;
  info.width = 560;
  info.height = 380;
  w.set_windows({info});
  w.set_backdrop(desktop(1280, 800));
  w.track_pointer();  // no pointer here: nothing hovered, all dimmed
  gallery::save(w, name("window"));

  ShotCountdownView c(host_, 3, 0, std::nullopt, std::nullopt);
  c.resize(320, 40);
  gallery::save(c, name("countdown"));

  host_.permissions.input_monitoring = orvel_capture::PermissionStatus::Denied;
  ShotTakeoverView t(host_);
  gallery::save(t, name("takeover"));
}

INSTANTIATE_TEST_SUITE_P(Themes, PickerGallery, ::testing::Values(ThemeMode::Light, ThemeMode::Dark),
                         [](const auto& info) { return std::string(theme_name(info.param)); });

}  // namespace
